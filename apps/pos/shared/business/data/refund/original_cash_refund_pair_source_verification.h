// The proof of a refund after an invoice replacement: the positive F3, the R5 and the negative F3
// against the F2 and each other, and the pair planned again by the core.
// May call: OriginalInvoiceReplacement, OriginalLocalCashRefund.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalInvoiceReplacement;
class OriginalLocalCashRefund;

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

class OriginalCashRefundPairSourceVerification : private LocalBusinessFacet {
 public:
  OriginalCashRefundPairSourceVerification(LocalBusinessFrame& frame,
                                           OriginalInvoiceReplacement& invoiceReplacement,
                                           OriginalLocalCashRefund& localCashRefund)
      : LocalBusinessFacet(frame),
        invoiceReplacement_(invoiceReplacement),
        localCashRefund_(localCashRefund) {}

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

  OriginalInvoiceReplacement& invoiceReplacement_;
  OriginalLocalCashRefund& localCashRefund_;
};
}  // namespace pos
