// The upload form of one locally issued original fiscal record, and the service's receipt that
// it stored that record.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// The largest original record text, in UTF-8 bytes.
inline constexpr qint64 kFiscalOriginalRecordMaxBytes = 262144;

// One original record as it is uploaded: the canonical record text of the scope's installation,
// its identity and the idempotency key of its upload.
class LocalFiscalOriginalUpload {
 public:
  // Validates the scope (its errors pass through); PosFormatError "Original fiscal record
  // exceeds bounds" for an empty text or one above kFiscalOriginalRecordMaxBytes; PosFormatError
  // "Invalid original fiscal transport identity" for a text that is not a canonical object or
  // whose identity is not the scope's installation's.
  LocalFiscalOriginalUpload(const LocalFiscalScope& scope, QString recordJson);

  const QString& recordJson() const { return recordJson_; }
  const QString& scopeKey() const { return scopeKey_; }
  const QString& installationNo() const { return installationNo_; }
  qint64 recordSequence() const { return recordSequence_; }
  const QString& operationKey() const { return operationKey_; }
  const QString& recordHash() const { return recordHash_; }
  const QString& contentFingerprint() const { return contentFingerprint_; }
  // SHA-256 of the record text's UTF-8 bytes.
  const QString& originalSha256() const { return originalSha256_; }
  // "fiscal-original-v1:" and the fingerprint of {scope_key, operation_key, original_sha256}.
  const QString& idempotencyKey() const { return idempotencyKey_; }

 private:
  QString recordJson_;
  QString scopeKey_;
  QString installationNo_;
  qint64 recordSequence_ = 0;
  QString operationKey_;
  QString recordHash_;
  QString contentFingerprint_;
  QString originalSha256_;
  QString idempotencyKey_;
};

// The service's receipt that it stored an original record, kept as its canonical text.
class FiscalOriginalStoredReceipt {
 public:
  // The service's answer: the nine receipt keys and `replayed`, which is checked and dropped.
  static FiscalOriginalStoredReceipt fromResponse(const nlohmann::ordered_json& response);
  // The kept text, which must still be its own canonical form.
  static FiscalOriginalStoredReceipt fromStored(const QString& stored);

  // The canonical text, as it is stored.
  const QString& encoded() const { return encoded_; }
  // A fresh copy of the receipt object.
  nlohmann::ordered_json values() const;
  QString uploadNo() const;

  // PosStateError "Storage receipt identifies another original record" unless the receipt names
  // the upload's record.
  void requireOriginal(const LocalFiscalOriginalUpload& upload) const;

 private:
  explicit FiscalOriginalStoredReceipt(QString encoded) : encoded_(std::move(encoded)) {}
  QString encoded_;
};

}  // namespace pos
