// The new ticket's draft benefits and promotion code operations over a signed-in cashier and
// the service double: what each stores, and what it refuses.
#include "apps/pos/features/cashier/application/cashier_benefit_operations.h"

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

// Calls CashierBenefitOperations on a signed-in controller and reads the results back from that
// controller's state. Line discounts and gifts act on the selected line, the bill adjustment on
// the whole ticket. Promotion codes also need an answer from the preview service, so those calls
// are awaited. The tests publish state directly as well, to set a language or drop the selection
// between operations.
const QString kOperationPreviews = QStringLiteral("/v2/pos/order-previews");

class CashierBenefitOperationsTest : public CashierDoubleTest {
 protected:
  // The factory is set before a test body calls readyCashier(), so the cashier built there gets
  // the benefits part these operations work with.
  void SetUp() override {
    CashierDoubleTest::SetUp();
    benefitFactory = cashierBenefitParts;
  }
  // Two draft lines, the second selected.
  CashierController& twoLines() {
    CashierController& c = readyCashier();
    c.addConfiguredItem(*item(12), {});
    c.addConfiguredItem(*item(15), {});
    return c;
  }
  // Refers into the current state and dereferences without a check: a line must be selected, and
  // the result should be fetched again after each change.
  const TicketLine& selected() const { return *cashier->state().selectedLine(); }
};

TEST_F(CashierBenefitOperationsTest, LineDiscountsAndGiftsStayWithinTheLine) {
  CashierController& c = twoLines();
  CashierBenefitOperations ops(&c);
  const qint64 subtotal = selected().subtotalMinor();

  // A discount above the line's subtotal is cut to the subtotal, and the reason is trimmed.
  ops.applySelectedLineDiscount(subtotal + 500, QStringLiteral("  Regular  "));
  EXPECT_EQ(selected().discountMinor, subtotal);
  EXPECT_EQ(selected().discountReason, "Regular");
  // A zero discount removes the stored reason too, although one is passed in.
  ops.applySelectedLineDiscount(0, QStringLiteral("Regular"));
  EXPECT_EQ(selected().discountMinor, 0);
  EXPECT_TRUE(selected().discountReason.isEmpty());

  // Leaves a discount of 100 on the line, so the gift below has something to clear.
  ops.applySelectedLineDiscount(100, QStringLiteral("Regular"));
  // A blank reason is refused even with a reason code, and the line stays as it was.
  EXPECT_FALSE(ops.applySelectedLineGift(QStringLiteral("   "), QStringLiteral("other")));
  EXPECT_FALSE(selected().isGift);
  // The code is trimmed and lowercased, the reason just trimmed. Turning the line into a gift sets
  // its discount to 0.
  EXPECT_TRUE(ops.applySelectedLineGift(QStringLiteral(" Campaign gift "),
                                        QStringLiteral(" Campaign_Gift ")));
  EXPECT_TRUE(selected().isGift);
  EXPECT_EQ(selected().giftReasonCode, "campaign_gift");
  EXPECT_EQ(selected().giftReason, "Campaign gift");
  EXPECT_EQ(selected().discountMinor, 0);
  // A discount on a gift line keeps the gift.
  ops.applySelectedLineDiscount(100, QStringLiteral("Regular"));
  EXPECT_EQ(selected().discountMinor, 0);
  ops.clearSelectedLineGift();
  EXPECT_FALSE(selected().isGift);
  EXPECT_TRUE(selected().giftReason.isEmpty());

  // Without a selected line nothing changes (no fall back to the first line).
  c.publish(c.state().copyWith({.clearSelectedLineId = true}));
  const TicketLines before = c.state().lines;
  ops.applySelectedLineDiscount(100, QStringLiteral("Regular"));
  EXPECT_FALSE(ops.applySelectedLineGift(QStringLiteral("Gift"), QString()));
  EXPECT_TRUE(c.state().lines.isSameList(before));
}

TEST_F(CashierBenefitOperationsTest, TheWholeTicketAdjustmentIsCutToWhatIsBillable) {
  CashierController& c = twoLines();
  CashierBenefitOperations ops(&c);
  // Read before any adjustment is applied, as the limit the first case must be cut to.
  const qint64 billable = c.state().billableMinor();
  struct Case {
    qint64 amount;
    const char* type;
    qint64 rate;
    qint64 storedAmount;
    const char* storedType;
    qint64 storedRate;
    bool reasonKept;
  };
  // An amount above the billable total is cut to it, but its rate of 1250 is kept. Zero and
  // negative amounts remove the adjustment, which puts type and rate back to "fixed" and 0.
  const Case cases[] = {
      {billable + 1000, "percentage", 1250, billable, "percentage", 1250, true},
      {300, "rounding", 0, 300, "rounding", 0, true},
      {0, "percentage", 1000, 0, "fixed", 0, false},
      {-5, "rounding", 0, 0, "fixed", 0, false},
  };
  // The cases share one ticket, so the zero amount also has to wipe the rounding of 300 stored
  // just before it.
  for (const Case& k : cases) {
    ops.applyBillAdjustment(k.amount, QString::fromLatin1(k.type), k.rate,
                            QStringLiteral(" Loyal "));
    EXPECT_EQ(c.state().billAdjustmentMinor, k.storedAmount) << k.amount;
    EXPECT_EQ(c.state().billAdjustmentType, k.storedType) << k.amount;
    EXPECT_EQ(c.state().billAdjustmentRateBasisPoints, k.storedRate) << k.amount;
    // The bill's reason keeps its outer spaces, unlike the reason of a line discount.
    EXPECT_EQ(c.state().billAdjustmentReason,
              k.reasonKept ? std::optional<QString>(QStringLiteral(" Loyal ")) : std::nullopt)
        << k.amount;
  }
  ops.applyBillAdjustment(300, QStringLiteral("fixed"), 0, QStringLiteral("Loyal"));
  ops.clearBillAdjustment();
  EXPECT_EQ(c.state().billAdjustmentMinor, 0);
  EXPECT_EQ(c.state().billAdjustmentReason, std::nullopt);
}

TEST_F(CashierBenefitOperationsTest, PromotionCodesOfANewTicket) {
  CashierController& c = readyCashier();
  // The refusal text is compared literally below, so the language must be English.
  c.publish(c.state().copyWith({.langCode = QStringLiteral("en")}));
  CashierBenefitOperations ops(&c);
  // Start from an empty record, so the check further down proves that neither the refusal nor the
  // blank code asked the service.
  home.service.clearRequests();

  // Without items: refused locally, with the code kept and the reason shown.
  EXPECT_FALSE(await(ops.validateAndApplyPromotionCode(QStringLiteral(" spring10 "))));
  EXPECT_EQ(c.state().promotionCode, "SPRING10");
  EXPECT_EQ(c.state().promotionPreviewStatus, CashierPromotionPreviewStatus::invalid);
  EXPECT_EQ(c.state().promotionPreviewError, "Add items before validating a promotion code.");
  // Blanks clear the code without asking the service.
  EXPECT_TRUE(await(ops.validateAndApplyPromotionCode(QStringLiteral("   "))));
  EXPECT_TRUE(c.state().promotionCode.isEmpty());
  EXPECT_EQ(c.state().promotionPreviewStatus, CashierPromotionPreviewStatus::idle);
  EXPECT_TRUE(home.service.requestsTo(kOperationPreviews).isEmpty());
  EXPECT_FALSE(await(ops.refreshNewOrderPreview()));  // nothing to preview

  c.addConfiguredItem(*item(12), {});
  // The lowercase code is stored in capitals, as the service knows it.
  EXPECT_TRUE(await(ops.validateAndApplyPromotionCode(
      QString::fromLatin1(PosServiceDouble::kPromotionCode).toLower())));
  EXPECT_EQ(c.state().promotionCode, PosServiceDouble::kPromotionCode);
  EXPECT_EQ(c.state().promotionPreviewStatus, CashierPromotionPreviewStatus::valid);
  EXPECT_GT(c.state().promotionPreviewDiscountMinor, 0);
  EXPECT_TRUE(await(ops.refreshNewOrderPreview()));

  ops.clearPromotionCode();
  EXPECT_TRUE(c.state().promotionCode.isEmpty());
  // The code is gone at once, but the ticket still has an item and so still gets a preview; the
  // last check shows that it does not bring the code back.
  ASSERT_TRUE(waitFor(
      [&] { return c.state().promotionPreviewStatus == CashierPromotionPreviewStatus::valid; }));
  EXPECT_TRUE(c.state().promotionCode.isEmpty());
}

}  // namespace
}  // namespace pos::cashier_test
