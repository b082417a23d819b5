/*
 * Checks a refund of an advance payment on both sides of the core: the snapshot validates and
 * encodes the request, and the projection accepts the core's answer only if it agrees with that
 * request. fromCore reads the request back from the snapshot and takes the expected money from
 * there, then compares identity, remaining balance, lines and tax groups in turn. The line check
 * gathers totals by tax rate, which the summary check needs, so their order is fixed. A mismatch
 * raises PosFormatError, and an accepted plan is kept as canonical text that the accessors decode
 * again.
 */
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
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
using AdvanceRefundKeys = std::span<const char* const>;

constexpr size_t kAdvanceRefundMaxSummaries = 12;
// Applies to the original invoice, to each earlier refund and to the plan's allocations and lines
// alike.
constexpr size_t kAdvanceRefundMaxLines = 200;
constexpr size_t kAdvanceRefundMaxPrevious = 1000;
// In basis points, so 10000 is 100 percent.
constexpr qint64 kAdvanceRefundMaxRate = 10000;

// These key lists are closed: a member added to the request or the plan without being added to its
// list makes the whole object refused.
const char* const kAdvanceRefundKeys[] = {
    "version",           "currency",          "payment",
    "original_document", "original_invoice",  "original_tax_summaries",
    "previous",          "meal_amount_minor", "tip_amount_minor"};
const char* const kAdvanceRefundPaymentKeys[] = {"payment_no", "currency", "amount_minor",
                                                 "tip_amount_minor"};
const char* const kAdvanceRefundInvoiceKeys[] = {"version", "issuer_address_snapshot", "lines"};
const char* const kAdvanceRefundPreviousKeys[] = {"refund_no", "amount_minor", "meal_amount_minor",
                                                  "tip_amount_minor", "lines"};
const char* const kAdvanceRefundAnswerKeys[] = {"version", "source_fingerprint", "plan"};
const char* const kAdvanceRefundPlanKeys[] = {"version",
                                              "currency",
                                              "payment_no",
                                              "original_reference",
                                              "amount_minor",
                                              "meal_amount_minor",
                                              "tip_amount_minor",
                                              "taxable_amount_minor",
                                              "tax_minor",
                                              "remaining_amount_minor",
                                              "remaining_meal_minor",
                                              "remaining_tip_minor",
                                              "requires_correction",
                                              "invoice_type",
                                              "allocations",
                                              "lines",
                                              "tax_summaries"};
// The plan members that must be integers from 0 to 2^53 - 1. fromCore checks them all first, and
// later checks dereference their values without testing again.
const char* const kAdvanceRefundPlanAmountKeys[] = {
    "amount_minor", "meal_amount_minor",      "tip_amount_minor",     "taxable_amount_minor",
    "tax_minor",    "remaining_amount_minor", "remaining_meal_minor", "remaining_tip_minor"};
const char* const kAdvanceRefundReferenceKeys[] = {
    "document_no",           "document_number_text", "document_type", "invoice_type",
    "issuer_tax_identifier", "issued_at_utc",        "issued_date"};
const char* const kAdvanceRefundAllocationKeys[] = {"line_key", "quantity", "amount_minor",
                                                    "taxable_amount_minor", "tax_minor"};

// Being noreturn, it lets callers use a value right after the test that guards it.
[[noreturn]] void failAdvanceRefund(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// Hands back the same reference it was given, so a check can wrap a lookup; the result lives only
// as long as the JSON it came from.
const Json& advanceRefundObject(const Json& value, AdvanceRefundKeys keys) {
  if (!hasExactFiscalKeys(value, keys)) failAdvanceRefund("Invalid advance refund object");
  return value;
}

// Invoice lines and tax summaries, with the key lists every invoice shares.
const Json& advanceRefundObject(const Json& value, std::span<const std::string_view> keys) {
  if (!hasExactFiscalKeys(value, keys)) failAdvanceRefund("Invalid advance refund object");
  return value;
}

const Json& advanceRefundArray(const Json& value, size_t maxEntries) {
  if (!value.is_array() || value.size() > maxEntries) {
    failAdvanceRefund("Invalid advance refund array");
  }
  return value;
}

// The default range suits the positive amounts of requests, allocations and plan totals;
// corrective values go through advanceRefundCorrective, which turns the range round.
qint64 advanceRefundInteger(const Json& value, qint64 min = 0, qint64 max = kFiscalMaxSafeInteger) {
  const std::optional<qint64> number = fiscalStrictInteger(value);
  if (!number || *number < min || *number > max)
    failAdvanceRefund("Invalid advance refund integer");
  return *number;
}

// An amount of a corrective line or tax group: negative or zero.
qint64 advanceRefundCorrective(const Json& value) {
  return advanceRefundInteger(value, -kFiscalMaxSafeInteger, 0);
}

// Checks shape, limits and the request's own amounts. Whether the document is an F1 or F2, and
// whether the earlier refunds add up, is settled in fromCore against the same request.
void checkAdvanceRefundRequest(const Json& refund) {
  // The exact key check comes first so that none of the at() lookups below can miss a member.
  advanceRefundObject(refund, kAdvanceRefundKeys);
  if (!isFiscalIntegerWithin(refund.at("version"), 1, 1) ||
      !isFiscalTextMember(refund, "currency", "EUR")) {
    failAdvanceRefund("Exact advance refund version required");
  }
  const Json& payment = advanceRefundObject(refund.at("payment"), kAdvanceRefundPaymentKeys);
  if (!fiscalTextFieldIs(payment, "payment_no", isFiscalUlid) ||
      !isFiscalTextMember(payment, "currency", "EUR")) {
    failAdvanceRefund("Exact original advance payment required");
  }
  // Called for its range check alone; the values are read again when the balance is worked out.
  advanceRefundInteger(payment.at("amount_minor"));
  advanceRefundInteger(payment.at("tip_amount_minor"));
  advanceRefundInteger(refund.at("meal_amount_minor"));
  advanceRefundInteger(refund.at("tip_amount_minor"));
  advanceRefundArray(refund.at("original_tax_summaries"), kAdvanceRefundMaxSummaries);
  const Json& invoice =
      advanceRefundObject(refund.at("original_invoice"), kAdvanceRefundInvoiceKeys);
  const Json& lines = advanceRefundArray(invoice.at("lines"), kAdvanceRefundMaxLines);
  // An invoice without lines is refused, since a meal refund has to name original lines to
  // correct.
  if (!isFiscalIntegerWithin(invoice.at("version"), 1, 1) ||
      !invoice.at("issuer_address_snapshot").is_object() || lines.empty() ||
      !refund.at("original_document").is_object()) {
    failAdvanceRefund("Original advance invoice required");
  }
  for (const Json& previous :
       advanceRefundArray(refund.at("previous"), kAdvanceRefundMaxPrevious)) {
    advanceRefundObject(previous, kAdvanceRefundPreviousKeys);
    advanceRefundArray(previous.at("lines"), kAdvanceRefundMaxLines);
  }
}

// Whether the document is an F1 (a complete invoice) rather than an F2; anything else is no
// advance invoice a refund can correct.
bool isAdvanceRefundCompleteInvoice(const Json& document) {
  // Document type and provider type must agree: a receipt marked F1 matches neither pair, leaves
  // both flags false and is refused below.
  const bool f2 = isFiscalTextMember(document, "document_type", "receipt") &&
                  isFiscalTextMember(document, "provider_invoice_type_snapshot", "F2");
  const bool f1 = isFiscalTextMember(document, "document_type", "invoice") &&
                  isFiscalTextMember(document, "provider_invoice_type_snapshot", "F1");
  const Json basis = fiscalMemberOrNull(document, "payment_basis_snapshot");
  if ((!f1 && !f2) ||
      !isFiscalIntegerWithin(fiscalMemberOrNull(document, "operation_date_rule_version"), 2, 2) ||
      !basis.is_string() || basis.get_ref<const std::string&>().empty()) {
    failAdvanceRefund("Exact original rule-2 F1 or F2 required");
  }
  return f1;
}

// An instant of the document or the reference, exact to the nanosecond.
std::optional<FiscalInvoiceInstant> advanceRefundInstant(const Json& value) {
  try {
    return readFiscalInvoiceInstant(value);
  } catch (const PosFormatError&) {
    // An unreadable instant becomes nothing, so the reference check fails as a difference instead
    // of letting the reader's own error out. Errors of other kinds still pass through.
    return std::nullopt;
  }
}

// Looks at how the instant is written, which comparing instants does not settle: a time ending in
// "+02:00" is refused here even if it names the same moment as the document's.
bool isAdvanceRefundUtcText(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const auto endsWith = [&text](std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return endsWith("Z") || endsWith("+00:00") || endsWith("-00:00");
}

// The document holds the member and it is the reference's.
bool isAdvanceRefundDocumentValue(const Json& document, const char* documentKey,
                                  const Json& reference, const char* referenceKey) {
  return document.contains(documentKey) &&
         isSameFiscalOrderValue(document.at(documentKey), reference.at(referenceKey));
}

// Expects a reference whose exact keys were already checked, because it uses at() on it. The
// document's members are tested for presence first, and some have other names there, such as
// fiscal_document_no for document_no.
bool isAdvanceRefundReference(const Json& reference, const Json& document, bool completeInvoice) {
  const std::optional<FiscalInvoiceInstant> issued =
      advanceRefundInstant(fiscalMemberOrNull(document, "issued_at"));
  const std::optional<FiscalInvoiceInstant> referenced =
      advanceRefundInstant(reference.at("issued_at_utc"));
  // Both instants are tested for a value before they are dereferenced at the end of the chain, so
  // that order must stay.
  return isAdvanceRefundDocumentValue(document, "fiscal_document_no", reference, "document_no") &&
         isAdvanceRefundDocumentValue(document, "document_number_text", reference,
                                      "document_number_text") &&
         isAdvanceRefundDocumentValue(document, "document_type", reference, "document_type") &&
         isFiscalTextMember(reference, "invoice_type", completeInvoice ? "F1" : "F2") &&
         isAdvanceRefundDocumentValue(document, "issuer_tax_identifier_snapshot", reference,
                                      "issuer_tax_identifier") &&
         isAdvanceRefundDocumentValue(document, "issued_date_snapshot", reference, "issued_date") &&
         issued && referenced && isAdvanceRefundUtcText(reference.at("issued_at_utc")) &&
         *issued == *referenced;
}

// The money the request asks for, taken from the snapshot and never from the plan under check;
// amount is meal plus tip.
struct AdvanceRefundMoney {
  qint64 meal = 0;
  qint64 tip = 0;
  qint64 amount = 0;
};

void checkAdvanceRefundIdentity(const Json& plan, const Json& payment, const Json& document,
                                bool completeInvoice, const AdvanceRefundMoney& money) {
  // These dereferences rely on fromCore having run the plan's amount members through
  // advanceRefundInteger; without that an empty optional could be read.
  const qint64 taxable = *fiscalStrictInteger(plan.at("taxable_amount_minor"));
  const qint64 tax = *fiscalStrictInteger(plan.at("tax_minor"));
  const Json& correction = plan.at("requires_correction");
  // A refund of tip alone corrects no invoice, so its type is empty and requires_correction must
  // be false. With a meal part of 500, an F1 expects R1, an F2 expects R5, and the flag must be
  // true.
  const char* invoiceType = money.meal == 0 ? "" : (completeInvoice ? "R1" : "R5");
  // Each expected amount is passed as both ends of a range, which demands a strict integer of
  // exactly that value. A refund of zero fails at the lower bound of 1, and is_boolean comes
  // before get so that another kind is a difference and not a library error.
  const bool same =
      isFiscalIntegerWithin(plan.at("version"), 1, 1) &&
      isFiscalTextMember(plan, "currency", "EUR") &&
      isSameFiscalOrderValue(plan.at("payment_no"), payment.at("payment_no")) &&
      money.amount >= 1 &&
      isFiscalIntegerWithin(plan.at("amount_minor"), money.amount, money.amount) &&
      isFiscalIntegerWithin(plan.at("meal_amount_minor"), money.meal, money.meal) &&
      isFiscalIntegerWithin(plan.at("tip_amount_minor"), money.tip, money.tip) &&
      taxable + tax == money.meal && correction.is_boolean() &&
      correction.get<bool>() == (money.meal > 0) &&
      isFiscalTextMember(plan, "invoice_type", invoiceType) &&
      isAdvanceRefundReference(plan.at("original_reference"), document, completeInvoice);
  if (!same) failAdvanceRefund("Native advance refund identity differs");
}

// What the advance still holds after the earlier refunds, and the balance after this one.
void checkAdvanceRefundBalance(const Json& plan, const Json& refund,
                               const AdvanceRefundMoney& money) {
  const Json& payment = fiscalAnswerObject(refund, "payment");
  // paid and paidTip are running balances, and the meal part left is their difference. For 1000
  // paid with 100 of tip, an earlier refund of 300 made of 250 meal and 50 tip leaves 700 and 50,
  // so 650 of meal. Refunding 650 and 50 now must leave zero in all three remaining members.
  qint64 paid = advanceRefundInteger(fiscalAnswerMember(payment, "amount_minor"));
  qint64 paidTip = advanceRefundInteger(fiscalAnswerMember(payment, "tip_amount_minor"));
  // Every amount is at most 2^53 - 1, so no sum or difference below leaves 64 bits.
  for (const Json& previous : fiscalAnswerList(refund, "previous")) {
    const qint64 amount = advanceRefundInteger(fiscalAnswerMember(previous, "amount_minor"));
    const qint64 meal = advanceRefundInteger(fiscalAnswerMember(previous, "meal_amount_minor"));
    const qint64 tip = advanceRefundInteger(fiscalAnswerMember(previous, "tip_amount_minor"));
    // Testing before subtracting keeps both balances from going below zero. Meal and tip are
    // bounded separately, so a meal refund cannot draw on the tip even when the total would allow
    // it.
    if (amount != meal + tip || amount > paid || tip > paidTip || meal > paid - paidTip) {
      failAdvanceRefund("Native advance refund history differs");
    }
    paid -= amount;
    paidTip -= tip;
  }
  // A payment whose tip exceeds its amount fails here even without history: 100 paid with 150 of
  // tip leaves a meal part of -50, which a meal of 0 already exceeds.
  if (money.amount > paid || money.tip > paidTip || money.meal > paid - paidTip ||
      *fiscalStrictInteger(plan.at("remaining_amount_minor")) != paid - money.amount ||
      *fiscalStrictInteger(plan.at("remaining_tip_minor")) != paidTip - money.tip ||
      *fiscalStrictInteger(plan.at("remaining_meal_minor")) != (paid - paidTip) - money.meal) {
    failAdvanceRefund("Native advance refund balance differs");
  }
}

// A quantity in thousandths: up to eight whole digits and three fraction digits, a fourth
// fraction digit only as a trailing zero.
qint64 advanceRefundMilli(const Json& value) {
  static const FiscalPattern pattern(u"([0-9]{1,8})(?:\\.([0-9]{1,3})0?)?");
  const QRegularExpressionMatch match =
      value.is_string() ? pattern.match(fiscalText(value.get_ref<const std::string&>()))
                        : QRegularExpressionMatch();
  if (!match.hasMatch()) failAdvanceRefund("Invalid amount-correction milli quantity");
  // The fraction is padded on the right, so its digits keep their place: "1.5" becomes 1000 + 500
  // = 1500, "2" becomes 2000 and "0.1250" becomes 125. Eight whole digits times 1000 stay far
  // inside 64 bits.
  const qint64 milli =
      match.captured(1).toLongLong() * 1000 + match.captured(2).leftJustified(3, u'0').toLongLong();
  // "0.000" fits the pattern, so zero needs its own refusal.
  if (milli <= 0) failAdvanceRefund("Positive amount-correction quantity required");
  return milli;
}

// Sums for one tax rate, kept negative or zero to match the signs of the plan's tax summaries.
struct AdvanceRefundGroup {
  qint64 taxable = 0;
  qint64 tax = 0;
};

// The totals are positive, as in the allocations, while the groups are negative; groups are keyed
// by rate in basis points.
struct AdvanceRefundRows {
  qint64 amount = 0;
  qint64 taxable = 0;
  qint64 tax = 0;
  std::map<qint64, AdvanceRefundGroup> groups;
};

[[noreturn]] void failAdvanceRefundRow() {
  failAdvanceRefund("Native advance refund original row differs");
}

// One allocation and the corrective line that returns it, against the original line it names.
void checkAdvanceRefundRow(const Json& allocation, const Json& line,
                           const std::map<std::string, const Json*>& originals,
                           std::set<std::string>& usedKeys, AdvanceRefundRows& rows) {
  // Both objects are checked for exact keys before any at() below.
  advanceRefundObject(allocation, kAdvanceRefundAllocationKeys);
  advanceRefundObject(line, kFiscalInvoiceLineKeys);
  const qint64 amount = advanceRefundInteger(allocation.at("amount_minor"));
  const qint64 taxable = advanceRefundInteger(allocation.at("taxable_amount_minor"));
  const qint64 tax = advanceRefundInteger(allocation.at("tax_minor"));

  const Json& lineKey = allocation.at("line_key");
  // insert records the key and reports a repeat in one step. Without that refusal, two allocations
  // of 600 could each fit an original line of 1000 and together return 1200.
  if (!lineKey.is_string() || !usedKeys.insert(lineKey.get<std::string>()).second) {
    failAdvanceRefundRow();
  }
  const auto found = originals.find(lineKey.get<std::string>());
  if (found == originals.end()) failAdvanceRefundRow();
  const Json& original = *found->second;
  // An allocation must return something and split fully: 1210 with 1000 taxable needs exactly 210
  // of tax.
  if (amount < 1 || amount != taxable + tax) failAdvanceRefundRow();
  // Amount, tax and quantity are each capped by the original line, so a small amount cannot carry
  // more tax or more units than were invoiced.
  if (advanceRefundInteger(fiscalMemberOrNull(original, "amount_minor")) < amount) {
    failAdvanceRefundRow();
  }
  if (advanceRefundInteger(fiscalMemberOrNull(original, "tax_minor")) < tax) failAdvanceRefundRow();
  // Compared in whole thousandths, which avoids floating-point rounding.
  const qint64 quantity = advanceRefundMilli(allocation.at("quantity"));
  if (quantity > advanceRefundMilli(fiscalMemberOrNull(original, "quantity"))) {
    failAdvanceRefundRow();
  }
  const Json& rate = line.at("tax_rate_basis_points");
  // The corrective line must repeat the original's description, rate and tax treatment. The rate
  // must also be a strict integer, since it is dereferenced below as the key of its tax group.
  if (!isSameFiscalOrderValue(line.at("line_key"), lineKey) ||
      !isSameFiscalOrderValue(line.at("quantity"), allocation.at("quantity")) ||
      !isSameFiscalOrderValue(line.at("description"),
                              fiscalMemberOrNull(original, "description")) ||
      !fiscalStrictInteger(rate) ||
      !isSameFiscalOrderValue(rate, fiscalMemberOrNull(original, "tax_rate_basis_points")) ||
      !isSameFiscalOrderValue(line.at("tax_treatment_code"),
                              fiscalMemberOrNull(original, "tax_treatment_code")) ||
      !isFiscalTextMember(line, "currency", "EUR")) {
    failAdvanceRefundRow();
  }
  // The line mirrors its allocation with the sign turned: 1210 made of 1000 and 210 requires
  // -1210, -1000 and -210.
  if (advanceRefundCorrective(line.at("amount_minor")) != -amount ||
      advanceRefundCorrective(line.at("taxable_amount_minor")) != -taxable ||
      advanceRefundCorrective(line.at("tax_minor")) != -tax) {
    failAdvanceRefundRow();
  }
  // At most 200 rows of at most 2^53 - 1 each: the sums stay inside 64 bits.
  AdvanceRefundGroup& group = rows.groups[*fiscalStrictInteger(rate)];
  // A rate seen for the first time starts from zero, and further rows at that rate add to it:
  // taxable parts of 1000 and 500 at 2100 basis points give -1500.
  group.taxable -= taxable;
  group.tax -= tax;
  rows.amount += amount;
  rows.taxable += taxable;
  rows.tax += tax;
}

AdvanceRefundRows checkAdvanceRefundLines(const Json& plan, const Json& refund, qint64 meal) {
  const Json& allocations = advanceRefundArray(plan.at("allocations"), kAdvanceRefundMaxLines);
  const Json& lines = advanceRefundArray(plan.at("lines"), kAdvanceRefundMaxLines);
  const Json& summaries = advanceRefundArray(plan.at("tax_summaries"), kAdvanceRefundMaxSummaries);
  // Allocations and lines are paired by index, so their counts must match before the loop. A
  // refund without a meal part has no rows and no summaries; one with a meal part needs both.
  const bool counts = allocations.size() == lines.size() &&
                      (meal == 0 ? allocations.empty() && summaries.empty()
                                 : !allocations.empty() && !summaries.empty());
  if (!counts) failAdvanceRefund("Native advance refund lines differ");

  // A later original line of one key stands for it.
  std::map<std::string, const Json*> originals;
  const Json& invoice = fiscalAnswerObject(refund, "original_invoice");
  for (const Json& original : fiscalAnswerList(invoice, "lines")) {
    const Json key = fiscalMemberOrNull(original, "line_key");
    // The map points into `refund`, which must stay unchanged while the rows are checked. An
    // original line without a text key is left out, so an allocation cannot refer to it.
    if (key.is_string()) originals[key.get<std::string>()] = &original;
  }
  AdvanceRefundRows rows;
  std::set<std::string> usedKeys;
  for (size_t i = 0; i < allocations.size(); ++i) {
    checkAdvanceRefundRow(allocations.at(i), lines.at(i), originals, usedKeys, rows);
  }
  return rows;
}

// Equal counts, strictly rising rates and a group found for every summary together pair the
// summaries with the groups one to one, so no rate can be missing or repeated. Relies on
// checkAdvanceRefundLines having checked the array and its size.
void checkAdvanceRefundSummaries(const Json& plan, const AdvanceRefundRows& rows, qint64 meal) {
  const Json& summaries = plan.at("tax_summaries");
  if (summaries.size() != rows.groups.size()) {
    failAdvanceRefund("Native advance refund tax groups differ");
  }
  // Starts below the lowest valid rate so that a first rate of 0 passes: 0, 1000, 2100 is
  // accepted, while 1000, 1000 fails on the second.
  qint64 previousRate = -1;
  qint64 taxable = 0;
  qint64 tax = 0;
  for (const Json& summary : summaries) {
    advanceRefundObject(summary, kFiscalTaxSummaryKeys);
    const std::optional<qint64> rate =
        fiscalIntegerField(summary, "tax_rate_basis_points", 0, kAdvanceRefundMaxRate);
    const auto group = rate ? rows.groups.find(*rate) : rows.groups.end();
    // The rate is tested for a value first, because the next comparison dereferences it.
    if (!rate || *rate <= previousRate || !isFiscalTextMember(summary, "currency", "EUR") ||
        group == rows.groups.end()) {
      failAdvanceRefund("Native advance refund tax group differs");
    }
    const qint64 summaryTaxable = advanceRefundCorrective(summary.at("taxable_amount_minor"));
    const qint64 summaryTax = advanceRefundCorrective(summary.at("tax_minor"));
    if (summaryTaxable != group->second.taxable || summaryTax != group->second.tax) {
      failAdvanceRefund("Native advance refund tax group differs");
    }
    previousRate = *rate;
    taxable += summaryTaxable;
    tax += summaryTax;
  }
  // Ties the three levels together. For a meal of 1210 the rows must add up to 1210, the plan must
  // state the rows' 1000 and 210, and the summaries must sum to -1000 and -210. Without rows,
  // everything must be zero.
  if (rows.amount != meal ||
      *fiscalStrictInteger(plan.at("taxable_amount_minor")) != rows.taxable ||
      *fiscalStrictInteger(plan.at("tax_minor")) != rows.tax || taxable != -rows.taxable ||
      tax != -rows.tax) {
    failAdvanceRefund("Native advance refund total differs");
  }
}

}  // namespace

// The environment and the request are checked before encoding, so a refused request raises from
// the constructor and no snapshot exists for it.
FiscalCashPrepaymentRefundSnapshot::FiscalCashPrepaymentRefundSnapshot(
    const QString& environment, qint64 budget, const nlohmann::ordered_json& refund)
    : environment_(environment) {
  if (environment_ != QLatin1String("test") && environment_ != QLatin1String("production")) {
    failAdvanceRefund("Explicit advance refund environment required");
  }
  checkAdvanceRefundRequest(refund);
  encoded_ = fiscalEnvironmentRequestText(environment_, "refund", refund, budget,
                                          "Explicit advance refund environment required");
}

// Decodes the whole request on each call and moves the member out of that temporary copy, so the
// caller owns the result and cannot change the snapshot through it.
nlohmann::ordered_json FiscalCashPrepaymentRefundSnapshot::refund() const {
  Json request = readFiscalJson(encoded_);
  return std::move(request["refund"]);
}

// Takes the core's answer as untrusted text and needs the very snapshot that was sent, since the
// expected payment, document, history and amounts all come from it.
FiscalCashPrepaymentRefundProjection FiscalCashPrepaymentRefundProjection::fromCore(
    const QString& text, const FiscalCashPrepaymentRefundSnapshot& snapshot) {
  const PosAcceptedNote acceptedInput("FiscalCashPrepaymentRefundProjection.fromCore", text,
                                      [&] { return snapshot.encoded(); });
  // Each UTF-16 unit takes at least one byte of UTF-8: a longer text is refused unconverted.
  if (text.size() > kFiscalCashPrepaymentRefundPlanBudget) {
    failAdvanceRefund("Advance refund projection exceeds bounds");
  }
  const std::string utf8 = fiscalUtf8(text);
  // The byte count needs its own test because the first one counts UTF-16 units, and a letter such
  // as é is one unit but two bytes.
  if (static_cast<qint64>(utf8.size()) > kFiscalCashPrepaymentRefundPlanBudget) {
    failAdvanceRefund("Advance refund projection exceeds bounds");
  }
  const Json answer = readFiscalJson(std::string_view(utf8));
  advanceRefundObject(answer, kAdvanceRefundAnswerKeys);
  if (!isFiscalIntegerWithin(answer.at("version"), 1, 1) ||
      !fiscalTextFieldIs(answer, "source_fingerprint", isFiscalFingerprint)) {
    failAdvanceRefund("Exact advance refund source required");
  }
  const Json& plan = advanceRefundObject(answer.at("plan"), kAdvanceRefundPlanKeys);

  const Json refund = snapshot.refund();
  const Json& document = fiscalAnswerObject(refund, "original_document");
  const bool completeInvoice = isAdvanceRefundCompleteInvoice(document);
  AdvanceRefundMoney money;
  money.meal = advanceRefundInteger(fiscalAnswerMember(refund, "meal_amount_minor"));
  money.tip = advanceRefundInteger(fiscalAnswerMember(refund, "tip_amount_minor"));
  money.amount = money.meal + money.tip;
  // Two amounts that are each in range can still exceed 2^53 - 1 together, though their sum cannot
  // overflow 64 bits.
  if (money.amount > kFiscalMaxSafeInteger) failAdvanceRefund("Invalid advance refund integer");
  // This loop and the reference's key check must precede the four checks below, which read these
  // members without testing them again.
  for (const char* key : kAdvanceRefundPlanAmountKeys) advanceRefundInteger(plan.at(key));
  advanceRefundObject(plan.at("original_reference"), kAdvanceRefundReferenceKeys);

  checkAdvanceRefundIdentity(plan, fiscalAnswerObject(refund, "payment"), document, completeInvoice,
                             money);
  checkAdvanceRefundBalance(plan, refund, money);
  // The rows returned here hold the totals by rate, so the summaries can be checked only
  // afterwards.
  const AdvanceRefundRows rows = checkAdvanceRefundLines(plan, refund, money.meal);
  checkAdvanceRefundSummaries(plan, rows, money.meal);

  // Keeps the fingerprint and the plan; the answer's outer version has been checked and is
  // dropped. The plan is written again in canonical form, so the kept text need not match the
  // core's spelling.
  return FiscalCashPrepaymentRefundProjection(
      fiscalText(answer.at("source_fingerprint").get_ref<const std::string&>()),
      fiscalCanonicalJson(plan, kFiscalCashPrepaymentRefundPlanBudget));
}

// Decodes the kept text on each call, and the accessors below go through it, so code that needs
// several values should hold one result.
nlohmann::ordered_json FiscalCashPrepaymentRefundProjection::plan() const {
  return readFiscalJson(encoded_);
}

qint64 FiscalCashPrepaymentRefundProjection::amountMinor() const {
  return fiscalAnswerInteger(plan(), "amount_minor");
}

qint64 FiscalCashPrepaymentRefundProjection::tipAmountMinor() const {
  return fiscalAnswerInteger(plan(), "tip_amount_minor");
}

// Was checked against the request in fromCore: true exactly when the refund has a meal part.
bool FiscalCashPrepaymentRefundProjection::requiresCorrection() const {
  return fiscalAnswerBoolean(plan(), "requires_correction");
}

}  // namespace pos
