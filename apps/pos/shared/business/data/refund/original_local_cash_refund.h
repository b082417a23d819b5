// Cash given back for a cash sale: the refund's source and quote, the refund act with its credit
// note, refund row, drawer movement and bill change, and the proof of a stored refund.
// May call: OriginalCashDeliveryRecovery, OriginalCashPrepaymentRefunds,
//   OriginalCashRefundPairSourceVerification, OriginalCashSourceVerification,
//   OriginalCashSynchronization, OriginalInvoiceReplacement.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_cash_act_terms.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/original_cash_refund_quote.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashDeliveryRecovery;
class OriginalCashPrepaymentRefunds;
class OriginalCashRefundPairSourceVerification;
class OriginalCashSourceVerification;
class OriginalCashSynchronization;
class OriginalInvoiceReplacement;

class OriginalLocalCashRefund : private LocalBusinessFacet {
 public:
  OriginalLocalCashRefund(
      LocalBusinessFrame& frame, OriginalCashDeliveryRecovery& cashDeliveryRecovery,
      OriginalCashPrepaymentRefunds& cashPrepaymentRefunds,
      OriginalCashRefundPairSourceVerification& cashRefundPairSourceVerification,
      OriginalCashSourceVerification& cashSourceVerification,
      OriginalCashSynchronization& cashSynchronization,
      OriginalInvoiceReplacement& invoiceReplacement)
      : LocalBusinessFacet(frame),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        cashPrepaymentRefunds_(cashPrepaymentRefunds),
        cashRefundPairSourceVerification_(cashRefundPairSourceVerification),
        cashSourceVerification_(cashSourceVerification),
        cashSynchronization_(cashSynchronization),
        invoiceReplacement_(invoiceReplacement) {}

  // ---- Proven refunds ----
  // Each proves the refund's operation, refund row, drawer movement, payment, invoice and
  // correction again and returns the refund row; with `verifyPlan` the core plans it again from
  // the invoice and every earlier refund of the payment. Writes nothing.

  // The refund of any employee with that journal key, proven as history bound to its row's
  // employee (the seal's reconciliation), its plan verified.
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

  // ---- Quote and source ----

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

  // ---- The refund ----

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

  // ---- Steps of the refund, shared with the refund after a replacement ----

  struct OriginalLocalCashRefundCall : OriginalCashRefundTerms {
    nlohmann::ordered_json selections;
  };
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

 private:
  QCoro::Task<POSBusinessRefund> verifiedRefundSourceIn(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        POSBusinessOperation operation,
                                                        bool verifyPlan);

  QCoro::Task<OriginalCashRefundQuote> quoteCashRefundIn(
      PosTransaction& transaction, LocalFiscalScope scope, qint64 expectedVersion,
      std::function<bool()> isCurrent, OriginalBusinessOnlineScope onlineScope, QString paymentNo,
      nlohmann::ordered_json selections, QString shiftNo, qint64 tipMinor);
  QCoro::Task<POSBusinessRefund> refundCashIn(PosTransaction& transaction, LocalFiscalScope scope,
                                              OriginalBusinessOnlineScope onlineScope,
                                              OriginalLocalCashRefundCall call);

  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalCashPrepaymentRefunds& cashPrepaymentRefunds_;
  OriginalCashRefundPairSourceVerification& cashRefundPairSourceVerification_;
  OriginalCashSourceVerification& cashSourceVerification_;
  OriginalCashSynchronization& cashSynchronization_;
  OriginalInvoiceReplacement& invoiceReplacement_;
};
}  // namespace pos
