// The service's final receipt of an uploaded cash refund, in its four contracts (the ordinary
// refund in two versions, the refund of a cash advance and the precise refund of a prepaid
// consumption adjustment), and the refund pair of replacement F3 records the second version of
// the ordinary refund names. Both keep only their canonical text and decode it on every read.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"

namespace pos {

// The ingestion receipts of the positive replacement F3 and, for a refund with a meal part, of
// the negative F3 that goes with it.
class OfflineOriginalCashRefundPairReceipt {
 public:
  // `hasMeal`: the refund has a meal part, so the negative F3 must be there (and null without).
  static OfflineOriginalCashRefundPairReceipt fromResponse(const nlohmann::ordered_json& pair,
                                                           bool hasMeal);

  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const { return form_.values(); }
  QString sourceFingerprint() const;
  FiscalOriginalIngestedReceipt replacementFiscalReceipt() const;
  std::optional<FiscalOriginalIngestedReceipt> negativeReplacementFiscalReceipt() const;

 private:
  explicit OfflineOriginalCashRefundPairReceipt(const nlohmann::ordered_json& accepted);
  OriginalCanonicalForm form_;
};

class OfflineOriginalCashRefundReceipt {
 public:
  // The service's answer, checked in a fixed order; the first failing check decides the error.
  static OfflineOriginalCashRefundReceipt fromResponse(const nlohmann::ordered_json& answer);
  // The kept text, which must still decode to itself.
  static OfflineOriginalCashRefundReceipt fromStored(const QString& stored);

  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const { return form_.values(); }
  // The R5 of the meal part; nothing for a tip-only refund.
  std::optional<FiscalOriginalIngestedReceipt> fiscalReceipt() const;
  bool cashPrepaymentRefund() const;
  bool consumptionAdjustmentRefund() const;
  // Only the second version of the ordinary refund has one.
  std::optional<OfflineOriginalCashRefundPairReceipt> refundPair() const;

  // Ties the pair to the two local F3 records and the source the refund kept; the negative ones
  // are absent for a tip-only refund. PosStateError "Final refund pair identifies another
  // source", "Final meal refund requires its exact negative F3" or "Tip-only refund cannot
  // contain a negative F3"; the receipts' own checks pass their errors through.
  void requirePair(const std::optional<QString>& negativeInvoiceNumber,
                   const std::optional<LocalFiscalOriginalUpload>& negativeUpload,
                   const std::optional<FiscalOriginalStoredReceipt>& negativeStored,
                   const QString& replacementInvoiceNumber,
                   const LocalFiscalOriginalUpload& replacementUpload,
                   const FiscalOriginalStoredReceipt& replacementStored,
                   const QString& expectedSourceFingerprint) const;
  // PosStateError "Final advance refund source differs" unless this is an advance refund of
  // that source.
  void requirePrepayment(const QString& sourceContentSha256,
                         const QString& sourceFingerprint) const;
  // PosStateError "Final precise refund identifies another original T0" unless this is the
  // precise refund `refundIndex` of that adjustment.
  void requireConsumptionAdjustment(const QString& adjustmentOperationKey,
                                    const QString& adjustmentSourceFingerprint,
                                    const QString& intentPayloadSha256, qint64 refundIndex,
                                    const QString& sourceContentSha256) const;

 private:
  explicit OfflineOriginalCashRefundReceipt(const nlohmann::ordered_json& accepted);
  OriginalCanonicalForm form_;
};

}  // namespace pos
