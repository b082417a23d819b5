// An original order's content and its changes: the current content and the mutation rows read and
// proven, and the acts that add, void, cancel, discount and gift on an open take-away order, each
// one journal operation with its sync action.
// May call: OriginalBusinessRead, OriginalCashDeliveryRecovery, OriginalOrderSynchronization.
#pragma once

#include <QHash>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/offline_order_selection.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"

namespace pos {

class OriginalBusinessRead;
class OriginalCashDeliveryRecovery;
class OriginalOrderSynchronization;

class OriginalOrderMutations : private LocalBusinessFacet {
 public:
  OriginalOrderMutations(LocalBusinessFrame& frame, OriginalBusinessRead& businessRead,
                         OriginalCashDeliveryRecovery& cashDeliveryRecovery,
                         OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        businessRead_(businessRead),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        orderSynchronization_(orderSynchronization) {}

  // ---- Order content ----

  // While a walk of the journal holds the connection in a transaction that writes nothing, each
  // order's content is read and proven once: the walk opens one of these for its length, and a
  // read made inside a transaction meanwhile takes what an earlier read of the walk proved.
  class ContentWalk {
   public:
    explicit ContentWalk(OriginalOrderMutations& mutations);
    ~ContentWalk();
    ContentWalk(const ContentWalk&) = delete;
    ContentWalk& operator=(const ContentWalk&) = delete;

   private:
    OriginalOrderMutations& mutations_;
  };

  QCoro::Task<FiscalOriginalOrderContent> readOriginalOrderContent(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      PosTransaction* transaction = nullptr);
  // The same read of history: the order as `recordedStaffNo` (the employee of the operation
  // being proven) created it, whoever is signed in now.
  QCoro::Task<FiscalOriginalOrderContent> readOriginalOrderContentOf(
      LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);
  // The current employee's mutation row, in a consistent synchronisation state and present in
  // its order's complete chain.
  QCoro::Task<POSBusinessOperation> readOriginalOrderMutationOperation(
      LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction = nullptr);
  // The same read of history: the row as `recordedStaffNo` recorded it on the order that employee
  // created, whoever is signed in now.
  QCoro::Task<POSBusinessOperation> readOriginalOrderMutationOperationOf(
      LocalFiscalScope scope, QString mutationOperationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);
  // The keys the mutation depends on: its source first.
  QCoro::Task<QStringList> originalOrderMutationDependencies(LocalFiscalScope scope,
                                                             QString mutationOperationKey,
                                                             PosTransaction* transaction = nullptr);
  // The same of history: the mutation as `recordedStaffNo` recorded it, whoever is signed in now.
  QCoro::Task<QStringList> originalOrderMutationDependenciesOf(
      LocalFiscalScope scope, QString mutationOperationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);
  // The order's mutation keys in journal order; empty, without a content read, when there are
  // none.
  QCoro::Task<QStringList> originalOrderMutationKeysForSource(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      PosTransaction* transaction = nullptr);
  // The same of history: the order as `recordedStaffNo` created it, whoever is signed in now.
  QCoro::Task<QStringList> originalOrderMutationKeysForSourceOf(
      LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
      PosTransaction* transaction = nullptr);

  // ---- Order mutations ----
  // Each act changes an open, unpaid, unfulfilled take-away order of the employee's one open
  // shift as the core plans it, if the order is still at the revision and content the screen
  // showed: the signed stock it adds, the order and bill rows, one journal operation and its
  // sync action, in one transaction (a savepoint of the caller's), or none of them. The same key
  // with the same intent answers from the stored operation and writes nothing. `permission`
  // answers whether the employee still holds the act's permission; it is asked at entry, before
  // the business transaction and after the append, and a missing one is a withdrawn permission.
  // No online command of `online` may be pending, before the business transaction and after
  // the append.
  using OriginalMutationPermission = std::function<bool()>;

  QCoro::Task<OriginalOrderMutationResult> addOriginalOrderItems(
      LocalFiscalScope scope, QString billNo, FiscalCatalogContext menuContext,
      qint64 expectedRevision, QString expectedContentSha256, OriginalMutationPermission permission,
      OriginalBusinessOnlineScope online, QString operationKey, QString orderNo,
      OfflineOrderSelection selection, QString shiftNo, QString sourceOrderOperationKey,
      PosTransaction* transaction = nullptr);
  QCoro::Task<OriginalOrderMutationResult> voidOriginalOrderItems(
      LocalFiscalScope scope, QString billNo, qint64 expectedRevision,
      QString expectedContentSha256, OriginalMutationPermission permission,
      OriginalBusinessOnlineScope online, QString operationKey, QString orderNo, QString reason,
      std::vector<OriginalOrderVoidSelection> voidSelections, QString shiftNo,
      QString sourceOrderOperationKey, PosTransaction* transaction = nullptr);
  QCoro::Task<OriginalOrderMutationResult> cancelOriginalUnpaidOrder(
      LocalFiscalScope scope, QString billNo, qint64 expectedRevision,
      QString expectedContentSha256, OriginalMutationPermission permission,
      OriginalBusinessOnlineScope online, QString operationKey, QString orderNo, QString reason,
      QString shiftNo, QString sourceOrderOperationKey, PosTransaction* transaction = nullptr);
  QCoro::Task<OriginalOrderMutationResult> discountOriginalOrder(
      LocalFiscalScope scope, QString billNo, OriginalOrderDiscountSelection discount,
      qint64 expectedRevision, QString expectedContentSha256, OriginalMutationPermission permission,
      OriginalBusinessOnlineScope online, QString operationKey, QString orderNo, QString reason,
      QString shiftNo, QString sourceOrderOperationKey, PosTransaction* transaction = nullptr);
  QCoro::Task<OriginalOrderMutationResult> giftOriginalOrderItem(
      LocalFiscalScope scope, QString billNo, qint64 expectedRevision,
      QString expectedContentSha256, OriginalOrderPricingTarget gift,
      OriginalMutationPermission permission, OriginalBusinessOnlineScope online,
      QString operationKey, QString orderNo, QString reason, QString shiftNo,
      QString sourceOrderOperationKey, PosTransaction* transaction = nullptr);
  // Queues the sync action of the scope's journalled mutation of the key; the queue row's id.
  // A row already queued under the same dedupe key is kept and its id returned.
  QCoro::Task<qint64> enqueueOriginalOrderMutationSync(LocalFiscalScope scope, QString operationKey,
                                                       PosTransaction* transaction = nullptr);

 private:
  // For the tests of the journal; the product never defines it.
  friend class LocalBusinessJournalAccess;

  // `recordedStaffNo` none: the row must be the employee's signed in now.
  QCoro::Task<QStringList> originalOrderMutationKeysForSourceAs(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      std::optional<QString> recordedStaffNo, PosTransaction* transaction);
  QCoro::Task<QStringList> originalOrderMutationDependenciesAs(
      LocalFiscalScope scope, QString mutationOperationKey, std::optional<QString> recordedStaffNo,
      PosTransaction* transaction);
  QCoro::Task<POSBusinessOperation> readOriginalOrderMutationOperationAs(
      LocalFiscalScope scope, QString mutationOperationKey, std::optional<QString> recordedStaffNo,
      PosTransaction* transaction);

  // One order change as an act hands it over: the common inputs and the one change of its type
  // (adding: selection and menu; voiding: the lines; discounting; gifting).
  struct OriginalMutationIntent {
    QString operationType;
    QString billNo;
    qint64 expectedRevision = 0;
    QString expectedContentSha256;
    OriginalMutationPermission permission;
    std::optional<OriginalBusinessOnlineScope> online;
    QString operationKey;
    QString orderNo;
    QString reason;
    QString shiftNo;
    QString sourceOrderOperationKey;
    std::optional<FiscalCatalogContext> menuContext;
    std::optional<OriginalOrderDiscountSelection> discount;
    std::optional<OriginalOrderPricingTarget> gift;
    std::optional<OfflineOrderSelection> selection;
    std::optional<std::vector<OriginalOrderVoidSelection>> voidSelections;
  };
  // What the guards of a new change read and the business transaction builds on.
  struct OriginalMutationGuarded {
    std::shared_ptr<const FiscalOriginalOrderContent> content;
    nlohmann::ordered_json createFacts;
    nlohmann::ordered_json menuContext;  // the order's, as stored
    POSBusinessOrder order;
    POSBusinessBill bill;
    QString requestFingerprint;
    nlohmann::ordered_json change;  // the request's members of the change itself
  };
  // The common inputs; the change members stay empty.
  static OriginalMutationIntent originalMutationIntent(
      QString operationType, QString billNo, qint64 expectedRevision, QString expectedContentSha256,
      OriginalMutationPermission permission, OriginalBusinessOnlineScope online,
      QString operationKey, QString orderNo, QString reason, QString shiftNo,
      QString sourceOrderOperationKey);
  QCoro::Task<OriginalOrderMutationResult> mutateOriginalOrder(LocalFiscalScope scope,
                                                               OriginalMutationIntent intent,
                                                               PosTransaction* transaction);
  QCoro::Task<OriginalOrderMutationResult> mutateOriginalOrderIn(PosTransaction& transaction,
                                                                 LocalFiscalScope scope,
                                                                 OriginalMutationIntent intent);
  QCoro::Task<OriginalOrderMutationResult> mutateOriginalOrderBody(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      OriginalMutationIntent intent, OriginalMutationGuarded guarded);
  QCoro::Task<OriginalOrderMutationResult> writeOriginalOrderMutation(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      OriginalMutationIntent intent, OriginalMutationGuarded guarded,
      FiscalOriginalOrderMutationPlan plan, nlohmann::ordered_json chain,
      nlohmann::ordered_json facts);

  OriginalBusinessRead& businessRead_;
  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalOrderSynchronization& orderSynchronization_;
  int contentWalks_ = 0;
  quint64 contentWalk_ = 0;  // which walk the contents were proven in
  QHash<QString, FiscalOriginalOrderContent> walkedContents_;
};
}  // namespace pos
