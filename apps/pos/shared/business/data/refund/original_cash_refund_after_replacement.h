// Cash given back for a sale whose invoice was replaced: the refund act of OriginalLocalCashRefund
// with the R5 and the negative F3 committed in one pair with the refund's rows.
// May call: OriginalCashRefundPairSourceVerification, OriginalLocalCashRefund.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalCashRefundAfterReplacement : private LocalBusinessFacet {
  // What this group takes of its peers' values.
  using OriginalCashRefundGuard = OriginalLocalCashRefund::OriginalCashRefundGuard;
  using OriginalCashRefundSource = OriginalLocalCashRefund::OriginalCashRefundSource;
  using OriginalLocalCashRefundCall = OriginalLocalCashRefund::OriginalLocalCashRefundCall;

 public:
  OriginalCashRefundAfterReplacement(LocalBusinessFrame& frame,
                                     OriginalLocalCashRefund& localCashRefund)
      : LocalBusinessFacet(frame), localCashRefund_(localCashRefund) {}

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

 private:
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

  OriginalLocalCashRefund& localCashRefund_;
};
}  // namespace pos
