/*
 * Checks the identity of an invoice recipient, keeps it as one canonical JSON text, and uses it to
 * turn quoted cash facts into a complete invoice or to compare a document with the choice made.
 * The public constructor, fromJson and fromCheckoutJson all end in the private tagged constructor,
 * so the same checks run in the same order whatever the source. Getters decode the kept text
 * again, and documentFields renames its members for a document. ordinaryCashInvoiceFacts writes
 * those members and requireOrdinaryCashInvoiceChoice compares them, so the two must stay in step.
 * In both, no recipient means a simplified invoice.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// These limits count UTF-8 bytes, not characters, so a name with accented letters reaches 512
// sooner than its length suggests.
constexpr qsizetype kRecipientNameMaxBytes = 512;
constexpr qsizetype kRecipientTypeMaxBytes = 64;
constexpr qsizetype kRecipientIdentifierMaxBytes = 128;
constexpr qsizetype kRecipientCountryMaxBytes = 2;
constexpr qsizetype kRecipientAddressValueMaxBytes = 1024;

constexpr std::array<std::string_view, 7> kRecipientAddressKeys{
    "address_line1", "address_line2", "city", "region", "province", "postal_code", "country_code"};
// The other four address keys may be left out or hold an empty text.
constexpr std::array<std::string_view, 3> kRecipientAddressRequiredKeys{"address_line1", "city",
                                                                        "country_code"};
constexpr std::array<std::string_view, 5> kRecipientStoredKeys{
    "name", "identifier_type", "identifier", "identifier_country", "address_snapshot"};
// This form calls the address "address", where the stored form says "address_snapshot". email and
// language are listed only so that their presence is not refused.
constexpr std::array<std::string_view, 8> kRecipientCheckoutKeys{
    "invoice_requested",  "name",    "identifier_type", "identifier",
    "identifier_country", "address", "email",           "language"};

// Being noreturn, this lets a caller use the value as a string right after its check, with no
// return in between.
[[noreturn]] void failRecipientText() {
  throw PosFormatError(QStringLiteral("Invalid bounded original cash recipient text"));
}
[[noreturn]] void failRecipientAddress() {
  throw PosFormatError(QStringLiteral("Explicit original recipient address required"));
}

template <std::size_t N>
bool isOneOf(std::string_view key, const std::array<std::string_view, N>& keys) {
  for (std::string_view candidate : keys)
    if (candidate == key) return true;
  return false;
}

// A string unchanged by trimming, within its UTF-8 bound, without NUL, and not empty unless
// `allowEmpty`.
void requireRecipientText(const Json& value, qsizetype maxBytes, bool allowEmpty) {
  // The kind must be settled first, because get_ref on anything but a string throws the JSON
  // library's own error instead of a PosFormatError.
  if (!value.is_string()) failRecipientText();
  const std::string& bytes = value.get_ref<const std::string&>();
  if (static_cast<qsizetype>(bytes.size()) > maxBytes) failRecipientText();
  // A JSON string can carry an escaped NUL, so the whole byte range is searched.
  if (bytes.find('\0') != std::string::npos) failRecipientText();
  if (bytes.empty()) {
    if (!allowEmpty) failRecipientText();
    return;
  }
  const QString text = fiscalText(bytes);
  // Text with outer white space is refused, not repaired: " Ana" fails, and the caller has to send
  // "Ana".
  if (posTrim(text) != text) failRecipientText();
}

// Which error comes out depends on the stage. {"zip": "1"} fails at the unknown key with the
// address message, while {"city": "Roma"} passes both loops and fails with the text message,
// because address_line1 is missing.
Json checkedRecipientAddress(const Json& address) {
  if (!address.is_object() || address.empty()) failRecipientAddress();
  for (auto it = address.begin(); it != address.end(); ++it)
    if (!isOneOf(it.key(), kRecipientAddressKeys)) failRecipientAddress();
  Json kept = Json::object();
  for (auto it = address.begin(); it != address.end(); ++it) {
    // Empty is allowed here for every key, since optional parts such as region may be blank. The
    // loop below goes over the required ones again and refuses an empty text.
    requireRecipientText(it.value(), kRecipientAddressValueMaxBytes, true);
    kept[it.key()] = it.value();
  }
  for (std::string_view key : kRecipientAddressRequiredKeys) {
    const auto found = address.find(key);
    if (found == address.end()) failRecipientText();
    requireRecipientText(*found, kRecipientAddressValueMaxBytes, false);
  }
  return kept;
}

// Equal canonical texts; a value with no canonical form equals nothing.
bool sameCanonicalValue(const Json& a, const Json& b) {
  // With no effective size limit, a long value cannot count as different merely for its length.
  constexpr qint64 unbounded = std::numeric_limits<qint64>::max();
  try {
    return fiscalCanonicalJsonUtf8(a, unbounded) == fiscalCanonicalJsonUtf8(b, unbounded);
  } catch (const PosStateError&) {
    // Only a PosStateError means "not equal"; any other exception passes through to the caller.
    return false;
  }
}

}  // namespace

// Wraps the texts as JSON strings so that typed input meets the same byte, NUL and trimming checks
// as decoded input.
FiscalCashInvoiceRecipient::FiscalCashInvoiceRecipient(
    const QString& name, const QString& identifierType, const QString& identifier,
    const QString& identifierCountry, const nlohmann::ordered_json& addressSnapshot)
    : FiscalCashInvoiceRecipient(CheckedTag{}, Json(fiscalUtf8(name)),
                                 Json(fiscalUtf8(identifierType)), Json(fiscalUtf8(identifier)),
                                 Json(fiscalUtf8(identifierCountry)), addressSnapshot) {}

// Takes raw JSON values so that a null or a number from a decoded object reaches
// requireRecipientText and is reported as a PosFormatError.
FiscalCashInvoiceRecipient::FiscalCashInvoiceRecipient(CheckedTag, const Json& name,
                                                       const Json& identifierType,
                                                       const Json& identifier,
                                                       const Json& identifierCountry,
                                                       const Json& addressSnapshot) {
  requireRecipientText(name, kRecipientNameMaxBytes, false);
  requireRecipientText(identifierType, kRecipientTypeMaxBytes, false);
  requireRecipientText(identifier, kRecipientIdentifierMaxBytes, false);
  requireRecipientText(identifierCountry, kRecipientCountryMaxBytes, true);
  Json kept = Json::object();
  kept["name"] = name;
  kept["identifier_type"] = identifierType;
  kept["identifier"] = identifier;
  kept["identifier_country"] = identifierCountry;
  kept["address_snapshot"] = checkedRecipientAddress(addressSnapshot);
  // Encoding comes before the country length check, so an encoding error is raised ahead of a
  // wrong country length. The member is set only once both have passed.
  QString encoded = fiscalCanonicalJson(kept);
  // The byte limit above lets through one two-byte letter, so the length is counted again in
  // UTF-16 units. "ES" has 2 and passes; "é" is 2 bytes but 1 unit and fails, as does "E".
  const qsizetype countryUnits = fiscalText(identifierCountry.get_ref<const std::string&>()).size();
  if (countryUnits != 0 && countryUnits != 2)
    throw PosFormatError(QStringLiteral("Explicit recipient identity country required"));
  encoded_ = std::move(encoded);
}

FiscalCashInvoiceRecipient FiscalCashInvoiceRecipient::fromJson(
    const nlohmann::ordered_json& object) {
  // Five members that include all five distinct names leave no room for another key. The check
  // must precede the lookups below, because operator[] on a const object requires the key to
  // exist.
  bool exact = object.is_object() && object.size() == kRecipientStoredKeys.size();
  for (std::string_view key : kRecipientStoredKeys) exact = exact && object.contains(key);
  if (!exact) throw PosFormatError(QStringLiteral("Invalid original cash recipient fields"));
  return FiscalCashInvoiceRecipient(CheckedTag{}, object["name"], object["identifier_type"],
                                    object["identifier"], object["identifier_country"],
                                    object["address_snapshot"]);
}

FiscalCashInvoiceRecipient FiscalCashInvoiceRecipient::fromCheckoutJson(
    const nlohmann::ordered_json& object) {
  bool known = object.is_object();
  if (known) {
    for (auto it = object.begin(); it != object.end(); ++it)
      known = known && isOneOf(it.key(), kRecipientCheckoutKeys);
  }
  const auto requested = known ? object.find("invoice_requested") : object.end();
  // The value must be the boolean true; the text "true" or the number 1 is refused. is_boolean has
  // to run before get, which throws on other kinds.
  if (!known || requested == object.end() || !requested->is_boolean() || !requested->get<bool>())
    throw PosFormatError(QStringLiteral("Explicit ordinary invoice choice required"));
  // Only a missing or null country becomes empty. A number stays as it is and fails the text check
  // in the constructor.
  Json country = fiscalMemberOrNull(object, "identifier_country");
  if (country.is_null()) country = "";
  // A missing name, type or identifier is passed on as null and fails as recipient text; a missing
  // address fails with the address message.
  return FiscalCashInvoiceRecipient(CheckedTag{}, fiscalMemberOrNull(object, "name"),
                                    fiscalMemberOrNull(object, "identifier_type"),
                                    fiscalMemberOrNull(object, "identifier"), country,
                                    fiscalMemberOrNull(object, "address"));
}

nlohmann::ordered_json FiscalCashInvoiceRecipient::fields() const {
  return readFiscalJson(encoded_);
}

// The key must be one of the four text members: get_ref throws for address_snapshot, which is an
// object.
QString FiscalCashInvoiceRecipient::field(const char* key) const {
  return fiscalText(fields()[key].get_ref<const std::string&>());
}

QString FiscalCashInvoiceRecipient::name() const { return field("name"); }
QString FiscalCashInvoiceRecipient::identifierType() const { return field("identifier_type"); }
QString FiscalCashInvoiceRecipient::identifier() const { return field("identifier"); }
QString FiscalCashInvoiceRecipient::identifierCountry() const {
  return field("identifier_country");
}

QMap<QString, QString> FiscalCashInvoiceRecipient::addressSnapshot() const {
  QMap<QString, QString> address;
  // This must be a copy, since fields() returns a temporary that is gone after this statement. The
  // QMap then sorts by key, so country_code comes before postal_code whatever the stored order.
  const Json kept = fields()["address_snapshot"];
  for (auto it = kept.begin(); it != kept.end(); ++it)
    address.insert(fiscalText(it.key()), fiscalText(it.value().get_ref<const std::string&>()));
  return address;
}

// The values are moved out of a freshly decoded copy, so the kept text is untouched and repeated
// calls give the same result.
nlohmann::ordered_json FiscalCashInvoiceRecipient::documentFields() const {
  Json kept = fields();
  Json out = Json::object();
  out["recipient_name"] = std::move(kept["name"]);
  out["recipient_identifier_type"] = std::move(kept["identifier_type"]);
  out["recipient_identifier"] = std::move(kept["identifier"]);
  out["recipient_identifier_country"] = std::move(kept["identifier_country"]);
  out["recipient_address_snapshot"] = std::move(kept["address_snapshot"]);
  return out;
}

bool isFiscalSimplifiedInvoiceType(const nlohmann::ordered_json& document) {
  // A value that is not an object has no such member and gives true, so both callers test
  // is_object first.
  const auto found = document.find("provider_invoice_type_snapshot");
  if (found == document.end() || found->is_null()) return true;
  return found->is_string() && (*found == "" || *found == "F2");
}

nlohmann::ordered_json ordinaryCashInvoiceFacts(
    const nlohmann::ordered_json& facts,
    const std::optional<FiscalCashInvoiceRecipient>& recipient) {
  // A total of 0 is refused here, with or without a recipient.
  const bool quotation =
      facts.is_object() && isFiscalTextMember(facts, "document_type", "receipt") &&
      isFiscalTextMember(facts, "currency", "EUR") &&
      isFiscalIntegerWithin(fiscalMemberOrNull(facts, "total_minor"), 1, kFiscalMaxCounter) &&
      isFiscalSimplifiedInvoiceType(facts);
  if (!quotation) throw PosFormatError(QStringLiteral("Original ordinary cash quotation required"));
  if (!recipient) {
    // The dereference relies on the integer check above. 300000 passes unchanged, while 300001
    // needs a recipient.
    if (*fiscalStrictInteger(facts["total_minor"]) > kFiscalSimplifiedInvoiceMaxMinor)
      throw PosStateError(QStringLiteral("A complete F1 recipient is required above EUR 3000"));
    return facts;
  }
  // With a recipient the total does not matter: 500 also becomes "F1". Members already present
  // under these names are overwritten.
  Json out = facts;
  out["document_type"] = "invoice";
  out["provider_invoice_type_snapshot"] = "F1";
  const Json fields = recipient->documentFields();
  for (auto it = fields.begin(); it != fields.end(); ++it) out[it.key()] = it.value();
  return out;
}

void requireOrdinaryCashInvoiceChoice(const nlohmann::ordered_json& document,
                                      const std::optional<FiscalCashInvoiceRecipient>& recipient) {
  // Repeats the limit applied when the facts were made, so a receipt of 300001 is refused here
  // too. The currency is not compared.
  if (!recipient) {
    const bool simplified = document.is_object() &&
                            isFiscalTextMember(document, "document_type", "receipt") &&
                            isFiscalSimplifiedInvoiceType(document) &&
                            isFiscalIntegerWithin(fiscalMemberOrNull(document, "total_minor"), 1,
                                                  kFiscalSimplifiedInvoiceMaxMinor);
    if (!simplified)
      throw PosStateError(QStringLiteral("Original cash choice differs from its F2 record"));
    return;
  }
  bool complete = document.is_object() &&
                  isFiscalTextMember(document, "document_type", "invoice") &&
                  isFiscalTextMember(document, "provider_invoice_type_snapshot", "F1");
  if (complete) {
    const Json fields = recipient->documentFields();
    // Stops at the first difference. A missing member is compared as null, so an empty recipient
    // country must be in the document as an empty text, not left out.
    for (auto it = fields.begin(); complete && it != fields.end(); ++it)
      complete = sameCanonicalValue(fiscalMemberOrNull(document, it.key()), it.value());
  }
  if (!complete)
    throw PosStateError(QStringLiteral("Original cash choice differs from its F1 recipient"));
}

}  // namespace pos
