/*
 * Checks a void of order items on an order with prepaid advances, first the request and then the
 * core's answer to it. The snapshot constructor validates the mutation and the advances and keeps
 * them as one canonical text. The plan's fromCore reads that text back and holds the answer
 * against it: the void with its before and after sources, then the refund entries, then the final
 * plan. Accepted refund entries lower the remaining net and tax of their advance, and
 * verifyFinalPlan expects the lowered pairs, so refunds must be handled first. A failed check
 * throws, so no partly checked object is returned.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"

#include <QHash>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using PrepaidAdjustmentKeys = std::initializer_list<const char*>;

constexpr size_t kPrepaidAdjustmentMaxAdvances = 1000;
// Used in three places: for the refund list of one advance, for the refunds of the advances
// counted together, and for the refund entries in the core's answer.
constexpr size_t kPrepaidAdjustmentMaxRefunds = 1000;
constexpr size_t kPrepaidAdjustmentMaxVoidLines = 100;
constexpr size_t kPrepaidAdjustmentMaxAuthorities = 257;
constexpr size_t kPrepaidAdjustmentMaxHistory = 256;
constexpr size_t kPrepaidAdjustmentMaxInvoiceLines = 200;
constexpr size_t kPrepaidAdjustmentMaxSummaries = 12;
constexpr size_t kPrepaidAdjustmentMaxTaxLines = 200;
constexpr size_t kPrepaidAdjustmentMaxFinalLines = 2000;
// The one value a command's pricing_basis may have. A request may omit the member, but the
// answer's command must carry it when the draft before the void has pricing adjustments.
constexpr const char* kPrepaidAdjustmentPricingBasis = "original_line_allocations_v1";

// An initializer_list owns no elements. At namespace scope its backing array lives as long as the
// list object, so these key sets can be passed by value freely.
const PrepaidAdjustmentKeys kPrepaidAdjustmentChainKeys = {
    "version", "order_no", "bill_no", "shift_no", "authorities", "create", "history"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentCommandKeys = {
    "version",         "operation_key",     "operation_type",          "authority_index",
    "occurred_at_utc", "expected_revision", "expected_content_sha256", "void_lines",
    "reason"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentAdvanceKeys = {"payment",
                                                             "original_document",
                                                             "original_invoice",
                                                             "original_tax_summaries",
                                                             "original_tax_lines",
                                                             "refunds"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentPaymentKeys = {"payment_no", "currency",
                                                             "amount_minor", "tip_amount_minor"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentInvoiceKeys = {"version", "issuer_address_snapshot",
                                                             "lines"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentRefundKeys = {
    "refund_no",           "occurred_at_utc",    "meal_amount_minor",       "tip_amount_minor",
    "correction_document", "correction_invoice", "correction_tax_summaries"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentAnswerKeys = {"version", "mutation", "before",
                                                            "after", "financial"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentFinancialKeys = {
    "version", "kind", "source_fingerprint", "required_refund_minor", "refunds", "final_plan"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentEntryKeys = {
    "version", "kind", "adjustment_source_fingerprint", "payment_no", "original_document_no",
    "plan"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentFinalKeys = {"version",
                                                           "kind",
                                                           "currency",
                                                           "total_minor",
                                                           "tax_minor",
                                                           "already_invoiced_minor",
                                                           "remaining_minor",
                                                           "tax_adjustment_required",
                                                           "lines"};
const PrepaidAdjustmentKeys kPrepaidAdjustmentFinalLineKeys = {
    "line_key",    "tax_class_code", "rate_basis_points", "treatment",
    "total_minor", "taxable_minor",  "tax_minor"};

// Being noreturn, it lets callers use a checked value right after the test, such as the optional
// in prepaidAdjustmentInteger.
[[noreturn]] void failPrepaidAdjustment(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

bool hasPrepaidAdjustmentKey(PrepaidAdjustmentKeys keys, const std::string& key) {
  for (const char* known : keys) {
    if (key == known) return true;
  }
  return false;
}

// An object of every required key and nothing beyond them and `optional`; callers that change
// it take their own copy.
const Json& prepaidAdjustmentObject(const Json& value, PrepaidAdjustmentKeys required,
                                    PrepaidAdjustmentKeys optional = {}) {
  if (!value.is_object()) failPrepaidAdjustment("Exact prepaid adjustment shape required");
  for (const char* key : required) {
    if (!value.contains(key)) failPrepaidAdjustment("Exact prepaid adjustment shape required");
  }
  // The first loop finds missing keys, this one finds keys that belong to neither set. Both end in
  // the same message.
  for (const auto& [key, member] : value.items()) {
    if (!hasPrepaidAdjustmentKey(required, key) && !hasPrepaidAdjustmentKey(optional, key)) {
      failPrepaidAdjustment("Exact prepaid adjustment shape required");
    }
  }
  // This is the argument itself, not a copy. A reference bound to the result is valid only while
  // the tree it came from lives.
  return value;
}

// Accepts 0 to the safe maximum, or the same range mirrored below zero when isSigned is true.
// Because the range is symmetric, an accepted value can be negated without leaving it, which
// previousPrepaidAdjustmentRefunds and prepaidAdjustmentRemaining depend on.
qint64 prepaidAdjustmentInteger(const Json& value, bool isSigned = false) {
  const qint64 min = isSigned ? -kFiscalMaxSafeInteger : 0;
  const std::optional<qint64> number = fiscalStrictInteger(value);
  if (!number || *number < min || *number > kFiscalMaxSafeInteger) {
    failPrepaidAdjustment("Bounded integer adjustment fact required");
  }
  return *number;
}

const Json& prepaidAdjustmentList(const Json& value, size_t maxEntries) {
  if (!value.is_array() || value.size() > maxEntries) {
    failPrepaidAdjustment("Explicit bounded adjustment list required");
  }
  return value;
}

QString prepaidAdjustmentHash(const Json& value) {
  const QString text =
      value.is_string() ? fiscalText(value.get_ref<const std::string&>()) : QString();
  if (!value.is_string() || !isFiscalFingerprint(text)) {
    failPrepaidAdjustment("Exact native source fingerprint required");
  }
  return text;
}

// A member where a map is read without a shape rule of its own: anything else is a type error.
const Json& prepaidAdjustmentMember(const Json& object, const char* key) {
  if (!object.is_object()) throw PosTypeError();
  const auto found = object.find(key);
  if (found == object.end()) throw PosTypeError();
  return *found;
}

const std::string& prepaidAdjustmentString(const Json& value) {
  if (!value.is_string()) throw PosTypeError();
  return value.get_ref<const std::string&>();
}

void checkPrepaidAdjustmentReference(const Json& value) {
  validateFiscalReference(fiscalText(prepaidAdjustmentString(value)));
}

// Answers false for a value that is no string instead of throwing, so the caller chooses the
// message.
bool isPrepaidAdjustmentUlid(const Json& value) {
  return value.is_string() && isFiscalUlid(fiscalText(value.get_ref<const std::string&>()));
}

// The checked refund, its correction document in canonical form; `refundCount` runs over every
// advance.
Json checkedPrepaidAdjustmentRefund(const Json& given, size_t& refundCount) {
  // The counter belongs to the snapshot constructor and is shared by its advances. Two advances
  // with 600 and 401 refunds each pass their own list bound, but the 1001st refund fails here.
  if (++refundCount > kPrepaidAdjustmentMaxRefunds) {
    failPrepaidAdjustment("Original refund set exceeds bounds");
  }
  Json refund = prepaidAdjustmentObject(given, kPrepaidAdjustmentRefundKeys);  // a copy
  checkPrepaidAdjustmentReference(refund.at("refund_no"));
  const qint64 meal = prepaidAdjustmentInteger(refund.at("meal_amount_minor"));
  // Called for its range check; the amount itself is not needed here.
  prepaidAdjustmentInteger(refund.at("tip_amount_minor"));
  const Json& summaries =
      prepaidAdjustmentList(refund.at("correction_tax_summaries"), kPrepaidAdjustmentMaxSummaries);
  // A refund that returns meal money must bring a correction document and an invoice of the exact
  // shape. With meal 0 both must be null and the summaries empty. prepaidAdjustmentRemaining and
  // previousPrepaidAdjustmentRefunds later treat a null correction as one that changes no tax and
  // has no lines.
  if (meal != 0) {
    refund["correction_document"] = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
        refund.at("correction_document"));
    prepaidAdjustmentObject(refund.at("correction_invoice"), kPrepaidAdjustmentInvoiceKeys);
  } else if (!refund.at("correction_document").is_null() ||
             !refund.at("correction_invoice").is_null() || !summaries.empty()) {
    failPrepaidAdjustment("Pure tip cannot contain a correction");
  }
  return refund;
}

// Works on a copy in which two members are replaced, the original document by its canonical form
// and the refunds by their checked versions. The other members are checked and stay as given.
Json checkedPrepaidAdjustmentAdvance(const Json& given, size_t& refundCount) {
  Json advance = prepaidAdjustmentObject(given, kPrepaidAdjustmentAdvanceKeys);
  const Json& payment =
      prepaidAdjustmentObject(advance.at("payment"), kPrepaidAdjustmentPaymentKeys);
  if (!isPrepaidAdjustmentUlid(payment.at("payment_no"))) {
    failPrepaidAdjustment("Exact original payment/fiscal identity required");
  }
  if (!isFiscalTextMember(payment, "currency", "EUR")) {
    failPrepaidAdjustment("Exact original advance required");
  }
  const qint64 amount = prepaidAdjustmentInteger(payment.at("amount_minor"));
  const qint64 tip = prepaidAdjustmentInteger(payment.at("tip_amount_minor"));
  // Equal amounts pass: amount 1500 with tip 200 is accepted, amount 200 with tip 300 is not.
  if (amount < tip) failPrepaidAdjustment("Exact original advance required");
  advance["original_document"] =
      FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(advance.at("original_document"));
  const Json& invoice =
      prepaidAdjustmentObject(advance.at("original_invoice"), kPrepaidAdjustmentInvoiceKeys);
  prepaidAdjustmentList(invoice.at("lines"), kPrepaidAdjustmentMaxInvoiceLines);
  prepaidAdjustmentList(advance.at("original_tax_summaries"), kPrepaidAdjustmentMaxSummaries);
  for (const Json& line :
       prepaidAdjustmentList(advance.at("original_tax_lines"), kPrepaidAdjustmentMaxTaxLines)) {
    // The decoded line is dropped; the call is made for the errors it throws, and the request
    // keeps the line as given.
    FiscalPrepaymentTaxLine::fromJson(line);
  }
  Json refunds = Json::array();
  for (const Json& refund :
       prepaidAdjustmentList(advance.at("refunds"), kPrepaidAdjustmentMaxRefunds)) {
    refunds.push_back(checkedPrepaidAdjustmentRefund(refund, refundCount));
  }
  advance["refunds"] = std::move(refunds);
  return advance;
}

// The first part of the mutation checks. The constructor tests the advance count between this and
// checkPrepaidAdjustmentMutationIdentity, so moving a check from one to the other changes which
// error a doubly wrong request reports.
Json checkedPrepaidAdjustmentMutation(const Json& given) {
  const Json mutation = prepaidAdjustmentObject(given, {"chain", "command"});
  const Json& chain = mutation.at("chain");
  const Json& command = mutation.at("command");
  prepaidAdjustmentObject(chain, kPrepaidAdjustmentChainKeys);
  // A command that is no object takes the else branch, where the shape check refuses it.
  if (command.is_object() && command.contains("pricing_basis")) {
    prepaidAdjustmentObject(command, kPrepaidAdjustmentCommandKeys, {"pricing_basis"});
  } else {
    prepaidAdjustmentObject(command, kPrepaidAdjustmentCommandKeys);
  }
  // Absence is accepted, but a member that is present must hold exactly the one known basis.
  const bool pricingBasis =
      !command.contains("pricing_basis") ||
      isFiscalTextMember(command, "pricing_basis", kPrepaidAdjustmentPricingBasis);
  if (!isFiscalIntegerWithin(chain.at("version"), 1, 1) ||
      !isFiscalIntegerWithin(command.at("version"), 1, 1) ||
      !isFiscalTextMember(command, "operation_type", "order.void_item") || !pricingBasis ||
      !command.at("reason").is_string()) {
    failPrepaidAdjustment("Exact prepaid void source required");
  }
  // Both numbers start at 1. Zero gets the void source message, while a negative or non-integer
  // value already fails in prepaidAdjustmentInteger with its own.
  for (const char* key : {"authority_index", "expected_revision"}) {
    if (prepaidAdjustmentInteger(command.at(key)) == 0) {
      failPrepaidAdjustment("Exact prepaid void source required");
    }
  }
  return mutation;
}

// The rest of the mutation's checks, after the advance count.
void checkPrepaidAdjustmentMutationIdentity(const Json& mutation) {
  const Json& chain = mutation.at("chain");
  const Json& command = mutation.at("command");
  checkPrepaidAdjustmentReference(command.at("operation_key"));
  prepaidAdjustmentHash(command.at("expected_content_sha256"));
  // These lists are bounded here by their length; their entries are not examined.
  prepaidAdjustmentList(command.at("void_lines"), kPrepaidAdjustmentMaxVoidLines);
  prepaidAdjustmentList(chain.at("authorities"), kPrepaidAdjustmentMaxAuthorities);
  prepaidAdjustmentList(chain.at("history"), kPrepaidAdjustmentMaxHistory);
}

// The facts of earlier refunds, their returned amounts positive.
Json previousPrepaidAdjustmentRefunds(const Json& refunds) {
  // Shared by priorRefundFactsForPayment and checkedPrepaidAdjustmentEntry, so the facts given to
  // callers and the facts an entry's plan is checked against are built the same way.
  Json facts = Json::array();
  for (const Json& refund : refunds) {
    const qint64 meal =
        prepaidAdjustmentInteger(prepaidAdjustmentMember(refund, "meal_amount_minor"));
    const qint64 tip =
        prepaidAdjustmentInteger(prepaidAdjustmentMember(refund, "tip_amount_minor"));
    Json lines = Json::array();
    const Json& invoice = prepaidAdjustmentMember(refund, "correction_invoice");
    // A refund of tip alone has a null correction invoice and yields an empty line list.
    if (!invoice.is_null()) {
      const Json& invoiceLines = prepaidAdjustmentMember(invoice, "lines");
      if (!invoiceLines.is_array()) throw PosTypeError();
      for (const Json& line : invoiceLines) {
        Json fact;
        // The snapshot constructor checks the keys of a correction invoice but not its lines, so
        // each line member is read through prepaidAdjustmentMember, which throws a type error when
        // it is missing.
        fact["line_key"] = prepaidAdjustmentMember(line, "line_key");
        fact["quantity"] = prepaidAdjustmentMember(line, "quantity");
        // Correction lines carry negative money. A line with amount -1190, taxable amount -1000
        // and tax -190 becomes 1190, 1000 and 190. The quantity above is copied with the sign it
        // has.
        for (const char* key : {"amount_minor", "taxable_amount_minor", "tax_minor"}) {
          fact[key] = -prepaidAdjustmentInteger(prepaidAdjustmentMember(line, key), true);
        }
        lines.push_back(std::move(fact));
      }
    }
    Json fact;
    fact["refund_no"] = prepaidAdjustmentMember(refund, "refund_no");
    // Both parts are at most 2^53 - 1, so their sum cannot overflow a qint64.
    fact["amount_minor"] = meal + tip;
    fact["meal_amount_minor"] = meal;
    fact["tip_amount_minor"] = tip;
    fact["lines"] = std::move(lines);
    facts.push_back(std::move(fact));
  }
  return facts;
}

// A bounded running value: a step that leaves 0 to 2^53 - 1 is refused.
qint64 prepaidAdjustmentStep(qint64 value, qint64 change) {
  const qint64 result = value + change;  // both within 2^53: no overflow
  if (result < 0 || result > kFiscalMaxSafeInteger) {
    failPrepaidAdjustment("Bounded integer adjustment fact required");
  }
  return result;
}

QString prepaidAdjustmentDocumentNo(const Json& line) {
  const auto found = line.find("original_document_no");
  // A missing member and a null mean the same: the final plan line names no original document and
  // verifyFinalPlan treats it as consumption, not as a deduction.
  if (found == line.end() || found->is_null()) return QString();
  return fiscalText(prepaidAdjustmentString(*found));
}

// The remaining pair of one advance before this adjustment's refund: its invoice less every
// earlier refund's meal and its correction's tax.
FiscalPrepaidRemainingAmount prepaidAdjustmentRemaining(const Json& advance, QString documentNo) {
  const Json& document = advance.at("original_document");
  FiscalPrepaidRemainingAmount amount{std::move(documentNo),
                                      prepaidAdjustmentInteger(document.at("total_minor")),
                                      prepaidAdjustmentInteger(document.at("tax_minor"))};
  // The meal is positive and is subtracted, while the correction's tax is already negative and is
  // added. An invoice of 1190 with tax 190 and an earlier refund of meal 595 with correction tax
  // -95 leaves 595 and 95. The bound holds after each refund, so refunds that together exceed the
  // invoice are refused.
  for (const Json& refund : advance.at("refunds")) {
    amount.netMinor = prepaidAdjustmentStep(
        amount.netMinor, -prepaidAdjustmentInteger(refund.at("meal_amount_minor")));
    const Json& correction = refund.at("correction_document");
    if (!correction.is_null()) {
      amount.taxMinor = prepaidAdjustmentStep(
          amount.taxMinor, prepaidAdjustmentInteger(correction.at("tax_minor"), true));
    }
  }
  return amount;
}

// The command the mutation plan must carry: the request's, with the pricing basis when the order
// before the void was priced with adjustments.
Json expectedPrepaidAdjustmentCommand(const Json& command, const Json& beforeDraft) {
  Json expected = command;
  // Without adjustments, or with an empty list, the command is expected exactly as requested. If
  // the request already names the basis, the assignment below writes the same value again, since
  // the snapshot constructor admits no other.
  const Json adjustments = fiscalMemberOrNull(beforeDraft, "pricing_adjustments");
  if (!adjustments.is_null()) {
    if (!adjustments.is_array()) throw PosTypeError();
    if (!adjustments.empty()) expected["pricing_basis"] = kPrepaidAdjustmentPricingBasis;
  }
  return expected;
}

// Checks the void and both sources against the request; returns the after draft's total and tax.
std::pair<qint64, qint64> checkPrepaidAdjustmentSources(
    const Json& request, const Json& mutation, const FiscalOriginalOrderMutationPlan& plan,
    const FiscalOriginalOrderPrepaymentSource& before,
    const FiscalOriginalOrderPrepaymentSource& after) {
  const Json& command = request.at("mutation").at("command");
  // Both value trees are kept in locals because the two drafts below are references into them.
  const Json beforeState = before.state().values();
  const Json afterState = after.state().values();
  const Json& beforeDraft = prepaidAdjustmentMember(beforeState, "draft");
  const Json& afterDraft = prepaidAdjustmentMember(afterState, "draft");
  const Json expected = expectedPrepaidAdjustmentCommand(command, beforeDraft);
  const auto differs = [] { failPrepaidAdjustment("Native adjustment request or source differs"); };
  // The answer must repeat the requested command, not merely a valid one. The comparison uses
  // canonical texts, so the place where pricing_basis was added does not matter.
  if (!isFiscalTextMember(mutation, "operation_type", "order.void_item") ||
      fiscalCanonicalJsonUtf8(prepaidAdjustmentMember(mutation, "command"),
                              kFiscalPrepaidAdjustmentBudget) !=
          fiscalCanonicalJsonUtf8(expected, kFiscalPrepaidAdjustmentBudget)) {
    differs();
  }
  const std::optional<qint64> revision =
      fiscalStrictInteger(prepaidAdjustmentMember(beforeState, "revision"));
  if (!revision) throw PosTypeError();
  // Ties the before source to the order version the request was made for, by content digest and by
  // revision.
  if (fiscalUtf8(before.state().contentDigest()) !=
          prepaidAdjustmentString(command.at("expected_content_sha256")) ||
      *revision != prepaidAdjustmentInteger(command.at("expected_revision"))) {
    differs();
  }
  // The after source and the mutation plan are decoded separately from the answer; equal digest
  // and equal state text show that they describe the same result.
  if (after.state().contentDigest() != plan.state().contentDigest() ||
      after.state().stateTextUtf8() != plan.state().stateTextUtf8()) {
    differs();
  }
  const qint64 afterTotal =
      prepaidAdjustmentInteger(prepaidAdjustmentMember(afterDraft, "total_minor"));
  const qint64 beforeTotal =
      prepaidAdjustmentInteger(prepaidAdjustmentMember(beforeDraft, "total_minor"));
  // The void must lower the total but leave something to pay for. From 3000, an after total of
  // 2000 passes, while 3000 and 0 are refused.
  if (afterTotal <= 0 || afterTotal >= beforeTotal) differs();
  const Json& createKey = prepaidAdjustmentMember(
      prepaidAdjustmentMember(request.at("mutation").at("chain"), "create"), "operation_key");
  const Json& beforeKey = prepaidAdjustmentMember(beforeState, "source_order_operation_key");
  // Both states must come from the order that the request's create step opened; comparing each
  // side with the same key ties all three together.
  if (beforeKey != createKey ||
      prepaidAdjustmentMember(afterState, "source_order_operation_key") != beforeKey) {
    differs();
  }
  return {afterTotal, prepaidAdjustmentInteger(prepaidAdjustmentMember(afterDraft, "tax_minor"))};
}

// The working record of one advance while the answer is checked. The pointer refers into the
// request tree that fromCore holds, so that tree must outlive the record. The remaining pair
// starts at the value before this adjustment and is lowered by the advance's refund entry; the
// flag keeps a second entry from using the same advance.
struct PrepaidAdjustmentAdvance {
  const Json* advance = nullptr;
  FiscalPrepaidRemainingAmount remaining;
  bool refunded = false;
};

// Fills `payments` alongside the returned vector: it maps a payment number to that advance's
// index, and refund entries are looked up through it.
std::vector<PrepaidAdjustmentAdvance> indexedPrepaidAdjustmentAdvances(
    const Json& request, std::map<std::string, size_t>& payments) {
  std::vector<PrepaidAdjustmentAdvance> advances;
  std::set<std::string> documents;
  for (const Json& advance : request.at("advances")) {
    const Json& paymentNo = advance.at("payment").at("payment_no");
    const Json& documentNo =
        prepaidAdjustmentMember(advance.at("original_document"), "fiscal_document_no");
    if (!isPrepaidAdjustmentUlid(paymentNo) || !isPrepaidAdjustmentUlid(documentNo)) {
      failPrepaidAdjustment("Exact original payment/fiscal identity required");
    }
    // advances.size() is read before the push below, so it is the index the advance is about to
    // get. Document numbers must be unique too, because verifyFinalPlan keys its deductions by
    // them and two advances under one number would share a single sum.
    if (!payments.emplace(paymentNo.get<std::string>(), advances.size()).second ||
        !documents.insert(documentNo.get<std::string>()).second) {
      failPrepaidAdjustment("Duplicate original adjustment source");
    }
    advances.push_back(
        {&advance,
         prepaidAdjustmentRemaining(advance, fiscalText(documentNo.get_ref<const std::string&>())),
         false});
  }
  return advances;
}

// Checks one refund entry and its plan against its advance, and takes the refund off the
// advance's remaining pair; returns the meal amount returned.
qint64 checkedPrepaidAdjustmentEntry(const Json& given, const QString& sourceFingerprint,
                                     const QString& environment,
                                     std::vector<PrepaidAdjustmentAdvance>& advances,
                                     const std::map<std::string, size_t>& payments) {
  const Json& entry = prepaidAdjustmentObject(given, kPrepaidAdjustmentEntryKeys);
  if (!isPrepaidAdjustmentUlid(entry.at("payment_no"))) {
    failPrepaidAdjustment("Exact original payment/fiscal identity required");
  }
  const std::string& paymentNo = entry.at("payment_no").get_ref<const std::string&>();
  const auto payment = payments.find(paymentNo);
  PrepaidAdjustmentAdvance* named =
      payment == payments.end() ? nullptr : &advances[payment->second];
  const Json& fingerprint = entry.at("adjustment_source_fingerprint");
  // The null test on `named` stands before the uses of it, so an entry with an unknown payment is
  // refused without being dereferenced. An entry must also carry the fingerprint of the whole
  // projection and the document number of the advance it names.
  if (!isFiscalIntegerWithin(entry.at("version"), 1, 1) ||
      !isFiscalTextMember(entry, "kind", "consumption_adjustment") || !fingerprint.is_string() ||
      fiscalText(fingerprint.get_ref<const std::string&>()) != sourceFingerprint ||
      named == nullptr || named->refunded ||
      !isFiscalTextMember(entry, "original_document_no", fiscalUtf8(named->remaining.documentNo))) {
    failPrepaidAdjustment("Native adjustment refund identity differs");
  }
  named->refunded = true;
  const Json& plan = entry.at("plan");
  if (!plan.is_object() || !plan.contains("meal_amount_minor") ||
      !plan.contains("tip_amount_minor")) {
    failPrepaidAdjustment("Adjustment requires a real meal correction");
  }
  const qint64 meal = prepaidAdjustmentInteger(plan.at("meal_amount_minor"));
  // An adjustment gives back meal money only: the meal must be above zero and the tip exactly
  // zero.
  if (meal == 0 || !isFiscalIntegerWithin(plan.at("tip_amount_minor"), 0, 0)) {
    failPrepaidAdjustment("Adjustment requires a real meal correction");
  }
  const Json& advance = *named->advance;
  // Builds an ordinary cash refund request for the advance. Its payment, document, invoice and
  // earlier refunds come from the stored request and not from the answer; the meal amount alone is
  // taken from the plan under test.
  Json refund;
  refund["version"] = 1;
  refund["currency"] = "EUR";
  refund["payment"] = advance.at("payment");
  refund["original_document"] = advance.at("original_document");
  refund["original_invoice"] = advance.at("original_invoice");
  refund["original_tax_summaries"] = advance.at("original_tax_summaries");
  refund["previous"] = previousPrepaidAdjustmentRefunds(advance.at("refunds"));
  refund["meal_amount_minor"] = meal;
  refund["tip_amount_minor"] = 0;
  const FiscalCashPrepaymentRefundSnapshot request(environment,
                                                   kFiscalPrepaidAdjustmentRefundBudget, refund);
  // Wraps the entry's plan as an answer to that request, so the cash refund projection applies its
  // own checks to it.
  Json answer;
  answer["version"] = 1;
  answer["source_fingerprint"] = fiscalUtf8(sourceFingerprint);
  answer["plan"] = plan;
  const FiscalCashPrepaymentRefundProjection projection =
      FiscalCashPrepaymentRefundProjection::fromCore(fiscalOrderedJson(answer), request);
  const Json kept = projection.plan();
  const qint64 keptMeal = prepaidAdjustmentInteger(kept.at("meal_amount_minor"));
  // Lowers the pair by the plan the projection kept. With 1190 and 190 remaining, a refund of 595
  // with tax 95 leaves 595 and 95. The plan's tax is read as a non-negative number and subtracted,
  // unlike the negative tax of a correction document. A refund larger than the remainder is
  // refused by the step.
  named->remaining.netMinor = prepaidAdjustmentStep(named->remaining.netMinor, -keptMeal);
  named->remaining.taxMinor = prepaidAdjustmentStep(
      named->remaining.taxMinor, -prepaidAdjustmentInteger(kept.at("tax_minor")));
  return keptMeal;
}

}  // namespace

FiscalPrepaidConsumptionAdjustmentSnapshot::FiscalPrepaidConsumptionAdjustmentSnapshot(
    const nlohmann::ordered_json& advances, const nlohmann::ordered_json& mutation) {
  // The order of the checks fixes the order of the errors: mutation shape, number of advances,
  // mutation identity and list bounds, then the advances one by one. encoded_ is set last, from
  // the checked copies and not from the arguments.
  const Json checkedMutation = checkedPrepaidAdjustmentMutation(mutation);
  if (!advances.is_array() || advances.empty() || advances.size() > kPrepaidAdjustmentMaxAdvances) {
    failPrepaidAdjustment("Exact prepaid void source required");
  }
  checkPrepaidAdjustmentMutationIdentity(checkedMutation);
  Json checkedAdvances = Json::array();
  size_t refundCount = 0;
  for (const Json& advance : advances) {
    checkedAdvances.push_back(checkedPrepaidAdjustmentAdvance(advance, refundCount));
  }
  Json request;
  request["version"] = 1;
  request["mutation"] = checkedMutation;
  request["advances"] = std::move(checkedAdvances);
  encoded_ = fiscalCanonicalJson(request, kFiscalPrepaidAdjustmentBudget);
}

nlohmann::ordered_json FiscalPrepaidConsumptionAdjustmentSnapshot::priorRefundFactsForPayment(
    const QString& paymentNo) const {
  const Json request = readFiscalJson(encoded_);
  const std::string wanted = fiscalUtf8(paymentNo);
  const Json* selected = nullptr;
  int count = 0;
  // The loop goes on after a match because the constructor does not compare payment numbers with
  // each other; no match and two matches are both refused. `selected` points into the local
  // request, which lives until the facts have been built.
  for (const Json& advance : request.at("advances")) {
    if (isFiscalTextMember(advance.at("payment"), "payment_no", wanted)) {
      selected = &advance;
      ++count;
    }
  }
  if (count != 1) failPrepaidAdjustment("Exact prior advance identity required");
  return previousPrepaidAdjustmentRefunds(selected->at("refunds"));
}

// Proves that the final plan is the after order less what the advances still cover. `remaining`
// must already be lowered by this adjustment's refunds and hold distinct document numbers. For an
// after total of 2380 with tax 380 and one advance with 595 and 95 left, the plan must show 1785
// with tax 285 and 595 already invoiced. Its lines are 2380 with tax 380 for consumption and -595
// with tax -95 for the advance.
void verifyFinalPlan(const nlohmann::ordered_json& finalPlan, qint64 afterTotalMinor,
                     qint64 afterTaxMinor, const std::vector<FiscalPrepaymentTaxLine>& afterLines,
                     const std::vector<FiscalPrepaidRemainingAmount>& remaining) {
  const Json& plan = prepaidAdjustmentObject(finalPlan, kPrepaidAdjustmentFinalKeys);
  qint64 invoicedNet = 0;
  qint64 invoicedTax = 0;
  for (const FiscalPrepaidRemainingAmount& amount : remaining) {
    invoicedNet = prepaidAdjustmentStep(invoicedNet, amount.netMinor);
    invoicedTax = prepaidAdjustmentStep(invoicedTax, amount.taxMinor);
  }
  // Read as non-negative, so advances that still cover more than the after total cannot produce an
  // acceptable plan.
  const qint64 total = prepaidAdjustmentInteger(plan.at("total_minor"));
  const qint64 tax = prepaidAdjustmentInteger(plan.at("tax_minor"));
  const auto totalsDiffer = [] { failPrepaidAdjustment("Native prospective final totals differ"); };
  if (!isFiscalIntegerWithin(plan.at("version"), 1, 1) ||
      !isFiscalTextMember(plan, "kind", "final_consumption") ||
      !isFiscalTextMember(plan, "currency", "EUR") ||
      plan.at("tax_adjustment_required") != Json(false)) {
    totalsDiffer();
  }
  if (prepaidAdjustmentInteger(plan.at("already_invoiced_minor")) != invoicedNet) totalsDiffer();
  if (prepaidAdjustmentInteger(plan.at("remaining_minor")) != total) totalsDiffer();
  if (total != afterTotalMinor - invoicedNet || tax != afterTaxMinor - invoicedTax) totalsDiffer();

  // Holds pointers into afterLines, which must stay unchanged during the check. A key that is not
  // found yields a null pointer.
  QHash<QString, const FiscalPrepaymentTaxLine*> taxLines;
  for (const FiscalPrepaymentTaxLine& line : afterLines) taxLines.insert(line.lineKey(), &line);
  // Starting each known document at zero lets the lookup below tell a document of this request
  // from a foreign one.
  QHash<QString, std::pair<qint64, qint64>> deducted;
  for (const FiscalPrepaidRemainingAmount& amount : remaining) {
    deducted.insert(amount.documentNo, {0, 0});
  }
  // Uniqueness is by document and line key together: one line key may appear once as consumption
  // and once more under each document that is deducted.
  std::set<std::pair<QString, QString>> seen;
  QHash<QString, bool> consumed;
  qint64 lineTotal = 0;
  qint64 lineTax = 0;
  const auto sourceDiffers = [] {
    failPrepaidAdjustment("Native prospective final source differs");
  };
  for (const Json& given :
       prepaidAdjustmentList(plan.at("lines"), kPrepaidAdjustmentMaxFinalLines)) {
    const Json& line =
        prepaidAdjustmentObject(given, kPrepaidAdjustmentFinalLineKeys, {"original_document_no"});
    const qint64 lineTotalMinor = prepaidAdjustmentInteger(line.at("total_minor"), true);
    const qint64 lineTaxMinor = prepaidAdjustmentInteger(line.at("tax_minor"), true);
    const QString documentNo = prepaidAdjustmentDocumentNo(line);
    const Json& key = line.at("line_key");
    const QString lineKey =
        key.is_string() ? fiscalText(key.get_ref<const std::string&>()) : QString();
    const FiscalPrepaymentTaxLine* taxLine = key.is_string() ? taxLines.value(lineKey) : nullptr;
    // The null test comes first because the later conditions read the tax line. Class, rate and
    // treatment must match for deductions as well as for consumption.
    if (taxLine == nullptr || lineTotalMinor == 0 || !seen.insert({documentNo, lineKey}).second ||
        !isFiscalTextMember(line, "tax_class_code", fiscalUtf8(taxLine->taxClassCode())) ||
        !isFiscalIntegerWithin(line.at("rate_basis_points"), taxLine->rateBasisPoints(),
                               taxLine->rateBasisPoints()) ||
        !isFiscalTextMember(line, "treatment", fiscalUtf8(taxLine->treatment()))) {
      sourceDiffers();
    }
    // Holds for both signs: 2380 with tax 380 needs 2000, and -595 with tax -95 needs -500.
    if (prepaidAdjustmentInteger(line.at("taxable_minor"), true) != lineTotalMinor - lineTaxMinor) {
      sourceDiffers();
    }
    if (!documentNo.isEmpty()) {
      const auto pair = deducted.find(documentNo);
      // sourceDiffers throws, so `pair` is not used when the document is unknown. A deduction
      // needs a negative total, while its tax may be zero.
      if (pair == deducted.end() || lineTotalMinor >= 0 || lineTaxMinor > 0) sourceDiffers();
      // Subtracting negative values builds a positive sum: -595 and -95 add 595 and 95, ready to
      // compare with the remaining pair.
      pair->first -= lineTotalMinor;
      pair->second -= lineTaxMinor;
    } else {
      // Consumption is listed in full; a plan cannot show part of an after line and leave out the
      // rest.
      if (lineTotalMinor != taxLine->totalMinor() || lineTaxMinor != taxLine->taxMinor()) {
        sourceDiffers();
      }
      consumed.insert(lineKey, true);
    }
    lineTotal += lineTotalMinor;
    lineTax += lineTaxMinor;
  }
  for (const FiscalPrepaymentTaxLine& line : afterLines) {
    // Lines without a positive total need not be listed, and one with total 0 could not be, since
    // zero lines are refused above.
    if (line.totalMinor() > 0 && !consumed.contains(line.lineKey())) {
      failPrepaidAdjustment("Prospective final omitted consumed source");
    }
  }
  // Each advance must be deducted exactly, over however many lines. One with nothing left matches
  // its starting zero pair and needs no line.
  for (const FiscalPrepaidRemainingAmount& amount : remaining) {
    const std::pair<qint64, qint64> pair = deducted.value(amount.documentNo);
    if (pair.first != amount.netMinor || pair.second != amount.taxMinor) {
      failPrepaidAdjustment("Prospective final omitted net original");
    }
  }
  // The headline figures were compared with the order and the advances above; this compares them
  // with the plan's own lines.
  if (total != lineTotal || tax != lineTax) {
    failPrepaidAdjustment("Prospective final line totals differ");
  }
}

FiscalPrepaidConsumptionAdjustmentPlan FiscalPrepaidConsumptionAdjustmentPlan::fromCore(
    const QString& text, const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot) {
  const PosAcceptedNote acceptedInput("FiscalPrepaidConsumptionAdjustmentPlan.fromCore", text,
                                      [&] { return snapshot.encode(); });
  // Each UTF-16 unit takes at least one byte of UTF-8: a longer text is refused unconverted.
  if (text.size() > kFiscalPrepaidAdjustmentBudget) {
    failPrepaidAdjustment("Prepaid adjustment output exceeds bounds");
  }
  const std::string utf8 = fiscalUtf8(text);
  // Needed beside the first test because one UTF-16 unit can take up to three bytes of UTF-8.
  if (static_cast<qint64>(utf8.size()) > kFiscalPrepaidAdjustmentBudget) {
    failPrepaidAdjustment("Prepaid adjustment output exceeds bounds");
  }
  const Json answer = readFiscalJson(std::string_view(utf8));
  prepaidAdjustmentObject(answer, kPrepaidAdjustmentAnswerKeys);
  if (!isFiscalIntegerWithin(answer.at("version"), 1, 1)) {
    failPrepaidAdjustment("Exact prepaid adjustment version required");
  }
  const Json& mutationValue = answer.at("mutation");
  // The mutation and the two sources go through their own decoders, whose errors pass through
  // unchanged. They are compared with each other and with the request only afterwards.
  FiscalOriginalOrderMutationPlan mutation =
      FiscalOriginalOrderMutationPlan::fromCore(fiscalOrderedJson(mutationValue));
  FiscalOriginalOrderPrepaymentSource before =
      FiscalOriginalOrderPrepaymentSource::fromCore(fiscalOrderedJson(answer.at("before")));
  FiscalOriginalOrderPrepaymentSource after =
      FiscalOriginalOrderPrepaymentSource::fromCore(fiscalOrderedJson(answer.at("after")));

  // Read back from the snapshot, so the answer is measured against what was asked. The advance
  // records below point into this tree, which is why it stays in a local until the end.
  const Json request = readFiscalJson(snapshot.encode());
  const auto [afterTotal, afterTax] =
      checkPrepaidAdjustmentSources(request, mutationValue, mutation, before, after);

  const Json& financial =
      prepaidAdjustmentObject(answer.at("financial"), kPrepaidAdjustmentFinancialKeys);
  if (!isFiscalIntegerWithin(financial.at("version"), 1, 1) ||
      !isFiscalTextMember(financial, "kind", "consumption_adjustment")) {
    failPrepaidAdjustment("Exact adjustment projection required");
  }
  const QString sourceFingerprint = prepaidAdjustmentHash(financial.at("source_fingerprint"));

  std::map<std::string, size_t> payments;
  std::vector<PrepaidAdjustmentAdvance> advances =
      indexedPrepaidAdjustmentAdvances(request, payments);
  const Json& authorities = request.at("mutation").at("chain").at("authorities");
  // front() on an empty array is undefined behaviour, and the snapshot constructor sets an upper
  // bound on this list but no lower one.
  if (authorities.empty()) throw PosTypeError();
  const Json& authority = authorities.front();
  // The environment is taken from the first authority of the requested chain and used for the
  // refund requests rebuilt from the entries.
  const QString environment = fiscalText(prepaidAdjustmentString(prepaidAdjustmentMember(
      prepaidAdjustmentMember(
          prepaidAdjustmentMember(prepaidAdjustmentMember(authority, "grant"), "expected"),
          "scope"),
      "environment")));
  qint64 refundSum = 0;
  std::vector<FiscalPrepaidAdjustmentRefundOrigin> origins;
  // Each pass checks an entry, lowers its advance and records its origin, so `origins` keeps the
  // order of the entries.
  for (const Json& entry :
       prepaidAdjustmentList(financial.at("refunds"), kPrepaidAdjustmentMaxRefunds)) {
    refundSum = prepaidAdjustmentStep(
        refundSum,
        checkedPrepaidAdjustmentEntry(entry, sourceFingerprint, environment, advances, payments));
    // Both texts were checked against the advance the entry names.
    origins.push_back({fiscalText(entry.at("payment_no").get_ref<const std::string&>()),
                       fiscalText(entry.at("original_document_no").get_ref<const std::string&>())});
  }
  // Refunds of 595 and 200 require 795. An empty list is accepted here only with a required refund
  // of 0.
  if (refundSum != prepaidAdjustmentInteger(financial.at("required_refund_minor"))) {
    failPrepaidAdjustment("Native adjustment required refund differs");
  }

  std::vector<FiscalPrepaidRemainingAmount> remaining;
  remaining.reserve(advances.size());
  // Copied after the loop above, so the pairs already include this adjustment's refunds; advances
  // without an entry keep their earlier remainder.
  for (const PrepaidAdjustmentAdvance& advance : advances) remaining.push_back(advance.remaining);
  // The after source's tax lines, read from the answer already in hand.
  std::vector<FiscalPrepaymentTaxLine> afterLines;
  for (const Json& line : answer.at("after").at("tax_lines")) {
    afterLines.push_back(FiscalPrepaymentTaxLine::fromJson(line));
  }
  verifyFinalPlan(financial.at("final_plan"), afterTotal, afterTax, afterLines, remaining);
  // Reached after the final plan has passed, so remaining_minor is known to be a bounded integer
  // equal to the plan's total and can be read directly.
  return FiscalPrepaidConsumptionAdjustmentPlan(
      fiscalCanonicalJson(answer, kFiscalPrepaidAdjustmentBudget), std::move(mutation),
      std::move(before), std::move(after), sourceFingerprint, std::move(origins),
      financial.at("final_plan").at("remaining_minor").get<qint64>());
}

nlohmann::ordered_json FiscalPrepaidConsumptionAdjustmentPlan::finalPlan() const {
  // Kept non-const so that the plan can be moved out of the temporary tree. operator[] would add a
  // null for a missing key, but fromCore has already required both keys.
  Json answer = readFiscalJson(encoded_);
  return std::move(answer["financial"]["final_plan"]);
}

nlohmann::ordered_json FiscalPrepaidConsumptionAdjustmentPlan::refunds() const {
  Json answer = readFiscalJson(encoded_);
  return std::move(answer["financial"]["refunds"]);
}

qint64 FiscalPrepaidConsumptionAdjustmentPlan::requiredRefundMinor() const {
  const Json answer = readFiscalJson(encoded_);
  // No range check is needed here: fromCore stored the text after comparing this member, as a
  // bounded integer, with the sum of the refunds.
  return answer.at("financial").at("required_refund_minor").get<qint64>();
}

}  // namespace pos
