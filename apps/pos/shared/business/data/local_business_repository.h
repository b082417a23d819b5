// The one repository of the terminal's original business records: the journal
// pos_business_operations and the tables kept beside it. A thin frame over the local fiscal
// repository and its database with the checks every operation group shares; the groups are
// member functions in source files of their own.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cloud_invoice_replacement_sync_command.h"
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/data/original_cash_refund_sync_command.h"
#include "apps/pos/shared/business/data/original_cash_sync_command.h"
#include "apps/pos/shared/business/data/original_invoice_correction_sync_commands.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/data/original_order_change_sync_commands.h"
#include "apps/pos/shared/business/data/original_order_sync_command.h"
#include "apps/pos/shared/business/data/original_shift_sync_command.h"
#include "apps/pos/shared/business/domain/offline_order_selection.h"
#include "apps/pos/shared/business/domain/original_cash_refund_quote.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {

class FiscalCloudInvoiceReplacementSource;
class LocalCloudInvoiceReplacementCommand;
class OfflineCatalogOrderReceipt;
class OfflineOriginalCloudFiscalReplacementReceipt;
class OfflineOrderSourceReceipt;
class OfflineOrderSourceSelector;
class OriginalCashSourceBinding;
class OfflineOriginalCashRefundReceipt;
class OriginalCashDeliveryJournal;
struct OriginalCashRefundCarrierSource;
class OfflineOriginalFulfillmentReceipt;
class OfflineOriginalOrderMutationReceipt;
class OfflineOriginalShiftReceipt;
class OfflineOriginalFiscalCancellationReceipt;
class OfflineOriginalFiscalReplacementReceipt;
class OriginalInvoiceCancellationRequest;
class OriginalInvoiceReplacementIssuance;

// A delivery order's address as the offline flow accepts it: nine trimmed texts within their
// lengths. The value holds nothing; its existence is the proof.
class OriginalDeliveryAddress {
 public:
  // PosFormatError "Exact original delivery address fields required" for another key set,
  // "Original delivery address must contain strings" for a value that is no text, "Original
  // delivery address requires review" for one not already trimmed (country code upper case),
  // too long or empty where required; the first failing key in table order decides. Then the
  // canonical writer's budget of 8192 bytes.
  static OriginalDeliveryAddress parse(const nlohmann::ordered_json& value);

 private:
  OriginalDeliveryAddress() = default;
};

// Where an order's create row stands: the row, and whether the order has mutations.
struct OriginalSourceOrderLocation {
  bool hasMutations = false;
  POSBusinessOperation row;
};

// What the proof of a refund pair found: the pair facts, the positive F3's snapshot and, for a
// meal part, the R5 and the negative F3 with their snapshots (null without).
struct OriginalCashRefundPairSource {
  nlohmann::ordered_json pair;
  nlohmann::ordered_json replacementSnapshot;
  std::optional<POSFiscalRecord> correction;
  nlohmann::ordered_json correctionSnapshot;
  std::optional<POSFiscalRecord> negative;
  nlohmann::ordered_json negativeSnapshot;
};

// Built per use and keeping nothing between calls; it must outlive the tasks it returns, and so
// must the fiscal repository it is built over. Every operation takes the caller's transaction
// handle last (null: none), and every statement and fiscal call it makes joins that handle.
// None of the reads here writes.
class LocalBusinessRepository {
 public:
  // `database` must be the fiscal repository's own, else PosArgumentError "Business repository
  // requires its fiscal repository's database". `readers` none: the product's readers, which
  // refuse by name. `clock` none: the wall clock; it times the cash delivery steps and the age of
  // the refund a carried refund waits for.
  LocalBusinessRepository(SqlLocalFiscalRepository& fiscal,
                          std::shared_ptr<POSLocalDatabase> database,
                          std::shared_ptr<OriginalBusinessReaders> readers = nullptr,
                          PosUtcClock clock = {});

  SqlLocalFiscalRepository& fiscal() const { return fiscal_; }
  const std::shared_ptr<POSLocalDatabase>& database() const { return database_; }
  OriginalBusinessReaders& readers() const { return *readers_; }

  // ---- Frame ----

  // Admits a scope for reading history and for the current employee's work: the scope valid,
  // the current staff number a fiscal reference, then the authority check asked once
  // (PosStateError "Current employee session or authority is invalid").
  void historyScope(const LocalFiscalScope& scope) const;
  // Admits a scope for current work: the consumer implementation must support it, then
  // historyScope.
  void scope(const LocalFiscalScope& scope) const;
  // The shift row of the scope; with `open` it must be open. PosStateError "Own local shift is
  // missing or already closed".
  QCoro::Task<POSBusinessShift> shift(LocalFiscalScope scope, QString shiftNo, bool open = true,
                                      PosTransaction* transaction = nullptr);
  // An integer in 0..2^53 - 1 (1.. with `positive`), else PosStateError "Invalid bounded
  // minor-unit amount".
  static qint64 money(const nlohmann::ordered_json& value, bool positive = false);
  // Milliseconds since the epoch of an act's instant, floored toward the past: the
  // "_at_millis" columns of the act's rows.
  static qint64 occurrenceMillis(const FiscalInstant& instant);
  // The byte budget of the request of an operation type.
  static qint64 fingerprintBudget(const QString& operationType,
                                  const nlohmann::ordered_json& request);
  // The lower-case hex SHA-256 of the canonical {scope: scope key, type, request} within the
  // type's budget (PosStateError "Fiscal snapshot exceeds budget" above it).
  static QString fingerprint(const LocalFiscalScope& scope, const QString& operationType,
                             const nlohmann::ordered_json& request);

  // ---- Source order operation (OriginalOrderSynchronization) ----

  // The order's create row once its body, fingerprint, snapshot, order row and priced source
  // are proven; with `historicalThroughSequence` a bound the row must lie within.
  QCoro::Task<OriginalSourceOrderLocation> locateSourceOrderOperation(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      std::optional<qint64> historicalThroughSequence = std::nullopt,
      PosTransaction* transaction = nullptr);
  // The located row; an order with mutations must also have readable content.
  QCoro::Task<POSBusinessOperation> sourceOrderOperation(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      std::optional<qint64> historicalThroughSequence = std::nullopt,
      PosTransaction* transaction = nullptr);
  // The body is handed the order's current content and, for an order with mutations, the cash
  // final read's handle and companion value (null otherwise). It keeps its own result.
  using SourceOrderFinalContentBody = std::function<QCoro::Task<void>(
      const OriginalMutationReadHandle*, FiscalOriginalOrderContent,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>;
  QCoro::Task<void> withSourceOrderFinalContent(LocalFiscalScope scope,
                                                QString sourceOrderOperationKey,
                                                SourceOrderFinalContentBody body,
                                                PosTransaction* transaction = nullptr);

  // ---- Order source synchronisation (OriginalOrderSynchronization) ----

  // The captured command of the order once it renders again character for character; none when
  // none is captured.
  QCoro::Task<std::optional<OriginalOrderSyncCommand>> readOrderSync(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      PosTransaction* transaction = nullptr);
  // The verified source answer; none without an answer or while a catalogue order's source is
  // not known.
  QCoro::Task<std::optional<OfflineOrderSourceReceipt>> readOrderSourceReceipt(
      LocalFiscalScope scope, OriginalOrderSyncCommand command,
      PosTransaction* transaction = nullptr);
  // A catalogue order's acceptance; none for another order or without an answer.
  QCoro::Task<std::optional<OfflineCatalogOrderReceipt>> readOrderIngestionReceipt(
      LocalFiscalScope scope, OriginalOrderSyncCommand command,
      PosTransaction* transaction = nullptr);
  // The command of the create row under the confirmed shift reference.
  QCoro::Task<OriginalOrderSyncCommand> orderSyncCommand(LocalFiscalScope scope,
                                                         POSBusinessOperation createRow,
                                                         nlohmann::ordered_json shiftReference,
                                                         bool withBusinessOriginal,
                                                         PosTransaction* transaction = nullptr);
  // The stored source answer of the row; none without one.
  static std::optional<nlohmann::ordered_json> savedOrderSource(
      const OriginalOrderSyncCommand& command, const POSBusinessOperation& createRow);
  QCoro::Task<void> verifyOrderSource(LocalFiscalScope scope, OriginalOrderSyncCommand command,
                                      OfflineOrderSourceReceipt receipt,
                                      PosTransaction* transaction = nullptr);
  // The net amount of the accepted order, which must be the local subtotal.
  QCoro::Task<qint64> sourceNetMinor(LocalFiscalScope scope, nlohmann::ordered_json createFacts,
                                     nlohmann::ordered_json receiptValues,
                                     PosTransaction* transaction = nullptr);

  // ---- Order content and mutations (OriginalOrderMutations) ----

  QCoro::Task<FiscalOriginalOrderContent> readOriginalOrderContent(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      PosTransaction* transaction = nullptr);
  // The current employee's mutation row, in a consistent synchronisation state and present in
  // its order's complete chain.
  QCoro::Task<POSBusinessOperation> readOriginalOrderMutationOperation(
      LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction = nullptr);
  // The keys the mutation depends on: its source first.
  QCoro::Task<QStringList> originalOrderMutationDependencies(LocalFiscalScope scope,
                                                             QString mutationOperationKey,
                                                             PosTransaction* transaction = nullptr);
  // The order's mutation keys in journal order; empty, without a content read, when there are
  // none.
  QCoro::Task<QStringList> originalOrderMutationKeysForSource(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      PosTransaction* transaction = nullptr);

  // ---- Order mutations (OriginalOrderMutations) ----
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

  // ---- Order mutation synchronisation (OriginalOrderMutationSynchronization) ----

  // The captured command of a mutation row once it renders again character for character; none
  // when none is captured.
  QCoro::Task<std::optional<OriginalOrderMutationSyncCommand>> readOriginalOrderMutationSync(
      LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction = nullptr);
  struct OriginalMutationSyncSource {
    std::optional<OriginalOrderMutationSyncCommand> command;
    POSBusinessOperation row;
  };
  QCoro::Task<OriginalMutationSyncSource> readOriginalOrderMutationSyncSource(
      LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction = nullptr);
  // The command of a mutation row for the pairing. Until the order source, every earlier
  // mutation or (for a reduction of a prepaid order) every cash refund is accepted it raises the
  // pending signal the sync queue retries on; `verifyDependencies` false skips that walk.
  QCoro::Task<OriginalOrderMutationSyncCommand> originalOrderMutationSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      bool verifyDependencies = true, PosTransaction* transaction = nullptr);
  // The stored receipt of the command's row, verified; none while the row is pending. One
  // transaction (a savepoint of the caller's) in which nothing may write.
  QCoro::Task<std::optional<OfflineOriginalOrderMutationReceipt>> readOriginalOrderMutationReceipt(
      LocalFiscalScope scope, OriginalOrderMutationSyncCommand command,
      PosTransaction* transaction = nullptr);
  static void requireOriginalMutationReceipt(const OriginalOrderMutationSyncCommand& command,
                                             const OfflineOriginalOrderMutationReceipt& receipt);

  // ---- Fulfilment synchronisation (OriginalFulfillmentSynchronization) ----

  // The captured command of a ready or pickup row once it renders again character for
  // character; none when none is captured.
  QCoro::Task<std::optional<OriginalFulfillmentSyncCommand>> readOriginalFulfillmentSync(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // Raises the pending signal while the order, one of its mutations or a pickup's ready event
  // is not accepted.
  QCoro::Task<OriginalFulfillmentSyncCommand> fulfillmentSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      PosTransaction* transaction = nullptr);
  // The stored receipt of the command's row, verified; none while the row is pending.
  QCoro::Task<std::optional<OfflineOriginalFulfillmentReceipt>> readOriginalFulfillmentReceipt(
      LocalFiscalScope scope, OriginalFulfillmentSyncCommand command,
      PosTransaction* transaction = nullptr);
  QCoro::Task<void> requireFulfillmentReceipt(LocalFiscalScope scope,
                                              OriginalFulfillmentSyncCommand command,
                                              POSBusinessOperation row,
                                              OfflineOriginalFulfillmentReceipt receipt,
                                              PosTransaction* transaction = nullptr);

  // ---- Shift synchronisation (OriginalShiftSynchronization) ----

  // A "shift.open" or "shift.close" row of any employee, its facts, local shift and fingerprint
  // proven.
  QCoro::Task<POSBusinessOperation> readOriginalShiftSourceOperation(
      LocalFiscalScope scope, QString shiftOperationKey, PosTransaction* transaction = nullptr);
  // The same row, of the employee signed in now.
  QCoro::Task<POSBusinessOperation> readOriginalShiftOperation(
      LocalFiscalScope scope, QString shiftOperationKey, PosTransaction* transaction = nullptr);
  // The captured command once it renders again character for character; none when none is
  // captured.
  QCoro::Task<std::optional<OriginalShiftSyncCommand>> readOriginalShiftSync(
      LocalFiscalScope scope, QString shiftOperationKey, PosTransaction* transaction = nullptr);
  // The stored receipt of the command's row, verified; none while no answer is stored.
  QCoro::Task<std::optional<OfflineOriginalShiftReceipt>> readOriginalShiftReceipt(
      LocalFiscalScope scope, OriginalShiftSyncCommand command,
      PosTransaction* transaction = nullptr);
  // The one proven opening of the shift.
  QCoro::Task<POSBusinessOperation> originalShiftOpening(LocalFiscalScope scope, QString shiftNo,
                                                         PosTransaction* transaction = nullptr);
  QCoro::Task<OfflineOriginalShiftReceipt> originalShiftOpeningReceipt(
      LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction = nullptr);
  // The opening's rendered sync command and the service's receipt for it, read once.
  QCoro::Task<std::pair<OriginalShiftSyncCommand, OfflineOriginalShiftReceipt>>
  originalShiftOpeningSync(LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction);
  // {id, restaurant_id, terminal_id, shift_no, currency, opening_cash_minor} of the imported
  // opening.
  QCoro::Task<nlohmann::ordered_json> originalShiftOpeningReference(
      LocalFiscalScope scope, QString shiftNo, PosTransaction* transaction = nullptr);
  // The command of a shift row; a closing first waits for its dependencies (until they can be
  // proven it raises the pending signal the sync queue retries on).
  QCoro::Task<OriginalShiftSyncCommand> originalShiftCommand(LocalFiscalScope scope,
                                                             POSBusinessOperation row,
                                                             qint64 restaurantId, qint64 terminalId,
                                                             PosTransaction* transaction = nullptr);
  // The command without the closing dependencies.
  QCoro::Task<OriginalShiftSyncCommand> draftOriginalShiftCommand(
      LocalFiscalScope scope, POSBusinessOperation row, qint64 restaurantId, qint64 terminalId,
      PosTransaction* transaction = nullptr);
  OriginalShiftSyncCommand renderOriginalShiftCommand(const LocalFiscalScope& scope,
                                                      const POSBusinessOperation& row,
                                                      const POSBusinessShift& localShift,
                                                      qint64 restaurantId, qint64 terminalId,
                                                      const QString& authorizationNo,
                                                      std::optional<qint64> shiftId) const;
  static void verifyOriginalShiftReceipt(const LocalFiscalScope& scope,
                                         const OriginalShiftSyncCommand& command,
                                         const OfflineOriginalShiftReceipt& receipt);

  // ---- Shift closing dependencies (OriginalShiftSynchronization) ----

  // Passes once every journal row between the closing's opening and the closing is accepted
  // with a verified receipt; POSOriginalDependencyPending (OfflineOriginalShiftDependenciesPending)
  // while one is not. One dependency read anchored on the closing row; every read it makes joins
  // that transaction.
  QCoro::Task<void> requireShiftClosingDependencies(LocalFiscalScope scope,
                                                    POSBusinessOperation closing,
                                                    PosTransaction* transaction = nullptr);

  // ---- Business read model (OriginalBusinessRead) ----

  // The scope's rows of one of `operationTypes` whose facts' `factSelector` is `value`, lowest
  // sequence first, at most `limit` rows. The selector is one of order_no, shift_no,
  // payment_no, source_order_operation_key, refund_no, each its own fixed statement; the types
  // must not be empty and the limit must lie in 1..3 (PosStateError "Invalid bounded original
  // source selector").
  QCoro::Task<std::vector<POSBusinessOperation>> pagedOriginalOperations(
      LocalFiscalScope scope, QStringList operationTypes, QString factSelector, QString value,
      int limit, PosTransaction* transaction = nullptr);
  // The order's ready and pickup rows (none, a ready, or a ready and a pickup), each verified.
  QCoro::Task<std::vector<POSBusinessOperation>> pagedFulfillmentEvents(
      LocalFiscalScope scope, QString sourceOrderOperationKey,
      PosTransaction* transaction = nullptr);
  // True for a "fiscal.replace" row replacing a cloud-accepted original, false for one replacing
  // a local original.
  static bool cloudReplacementOriginalKind(const POSBusinessOperation& row);
  // Refuses a row whose status and stored evidence disagree; nothing for a consistent one.
  QCoro::Task<void> readOriginalOperationSyncState(LocalFiscalScope scope, POSBusinessOperation row,
                                                   PosTransaction* transaction = nullptr);
  // The verified view of the order row; none for a legacy order read for a shift closing.
  QCoro::Task<std::optional<OriginalBusinessOrderView>> verifyOriginalOrderView(
      LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
      bool allowLegacyClosure = false, bool mutationContentEnabled = false,
      PosTransaction* transaction = nullptr);

  // ---- Shift closing (OriginalBusinessRead) ----

  // Closes the employee's open shift with the counted drawer cash once the whole journal, every
  // order of the employee and every cash event of the shift prove themselves: the shift row
  // closed with its figures, its "shift.close" row and its sync action in one business
  // transaction. The same key and request again returns the stored shift row unchecked.
  QCoro::Task<POSBusinessShift> closeShift(LocalFiscalScope scope, qint64 countedCashMinor,
                                           QString operationKey, QString shiftNo,
                                           PosTransaction* transaction = nullptr);
  // The opening float plus every cash event of the shift, each proven against its one journal
  // row.
  QCoro::Task<qint64> verifiedClosingCash(LocalFiscalScope scope, POSBusinessShift shift,
                                          PosTransaction* transaction = nullptr);
  // Fails unless the shift may close: the one open shift, the employee's; the whole journal
  // re-walked from its first row; every order of the employee reached; no orphaned payment or
  // refund.
  QCoro::Task<void> verifyOriginalClosingSources(LocalFiscalScope scope, POSBusinessShift shift,
                                                 PosTransaction* transaction = nullptr);
  // A "payment.cash" row of the walk: a final settlement through its sync read, any other as a
  // cash source, then its synchronisation state.
  QCoro::Task<void> readClosingCashSourceAndSync(LocalFiscalScope scope, POSBusinessOperation row,
                                                 PosTransaction* transaction = nullptr);
  // The order's one "order.create" row for a closing: a catalogue order as its source, a legacy
  // creation against its order row.
  QCoro::Task<POSBusinessOperation> closingOrderSource(LocalFiscalScope scope, QString orderNo,
                                                       PosTransaction* transaction = nullptr);

  // ---- Fulfilment (OriginalOrderFulfillment) ----

  // A verified "order.ready" or "order.complete" row; a pickup proves its ready event too.
  QCoro::Task<POSBusinessOperation> readOriginalFulfillmentOperation(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // The content of a delivery order that may be fulfilled: supported, with exactly its one
  // precise reduction.
  QCoro::Task<FiscalOriginalOrderContent> originalDeliveryFulfillmentContent(
      LocalFiscalScope scope, POSBusinessOperation sourceOrderOperation,
      PosTransaction* transaction = nullptr);
  // Refuses a delivery order the offline flow does not support; for any other order only that
  // its state has no delivery.
  static void requireOriginalDeliverySource(const POSBusinessOperation& sourceOrderOperation,
                                            const FiscalOriginalOrderMutationState& state);

  // ---- Order fulfilment steps (OriginalOrderFulfillment) ----

  // The kitchen's ready step of a catalogue take-away or delivery order: its "order.ready"
  // operation and its sync action in one business transaction. The same key again returns the
  // stored row; a second ready step is PosStateError "Original pickup must follow one actual
  // ready event".
  QCoro::Task<POSBusinessOperation> markOriginalOrderReady(LocalFiscalScope scope,
                                                           QString operationKey,
                                                           QString sourceOrderOperationKey,
                                                           PosTransaction* transaction = nullptr);
  // The pick-up (a delivery's hand-over) after the order's one ready step, recorded with the
  // order's own type.
  QCoro::Task<POSBusinessOperation> completeOriginalOrderPickup(
      LocalFiscalScope scope, QString operationKey, QString readyOperationKey,
      QString sourceOrderOperationKey, PosTransaction* transaction = nullptr);
  // Queues the sync action of a proven ready or pick-up row; the queue row's id.
  QCoro::Task<qint64> enqueueOriginalFulfillmentSync(LocalFiscalScope scope, QString operationKey,
                                                     PosTransaction* transaction = nullptr);
  // The invoice facts of a picked-up catalogue order: its draft's facts with the pick-up's
  // instant, issued date, time zone and date rule. Before the pick-up the pending signal
  // (POSOriginalDependencyPending, OfflineOrderSourcePending).
  QCoro::Task<nlohmann::ordered_json> originalFulfilledInvoiceFacts(
      LocalFiscalScope scope, QString orderNo, PosTransaction* transaction = nullptr);

  // ---- Catalogue order creation (CatalogOrderCreation) ----

  // Prices the selection against the signed catalogue of the context, takes the signed stock it
  // needs and writes the order row, its bill, its "order.create" operation and the order's
  // source sync action in one business transaction, or none of them. The same key with the same
  // request again returns the stored order without asking the core; another request under the
  // key is PosStateError "Original priced order belongs to different facts". A new delivery is
  // refused: it needs its exact address, which this act does not take.
  QCoro::Task<POSBusinessOrder> createOrderFromCatalog(LocalFiscalScope scope, QString appVersion,
                                                       QString billNo, FiscalCatalogContext context,
                                                       QString operationKey, QString orderNo,
                                                       OfflineOrderSelection selection,
                                                       QString shiftNo,
                                                       PosTransaction* transaction = nullptr);

  // ---- Cash sources (OriginalCashSourceVerification) ----

  // The payment row of the scope's "payment.cash" operation of the key, once the operation, its
  // payment row, drawer movement, fiscal record and order agree. One transaction; writes nothing.
  QCoro::Task<POSBusinessPayment> verifyOriginalCashSource(LocalFiscalScope scope,
                                                           QString operationKey,
                                                           PosTransaction* transaction = nullptr);
  // The same proof of a journal row already read, of any employee.
  QCoro::Task<POSBusinessPayment> verifiedCashSource(LocalFiscalScope scope,
                                                     POSBusinessOperation operation,
                                                     PosTransaction* transaction = nullptr);
  // Its second half, from the request rebuilt of the row's facts and that request's fingerprint:
  // the payment, drawer movement, fiscal record and order against the request.
  QCoro::Task<POSBusinessPayment> verifiedCashProjection(LocalFiscalScope scope,
                                                         POSBusinessOperation operation,
                                                         nlohmann::ordered_json request,
                                                         QString requestFingerprint,
                                                         PosTransaction* transaction = nullptr);
  // The eleven request keys of cash facts in their order (a missing one null), and the
  // recipient's stored fields when the facts name one.
  static nlohmann::ordered_json originalCashRequest(const nlohmann::ordered_json& facts);

  // ---- Cash collection (OriginalCashCollection) ----

  // The order paid in cash at the counter: its invoice (a simplified one, or a complete one for
  // the recipient) committed with the payment, the drawer movement of meal + tip, the paid bill
  // and order and the "payment.cash" entry; then the order's cash source resolutions. The same
  // key with the same request returns the stored payment, proven again, and writes nothing.
  // One transaction; the payment row as the cash proof returns it.
  QCoro::Task<POSBusinessPayment> collectCash(
      LocalFiscalScope scope, QString billNo, qint64 changeMinor, qint64 expectedVersion,
      QString fiscalOperationKey, std::optional<FiscalCashInvoiceRecipient> invoiceRecipient,
      QString operationKey, QString orderNo, QString paymentNo, QString shiftNo,
      qint64 tenderedMinor, qint64 tipMinor, PosTransaction* transaction = nullptr);
  // The payment and drawer rows of one collection on a business transaction's handle, once the
  // amounts balance, the instant is UTC in whole milliseconds and the grant's employee is the
  // current one (PosStateError "Exact original cash collection fact required").
  QCoro::Task<void> saveOriginalCashCollectionFact(
      PosTransaction& transaction, LocalFiscalScope scope, LocalBusinessAuthority& authority,
      qint64 amountMinor, QString billNo, qint64 changeMinor, QString fiscalOperationKey,
      FiscalInstant occurredAt, QString orderNo, QString paymentNo, QString requestFingerprint,
      QString shiftNo, qint64 tenderedMinor, qint64 tipMinor);

  // ---- Cash synchronisation (OriginalCashSynchronization) ----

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

  // ---- Cash advances (OriginalCashPrepayments) ----

  // The sixteen request keys of advance facts in their order, the recipient's stored fields
  // when the facts name one, every rule checked.
  static nlohmann::ordered_json cashPrepaymentRequest(const nlohmann::ordered_json& facts);
  // The core's prepayment source of the order, which must stand on the content's very state.
  QCoro::Task<FiscalOriginalOrderPrepaymentSource> cashPrepaymentOrderSource(
      LocalFiscalScope scope, FiscalOriginalOrderContent content,
      PosTransaction* transaction = nullptr);
  // Every advance of the order (up to `throughSequence`), each rebuilt by the core and compared
  // with its stored record.
  QCoro::Task<OriginalCashPrepaymentHistory> cashPrepaymentHistory(
      LocalFiscalScope scope, FiscalOriginalOrderContent content,
      FiscalOriginalOrderPrepaymentSource source, std::optional<qint64> throughSequence,
      PosTransaction* transaction = nullptr);
  // The advances journalled before the completion of the order at `completionSequence`.
  QCoro::Task<OriginalCashPrepaymentHistory> cashPrepaymentHistoryBeforeCompletion(
      LocalFiscalScope scope, FiscalOriginalOrderContent content,
      FiscalOriginalOrderPrepaymentSource source, qint64 completionSequence,
      PosTransaction* transaction = nullptr);
  // The history of the caller's selected operation keys, in journal order.
  QCoro::Task<OriginalCashPrepaymentHistory> cashPrepaymentHistoryFromSelectors(
      LocalFiscalScope scope, FiscalOriginalOrderContent content,
      FiscalOriginalOrderPrepaymentSource source, std::vector<QString> selectors,
      std::optional<qint64> throughSequence, PosTransaction* transaction = nullptr);
  // The payment row of a stored advance operation, proven in its order's history (or its
  // adjustment's lineage). Whether it runs inside a database transaction is whether the caller
  // hands one.
  QCoro::Task<POSBusinessPayment> verifyOriginalCashPrepayment(LocalFiscalScope scope,
                                                               POSBusinessOperation operation,
                                                               PosTransaction* transaction);
  // A cash advance on the open order: its invoice (a simplified one, or a complete one for the
  // recipient) committed with the payment, the drawer movement of advance + tip, the bill's paid
  // amount raised by the advance and the "payment.cash" entry, in one transaction. The order row
  // is never written. The same key with the same request returns the stored advance, proven
  // again, and writes nothing.
  QCoro::Task<POSBusinessPayment> collectCashPrepayment(
      LocalFiscalScope scope, qint64 amountMinor, QString billNo, qint64 changeMinor,
      qint64 expectedBillVersion, qint64 expectedVersion, QString fiscalOperationKey,
      std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
      QString orderNo, QString paymentNo, QString shiftNo, QString sourceContentSha256,
      QString sourceOrderOperationKey, qint64 tenderedMinor, qint64 tipMinor,
      PosTransaction* transaction = nullptr);

  // ---- Cash advance refunds (OriginalCashPrepaymentRefunds) ----

  // The twelve request keys of a refund, every rule checked.
  static nlohmann::ordered_json cashPrepaymentRefundRequest(const nlohmann::ordered_json& input);
  // The checked request and the eight derived keys of stored refund facts.
  static nlohmann::ordered_json cashPrepaymentRefundFacts(const nlohmann::ordered_json& facts);
  // The proven advance of the payment number, as a refund starts from.
  QCoro::Task<OriginalCashPrepaymentRefundSource> cashPrepaymentRefundSource(
      LocalFiscalScope scope, QString paymentNo, PosTransaction* transaction = nullptr);
  // The refund row of one stored refund operation of the advance, its rows and credit note
  // proven.
  QCoro::Task<POSBusinessRefund> cashPrepaymentRefundHistoricalFact(
      LocalFiscalScope scope, POSBusinessOperation operation,
      OriginalCashPrepaymentRefundSource source, PosTransaction* transaction = nullptr);
  // The refunds of the advance (before `beforeSequence`), each planned by the core again.
  QCoro::Task<OriginalCashPrepaymentRefundHistory> cashPrepaymentRefundHistory(
      LocalFiscalScope scope, OriginalCashPrepaymentRefundSource source,
      std::optional<qint64> beforeSequence, PosTransaction* transaction = nullptr);
  // The refund row once the core plans the stored refund exactly as stored.
  QCoro::Task<POSBusinessRefund> verifyOriginalCashPrepaymentRefundFromSource(
      LocalFiscalScope scope, POSBusinessOperation operation,
      OriginalCashPrepaymentRefundSource source, PosTransaction* transaction = nullptr);
  // The bill of the advance's order and the meal total its advances' refunds gave back, once the
  // order is open, uncompleted and on the content the advance was taken against, and the bill's
  // version, paid and refunded amounts are exactly what its advances, order revisions and refunds
  // made of it (PosStateError "Advance refund requires its unconsumed complete bill history").
  // Reads only, inside the caller's transaction.
  QCoro::Task<OriginalCashPrepaymentRefundBill> cashPrepaymentRefundBill(
      LocalFiscalScope scope, OriginalCashPrepaymentRefundSource source,
      QString sourceContentSha256, qint64 expectedVersion, PosTransaction* transaction);
  // The core's plan of giving back the meal and tip parts of the current employee's advance,
  // against the bill version the dialog shows. `isCurrent` (required) answers whether the session
  // still holds "payment.refund". One transaction; writes nothing.
  QCoro::Task<OriginalCashPrepaymentRefundQuote> quoteCashPrepaymentRefund(
      LocalFiscalScope scope, qint64 expectedVersion, std::function<bool()> isCurrent,
      qint64 mealMinor, OriginalBusinessOnlineScope onlineScope, QString paymentNo, QString shiftNo,
      QString sourceContentSha256, qint64 tipMinor, PosTransaction* transaction = nullptr);
  // The refund of the confirmed quote (PosStateError "Advance refund quote changed; confirm the
  // current amount" when it is planned otherwise now): the credit note for a meal part, the refund
  // row, the drawer movement, the bill and the "refund.cash" entry, then its not-started delivery
  // and its sync action. The same key with the same request returns the stored refund, proven
  // again, and writes nothing new. One transaction.
  QCoro::Task<POSBusinessRefund> refundCashPrepayment(
      LocalFiscalScope scope, QString quoteFingerprint, qint64 expectedVersion,
      std::optional<QString> fiscalOperationKey, std::function<bool()> isCurrent, qint64 mealMinor,
      OriginalBusinessOnlineScope onlineScope, QString operationKey, QString paymentNo,
      QString reason, QString refundNo, QString shiftNo, QString sourceContentSha256,
      qint64 tipMinor, PosTransaction* transaction = nullptr);
  // The refund row, drawer movement, bill change and journal entry of an advance refund, on the
  // business or fiscal transaction's handle and authority, once request, facts, bill, source and
  // plan agree; the refund number. `database` must be this repository's; `guard` runs before the
  // rows and after the entry.
  QCoro::Task<QString> saveOriginalCashPrepaymentRefundFact(
      POSLocalDatabase& database, PosTransaction& transaction, LocalBusinessAuthority& authority,
      OriginalCashPrepaymentRefundBill bill, nlohmann::ordered_json facts,
      QString requestFingerprint, std::function<QCoro::Task<void>(PosTransaction&)> guard,
      QString operationKey, FiscalCashPrepaymentRefundProjection projection,
      nlohmann::ordered_json request, LocalFiscalScope scope,
      OriginalCashPrepaymentRefundSource source);

  // ---- Local cash refunds (OriginalLocalCashRefund) ----
  // Each proves the refund's operation, refund row, drawer movement, payment, invoice and
  // correction again and returns the refund row; with `verifyPlan` the core plans it again from
  // the invoice and every earlier refund of the payment. Writes nothing.

  // The refund of the current employee with that journal key, its plan verified.
  QCoro::Task<POSBusinessRefund> verifyOriginalCashRefundSource(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // A refund of the current employee (PosStateError "Own original cash refund required").
  QCoro::Task<POSBusinessRefund> verifiedRefund(LocalFiscalScope scope,
                                                POSBusinessOperation operation,
                                                bool verifyPlan = true,
                                                PosTransaction* transaction = nullptr);
  // A refund of any employee.
  QCoro::Task<POSBusinessRefund> verifiedRefundSource(LocalFiscalScope scope,
                                                      POSBusinessOperation operation,
                                                      bool verifyPlan = true,
                                                      PosTransaction* transaction = nullptr);
  // A refund of a cash advance: the advance read as a refund starts from, then the refund against
  // it.
  QCoro::Task<POSBusinessRefund> verifyOriginalCashPrepaymentRefund(LocalFiscalScope scope,
                                                                    POSBusinessOperation operation,
                                                                    PosTransaction* transaction);
  // The request keys of refund facts in their order (a missing one null), with the stable pair
  // facts after a replacement.
  static nlohmann::ordered_json originalCashRefundRequest(const nlohmann::ordered_json& facts);
  // What the core plans any refund of a cash payment from: version, currency, the payment (amount
  // with its tip) and the invoice's document, invoice and tax summaries.
  static nlohmann::ordered_json originalCashRefundCoreSource(
      const POSBusinessPayment& payment, const nlohmann::ordered_json& originalSnapshot);
  // The refund the core plans: its core source, the earlier refunds, the selections and the
  // row's meal and tip parts.
  static nlohmann::ordered_json originalCashRefundSnapshotRefund(
      const POSBusinessPayment& payment, const nlohmann::ordered_json& originalSnapshot,
      const nlohmann::ordered_json& previous, const nlohmann::ordered_json& selections,
      const POSBusinessRefund& refund);

  // ---- Local cash refund quote and source (OriginalLocalCashRefund) ----

  // What a refund of a cash sale rests on, proven: the payment and its "payment.cash" entry, the
  // sale's document and whole record snapshot, the earlier refunds of the payment in journal
  // order as the core lists them, their meal amount and the authorization the entry was recorded
  // under.
  struct OriginalCashRefundSource {
    POSBusinessPayment payment;
    POSBusinessOperation paymentEntry;
    nlohmann::ordered_json originalDocument;
    nlohmann::ordered_json originalSnapshot;
    nlohmann::ordered_json previous;
    qint64 refundedMealMinor = 0;
    QString authorizationNo;
    // {version, currency, payment, original_document, original_invoice, original_tax_summaries,
    // previous}: what the core quotes and plans a refund of the sale from.
    nlohmann::ordered_json coreSource() const;
  };
  // The core's quote of a refund of the current employee's cash sale: `selections` are
  // {line_key, quantity} of the lines given back, `tipMinor` the tip returned, `expectedVersion`
  // the bill version the cashier saw and `shiftNo` the open shift it is booked in. `isCurrent`
  // (required) answers whether the runtime's session still holds "payment.refund"; it is asked at
  // the start and at the end, and the online barrier and the business authority are checked before
  // the source is read and again after the core answered. One transaction; writes nothing.
  QCoro::Task<OriginalCashRefundQuote> quoteCashRefund(
      LocalFiscalScope scope, qint64 expectedVersion, std::function<bool()> isCurrent,
      OriginalBusinessOnlineScope onlineScope, QString paymentNo, nlohmann::ordered_json selections,
      QString shiftNo, qint64 tipMinor, PosTransaction* transaction = nullptr);
  // The proven source of a refund of the payment, inside the caller's transaction.
  QCoro::Task<OriginalCashRefundSource> cashRefundSource(PosTransaction& transaction,
                                                         LocalFiscalScope scope, QString paymentNo,
                                                         QString shiftNo, qint64 expectedVersion);
  // The core's quote of the source with those selections and tip, carrying the issued positive F3
  // when the sale's invoice was replaced.
  QCoro::Task<OriginalCashRefundQuote> quoteCashRefundSource(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalCashRefundSource source,
      QString shiftNo, qint64 expectedVersion, nlohmann::ordered_json selections, qint64 tipMinor);
  // The issued positive F3 of the source's sale under that key, once its replacement relation
  // names it, its command and the sale's cash entry (PosStateError "Original cash refund requires
  // its actual active positive F3").
  QCoro::Task<POSFiscalRecord> actualCashRefundPositiveReplacement(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalCashRefundSource source,
      QString replacementFiscalOperationKey);

  // ---- Read model (OriginalBusinessRead) ----
  // Nothing here writes.

  // The current employee's page of orders under the cursor of `page`, each order verified, with
  // the counts, the employee's current or latest shift and the pending cash deliveries. One
  // read transaction (a savepoint of the caller's); any failing order fails the whole snapshot.
  // `mutationContentEnabled` false reads the mutation content only of orders that hold it.
  QCoro::Task<OriginalBusinessSnapshot> readOriginalBusinessSnapshot(
      LocalFiscalScope scope, bool mutationContentEnabled, OriginalBusinessPageRequest page = {},
      PosTransaction* transaction = nullptr);
  // A new cursor under the current journal head, or the request's own once it belongs to this
  // read and the head has not moved (OriginalBusinessPageChanged otherwise).
  QCoro::Task<OriginalBusinessPageCursor> originalPageCursor(LocalFiscalScope scope,
                                                             QString staffNo,
                                                             OriginalBusinessPageRequest request,
                                                             PosTransaction* transaction = nullptr);
  static OriginalBusinessPageCursor nextOriginalPageCursor(const OriginalBusinessPageCursor& cursor,
                                                           qint64 sourceSequence,
                                                           const QString& orderNo);
  // Up to 51 order rows after the cursor's position, newest "order.create" first, ties by order
  // number.
  QCoro::Task<std::vector<OriginalBusinessPagedOrder>> selectOriginalOrderPage(
      LocalFiscalScope scope, QString staffNo, OriginalBusinessPageCursor cursor,
      PosTransaction* transaction = nullptr);
  QCoro::Task<OriginalBusinessShiftView> readPagedOriginalShift(
      LocalFiscalScope scope, QString staffNo, POSBusinessShift shift,
      PosTransaction* transaction = nullptr);
  // Passes a shift row still awaiting its answer, or one whose command renders again and whose
  // stored receipt verifies.
  QCoro::Task<void> readOriginalShiftSyncState(LocalFiscalScope scope,
                                               POSBusinessOperation operation,
                                               PosTransaction* transaction = nullptr);
  // The employee's shift whose opening is latest in the journal; none without one.
  QCoro::Task<std::optional<POSBusinessShift>> latestOriginalShift(
      LocalFiscalScope scope, QString staffNo, PosTransaction* transaction = nullptr);
  // The refunds an advance's view shows: its advance refunds, or the one exact-line refund an
  // adjustment made from it.
  QCoro::Task<std::vector<POSBusinessRefund>> cashPrepaymentRefundsForView(
      LocalFiscalScope scope, OriginalCashPrepaymentRefundSource source,
      PosTransaction* transaction = nullptr);
  // The view of an open order whose consumption a prepaid adjustment reduced, proven against
  // its rows, the journal and the adjustment's intent.
  QCoro::Task<OriginalBusinessOrderView> prepaidAdjustmentOpenOrderView(
      LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
      FiscalOriginalOrderContent content, PosTransaction* transaction = nullptr);

  // ---- Local cash refund (OriginalLocalCashRefund) ----

  // Cash given back for the current employee's cash sale against the quote the cashier
  // confirmed: the request checked, the source proven and quoted again (PosStateError "Original
  // cash refund quote is stale" unless the fingerprint is the confirmed one), the core's plan,
  // then the credit note (none for a tip only) with the refund row, the drawer movement, the bill
  // and the "refund.cash" entry, the refund's not-started delivery and its sync action. The same
  // key with the same request returns the stored refund and writes nothing. `isCurrent`
  // (required) answers whether the session still holds "payment.refund". One transaction.
  QCoro::Task<POSBusinessRefund> refundCash(
      LocalFiscalScope scope, QString quoteFingerprint, qint64 expectedVersion,
      std::optional<QString> fiscalOperationKey, std::function<bool()> isCurrent, qint64 mealMinor,
      OriginalBusinessOnlineScope onlineScope, QString operationKey, QString paymentNo,
      QString reason, QString refundNo, nlohmann::ordered_json selections, QString shiftNo,
      qint64 tipMinor, PosTransaction* transaction = nullptr);
  // The checked refund request of a local cash refund in its key order; reads nothing.
  nlohmann::ordered_json buildOriginalCashRefundRequest(
      const LocalFiscalScope& scope, const QString& quoteFingerprint, qint64 expectedVersion,
      const std::optional<QString>& fiscalOperationKey, qint64 mealMinor,
      const OriginalBusinessOnlineScope& onlineScope, const QString& operationKey,
      const QString& paymentNo, const QString& reason, const QString& refundNo,
      const nlohmann::ordered_json& selections, const QString& shiftNo, qint64 tipMinor) const;
  // The credit note of the plan's meal part against the sale's invoice (PosStateError "Real meal
  // refund required before forming its correction" for a plan without a correction).
  static LocalFiscalCommand originalCashRefundCorrectionCommand(
      const OriginalCashRefundSource& source, const FiscalCashRefundPlan& plan,
      const std::optional<QString>& fiscalOperationKey, const QString& refundNo);
  // The request followed by what the source and plan add: the refund entry's facts.
  static nlohmann::ordered_json originalCashRefundFacts(const nlohmann::ordered_json& request,
                                                        const OriginalCashRefundSource& source,
                                                        const FiscalCashRefundPlan& plan);
  // Checked once before the source is read and twice inside the refund's transaction body.
  using OriginalCashRefundGuard = std::function<QCoro::Task<void>(PosTransaction&)>;
  // The refund row, drawer movement, bill change and journal entry of a refund, on the business
  // or fiscal transaction's handle and authority; the refund number. `database` must be this
  // repository's.
  QCoro::Task<QString> saveOriginalCashRefundFact(
      POSLocalDatabase& database, PosTransaction& transaction, LocalBusinessAuthority& authority,
      nlohmann::ordered_json facts, QString requestFingerprint, OriginalCashRefundGuard guard,
      QString operationKey, OriginalCashRefundSource source, FiscalCashRefundPlan plan,
      nlohmann::ordered_json request, LocalFiscalScope scope);
  // The refund's "fiscal.cash.refund" sync action, once under its dedupe key, on the act's
  // transaction; the row read back must name the refund (PosStateError "Original refund queue
  // reference changed").
  QCoro::Task<void> enqueueOriginalCashRefund(LocalFiscalScope scope, QString operationKey,
                                              PosTransaction& transaction);

  // ---- Cash refund after an invoice replacement (OriginalCashRefundAfterReplacement) ----

  // Cash given back for the current employee's cash sale whose F2 was replaced by the F3
  // `replacementFiscalOperationKey`, as refundCash gives it, the request carrying the pair
  // (PosStateError "Explicit finite original refund replacement identities required" before
  // anything is read): a meal part issues the R5 and the negative F3
  // `negativeReplacementFiscalOperationKey` in one pair commit with the refund's rows; a tip only
  // issues nothing once the core's pair plan confirms that nothing is due. The same key with the
  // same request returns the stored refund and writes nothing. One transaction.
  QCoro::Task<POSBusinessRefund> refundCashAfterInvoiceReplacement(
      LocalFiscalScope scope, QString quoteFingerprint, qint64 expectedVersion,
      std::optional<QString> fiscalOperationKey, std::function<bool()> isCurrent, qint64 mealMinor,
      std::optional<QString> negativeReplacementFiscalOperationKey,
      OriginalBusinessOnlineScope onlineScope, QString operationKey, QString paymentNo,
      QString reason, QString refundNo, QString replacementFiscalOperationKey,
      nlohmann::ordered_json selections, QString shiftNo, qint64 tipMinor,
      PosTransaction* transaction = nullptr);
  // The refund's rows on the pair commit's or business transaction's handle, once the source read
  // again, the core's pair plan (made from `pairSnapshot`) and the stored positive F3 agree with
  // the planning step's `source` and `plan`; the prepared R5 and negative F3 (record JSON) are
  // given for a meal part only. The refund number.
  QCoro::Task<QString> saveCashRefundAfterReplacementFact(
      POSLocalDatabase& database, PosTransaction& transaction, LocalBusinessAuthority& authority,
      QString requestFingerprint, OriginalCashRefundGuard guard, QString operationKey,
      FiscalCashRefundPlan plan, OriginalCashRefundSource source,
      FiscalCashRefundCorrectionReplacementPlan pairPlan, nlohmann::ordered_json request,
      LocalFiscalScope scope, FiscalCashRefundCorrectionReplacementSnapshot pairSnapshot,
      std::optional<QString> correctionOriginalJson, std::optional<QString> negativeOriginalJson);

  // ---- Cash delivery reads (OriginalCashDeliveryRecovery) ----
  // None of them writes; a supervisor's confirmation is proven again on every read.

  // The delivery of the current employee's refund with that journal key, its refund proven
  // first. One transaction (a savepoint of the caller's).
  QCoro::Task<OriginalCashDeliveryView> readCashDelivery(LocalFiscalScope scope,
                                                         QString refundOperationKey,
                                                         PosTransaction* transaction = nullptr);
  // The delivery of a refund whose row the caller has proven; no action while the refund has
  // no delivery row.
  QCoro::Task<OriginalCashDeliveryView> readVerifiedCashDelivery(
      LocalFiscalScope scope, POSBusinessOperation refundOperation, POSBusinessRefund refund,
      PosTransaction* transaction = nullptr);
  // The anchor of a refund's delivery: the scope, the operation key and the fingerprint of its
  // decoded body.
  static OriginalCashDeliverySource cashDeliverySource(const LocalFiscalScope& scope,
                                                       const POSBusinessOperation& refundOperation);
  // The monotonic elapsed milliseconds at the supervisor's confirmation that closes `action`,
  // once the recorded recovery authorization proves it (PosStateError "Original supervisor
  // recovery authority or time differs", "Current reader changed").
  QCoro::Task<qint64> verifyOriginalSupervisorDecision(LocalFiscalScope scope,
                                                       OriginalCashDeliveryAction action,
                                                       PosTransaction* transaction = nullptr);
  // The refund operation keys whose delivery is not confirmed, in the order the refund rows are
  // read: those of a payment, of a shift, or of the whole scope. One transaction.
  QCoro::Task<QStringList> pendingCashDeliveries(LocalFiscalScope scope,
                                                 OriginalCashDeliveryOptions options,
                                                 PosTransaction* transaction = nullptr);
  // OriginalCashDeliveryPending "Cash delivery needs reconciliation before another refund,
  // closure or handover" while that list is not empty.
  QCoro::Task<void> requireCashDeliveriesResolved(LocalFiscalScope scope,
                                                  OriginalCashDeliveryOptions options,
                                                  PosTransaction* transaction = nullptr);

  // ---- Cash delivery steps (OriginalCashDeliveryRecovery) ----
  // Each step runs in one transaction of its own (a savepoint of the caller's); a failed step
  // leaves the delivery row as it was. The journal's refusals pass through.

  // The delivery journal over this database, admitting the scope for current work at each ask.
  OriginalCashDeliveryJournal deliveryJournal(const LocalFiscalScope& scope) const;
  // The not-started delivery row of a refund just journalled, by the current employee at the
  // refund's time; only inside the refund's own transaction.
  QCoro::Task<OriginalCashDeliveryAction> initialiseCashDelivery(LocalFiscalScope scope,
                                                                 POSBusinessOperation refund,
                                                                 PosTransaction* transaction);
  // The cashier opens the drawer for the refund: not started becomes unknown. The first begin
  // needs the signed "payment.refund" authority and the refund's shift still open; a repeat of
  // the same attempt answers the stored row. The view's flag tells a first begin.
  QCoro::Task<OriginalCashDeliveryView> beginCashDelivery(LocalFiscalScope scope,
                                                          QString attemptKey,
                                                          qint64 expectedRevision,
                                                          QString operationKey,
                                                          PosTransaction* transaction = nullptr);
  // The guest has the cash: unknown becomes confirmed under the same attempt key.
  QCoro::Task<OriginalCashDeliveryView> confirmCashDelivery(LocalFiscalScope scope,
                                                            QString attemptKey,
                                                            qint64 expectedRevision,
                                                            QString operationKey,
                                                            PosTransaction* transaction = nullptr);
  // The delivery of a refund of any employee, as a reconciliation or archive reads it; the reader
  // and `requireCurrent` are checked before and after each read (PosStateError "Current cash
  // delivery source reader changed").
  QCoro::Task<OriginalCashDeliveryView> readCashDeliverySource(
      LocalFiscalScope scope, std::function<bool()> requireCurrent, QString operationKey,
      PosTransaction* transaction = nullptr);
  // Passes when no delivery of the scope waits for reconciliation: the current employee's own
  // confirmed deliveries pass on their own, any other row takes the full pending check.
  QCoro::Task<void> precheckBusinessSealCashDeliveryStatus(LocalFiscalScope scope,
                                                           PosTransaction* transaction = nullptr);

  // ---- Refund pairs after a replacement (OriginalCashRefundPairSourceVerification) ----

  // The checked pair facts of a refund (PosStateError "Explicit finite original refund pair facts
  // required", "Accurate original refund pair fiscal references required").
  static nlohmann::ordered_json originalCashRefundPairFacts(const nlohmann::ordered_json& value);
  // The pair facts without their source fingerprint, as the request carries them.
  static nlohmann::ordered_json originalCashRefundPairStable(const nlohmann::ordered_json& pair);
  // The negative F3 of the key, for printing, once it is the committed mirror of one complete
  // refund of the current employee (PosStateError "Committed negative F3 refund mirror
  // required", "Negative F3 is not this complete original refund"; the reader checked before and
  // after: "Current refund mirror print reader is unavailable"). One transaction.
  QCoro::Task<POSFiscalRecord> readCashRefundNegativeReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString fiscalOperationKey, PosTransaction* transaction = nullptr);
  // The positive F3, the R5 and the negative F3 of a refund proven against the F2 and each other.
  QCoro::Task<OriginalCashRefundPairSource> verifyOriginalCashRefundPair(
      LocalFiscalScope scope, POSBusinessOperation operation, POSBusinessRefund refund,
      nlohmann::ordered_json payload, POSFiscalRecord original,
      std::optional<POSFiscalRecord> correction, nlohmann::ordered_json pair,
      PosTransaction* transaction);
  // The core's plan of the pair again; its refund, fingerprint and negative F3 must be stored.
  QCoro::Task<void> replanOriginalCashRefundPair(LocalFiscalScope scope, POSBusinessRefund refund,
                                                 nlohmann::ordered_json facts,
                                                 POSBusinessPayment payment,
                                                 nlohmann::ordered_json originalSnapshot,
                                                 nlohmann::ordered_json previous,
                                                 OriginalCashRefundPairSource source);
  // The record names its predecessor in the chain (PosStateError "Refund pair predecessor
  // identity differs").
  static void requireRefundPairPredecessor(const POSFiscalRecord& record,
                                           const POSFiscalRecord& predecessor);
  // The negative F3 is the R5 copied onto the positive F3's recipient.
  static void requireRefundPairCopiedMirror(const nlohmann::ordered_json& positiveSnapshot,
                                            const nlohmann::ordered_json& correctionSnapshot,
                                            const nlohmann::ordered_json& negativeSnapshot);

  // ---- Cash refund synchronisation (OriginalCashRefundSynchronization) ----
  // Everything the service needs to place a refund, proven: nothing is read from the service.
  // Until a dependency is accepted there the reads raise the pending signal the sync queue
  // retries on (POSOriginalDependencyPending, OriginalCashRefundDependenciesPending) and change
  // nothing.

  // Owned: the current employee's own refund, read through that employee's cash and shift
  // synchronisation. Historical: a refund of any employee, read for the record through the
  // captured commands and the cash archive.
  enum class OriginalRefundAccess { owned, historical };
  // The positive F3 with its upload, storage receipt and the ingestion receipt its replacement
  // was accepted with; the negative F3 of a meal part with its upload and, once stored, its
  // storage receipt.
  struct OriginalRefundPairDependencies {
    nlohmann::ordered_json pair;
    POSFiscalRecord positive;
    std::optional<LocalFiscalOriginalUpload> positiveUpload;
    std::optional<FiscalOriginalStoredReceipt> positiveStored;
    std::optional<FiscalOriginalIngestedReceipt> positiveIngested;
    std::optional<POSFiscalRecord> negative;
    std::optional<LocalFiscalOriginalUpload> negativeUpload;
    std::optional<FiscalOriginalStoredReceipt> negativeStored;
  };
  // The proven inputs of one refund command.
  struct OriginalRefundDependencies {
    POSBusinessRefund refund;
    QString authorizationNo;
    qint64 shiftId = 0;
    // The refunded payment's ingestion receipt reference.
    QString receiptReference;
    // The correction, for a refund that has one; its storage receipt once stored.
    std::optional<POSFiscalRecord> correction;
    std::optional<LocalFiscalOriginalUpload> correctionUpload;
    std::optional<FiscalOriginalStoredReceipt> correctionStored;
    std::optional<OriginalRefundPairDependencies> pair;
  };
  // Asked before the first read and after every read; throws to stop.
  using OriginalRefundGuard = std::function<void()>;

  // The dependencies of the refund for the pairing. The guard notes the current employee on
  // entry: it must stay the same (and, for owned access, be the refund's), else PosStateError
  // "Original refund dependency reader changed"; then `requireCurrent`, when given.
  QCoro::Task<OriginalRefundDependencies> readOriginalRefundDependencies(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, OriginalRefundAccess access, OriginalRefundGuard requireCurrent = {},
      PosTransaction* transaction = nullptr);
  // The pair of a refund after an invoice replacement; none when the facts have no pair.
  QCoro::Task<std::optional<OriginalRefundPairDependencies>> readCashRefundPairDependencies(
      LocalFiscalScope scope, POSBusinessOperation operation, nlohmann::ordered_json facts,
      OriginalRefundGuard guard, PosTransaction* transaction = nullptr);
  // The command of proven dependencies; pending while an upload it names is not stored.
  OriginalCashRefundSyncCommand renderOriginalRefundDependencies(
      const LocalFiscalScope& scope, const POSBusinessOperation& operation,
      const OriginalRefundDependencies& dependencies, qint64 restaurantId, qint64 terminalId,
      const QString& appVersion) const;
  // Each original names {installation_no, installation_generation, upload_no}; none: absent.
  OriginalCashRefundSyncCommand renderCashRefundCommand(
      const LocalFiscalScope& scope, const POSBusinessOperation& operation,
      const POSBusinessRefund& refund, qint64 restaurantId, qint64 terminalId,
      const QString& appVersion, const QString& authorizationNo,
      const std::optional<nlohmann::ordered_json>& correctionOriginal,
      const std::optional<nlohmann::ordered_json>& negativeOriginal,
      const std::optional<QString>& correctionSha256, qint64 shiftId,
      const QString& receiptReference) const;
  // The command of the current employee's own refund.
  // `requireCurrent`, when given, is asked at each guard of the dependency read.
  QCoro::Task<OriginalCashRefundSyncCommand> cashRefundCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, QString appVersion, PosTransaction* transaction = nullptr,
      OriginalRefundGuard requireCurrent = {});
  // The captured command rendered again under its own pairing and version; none while nothing
  // is captured.
  QCoro::Task<std::optional<OriginalCashRefundSyncCommand>> restoreCashRefundCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, PosTransaction* transaction = nullptr,
      OriginalRefundGuard requireCurrent = {});

  // The refund sync readers. `requireCurrent` answers whether the caller's session and
  // permissions still allow the read; it is asked at every guard and an empty one never passes
  // (PosStateError "Current original refund permission is missing").
  void currentCashRefund(const LocalFiscalScope& scope,
                         const std::function<bool()>& requireCurrent) const;
  // The current employee's own "refund.cash" entry of the key, verified, its status agreeing with
  // its final receipt (PosStateError "Original refund final state differs").
  QCoro::Task<POSBusinessOperation> readOriginalCashRefundOperation(
      LocalFiscalScope scope, QString operationKey, std::function<bool()> requireCurrent,
      PosTransaction* transaction = nullptr);
  // The refund's frozen command, rendered again from today's rows; none while none is frozen.
  QCoro::Task<std::optional<OriginalCashRefundSyncCommand>> readOriginalCashRefundSync(
      LocalFiscalScope scope, QString operationKey, std::function<bool()> requireCurrent,
      PosTransaction* transaction = nullptr);
  // The verified final receipt of a frozen command (PosStateError "Original refund captured
  // command differs" unless it is the frozen one); none while none is stored.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readOriginalCashRefundReceipt(
      LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
      std::function<bool()> requireCurrent, PosTransaction* transaction = nullptr);
  // verifyCashRefundReceipt between two permission checks.
  QCoro::Task<void> requireCashRefundReceipt(LocalFiscalScope scope,
                                             OriginalCashRefundSyncCommand command,
                                             POSBusinessOperation entry,
                                             OfflineOriginalCashRefundReceipt receipt,
                                             std::function<bool()> requireCurrent,
                                             PosTransaction* transaction = nullptr);
  // The stored receipt of the current employee's refund through the readers above, the
  // repository's own authority check as the permission test; none while it is pending.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readVerifiedOriginalRefundReceipt(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);
  // The receipt must answer exactly this command and the journal's refund in its contract.
  QCoro::Task<void> verifyCashRefundReceipt(LocalFiscalScope scope,
                                            OriginalCashRefundSyncCommand command,
                                            POSBusinessOperation operation,
                                            OfflineOriginalCashRefundReceipt receipt,
                                            PosTransaction* transaction = nullptr);

  // ---- Refund carrier (OriginalCashRefundCarrierRepository) ----
  // Another employee's refund whose cash a supervisor reconciled, carried to the service by the
  // carrier coordinator. Each operation is one transaction of its own (a savepoint of the
  // caller's) and fails whole. The current employee is noted at its start; the carrier guard runs
  // before and after each read, write and callback. `installation` is the coordinator's awaited
  // check of its fiscal binding, given the operation's transaction to read through; its failure
  // passes through.
  using OriginalRefundCarrierCheck = std::function<QCoro::Task<void>(PosTransaction&)>;

  // The scope admitted for current work, the employee noted and `requireCurrent` true, else
  // PosStateError "Current original refund carrier authority changed".
  void currentRefundCarrier(const LocalFiscalScope& scope, const QString& staffNo,
                            const std::function<bool()>& requireCurrent) const;
  // Everything the upload of the refund rests on, proven (PosStateError "Another employee
  // original refund is required"; OriginalCashRefundDependenciesPending until the delivery is a
  // supervisor's and every dependency is accepted).
  QCoro::Task<OriginalCashRefundCarrierSource> readOriginalCashRefundCarrierSource(
      LocalFiscalScope scope, QString operationKey, std::function<bool()> requireCurrent,
      qint64 restaurantId, qint64 terminalId, PosTransaction* transaction = nullptr);
  // The refund's command frozen once in its journal row and read back; a frozen one is returned
  // unchanged. Refunds are carried in journal order: pending while an earlier one has no final
  // receipt, naming that refund's payment, employee and age.
  QCoro::Task<OriginalCashRefundSyncCommand> prepareOriginalCashRefundCarrierSync(
      LocalFiscalScope scope, QString operationKey, QString appVersion,
      std::function<bool()> requireCurrent, OriginalRefundCarrierCheck installation,
      qint64 restaurantId, qint64 terminalId, PosTransaction* transaction = nullptr);
  // The service's final receipt kept with the upload receipts of the refund's records; the same
  // receipt again passes, another one is refused. `historyJson` is the delivery history the
  // coordinator read before it sent the command.
  QCoro::Task<void> acceptOriginalCashRefundCarrierSync(
      LocalFiscalScope scope, OriginalCashRefundSyncCommand command,
      OfflineOriginalCashRefundReceipt receipt, std::function<bool()> requireCurrent,
      QString historyJson, OriginalRefundCarrierCheck installation, qint64 restaurantId,
      qint64 terminalId, PosTransaction* transaction = nullptr);
  // The upload receipt of a pair's negative F3 from the final receipt (PosStateError "Final
  // negative F3 marker is missing", "Tip-only final mirror is not null"); nothing without a pair.
  QCoro::Task<void> applyOriginalCashRefundPairFinalMarker(LocalFiscalScope scope,
                                                           POSBusinessOperation entry,
                                                           OfflineOriginalCashRefundReceipt receipt,
                                                           OriginalRefundGuard guard,
                                                           PosTransaction* transaction);
  // OriginalCashRefundDependenciesPending "Original refund dependencies are not accepted yet".
  [[noreturn]] static void originalRefundDependenciesPending();

  // ---- Cash delivery archive source (OriginalCashDeliveryArchiveSource) ----

  // The service's receipt of a refund of any employee once its stored command renders again
  // byte for byte; none while the service has not accepted it. One transaction of its own (a
  // savepoint of the caller's). Before the first read and after each the reader must still be
  // signed in and `isCurrent` true (PosStateError "Current cash archive source reader
  // changed"); each staff number the refund turns out to belong to is handed to `sourceStaff`.
  QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>> readCashDeliveryRefundReceipt(
      LocalFiscalScope scope, QString refundOperationKey, std::function<bool()> isCurrent,
      std::function<void(const QString&)> sourceStaff, qint64 restaurantId, qint64 terminalId,
      PosTransaction* transaction = nullptr);
  // The opening of a shift of any employee and the service's receipt of it, its captured
  // command rendered again; pending while the service has not accepted the opening.
  struct OriginalCashArchiveOpening {
    OriginalShiftSyncCommand command;
    std::shared_ptr<const OfflineOriginalShiftReceipt> receipt;
  };
  QCoro::Task<OriginalCashArchiveOpening> cashArchiveOpeningSource(
      LocalFiscalScope scope, QString shiftNo, qint64 restaurantId, qint64 terminalId,
      PosTransaction* transaction = nullptr);

  // ---- Shift opening (OriginalShiftSynchronization) ----

  // Opens the employee's shift with its float (in 0..2^53 - 1 cents): the shift row, its
  // "shift.open" operation and the shift's sync action in one business transaction, or none of
  // them. The same key with the same request again returns the stored shift, whatever its
  // status, and writes nothing; PosStateError "An original shift is already open in this
  // scope" while any shift of the scope is open.
  QCoro::Task<POSBusinessShift> openShift(LocalFiscalScope scope, qint64 openingFloatMinor,
                                          QString operationKey, QString shiftNo,
                                          PosTransaction* transaction = nullptr);
  // Queues the sync action of a proven shift row of the employee; the same row again is a
  // no-op.
  QCoro::Task<void> enqueueOriginalShiftSync(LocalFiscalScope scope, QString operationKey,
                                             PosTransaction* transaction = nullptr);

  // ---- Cloud invoice replacement (CloudInvoiceReplacement) ----

  // The service's qualified claim on one of its simplified invoices, as the workflow hands it in.
  struct CloudInvoiceReplacementClaim {
    QString claimNo;
    QString commandKey;
    QString envelope;
    nlohmann::ordered_json expected;
    QString originalDocumentNo;
    nlohmann::ordered_json portableRequest;
    QString replacementFiscalOperationKey;
    QString serverCommandKey;
    QString serverRequestFingerprint;
  };
  // The stored command of the key, "prepared" or already "issued". A new key is verified by the
  // core inside a business transaction and stored; a known one is compared with what is stored
  // (under its own staff number) and opens no business transaction.
  QCoro::Task<LocalCloudInvoiceReplacementCommand> prepareCloudInvoiceReplacement(
      LocalFiscalScope scope, CloudInvoiceReplacementClaim claim,
      PosTransaction* transaction = nullptr);
  // The F3 of a prepared command with its "fiscal.replace" act, sync action and the command's
  // move to "issued", in one transaction; an issued command is only verified. The F3 record.
  QCoro::Task<POSFiscalRecord> issueCloudInvoiceReplacement(LocalFiscalScope scope,
                                                            QString commandKey,
                                                            PosTransaction* transaction = nullptr);
  // The command, an issued one fully verified; none when the key is unknown.
  QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>
  readCloudInvoiceReplacementCommand(LocalFiscalScope scope, QString commandKey,
                                     PosTransaction* transaction = nullptr);
  // The verified F3 of the issued command that owns the F3 key; PosStateError "A committed cloud
  // replacement is required" for any other key.
  QCoro::Task<POSFiscalRecord> readCloudInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString replacementFiscalOperationKey,
      PosTransaction* transaction = nullptr);

  // ---- Cloud invoice replacement synchronisation (CloudInvoiceReplacementSynchronization) ----
  // Each runs as one transaction of its own, a savepoint of the caller's when given one.

  // The request for the pairing, captured in the act's row once (a compare-and-set) and read
  // back; `freshCapture` tells whether this call stored it.
  QCoro::Task<CloudInvoiceReplacementSyncCommand> prepareCloudInvoiceReplacementSync(
      LocalFiscalScope scope, QString commandKey, qint64 restaurantId, qint64 terminalId,
      QString appVersion, PosTransaction* transaction = nullptr);
  // The verified "fiscal.replace" row of an issued command.
  QCoro::Task<POSBusinessOperation> readCloudInvoiceReplacementOperation(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // The captured request once it renders again byte for byte; none while nothing is captured.
  QCoro::Task<std::optional<CloudInvoiceReplacementSyncCommand>> readCloudInvoiceReplacementSync(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // The stored final receipt of the captured command, verified; none while none is stored.
  QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
  readCloudInvoiceReplacementReceipt(LocalFiscalScope scope,
                                     CloudInvoiceReplacementSyncCommand command,
                                     PosTransaction* transaction = nullptr);
  // Records the service's final receipt on the F3, the act's row and its queue row; the same
  // receipt again writes nothing new. `isCurrent` is asked at the start, before writing and at
  // the end.
  QCoro::Task<void> acceptCloudInvoiceReplacementSync(
      LocalFiscalScope scope, CloudInvoiceReplacementSyncCommand command,
      OfflineOriginalCloudFiscalReplacementReceipt receipt, std::function<bool()> isCurrent,
      PosTransaction* transaction = nullptr);
  // ---- Local invoice replacement (OriginalInvoiceReplacement) ----

  // Freezes the replacement of the cash payment's F2 as a prepared command once the F2 may be
  // replaced; no fiscal record is written. The same key and inputs again give the stored
  // command. One transaction.
  QCoro::Task<LocalInvoiceReplacementCommand> prepareInvoiceReplacement(
      LocalFiscalScope scope, QString originalCashOperationKey, QString commandKey,
      nlohmann::ordered_json recipient, QString replacementFiscalOperationKey,
      PosTransaction* transaction = nullptr);
  // Issues the prepared command's F3 with its relation, its "fiscal.replace" operation, its sync
  // action and the command's move to "issued", in one transaction; the verified F3. An issued
  // command gives its verified F3 and writes nothing.
  QCoro::Task<POSFiscalRecord> issueInvoiceReplacement(LocalFiscalScope scope, QString commandKey,
                                                       PosTransaction* transaction = nullptr);
  // Where the cash payment's replacement stands: none, prepared or issued. Writes nothing.
  QCoro::Task<OriginalInvoiceReplacementIssuance> readInvoiceReplacementIssuance(
      LocalFiscalScope scope, QString cashOperationKey, PosTransaction* transaction = nullptr);
  // The command of the key, proven when issued; none for an unknown key.
  QCoro::Task<std::optional<LocalInvoiceReplacementCommand>> readInvoiceReplacementCommand(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // The issued F3 once its proof holds and the core verifies its recorded source again.
  QCoro::Task<POSFiscalRecord> readInvoiceReplacementFiscalPrintSource(
      LocalFiscalScope scope, QString replacementFiscalOperationKey,
      PosTransaction* transaction = nullptr);
  // The whole journal of the scope intact and without a refund of the payment: at most 10000
  // rows and 8 MiB of bodies.
  QCoro::Task<void> requireReplacementPrefix(LocalFiscalScope scope, POSBusinessPayment payment,
                                             PosTransaction* transaction = nullptr);
  // The replacement readers' guards: historyScope (scope for the other) and the authority check
  // asked once more (PosStateError "Current invoice replacement reader is unavailable").
  void replacementHistoryReader(const LocalFiscalScope& scope) const;
  void replacementReader(const LocalFiscalScope& scope) const;

  // ---- Local replacement synchronisation (OriginalInvoiceReplacementSynchronization) ----

  // The issued command's "fiscal.replace" row, its state consistent with its receipt and its F3
  // proven as a print source.
  QCoro::Task<POSBusinessOperation> readOriginalInvoiceReplacementOperation(
      LocalFiscalScope scope, QString commandKey, PosTransaction* transaction = nullptr);
  // The captured request rebuilt from today's records under its own pairing and version; none
  // while nothing is captured.
  QCoro::Task<std::optional<OriginalInvoiceReplacementSyncCommand>>
  readOriginalInvoiceReplacementSync(LocalFiscalScope scope, QString commandKey,
                                     PosTransaction* transaction = nullptr);
  // The stored final receipt of the command, proven against its facts; none while none is
  // stored.
  QCoro::Task<std::optional<OfflineOriginalFiscalReplacementReceipt>>
  readOriginalInvoiceReplacementReceipt(LocalFiscalScope scope,
                                        OriginalInvoiceReplacementSyncCommand command,
                                        PosTransaction* transaction = nullptr);
  // Records an accepted receipt on the F3, the row and its queue row in one transaction; the
  // same receipt again writes nothing new. The queue row may also be "failed": the processor's
  // wait for this action, which only this accept ends.
  QCoro::Task<void> acceptOriginalInvoiceReplacementSync(
      LocalFiscalScope scope, OriginalInvoiceReplacementSyncCommand command,
      OfflineOriginalFiscalReplacementReceipt receipt, std::function<bool()> isCurrent,
      PosTransaction* transaction = nullptr);
  // The request of a proven row for the pairing and version; the pending signal while the sale,
  // its F2 or a storage receipt is not final. Writes nothing (a sender captures its text).
  QCoro::Task<OriginalInvoiceReplacementSyncCommand> replacementSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, QString appVersion, PosTransaction* transaction = nullptr);

  // ---- Cash invoice cancellation (OriginalCashInvoiceCancellation) ----

  // The cancel record of the scope's "fiscal.cancel" row of the key once the row, its sale, the
  // cancelled invoice and the record agree. One transaction; writes nothing.
  QCoro::Task<POSFiscalRecord> readOriginalCashInvoiceCancellation(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // The cancellation readers' guard: historyScope and the authority check asked once more
  // (PosStateError "Current invoice cancellation reader is unavailable").
  void invoiceCancellationHistoryReader(const LocalFiscalScope& scope) const;

  // ---- Cancellation synchronisation (OriginalInvoiceCancellationSynchronization) ----

  QCoro::Task<POSBusinessOperation> readOriginalInvoiceCancellationOperation(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OriginalInvoiceCancellationSyncCommand>>
  readOriginalInvoiceCancellationSync(LocalFiscalScope scope, QString operationKey,
                                      PosTransaction* transaction = nullptr);
  QCoro::Task<std::optional<OfflineOriginalFiscalCancellationReceipt>>
  readOriginalInvoiceCancellationReceipt(LocalFiscalScope scope,
                                         OriginalInvoiceCancellationSyncCommand command,
                                         PosTransaction* transaction = nullptr);
  // The request of a "fiscal.cancel" row for the pairing and version; the pending signal while
  // the sale, its invoice or a storage receipt is not final.
  QCoro::Task<OriginalInvoiceCancellationSyncCommand> originalCancellationSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, QString appVersion, PosTransaction* transaction = nullptr);

 private:
  // For the tests of the journal; the product never defines it.
  friend class LocalBusinessJournalAccess;

  // Appends the act's operation at the next sequence and moves the head, on the business
  // transaction's handle, after the act's own rows; nothing of it stays when it fails.
  QCoro::Task<void> append(LocalFiscalScope scope, QString operationKey, QString operationType,
                           QString requestFingerprint, LocalBusinessAuthority authority,
                           nlohmann::ordered_json facts, PosTransaction& transaction);
  // The stored operation of the key, for a replay; none when the key is new. PosStateError
  // "Original local command belongs to different facts or employee" unless type, fingerprint
  // and employee are the request's.
  QCoro::Task<std::optional<POSBusinessOperation>> recover(LocalFiscalScope scope,
                                                           QString operationKey,
                                                           QString operationType,
                                                           QString requestFingerprint,
                                                           PosTransaction* transaction);

  QCoro::Task<POSBusinessShift> closeShiftReplayOrAct(PosTransaction& transaction,
                                                      LocalFiscalScope scope,
                                                      qint64 countedCashMinor, QString operationKey,
                                                      QString shiftNo, QString requestFingerprint);
  QCoro::Task<qint64> verifiedClosingCashIn(PosTransaction& transaction, LocalFiscalScope scope,
                                            POSBusinessShift shift);
  QCoro::Task<void> verifyOriginalClosingSourcesIn(PosTransaction& transaction,
                                                   LocalFiscalScope scope, POSBusinessShift shift);
  QCoro::Task<POSBusinessOperation> closingOrderSourceIn(PosTransaction& transaction,
                                                         LocalFiscalScope scope, QString orderNo);
  // A shift row's synchronisation evidence: pending without a receipt, or imported with its
  // command and receipt proven again.
  QCoro::Task<void> closingShiftSyncState(LocalFiscalScope scope, POSBusinessOperation row,
                                          PosTransaction& transaction);
  QCoro::Task<POSBusinessShift> closeShiftBody(PosTransaction& transaction,
                                               LocalBusinessAuthority& authority,
                                               LocalFiscalScope scope, qint64 countedCashMinor,
                                               QString operationKey, QString shiftNo,
                                               QString requestFingerprint);
  // One row of the closing walk after its chain checks, by type.
  QCoro::Task<void> verifyClosingJournalRow(LocalFiscalScope scope, QString staffNo,
                                            POSBusinessOperation row, PosTransaction& transaction);
  // The closing walk's count of the employee's orders reached through the order pages.
  QCoro::Task<qint64> closingOrderCoverage(LocalFiscalScope scope, QString staffNo,
                                           PosTransaction& transaction);

  QCoro::Task<POSBusinessOperation> recordOriginalFulfillment(
      PosTransaction& transaction, LocalFiscalScope scope, QString operationKey,
      QString sourceOrderOperationKey, std::optional<QString> readyOperationKey,
      QString operationType, QString completionOrderType);
  // The order's ready and pick-up rows in journal order, each proven.
  QCoro::Task<std::vector<POSBusinessOperation>> originalOrderFulfillmentEvents(
      LocalFiscalScope scope, QString sourceOrderOperationKey, PosTransaction* transaction);
  // The one proven creation of the order number.
  QCoro::Task<POSBusinessOperation> originalCreateForOrder(LocalFiscalScope scope, QString orderNo,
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

  struct CatalogOrderRequest {
    QString appVersion;
    QString billNo;
    FiscalCatalogContext context;
    QString operationKey;
    QString orderNo;
    OfflineOrderSelection selection;
    QString shiftNo;
  };
  // What the core's pricing fixed: the pricing source kept in the order's snapshot, the rule
  // snapshot reference and the tax rule's two texts.
  struct CatalogOrderPricing {
    QString sourceJson;  // canonical
    QString ruleSnapshotReference;
    QString engineVersion;
    QString priceTaxMode;
  };
  QCoro::Task<POSBusinessOrder> createOrderFromCatalogIn(PosTransaction& transaction,
                                                         LocalFiscalScope scope,
                                                         CatalogOrderRequest request);
  QCoro::Task<POSBusinessOrder> createOrderFromCatalogBody(PosTransaction& transaction,
                                                           LocalBusinessAuthority& authority,
                                                           LocalFiscalScope scope,
                                                           CatalogOrderRequest request,
                                                           QString commandFingerprint);
  // Proves the priced command against its draft again and, for a new key, saves the order.
  QCoro::Task<POSBusinessOrder> persistOrderSnapshot(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      CatalogOrderRequest request, LocalFiscalCommand command, CatalogOrderPricing pricing);

  struct OriginalCashCollectionRequest {
    QString billNo;
    qint64 changeMinor = 0;
    qint64 expectedVersion = 0;
    QString fiscalOperationKey;
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient;
    QString operationKey;
    QString orderNo;
    QString paymentNo;
    QString shiftNo;
    qint64 tenderedMinor = 0;
    qint64 tipMinor = 0;
  };
  QCoro::Task<POSBusinessPayment> collectCashIn(PosTransaction& transaction, LocalFiscalScope scope,
                                                OriginalCashCollectionRequest call);
  QCoro::Task<POSBusinessPayment> verifiedCashSourceIn(PosTransaction& transaction,
                                                       LocalFiscalScope scope,
                                                       POSBusinessOperation operation);
  QCoro::Task<POSBusinessPayment> verifiedCashProjectionIn(PosTransaction& transaction,
                                                           LocalFiscalScope scope,
                                                           POSBusinessOperation operation,
                                                           nlohmann::ordered_json request,
                                                           QString requestFingerprint);
  QCoro::Task<OriginalCashSyncCommand> prepareCashSyncIn(PosTransaction& transaction,
                                                         LocalFiscalScope scope, QString appVersion,
                                                         nlohmann::ordered_json bindingValues,
                                                         QString operationKey);

  QCoro::Task<POSBusinessPayment> verifyOriginalCashPrepaymentIn(PosTransaction& transaction,
                                                                 LocalFiscalScope scope,
                                                                 POSBusinessOperation operation,
                                                                 bool inside);
  QCoro::Task<POSBusinessRefund> verifiedRefundSourceIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        POSBusinessOperation operation,
                                                        bool verifyPlan);
  QCoro::Task<OriginalCashPrepaymentRefundSource> cashPrepaymentRefundSourceIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString paymentNo);
  struct OriginalCashPrepaymentRefundCall {
    QString quoteFingerprint;
    qint64 expectedVersion = 0;
    std::optional<QString> fiscalOperationKey;
    std::function<bool()> isCurrent;
    qint64 mealMinor = 0;
    QString operationKey;
    QString paymentNo;
    QString reason;
    QString refundNo;
    QString shiftNo;
    QString sourceContentSha256;
    qint64 tipMinor = 0;
  };
  QCoro::Task<OriginalCashPrepaymentRefundQuote> quoteCashPrepaymentRefundIn(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope,
      OriginalCashPrepaymentRefundCall call);
  QCoro::Task<POSBusinessRefund> refundCashPrepaymentIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        OriginalBusinessOnlineScope onlineScope,
                                                        OriginalCashPrepaymentRefundCall call);
  // The source, bill pair, history and plan both the quote and the refund work out.
  struct OriginalCashPrepaymentRefundPlanned {
    OriginalCashPrepaymentRefundSource source;
    OriginalCashPrepaymentRefundBill bill;
    FiscalCashPrepaymentRefundProjection projection;
  };
  QCoro::Task<OriginalCashPrepaymentRefundPlanned> plannedCashPrepaymentRefundIn(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalCashPrepaymentRefundCall call);
  struct OriginalCashPrepaymentCall {
    qint64 amountMinor = 0;
    QString billNo;
    qint64 changeMinor = 0;
    qint64 expectedBillVersion = 0;
    qint64 expectedVersion = 0;
    QString fiscalOperationKey;
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient;
    QString operationKey;
    QString orderNo;
    QString paymentNo;
    QString shiftNo;
    QString sourceContentSha256;
    QString sourceOrderOperationKey;
    qint64 tenderedMinor = 0;
    qint64 tipMinor = 0;
  };
  QCoro::Task<POSBusinessPayment> collectCashPrepaymentIn(PosTransaction& transaction,
                                                          LocalFiscalScope scope,
                                                          OriginalCashPrepaymentCall call);
  // The advance in the lineage of the order's prepaid consumption adjustment, into `result`.
  QCoro::Task<void> advanceAfterAdjustment(
      PosTransaction transaction, LocalFiscalScope scope, POSBusinessOperation stored,
      QString paymentNo, FiscalOriginalOrderContent content,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final,
      std::optional<POSBusinessPayment>* result);

  QCoro::Task<POSBusinessShift> openShiftIn(PosTransaction& transaction, LocalFiscalScope scope,
                                            qint64 openingFloatMinor, QString operationKey,
                                            QString shiftNo);
  QCoro::Task<POSBusinessShift> openShiftBody(PosTransaction& transaction,
                                              LocalBusinessAuthority& authority,
                                              LocalFiscalScope scope, qint64 openingFloatMinor,
                                              QString operationKey, QString shiftNo,
                                              QString requestFingerprint);
  QCoro::Task<void> enqueueOriginalShiftSyncIn(PosTransaction& transaction, LocalFiscalScope scope,
                                               QString operationKey);

  // ---- Local cash refund quote ----

  QCoro::Task<OriginalCashRefundQuote> quoteCashRefundIn(
      PosTransaction& transaction, LocalFiscalScope scope, qint64 expectedVersion,
      std::function<bool()> isCurrent, OriginalBusinessOnlineScope onlineScope, QString paymentNo,
      nlohmann::ordered_json selections, QString shiftNo, qint64 tipMinor);

  // ---- Local cash refund ----

  struct OriginalLocalCashRefundCall {
    QString quoteFingerprint;
    qint64 expectedVersion = 0;
    std::optional<QString> fiscalOperationKey;
    std::function<bool()> isCurrent;
    qint64 mealMinor = 0;
    QString operationKey;
    QString paymentNo;
    QString reason;
    QString refundNo;
    nlohmann::ordered_json selections;
    QString shiftNo;
    qint64 tipMinor = 0;
  };
  QCoro::Task<POSBusinessRefund> refundCashIn(PosTransaction& transaction, LocalFiscalScope scope,
                                              OriginalBusinessOnlineScope onlineScope,
                                              OriginalLocalCashRefundCall call);
  QCoro::Task<void> requireCurrentRefund(PosTransaction& transaction, LocalFiscalScope scope,
                                         OriginalBusinessOnlineScope onlineScope,
                                         std::function<bool()> isCurrent);

  // The session asked, then the stored refund of a key already journalled, its sync action queued
  // again; none for a new key.
  QCoro::Task<std::optional<POSBusinessRefund>> replayedCashRefund(PosTransaction& transaction,
                                                                   LocalFiscalScope scope,
                                                                   OriginalLocalCashRefundCall call,
                                                                   QString requestFingerprint);
  // The refund's guard run once, then the payment's deliveries resolved and its source proven.
  QCoro::Task<OriginalCashRefundSource> guardedCashRefundSource(PosTransaction& transaction,
                                                                LocalFiscalScope scope,
                                                                OriginalCashRefundGuard guard,
                                                                OriginalLocalCashRefundCall call);
  // The source quoted again with the request's lines and the tip (PosStateError "Original cash
  // refund quote is stale" unless it is the confirmed quote and the request's meal, tip and
  // selections with their amounts are that quote's).
  QCoro::Task<void> requireConfirmedCashRefundQuote(PosTransaction& transaction,
                                                    LocalFiscalScope scope,
                                                    OriginalCashRefundSource source,
                                                    nlohmann::ordered_json request,
                                                    OriginalLocalCashRefundCall call);
  // The refund just written, proven from its entry, with its delivery row and sync action.
  QCoro::Task<POSBusinessRefund> completeCashRefund(PosTransaction& transaction,
                                                    LocalFiscalScope scope,
                                                    OriginalLocalCashRefundCall call);

  // ---- Cash refund after an invoice replacement ----

  struct OriginalCashRefundAfterReplacementCall {
    OriginalLocalCashRefundCall refund;
    std::optional<QString> negativeKey;
    QString replacementKey;
  };
  QCoro::Task<POSBusinessRefund> refundCashAfterInvoiceReplacementIn(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope,
      OriginalCashRefundAfterReplacementCall call);
  // The positive F3 as the pair commit reads it, on its handle.
  QCoro::Task<POSFiscalRecord> cashRefundPairPositive(
      POSLocalDatabase& database, PosTransaction& transaction, LocalFiscalScope scope,
      OriginalCashRefundGuard guard, OriginalCashRefundSource source, QString replacementKey);
  // The business transaction's body of a tip only: the core's pair plan from a fresh source and
  // the positive F3, then the facts.
  QCoro::Task<QString> saveTipOnlyRefundAfterReplacement(
      PosTransaction& transaction, LocalBusinessAuthority& authority, QString requestFingerprint,
      OriginalCashRefundGuard guard, QString operationKey, FiscalCashRefundPlan plan,
      OriginalCashRefundSource source, nlohmann::ordered_json request, LocalFiscalScope scope);

  // ---- Cash delivery reads ----

  QCoro::Task<QStringList> pendingCashDeliveriesIn(PosTransaction& transaction,
                                                   LocalFiscalScope scope,
                                                   OriginalCashDeliveryOptions options);
  // The group check of two or three own refunds of the scope; none when no row leads to an
  // adjustment's delivered group.
  QCoro::Task<std::optional<QStringList>> pendingCashDeliveryGroupCheck(
      PosTransaction& transaction, LocalFiscalScope scope, std::vector<POSBusinessRefund> rows);
  // The plain computation of a scope-wide check, into `out`.
  QCoro::Task<void> plainPendingInto(PosTransaction transaction, LocalFiscalScope scope,
                                     std::vector<POSBusinessRefund> rows,
                                     std::optional<QStringList>* out);
  QCoro::Task<QStringList> plainPendingCashDeliveries(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalCashDeliveryOptions options,
      std::vector<POSBusinessRefund> rows,
      std::optional<OriginalPrepaidAdjustmentDeliveredGroup> group);
  // The delivered group of the adjustment the refund belongs to, once every delivery of its
  // refund set is confirmed; none otherwise.
  QCoro::Task<std::optional<OriginalPrepaidAdjustmentDeliveredGroup>> cashDeliveryGroupOf(
      PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation,
      POSBusinessRefund refund, std::vector<POSBusinessRefund> rows);
  // Whether one member of a known group is delivered as the group recorded it.
  QCoro::Task<bool> groupMemberDelivered(PosTransaction& transaction, LocalFiscalScope scope,
                                         POSBusinessOperation operation, POSBusinessRefund refund,
                                         OriginalPrepaidAdjustmentDeliveredGroup group);
  // Whether a refund without a delivery row lies inside a business seal the cloud released.
  QCoro::Task<bool> releasedLegacyRefund(PosTransaction& transaction, LocalFiscalScope scope,
                                         POSBusinessOperation operation);
  // The scope's refund rows under `where` (and `args`), at most the checks' bound
  // (PosStateError "Cash delivery history requires bounded recovery").
  QCoro::Task<std::vector<POSBusinessRefund>> boundedDeliveryRefunds(PosTransaction& transaction,
                                                                     QString where,
                                                                     std::vector<PosSqlValue> args);
  // The current time of a delivery step, in milliseconds.
  qint64 deliveryNowMillis() const;
  // Begin or confirm, by `begin`.
  QCoro::Task<OriginalCashDeliveryView> cashDeliveryStepIn(PosTransaction& transaction,
                                                           LocalFiscalScope scope,
                                                           QString attemptKey,
                                                           qint64 expectedRevision,
                                                           QString operationKey, bool begin);
  QCoro::Task<bool> ownDeliveriesConfirmed(PosTransaction& transaction, LocalFiscalScope scope);

  // ---- Refund carrier ----

  QCoro::Task<OriginalCashRefundCarrierSource> readCarrierSourceIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString operationKey, QString staffNo,
      std::function<bool()> requireCurrent, qint64 restaurantId, qint64 terminalId);
  QCoro::Task<OriginalCashRefundSyncCommand> prepareCarrierIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString operationKey, QString appVersion,
      std::function<bool()> requireCurrent, OriginalRefundCarrierCheck installation,
      qint64 restaurantId, qint64 terminalId);
  QCoro::Task<void> acceptCarrierIn(PosTransaction& transaction, LocalFiscalScope scope,
                                    OriginalCashRefundSyncCommand command,
                                    OfflineOriginalCashRefundReceipt receipt,
                                    std::function<bool()> requireCurrent, QString historyJson,
                                    OriginalRefundCarrierCheck installation, qint64 restaurantId,
                                    qint64 terminalId);
  // Refunds are carried in journal order: OriginalCashRefundDependenciesPending naming the
  // earliest refund of the scope before `operationSequence` that has no final receipt, if any.
  QCoro::Task<void> requireEarlierRefundsFinal(PosTransaction& transaction, LocalFiscalScope scope,
                                               qint64 operationSequence);

  // ---- Cloud invoice replacement ----

  // The scope and employee admitted for history, then the fiscal repository's authority check.
  void cloudReplacementHistoryReader(const LocalFiscalScope& scope) const;
  // The same for current work: the consumer implementation must support the scope first.
  void cloudReplacementReader(const LocalFiscalScope& scope) const;
  QCoro::Task<FiscalCloudInvoiceReplacementSource> verifyPendingCloudReplacement(
      LocalFiscalScope scope, LocalCloudInvoiceReplacementCommand command,
      LocalBusinessAuthority& authority, PosTransaction& transaction);
  // The F3 of an issued command once its act, its recorded source and its plan agree.
  QCoro::Task<POSFiscalRecord> verifiedCloudInvoiceReplacement(
      LocalFiscalScope scope, LocalCloudInvoiceReplacementCommand command,
      PosTransaction* transaction);
  QCoro::Task<LocalCloudInvoiceReplacementCommand> prepareCloudInvoiceReplacementIn(
      PosTransaction& transaction, LocalFiscalScope scope, CloudInvoiceReplacementClaim claim);
  QCoro::Task<LocalCloudInvoiceReplacementCommand> storeCloudInvoiceReplacement(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      LocalCloudInvoiceReplacementCommand candidate);
  QCoro::Task<POSFiscalRecord> issueCloudInvoiceReplacementIn(PosTransaction& transaction,
                                                              LocalFiscalScope scope,
                                                              QString commandKey);
  QCoro::Task<POSFiscalRecord> issueCloudInvoiceReplacementBody(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      LocalCloudInvoiceReplacementCommand command);
  QCoro::Task<QString> writeCloudInvoiceReplacement(PosTransaction& transaction,
                                                    LocalBusinessAuthority& authority,
                                                    LocalFiscalScope scope,
                                                    LocalCloudInvoiceReplacementCommand command,
                                                    QString sourceText);
  QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>
  readCloudInvoiceReplacementCommandIn(PosTransaction& transaction, LocalFiscalScope scope,
                                       QString commandKey);
  QCoro::Task<POSFiscalRecord> readCloudInvoiceReplacementFiscalPrintSourceIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString replacementFiscalOperationKey);

  // ---- Cloud invoice replacement synchronisation ----

  QCoro::Task<CloudInvoiceReplacementSyncCommand> cloudReplacementSyncCommand(
      LocalFiscalScope scope, POSBusinessOperation operation, qint64 restaurantId,
      qint64 terminalId, QString appVersion, PosTransaction* transaction);
  QCoro::Task<void> verifyCloudReplacementReceipt(
      LocalFiscalScope scope, CloudInvoiceReplacementSyncCommand command,
      POSBusinessOperation operation, OfflineOriginalCloudFiscalReplacementReceipt receipt,
      PosTransaction* transaction);
  QCoro::Task<CloudInvoiceReplacementSyncCommand> prepareCloudInvoiceReplacementSyncIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString commandKey, qint64 restaurantId,
      qint64 terminalId, QString appVersion);
  QCoro::Task<POSBusinessOperation> readCloudInvoiceReplacementOperationIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString commandKey);
  QCoro::Task<std::optional<CloudInvoiceReplacementSyncCommand>> readCloudInvoiceReplacementSyncIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString commandKey);
  QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
  readCloudInvoiceReplacementReceiptIn(PosTransaction& transaction, LocalFiscalScope scope,
                                       CloudInvoiceReplacementSyncCommand command);
  QCoro::Task<void> acceptCloudInvoiceReplacementSyncIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      CloudInvoiceReplacementSyncCommand command,
      OfflineOriginalCloudFiscalReplacementReceipt receipt, std::function<bool()> isCurrent);
  // What one replacement source check found.
  struct OriginalReplacementSource {
    POSBusinessPayment payment;
    POSFiscalRecord original;
    POSBusinessOperation cash;
    POSBusinessOperation create;
    std::shared_ptr<const FiscalOriginalCashInvoiceReplacementSource> verified;
  };
  QCoro::Task<OriginalReplacementSource> invoiceReplacementSource(
      PosTransaction& transaction, LocalFiscalScope scope, QString cashOperationKey,
      QString commandKey, QString replacementFiscalOperationKey, nlohmann::ordered_json recipient,
      LocalBusinessAuthority authority);
  QCoro::Task<LocalInvoiceReplacementCommand> prepareInvoiceReplacementBody(
      PosTransaction& transaction, LocalBusinessAuthority authority, LocalFiscalScope scope,
      QString cashOperationKey, QString commandKey, nlohmann::ordered_json recipient,
      QString replacementFiscalOperationKey);
  QCoro::Task<POSFiscalRecord> issueInvoiceReplacementBody(PosTransaction& transaction,
                                                           LocalBusinessAuthority authority,
                                                           LocalFiscalScope scope,
                                                           LocalInvoiceReplacementCommand command);
  QCoro::Task<QString> issueInvoiceReplacementWrite(PosTransaction& transaction,
                                                    LocalBusinessAuthority authority,
                                                    LocalFiscalScope scope,
                                                    LocalInvoiceReplacementCommand command,
                                                    QString planText);
  QCoro::Task<POSFiscalRecord> verifiedInvoiceReplacement(PosTransaction& transaction,
                                                          LocalFiscalScope scope,
                                                          LocalInvoiceReplacementCommand command);

  QCoro::Task<void> verifyReplacementReceipt(PosTransaction& transaction, LocalFiscalScope scope,
                                             OriginalInvoiceReplacementSyncCommand command,
                                             POSBusinessOperation operation,
                                             OfflineOriginalFiscalReplacementReceipt receipt);

  // What a replacement and a cancellation request do not share; the rest of the one upload
  // request of a correction is built alike.
  struct OriginalCorrectionRequestParts {
    const char* batchPrefix;
    const char* targetKeyName;
    const char* operationType;
    qint64 payloadDigestBudget;
    // The operation payload's own bound; none at 0.
    qint64 operationPayloadBudget;
    QString sourceKey;
    QString targetKey;
    QString sourceUploadNo;
    QString targetUploadNo;
    QString sourceOriginalSha256;
    QString targetOriginalSha256;
    nlohmann::ordered_json sourceReceipt;
    QString authorizationNo;
    qint64 restaurantId;
    qint64 terminalId;
    qint64 shiftId;
    QString appVersion;
  };
  static nlohmann::ordered_json originalCorrectionRequest(
      const LocalFiscalScope& scope, const POSBusinessOperation& operation,
      const OriginalCorrectionRequestParts& parts);

  // What one cancellation source check found: the sale, its payment and invoice, the invoice's
  // document and the source verification object.
  struct OriginalCancellationSource {
    POSBusinessOperation cash;
    POSBusinessPayment payment;
    POSFiscalRecord invoice;
    nlohmann::ordered_json document;
    nlohmann::ordered_json verification;
  };
  QCoro::Task<OriginalCancellationSource> originalCashInvoiceCancellationSource(
      PosTransaction& transaction, LocalFiscalScope scope, QString originalCashOperationKey,
      QString cancellationFiscalOperationKey);
  QCoro::Task<POSFiscalRecord> verifiedOriginalCashInvoiceCancellation(
      PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation);
  QCoro::Task<void> requireOriginalCancellationReceipt(
      PosTransaction& transaction, LocalFiscalScope scope,
      OriginalInvoiceCancellationSyncCommand command, POSBusinessOperation operation,
      OfflineOriginalFiscalCancellationReceipt receipt);

  // ---- Shift closing dependencies and read model ----

  QCoro::Task<void> readShiftClosingDependencies(LocalFiscalScope scope,
                                                 POSBusinessOperation closing,
                                                 PosTransaction& transaction);
  QCoro::Task<void> requireShiftClosingDependency(LocalFiscalScope scope, POSBusinessOperation row,
                                                  PosTransaction& transaction);
  // The fiscal record of an ordinary cash row must hold its storage receipt (PosStateError
  // "Original cash storage receipt is missing"); then the row's final receipt, decoded by
  // `receipt`, against the record, its upload and that storage receipt.
  QCoro::Task<void> requireOriginalCashIngestion(
      LocalFiscalScope scope, QString fiscalOperationKey,
      std::function<FiscalOriginalIngestedReceipt()> receipt, PosTransaction* transaction);
  // The order's one "order.create" row, verified as its source.
  QCoro::Task<POSBusinessOperation> pagedOrderSource(LocalFiscalScope scope, QString orderNo,
                                                     PosTransaction* transaction);
  QCoro::Task<std::optional<OriginalBusinessOrderView>> verifyOriginalOrderViewIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
      bool allowLegacyClosure, bool mutationContentEnabled);

  SqlLocalFiscalRepository& fiscal_;
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<OriginalBusinessReaders> readers_;
  PosUtcClock clock_;
};

// The stock a catalogue order's draft consumes, under the digest of the catalogue it was priced
// from.
LocalFiscalCatalogInventoryClaim catalogInventoryClaim(const FiscalCatalogOrderDraft& draft);

// The exact row of a journal key; PosStateError "Exact local business row required" unless
// there is exactly one.
QCoro::Task<POSBusinessOperation> originalBusinessOperationRow(POSLocalDatabase& database,
                                                               PosTransaction* transaction,
                                                               QString scopeKey,
                                                               QString operationKey);

// A guarded UPDATE of a stored row, which repeats the expected state and content in its WHERE
// clause: exactly one row must change, else PosStateError `failure`.
QCoro::Task<void> updateOneOriginalRow(PosTransaction& transaction, QString statement,
                                       std::vector<PosSqlValue> args, QString failure);

// Whether the scope's journal holds the key.
QCoro::Task<bool> hasOriginalBusinessOperation(PosTransaction& transaction, QString scopeKey,
                                               QString operationKey);

// The operation keys in the first column of a journal query's rows.
QCoro::Task<std::vector<QString>> originalOperationKeysWhere(POSLocalDatabase& database,
                                                             PosTransaction* transaction,
                                                             QString statement,
                                                             std::vector<PosSqlValue> args);

// The exact order row of an order number; PosStateError "Exact local business row required"
// unless there is exactly one.
QCoro::Task<POSBusinessOrder> originalBusinessOrderRow(POSLocalDatabase& database,
                                                       PosTransaction* transaction,
                                                       QString scopeKey, QString orderNo);

// Whether a ready or pick-up row's facts are exactly its seven keys.
bool hasOriginalFulfillmentFactKeys(const nlohmann::ordered_json& facts);

// A journal row's stored body; a body that is no JSON object is a type error.
nlohmann::ordered_json originalOperationBody(const POSBusinessOperation& row);

// Whether the final receipt of an invoice correction (a replacement, a cancellation) repeats its
// facts: those every correction shares, from the scope, the captured request's `values`, the
// journal row and its body, and the kind's `own`. The occurrence compares as the instant it
// names, every other value as canonical text.
bool originalCorrectionReceiptRepeats(
    const nlohmann::ordered_json& answered, const LocalFiscalScope& scope,
    const nlohmann::ordered_json& values, const POSBusinessOperation& operation,
    const std::vector<std::pair<const char*, nlohmann::ordered_json>>& own);

}  // namespace pos
