// The benefits dialog's panels start from the ticket and follow the cashier's typing.
#include "apps/pos/features/cashier/domain/cashier_benefits_panel_state.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

// A ticket with no lines, no selection and no adjustments; the tests add what they need through
// copyWith().
CashierState panelTicketIn(const char* currency) {
  return CashierState::initial(QStringLiteral("en"), QString::fromLatin1(currency));
}

// Both reasons are filled in whatever the line is, so a test can tell which of them a panel picks
// up and which it ignores.
TicketLine panelLine(const char* id, qint64 discount, bool gift, const char* reasonCode = "") {
  TicketLine l;
  l.id = QString::fromLatin1(id);
  l.name = QStringLiteral("Dish");
  l.quantity = 1;
  l.unitPriceMinor = 1200;
  l.discountMinor = discount;
  l.discountReason = QStringLiteral("Cold");
  l.isGift = gift;
  l.giftReasonCode = QString::fromLatin1(reasonCode);
  l.giftReason = QStringLiteral("Spilt");
  return l;
}

TEST(CashierBenefitsPanelStateTest, TheItemPanelStartsFromTheSelectedLine) {
  // With no line selected the panel falls back to its defaults: gift mode, the customer_recovery
  // reason and an amount of one whole currency unit.
  const CashierBenefitsItemPanelState empty =
      CashierBenefitsItemPanelState::initial(panelTicketIn("EUR"), true);
  EXPECT_FALSE(empty.line);
  EXPECT_EQ(empty.mode, CashierItemBenefitMode::gift);
  EXPECT_EQ(empty.giftReasonCode, "customer_recovery");
  EXPECT_EQ(empty.amountText, "1.00");
  EXPECT_TRUE(empty.hasGiftPermission);

  // Line a has no benefit, b only a discount, and c both a gift and a discount, so b and c show
  // how the mode is chosen.
  const CashierState ticket = panelTicketIn("EUR").copyWith(
      {.lines = TicketLines({panelLine("a", 0, false), panelLine("b", 250, false),
                             panelLine("c", 250, true, "other")}),
       .selectedLineId = QStringLiteral("b")});
  const CashierBenefitsItemPanelState discounted =
      CashierBenefitsItemPanelState::initial(ticket, false);
  EXPECT_EQ(discounted.line->id, "b");
  EXPECT_EQ(discounted.mode, CashierItemBenefitMode::discount);
  EXPECT_EQ(discounted.amountText, "2.50");
  EXPECT_EQ(discounted.discountReasonText, "Cold");
  // Line b does have the gift reason "Spilt", but it is not a gift with the reason code "other",
  // so the text is not taken over.
  EXPECT_TRUE(discounted.customReasonText.isEmpty());

  // A gift with a discount stays a gift; "other" brings its own reason along.
  CashierBenefitsItemPanelState gift = CashierBenefitsItemPanelState::initial(
      ticket.copyWith({.selectedLineId = QStringLiteral("c")}), true);
  EXPECT_EQ(gift.mode, CashierItemBenefitMode::gift);
  EXPECT_EQ(gift.giftReasonCode, "other");
  EXPECT_EQ(gift.customReasonText, "Spilt");
  // Feedback is switched on first to show that typing into the panel takes it away again.
  gift.feedback = true;
  gift.discountInputChanged(QStringLiteral("3"));
  EXPECT_EQ(gift.amountText, "3");
  EXPECT_FALSE(gift.feedback);
}

TEST(CashierBenefitsPanelStateTest, TheOrderPanelStartsFromTheOrderDiscount) {
  struct Case {
    qint64 rate;
    const char* percentage;
  };
  // A rate of 0 stands for no discount yet and offers "10". Whole percentages are written without
  // decimals, others with two: 1500 gives "15" and 1250 gives "12.50".
  for (const Case c : {Case{0, "10"}, Case{1250, "12.50"}, Case{1500, "15"}, Case{5, "0.05"}}) {
    const CashierBenefitsOrderPanelState panel = CashierBenefitsOrderPanelState::initial(
        panelTicketIn("EUR").copyWith({.billAdjustmentType = QStringLiteral("percentage"),
                                       .billAdjustmentRateBasisPoints = c.rate}));
    EXPECT_EQ(panel.percentageText, c.percentage) << c.rate;
    EXPECT_EQ(panel.mode, CashierOrderBenefitMode::percentage);
  }
  // An adjustment type other than percentage opens the fixed mode, with 350 minor units written as
  // "3.50". The rounding unit starts at 100, the first of the EUR units.
  CashierBenefitsOrderPanelState fixed = CashierBenefitsOrderPanelState::initial(
      panelTicketIn("EUR").copyWith({.billAdjustmentMinor = 350,
                                     .billAdjustmentType = QStringLiteral("other"),
                                     .billAdjustmentReason = QStringLiteral("Regular")}));
  EXPECT_EQ(fixed.mode, CashierOrderBenefitMode::fixed);
  EXPECT_EQ(fixed.amountText, "3.50");
  EXPECT_EQ(fixed.reasonText, "Regular");
  EXPECT_EQ(fixed.roundingUnit, 100);
  fixed.feedback = true;
  // Edits that reach a hidden panel must not clear its feedback; the same kind of edit does so
  // once the panel is shown again.
  fixed.shown = false;
  fixed.reasonChanged(QStringLiteral("x"));
  EXPECT_TRUE(fixed.feedback);  // not while hidden
  fixed.shown = true;
  fixed.percentageChanged(QStringLiteral("5"));
  EXPECT_FALSE(fixed.feedback);

  // A currency without fractions.
  EXPECT_EQ(cashierRoundingUnits(QStringLiteral("JPY")), (QList<qint64>{1, 5, 10}));
  EXPECT_EQ(cashierRoundingUnits(QStringLiteral("EUR")), (QList<qint64>{100, 500, 1000}));
  // Yen has no minor unit, so the default amount of one whole unit is written "1" and not "1.00".
  // A ticket without an adjustment starts in fixed mode.
  const CashierBenefitsOrderPanelState yen =
      CashierBenefitsOrderPanelState::initial(panelTicketIn("JPY"));
  EXPECT_EQ(yen.amountText, "1");
  EXPECT_EQ(yen.mode, CashierOrderBenefitMode::fixed);
  EXPECT_EQ(CashierBenefitsItemPanelState::initial(panelTicketIn("JPY"), false).amountText, "1");
}

TEST(CashierBenefitsPanelStateTest, ThePromotionPanelKeepsTypingUntilTheTicketsCodeChanges) {
  const CashierState withCode =
      panelTicketIn("EUR").copyWith({.promotionCode = QStringLiteral("SPRING10")});
  // takeTicket() is given the ticket before and after a change and compares their codes, so only a
  // change of the code can replace what is being typed.
  CashierBenefitsPromotionPanelState panel = CashierBenefitsPromotionPanelState::initial(withCode);
  EXPECT_EQ(panel.codeText, "SPRING10");
  EXPECT_TRUE(panel.handleCodeChanged(QStringLiteral("sum")));
  // Another field of the ticket changed but not the code, so the half-typed "sum" stays.
  panel.takeTicket(withCode, withCode.copyWith({.submitError = QStringLiteral("x")}));
  EXPECT_EQ(panel.codeText, "sum");
  // Here the ticket's code goes from SPRING10 to none, and the typed text is cleared with it.
  panel.takeTicket(withCode, withCode.copyWith({.clearPromotionCode = true}));
  EXPECT_TRUE(panel.codeText.isEmpty());
  // The ticket storing the typed code in its own form leaves the typing alone.
  panel.handleCodeChanged(QStringLiteral(" summer "));
  // The code did change, but "SUMMER" equals the typed text once blanks and case are ignored, so
  // the field is not rewritten under the cashier's hands.
  panel.takeTicket(withCode, withCode.copyWith({.promotionCode = QStringLiteral("SUMMER")}));
  EXPECT_EQ(panel.codeText, " summer ");
  // A hidden panel turns the edit down and reports it with false, where the shown one returned
  // true above.
  panel.shown = false;
  EXPECT_FALSE(panel.handleCodeChanged(QStringLiteral("A")));
}

}  // namespace
}  // namespace pos
