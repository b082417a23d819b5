/*
 * Turns the cash refunds actually paid out after a partial void of a prepaid order into the
 * checked request for its final invoice. One entry point takes a single advance, the other
 * several; both first decode the plan again against its adjustment, so later steps read a plan
 * known to fit that request. The refunds are then held against that plan, and the result is kept
 * as canonical JSON beside the plan's text. The several-advance form also runs all its documents
 * through one shared register of used numbers, advances before refunds, then matches the surviving
 * order line to its original and builds the core's financial input once to prove that it can be
 * built within its budget.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using PreciseFinalKeys = std::initializer_list<const char*>;

// The final request embeds the whole adjustment request plus the refunds, yet has the same limit
// as the adjustment alone. An adjustment close to the limit can therefore pass by itself and still
// fail here once its refunds are added.
constexpr qint64 kPreciseFinalBudget = kFiscalPrepaidAdjustmentBudget;
constexpr size_t kPreciseFinalMaxAdvances = 1000;
constexpr size_t kPreciseFinalMaxRefunds = 1000;

// Earlier and actual refunds share this one shape, so a key added here becomes mandatory for both.
// A named initializer_list keeps its backing array alive as long as itself, which is why these
// lists can be passed by value throughout.
const PreciseFinalKeys kPreciseFinalRefundKeys = {
    "refund_no",           "occurred_at_utc",    "meal_amount_minor",       "tip_amount_minor",
    "correction_document", "correction_invoice", "correction_tax_summaries"};
// The version is held to 1, and the address and lines are compared with the advance and the plan,
// only in the several-advance form, by isPlannedPreciseFinalCorrection.
const PreciseFinalKeys kPreciseFinalInvoiceKeys = {"version", "issuer_address_snapshot", "lines"};
// What a correction carries over unchanged from the document it corrects.
const PreciseFinalKeys kPreciseFinalIdentityKeys = {
    "issuer_tax_identifier_snapshot", "issuer_legal_name_snapshot",  "recipient_name",
    "recipient_identifier_type",      "recipient_identifier",        "recipient_identifier_country",
    "recipient_address_snapshot",     "operation_at_snapshot",       "operation_date_snapshot",
    "operation_timezone_snapshot",    "operation_date_rule_version", "payment_basis_snapshot"};

// Being noreturn lets callers dereference an optional straight after a failed test of it, as
// preciseFinalUtc does.
[[noreturn]] void failPreciseFinal(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// The exact field set: a map of exactly these keys, no optional ones; a copy.
Json preciseFinalFields(const Json& value, PreciseFinalKeys keys) {
  // Equal size together with the presence of every listed key rules out extra keys, but only while
  // a list names no key twice. A list with a duplicate could never be satisfied by the right
  // object.
  if (!value.is_object() || value.size() != keys.size()) {
    failPreciseFinal("Exact precise final fields required");
  }
  for (const char* key : keys) {
    if (!value.contains(key)) failPreciseFinal("Exact precise final fields required");
  }
  return value;
}

// A member where a map is read without a shape rule of its own: anything else is a type error.
const Json& preciseFinalMember(const Json& object, const char* key) {
  if (!object.is_object()) throw PosTypeError();
  const auto found = object.find(key);
  if (found == object.end()) throw PosTypeError();
  // The result points into the argument, so the object passed in must outlive it. Nested calls are
  // fine as long as the outermost object is a named value.
  return *found;
}

// Checks an operation key, refund number or similar reference, with validateFiscalReference as the
// sole judge of what is allowed.
void checkPreciseFinalReference(const Json& value) {
  // A value that is no text goes in as a null QString, so that it fails with the reference check's
  // own error. The next line relies on that call throwing, because get_ref needs a string.
  if (!value.is_string()) validateFiscalReference(QString());
  validateFiscalReference(fiscalText(value.get_ref<const std::string&>()));
}

// A value that is no strict integer compares as unequal instead of raising an error, so this can
// sit inside the long conditions below.
bool isPreciseFinalInteger(const Json& value, qint64 expected) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  return number && *number == expected;
}

// Gives nothing both for a missing member and for one that is no integer. Callers must test the
// result before using it, or compare the optional itself, since an empty one equals no number.
std::optional<qint64> preciseFinalInteger(const Json& object, const char* key) {
  return fiscalStrictInteger(fiscalMemberOrNull(object, key));
}

// Compares canonical encodings instead of the objects, because ordered_json keeps insertion order
// and its own equality would tell apart two maps that differ only in key order. The canonical
// writer's errors, such as one for passing the budget, come through to the caller.
bool samePreciseFinalJson(const Json& a, const Json& b) {
  return fiscalCanonicalJsonUtf8(a, kPreciseFinalBudget) ==
         fiscalCanonicalJsonUtf8(b, kPreciseFinalBudget);
}

// Both sides are read with null standing in for a missing key, so a field absent from one document
// and null in the other counts as unchanged.
bool samePreciseFinalMember(const Json& a, const Json& b, const char* key) {
  return samePreciseFinalJson(fiscalMemberOrNull(a, key), fiscalMemberOrNull(b, key));
}

// The strict UTC instant of a refund or void: 1 to 3 fraction digits, Z.
FiscalInstant preciseFinalUtc(const Json& value) {
  const std::optional<FiscalInstant> instant =
      value.is_string() ? readFiscalReceiptInstant(fiscalText(value.get_ref<const std::string&>()))
                        : std::nullopt;
  if (!instant) failPreciseFinal("Exact actual UTC millisecond required");
  return *instant;
}

// An instant with its zone, as documents state them; nothing for anything else.
std::optional<FiscalInstant> preciseFinalZoned(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return readFiscalZonedInstant(fiscalText(value.get_ref<const std::string&>()));
}

// Has to hold before preciseFinalRequest is called, since that function dereferences the text form
// without testing it. Both entry points check it ahead of building the request.
bool isPreciseFinalCompletion(const FiscalInstant& completedAt) {
  return completedAt.isUtc() && completedAt.hasWholeMilliseconds() &&
         fiscalRequestInstantText(completedAt).has_value();
}

// Compares field by field and stops at the first difference. Callers run it after the number, time
// and amount checks, so that a changed identity gets an error message of its own.
bool hasPreciseFinalIdentity(const Json& correction, const Json& document) {
  for (const char* key : kPreciseFinalIdentityKeys) {
    if (!samePreciseFinalMember(correction, document, key)) return false;
  }
  return true;
}

// Whether a correction names the document it corrects as that document states itself.
bool correctsPreciseFinalDocument(const Json& correction, const Json& document) {
  return samePreciseFinalJson(fiscalMemberOrNull(correction, "original_document_number_text"),
                              fiscalMemberOrNull(document, "document_number_text")) &&
         samePreciseFinalJson(fiscalMemberOrNull(correction, "original_document_type"),
                              fiscalMemberOrNull(document, "document_type")) &&
         samePreciseFinalJson(fiscalMemberOrNull(correction, "original_issued_at"),
                              fiscalMemberOrNull(document, "issued_at")) &&
         samePreciseFinalJson(fiscalMemberOrNull(correction, "original_issued_date_snapshot"),
                              fiscalMemberOrNull(document, "issued_date_snapshot"));
}

// The three sets no number may enter twice, across advances, earlier and actual refunds.
struct PreciseFinalNumbers {
  std::set<std::string> numbers;
  std::set<std::string> documents;
  std::set<std::string> texts;

  // The prefix keeps text and other JSON apart: the text "5" is stored as s5 and the number 5 as
  // 5. No dumped non-text value begins with s, so the two cannot collide. A missing number is
  // stored as null, which means that a second missing one is refused as a duplicate.
  static bool added(std::set<std::string>& set, const Json& value) {
    return set.insert(value.is_string() ? "s" + value.get<std::string>() : value.dump()).second;
  }
  // A refund or payment number and its document's number and number text, each new.
  bool addAll(const Json& number, const Json& document) {
    // All three inserts run before the results are combined, so one duplicate does not stop the
    // other two values from being recorded. Payment and refund numbers share the first set, and a
    // refund may therefore not reuse the number of a payment.
    const bool first = added(numbers, number);
    const bool second = added(documents, fiscalMemberOrNull(document, "fiscal_document_no"));
    const bool third = added(texts, fiscalMemberOrNull(document, "document_number_text"));
    return first && second && third;
  }
};

// Builds the one request layout that both entry points encode. The completion instant must already
// have passed isPreciseFinalCompletion, or the dereference below has no value to read.
Json preciseFinalRequest(const Json& adjustment, Json refunds, const FiscalInstant& completedAt,
                         const QString& issueTimezone) {
  Json request = Json::object();
  request["version"] = 1;
  request["adjustment"] = adjustment;
  request["refunds"] = std::move(refunds);
  request["completed_at_utc"] = fiscalUtf8(*fiscalRequestInstantText(completedAt));
  request["issue_timezone"] = fiscalUtf8(issueTimezone);
  return request;
}

// A plan object does not show which adjustment it was decoded for. Decoding its text again with
// this snapshot throws if the plan belongs to another request, and callers should read only the
// returned plan from then on.
FiscalPrepaidConsumptionAdjustmentPlan reverifiedPreciseFinalPlan(
    const FiscalPrepaidConsumptionAdjustmentPlan& plan,
    const FiscalPrepaidConsumptionAdjustmentSnapshot& adjustment) {
  // The kept text is already the plan's canonical JSON within the budget.
  return FiscalPrepaidConsumptionAdjustmentPlan::fromCore(plan.encoded(), adjustment);
}

// Sums over all advances: with one refund on the first and none on the second the result is 1. The
// total alone does not say which advance holds the refund, so the several-advance form tests that
// separately.
qint64 preciseFinalPriorRefundCount(const Json& advances) {
  qint64 count = 0;
  for (const Json& advance : advances) count += advance.at("refunds").size();
  return count;
}

// The step of the several-advance form that checks one earlier refund of an advance.
Json checkedPreciseFinalPriorRefund(const Json& given, const Json& document,
                                    const FiscalInstant& issuedAt, const FiscalInstant& adjustedAt,
                                    PreciseFinalNumbers& numbers) {
  // Works on a copy, because the correction document is replaced by its canonical form before
  // anything is compared. The reference to it further down is taken only after that replacement.
  Json refund = preciseFinalFields(given, kPreciseFinalRefundKeys);
  const FiscalInstant at = preciseFinalUtc(refund.at("occurred_at_utc"));
  refund["correction_document"] = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
      refund.at("correction_document"));
  checkPreciseFinalReference(refund.at("refund_no"));
  const Json& correction = refund.at("correction_document");
  const std::optional<qint64> meal = fiscalStrictInteger(refund.at("meal_amount_minor"));
  const std::optional<FiscalInstant> correctedAt =
      preciseFinalZoned(fiscalMemberOrNull(correction, "issued_at"));
  // The refund must lie between the issue of its advance and the adjustment, both ends included,
  // and its correction must be issued at the same instant. Amounts are positive on the refund and
  // negative on the document: a meal amount of 500 needs a correction total of -500. Tips must be
  // 0.
  const bool holds = numbers.addAll(refund.at("refund_no"), correction) &&
                     issuedAt.microsecondsSinceEpoch() <= at.microsecondsSinceEpoch() &&
                     at.microsecondsSinceEpoch() <= adjustedAt.microsecondsSinceEpoch() &&
                     correctedAt &&
                     correctedAt->microsecondsSinceEpoch() == at.microsecondsSinceEpoch() &&
                     isPreciseFinalInteger(refund.at("tip_amount_minor"), 0) && meal && *meal > 0 &&
                     isPreciseFinalInteger(fiscalMemberOrNull(correction, "total_minor"), -*meal) &&
                     isFiscalTextMember(correction, "document_type", "credit_note") &&
                     correctsPreciseFinalDocument(correction, document);
  if (!holds) failPreciseFinal("Exact original prior B06 identity/time required");
  if (!hasPreciseFinalIdentity(correction, document)) {
    failPreciseFinal("Original B06 changed its original identity");
  }
  return refund;
}

// The advances of the several-advance form, checked and indexed by payment number.
std::map<std::string, const Json*> checkedPreciseFinalAdvances(const Json& advances,
                                                               const FiscalInstant& adjustedAt,
                                                               const QString& issueTimezone,
                                                               PreciseFinalNumbers& numbers) {
  // The map holds pointers into the given advances, so the JSON they come from must stay alive and
  // unmodified for as long as the map is used. In multiple() that is the local request.
  std::map<std::string, const Json*> byPayment;
  const std::string zone = fiscalUtf8(issueTimezone);
  for (const Json& advance : advances) {
    const Json& payment = advance.at("payment");
    const Json& document = advance.at("original_document");
    const std::optional<FiscalInstant> issuedAt =
        preciseFinalZoned(fiscalMemberOrNull(document, "issued_at"));
    // The time zone given for the final invoice must be the one every advance was issued in. The
    // issue time is tested for presence before it is compared, and the loop over refunds below
    // dereferences it on the strength of this check.
    const bool holds = isPreciseFinalInteger(payment.at("tip_amount_minor"), 0) &&
                       isFiscalTextMember(document, "operation_timezone_snapshot", zone) &&
                       numbers.addAll(payment.at("payment_no"), document) && issuedAt &&
                       issuedAt->microsecondsSinceEpoch() <= adjustedAt.microsecondsSinceEpoch();
    if (!holds) failPreciseFinal("Unchanged complete original advances required");
    for (const Json& refund : advance.at("refunds")) {
      // The call is made for its errors and for the numbers it records; the canonical copy it
      // returns is not used, and the advance stays as the adjustment request states it.
      checkedPreciseFinalPriorRefund(refund, document, *issuedAt, adjustedAt, numbers);
    }
    // The register has already refused a repeated payment number, so emplace does not silently
    // drop an advance here.
    byPayment.emplace(payment.at("payment_no").get<std::string>(), &advance);
  }
  return byPayment;
}

// Whether an actual correction is the one the refund entry's plan describes for its advance.
bool isPlannedPreciseFinalCorrection(const Json& refund, const Json& plan, const Json& advance,
                                     const FiscalInstant& at) {
  // Expects a refund whose document is canonical and whose invoice has passed the exact key check,
  // because members are read with at(). The caller does both first.
  const Json& correction = refund.at("correction_document");
  const Json& invoice = refund.at("correction_invoice");
  const Json& document = advance.at("original_document");
  const std::optional<qint64> planMeal = preciseFinalInteger(plan, "meal_amount_minor");
  const std::optional<qint64> planTaxable = preciseFinalInteger(plan, "taxable_amount_minor");
  const std::optional<qint64> planTax = preciseFinalInteger(plan, "tax_minor");
  // The three plan amounts are dereferenced and negated in the long condition that follows, so it
  // must not be reached without them.
  if (!planMeal || !planTaxable || !planTax) return false;
  const std::optional<FiscalInstant> correctedAt =
      preciseFinalZoned(fiscalMemberOrNull(correction, "issued_at"));
  const Json replaced = fiscalMemberOrNull(correction, "replaced_documents");
  const Json invoiceType = fiscalMemberOrNull(plan, "invoice_type");
  // The plan states positive amounts and the credit note their negatives. With a planned meal of
  // 1100, taxable 1000 and tax 100, the refund must say 1100 and the correction total -1100,
  // subtotal -1000 and tax -100. Lines and tax summaries must equal the plan's as canonical JSON,
  // while the issuer address comes from the advance's own invoice.
  return isPreciseFinalInteger(refund.at("meal_amount_minor"), *planMeal) &&
         isPreciseFinalInteger(refund.at("tip_amount_minor"), 0) &&
         isPreciseFinalInteger(fiscalMemberOrNull(plan, "amount_minor"), *planMeal) &&
         isPreciseFinalInteger(fiscalMemberOrNull(plan, "tip_amount_minor"), 0) &&
         fiscalMemberOrNull(plan, "requires_correction") == Json(true) &&
         isFiscalTextMember(correction, "document_type", "credit_note") &&
         isFiscalTextMember(correction, "sif_mode_snapshot", "verifactu") &&
         invoiceType.is_string() &&
         isFiscalTextMember(correction, "provider_invoice_type_snapshot",
                            invoiceType.get_ref<const std::string&>()) &&
         isFiscalTextMember(correction, "rectification_method_snapshot", "differences") &&
         isFiscalTextMember(correction, "rectification_reason_code", "refund_or_price_change") &&
         isPreciseFinalInteger(fiscalMemberOrNull(correction, "original_fiscal_document_id"), 0) &&
         isPreciseFinalInteger(fiscalMemberOrNull(correction, "total_minor"), -*planMeal) &&
         isPreciseFinalInteger(fiscalMemberOrNull(correction, "subtotal_minor"), -*planTaxable) &&
         isPreciseFinalInteger(fiscalMemberOrNull(correction, "tax_minor"), -*planTax) &&
         correctedAt && correctedAt->microsecondsSinceEpoch() == at.microsecondsSinceEpoch() &&
         correctsPreciseFinalDocument(correction, document) &&
         isPreciseFinalInteger(invoice.at("version"), 1) &&
         (replaced.is_null() || (replaced.is_array() && replaced.empty())) &&
         samePreciseFinalJson(invoice.at("lines"), fiscalMemberOrNull(plan, "lines")) &&
         samePreciseFinalJson(
             invoice.at("issuer_address_snapshot"),
             fiscalMemberOrNull(advance.at("original_invoice"), "issuer_address_snapshot")) &&
         samePreciseFinalJson(refund.at("correction_tax_summaries"),
                              fiscalMemberOrNull(plan, "tax_summaries"));
}

// The actual refunds of the several-advance form, each against the refund entry at its place.
Json checkedPreciseFinalActualRefunds(const Json& refunds, const Json& entries,
                                      const std::map<std::string, const Json*>& advances,
                                      const FiscalInstant& adjustedAt,
                                      const FiscalInstant& completedAt,
                                      PreciseFinalNumbers& numbers) {
  Json checked = Json::array();
  // Starting from the adjustment means that no refund may precede it. The value then moves along
  // with each accepted refund, so times may repeat but not go back: after refunds at 10:00:01.000
  // and 10:00:01.000, one at 10:00:00.500 is refused.
  qint64 previous = adjustedAt.microsecondsSinceEpoch();
  for (size_t i = 0; i < refunds.size(); ++i) {
    Json refund = preciseFinalFields(refunds[i], kPreciseFinalRefundKeys);
    checkPreciseFinalReference(refund.at("refund_no"));
    const FiscalInstant at = preciseFinalUtc(refund.at("occurred_at_utc"));
    refund["correction_document"] = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
        refund.at("correction_document"));
    refund["correction_invoice"] =
        preciseFinalFields(refund.at("correction_invoice"), kPreciseFinalInvoiceKeys);

    // Refunds are matched to plan entries by position, so they must arrive in plan order. The
    // caller has made sure that both lists have the same length, which keeps this index in range.
    const Json& entry = entries[i];
    const Json paymentNo = fiscalMemberOrNull(entry, "payment_no");
    const auto named =
        paymentNo.is_string() ? advances.find(paymentNo.get<std::string>()) : advances.end();
    const Json* advance = named == advances.end() ? nullptr : named->second;
    const Json& correction = refund.at("correction_document");
    // The null test must come first, since the following terms dereference the advance. Numbers
    // are entered in the same register as the advances and earlier refunds, so an actual refund
    // cannot reuse any of theirs.
    const bool holds =
        advance != nullptr &&
        samePreciseFinalJson(
            fiscalMemberOrNull(entry, "original_document_no"),
            fiscalMemberOrNull(advance->at("original_document"), "fiscal_document_no")) &&
        numbers.addAll(refund.at("refund_no"), correction) &&
        previous <= at.microsecondsSinceEpoch() &&
        at.microsecondsSinceEpoch() <= completedAt.microsecondsSinceEpoch() &&
        isPlannedPreciseFinalCorrection(refund, fiscalMemberOrNull(entry, "plan"), *advance, at);
    if (!holds) failPreciseFinal("Ordered actual exact R differs from sole plan");
    if (!hasPreciseFinalIdentity(correction, advance->at("original_document"))) {
      failPreciseFinal("Actual R changed immutable original identity");
    }
    previous = at.microsecondsSinceEpoch();
    // Moving the refund leaves the reference to its correction document unusable, so this has to
    // stay the last step of the loop body.
    checked.push_back(std::move(refund));
  }
  return checked;
}

// Keeps the order in which the source lists its lines.
Json preciseFinalTaxLines(const FiscalOriginalOrderPrepaymentSource& source) {
  Json lines = Json::array();
  for (const FiscalPrepaymentTaxLine& line : source.sourceLines()) lines.push_back(line.toJson());
  return lines;
}

// A plain search is enough here, as it runs at most once per draft item in
// preciseOriginalLineKeys.
bool hasPreciseFinalTaxLine(const FiscalOriginalOrderPrepaymentSource& source,
                            const QString& lineKey) {
  for (const FiscalPrepaymentTaxLine& line : source.sourceLines()) {
    if (line.lineKey() == lineKey) return true;
  }
  return false;
}

// Encoding the pair as a JSON array keeps the boundary between its parts: "a" with "bc" and "ab"
// with "c" give different keys, which joined text would not. preciseOriginalLineKeys builds its
// lookup key from the same two fields in the same order, and the two must stay alike.
std::string preciseFinalRootKey(const Json& item) {
  return fiscalCanonicalJsonUtf8(
      Json::array({item.at("source_operation_key"), item.at("line_key")}));
}

}  // namespace

// The form for exactly one advance and one refund. The members are set only at the end, after
// every check has passed.
FiscalPrepaidConsumptionFinalSnapshot::FiscalPrepaidConsumptionFinalSnapshot(
    const nlohmann::ordered_json& refund,
    const FiscalPrepaidConsumptionAdjustmentSnapshot& adjustment,
    const FiscalPrepaidConsumptionAdjustmentPlan& plan, const FiscalInstant& completedAt,
    const QString& issueTimezone) {
  const FiscalPrepaidConsumptionAdjustmentPlan verified =
      reverifiedPreciseFinalPlan(plan, adjustment);
  Json checked = preciseFinalFields(refund, kPreciseFinalRefundKeys);

  const Json request = readFiscalJson(adjustment.encode());
  const Json& advances = request.at("advances");
  const Json answer = readFiscalJson(verified.encoded());
  const Json& financial = answer.at("financial");
  const Json& finalPlan = financial.at("final_plan");
  const Json& entries = financial.at("refunds");
  const qint64 required = financial.at("required_refund_minor").get<qint64>();
  // The count is tested before the first advance is read, and each further fact is only looked at
  // inside this branch.
  bool holds = advances.size() == 1;
  if (holds) {
    const Json& advance = advances.front();
    const size_t priorRefunds = advance.at("refunds").size();
    const std::optional<qint64> finalTotal = preciseFinalInteger(finalPlan, "total_minor");
    // Two outcomes are accepted. Either the advance had no earlier refund and the final invoice is
    // zero in total and tax, or it had exactly one and a positive total remains. A zero final
    // after an earlier refund fits neither. Comparing the optional with 0 is false when the total
    // is missing.
    const bool nothingLeft = priorRefunds == 0 && finalTotal == 0 &&
                             isPreciseFinalInteger(fiscalMemberOrNull(finalPlan, "tax_minor"), 0);
    const bool somethingLeft = priorRefunds == 1 && finalTotal && *finalTotal > 0;
    // The refund must return exactly the amount the plan requires, with no tip: if 700 is
    // required, 699 and 701 both fail. The completion check also belongs here because the request
    // built below depends on it.
    holds = (nothingLeft || somethingLeft) && entries.size() == 1 && required > 0 &&
            isPreciseFinalCompletion(completedAt) &&
            isFiscalTextMember(advance.at("original_document"), "operation_timezone_snapshot",
                               fiscalUtf8(issueTimezone)) &&
            isPreciseFinalInteger(checked.at("meal_amount_minor"), required) &&
            isPreciseFinalInteger(checked.at("tip_amount_minor"), 0) &&
            checked.at("occurred_at_utc").is_string() &&
            checked.at("correction_tax_summaries").is_array();
  }
  if (!holds) failPreciseFinal("Exact actual-R finite final source required");

  const std::optional<FiscalInstant> refundedAt = preciseFinalZoned(checked.at("occurred_at_utc"));
  // Completion at the same instant as the refund is accepted; only an earlier one fails.
  if (!refundedAt || !refundedAt->hasWholeMilliseconds() ||
      completedAt.microsecondsSinceEpoch() < refundedAt->microsecondsSinceEpoch()) {
    failPreciseFinal("Actual R must precede fulfillment");
  }
  checkPreciseFinalReference(checked.at("refund_no"));
  checked["correction_document"] = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
      checked.at("correction_document"));

  // The request carries the adjustment as read back from its own encoding and the refund with its
  // canonical correction document. Exceeding the budget throws before either member is set.
  encoded_ = fiscalCanonicalJson(
      preciseFinalRequest(request, Json::array({std::move(checked)}), completedAt, issueTimezone),
      kPreciseFinalBudget);
  plan_ = verified.encoded();
}

// The form for two or more advances. Its refunds are given as a list in the order of the plan's
// refund entries.
FiscalPrepaidConsumptionFinalSnapshot FiscalPrepaidConsumptionFinalSnapshot::multiple(
    const nlohmann::ordered_json& refunds,
    const FiscalPrepaidConsumptionAdjustmentSnapshot& adjustment,
    const FiscalPrepaidConsumptionAdjustmentPlan& plan, const FiscalInstant& completedAt,
    const QString& issueTimezone) {
  const FiscalPrepaidConsumptionAdjustmentPlan verified =
      reverifiedPreciseFinalPlan(plan, adjustment);
  const Json request = readFiscalJson(adjustment.encode());
  const Json& advances = request.at("advances");
  // One read of the plan for its final plan, refund entries and required refund.
  const Json answer = readFiscalJson(verified.encoded());
  const Json& financial = answer.at("financial");
  const Json& finalPlan = financial.at("final_plan");
  const std::optional<qint64> finalTotal = preciseFinalInteger(finalPlan, "total_minor");
  const std::optional<qint64> finalRemaining = preciseFinalInteger(finalPlan, "remaining_minor");
  const qint64 priorRefunds = preciseFinalPriorRefundCount(advances);
  // A zero final needs total, remaining amount and tax all 0 and no earlier refund on any advance.
  const bool zeroFinal = priorRefunds == 0 && finalTotal == 0 && finalRemaining == 0 &&
                         isPreciseFinalInteger(fiscalMemberOrNull(finalPlan, "tax_minor"), 0);
  // The other accepted case is narrow: exactly two advances, the single earlier refund on the
  // first of them, and a positive total still wholly to be paid, such as total 800 with 800
  // remaining. The position matters, so the same facts with the advances swapped are refused.
  const bool earlierRefund = advances.size() == 2 && priorRefunds == 1 &&
                             advances.front().at("refunds").size() == 1 &&
                             advances.back().at("refunds").empty() && finalTotal &&
                             *finalTotal > 0 && finalRemaining == finalTotal;
  if (!(zeroFinal || earlierRefund) || advances.size() < 2 ||
      advances.size() > kPreciseFinalMaxAdvances) {
    failPreciseFinal("Exact complete multi-advance zero final required");
  }
  const Json& entries = financial.at("refunds");
  // The list lengths must agree before the refunds are checked, because that step indexes the plan
  // entries by refund position.
  if (!refunds.is_array() || refunds.empty() || refunds.size() > kPreciseFinalMaxRefunds ||
      refunds.size() != entries.size() || financial.at("required_refund_minor").get<qint64>() < 1 ||
      !isPreciseFinalCompletion(completedAt)) {
    failPreciseFinal("Exact complete multi-advance zero final required");
  }
  // This instant separates the two kinds of refund: earlier ones must not be later than it, and
  // actual ones must not be earlier.
  const FiscalInstant adjustedAt =
      preciseFinalUtc(preciseFinalMember(request.at("mutation").at("command"), "occurred_at_utc"));

  // One register serves both calls below. The advances have to go first, since they also supply
  // the map in which each refund finds its advance.
  PreciseFinalNumbers numbers;
  const std::map<std::string, const Json*> byPayment =
      checkedPreciseFinalAdvances(advances, adjustedAt, issueTimezone, numbers);
  Json checked = checkedPreciseFinalActualRefunds(refunds, entries, byPayment, adjustedAt,
                                                  completedAt, numbers);

  const Json values = preciseFinalRequest(request, std::move(checked), completedAt, issueTimezone);
  FiscalPrepaidConsumptionFinalSnapshot snapshot(fiscalCanonicalJson(values, kPreciseFinalBudget),
                                                 verified.encoded());
  const FiscalPreciseLineKeyMapping mapping =
      preciseOriginalLineKeys(verified.before(), verified.after());
  // The input is built and encoded only for its errors, and the text is dropped. A snapshot is
  // thus returned only when the core's financial input can be formed from it and stays within that
  // input's own budget.
  fiscalCanonicalJsonUtf8(preciseFinalFinancialInput(values, request, verified, mapping),
                          kFiscalPreciseFinalInputBudget);
  return snapshot;
}

// Parses the kept text on each call, so a caller that reads several members should hold on to one
// result.
nlohmann::ordered_json FiscalPrepaidConsumptionFinalSnapshot::values() const {
  return readFiscalJson(encoded_);
}

// Finds which tax line before the void is the same order line as the one kept after it. The two
// carry different keys, so the link goes through the draft items, whose source operation and line
// key must be unchanged by the void.
FiscalPreciseLineKeyMapping preciseOriginalLineKeys(
    const FiscalOriginalOrderPrepaymentSource& before,
    const FiscalOriginalOrderPrepaymentSource& after) {
  const Json beforeState = before.state().values();
  const Json afterState = after.state().values();
  const Json& beforeDraft = beforeState.at("draft");
  const Json& afterDraft = afterState.at("draft");
  // The match is defined only for one shape: revision 1 with two items becoming revision 2 with
  // one, and no packaging on either side. This also guarantees that front() below has an item.
  if (!isPreciseFinalInteger(beforeState.at("revision"), 1) ||
      !isPreciseFinalInteger(afterState.at("revision"), 2) || beforeDraft.at("items").size() != 2 ||
      afterDraft.at("items").size() != 1 || !beforeDraft.at("packaging").empty() ||
      !afterDraft.at("packaging").empty()) {
    failPreciseFinal("Finite prior-B06 source roots required");
  }
  std::map<std::string, QString> roots;
  for (const Json& item : beforeDraft.at("items")) {
    checkPreciseFinalReference(fiscalMemberOrNull(item, "source_operation_key"));
    const Json lineKey = fiscalMemberOrNull(item, "line_key");
    if (!lineKey.is_string() || lineKey.get_ref<const std::string&>().empty()) {
      failPreciseFinal("Exact original root identity required");
    }
    const QString key = fiscalText(lineKey.get_ref<const std::string&>());
    // Every original item needs a tax line under its own key, and no two items may share the same
    // pair of operation and line key, or the kept item could point to either.
    if (!hasPreciseFinalTaxLine(before, key) ||
        !roots.emplace(preciseFinalRootKey(item), key).second) {
      failPreciseFinal("Ambiguous original root identity");
    }
  }
  const Json& kept = afterDraft.at("items").front();
  checkPreciseFinalReference(fiscalMemberOrNull(kept, "source_operation_key"));
  const Json root =
      Json::array({kept.at("source_operation_key"), fiscalMemberOrNull(kept, "line_key")});
  const auto recorded = roots.find(fiscalCanonicalJsonUtf8(root));
  // The tax line after the void is looked up under a derived key: "mut:" followed by the first 48
  // characters of the fingerprint of the original pair. Changing the order of the pair or the
  // length cut here would make the lookup miss.
  const QString keptLineKey = QStringLiteral("mut:") + fiscalSnapshotFingerprint(root).left(48);
  if (recorded == roots.end() || !hasPreciseFinalTaxLine(after, keptLineKey)) {
    failPreciseFinal("Kept root lost its original mutation identity");
  }
  // The kept key comes first and the original key second. Both are QString, so swapping them would
  // compile and reverse the mapping.
  return {keptLineKey, recorded->second};
}

// Assembles the core's input from three sources: sources before and after the void from the plan,
// advances and environment from the adjustment request, and refunds, completion and time zone from
// the final request.
nlohmann::ordered_json preciseFinalFinancialInput(
    const nlohmann::ordered_json& values, const nlohmann::ordered_json& adjustmentRequest,
    const FiscalPrepaidConsumptionAdjustmentPlan& plan,
    const FiscalPreciseLineKeyMapping& mapping) {
  const Json& authorities =
      preciseFinalMember(preciseFinalMember(adjustmentRequest, "mutation"), "chain")
          .at("authorities");
  // Guards the front() call below. The environment is then taken from the first authority's grant.
  if (!authorities.is_array() || authorities.empty()) throw PosTypeError();
  const Json& environment = preciseFinalMember(
      preciseFinalMember(
          preciseFinalMember(preciseFinalMember(authorities.front(), "grant"), "expected"),
          "scope"),
      "environment");
  const Json mutation = readFiscalJson(plan.mutation().planText());
  // The instant is read and written out again, so the input holds the request form of it whatever
  // accepted spelling the mutation plan used.
  const std::optional<FiscalInstant> adjustedAt = preciseFinalZoned(
      preciseFinalMember(preciseFinalMember(mutation, "command"), "occurred_at_utc"));
  const std::optional<QString> adjustedText =
      adjustedAt ? fiscalRequestInstantText(*adjustedAt) : std::nullopt;
  if (!adjustedText) failPreciseFinal("Exact actual UTC millisecond required");

  Json mappings = Json::array();
  const std::vector<FiscalPrepaymentTaxLine> beforeLines = plan.before().sourceLines();
  for (const FiscalPrepaymentTaxLine& line : beforeLines) {
    // Each line from before the void gets an entry, but only the kept one names a successor. With
    // lines a and b where b is kept, a maps to empty text and b to its "mut:" key.
    const QString after = line.lineKey() == mapping.beforeLineKey ? mapping.keptLineKey : QString();
    Json entry = Json::object();
    entry["before_line_key"] = fiscalUtf8(line.lineKey());
    entry["after_line_key"] = fiscalUtf8(after);
    mappings.push_back(std::move(entry));
  }

  // The fingerprint and content digests below are taken from the same plan whose invoices and tax
  // lines are copied in, so all of these must keep coming from one plan object.
  Json adjustment = Json::object();
  adjustment["version"] = 1;
  adjustment["environment"] = environment;
  adjustment["currency"] = "EUR";
  adjustment["adjustment_operation_key"] = preciseFinalMember(mutation, "operation_key");
  adjustment["occurred_at_utc"] = fiscalUtf8(*adjustedText);
  adjustment["mutation_plan_sha256"] =
      fiscalUtf8(fiscalSnapshotFingerprint(mutation, kPreciseFinalBudget));
  adjustment["before_content_sha256"] = fiscalUtf8(plan.before().state().contentDigest());
  adjustment["after_content_sha256"] = fiscalUtf8(plan.after().state().contentDigest());
  adjustment["before_invoice"] = plan.before().invoiceSnapshot();
  adjustment["before_tax_lines"] = preciseFinalTaxLines(plan.before());
  adjustment["after_invoice"] = plan.after().invoiceSnapshot();
  adjustment["after_tax_lines"] = preciseFinalTaxLines(plan.after());
  adjustment["line_mappings"] = std::move(mappings);
  adjustment["advances"] = preciseFinalMember(adjustmentRequest, "advances");

  Json input = Json::object();
  input["version"] = 1;
  input["adjustment"] = std::move(adjustment);
  // These are the refunds as already checked and put in canonical form, not the ones the caller
  // first passed in.
  input["refunds"] = preciseFinalMember(values, "refunds");
  input["completed_at_utc"] = preciseFinalMember(values, "completed_at_utc");
  input["issue_timezone"] = preciseFinalMember(values, "issue_timezone");
  return input;
}

}  // namespace pos
