/*
 * Builds the canonical request that settles a completed sale against its earlier advances, and
 * reads the core's projection for it. The snapshot's constructor checks the request's own facts,
 * then the source invoice, then each advance with its refunds, carrying one refund count through
 * all of them. Fiscal documents, original or correcting, pass through canonicalOriginalDocument,
 * which fills in defaults and normalises times before the values are encoded. The projection goes
 * the other way: fromCore keeps the answer as canonical text, and each getter decodes it and
 * checks the kind of the member it returns.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using CashFinalKeys = std::span<const std::string_view>;

constexpr qsizetype kCashFinalMaxZoneLength = 128;
constexpr size_t kCashFinalMaxSourceLines = 200;
constexpr size_t kCashFinalMaxAdvances = 1000;
constexpr size_t kCashFinalMaxInvoiceLines = 200;
constexpr size_t kCashFinalMaxTaxLines = 200;
// Used twice: for the refund list of one advance and for the refunds of all advances together.
constexpr size_t kCashFinalMaxRefunds = 1000;
constexpr size_t kCashFinalMaxSummaries = 12;
constexpr qsizetype kCashFinalMaxKeyLength = 100;
// In basis points, so 10000 is 100 % and 2100 is 21 %.
constexpr qint64 kCashFinalMaxRate = 10000;

// The string_view tables name the exact keys of an object. Names must not repeat within a table,
// because the check compares the object's size with the table's length.
constexpr std::string_view kCashFinalAdvanceKeys[] = {"payment",
                                                      "original_document",
                                                      "original_invoice",
                                                      "original_tax_summaries",
                                                      "original_tax_lines",
                                                      "refunds"};
constexpr std::string_view kCashFinalPaymentKeys[] = {"payment_no", "currency", "amount_minor",
                                                      "tip_amount_minor"};
constexpr std::string_view kCashFinalTaxLineKeys[] = {
    "line_key", "tax_class_code", "rate_basis_points", "treatment", "total_minor", "tax_minor"};
constexpr std::string_view kCashFinalRefundKeys[] = {
    "refund_no",           "occurred_at_utc",    "meal_amount_minor",       "tip_amount_minor",
    "correction_document", "correction_invoice", "correction_tax_summaries"};
constexpr std::string_view kCashFinalInvoiceKeys[] = {"version", "issuer_address_snapshot",
                                                      "lines"};
// Keys that a fiscal document must bring itself. The other permitted keys are those in
// cashFinalDocumentDefaults(); the two tables share no name, and a key in neither is refused.
const char* const kCashFinalRequiredDocumentKeys[] = {"system_identity",
                                                      "issued_date_snapshot",
                                                      "operation_at_snapshot",
                                                      "operation_date_snapshot",
                                                      "operation_timezone_snapshot",
                                                      "operation_date_rule_version",
                                                      "payment_basis_snapshot",
                                                      "fiscal_document_no",
                                                      "document_number_text",
                                                      "document_type",
                                                      "sif_mode_snapshot",
                                                      "provider_invoice_type_snapshot",
                                                      "previous_fiscal_record_hash",
                                                      "currency",
                                                      "subtotal_minor",
                                                      "tax_minor",
                                                      "total_minor",
                                                      "issuer_legal_name_snapshot",
                                                      "issuer_tax_identifier_snapshot",
                                                      "issued_at"};
// The first two are required keys; the last two are optional and default to null, which the
// normalising loop skips.
const char* const kCashFinalDocumentTimeKeys[] = {"operation_at_snapshot", "issued_at",
                                                  "previous_issued_at", "original_issued_at"};

// The optional keys of a fiscal document and what an absent one stands for.
const Json& cashFinalDocumentDefaults() {
  // Built on the first call and then shared, so callers must copy it before writing, as
  // canonicalOriginalDocument does.
  static const Json defaults = [] {
    Json out = Json::object();
    for (const char* key : {"previous_issued_date_snapshot", "original_issued_date_snapshot"}) {
      out[key] = "";
    }
    // The defaults differ in kind: a number here, null for times, lists and addresses, and an
    // empty string for the rest. Changing one alters the canonical text of each document that
    // leaves the key out.
    out["original_fiscal_document_id"] = 0;
    for (const char* key :
         {"rectification_method_snapshot", "rectification_reason_code", "fiscal_record_hash",
          "previous_document_number_text", "previous_issuer_tax_identifier"}) {
      out[key] = "";
    }
    out["previous_issued_at"] = nullptr;
    out["original_document_number_text"] = "";
    out["original_document_type"] = "";
    out["original_issued_at"] = nullptr;
    out["replaced_documents"] = nullptr;
    for (const char* key : {"recipient_name", "recipient_identifier_type", "recipient_identifier",
                            "recipient_identifier_country"}) {
      out[key] = "";
    }
    out["recipient_address_snapshot"] = nullptr;
    return out;
  }();
  return defaults;
}

[[noreturn]] void failCashFinal(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// Equal size plus the presence of each key leaves no room for an extra one. Five keys for a
// payment fail on size; four with one unknown name have the right size but miss a required key.
void requireCashFinalKeys(const Json& value, CashFinalKeys keys) {
  bool exact = value.is_object() && value.size() == keys.size();
  for (std::string_view key : keys) exact = exact && value.contains(key);
  if (!exact) failCashFinal("Exact final projection fields required");
}

// Hands back the same value so that the check can sit in a loop header. Null is refused here; an
// absent list has to be sent as [].
const Json& cashFinalList(const Json& value, size_t maxEntries) {
  if (!value.is_array() || value.size() > maxEntries) {
    failCashFinal("Explicit bounded final projection list required");
  }
  return value;
}

// By default negative numbers are allowed down to the same magnitude as positive ones, as
// correcting invoices need; callers pass a minimum where the sign matters.
qint64 cashFinalBounded(const Json& value, qint64 min = -kFiscalMaxSafeInteger) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  if (!number || *number < min || *number > kFiscalMaxSafeInteger) {
    failCashFinal("Bounded integer final projection amount required");
  }
  return *number;
}

// For amounts that may not be negative; zero passes.
qint64 cashFinalAmount(const Json& value) { return cashFinalBounded(value, 0); }

// Line keys and refund numbers.
bool isCashFinalSourceKey(const Json& value) {
  // Static, so the pattern is built once and reused. It needs at least one character; the length
  // is limited separately below.
  static const FiscalPattern pattern(u"[A-Za-z0-9:_-]+");
  if (!value.is_string()) return false;
  const QString text = fiscalText(value.get_ref<const std::string&>());
  return text.size() <= kCashFinalMaxKeyLength && pattern.matches(text);
}

bool isCashFinalQuantity(const Json& value) {
  // Up to eight digits without a leading zero, then optionally a point and one to four decimals:
  // 0.25 and 12 fit, while 01 and 1.23456 do not. There is no sign; a negative row shows it in its
  // amounts.
  static const FiscalPattern pattern(u"(0|[1-9][0-9]{0,7})(\\.[0-9]{1,4})?");
  return value.is_string() && pattern.matches(fiscalText(value.get_ref<const std::string&>()));
}

// A refund's instant: whole seconds or exactly three fraction digits, and Z.
bool isCashFinalRefundInstant(const Json& value) {
  static const FiscalPattern pattern(
      u"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{3})?Z");
  if (!value.is_string()) return false;
  const QString text = fiscalText(value.get_ref<const std::string&>());
  // The pattern alone admits a month 13, so the text must also yield an instant.
  return pattern.matches(text) && readFiscalReceiptInstant(text).has_value();
}

// The caller's set collects the line keys seen so far in one invoice, which is how a repeated key
// is found.
void checkCashFinalInvoiceLine(const Json& line, std::set<std::string>& keys) {
  requireCashFinalKeys(line, kFiscalInvoiceLineKeys);
  const Json& key = line.at("line_key");
  // Must come before the insert below, which reads the key as a string.
  if (!isCashFinalSourceKey(key)) failCashFinal("Exact final source identity required");
  // insert().second is false for a key already in the set, so a duplicate row fails with the same
  // message as a wrong currency or rate.
  const bool rowHolds =
      keys.insert(key.get<std::string>()).second && isFiscalTextMember(line, "currency", "EUR") &&
      line.at("description").is_string() && isCashFinalQuantity(line.at("quantity")) &&
      isFiscalIntegerWithin(line.at("tax_rate_basis_points"), 0, kCashFinalMaxRate) &&
      (isFiscalTextMember(line, "tax_treatment_code", "standard") ||
       isFiscalTextMember(line, "tax_treatment_code", "zero"));
  if (!rowHolds) failCashFinal("Exact original invoice row differs");
  // Negative rows are allowed as long as the parts add up: 1210 = 1000 + 210 holds, and so does
  // -1210 = -1000 + -210. A difference of one minor unit is refused.
  const qint64 amount = cashFinalBounded(line.at("amount_minor"));
  const qint64 taxable = cashFinalBounded(line.at("taxable_amount_minor"));
  const qint64 tax = cashFinalBounded(line.at("tax_minor"));
  // Each within 2^53 - 1: the sum stays inside 64 bits.
  if (amount != taxable + tax) failCashFinal("Exact original invoice row differs");
}

// Used for the source invoice, for each advance's original and for corrections with a meal part,
// so a change here affects all three.
void checkCashFinalInvoice(const Json& invoice) {
  requireCashFinalKeys(invoice, kCashFinalInvoiceKeys);
  if (!isFiscalIntegerWithin(invoice.at("version"), 1, 1) ||
      !invoice.at("issuer_address_snapshot").is_object()) {
    failCashFinal("Exact original invoice required");
  }
  const Json& lines = cashFinalList(invoice.at("lines"), kCashFinalMaxInvoiceLines);
  if (lines.empty()) failCashFinal("Original invoice has no rows");
  // A new set for each invoice: a line key must be unique within one invoice but may return in
  // another.
  std::set<std::string> keys;
  for (const Json& line : lines) checkCashFinalInvoiceLine(line, keys);
}

// An empty list passes, which the tip-only refund depends on.
void checkCashFinalTaxes(const Json& summaries) {
  for (const Json& summary : cashFinalList(summaries, kCashFinalMaxSummaries)) {
    requireCashFinalKeys(summary, kFiscalTaxSummaryKeys);
    if (!isFiscalTextMember(summary, "currency", "EUR") ||
        !isFiscalIntegerWithin(summary.at("tax_rate_basis_points"), 0, kCashFinalMaxRate)) {
      failCashFinal("Original tax group differs");
    }
    // Only the bounds matter here; the returned numbers are dropped and negative values pass.
    cashFinalBounded(summary.at("taxable_amount_minor"));
    cashFinalBounded(summary.at("tax_minor"));
  }
}

// Both amounts must be zero or more, and the payment number must be a ULID.
void checkCashFinalPayment(const Json& payment) {
  requireCashFinalKeys(payment, kCashFinalPaymentKeys);
  if (!fiscalTextFieldIs(payment, "payment_no", isFiscalUlid)) {
    failCashFinal("Exact original fiscal/payment identity required");
  }
  if (!isFiscalTextMember(payment, "currency", "EUR")) {
    failCashFinal("Original advance currency differs");
  }
  cashFinalAmount(payment.at("amount_minor"));
  cashFinalAmount(payment.at("tip_amount_minor"));
}

void checkCashFinalTaxLines(const Json& lines) {
  for (const Json& line : cashFinalList(lines, kCashFinalMaxTaxLines)) {
    requireCashFinalKeys(line, kCashFinalTaxLineKeys);
    // Parsed as a check only: the result is dropped, and the advance keeps the line's JSON as
    // given.
    FiscalPrepaymentTaxLine::fromJson(line);
  }
}

// The refund checked, its correction document in canonical form; `refundCount` counts the
// refunds of every advance so far.
Json checkedCashFinalRefund(const Json& refund, size_t& refundCount) {
  // The count includes the current refund, so the 1000th passes and the 1001st fails. Two advances
  // with 600 and 401 refunds each respect the bound of a single list, yet the last refund of the
  // second is refused.
  if (++refundCount > kCashFinalMaxRefunds) failCashFinal("Final correction history exceeds bound");
  requireCashFinalKeys(refund, kCashFinalRefundKeys);
  if (!isCashFinalSourceKey(refund.at("refund_no"))) {
    failCashFinal("Exact final source identity required");
  }
  if (!isCashFinalRefundInstant(refund.at("occurred_at_utc"))) {
    failCashFinal("Actual UTC millisecond required");
  }
  // Not negative after this call, so the branch below without a meal part means exactly 0.
  const qint64 meal = cashFinalAmount(refund.at("meal_amount_minor"));
  cashFinalAmount(refund.at("tip_amount_minor"));
  const Json& summaries = refund.at("correction_tax_summaries");
  // Runs before the split, so a tip-only refund must also send a list: [] is accepted and null is
  // not.
  checkCashFinalTaxes(summaries);
  // A copy in which only the correction document is replaced; the other members go into the
  // request as they came.
  Json out = refund;
  // With meal 500 and tip 100 the correction must be a full document with an invoice. With meal 0
  // both must be null and the summaries empty, since a tip alone has no fiscal record to show.
  if (meal > 0) {
    out["correction_document"] = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
        refund.at("correction_document"));
    checkCashFinalInvoice(refund.at("correction_invoice"));
  } else if (!refund.at("correction_document").is_null() ||
             !refund.at("correction_invoice").is_null() || !summaries.empty()) {
    failCashFinal("Pure tip cannot create a fiscal record");
  }
  return out;
}

// Returns the advance with its documents in canonical form and everything else unchanged. The
// reference to refundCount belongs to the constructor and must be the same for all advances.
Json checkedCashFinalAdvance(const Json& advance, size_t& refundCount) {
  requireCashFinalKeys(advance, kCashFinalAdvanceKeys);
  checkCashFinalPayment(advance.at("payment"));
  Json out = advance;
  out["original_document"] =
      FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(advance.at("original_document"));
  checkCashFinalInvoice(advance.at("original_invoice"));
  checkCashFinalTaxes(advance.at("original_tax_summaries"));
  checkCashFinalTaxLines(advance.at("original_tax_lines"));
  // Collected anew because each refund may come back changed; the caller's list stays untouched.
  Json refunds = Json::array();
  for (const Json& refund : cashFinalList(advance.at("refunds"), kCashFinalMaxRefunds)) {
    refunds.push_back(checkedCashFinalRefund(refund, refundCount));
  }
  out["refunds"] = std::move(refunds);
  return out;
}

// The request instant of the completion, once the request's own facts are checked.
QString cashFinalCompletedAt(const Json& advances, const FiscalInstant& completedAt,
                             const QString& environment, const QString& issueTimezone,
                             size_t sourceLines) {
  // A completion that is not in UTC becomes an empty optional and fails below with the other
  // facts.
  const std::optional<QString> instant =
      completedAt.isUtc() ? fiscalRequestInstantText(completedAt) : std::nullopt;
  // is_array stands before the size tests because size() also gives a number for objects and
  // scalars. Exactly 1000 advances and 200 source lines still pass; none of either is refused.
  const bool holds =
      (environment == QLatin1String("test") || environment == QLatin1String("production")) &&
      instant && !issueTimezone.isEmpty() && issueTimezone.size() <= kCashFinalMaxZoneLength &&
      sourceLines >= 1 && sourceLines <= kCashFinalMaxSourceLines && advances.is_array() &&
      !advances.empty() && advances.size() <= kCashFinalMaxAdvances;
  if (!holds) failCashFinal("Exact final consumption source required");
  // Can be dereferenced because an empty instant has already made the check above throw.
  return *instant;
}

bool isCashFinalDocumentKey(const std::string& key) {
  for (const char* required : kCashFinalRequiredDocumentKeys) {
    if (key == required) return true;
  }
  return cashFinalDocumentDefaults().contains(key);
}

}  // namespace

// The lines are moved into the member, so the body has to use sourceLines_; the parameter is left
// moved-from.
FiscalCashFinalPrepaymentSnapshot::FiscalCashFinalPrepaymentSnapshot(
    const nlohmann::ordered_json& advances, const FiscalInstant& completedAt,
    const QString& environment, const QString& issueTimezone,
    const nlohmann::ordered_json& sourceInvoice, std::vector<FiscalPrepaymentTaxLine> sourceLines)
    : environment_(environment),
      completedAt_(completedAt),
      issueTimezone_(issueTimezone),
      sourceLines_(std::move(sourceLines)) {
  // Goes first because it proves that advances is a bounded, non-empty array before the loop below
  // walks it.
  const QString completedAtUtc = cashFinalCompletedAt(advances, completedAt_, environment_,
                                                      issueTimezone_, sourceLines_.size());
  checkCashFinalInvoice(sourceInvoice);
  // Declared outside the loop so that the limit covers the refunds of all advances; inside, it
  // would restart for each one.
  size_t refundCount = 0;
  Json checked = Json::array();
  for (const Json& advance : advances) {
    checked.push_back(checkedCashFinalAdvance(advance, refundCount));
  }
  Json lines = Json::array();
  for (const FiscalPrepaymentTaxLine& line : sourceLines_) lines.push_back(line.toJson());

  // Assembled from the checked copies, not from the caller's advances, so documents with defaults
  // and normalised times are what gets encoded.
  Json request = Json::object();
  request["version"] = 1;
  request["environment"] = fiscalUtf8(environment_);
  request["currency"] = "EUR";
  request["completed_at_utc"] = fiscalUtf8(completedAtUtc);
  request["issue_timezone"] = fiscalUtf8(issueTimezone_);
  request["source_invoice"] = sourceInvoice;
  request["source_lines"] = std::move(lines);
  request["advances"] = std::move(checked);
  // Last step, so encoded_ is set only for a request that passed each check; values() reads
  // nothing but this text.
  encoded_ = fiscalCanonicalJson(request, kFiscalCashFinalPrepaymentBudget);
}

// The order matters: missing and unknown keys are refused first, then defaults are filled in,
// times normalised and finally values checked. By then each permitted key exists, so reading one
// can no longer fail for absence.
nlohmann::ordered_json FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
    const nlohmann::ordered_json& value) {
  if (!value.is_object()) failCashFinal("Exact final projection fields required");
  for (const char* key : kCashFinalRequiredDocumentKeys) {
    if (!value.contains(key)) failCashFinal("Exact final projection fields required");
  }
  for (const auto& [key, member] : value.items()) {
    if (!isCashFinalDocumentKey(key)) failCashFinal("Exact final projection fields required");
  }
  // Defaults first, then the given members over them. A document that leaves out recipient_name
  // gets "", while an explicit null replaces the default and stays null.
  Json document = cashFinalDocumentDefaults();
  for (const auto& [key, member] : value.items()) document[key] = member;
  for (const char* key : kCashFinalDocumentTimeKeys) {
    // A reference into the document, so the assignment below stores the normalised time in place.
    Json& time = document[key];
    if (time.is_null()) continue;
    if (!time.is_string()) failCashFinal("Exact original RFC3339 time required");
    time = fiscalUtf8(normalizeOriginalTime(fiscalText(time.get_ref<const std::string&>())));
  }
  if (!fiscalTextFieldIs(document, "fiscal_document_no", isFiscalUlid)) {
    failCashFinal("Exact original fiscal/payment identity required");
  }
  // The loop above lets a null issued_at through, so it is required to be a string here. Only date
  // rule version 2 is accepted, whereas the refund replacement request accepts only version 1; the
  // same document cannot serve both.
  if (!isFiscalTextMember(document, "currency", "EUR") || !document.at("issued_at").is_string() ||
      !isFiscalIntegerWithin(document.at("operation_date_rule_version"), 2, 2) ||
      !document.at("payment_basis_snapshot").is_string()) {
    failCashFinal("Original rule-2 document required");
  }
  // Only the bounds are checked; totals may be negative, as in a correction.
  for (const char* key : {"total_minor", "subtotal_minor", "tax_minor"}) {
    cashFinalBounded(document.at(key));
  }
  return document;
}

nlohmann::ordered_json FiscalCashFinalPrepaymentSnapshot::values() const {
  return readFiscalJson(encoded_);
}

// Reads no single member, so a projection with a wrong part is still constructed and the error
// appears in the getter that reads that part.
FiscalCashFinalPrepaymentProjection FiscalCashFinalPrepaymentProjection::fromCore(
    const QString& text) {
  const PosAcceptedNote acceptedInput("FiscalCashFinalPrepaymentProjection.fromCore", text);
  return FiscalCashFinalPrepaymentProjection(
      fiscalCoreAnswerText(readFiscalJson(text), kFiscalCashFinalPrepaymentProjectionBudget));
}

nlohmann::ordered_json FiscalCashFinalPrepaymentProjection::values() const {
  return readFiscalJson(encoded_);
}

nlohmann::ordered_json FiscalCashFinalPrepaymentProjection::plan() const {
  return fiscalAnswerObject(values(), "plan");
}

namespace {

// Returns a copy whose entries are all objects; an empty list passes, and another kind of entry
// throws PosTypeError.
Json cashFinalObjectList(const Json& answer, const char* key) {
  Json list = fiscalAnswerList(answer, key);
  for (const Json& entry : list) {
    if (!entry.is_object()) throw PosTypeError();
  }
  return list;
}

// Null is a valid answer here and is passed on. The result must be a copy: callers pass the
// temporary from values(), which is gone once their return statement ends.
Json cashFinalObjectOrNull(const Json& answer, const char* key) {
  const Json& member = fiscalAnswerMember(answer, key);
  if (!member.is_null() && !member.is_object()) throw PosTypeError();
  return member;
}

}  // namespace

nlohmann::ordered_json FiscalCashFinalPrepaymentProjection::lineSources() const {
  return cashFinalObjectList(values(), "line_sources");
}

nlohmann::ordered_json FiscalCashFinalPrepaymentProjection::taxSummaries() const {
  return cashFinalObjectList(values(), "tax_summaries");
}

// May be null, so a caller has to test for that before reading members; the same holds for
// documentFacts().
nlohmann::ordered_json FiscalCashFinalPrepaymentProjection::invoiceSnapshot() const {
  return cashFinalObjectOrNull(values(), "invoice_snapshot");
}

nlohmann::ordered_json FiscalCashFinalPrepaymentProjection::documentFacts() const {
  return cashFinalObjectOrNull(values(), "document_facts");
}

QString FiscalCashFinalPrepaymentProjection::sourceFingerprint() const {
  return fiscalAnswerString(values(), "source_fingerprint");
}

}  // namespace pos
