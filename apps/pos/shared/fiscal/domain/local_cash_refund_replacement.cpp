/*
 * Checks the request for refunding a replaced cash sale and reads back the core's plan for it. On
 * the way in, the snapshot's constructor builds the canonical text, runs
 * checkRefundReplacementRequest from the outer object down to single lines, and keeps the text
 * once both have passed. On the way out, fromCore parses the plan, encodes it again and builds the
 * refund and the optional negative draft from it. The three classes hold canonical text and decode
 * it on each JSON getter call, so changing a returned value does not alter the object.
 */
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// These tables are closed lists: requireRefundReplacementObject demands each name and refuses
// names outside them. A field added to the request must be added here too, or the whole request is
// rejected.
constexpr std::array<std::string_view, 8> kRefundReplacementRequestKeys{"version",
                                                                        "refund",
                                                                        "replacement_document",
                                                                        "replacement_invoice",
                                                                        "replacement_tax_summaries",
                                                                        "correction_document",
                                                                        "correction_invoice",
                                                                        "correction_tax_summaries"};
constexpr std::array<std::string_view, 10> kRefundReplacementRefundKeys{
    "version",           "currency",         "payment",
    "original_document", "original_invoice", "original_tax_summaries",
    "previous",          "selections",       "meal_amount_minor",
    "tip_amount_minor"};
constexpr std::array<std::string_view, 4> kRefundReplacementPaymentKeys{
    "payment_no", "currency", "amount_minor", "tip_amount_minor"};
constexpr std::array<std::string_view, 10> kRefundReplacementSystemIdentityKeys{
    "rule_version",      "producer_legal_name", "producer_tax_identifier", "system_name",
    "system_id",         "system_version",      "installation_number",     "only_verifactu",
    "possible_multi_ot", "multiple_ot"};
constexpr std::array<std::string_view, 6> kRefundReplacementReplacedKeys{
    "document_type",
    "provider_invoice_type_snapshot",
    "document_number_text",
    "issuer_tax_identifier",
    "issued_at",
    "issued_date_snapshot"};
constexpr std::array<std::string_view, 3> kRefundReplacementInvoiceKeys{
    "version", "issuer_address_snapshot", "lines"};
constexpr std::array<std::string_view, 3> kRefundReplacementSelectionKeys{"line_key", "quantity",
                                                                          "amount_minor"};
// "lines" must be present but may be null, which counts as an empty list; its entries follow
// kRefundReplacementAllocationKeys.
constexpr std::array<std::string_view, 5> kRefundReplacementPreviousKeys{
    "refund_no", "amount_minor", "meal_amount_minor", "tip_amount_minor", "lines"};
constexpr std::array<std::string_view, 5> kRefundReplacementAllocationKeys{
    "line_key", "quantity", "amount_minor", "taxable_amount_minor", "tax_minor"};

// Limits each list on its own: invoice lines, selections, and the lines of each single previous
// refund. They are not added up across lists.
constexpr qsizetype kRefundReplacementMaxLines = 200;
constexpr qsizetype kRefundReplacementMaxSummaries = 12;
constexpr qsizetype kRefundReplacementMaxPrevious = 4096;
// Serves in both directions: it bounds each prepared projection in the request and the negative
// draft that the core returns.
constexpr qint64 kRefundReplacementDraftBudget = 262144;

// Throws and does not return, so the checks can read a member right after the condition that
// guards it.
[[noreturn]] void failRefundReplacement(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// The default optional set is empty and matches nothing, so an object checked without one may hold
// no extra key.
bool isRefundReplacementKey(std::string_view key, FiscalKeySet keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Checks names, not values: a key whose value is null counts as present, and the caller must test
// what it holds. A payment without "currency" fails the first loop; one with all four keys plus a
// fifth passes it and fails the second.
void requireRefundReplacementObject(const Json& value, FiscalKeySet required,
                                    FiscalKeySet optional = {}) {
  const auto invalid = [] { failRefundReplacement("Invalid bounded refund replacement object"); };
  if (!value.is_object()) invalid();
  for (std::string_view key : required)
    if (!value.contains(key)) invalid();
  for (auto it = value.begin(); it != value.end(); ++it)
    if (!isRefundReplacementKey(it.key(), required) && !isRefundReplacementKey(it.key(), optional))
      invalid();
}

// A list of at most `maxItems`; null counts as empty where `nullIsEmpty`. The list to walk.
const Json& requireRefundReplacementList(const Json& value, qsizetype maxItems, bool nullIsEmpty) {
  // Static, because the function returns a reference that must stay valid after the call.
  static const Json empty = Json::array();
  if (nullIsEmpty && value.is_null()) return empty;
  // The bound is inclusive: with maxItems 200, a list of 200 passes and one of 201 fails. Null
  // also fails here unless nullIsEmpty is set.
  if (!value.is_array() || static_cast<qsizetype>(value.size()) > maxItems)
    failRefundReplacement("Invalid bounded refund replacement list");
  return value;
}

// The range is symmetric around 0, so negative amounts pass; only magnitude and integer kind are
// limited.
void requireRefundReplacementMoney(const Json& value) {
  if (!isFiscalIntegerWithin(value, -kFiscalMaxSafeInteger, kFiscalMaxSafeInteger))
    failRefundReplacement("Invalid refund replacement monetary integer");
}

void requireRefundReplacementVersion(const Json& value) {
  if (!isFiscalIntegerWithin(value, 1, 1))
    failRefundReplacement("Unsupported refund replacement version");
}

// Runs for the original, the replacement and, when there is a meal amount, the correction. It
// looks at the document alone; requirePreparedProjection follows with its invoice and tax
// summaries.
void requirePreparedDocument(const Json& document) {
  requireRefundReplacementObject(document, kFiscalDocumentRequiredKeys,
                                 kFiscalDocumentOptionalKeys);
  const Json& recordHash = document.at("fiscal_record_hash");
  // The is_string test must stand before get_ref, which throws nlohmann's own type error for
  // another type instead of a PosFormatError.
  if (!isFiscalTextMember(document, "currency", "EUR") ||
      !isFiscalTextMember(document, "sif_mode_snapshot", "verifactu") ||
      !isFiscalIntegerWithin(document.at("operation_date_rule_version"), 1, 1) ||
      !recordHash.is_string() ||
      !isFiscalRecordHash(fiscalText(recordHash.get_ref<const std::string&>()))) {
    failRefundReplacement("Prepared VERI*FACTU original required");
  }
  const Json& documentNo = document.at("fiscal_document_no");
  if (!documentNo.is_string()) failRefundReplacement("Missing prepared fiscal identity");
  // A malformed reference surfaces as a PosStateError, unlike the format errors around it, so
  // callers must expect both.
  validateFiscalReference(fiscalText(documentNo.get_ref<const std::string&>()));
  requireRefundReplacementMoney(document.at("subtotal_minor"));
  requireRefundReplacementMoney(document.at("tax_minor"));
  requireRefundReplacementMoney(document.at("total_minor"));
  // Parsed for the check only; the instants are dropped and the request keeps its own text.
  readFiscalInvoiceInstant(document.at("issued_at"));
  readFiscalInvoiceInstant(document.at("operation_at_snapshot"));
  // An absent identity and a null one are treated alike; one that is given must have all ten keys.
  const Json systemIdentity = fiscalMemberOrNull(document, "system_identity");
  if (!systemIdentity.is_null())
    requireRefundReplacementObject(systemIdentity, kRefundReplacementSystemIdentityKeys);
  // Kept in a local because the list check returns a reference into it, which the loop walks.
  // Passing a temporary instead would leave the loop with a dangling reference. At most one entry
  // is accepted.
  const Json replaced = fiscalMemberOrNull(document, "replaced_documents");
  for (const Json& entry : requireRefundReplacementList(replaced, 1, true))
    requireRefundReplacementObject(entry, kRefundReplacementReplacedKeys);
}

// Both members must match; an "invoice" with another provider type than the one asked for is not
// the prepared kind.
bool isPreparedKind(const Json& document, std::string_view documentType,
                    std::string_view invoiceType) {
  return isFiscalTextMember(document, "document_type", documentType) &&
         isFiscalTextMember(document, "provider_invoice_type_snapshot", invoiceType);
}

// Checks what a document is issued with: an invoice of version 1 and its tax summaries, both
// non-empty and bounded, and then the size of all three together.
void requirePreparedProjection(const Json& document, const Json& invoice, const Json& summaries) {
  requireRefundReplacementObject(invoice, kRefundReplacementInvoiceKeys);
  requireRefundReplacementVersion(invoice.at("version"));
  const Json& lines =
      requireRefundReplacementList(invoice.at("lines"), kRefundReplacementMaxLines, false);
  requireRefundReplacementList(summaries, kRefundReplacementMaxSummaries, false);
  // The list check accepts an empty array, so emptiness is refused separately, before the entries
  // are walked.
  if (lines.empty() || summaries.empty())
    failRefundReplacement("Actual fiscal lines and tax summaries required");
  for (const Json& line : lines) requireRefundReplacementObject(line, kFiscalInvoiceLineKeys);
  for (const Json& summary : summaries)
    requireRefundReplacementObject(summary, kFiscalTaxSummaryKeys);
  // Put together in the shape of the core's draft (document, invoice_snapshot, tax_summaries) so
  // that both are measured against the same budget.
  Json projection = Json::object();
  projection["document"] = document;
  projection["invoice_snapshot"] = invoice;
  projection["tax_summaries"] = summaries;
  // Called for its budget error, a PosStateError; the text is discarded. Each document gets the
  // full 262144, apart from the budget of the whole request.
  fiscalCanonicalJsonUtf8(projection, kRefundReplacementDraftBudget);
}

// Each object's keys are checked before its members are read with at(), which would otherwise
// throw nlohmann's error. The order also decides which message a request with several problems
// gets, so moving a check changes the answer.
void checkRefundReplacementRequest(const Json& request) {
  requireRefundReplacementObject(request, kRefundReplacementRequestKeys);
  requireRefundReplacementVersion(request.at("version"));

  const Json& refund = request.at("refund");
  requireRefundReplacementObject(refund, kRefundReplacementRefundKeys);
  requireRefundReplacementVersion(refund.at("version"));
  if (!isFiscalTextMember(refund, "currency", "EUR"))
    failRefundReplacement("Exact EUR cash refund required");
  requireRefundReplacementObject(refund.at("payment"), kRefundReplacementPaymentKeys);
  // Must stay ahead of the branch on the meal amount below, which dereferences the parsed integer
  // without testing it.
  requireRefundReplacementMoney(refund.at("meal_amount_minor"));
  requireRefundReplacementMoney(refund.at("tip_amount_minor"));

  const Json& original = refund.at("original_document");
  const Json& replacement = request.at("replacement_document");
  requirePreparedDocument(original);
  requirePreparedDocument(replacement);
  // The chain has to start from a simplified receipt and lead to an F3 invoice; this is tested
  // once both documents have passed their own checks.
  if (!isFiscalTextMember(original, "document_type", "receipt") ||
      !isFiscalSimplifiedInvoiceType(original) || !isPreparedKind(replacement, "invoice", "F3")) {
    failRefundReplacement("Ordinary cash F2 and issued positive F3 required");
  }
  requirePreparedProjection(original, refund.at("original_invoice"),
                            refund.at("original_tax_summaries"));
  requirePreparedProjection(replacement, request.at("replacement_invoice"),
                            request.at("replacement_tax_summaries"));

  // Null stands for no selection, and the loop then runs zero times.
  for (const Json& selection :
       requireRefundReplacementList(refund.at("selections"), kRefundReplacementMaxLines, true)) {
    requireRefundReplacementObject(selection, kRefundReplacementSelectionKeys);
  }
  // Two bounds are nested: up to 4096 earlier refunds, each with up to 200 allocation lines of its
  // own.
  for (const Json& previous :
       requireRefundReplacementList(refund.at("previous"), kRefundReplacementMaxPrevious, true)) {
    requireRefundReplacementObject(previous, kRefundReplacementPreviousKeys);
    for (const Json& line :
         requireRefundReplacementList(previous.at("lines"), kRefundReplacementMaxLines, true)) {
      requireRefundReplacementObject(line, kRefundReplacementAllocationKeys);
    }
  }

  // Only referenced at this point, since both may be null for a tip-only refund.
  const Json& correction = request.at("correction_document");
  const Json& correctionSummaries = request.at("correction_tax_summaries");
  // Any meal amount other than 0, a negative one too, is documented by the R5.
  if (*fiscalStrictInteger(refund.at("meal_amount_minor")) != 0) {
    requirePreparedDocument(correction);
    if (!isPreparedKind(correction, "credit_note", "R5"))
      failRefundReplacement("Actual prepared R5 required before planning");
    requirePreparedProjection(correction, request.at("correction_invoice"), correctionSummaries);
    return;
  }
  const char* const tipOnly = "Tip-only refund must not have an R5";
  if (!correction.is_null() || !request.at("correction_invoice").is_null())
    failRefundReplacement(tipOnly);
  // Null and [] pass. One summary is within the list bound and gets the tip-only message, while 13
  // summaries or a non-list already fail inside the list check with its own message.
  if (!requireRefundReplacementList(correctionSummaries, kRefundReplacementMaxSummaries, true)
           .empty()) {
    failRefundReplacement(tipOnly);
  }
}

}  // namespace

FiscalCashRefundCorrectionReplacementSnapshot::FiscalCashRefundCorrectionReplacementSnapshot(
    const QString& environment, const nlohmann::ordered_json& replacement) {
  // Held in a local until the request has been checked; a throw from either step means that no
  // snapshot exists.
  QString encoded = fiscalEnvironmentRequestText(
      environment, "replacement", replacement, kFiscalRefundReplacementBudget,
      "Explicit refund replacement environment required");
  // The canonical text holds exactly these values, so they are checked as kept.
  checkRefundReplacementRequest(replacement);
  encoded_ = std::move(encoded);
}

nlohmann::ordered_json FiscalCashRefundCorrectionReplacementSnapshot::replacement() const {
  Json kept = readFiscalJson(encoded_);
  // The member of a local is not moved implicitly on return; without std::move the whole request
  // would be copied.
  return std::move(kept["replacement"]);
}

QString FiscalCashRefundCorrectionReplacementSnapshot::environment() const {
  return fiscalAnswerString(readFiscalJson(encoded_), "environment");
}

// The getters are called for their type checks and their results dropped, so a draft with a wrong
// part fails at construction and not at first use.
FiscalCashRefundNegativeReplacementDraft::FiscalCashRefundNegativeReplacementDraft(
    const nlohmann::ordered_json& draft)
    : encoded_(fiscalCoreAnswerText(draft, kRefundReplacementDraftBudget)) {
  document();
  invoiceSnapshot();
  taxSummaries();
}

nlohmann::ordered_json FiscalCashRefundNegativeReplacementDraft::values() const {
  return readFiscalJson(encoded_);
}

nlohmann::ordered_json FiscalCashRefundNegativeReplacementDraft::document() const {
  return fiscalAnswerObject(values(), "document");
}

nlohmann::ordered_json FiscalCashRefundNegativeReplacementDraft::invoiceSnapshot() const {
  return fiscalAnswerObject(values(), "invoice_snapshot");
}

// Also checks each entry, so a caller may treat them as objects; an empty list passes this loop.
nlohmann::ordered_json FiscalCashRefundNegativeReplacementDraft::taxSummaries() const {
  Json summaries = fiscalAnswerList(values(), "tax_summaries");
  for (const Json& summary : summaries)
    if (!summary.is_object()) throw PosTypeError();
  return summaries;
}

// Private and without checks: it relies on fromCore having derived all three parts from one plan.
FiscalCashRefundCorrectionReplacementPlan::FiscalCashRefundCorrectionReplacementPlan(
    QString encoded, FiscalCashRefundPlan refund,
    std::optional<FiscalCashRefundNegativeReplacementDraft> negativeReplacement)
    : encoded_(std::move(encoded)),
      refund_(std::move(refund)),
      negativeReplacement_(std::move(negativeReplacement)) {}

FiscalCashRefundCorrectionReplacementPlan FiscalCashRefundCorrectionReplacementPlan::fromCore(
    const QString& text) {
  // A named local, so it lives until fromCore returns or throws; an unnamed temporary would end on
  // this line.
  const PosAcceptedNote acceptedInput("FiscalCashRefundCorrectionReplacementPlan.fromCore", text);
  const Json plan = readFiscalJson(text);
  QString encoded = fiscalCoreAnswerText(plan, kFiscalRefundReplacementBudget);
  // Read only to reject a bad fingerprint now; sourceFingerprint() decodes it again from the kept
  // text.
  fiscalAnswerString(plan, "source_fingerprint");
  FiscalCashRefundPlan refund(fiscalAnswerObject(plan, "refund"));
  std::optional<FiscalCashRefundNegativeReplacementDraft> negative;
  // Absent and null both leave the optional empty. Any other value must be a valid draft, or the
  // whole plan is refused.
  const Json draft = fiscalMemberOrNull(plan, "negative_replacement");
  if (!draft.is_null()) negative.emplace(draft);
  return FiscalCashRefundCorrectionReplacementPlan(std::move(encoded), std::move(refund),
                                                   std::move(negative));
}

// Parses the full text on each call, so a caller that needs several members should keep the
// result.
nlohmann::ordered_json FiscalCashRefundCorrectionReplacementPlan::values() const {
  return readFiscalJson(encoded_);
}

QString FiscalCashRefundCorrectionReplacementPlan::sourceFingerprint() const {
  return fiscalAnswerString(values(), "source_fingerprint");
}

}  // namespace pos
