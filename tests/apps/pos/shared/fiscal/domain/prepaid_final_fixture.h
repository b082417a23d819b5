// Finals of adjusted prepaid orders, on the order of the adjustment fixture (paella EUR 25.00 of
// two portions with 2.27 tax, water EUR 4.00 without).
//
// The water is voided, so only the paella is left, its line then under its kept key (the native
// core's: "mut:" and 48 digits of the fingerprint of its root).
// - One advance: the whole order paid in advance, the water voided at 2025-03-01T10:05:00Z; its
//   EUR 4.00 go back by one refund at 10:15, the order is completed at 10:20 in Madrid.
// - Several advances: the water voided at 2025-03-01T14:00:00Z. Advance 1 paid EUR 2.00 of water,
// advance 2 EUR 2.00 of water and the paella; each
//   gives back its water (EUR 2.00 at 14:10 and 14:12) and nothing is left to invoice.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_mutations.h"

namespace pos::test {

inline const FiscalInstant kPreciseSingleCompletedAt =
    FiscalInstant::utc(1740824400000000);  // 2025-03-01T10:20:00Z
inline const FiscalInstant kPreciseMultiCompletedAt =
    FiscalInstant::utc(1740838800000000);  // 2025-03-01T14:20:00Z
inline const QString kPreciseZone = QStringLiteral("Europe/Madrid");

// The kept line key of a root, as the native core names its line after a void.
inline std::string preciseKeptLineKey(const char* source, const char* lineKey) {
  return fiscalDoubleKeptLineKey(source, lineKey);
}

// A credit note of the refund entry's plan against its advance, issued at `at`.
inline Json preciseCorrection(const Json& plan, const Json& advance, int number, const char* at) {
  const Json& document = advance.at("original_document");
  const qint64 taxable = plan.at("taxable_amount_minor").get<qint64>();
  const qint64 tax = plan.at("tax_minor").get<qint64>();
  Json correction = finalDocumentFixture(adjustmentUlid('C', number).c_str(), -taxable, -tax);
  correction["document_number_text"] = "R5-2025-" + std::to_string(100 + number);
  correction["document_type"] = "credit_note";
  correction["provider_invoice_type_snapshot"] = plan.at("invoice_type");
  correction["rectification_method_snapshot"] = "differences";
  correction["rectification_reason_code"] = "refund_or_price_change";
  correction["original_fiscal_document_id"] = 0;
  correction["original_document_number_text"] = document.at("document_number_text");
  correction["original_document_type"] = document.at("document_type");
  correction["original_issued_at"] = document.at("issued_at");
  correction["original_issued_date_snapshot"] = document.at("issued_date_snapshot");
  correction["issued_at"] = at;
  return correction;
}

// The refund a refund entry of the plan asks for, paid and documented at `at`.
inline Json preciseActualRefund(const Json& entry, const Json& advance, int number,
                                const char* at) {
  const Json& plan = entry.at("plan");
  return {
      {"refund_no", "R-" + std::to_string(number)},
      {"occurred_at_utc", at},
      {"meal_amount_minor", plan.at("meal_amount_minor")},
      {"tip_amount_minor", 0},
      {"correction_document", preciseCorrection(plan, advance, number, at)},
      {"correction_invoice",
       {{"version", 1},
        {"issuer_address_snapshot", advance.at("original_invoice").at("issuer_address_snapshot")},
        {"lines", plan.at("lines")}}},
      {"correction_tax_summaries", plan.at("tax_summaries")}};
}

// An earlier refund of `meal` of water, documented at `at` by a credit note of its advance.
inline Json precisePriorWaterRefund(const Json& advance, qint64 meal, const char* at) {
  const Json plan{{"taxable_amount_minor", meal}, {"tax_minor", 0}, {"invoice_type", "R5"}};
  return {{"refund_no", "R-0"},
          {"occurred_at_utc", at},
          {"meal_amount_minor", meal},
          {"tip_amount_minor", 0},
          {"correction_document", preciseCorrection(plan, advance, 0, at)},
          {"correction_invoice", finalInvoiceFixture(Json::array({adjustmentWater(-meal, "1")}))},
          {"correction_tax_summaries", Json::array({finalSummary(0, -meal, 0)})}};
}

// A request, the plan the double answered for it and the actual refunds of its refund entries.
struct PreciseFinalCase {
  Json request;
  FiscalPrepaidConsumptionAdjustmentSnapshot snapshot;
  FiscalPrepaidConsumptionAdjustmentPlan plan;
  Json refunds;
};

struct PreciseFinalFixture : AdjustmentFixture {
  PreciseFinalFixture() { core.orderMutationPlanner = keptLineFiscalDoubleOrderMutation; }

  // The void of the water on the created order.
  Json waterVoid() const {
    Json command = voidCommand(1, created);
    command["occurred_at_utc"] = "2025-03-01T14:00:00Z";
    command["void_lines"][0]["line_key"] = "L2";
    return command;
  }

  static Json multiAdvances() {
    return Json::array({adjustmentAdvance(1, Json::array({adjustmentWater(200, "0.5")})),
                        adjustmentAdvance(2, Json::array({adjustmentWater(200, "0.5"),
                                                          adjustmentPaella(2500, 227, "2")}))});
  }

  Json multiRequest(Json advances = multiAdvances()) const {
    return {{"advances", std::move(advances)},
            {"mutation", {{"chain", chain}, {"command", waterVoid()}}}};
  }

  // The core's plan of `request` and one actual refund per refund entry, at 2025-03-01 14:10,
  // 14:12 and so on (from `firstMinute`).
  PreciseFinalCase planned(const Json& request, int firstMinute = 10) {
    FiscalPrepaidConsumptionAdjustmentSnapshot snapshot = snapshotOf(request);
    FiscalPrepaidConsumptionAdjustmentPlan plan =
        awaitTask(core.preparePrepaidConsumptionAdjustment(snapshot));
    Json refunds = Json::array();
    int number = 1;
    for (const Json& entry : plan.refunds()) {
      const Json* advance = nullptr;
      for (const Json& candidate : request.at("advances")) {
        if (candidate.at("payment").at("payment_no") == entry.at("payment_no")) {
          advance = &candidate;
        }
      }
      const std::string at =
          "2025-03-01T14:" + std::to_string(firstMinute + 2 * (number - 1)) + ":00Z";
      refunds.push_back(preciseActualRefund(entry, *advance, number, at.c_str()));
      ++number;
    }
    return {request, std::move(snapshot), std::move(plan), std::move(refunds)};
  }

  // The whole order paid by one advance, its water first.
  static Json singleAdvances() {
    return Json::array({adjustmentAdvance(
        1, Json::array({adjustmentWater(400, "1"), adjustmentPaella(2500, 227, "2")}))});
  }

  // The one-advance request: the water voided at 10:05 and refunded at 10:15.
  PreciseFinalCase single(Json advances = singleAdvances()) {
    Json command = waterVoid();
    command["occurred_at_utc"] = "2025-03-01T10:05:00Z";
    PreciseFinalCase c = planned({{"advances", std::move(advances)},
                                  {"mutation", {{"chain", chain}, {"command", command}}}});
    for (Json& refund : c.refunds) {
      refund["occurred_at_utc"] = "2025-03-01T10:15:00Z";
      refund["correction_document"]["issued_at"] = "2025-03-01T10:15:00Z";
    }
    return c;
  }
};

inline FiscalPrepaidConsumptionFinalSnapshot preciseSingleOf(
    const PreciseFinalCase& c, const Json& refund,
    const FiscalInstant& completedAt = kPreciseSingleCompletedAt,
    const QString& zone = kPreciseZone) {
  return FiscalPrepaidConsumptionFinalSnapshot(refund, c.snapshot, c.plan, completedAt, zone);
}

inline FiscalPrepaidConsumptionFinalSnapshot preciseMultipleOf(
    const PreciseFinalCase& c, const Json& refunds,
    const FiscalInstant& completedAt = kPreciseMultiCompletedAt,
    const QString& zone = kPreciseZone) {
  return FiscalPrepaidConsumptionFinalSnapshot::multiple(refunds, c.snapshot, c.plan, completedAt,
                                                         zone);
}

}  // namespace pos::test
