/*
 * Plans how a change to a prepaid order alters its money, and then the final invoice that follows
 * from it. The adjustment obtains the order's source before and after the command, refunds what
 * the advances hold beyond the new total, and deducts the rest of the advances from the final
 * plan. The final step reads that plan back: a residual of zero yields a completion without a
 * document, and any other residual goes through building an invoice. Advances are worked through
 * in request order, and the figures left on them link the refunds to the deductions. The two
 * FiscalCoreDouble methods hand these generators to runDecoded together with a decoder.
 */
#include "tests/support/fiscal/fiscal_core_double_prepaid_adjustments.h"

#include <QCoroTask>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/support/fiscal/fiscal_core_double_final_prepayments.h"
#include "tests/support/fiscal/fiscal_core_double_money.h"
#include "tests/support/fiscal/fiscal_core_double_prepayments.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

// What one advance invoice still covers. `net` means after refunds, not before tax: it includes
// `tax`, and the taxable part is net minus tax.
struct AdjustmentDoubleAdvance {
  std::string documentNo;
  qint64 net = 0;
  qint64 tax = 0;
};

// What the advance invoice still holds after the earlier refunds.
AdjustmentDoubleAdvance adjustmentDoubleRemaining(const Json& advance) {
  const Json& document = fiscalDoubleMember(advance, "original_document");
  AdjustmentDoubleAdvance remaining{
      fiscalDoubleMember(document, "fiscal_document_no").get<std::string>(),
      fiscalDoubleInteger(document, "total_minor"), fiscalDoubleInteger(document, "tax_minor")};
  // The meal part of a refund lowers the advance; the tip part does not touch it. Correction
  // documents carry negative amounts, so their tax is added. An advance of 2000 with tax 183,
  // refunded 500 under a correction with tax -45, still holds 1500 with tax 138.
  for (const Json& refund : fiscalDoubleMember(advance, "refunds")) {
    remaining.net -= fiscalDoubleInteger(refund, "meal_amount_minor");
    const Json& correction = fiscalDoubleMember(refund, "correction_document");
    // A refund without a correction document leaves the tax as it was.
    if (!correction.is_null()) remaining.tax += fiscalDoubleInteger(correction, "tax_minor");
  }
  return remaining;
}

// The earlier refunds as a refund request lists them, their returned amounts positive.
Json adjustmentDoublePrevious(const Json& refunds) {
  Json previous = Json::array();
  for (const Json& refund : refunds) {
    const qint64 meal = fiscalDoubleInteger(refund, "meal_amount_minor");
    const qint64 tip = fiscalDoubleInteger(refund, "tip_amount_minor");
    Json lines = Json::array();
    const Json& invoice = fiscalDoubleMember(refund, "correction_invoice");
    // A refund with no correction invoice is still listed, with an empty `lines` array, so its
    // amounts count among the earlier refunds.
    if (!invoice.is_null()) {
      for (const Json& line : fiscalDoubleMember(invoice, "lines")) {
        lines.push_back(
            Json{{"line_key", fiscalDoubleMember(line, "line_key")},
                 {"quantity", fiscalDoubleMember(line, "quantity")},
                 {"amount_minor", -fiscalDoubleInteger(line, "amount_minor")},
                 {"taxable_amount_minor", -fiscalDoubleInteger(line, "taxable_amount_minor")},
                 {"tax_minor", -fiscalDoubleInteger(line, "tax_minor")}});
      }
    }
    previous.push_back(Json{{"refund_no", fiscalDoubleMember(refund, "refund_no")},
                            {"amount_minor", meal + tip},
                            {"meal_amount_minor", meal},
                            {"tip_amount_minor", tip},
                            {"lines", std::move(lines)}});
  }
  return previous;
}

// The advance refund planner's plan of `meal` back from one advance.
Json adjustmentDoubleRefundPlan(const Json& advance, qint64 meal, const QString& environment) {
  // Repeats the advance's payment, document, invoice and tax summaries together with the earlier
  // refunds, so the refund planner sees what has already gone back. The tip is 0, as an adjustment
  // returns meal money alone.
  const Json refund{
      {"version", 1},
      {"currency", "EUR"},
      {"payment", fiscalDoubleMember(advance, "payment")},
      {"original_document", fiscalDoubleMember(advance, "original_document")},
      {"original_invoice", fiscalDoubleMember(advance, "original_invoice")},
      {"original_tax_summaries", fiscalDoubleMember(advance, "original_tax_summaries")},
      {"previous", adjustmentDoublePrevious(fiscalDoubleMember(advance, "refunds"))},
      {"meal_amount_minor", meal},
      {"tip_amount_minor", 0}};
  const FiscalCashPrepaymentRefundSnapshot request(environment,
                                                   kFiscalPrepaidAdjustmentRefundBudget, refund);
  Json answer = readFiscalJson(fiscalDoubleCashPrepaymentRefund(request));
  // `answer` is a non-const local so that the plan can be moved out of it instead of copied.
  return std::move(answer["plan"]);
}

// Reads the expected scope of the first authority's grant, whatever the later authorities say. A
// chain without authorities fails instead of falling back to a default.
QString adjustmentDoubleEnvironment(const Json& chain) {
  const Json& authorities = fiscalDoubleMember(chain, "authorities");
  if (!authorities.is_array() || authorities.empty()) failFiscalDouble("a chain has no authority");
  const Json& scope = fiscalDoubleMember(
      fiscalDoubleMember(fiscalDoubleMember(authorities.front(), "grant"), "expected"), "scope");
  return fiscalText(fiscalDoubleMember(scope, "environment").get<std::string>());
}

// The taxable part is derived, so the three amounts agree for either sign. A deduction passes
// negatives: total -1500 and tax -138 give taxable -1362.
Json adjustmentDoubleFinalLine(const Json& taxLine, qint64 total, qint64 tax) {
  return Json{{"line_key", fiscalDoubleMember(taxLine, "line_key")},
              {"tax_class_code", fiscalDoubleMember(taxLine, "tax_class_code")},
              {"rate_basis_points", fiscalDoubleMember(taxLine, "rate_basis_points")},
              {"treatment", fiscalDoubleMember(taxLine, "treatment")},
              {"total_minor", total},
              {"taxable_minor", total - tax},
              {"tax_minor", tax}};
}

// One line key of a residual final: the sum of the final plan's lines that carry it.
struct FinalDoublePreciseLine {
  qint64 total = 0;
  qint64 tax = 0;
  qint64 rate = 0;
};

// Used when the advances cover the whole order, which is why the applied amounts equal the source
// amounts. The payment basis is made from the advances alone and is base64 text because raw bytes
// cannot go into a JSON string.
Json finalDoublePreciseCompletion(const Json& request, const Json& afterDraft) {
  const Json basisRequest{
      {"advances", fiscalDoubleMember(fiscalDoubleMember(request, "adjustment"), "advances")}};
  const QByteArray basis = fiscalDoubleFinalPaymentBasis(basisRequest, nullptr);
  return Json{{"version", 1},
              {"currency", "EUR"},
              {"source_total_minor", fiscalDoubleInteger(afterDraft, "total_minor")},
              {"source_tax_minor", fiscalDoubleInteger(afterDraft, "tax_minor")},
              {"applied_minor", fiscalDoubleInteger(afterDraft, "total_minor")},
              {"applied_tax_minor", fiscalDoubleInteger(afterDraft, "tax_minor")},
              {"payment_basis_snapshot", basis.toBase64().toStdString()}};
}

// The residual invoice of the final plan's lines: line sources, invoice lines, tax groups.
void finalDoublePreciseResidual(Json& answer, const Json& finalPlan, const Json& afterInvoice,
                                const QString& completedAtText, const QString& zone,
                                qint64 residual) {
  // Remembers the keys in the order the plan first names them, which the map would lose by sorting
  // them.
  std::vector<std::string> order;
  std::map<std::string, FinalDoublePreciseLine> sums;
  for (const Json& line : fiscalDoubleMember(finalPlan, "lines")) {
    const std::string key = fiscalDoubleLineKey(line);
    if (!sums.contains(key)) order.push_back(key);
    // A deduction carries the key of the consumption line it is taken from, so adding up by key
    // nets the two. Lines A 3000, B 1000 and A -1500 become A 1500 and B 1000.
    FinalDoublePreciseLine& sum = sums[key];
    sum.total += fiscalDoubleInteger(line, "total_minor");
    sum.tax += fiscalDoubleInteger(line, "tax_minor");
    // Overwritten by each line, so the last line of a key decides its rate. The adjustment's
    // deductions copy the rate along with the key.
    sum.rate = fiscalDoubleInteger(line, "rate_basis_points");
  }
  std::map<std::string, Json> invoiceLines;
  for (const Json& line : fiscalDoubleMember(afterInvoice, "lines")) {
    invoiceLines[fiscalDoubleLineKey(line)] = line;
  }
  Json lineSources = Json::array();
  Json lines = Json::array();
  std::map<qint64, FiscalDoubleTaxGroup> groups;
  qint64 taxable = 0;
  qint64 tax = 0;
  for (const std::string& key : order) {
    const FinalDoublePreciseLine& sum = sums.at(key);
    // A key that the advances cover in full gets no invoice line.
    if (sum.total <= 0) continue;
    const auto found = invoiceLines.find(key);
    if (found == invoiceLines.end()) failFiscalDouble("a final line has no invoice line");
    lineSources.push_back(Json{{"line_key", key},
                               {"amount_minor", sum.total},
                               {"taxable_amount_minor", sum.total - sum.tax},
                               {"tax_minor", sum.tax},
                               {"tax_rate_basis_points", sum.rate}});
    // Starts from a copy of the order's invoice line, so members such as its description are kept
    // and just the three amounts are replaced by what is left to pay.
    Json line = found->second;
    line["amount_minor"] = sum.total;
    line["taxable_amount_minor"] = sum.total - sum.tax;
    line["tax_minor"] = sum.tax;
    lines.push_back(std::move(line));
    groups[sum.rate].taxable += sum.total - sum.tax;
    groups[sum.rate].tax += sum.tax;
    taxable += sum.total - sum.tax;
    tax += sum.tax;
  }
  // Guards the netting above. If a key came to -500 and was skipped while another stayed at 2000,
  // the lines would sum to 2000 against a residual of 1500, and the plan is refused instead of
  // invoiced wrongly.
  if (taxable + tax != residual) failFiscalDouble("the final plan's lines are not its total");
  const std::optional<FiscalInstant> completedAt = readFiscalReceiptInstant(completedAtText);
  if (!completedAt) failFiscalDouble("the completion is not a UTC instant");
  // Derived from the request's completion instant and zone, not from the clock, so the issue time
  // follows from the request.
  const FiscalIssueTimeValues issued = FiscalCoreDouble::generatedIssueTime(*completedAt, zone);
  Json facts = fiscalDoubleReceiptFacts(taxable, tax, residual, issued, zone, "final_payment");
  answer["line_sources"] = std::move(lineSources);
  answer["tax_summaries"] = fiscalDoubleTaxSummaries(groups);
  answer["invoice_snapshot"] =
      Json{{"version", 1},
           {"issuer_address_snapshot", fiscalDoubleMember(afterInvoice, "issuer_address_snapshot")},
           {"lines", std::move(lines)}};
  answer["document_facts"] = std::move(facts);
  // An invoice and a completion exclude each other: this branch sets the document members and a
  // null completion, and the zero residual does the reverse.
  answer["completion"] = nullptr;
}

}  // namespace

// Takes its amounts from the plan text and prices nothing itself. The request supplies the
// advances for a completion, or the completion time and zone for an invoice.
QString fiscalDoublePrepaidConsumptionFinal(const FiscalPrepaidConsumptionFinalSnapshot& snapshot) {
  const Json request = snapshot.values();
  const Json plan = readFiscalJson(snapshot.planText());
  const Json& finalPlan = fiscalDoubleMember(fiscalDoubleMember(plan, "financial"), "final_plan");
  const Json& after = fiscalDoubleMember(plan, "after");
  const Json& afterDraft =
      fiscalDoubleMember(fiscalDoubleMember(fiscalDoubleMember(after, "state"), "state"), "draft");
  // What is still to be paid after the advances. A negative value is not treated as settled: it
  // goes on to the invoice path, whose lines are all positive and so cannot add up to it.
  const qint64 residual = fiscalDoubleInteger(finalPlan, "total_minor");

  Json answer = Json::object();
  answer["version"] = 1;
  answer["source_fingerprint"] = fiscalUtf8(fiscalSha256Hex(fiscalUtf8(snapshot.encoded())));
  answer["plan"] =
      Json{{"version", 1},
           {"currency", "EUR"},
           {"total_minor", residual},
           {"already_invoiced_minor", fiscalDoubleInteger(finalPlan, "already_invoiced_minor")}};
  // With nothing left to pay no document is issued, so the list members are empty arrays and the
  // document members null. This returns before the times are read, so they are not required here.
  if (residual == 0) {
    answer["line_sources"] = Json::array();
    answer["tax_summaries"] = Json::array();
    answer["invoice_snapshot"] = nullptr;
    answer["document_facts"] = nullptr;
    answer["completion"] = finalDoublePreciseCompletion(request, afterDraft);
    return fiscalOrderedJson(answer);
  }
  const Json& completedAt = fiscalDoubleMember(request, "completed_at_utc");
  const Json& zone = fiscalDoubleMember(request, "issue_timezone");
  if (!completedAt.is_string() || !zone.is_string()) failFiscalDouble("a request lacks its times");
  finalDoublePreciseResidual(answer, finalPlan, fiscalDoubleMember(after, "invoice"),
                             fiscalText(completedAt.get<std::string>()),
                             fiscalText(zone.get<std::string>()), residual);
  return fiscalOrderedJson(answer);
}

// The command is planned once for the answer's mutation, and the source is then built again from a
// chain that ends with it. With advances holding 5000 and a new total of 4200, 800 must go back.
// Advances of 500 and 4500 are refunded 500 and 300, leaving 0 and 4200, so the final plan's total
// is 0. `refundBeyondNeed` is added on top: with 100 more, 4100 stays deducted and the final total
// is 100.
QString fiscalDoublePrepaidConsumptionAdjustment(
    const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot,
    const FiscalDoubleOrderPlanner& planner, qint64 refundBeyondNeed) {
  if (!planner) failFiscalDouble("an adjustment needs an order mutation planner");
  const Json request = readFiscalJson(snapshot.encode());
  const Json& mutation = fiscalDoubleMember(request, "mutation");
  const Json& chain = fiscalDoubleMember(mutation, "chain");
  // A copy, because a pricing basis may have to be added to it.
  Json command = fiscalDoubleMember(mutation, "command");

  const Json before = readFiscalJson(fiscalDoubleOrderPrepaymentSource(chain, planner));
  const Json& beforeResult = fiscalDoubleMember(before, "state");
  const Json& beforeState = fiscalDoubleMember(beforeResult, "state");
  const Json adjustments =
      fiscalDoubleMember(beforeState, "draft").value("pricing_adjustments", Json());
  // Done before the command is used, so the planner and the extended chain both see the same
  // command. An order without pricing adjustments keeps its command unchanged.
  if (adjustments.is_array() && !adjustments.empty()) {
    command["pricing_basis"] = "original_line_allocations_v1";
  }
  // The planner gets the state before the command and the digest that came with it; the two must
  // stem from the same source answer.
  const Json plan =
      planner(chain, command, beforeState,
              fiscalText(fiscalDoubleMember(beforeResult, "content_sha256").get<std::string>()));
  // The command is appended to a copy, so `chain` still describes the order before the change.
  // push_back turns a null history into an array.
  Json afterChain = chain;
  afterChain["history"].push_back(command);
  const Json after = readFiscalJson(fiscalDoubleOrderPrepaymentSource(afterChain, planner));
  const Json& afterDraft =
      fiscalDoubleMember(fiscalDoubleMember(after.at("state"), "state"), "draft");
  const qint64 afterTotal = fiscalDoubleInteger(afterDraft, "total_minor");
  const qint64 afterTax = fiscalDoubleInteger(afterDraft, "tax_minor");

  // Written into every refund as well as into the financial part, which ties each refund to this
  // one request.
  const std::string fingerprint = fiscalUtf8(fiscalSha256Hex(fiscalUtf8(snapshot.encode())));
  const QString environment = adjustmentDoubleEnvironment(chain);
  // One entry per advance in request order; the refund loop below finds its entry by position.
  std::vector<AdjustmentDoubleAdvance> remaining;
  qint64 held = 0;
  for (const Json& advance : fiscalDoubleMember(request, "advances")) {
    remaining.push_back(adjustmentDoubleRemaining(advance));
    held += remaining.back().net;
  }
  // No refund is needed while the advances hold no more than the new total; the extra amount is
  // added in either case.
  qint64 required = (held > afterTotal ? held - afterTotal : 0) + refundBeyondNeed;
  // Kept apart because the loop counts `required` down while it hands out refunds.
  const qint64 requiredRefund = required;
  Json refunds = Json::array();
  size_t index = 0;
  for (const Json& advance : request.at("advances")) {
    // The index moves on before the `continue` below, so a skipped advance does not shift the
    // pairing of those after it.
    AdjustmentDoubleAdvance& left = remaining[index++];
    // Earlier advances are used up first. The result is 0 once the need is met, or for an advance
    // that holds nothing, and neither gets a refund entry.
    const qint64 meal = std::min(required, left.net);
    if (meal <= 0) continue;
    Json refundPlan = adjustmentDoubleRefundPlan(advance, meal, environment);
    left.net -= meal;
    // The tax share of the refund is taken from the refund plan, so the later deduction matches
    // what that plan returns.
    left.tax -= fiscalDoubleInteger(refundPlan, "tax_minor");
    required -= meal;
    refunds.push_back(Json{{"version", 1},
                           {"kind", "consumption_adjustment"},
                           {"adjustment_source_fingerprint", fingerprint},
                           {"payment_no", advance.at("payment").at("payment_no")},
                           {"original_document_no", left.documentNo},
                           {"plan", std::move(refundPlan)}});
  }

  Json lines = Json::array();
  // The first tax line with a positive total, from which all advances are deducted. It points into
  // `after`, which must therefore stay alive and unchanged until the deductions are written.
  const Json* deductedOn = nullptr;
  for (const Json& taxLine : fiscalDoubleMember(after, "tax_lines")) {
    const qint64 total = fiscalDoubleInteger(taxLine, "total_minor");
    if (total <= 0) continue;
    if (deductedOn == nullptr) deductedOn = &taxLine;
    lines.push_back(
        adjustmentDoubleFinalLine(taxLine, total, fiscalDoubleInteger(taxLine, "tax_minor")));
  }
  qint64 invoicedNet = 0;
  qint64 invoicedTax = 0;
  for (const AdjustmentDoubleAdvance& left : remaining) {
    invoicedNet += left.net;
    invoicedTax += left.tax;
    // A fully refunded advance needs no deduction, so an order reduced to nothing can pass without
    // any positive tax line.
    if (left.net == 0 && left.tax == 0) continue;
    // Refuses an advance refunded below zero, one with tax left but no amount, negative tax, and a
    // remainder with no consumption line to take it from.
    if (left.net <= 0 || left.tax < 0 || deductedOn == nullptr) {
      failFiscalDouble("an advance's remainder cannot be deducted");
    }
    // A remainder of 4200 with tax 382 becomes a line of -4200, tax -382 and taxable -3818 under
    // the borrowed key and rate. The original document number marks it as a deduction, since
    // consumption lines carry none.
    Json line = adjustmentDoubleFinalLine(*deductedOn, -left.net, -left.tax);
    line["original_document_no"] = left.documentNo;
    lines.push_back(std::move(line));
  }
  Json finalPlan = Json::object();
  finalPlan["version"] = 1;
  finalPlan["kind"] = "final_consumption";
  finalPlan["currency"] = "EUR";
  // The new order total less what the advances still cover, so the total and the sum of the lines
  // agree when the tax lines add up to the order's total.
  finalPlan["total_minor"] = afterTotal - invoicedNet;
  finalPlan["tax_minor"] = afterTax - invoicedTax;
  finalPlan["already_invoiced_minor"] = invoicedNet;
  finalPlan["remaining_minor"] = afterTotal - invoicedNet;
  finalPlan["tax_adjustment_required"] = false;
  finalPlan["lines"] = std::move(lines);

  Json financial = Json::object();
  financial["version"] = 1;
  financial["kind"] = "consumption_adjustment";
  financial["source_fingerprint"] = fingerprint;
  financial["required_refund_minor"] = requiredRefund;
  financial["refunds"] = std::move(refunds);
  financial["final_plan"] = std::move(finalPlan);

  Json answer = Json::object();
  answer["version"] = 1;
  // fiscalDoublePrepaidConsumptionFinal looks up `after` and the final plan within `financial`
  // under these names, so renaming them here means changing it too.
  answer["mutation"] = plan;
  answer["before"] = before;
  answer["after"] = after;
  answer["financial"] = std::move(financial);
  return fiscalOrderedJson(answer);
}

// This is a plain function, not a coroutine: its parameter is gone once the task is returned, so
// both lambdas hold their own copy of the snapshot. The planner and the extra refund are copied as
// well, so changing those members later does not affect a call already made.
QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan>
FiscalCoreDouble::preparePrepaidConsumptionAdjustment(
    FiscalPrepaidConsumptionAdjustmentSnapshot snapshot) {
  return runDecoded<FiscalPrepaidConsumptionAdjustmentPlan>(
      FiscalCoreOp::preparePrepaidConsumptionAdjustment,
      Json::array({fiscalUtf8(snapshot.encode())}),
      [snapshot](const QString& text) {
        return FiscalPrepaidConsumptionAdjustmentPlan::fromCore(text, snapshot);
      },
      [snapshot, planner = orderMutationPlanner, beyond = adjustmentRefundBeyondNeed] {
        return fiscalDoublePrepaidConsumptionAdjustment(snapshot, planner, beyond);
      });
}

// The call's arguments name both the request and the plan text, as the answer depends on both. The
// decoder needs just the text, so it captures nothing.
QCoro::Task<FiscalCashFinalPrepaymentProjection> FiscalCoreDouble::preparePrepaidConsumptionFinal(
    FiscalPrepaidConsumptionFinalSnapshot snapshot) {
  return runDecoded<FiscalCashFinalPrepaymentProjection>(
      FiscalCoreOp::preparePrepaidConsumptionFinal,
      Json::array({fiscalUtf8(snapshot.encoded()), fiscalUtf8(snapshot.planText())}),
      [](const QString& text) { return FiscalCashFinalPrepaymentProjection::fromCore(text); },
      [snapshot] { return fiscalDoublePrepaidConsumptionFinal(snapshot); });
}

}  // namespace pos::test
