// The command that cancels a locally issued cash invoice that should not have been issued: the
// `command` fact of a "fiscal.cancel" business operation, fingerprinted through its values.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pos {

class OriginalInvoiceCancellationRequest {
 public:
  struct Fields {
    QString originalCashOperationKey;
    QString originalFiscalOperationKey;
    QString cancellationFiscalOperationKey;
    QString purpose;
    QString originalDeliveryStatus;
    bool rectificationRequired = false;
    QString reason;
    QString sourceRecordHash;
    QString sourceContentFingerprint;
    QString sourceFingerprint;
  };

  // The three operation keys must be fiscal references (PosStateError "Invalid local fiscal
  // reference", in the order above); then PosFormatError "Explicit mistaken invoice cancellation
  // required" unless the cancellation key is a ULID of its own, the purpose and delivery status
  // are known, no rectification is asked, the reason is a trimmed line of at most 255 UTF-8 bytes
  // and the three digests have their forms.
  explicit OriginalInvoiceCancellationRequest(Fields fields);

  // Exactly the eleven keys of values, `version` the integer 1, `rectification_required` a
  // boolean and every other value a text, else PosFormatError "Invalid original cancellation
  // command"; then the construction's checks.
  static OriginalInvoiceCancellationRequest fromJson(const nlohmann::ordered_json& value);

  // A new object: `version` first, then the fields in their order above (not sorted).
  nlohmann::ordered_json values() const;

  const QString& originalCashOperationKey() const { return fields_.originalCashOperationKey; }
  const QString& originalFiscalOperationKey() const { return fields_.originalFiscalOperationKey; }
  const QString& cancellationFiscalOperationKey() const {
    return fields_.cancellationFiscalOperationKey;
  }
  const QString& purpose() const { return fields_.purpose; }
  const QString& originalDeliveryStatus() const { return fields_.originalDeliveryStatus; }
  bool rectificationRequired() const { return fields_.rectificationRequired; }
  const QString& reason() const { return fields_.reason; }
  const QString& sourceRecordHash() const { return fields_.sourceRecordHash; }
  const QString& sourceContentFingerprint() const { return fields_.sourceContentFingerprint; }
  const QString& sourceFingerprint() const { return fields_.sourceFingerprint; }

 private:
  Fields fields_;
};

}  // namespace pos
