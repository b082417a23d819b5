// An advance given back: the refund's source and bill, its quote and the refund act, and every
// stored refund of an advance planned again by the core.
// May call: OriginalBusinessRead, OriginalCashDeliveryRecovery, OriginalCashPrepayments,
//   OriginalCashRefundSynchronization, OriginalCashSourceVerification, OriginalLocalCashRefund,
//   OriginalOrderFulfillment, OriginalOrderMutations.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_cash_act_terms.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/data/prepayment/original_refund_proofs.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalBusinessRead;
class OriginalCashDeliveryRecovery;
class OriginalCashPrepayments;
class OriginalCashRefundSynchronization;
class OriginalCashSourceVerification;
class OriginalLocalCashRefund;
class OriginalOrderFulfillment;
class OriginalOrderMutations;

class OriginalCashPrepaymentRefunds : private LocalBusinessFacet {
 public:
  OriginalCashPrepaymentRefunds(LocalBusinessFrame& frame, OriginalBusinessRead& businessRead,
                                OriginalCashDeliveryRecovery& cashDeliveryRecovery,
                                OriginalCashPrepayments& cashPrepayments,
                                OriginalCashRefundSynchronization& cashRefundSynchronization,
                                OriginalCashSourceVerification& cashSourceVerification,
                                OriginalLocalCashRefund& localCashRefund,
                                OriginalOrderFulfillment& orderFulfillment,
                                OriginalOrderMutations& orderMutations)
      : LocalBusinessFacet(frame),
        businessRead_(businessRead),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        cashPrepayments_(cashPrepayments),
        cashRefundSynchronization_(cashRefundSynchronization),
        cashSourceVerification_(cashSourceVerification),
        localCashRefund_(localCashRefund),
        orderFulfillment_(orderFulfillment),
        orderMutations_(orderMutations) {}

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

 private:
  // The history, and whether the proofs of the act running on the transaction hold exactly its
  // refunds (see original_refund_proofs.h).
  struct ProvenRefundHistory {
    OriginalCashPrepaymentRefundHistory history;
    bool kept = false;
  };
  QCoro::Task<ProvenRefundHistory> provenRefundHistory(LocalFiscalScope scope,
                                                       OriginalCashPrepaymentRefundSource source,
                                                       std::optional<qint64> beforeSequence,
                                                       PosTransaction* transaction);
  // Keeps a refund proven right after the `at` refunds the act holds of its advance; false when
  // the act holds none or another number of them.
  bool keepRefundProof(const PosTransaction* transaction, const LocalFiscalScope& scope,
                       const OriginalCashPrepaymentRefundSource& source, size_t at,
                       OriginalRefundProofs::Proven proven);
  QCoro::Task<OriginalCashPrepaymentRefundSource> cashPrepaymentRefundSourceIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString paymentNo);
  struct OriginalCashPrepaymentRefundCall : OriginalCashRefundTerms {
    QString sourceContentSha256;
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

  OriginalBusinessRead& businessRead_;
  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalCashPrepayments& cashPrepayments_;
  OriginalCashRefundSynchronization& cashRefundSynchronization_;
  OriginalCashSourceVerification& cashSourceVerification_;
  OriginalLocalCashRefund& localCashRefund_;
  OriginalOrderFulfillment& orderFulfillment_;
  OriginalOrderMutations& orderMutations_;
};
}  // namespace pos
