// The service's final receipts of an uploaded invoice correction: a local F3 that replaces a
// locally issued invoice, a local F3 that replaces an invoice the service issued, and the
// cancellation of an invoice. Each keeps only its canonical text and decodes it again on every
// read, so nothing a caller does to a returned object reaches the receipt.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"

namespace pos {

// Journal operation "fiscal.replace": the answer names the replaced invoice's ingestion receipt
// and the F3's.
class OfflineOriginalFiscalReplacementReceipt {
 public:
  // Checks in a fixed order; the first failing check decides the error.
  static OfflineOriginalFiscalReplacementReceipt fromResponse(const nlohmann::ordered_json& answer);
  // The stored canonical text: PosFormatError "Original F3 receipt exceeds bound" beyond 12288
  // UTF-8 bytes, then the stored pairing.
  static OfflineOriginalFiscalReplacementReceipt fromStored(const QString& stored);

  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const;
  FiscalOriginalIngestedReceipt fiscalReceipt() const;

 private:
  explicit OfflineOriginalFiscalReplacementReceipt(const nlohmann::ordered_json& accepted);
  OriginalCanonicalForm form_;
};

// Journal operation "fiscal_replace_cloud_original". The answer has no size bound of its own:
// only its canonical budget of 8192 bytes, which an otherwise valid answer meets last.
class OfflineOriginalCloudFiscalReplacementReceipt {
 public:
  static OfflineOriginalCloudFiscalReplacementReceipt fromResponse(
      const nlohmann::ordered_json& answer);
  // PosFormatError "Cloud F3 final receipt exceeds bounds" beyond 8192 UTF-8 bytes, then the
  // stored pairing.
  static OfflineOriginalCloudFiscalReplacementReceipt fromStored(const QString& stored);

  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const;
  FiscalOriginalIngestedReceipt fiscalReceipt() const;

 private:
  explicit OfflineOriginalCloudFiscalReplacementReceipt(const nlohmann::ordered_json& accepted);
  OriginalCanonicalForm form_;
};

// Journal operation "fiscal.cancel": the cancelled invoice's ingestion receipt and the
// cancellation record's, which must name it and come after it.
class OfflineOriginalFiscalCancellationReceipt {
 public:
  static OfflineOriginalFiscalCancellationReceipt fromResponse(
      const nlohmann::ordered_json& answer);
  // PosFormatError "Cancellation final receipt exceeds bound" beyond 8192 UTF-8 bytes, then the
  // stored pairing.
  static OfflineOriginalFiscalCancellationReceipt fromStored(const QString& stored);

  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const;
  FiscalOriginalCancellationIngestedReceipt fiscalCancellationReceipt() const;

 private:
  explicit OfflineOriginalFiscalCancellationReceipt(const nlohmann::ordered_json& accepted);
  OriginalCanonicalForm form_;
};

}  // namespace pos
