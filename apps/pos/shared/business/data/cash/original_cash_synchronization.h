// The synchronisation of a cash sale: its command rendered under the binding and captured once with
// its sync action, and the resolution of the payment's service identifiers against the accepted
// order source.
// May call: OriginalCashSourceVerification, OriginalOrderSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_cash_sync_command.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_source_binding.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashSourceVerification;
class OriginalOrderSynchronization;

class OriginalCashSynchronization : private LocalBusinessFacet {
 public:
  OriginalCashSynchronization(LocalBusinessFrame& frame,
                              OriginalCashSourceVerification& cashSourceVerification,
                              OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        cashSourceVerification_(cashSourceVerification),
        orderSynchronization_(orderSynchronization) {}

  // The current employee's "payment.cash" row of the key in a consistent synchronisation state;
  // PosStateError "Own original cash operation required" otherwise.
  QCoro::Task<POSBusinessOperation> cashOperation(LocalFiscalScope scope, QString operationKey,
                                                  PosTransaction* transaction = nullptr);
  // The verified payment of the current employee's cash row.
  QCoro::Task<POSBusinessPayment> verifiedCash(LocalFiscalScope scope, POSBusinessOperation entry,
                                               PosTransaction* transaction = nullptr);
  // Renders the payment's command under the binding, captures it once in the row (a capture
  // already kept must be the same text) and queues its sync action while the row is not
  // ingested. One transaction.
  QCoro::Task<OriginalCashSyncCommand> prepareCashSync(LocalFiscalScope scope, QString appVersion,
                                                       OriginalCashSourceBinding binding,
                                                       QString operationKey,
                                                       PosTransaction* transaction = nullptr);
  // The captured command, rendered again from today's rows under its own binding and version.
  QCoro::Task<OriginalCashSyncCommand> restoreCashSync(LocalFiscalScope scope, QString operationKey,
                                                       PosTransaction* transaction = nullptr);
  // The same read of history: the row as `recordedStaffNo` recorded it, whoever is signed in
  // now, its grant proven from the row; it writes nothing.
  QCoro::Task<OriginalCashSyncCommand> restoreCashSyncOf(LocalFiscalScope scope,
                                                         QString operationKey,
                                                         QString recordedStaffNo,
                                                         PosTransaction* transaction = nullptr);
  // Queues the resolution of the payment's service identifiers against the accepted order
  // source; the queue row's id. One transaction.
  QCoro::Task<qint64> enqueueCashSourceResolution(LocalFiscalScope scope, QString operationKey,
                                                  QString appVersion,
                                                  OfflineOrderSourceSelector selector,
                                                  PosTransaction* transaction = nullptr);
  // After a cash collection of the order: when its catalogue source is accepted, the resolution
  // of each of its cash payments not yet ingested.
  QCoro::Task<void> enqueueCashOrderSource(LocalFiscalScope scope, QString orderNo,
                                           PosTransaction* transaction = nullptr);
  QCoro::Task<void> enqueueOrderCashDependencies(LocalFiscalScope scope,
                                                 QString sourceOrderOperationKey,
                                                 PosTransaction* transaction = nullptr);

 private:
  // `recordedStaffNo` none: the row must be the employee's signed in now.
  QCoro::Task<OriginalCashSyncCommand> prepareCashSyncIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString appVersion,
      nlohmann::ordered_json bindingValues, QString operationKey,
      std::optional<QString> recordedStaffNo = std::nullopt);
  QCoro::Task<POSBusinessOperation> cashOperationAs(LocalFiscalScope scope, QString operationKey,
                                                    std::optional<QString> recordedStaffNo,
                                                    PosTransaction* transaction);
  QCoro::Task<POSBusinessPayment> verifiedCashAs(LocalFiscalScope scope, POSBusinessOperation entry,
                                                 std::optional<QString> recordedStaffNo,
                                                 PosTransaction* transaction);
  QCoro::Task<OriginalCashSyncCommand> restoreCashSyncAs(LocalFiscalScope scope,
                                                         QString operationKey,
                                                         std::optional<QString> recordedStaffNo,
                                                         PosTransaction* transaction);

  OriginalCashSourceVerification& cashSourceVerification_;
  OriginalOrderSynchronization& orderSynchronization_;
};
}  // namespace pos
