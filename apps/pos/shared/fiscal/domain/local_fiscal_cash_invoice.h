// The recipient of a complete cash invoice, and the choice between a simplified and a complete
// invoice for an ordinary cash sale.
#pragma once

#include <QMap>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

// The largest total a simplified invoice may have: EUR 3000.00.
inline constexpr qint64 kFiscalSimplifiedInvoiceMaxMinor = 300000;

// The guest who asked for a complete invoice, exactly as they gave their identity. Kept as the
// canonical JSON of {name, identifier_type, identifier, identifier_country, address_snapshot};
// every getter decodes it afresh.
class FiscalCashInvoiceRecipient {
 public:
  // Checks name, identifier type, identifier, country (empty or at most 2 bytes) and the address
  // in that order: PosFormatError "Invalid bounded original cash recipient text" for a text that
  // is not a string, is blank where required, has surrounding white space, a NUL or too many
  // UTF-8 bytes; "Explicit original recipient address required" for an address that is not a
  // non-empty object of the seven address keys. Last, "Explicit recipient identity country
  // required" unless the country is empty or two UTF-16 units long.
  FiscalCashInvoiceRecipient(const QString& name, const QString& identifierType,
                             const QString& identifier, const QString& identifierCountry,
                             const nlohmann::ordered_json& addressSnapshot);

  // The stored form, exactly the five keys; PosFormatError "Invalid original cash recipient
  // fields" otherwise, then the constructor's checks.
  static FiscalCashInvoiceRecipient fromJson(const nlohmann::ordered_json& object);
  // The recipient of a checkout request ({invoice_requested: true, name, identifier_type,
  // identifier, identifier_country?, address, email?, language?}); PosFormatError "Explicit
  // ordinary invoice choice required" for another key or an invoice_requested that is not true.
  // email and language are not kept; a missing or null identifier_country is empty.
  static FiscalCashInvoiceRecipient fromCheckoutJson(const nlohmann::ordered_json& object);

  nlohmann::ordered_json fields() const;
  QString name() const;
  QString identifierType() const;
  QString identifier() const;
  QString identifierCountry() const;
  QMap<QString, QString> addressSnapshot() const;
  // recipient_name, recipient_identifier_type, recipient_identifier,
  // recipient_identifier_country, recipient_address_snapshot, in this order.
  nlohmann::ordered_json documentFields() const;
  // The canonical JSON text.
  const QString& encoded() const { return encoded_; }

 private:
  struct CheckedTag {};
  FiscalCashInvoiceRecipient(CheckedTag, const nlohmann::ordered_json& name,
                             const nlohmann::ordered_json& identifierType,
                             const nlohmann::ordered_json& identifier,
                             const nlohmann::ordered_json& identifierCountry,
                             const nlohmann::ordered_json& addressSnapshot);
  QString field(const char* key) const;

  QString encoded_;
};

// Whether a document's provider_invoice_type_snapshot names a simplified invoice: absent, null,
// the empty text or "F2".
bool isFiscalSimplifiedInvoiceType(const nlohmann::ordered_json& document);

// The document facts of an ordinary cash sale as the core quoted them, made a simplified invoice
// (no recipient, total up to kFiscalSimplifiedInvoiceMaxMinor: the facts unchanged) or a complete
// one (with a recipient: document_type "invoice", provider_invoice_type_snapshot "F1" and the
// recipient's document fields). PosFormatError "Original ordinary cash quotation required" for
// facts that are not an EUR receipt of a total from 1 to 2^53 - 1 with a simplified type;
// PosStateError "A complete F1 recipient is required above EUR 3000" for a larger total without
// a recipient.
nlohmann::ordered_json ordinaryCashInvoiceFacts(
    const nlohmann::ordered_json& facts,
    const std::optional<FiscalCashInvoiceRecipient>& recipient);

// Checks a stored document against the sale's recipient choice: PosStateError "Original cash
// choice differs from its F2 record" or "Original cash choice differs from its F1 recipient".
void requireOrdinaryCashInvoiceChoice(const nlohmann::ordered_json& document,
                                      const std::optional<FiscalCashInvoiceRecipient>& recipient);

}  // namespace pos
