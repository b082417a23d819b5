// The upload of a local F3 that replaced an invoice the service issued: one sync operation,
// built only once every stored fact of the replacement names the same replacement of the same
// original, issued inside its source claim's window. Reads and compares; writes nothing.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OfflineOriginalCloudFiscalReplacementTransport {
 public:
  // `operationRow` is the journal row of the "fiscal.replace" operation and `recordRow` the F3's
  // fiscal record row, each as an object of the row record's field names (only the fields the
  // check needs are read; a missing one is null). The first failing check decides the error.
  static OfflineOriginalCloudFiscalReplacementTransport prepare(
      const nlohmann::ordered_json& operationRow, const QString& commandFingerprint,
      bool commandIssued, const QString& commandJson, const nlohmann::ordered_json& recordRow,
      const LocalFiscalOriginalUpload& upload, const LocalFiscalScope& scope,
      const FiscalOriginalStoredReceipt& storedReceipt);

  // The sync operation, decoded afresh.
  nlohmann::ordered_json operation() const;
  // Its canonical JSON text.
  const QString& operationJson() const { return operationJson_; }
  // The fingerprint of the business payload, sent as the command's payload digest.
  const QString& payloadSha256() const { return payloadSha256_; }
  // The F3 upload's original SHA-256.
  const QString& originalSha256() const { return originalSha256_; }

 private:
  OfflineOriginalCloudFiscalReplacementTransport(QString operationJson, QString payloadSha256,
                                                 QString originalSha256)
      : operationJson_(std::move(operationJson)),
        payloadSha256_(std::move(payloadSha256)),
        originalSha256_(std::move(originalSha256)) {}

  QString operationJson_;
  QString payloadSha256_;
  QString originalSha256_;
};

}  // namespace pos
