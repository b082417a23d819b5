// Prepayment rounding facts: the core's rounding facts and rounded completion from the proven
// advances of a final, and the printable form of a stored rounding original; each result
// accepted only once the originals it was computed from read again unchanged.
// May call: LocalFiscalBusinessSourceAuthority, LocalFiscalCashFinalPrepayments,
// LocalFiscalRecordVerification.
#pragma once

#include <QCoroTask>
#include <QString>

#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"

namespace pos {

class LocalFiscalBusinessSourceAuthority;
class LocalFiscalCashFinalPrepayments;
class LocalFiscalRecordVerification;

class LocalFiscalPrepaymentRounding : private LocalFiscalFacet {
 public:
  LocalFiscalPrepaymentRounding(LocalFiscalFrame& frame,
                                LocalFiscalBusinessSourceAuthority& sourceAuthority,
                                LocalFiscalCashFinalPrepayments& cashFinalPrepayments,
                                LocalFiscalRecordVerification& records)
      : LocalFiscalFacet(frame),
        sourceAuthority_(sourceAuthority),
        cashFinalPrepayments_(cashFinalPrepayments),
        records_(records) {}

  // ---- Prepayment rounding facts ----
  // Read only. Each core result is accepted only once the originals it was computed from are
  // read again unchanged and the employee is unchanged.

  // Passes when the intent was prepared under the one accepted or historical request of its
  // authorization, whose grant allowed the rounding protocol at the preparation instant.
  QCoro::Task<void> verifyOriginalRoundingPreparation(LocalFiscalScope scope,
                                                      LocalPrepaymentRoundingIntent intent,
                                                      PosTransaction* transaction = nullptr);
  // The core's rounding facts from the proven advances of the final snapshot; in one
  // transaction.
  QCoro::Task<FiscalPrepaymentRoundingFacts> preparePrepaymentRoundingFacts(
      LocalFiscalScope scope, FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString reasonCode,
      PosTransaction* transaction = nullptr);
  // The core's rounded completion from the proven advances and the stored rounding original; in
  // one transaction.
  QCoro::Task<FiscalPrepaymentRoundedCompletion> readOriginalRoundedCompletion(
      LocalFiscalScope scope, FiscalCashFinalPrepaymentSnapshot finalSnapshot,
      QString fulfillmentReference, QString roundingFiscalOperationKey, QString reasonCode,
      QString requestFingerprint, PosTransaction* transaction = nullptr);
  // The printable form of a stored rounding original; in one transaction.
  QCoro::Task<FiscalPreparedRecord> preparePrepaymentRoundingOriginalPrint(
      LocalFiscalScope scope, QString fiscalOperationKey, PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<FiscalPrepaymentRoundingFacts> preparePrepaymentRoundingFactsIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString reasonCode);
  QCoro::Task<FiscalPrepaymentRoundedCompletion> readOriginalRoundedCompletionIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString fulfillmentReference,
      QString roundingFiscalOperationKey, QString reasonCode, QString requestFingerprint);
  QCoro::Task<FiscalPreparedRecord> preparePrepaymentRoundingOriginalPrintIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString fiscalOperationKey);

  LocalFiscalBusinessSourceAuthority& sourceAuthority_;
  LocalFiscalCashFinalPrepayments& cashFinalPrepayments_;
  LocalFiscalRecordVerification& records_;
};

}  // namespace pos
