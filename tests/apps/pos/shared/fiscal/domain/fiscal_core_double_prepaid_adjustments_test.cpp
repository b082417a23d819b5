// The fiscal core double's prepaid consumption adjustments, decoded against their requests.
#include "tests/support/fiscal/fiscal_core_double_prepaid_adjustments.h"

#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"

namespace pos::test {
namespace {

TEST(FiscalCoreDoublePrepaidAdjustments, PlansDecodeAgainstTheirRequests) {
  // One paella of EUR 29.00 voided: EUR 16.50 remain, 1.14 of it tax.
  const struct {
    const char* label;
    Json advances;
    qint64 required;
    std::vector<qint64> meals;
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
    AdjustmentFixture fixture;
    const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
        AdjustmentFixture::snapshotOf(fixture.request(c.advances));
    const FiscalPrepaidConsumptionAdjustmentPlan plan =
        awaitTask(fixture.core.preparePrepaidConsumptionAdjustment(snapshot));
    EXPECT_EQ(plan.requiredRefundMinor(), c.required);
    const Json refunds = plan.refunds();
    ASSERT_EQ(refunds.size(), c.meals.size());
    ASSERT_EQ(plan.refundOrigins().size(), c.meals.size());
    for (size_t i = 0; i < c.meals.size(); ++i) {
      EXPECT_EQ(refunds[i]["plan"]["meal_amount_minor"], c.meals[i]);
      EXPECT_EQ(refunds[i]["payment_no"], adjustmentUlid('P', int(i + 1)));
      EXPECT_EQ(plan.refundOrigins()[i].paymentNo,
                QString::fromStdString(adjustmentUlid('P', int(i + 1))));
      EXPECT_EQ(plan.refundOrigins()[i].originalDocumentNo,
                QString::fromStdString(adjustmentUlid('D', int(i + 1))));
    }
    EXPECT_EQ(plan.finalPlan()["total_minor"], c.finalTotal);
    EXPECT_EQ(plan.remainingMinor(), c.finalTotal);
    EXPECT_EQ(plan.after().state().draft()["total_minor"], 1650);
    EXPECT_EQ(plan.before().state().draft()["total_minor"], 2900);
    EXPECT_EQ(plan.mutation().state().stateTextUtf8(), plan.after().state().stateTextUtf8());
    EXPECT_EQ(plan.sourceFingerprint(), fiscalSha256Hex(fiscalUtf8(snapshot.encode())));
    // The kept text decodes again to the same plan.
    EXPECT_EQ(FiscalPrepaidConsumptionAdjustmentPlan::fromCore(plan.encoded(), snapshot).encoded(),
              plan.encoded());
  }
}

}  // namespace
}  // namespace pos::test
