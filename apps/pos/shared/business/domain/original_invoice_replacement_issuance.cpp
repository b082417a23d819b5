/*
 * Keeps what is known about replacing one invoice as moved-in values, with the optional recipient
 * held as compact JSON text that is parsed again on request. The comparisons build on one another:
 * sameCommand starts from sameSource and adds the members of the saved command. The two recovery
 * classes only carry the outcome of a lookup, and nothing here checks how their status,
 * fingerprint and receipt fit together.
 */
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

OriginalInvoiceReplacementIssuance::OriginalInvoiceReplacementIssuance(
    Fields fields, const std::optional<nlohmann::ordered_json>& recipient)
    : fields_(std::move(fields)) {
  // Stays empty without a recipient, so recipient() can tell an absent recipient from one that is
  // present but has no members.
  if (recipient) recipientJson_ = QString::fromStdString(posCompactJson(*recipient));
}

std::optional<nlohmann::ordered_json> OriginalInvoiceReplacementIssuance::recipient() const {
  if (!recipientJson_) return std::nullopt;
  // Parsed anew on each call, so a caller may change the returned object without touching the kept
  // text.
  return readFiscalJson(*recipientJson_);
}

bool OriginalInvoiceReplacementIssuance::prepared() const {
  // False both before a command exists and once an invoice number is known.
  return fields_.commandKey.has_value() && !fields_.replacementInvoiceNumber.has_value();
}

bool OriginalInvoiceReplacementIssuance::sameSource(
    const OriginalInvoiceReplacementIssuance& other) const {
  const Fields& a = fields_;
  const Fields& b = other.fields_;
  return a.orderNumber == b.orderNumber && a.billNumber == b.billNumber &&
         a.cashOperationKey == b.cashOperationKey &&
         a.originalFiscalOperationKey == b.originalFiscalOperationKey &&
         a.originalInvoiceNumber == b.originalInvoiceNumber && a.amount == b.amount &&
         a.currency == b.currency;
}

bool OriginalInvoiceReplacementIssuance::sameCommand(
    const OriginalInvoiceReplacementIssuance& other) const {
  const Fields& a = fields_;
  const Fields& b = other.fields_;
  // Two empty optionals compare equal, so two objects of the same source that both have no command
  // also count as the same command.
  return sameSource(other) && a.commandKey == b.commandKey &&
         a.commandFingerprint == b.commandFingerprint &&
         a.commandStaffNumber == b.commandStaffNumber &&
         a.replacementFiscalOperationKey == b.replacementFiscalOperationKey;
}

OriginalInvoiceReplacementRecovery::OriginalInvoiceReplacementRecovery(
    QString operationKey, QString fiscalOperationKey, QString invoiceNumber,
    OriginalInvoiceReplacementRecoveryStatus status, std::optional<QString> captureFingerprint,
    std::optional<OfflineOriginalFiscalReplacementReceipt> receipt)
    : operationKey_(std::move(operationKey)),
      fiscalOperationKey_(std::move(fiscalOperationKey)),
      invoiceNumber_(std::move(invoiceNumber)),
      status_(status),
      captureFingerprint_(std::move(captureFingerprint)),
      receipt_(std::move(receipt)) {}

CloudInvoiceReplacementRecovery::CloudInvoiceReplacementRecovery(
    CloudInvoiceReplacementRecoveryStatus status, std::optional<QString> captureFingerprint,
    std::optional<OfflineOriginalCloudFiscalReplacementReceipt> receipt)
    : status_(status),
      captureFingerprint_(std::move(captureFingerprint)),
      receipt_(std::move(receipt)) {}

}  // namespace pos
