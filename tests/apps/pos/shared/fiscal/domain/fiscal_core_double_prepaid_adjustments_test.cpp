// The fiscal core double's prepaid consumption adjustments, decoded against their requests, and
// the finals it projects for them.
#include "tests/support/fiscal/fiscal_core_double_prepaid_adjustments.h"

#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_final_fixture.h"

namespace pos::test {
namespace {

// Each case runs the same void against a different set of advances. The double plans the
// adjustment, and the decoded plan is compared with figures worked out by hand.
TEST(FiscalCoreDoublePrepaidAdjustments, PlansDecodeAgainstTheirRequests) {
  // One paella of EUR 29.00 voided: EUR 16.50 remain, 1.14 of it tax.
  const struct {
    const char* label;
    // Advances are listed by number, starting at 1; that number returns in the payment and
    // document numbers of the refunds.
    Json advances;
    // What has to go back is the sum of the advances less the 1650 that remain, and zero when the
    // advances are smaller. A full 2900 gives 2900 - 1650 = 1250.
    qint64 required;
    // The meal part of each expected refund, in order. They add up to the required amount: with
    // five advances 500 + 500 + 250 = 1250, so the fourth and fifth aren't touched.
    std::vector<qint64> meals;
    // What the final still has to charge, the opposite side of the same sum: advances of 1000 +
    // 400 = 1400 leave 1650 - 1400 = 250. No case has both a refund and a final amount.
    qint64 finalTotal;
  } cases[] = {
      {"one advance of the whole order", Json::array({adjustmentFullAdvance()}), 1250, {1250}, 0},
      {"one advance of less than remains",
       Json::array({adjustmentAdvance(
           1, Json::array({adjustmentPaella(1000, 91, "0.8"), adjustmentWater(400, "1")}))}),
       0,
       {},
       250},
      {"two advances",
       Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(1250, 114, "1")})),
                    adjustmentAdvance(2, Json::array({adjustmentPaella(1250, 113, "1"),
                                                      adjustmentWater(400, "1")}))}),
       1250,
       {1250},
       0},
      {"five advances",
       Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(500, 45, "0.4")})),
                    adjustmentAdvance(2, Json::array({adjustmentPaella(500, 45, "0.4")})),
                    adjustmentAdvance(3, Json::array({adjustmentPaella(250, 23, "0.2")})),
                    adjustmentAdvance(4, Json::array({adjustmentPaella(1250, 114, "1")})),
                    adjustmentAdvance(5, Json::array({adjustmentWater(400, "1")}))}),
       1250,
       {500, 500, 250},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fixture for each case gives it a double of its own, so nothing recorded for one case
    // reaches the next.
    AdjustmentFixture fixture;
    const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
        AdjustmentFixture::snapshotOf(fixture.request(c.advances));
    const FiscalPrepaidConsumptionAdjustmentPlan plan =
        awaitTask(fixture.core.preparePrepaidConsumptionAdjustment(snapshot));
    EXPECT_EQ(plan.requiredRefundMinor(), c.required);
    const Json refunds = plan.refunds();
    // Both sizes are asserted before the loop indexes the lists. With no refund due they must be
    // empty, and the loop body doesn't run.
    ASSERT_EQ(refunds.size(), c.meals.size());
    ASSERT_EQ(plan.refundOrigins().size(), c.meals.size());
    for (size_t i = 0; i < c.meals.size(); ++i) {
      EXPECT_EQ(refunds[i]["plan"]["meal_amount_minor"], c.meals[i]);
      // The number is the index plus one because advances count from 1. Refunds therefore begin
      // with the first advance and move on when it is used up.
      EXPECT_EQ(refunds[i]["payment_no"], adjustmentUlid('P', int(i + 1)));
      EXPECT_EQ(plan.refundOrigins()[i].paymentNo,
                QString::fromStdString(adjustmentUlid('P', int(i + 1))));
      // The origin has to pair the payment with the document of the same advance; mixing them up
      // would refund one payment against another's invoice.
      EXPECT_EQ(plan.refundOrigins()[i].originalDocumentNo,
                QString::fromStdString(adjustmentUlid('D', int(i + 1))));
    }
    EXPECT_EQ(plan.finalPlan()["total_minor"], c.finalTotal);
    EXPECT_EQ(plan.remainingMinor(), c.finalTotal);
    // One paella at 1250 and the water at 400 make 1650, against 2900 before the void.
    EXPECT_EQ(plan.after().state().draft()["total_minor"], 1650);
    EXPECT_EQ(plan.before().state().draft()["total_minor"], 2900);
    // The plan holds the changed order in its mutation and in its after side, and the two texts
    // must be identical.
    EXPECT_EQ(plan.mutation().state().stateTextUtf8(), plan.after().state().stateTextUtf8());
    // The fingerprint is the hash of the encoded request, so it ties the plan to the request it
    // answers.
    EXPECT_EQ(plan.sourceFingerprint(), fiscalSha256Hex(fiscalUtf8(snapshot.encode())));
    // The kept text decodes again to the same plan.
    EXPECT_EQ(FiscalPrepaidConsumptionAdjustmentPlan::fromCore(plan.encoded(), snapshot).encoded(),
              plan.encoded());
  }
}

TEST(FiscalCoreDoublePrepaidAdjustments, ProjectsAZeroFinalAsACompletion) {
  PreciseFinalFixture fixture;
  const PreciseFinalCase c = fixture.single();
  // The final is requested from the finished adjustment and its first refund, so the case has to
  // be built before this snapshot.
  const FiscalPrepaidConsumptionFinalSnapshot snapshot = preciseSingleOf(c, c.refunds[0]);
  const FiscalCashFinalPrepaymentProjection projection =
      awaitTask(fixture.core.preparePrepaidConsumptionFinal(snapshot));
  // The whole order was paid: of EUR 25.00 left after the void nothing remains to pay.
  EXPECT_EQ(projection.plan()["total_minor"], 0);
  // The order was paid in full at 2900 and lost 400 with the void, so 2500 stays invoiced and
  // equals what the order now costs.
  EXPECT_EQ(projection.plan()["already_invoiced_minor"], 2500);
  EXPECT_EQ(projection.lineSources(), Json::array());
  EXPECT_EQ(projection.taxSummaries(), Json::array());
  // With nothing to charge there is no document: the invoice and its facts are null, not a
  // document over zero. The completion below takes their place.
  EXPECT_TRUE(projection.invoiceSnapshot().is_null());
  EXPECT_TRUE(projection.documentFacts().is_null());
  const Json completion = projection.values()["completion"];
  EXPECT_EQ(completion["source_total_minor"], 2500);
  EXPECT_EQ(completion["applied_minor"], 2500);
  // This is the tax inside the two paellas, 2500 x 10 / 110 = 227 after rounding; the untaxed
  // water added none.
  EXPECT_EQ(completion["source_tax_minor"], 227);
  EXPECT_EQ(projection.sourceFingerprint(), fiscalSha256Hex(fiscalUtf8(snapshot.encoded())));
  const std::vector<FiscalCoreCall> calls =
      fixture.core.callsOf(FiscalCoreOp::preparePrepaidConsumptionFinal);
  ASSERT_EQ(calls.size(), 1u);
  // The call carries two texts, first the encoded request and then the plan it rests on, so
  // swapping them would fail here.
  EXPECT_EQ(calls[0].arguments,
            Json::array({fiscalUtf8(snapshot.encoded()), fiscalUtf8(snapshot.planText())}));
}

// An advance of the whole order whose water was refunded earlier; the void of the water takes
// nothing more off, and the adjustment returns EUR 5.00 of paella (0.45 tax): the final charges it
// again.
TEST(FiscalCoreDoublePrepaidAdjustments, ProjectsAResidualFinalFromTheFinalPlansLines) {
  PreciseFinalFixture fixture;
  // This has to be set before the case is built, since it changes the refund in the adjustment
  // plan that the final starts from.
  fixture.core.adjustmentRefundBeyondNeed = 500;
  Json advance = adjustmentFullAdvance();
  advance["refunds"] = Json::array({precisePriorWaterRefund(advance, 400, "2025-03-01T09:45:00Z")});
  const PreciseFinalCase c = fixture.single(Json::array({advance}));
  // The advance holds 2900 - 400 = 2500, just what the order costs without the water, so the need
  // alone is 0. The whole 500 comes from the setting above.
  EXPECT_EQ(c.plan.requiredRefundMinor(), 500);
  const FiscalPrepaidConsumptionFinalSnapshot snapshot = preciseSingleOf(c, c.refunds[0]);
  const FiscalCashFinalPrepaymentProjection projection =
      awaitTask(fixture.core.preparePrepaidConsumptionFinal(snapshot));
  const Json plan = projection.plan();
  EXPECT_EQ(plan["total_minor"], 500);
  // Both refunds count against the advance: 2900 - 400 - 500 = 2000.
  EXPECT_EQ(plan["already_invoiced_minor"], 2000);
  // The order after the void costs what was invoiced and what the final charges.
  EXPECT_EQ(plan["total_minor"].get<qint64>() + plan["already_invoiced_minor"].get<qint64>(),
            c.plan.after().state().draft()["total_minor"].get<qint64>());
  // After the void the line goes by a key derived from the creating operation and its first key,
  // so a plain L1 would not match in the final.
  const std::string kept = preciseKeptLineKey(kOrdersCreateKey, "L1");
  // Of 500 at 10 % included, 500 x 10 / 110 = 45 is tax after rounding, and the taxable part is
  // the difference, 455.
  EXPECT_EQ(fiscalCanonicalJson(projection.lineSources()),
            fiscalCanonicalJson(Json::array({Json{{"line_key", kept},
                                                  {"amount_minor", 500},
                                                  {"taxable_amount_minor", 455},
                                                  {"tax_minor", 45},
                                                  {"tax_rate_basis_points", 1000}}})));
  // A single summary is expected, because the untaxed water is gone from the order and leaves no
  // zero rate behind.
  EXPECT_EQ(fiscalCanonicalJson(projection.taxSummaries()),
            fiscalCanonicalJson(Json::array({finalSummary(1000, 455, 45)})));
  const Json invoice = projection.invoiceSnapshot();
  EXPECT_EQ(invoice["issuer_address_snapshot"],
            c.plan.after().invoiceSnapshot()["issuer_address_snapshot"]);
  ASSERT_EQ(invoice["lines"].size(), 1u);
  EXPECT_EQ(invoice["lines"][0]["description"], "Paella");
  EXPECT_EQ(invoice["lines"][0]["line_key"], kept);
  EXPECT_EQ(invoice["lines"][0]["amount_minor"], 500);
  const Json facts = projection.documentFacts();
  EXPECT_EQ(facts["total_minor"], 500);
  EXPECT_EQ(facts["subtotal_minor"], 455);
  EXPECT_EQ(facts["tax_minor"], 45);
  EXPECT_EQ(facts["operation_timezone_snapshot"], "Europe/Madrid");
  // The instant is written in local time with its offset; Madrid is one hour ahead of UTC on this
  // date, before summer time starts.
  EXPECT_EQ(facts["operation_at_snapshot"], "2025-03-01T11:20:00.000+01:00");
  // Here a document is issued, so the completion is null, the reverse of the zero final above.
  EXPECT_TRUE(projection.values()["completion"].is_null());
}

}  // namespace
}  // namespace pos::test
