// Whether a refund's cash reached the guest: the delivery rows read and proven, the pending
// deliveries of a payment, a shift or the scope, and the drawer steps that begin and confirm a
// delivery.
// May call: OriginalCashPrepaymentRefunds, OriginalLocalCashRefund, OriginalOrderSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_source.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashPrepaymentRefunds;
class OriginalLocalCashRefund;
class OriginalOrderSynchronization;

// The rowids of the refunds `where` selects (its table named r), in refund order.
QString originalDeliveryRefundsInOrder(const QString& where);
// The highest rowid of the refunds `where` selects, the scope's alone when `scopeOnly`.
QString originalDeliveryHighestRefund(const QString& where, bool scopeOnly);
// The rowids of the refunds `where` selects whose rowid meets `rowids` ("> ?", "IN (…)"), those
// of one payment when `ofPayment`.
QString originalDeliveryRefundsByRowid(const QString& where, const char* rowids, bool ofPayment);

class OriginalCashDeliveryRecovery : private LocalBusinessFacet {
 public:
  OriginalCashDeliveryRecovery(LocalBusinessFrame& frame,
                               OriginalCashPrepaymentRefunds& cashPrepaymentRefunds,
                               OriginalLocalCashRefund& localCashRefund,
                               OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        cashPrepaymentRefunds_(cashPrepaymentRefunds),
        localCashRefund_(localCashRefund),
        orderSynchronization_(orderSynchronization) {}

  // ---- Cash delivery reads ----
  // None of them writes; a supervisor's confirmation is proven again on every read.

  // The delivery of the current employee's refund with that journal key, its refund proven
  // first. One transaction (a savepoint of the caller's).
  QCoro::Task<OriginalCashDeliveryView> readCashDelivery(LocalFiscalScope scope,
                                                         QString refundOperationKey,
                                                         PosTransaction* transaction = nullptr);
  // The same of history: the refund as `recordedStaffNo` recorded it, whoever is signed in now.
  QCoro::Task<OriginalCashDeliveryView> readCashDeliveryOf(LocalFiscalScope scope,
                                                           QString refundOperationKey,
                                                           QString recordedStaffNo,
                                                           PosTransaction* transaction = nullptr);
  // `recordedStaffNo` none: the refund must be the employee's signed in now.
  QCoro::Task<OriginalCashDeliveryView> readCashDeliveryAs(LocalFiscalScope scope,
                                                           QString refundOperationKey,
                                                           std::optional<QString> recordedStaffNo,
                                                           PosTransaction* transaction);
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

  // ---- Cash delivery steps ----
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
  // What a supervisor's review of the scope reads, of every employee: the refunds whose delivery
  // is not confirmed (no row, or a row in another state), at most 4096 (PosStateError "Recovery
  // history requires bounded review"), and the confirmed ones this connection has not proven
  // since they were last written, at most `confirmedPage` (up to 4096) more a review, by rowid.
  // Read on `transaction`.
  struct RecoveryReview {
    QStringList unconfirmed;
    QStringList unproven;
    std::shared_ptr<const void> plan;  // what keepRecoveryReview keeps
    bool more = false;                 // confirmed refunds are left beyond this review's page
    qint64 throughRowid = 0;           // how far the proof reaches once kept
  };
  QCoro::Task<RecoveryReview> recoveryReview(LocalFiscalScope scope, PosTransaction& transaction,
                                             qint64 confirmedPage = 4096);
  // Once every refund of the review was read and proven in that transaction: keeps how far the
  // proof of confirmed refunds reached with the connection.
  QCoro::Task<void> keepRecoveryReview(RecoveryReview review, PosTransaction& transaction);
  // Passes when no delivery of the scope waits for reconciliation: the current employee's own
  // confirmed deliveries pass on their own, any other row takes the full pending check.
  QCoro::Task<void> precheckBusinessSealCashDeliveryStatus(LocalFiscalScope scope,
                                                           PosTransaction* transaction = nullptr);
  // Proves up to `refunds` more of the scope's refunds (of the shift, when given), as a check of
  // them would, in a read transaction of its own, and keeps how far it got, so that a process's
  // first check proves only what is left; whether refunds may be left. Refuses nothing: what does
  // not hold is left to the check, which meets it with its own text.
  QCoro::Task<bool> walkCashDeliveriesPage(LocalFiscalScope scope, qint64 refunds,
                                           std::optional<QString> shiftNo = std::nullopt);
  // The same for the seal's check of the current employee's own confirmed deliveries: walks up to
  // `refunds` more of them in refund order and keeps how far it got; whether refunds may be left.
  QCoro::Task<bool> walkOwnDeliveriesPage(LocalFiscalScope scope, qint64 refunds);

 private:
  // With `page`, only its count of refunds beyond what is kept is proven, and `page->more` says
  // whether refunds are left.
  struct DeliveryPage {
    qint64 refunds = 0;
    bool more = false;
  };
  QCoro::Task<QStringList> pendingCashDeliveriesIn(PosTransaction& transaction,
                                                   LocalFiscalScope scope,
                                                   OriginalCashDeliveryOptions options,
                                                   DeliveryPage* page = nullptr);
  // The adjustment intent an adjustment's refund names (never none: PosStateError "Original refund
  // lost its unchanged retained T0") and the refund's index among its refunds.
  struct OriginalDeliveryAdjustment {
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
    qint64 refundIndex = 0;
  };
  QCoro::Task<OriginalDeliveryAdjustment> deliveryAdjustmentOf(PosTransaction& transaction,
                                                               LocalFiscalScope scope,
                                                               POSBusinessOperation operation);
  // The group check of two or three own refunds of the scope; none when no row leads to an
  // adjustment's delivered group.
  QCoro::Task<std::optional<QStringList>> pendingCashDeliveryGroupCheck(
      PosTransaction& transaction, LocalFiscalScope scope, std::vector<POSBusinessRefund> rows);
  // The plain computation of a scope-wide check, into `out`: with the reduced content's
  // delivered group when that group covers exactly the rows read and its advances are still the
  // current ones, else without a group.
  QCoro::Task<void> plainPendingInto(
      PosTransaction transaction, LocalFiscalScope scope, std::vector<POSBusinessRefund> rows,
      OriginalPrepaidConsumptionAdjustmentIntent intent, FiscalOriginalOrderContent content,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> final,
      std::optional<QStringList>* out);
  // Over one read of rows; the group found so far carries over to the next read, and the keys
  // of the plain refunds found confirmed go to `settled` when given, those of the advances'
  // refunds to `settledAdvances`.
  QCoro::Task<QStringList> plainPendingCashDeliveries(
      PosTransaction& transaction, LocalFiscalScope scope, OriginalCashDeliveryOptions options,
      std::vector<POSBusinessRefund> rows,
      std::optional<OriginalPrepaidAdjustmentDeliveredGroup>* group, std::vector<QString>* settled,
      std::vector<QString>* settledAdvances);
  // The delivered group of the adjustment the refund belongs to, once every delivery of its
  // refund set is confirmed; none otherwise.
  QCoro::Task<std::optional<OriginalPrepaidAdjustmentDeliveredGroup>> cashDeliveryGroupOf(
      PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation operation,
      POSBusinessRefund refund);
  // Whether one member of a known group is delivered as the group recorded it.
  QCoro::Task<bool> groupMemberDelivered(PosTransaction& transaction, LocalFiscalScope scope,
                                         POSBusinessOperation operation, POSBusinessRefund refund,
                                         OriginalPrepaidAdjustmentDeliveredGroup group);
  // Whether a refund without a delivery row lies inside a business seal the cloud released.
  QCoro::Task<bool> releasedLegacyRefund(PosTransaction& transaction, LocalFiscalScope scope,
                                         POSBusinessOperation operation);
  // Begin or confirm, by `begin`, in one transaction of its own (a savepoint of the caller's).
  QCoro::Task<OriginalCashDeliveryView> cashDeliveryStep(LocalFiscalScope scope, QString attemptKey,
                                                         qint64 expectedRevision,
                                                         QString operationKey, bool begin,
                                                         PosTransaction* transaction);
  // The step on the caller's transaction.
  QCoro::Task<OriginalCashDeliveryView> cashDeliveryStepIn(PosTransaction& transaction,
                                                           LocalFiscalScope scope,
                                                           QString attemptKey,
                                                           qint64 expectedRevision,
                                                           QString operationKey, bool begin);
  QCoro::Task<bool> ownDeliveriesConfirmed(PosTransaction& transaction, LocalFiscalScope scope,
                                           DeliveryPage* page = nullptr);
  QCoro::Task<std::optional<bool>> ownDeliveryPasses(PosTransaction& transaction,
                                                     LocalFiscalScope scope, QString reader,
                                                     POSBusinessRefund row);

  OriginalCashPrepaymentRefunds& cashPrepaymentRefunds_;
  OriginalLocalCashRefund& localCashRefund_;
  OriginalOrderSynchronization& orderSynchronization_;
};
}  // namespace pos
