#include "tests/support/fiscal/fiscal_core_double_prepaid_adjustments.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/support/fiscal/fiscal_core_double_money.h"
#include "tests/support/fiscal/fiscal_core_double_prepayments.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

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
  for (const Json& refund : fiscalDoubleMember(advance, "refunds")) {
    remaining.net -= fiscalDoubleInteger(refund, "meal_amount_minor");
    const Json& correction = fiscalDoubleMember(refund, "correction_document");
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
  return std::move(answer["plan"]);
}

QString adjustmentDoubleEnvironment(const Json& chain) {
  const Json& authorities = fiscalDoubleMember(chain, "authorities");
  if (!authorities.is_array() || authorities.empty()) failFiscalDouble("a chain has no authority");
  const Json& scope = fiscalDoubleMember(
      fiscalDoubleMember(fiscalDoubleMember(authorities.front(), "grant"), "expected"), "scope");
  return fiscalText(fiscalDoubleMember(scope, "environment").get<std::string>());
}

Json adjustmentDoubleFinalLine(const Json& taxLine, qint64 total, qint64 tax) {
  return Json{{"line_key", fiscalDoubleMember(taxLine, "line_key")},
              {"tax_class_code", fiscalDoubleMember(taxLine, "tax_class_code")},
              {"rate_basis_points", fiscalDoubleMember(taxLine, "rate_basis_points")},
              {"treatment", fiscalDoubleMember(taxLine, "treatment")},
              {"total_minor", total},
              {"taxable_minor", total - tax},
              {"tax_minor", tax}};
}

}  // namespace

QString fiscalDoublePrepaidConsumptionAdjustment(
    const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot,
    const FiscalDoubleOrderPlanner& planner) {
  if (!planner) failFiscalDouble("an adjustment needs an order mutation planner");
  const Json request = readFiscalJson(snapshot.encode());
  const Json& mutation = fiscalDoubleMember(request, "mutation");
  const Json& chain = fiscalDoubleMember(mutation, "chain");
  Json command = fiscalDoubleMember(mutation, "command");

  const Json before = readFiscalJson(fiscalDoubleOrderPrepaymentSource(chain, planner));
  const Json& beforeResult = fiscalDoubleMember(before, "state");
  const Json& beforeState = fiscalDoubleMember(beforeResult, "state");
  const Json adjustments =
      fiscalDoubleMember(beforeState, "draft").value("pricing_adjustments", Json());
  if (adjustments.is_array() && !adjustments.empty()) {
    command["pricing_basis"] = "original_line_allocations_v1";
  }
  const Json plan =
      planner(chain, command, beforeState,
              fiscalText(fiscalDoubleMember(beforeResult, "content_sha256").get<std::string>()));
  Json afterChain = chain;
  afterChain["history"].push_back(command);
  const Json after = readFiscalJson(fiscalDoubleOrderPrepaymentSource(afterChain, planner));
  const Json& afterDraft =
      fiscalDoubleMember(fiscalDoubleMember(after.at("state"), "state"), "draft");
  const qint64 afterTotal = fiscalDoubleInteger(afterDraft, "total_minor");
  const qint64 afterTax = fiscalDoubleInteger(afterDraft, "tax_minor");

  const std::string fingerprint = fiscalUtf8(fiscalSha256Hex(fiscalUtf8(snapshot.encode())));
  const QString environment = adjustmentDoubleEnvironment(chain);
  std::vector<AdjustmentDoubleAdvance> remaining;
  qint64 held = 0;
  for (const Json& advance : fiscalDoubleMember(request, "advances")) {
    remaining.push_back(adjustmentDoubleRemaining(advance));
    held += remaining.back().net;
  }
  qint64 required = held > afterTotal ? held - afterTotal : 0;
  const qint64 requiredRefund = required;
  Json refunds = Json::array();
  size_t index = 0;
  for (const Json& advance : request.at("advances")) {
    AdjustmentDoubleAdvance& left = remaining[index++];
    const qint64 meal = std::min(required, left.net);
    if (meal <= 0) continue;
    Json refundPlan = adjustmentDoubleRefundPlan(advance, meal, environment);
    left.net -= meal;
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
    if (left.net == 0 && left.tax == 0) continue;
    if (left.net <= 0 || left.tax < 0 || deductedOn == nullptr) {
      failFiscalDouble("an advance's remainder cannot be deducted");
    }
    Json line = adjustmentDoubleFinalLine(*deductedOn, -left.net, -left.tax);
    line["original_document_no"] = left.documentNo;
    lines.push_back(std::move(line));
  }
  Json finalPlan = Json::object();
  finalPlan["version"] = 1;
  finalPlan["kind"] = "final_consumption";
  finalPlan["currency"] = "EUR";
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
  answer["mutation"] = plan;
  answer["before"] = before;
  answer["after"] = after;
  answer["financial"] = std::move(financial);
  return fiscalOrderedJson(answer);
}

QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan>
FiscalCoreDouble::preparePrepaidConsumptionAdjustment(
    FiscalPrepaidConsumptionAdjustmentSnapshot snapshot) {
  return runDecoded<FiscalPrepaidConsumptionAdjustmentPlan>(
      FiscalCoreOp::preparePrepaidConsumptionAdjustment,
      Json::array({fiscalUtf8(snapshot.encode())}),
      [snapshot](const QString& text) {
        return FiscalPrepaidConsumptionAdjustmentPlan::fromCore(text, snapshot);
      },
      [snapshot, planner = orderMutationPlanner] {
        return fiscalDoublePrepaidConsumptionAdjustment(snapshot, planner);
      });
}

}  // namespace pos::test
