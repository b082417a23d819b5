// What the screens and checks read of the journal, and the shift close that rests on it: paged
// lookups, synchronisation states, verified order views, the workspace snapshot, and the close of a
// shift once the whole journal proves itself.
// May call: CloudInvoiceReplacementSynchronization, OriginalCashDeliveryRecovery,
//   OriginalCashInvoiceCancellation, OriginalCashPrepaymentRefunds, OriginalCashPrepayments,
//   OriginalCashSourceVerification, OriginalCashSynchronization,
//   OriginalFulfillmentSynchronization, OriginalInvoiceReplacementSynchronization,
//   OriginalLocalCashRefund, OriginalOrderFulfillment, OriginalOrderMutationSynchronization,
//   OriginalOrderMutations, OriginalOrderSynchronization, OriginalShiftSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class CloudInvoiceReplacementSynchronization;
class OriginalCashDeliveryRecovery;
class OriginalCashInvoiceCancellation;
class OriginalCashPrepaymentRefunds;
class OriginalCashPrepayments;
class OriginalCashSourceVerification;
class OriginalCashSynchronization;
class OriginalFulfillmentSynchronization;
class OriginalInvoiceReplacementSynchronization;
class OriginalLocalCashRefund;
class OriginalOrderFulfillment;
class OriginalOrderMutationSynchronization;
class OriginalOrderMutations;
class OriginalOrderSynchronization;
class OriginalShiftSynchronization;
struct OriginalClosingJournalWalk;
struct OriginalClosingOrdersCovered;
struct OriginalClosingWalkStart;
struct OriginalOrderPagePosition;

class OriginalBusinessRead : private LocalBusinessFacet {
 public:
  OriginalBusinessRead(
      LocalBusinessFrame& frame,
      CloudInvoiceReplacementSynchronization& cloudInvoiceReplacementSynchronization,
      OriginalCashDeliveryRecovery& cashDeliveryRecovery,
      OriginalCashInvoiceCancellation& cashInvoiceCancellation,
      OriginalCashPrepaymentRefunds& cashPrepaymentRefunds,
      OriginalCashPrepayments& cashPrepayments,
      OriginalCashSourceVerification& cashSourceVerification,
      OriginalCashSynchronization& cashSynchronization,
      OriginalFulfillmentSynchronization& fulfillmentSynchronization,
      OriginalInvoiceReplacementSynchronization& invoiceReplacementSynchronization,
      OriginalLocalCashRefund& localCashRefund, OriginalOrderFulfillment& orderFulfillment,
      OriginalOrderMutationSynchronization& orderMutationSynchronization,
      OriginalOrderMutations& orderMutations, OriginalOrderSynchronization& orderSynchronization,
      OriginalShiftSynchronization& shiftSynchronization)
      : LocalBusinessFacet(frame),
        cloudInvoiceReplacementSynchronization_(cloudInvoiceReplacementSynchronization),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        cashInvoiceCancellation_(cashInvoiceCancellation),
        cashPrepaymentRefunds_(cashPrepaymentRefunds),
        cashPrepayments_(cashPrepayments),
        cashSourceVerification_(cashSourceVerification),
        cashSynchronization_(cashSynchronization),
        fulfillmentSynchronization_(fulfillmentSynchronization),
        invoiceReplacementSynchronization_(invoiceReplacementSynchronization),
        localCashRefund_(localCashRefund),
        orderFulfillment_(orderFulfillment),
        orderMutationSynchronization_(orderMutationSynchronization),
        orderMutations_(orderMutations),
        orderSynchronization_(orderSynchronization),
        shiftSynchronization_(shiftSynchronization) {}

  // ---- Lookups, synchronisation states and order views ----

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

  // ---- Shift closing ----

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
  // One page of that walk for the signed-in employee, ahead of their close: up to `rows` journal
  // rows, and once the journal is walked up to `rows` of their orders, in a transaction of its own
  // that writes nothing, kept with the connection. False once the walk is whole, when nobody is
  // signed in, or when a row does not hold (the close meets it with its own text).
  QCoro::Task<bool> walkClosingJournalPage(LocalFiscalScope scope, qint64 rows);
  // A "payment.cash" row of the walk: a final settlement through its sync read, any other as a
  // cash source, then its synchronisation state.
  QCoro::Task<void> readClosingCashSourceAndSync(LocalFiscalScope scope, POSBusinessOperation row,
                                                 PosTransaction* transaction = nullptr);
  // The order's one "order.create" row for a closing: a catalogue order as its source, a legacy
  // creation against its order row.
  QCoro::Task<POSBusinessOperation> closingOrderSource(LocalFiscalScope scope, QString orderNo,
                                                       PosTransaction* transaction = nullptr);

  // ---- The workspace snapshot ----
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

 private:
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
  // The closing walk's journal from what the connection kept, up to `rows` rows above it (0: to
  // its end).
  QCoro::Task<OriginalClosingJournalWalk> walkClosingJournalIn(PosTransaction& transaction,
                                                               LocalFiscalScope scope,
                                                               QString staffNo, qint64 rows);
  // The employee's orders the close covers after that walk, up to `orders` of those the kept walk
  // has not covered yet (0: all); their count as the pages list them.
  QCoro::Task<OriginalClosingOrdersCovered> closingOrdersAfterWalk(
      PosTransaction& transaction, LocalFiscalScope scope, QString staffNo,
      const OriginalClosingJournalWalk& walk, qint64 orders);
  QCoro::Task<void> closingJournalPageIn(PosTransaction& transaction, LocalFiscalScope scope,
                                         QString staffNo, qint64 rows, bool* more);
  // Whether a payment or refund of the employee has no journal row naming it.
  QCoro::Task<bool> closingProjectionsOrphaned(PosTransaction& transaction, QString scopeKey,
                                               QString staffNo,
                                               const OriginalClosingWalkStart& start);
  // One row of the closing walk after its chain checks, by type.
  QCoro::Task<void> verifyClosingJournalRow(LocalFiscalScope scope, QString staffNo,
                                            POSBusinessOperation row, PosTransaction& transaction);
  // The closing walk's cover of the employee's orders through the order pages, after `from`
  // (none: from the first), up to `orders` of them (0: to the last).
  QCoro::Task<OriginalClosingOrdersCovered> closingOrderCoverage(
      LocalFiscalScope scope, QString staffNo, PosTransaction& transaction,
      std::optional<OriginalOrderPagePosition> from, qint64 orders);
  // The order's one "order.create" row, verified as its source.
  QCoro::Task<POSBusinessOperation> pagedOrderSource(LocalFiscalScope scope, QString orderNo,
                                                     PosTransaction* transaction);
  // The view of a proven refund, with its delivery.
  QCoro::Task<OriginalBusinessRefundView> refundView(LocalFiscalScope scope,
                                                     POSBusinessOperation refundRow,
                                                     POSBusinessRefund refund,
                                                     PosTransaction* transaction);
  QCoro::Task<std::optional<OriginalBusinessOrderView>> verifyOriginalOrderViewIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString staffNo, POSBusinessOrder order,
      bool allowLegacyClosure, bool mutationContentEnabled);

  CloudInvoiceReplacementSynchronization& cloudInvoiceReplacementSynchronization_;
  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalCashInvoiceCancellation& cashInvoiceCancellation_;
  OriginalCashPrepaymentRefunds& cashPrepaymentRefunds_;
  OriginalCashPrepayments& cashPrepayments_;
  OriginalCashSourceVerification& cashSourceVerification_;
  OriginalCashSynchronization& cashSynchronization_;
  OriginalFulfillmentSynchronization& fulfillmentSynchronization_;
  OriginalInvoiceReplacementSynchronization& invoiceReplacementSynchronization_;
  OriginalLocalCashRefund& localCashRefund_;
  OriginalOrderFulfillment& orderFulfillment_;
  OriginalOrderMutationSynchronization& orderMutationSynchronization_;
  OriginalOrderMutations& orderMutations_;
  OriginalOrderSynchronization& orderSynchronization_;
  OriginalShiftSynchronization& shiftSynchronization_;
};
}  // namespace pos
