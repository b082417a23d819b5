// What is known about replacing one original cash invoice by an F3, and what a lookup of a local
// F3's upload found. Plain values: nothing here checks or fails; callers turn a false comparison
// into their own errors.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"

namespace pos {

// Three states: no command (no command key), prepared, issued (a replacement invoice number).
class OriginalInvoiceReplacementIssuance {
 public:
  struct Fields {
    QString orderNumber;
    QString billNumber;
    QString cashOperationKey;
    QString originalFiscalOperationKey;
    QString originalInvoiceNumber;
    QString currency;
    qint64 amount = 0;  // minor units, the F2's total
    std::optional<QString> commandKey;
    std::optional<QString> commandFingerprint;
    std::optional<QString> commandStaffNumber;
    std::optional<QString> replacementFiscalOperationKey;
    std::optional<QString> replacementInvoiceNumber;
  };

  // The recipient object of the command, kept as its JSON text in its own key order. It comes
  // from a read command, so its texts are text and it reads back.
  OriginalInvoiceReplacementIssuance(Fields fields,
                                     const std::optional<nlohmann::ordered_json>& recipient);

  const QString& orderNumber() const { return fields_.orderNumber; }
  const QString& billNumber() const { return fields_.billNumber; }
  const QString& cashOperationKey() const { return fields_.cashOperationKey; }
  const QString& originalFiscalOperationKey() const { return fields_.originalFiscalOperationKey; }
  const QString& originalInvoiceNumber() const { return fields_.originalInvoiceNumber; }
  const QString& currency() const { return fields_.currency; }
  qint64 amount() const { return fields_.amount; }
  const std::optional<QString>& commandKey() const { return fields_.commandKey; }
  const std::optional<QString>& commandFingerprint() const { return fields_.commandFingerprint; }
  const std::optional<QString>& commandStaffNumber() const { return fields_.commandStaffNumber; }
  const std::optional<QString>& replacementFiscalOperationKey() const {
    return fields_.replacementFiscalOperationKey;
  }
  const std::optional<QString>& replacementInvoiceNumber() const {
    return fields_.replacementInvoiceNumber;
  }
  const std::optional<QString>& recipientJson() const { return recipientJson_; }
  // A fresh object read from the kept text, or nothing.
  std::optional<nlohmann::ordered_json> recipient() const;

  // A command is saved and the F3 not yet issued.
  bool prepared() const;
  // The same cash payment and invoice: order, bill, cash and fiscal operation keys, invoice
  // number, amount and currency.
  bool sameSource(const OriginalInvoiceReplacementIssuance& other) const;
  // The same source and the same saved command (key, fingerprint, staff number, F3 operation);
  // an absent value equals only an absent one. The F3's invoice number and the recipient are not
  // compared.
  bool sameCommand(const OriginalInvoiceReplacementIssuance& other) const;

 private:
  Fields fields_;
  std::optional<QString> recipientJson_;
};

enum class OriginalInvoiceReplacementRecoveryStatus {
  notCaptured,
  notRecorded,
  uploaded,
  accepted
};
enum class CloudInvoiceReplacementRecoveryStatus { notCaptured, notRecorded, uploaded, accepted };

// One lookup of the upload of a local F3 that replaces a local original; not kept.
class OriginalInvoiceReplacementRecovery {
 public:
  OriginalInvoiceReplacementRecovery(
      QString operationKey, QString fiscalOperationKey, QString invoiceNumber,
      OriginalInvoiceReplacementRecoveryStatus status, std::optional<QString> captureFingerprint,
      std::optional<OfflineOriginalFiscalReplacementReceipt> receipt);

  // The operation key asked for, the F3's fiscal operation key and its invoice number.
  const QString& operationKey() const { return operationKey_; }
  const QString& fiscalOperationKey() const { return fiscalOperationKey_; }
  const QString& invoiceNumber() const { return invoiceNumber_; }
  OriginalInvoiceReplacementRecoveryStatus status() const { return status_; }
  const std::optional<QString>& captureFingerprint() const { return captureFingerprint_; }
  const std::optional<OfflineOriginalFiscalReplacementReceipt>& receipt() const { return receipt_; }

 private:
  QString operationKey_;
  QString fiscalOperationKey_;
  QString invoiceNumber_;
  OriginalInvoiceReplacementRecoveryStatus status_;
  std::optional<QString> captureFingerprint_;
  std::optional<OfflineOriginalFiscalReplacementReceipt> receipt_;
};

// One lookup of the upload of a local F3 that replaces a cloud original; not kept.
class CloudInvoiceReplacementRecovery {
 public:
  CloudInvoiceReplacementRecovery(
      CloudInvoiceReplacementRecoveryStatus status, std::optional<QString> captureFingerprint,
      std::optional<OfflineOriginalCloudFiscalReplacementReceipt> receipt);

  CloudInvoiceReplacementRecoveryStatus status() const { return status_; }
  const std::optional<QString>& captureFingerprint() const { return captureFingerprint_; }
  const std::optional<OfflineOriginalCloudFiscalReplacementReceipt>& receipt() const {
    return receipt_;
  }

 private:
  CloudInvoiceReplacementRecoveryStatus status_;
  std::optional<QString> captureFingerprint_;
  std::optional<OfflineOriginalCloudFiscalReplacementReceipt> receipt_;
};

}  // namespace pos
