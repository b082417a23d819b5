/*
 * Turns the text of a replacement plan into a plan object once it agrees with the request it
 * answers. fromCore goes from size and shape to the repeated facts, the money, the reference to
 * the replaced document, the copied rows and last the recipient; the first check that fails
 * throws, so fromCore returns a plan only when all have passed. What it keeps is the plan's
 * canonical text, not a parsed tree. The accessors parse that text again at each call and hand out
 * values of their own.
 */
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 5> kPlanKeys{"version", "source_fingerprint", "document",
                                                    "invoice_snapshot", "tax_summaries"};
constexpr std::array<std::string_view, 19> kPlanDocumentKeys{"document_type",
                                                             "provider_invoice_type_snapshot",
                                                             "sif_mode_snapshot",
                                                             "currency",
                                                             "subtotal_minor",
                                                             "tax_minor",
                                                             "total_minor",
                                                             "issuer_legal_name_snapshot",
                                                             "issuer_tax_identifier_snapshot",
                                                             "operation_at_snapshot",
                                                             "operation_date_snapshot",
                                                             "operation_timezone_snapshot",
                                                             "operation_date_rule_version",
                                                             "recipient_name",
                                                             "recipient_identifier_type",
                                                             "recipient_identifier",
                                                             "recipient_identifier_country",
                                                             "recipient_address_snapshot",
                                                             "replaced_documents"};
constexpr std::array<std::string_view, 6> kPlanReplacedKeys{"document_type",
                                                            "provider_invoice_type_snapshot",
                                                            "document_number_text",
                                                            "issuer_tax_identifier",
                                                            "issued_at",
                                                            "issued_date_snapshot"};
// Facts the F3 repeats from its F2 as they stand.
constexpr std::array<const char*, 6> kPlanRepeatedFacts{
    "sif_mode_snapshot",          "currency",
    "issuer_legal_name_snapshot", "issuer_tax_identifier_snapshot",
    "operation_date_snapshot",    "operation_timezone_snapshot"};
// Compared one by one, so a plan that moves an amount from subtotal to tax is refused even though
// the total still agrees.
constexpr std::array<const char*, 3> kPlanMoneyKeys{"subtotal_minor", "tax_minor", "total_minor"};

// Marked noreturn, so the checks below can go on without a return after it. The text is read as
// Latin-1, so messages must stay within that set.
[[noreturn]] void failPlan(const char* text) { throw PosFormatError(QString::fromLatin1(text)); }

// get_ref throws the JSON library's own type error for a value that is no string, so the kind has
// to be checked before this is called.
QString planText(const Json& value) { return fiscalText(value.get_ref<const std::string&>()); }

// Comparing canonical texts makes the order of object keys irrelevant, which == on ordered_json
// does not: {"b":1,"a":2} equals {"a":2,"b":1} here. List order still counts. A side that is over
// the budget or cannot be written throws instead of giving false.
bool samePlanCanonical(const Json& a, const Json& b, qint64 budget) {
  return fiscalCanonicalJsonUtf8(a, budget) == fiscalCanonicalJsonUtf8(b, budget);
}

// The identifier a Spanish identity is written with: upper case, no blanks or hyphens, and no
// "ES" prefix on an eleven-character VAT form.
QString spanishIdentifier(const QString& identifier) {
  // Example: "es-b12345678" becomes "ESB12345678" once raised and cleared of the hyphen; that is
  // eleven characters, so the prefix goes and "B12345678" is left.
  QString out;
  for (const QChar c : identifier.toUpper())
    if (!posIsTrimmedSpace(c) && c != u'-') out += c;
  // The length is taken after the cleaning, since blanks and hyphens would spoil the count. A
  // nine-character identifier that happens to begin with ES stays whole.
  if (out.size() == 11 && out.startsWith(QLatin1String("ES"))) out.remove(0, 2);
  return out;
}

// The F3 must carry the recipient the request chose, normalised as the core writes it.
void requirePlanRecipient(const Json& recipient, const Json& document) {
  requireReplacementProtocolFields(recipient, kFiscalReplacementRecipientKeys);
  const QString name = requireReplacementProtocolText(document.at("recipient_name"), 120);
  const QString type = requireReplacementProtocolText(document.at("recipient_identifier_type"), 64);
  const QString identifier =
      requireReplacementProtocolText(document.at("recipient_identifier"), 128);
  const QString country =
      requireReplacementProtocolText(document.at("recipient_identifier_country"), 2);
  requireReplacementAddressMap(document.at("recipient_address_snapshot"));

  // Only the request's side is normalised. The plan's values are compared as they stand, so for a
  // chosen type of " NIF " the plan must already say "nif".
  const QString chosenType = posTrim(planText(recipient.at("identifier_type"))).toLower();
  const QString chosenCountry = posTrim(planText(recipient.at("identifier_country"))).toUpper();
  const QString chosenIdentifier = posTrim(planText(recipient.at("identifier")));
  const bool vat = chosenType == QLatin1String("vat");
  // nif, nie and cif count as Spanish whatever country was chosen; vat does so only with no
  // country or ES.
  const bool spanish = chosenType == QLatin1String("nif") || chosenType == QLatin1String("nie") ||
                       chosenType == QLatin1String("cif") ||
                       (vat && (chosenCountry.isEmpty() || chosenCountry == QLatin1String("ES")));
  // Three cases: a Spanish identifier is cleaned, a foreign VAT one is only put in upper case, and
  // one of another type keeps its case. So vat with country "fr" and "fr-12" expects "FR-12",
  // hyphen included.
  const QString expectedIdentifier = spanish ? spanishIdentifier(chosenIdentifier)
                                     : vat   ? chosenIdentifier.toUpper()
                                             : chosenIdentifier;
  // A Spanish type overrides the chosen country: nif with an empty country expects "ES".
  const QString expectedCountry = spanish ? QStringLiteral("ES") : chosenCountry;
  // With no size limit, the address comparison can throw only for a value the canonical writer
  // refuses, not for its length.
  constexpr qint64 unbounded = std::numeric_limits<qint64>::max();
  if (name != posTrim(planText(recipient.at("name"))) || type != chosenType ||
      identifier != expectedIdentifier || country != expectedCountry ||
      !samePlanCanonical(document.at("recipient_address_snapshot"), recipient.at("address"),
                         unbounded)) {
    failPlan("Native replacement changed recipient choice");
  }
}

}  // namespace

FiscalInvoiceReplacementPlan FiscalInvoiceReplacementPlan::fromCore(
    const QString& text, const FiscalInvoiceReplacementSnapshot& snapshot) {
  const PosAcceptedNote acceptedInput("FiscalInvoiceReplacementPlan.fromCore", text,
                                      [&] { return snapshot.encoded(); });
  // The bound is held against UTF-8 bytes, not UTF-16 units, so "ñ" counts as two. It is tested
  // before parsing, so an oversized text is not parsed at all.
  const std::string utf8 = fiscalUtf8(text);
  if (static_cast<qint64>(utf8.size()) > kFiscalReplacementBudget)
    failPlan("Native replacement plan exceeds bounds");
  const Json plan = readFiscalJson(std::string_view(utf8));
  requireReplacementProtocolFields(plan, kPlanKeys);
  const Json& fingerprint = plan.at("source_fingerprint");
  // The range 1 to 1 admits version 1 alone. is_string has to stand before planText, which would
  // otherwise raise the library's type error in place of this one.
  if (!isFiscalIntegerWithin(plan.at("version"), 1, 1) || !fingerprint.is_string() ||
      !isFiscalFingerprint(planText(fingerprint))) {
    failPlan("Invalid native replacement source");
  }

  // Holds the tree that `original` refers into, so it must stay a named local until the last
  // comparison.
  const Json request = snapshot.replacement();
  const Json& original = request.at("original_document");
  requireFiscalDocumentFields(original);
  const Json& document = plan.at("document");
  requireReplacementProtocolFields(document, kPlanDocumentKeys);

  // The result document must be an invoice of type F3, while the reference further down must be a
  // receipt of type F2.
  bool sameFacts = isFiscalTextMember(document, "document_type", "invoice") &&
                   isFiscalTextMember(document, "provider_invoice_type_snapshot", "F3") &&
                   isFiscalIntegerWithin(document.at("operation_date_rule_version"), 1, 1);
  // These are compared as JSON values, with no trimming or case folding: "eur" does not pass for
  // "EUR".
  for (const char* key : kPlanRepeatedFacts)
    sameFacts = sameFacts && document.at(key) == original.at(key);
  // The moment of the operation is left out of the loop above because it is judged by
  // fiscalSameInvoiceInstant, not by equality of the two values.
  if (!sameFacts || !fiscalSameInvoiceInstant(document.at("operation_at_snapshot"),
                                              original.at("operation_at_snapshot"))) {
    failPlan("Native replacement original facts differ");
  }

  for (const char* key : kPlanMoneyKeys) {
    if (requireReplacementMoney(document.at(key)) != *fiscalStrictInteger(original.at(key)))
      failPlan("Native replacement changed original money");
  }

  const Json& replaced = document.at("replaced_documents");
  requireReplacementProtocolList(replaced, 1);
  const Json& reference = replaced.at(0);
  requireReplacementProtocolFields(reference, kPlanReplacedKeys);
  // The issuer's identifier has a different key on each side: issuer_tax_identifier in the
  // reference, issuer_tax_identifier_snapshot in the original.
  if (!isFiscalTextMember(reference, "document_type", "receipt") ||
      !isFiscalTextMember(reference, "provider_invoice_type_snapshot", "F2") ||
      reference.at("document_number_text") != original.at("document_number_text") ||
      reference.at("issuer_tax_identifier") != original.at("issuer_tax_identifier_snapshot") ||
      reference.at("issued_date_snapshot") != original.at("issued_date_snapshot") ||
      !fiscalSameInvoiceInstant(reference.at("issued_at"), original.at("issued_at"))) {
    failPlan("Native replacement original reference differs");
  }

  requireReplacementInvoiceSnapshot(plan.at("invoice_snapshot"));
  requireReplacementTaxSummaries(plan.at("tax_summaries"));
  // The two parts have budgets of their own. A part over its budget raises PosStateError from the
  // writer and does not reach the message below.
  if (!samePlanCanonical(plan.at("invoice_snapshot"), request.at("original_invoice"),
                         kFiscalReplacementBudget) ||
      !samePlanCanonical(plan.at("tax_summaries"), request.at("original_tax_summaries"),
                         kFiscalDefaultBudget)) {
    failPlan("Native replacement changed original rows");
  }

  requirePlanRecipient(request.at("recipient"), document);
  // The plan is written anew, not kept as received, so two texts that differ in spacing or key
  // order end as the same kept text.
  return FiscalInvoiceReplacementPlan(fiscalCanonicalJson(plan, kFiscalReplacementBudget));
}

// Parses at each call, so a caller that needs several members does better to keep the result.
nlohmann::ordered_json FiscalInvoiceReplacementPlan::values() const {
  return readFiscalJson(encoded_);
}

nlohmann::ordered_json FiscalInvoiceReplacementPlan::document() const {
  // A fresh tree local to this call, so moving a member out of it leaves encoded_ untouched. The
  // member is there because fromCore has read it.
  Json kept = values();
  return std::move(kept["document"]);
}

nlohmann::ordered_json FiscalInvoiceReplacementPlan::invoiceSnapshot() const {
  Json kept = values();
  return std::move(kept["invoice_snapshot"]);
}

nlohmann::ordered_json FiscalInvoiceReplacementPlan::taxSummaries() const {
  Json kept = values();
  return std::move(kept["tax_summaries"]);
}

}  // namespace pos
