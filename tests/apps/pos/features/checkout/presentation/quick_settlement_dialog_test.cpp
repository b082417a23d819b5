// The demonstration session's quick settlement dialog, the payment method card and the benefit
// summary on the offscreen platform.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "apps/pos/features/cashier/presentation/cashier_settlement_ticket.h"
#include "apps/pos/features/checkout/presentation/checkout_payment_method_card.h"
#include "apps/pos/features/checkout/presentation/quick_settlement_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// One soup at the given price and two waters at 150 that are gifts. The lines add up to the given
// price plus 300 and the gift takes the 300 off again, so the amount due equals the argument:
// ticket(1230) is due 1230.
CashierState ticket(qint64 unitMinor, const QString& lang = QStringLiteral("en")) {
  CashierState state = CashierState::initial(lang);
  state.tableName = QStringLiteral("T4");
  TicketLine soup;
  soup.id = QStringLiteral("l1");
  soup.name = QStringLiteral("Soup of the day");
  soup.quantity = 1;
  soup.unitPriceMinor = unitMinor;
  TicketLine water;
  water.id = QStringLiteral("l2");
  water.name = QStringLiteral("Water");
  water.quantity = 2;
  water.unitPriceMinor = 150;
  water.isGift = true;
  state.lines = TicketLines({soup, water});
  return state;
}

// Joins the texts of a row's labels with a bar. The two kinds of label are gathered one after the
// other, not in screen order, so callers look for a part of the result. A missing row gives an
// empty string.
QString rowValue(QWidget* root, const char* name) {
  auto* row = root->findChild<QWidget*>(QString::fromLatin1(name));
  if (!row) return {};
  QStringList texts;
  for (auto* label : row->findChildren<QLabel*>()) texts << label->text();
  for (auto* label : row->findChildren<PosElidedLabel*>()) texts << label->text();
  return texts.join(QLatin1Char('|'));
}

class QuickSettlementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.resize(1100, 760);
    host_.show();
  }
  // Opens the dialog over the host and collects the messages it reports, so a test can check both
  // the wording and that nothing was reported.
  QuickSettlementDialog* open(const CashierState& state) {
    return showSettlementDialog(&host_, settlementTicketOf(state),
                                [this](const QString& m) { messages_ << m; });
  }
  QWidget host_;
  QStringList messages_;
};

TEST_F(QuickSettlementTest, QuickChoicesGiveTheCashAndTheChange) {
  QuickSettlementDialog* dialog = open(ticket(1230));
  // Cash received starts at the amount due. A quick choice adds to it: 1230 + 500 = 1730, which
  // leaves 500 in change.
  ASSERT_EQ(dialog->receivedMinor(), 1230);
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("quick-settlement-plus-500"),
                    Qt::LeftButton);
  EXPECT_EQ(dialog->receivedMinor(), 1730);
  EXPECT_EQ(dialog->changeMinor(), 500);
  EXPECT_TRUE(
      rowValue(dialog, "quick-settlement-received").contains(formatMoneyMinor(1730, "EUR")));
  EXPECT_TRUE(rowValue(dialog, "quick-settlement-change").contains(formatMoneyMinor(500, "EUR")));
  QTest::qWait(20);
  EXPECT_TRUE(test::saveWidgetScreenshot(host_, "quick-settlement-dialog", {dialog}));
  // Sets the received cash back to the due, which brings the change to 0.
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("quick-settlement-exact"), Qt::LeftButton);
  EXPECT_EQ(dialog->changeMinor(), 0);
  // Another method hides the cash rows and takes the due as received.
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("quick-settlement-plus-2000"),
                    Qt::LeftButton);
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("quick-settlement-method-card"),
                    Qt::LeftButton);
  // Gives the event loop a turn so that the redraw is finished before the cash row is looked for.
  QTest::qWait(0);
  EXPECT_FALSE(dialog->findChild<QWidget*>("quick-settlement-received"));
  EXPECT_EQ(dialog->receivedMinor(), 1230);
  EXPECT_EQ(dialog->changeMinor(), 0);
  EXPECT_EQ(dialog->findChild<QAbstractButton*>("quick-settlement-method-bizum")->text(), "bizum");
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("quick-settlement-confirm"),
                    Qt::LeftButton);
  // The message carries the due of 1230, not the 3230 tapped in before the method was changed.
  EXPECT_EQ(messages_, QStringList{"Settlement completed: Card " + formatMoneyMinor(1230, "EUR")});
}

TEST_F(QuickSettlementTest, TheTilesTakeThreeColumnsFrom360Wide) {
  QuickSettlementTileGrid grid;
  // The tiles are made without a parent; the grid takes them as its children, which is how the
  // lookup below finds them.
  for (int i = 0; i < 6; ++i) grid.addTile(new QWidget);
  grid.show();
  grid.resize(359, grid.heightForWidth(359));
  EXPECT_EQ(grid.columns(), 2);
  // Six tiles in two columns make three rows of 48 with two gaps of 10, so 164 in height.
  EXPECT_EQ(grid.heightForWidth(359), 3 * 48 + 2 * 10);
  grid.resize(360, grid.heightForWidth(360));
  EXPECT_EQ(grid.columns(), 3);
  const auto tiles = grid.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Three columns share 360 less two gaps of 10: 340 / 3 gives 113 whole pixels. The second tile
  // therefore starts at 113 + 10 = 123, and the fourth opens the second row at 48 + 10 = 58.
  EXPECT_EQ(tiles[1]->geometry(), QRect(123, 0, 113, 48));
  EXPECT_EQ(tiles[3]->geometry().top(), 58);
}

TEST_F(QuickSettlementTest, TheBillShowsTheAdjustmentOnceAndDueZeroCannotConfirm) {
  CashierState state = ticket(2000, QStringLiteral("es"));
  // The lines come to 2300; the gift takes off 300 and this adjustment another 300, which leaves
  // 1700 due. A discount row that counted the adjustment as well would read 600.
  state.billAdjustmentMinor = 300;
  QuickSettlementDialog* dialog = open(state);
  EXPECT_TRUE(rowValue(dialog, "quick-settlement-bill-adjustment").contains("Descuento en caja"));
  // The discount row (the gift here) leaves out the adjustment shown on its own row.
  EXPECT_TRUE(rowValue(dialog, "quick-settlement-discount").contains(formatMoneyMinor(300, "EUR")));
  EXPECT_TRUE(rowValue(dialog, "quick-settlement-due").contains(formatMoneyMinor(1700, "EUR")));
  dialog->reject();
  // A ticket without lines has nothing due, so there is nothing to confirm.
  QuickSettlementDialog* empty = open(CashierState::initial(QStringLiteral("en")));
  EXPECT_FALSE(empty->findChild<QAbstractButton*>("quick-settlement-confirm")->isEnabled());
  // A tap outside closes it.
  QPointer<QuickSettlementDialog> watched(empty);
  QTest::mouseClick(empty, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(pos::test::waitUntil([&] { return watched.isNull(); }));
  // Neither the rejected dialog nor the one tapped away may report a completed settlement.
  EXPECT_TRUE(messages_.isEmpty());
}

TEST(PaymentMethodCardTest, ATapRunsTheActionAndTheLookFollowsItsField) {
  CheckoutPaymentMethod method;
  method.id = 7;
  method.code = QStringLiteral("card");
  method.name = QStringLiteral("Card terminal with a rather long display name");
  int taps = 0;
  CheckoutPaymentMethodCard card(method, false, "zh-CN", [&taps] { ++taps; });
  card.show();
  EXPECT_EQ(card.objectName(), "payment-method-7");
  // The restaurant's own name stays; a stock name reads in the cashier's language.
  EXPECT_EQ(card.accessibleName(), method.name);
  method.name = QStringLiteral("Card");
  EXPECT_EQ(CheckoutPaymentMethodCard(method, false, "zh-CN", {}).accessibleName(),
            QString::fromUtf8("银行卡"));
  EXPECT_EQ(card.size(), QSize(142, 66));
  QTest::mouseClick(&card, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  // The tap runs the action and leaves the look alone. Selection changes through setSelected(), so
  // whoever owns the card decides which one is marked.
  EXPECT_FALSE(card.isSelected());
  card.setSelected(true);
  EXPECT_TRUE(card.isSelected());
}

TEST(SettlementBenefitsSummaryTest, ChipsNameTheMemberAndTheBenefits) {
  CashierState member = CashierState::initial(QStringLiteral("en"));
  member.memberId = 5;
  // The spaces around the name must not reach the chip, which is expected to read plain "Ana".
  member.memberName = QStringLiteral("  Ana  ");
  member.memberPointsBalance = 120;
  EXPECT_EQ(settlementMemberChipText(settlementTicketOf(member)),
            posT("en", "member.selected", {{"member", "Ana"}, {"points", "120"}}));
  EXPECT_TRUE(settlementBenefitChipText(settlementTicketOf(member)).isEmpty());
  CashierState promotion = CashierState::initial(QStringLiteral("en"));
  promotion.promotionCode = QStringLiteral("SPRING");
  EXPECT_TRUE(settlementShowsBenefitsSummary(settlementTicketOf(promotion)));
  EXPECT_TRUE(settlementMemberChipText(settlementTicketOf(promotion)).isEmpty());
  // A promotion code alone is not counted, so the chip ends after the code. Once a coupon raises
  // the count, the number follows as a third part.
  EXPECT_EQ(promotion.benefitCount(), 0);
  EXPECT_EQ(settlementBenefitChipText(settlementTicketOf(promotion)),
            posT("en", "cashier.discount") + " · SPRING");
  promotion.memberCouponId = 9;  // counted, but a coupon without a label adds no label
  EXPECT_EQ(
      settlementBenefitChipText(settlementTicketOf(promotion)),
      posT("en", "cashier.discount") + " · SPRING · " + QString::number(promotion.benefitCount()));
  EXPECT_FALSE(settlementShowsBenefitsSummary(
      settlementTicketOf(CashierState::initial(QStringLiteral("en")))));
  // Far too long for the chip: its width must stop at 280, and the shown text must end in an
  // ellipsis.
  promotion.promotionCode = QString(600, QLatin1Char('W'));
  SettlementBenefitsSummary summary(settlementTicketOf(promotion));
  summary.resize(700, 80);
  summary.show();
  auto* text = summary.findChild<PosElidedLabel*>("settlement-summary-chip-text");
  ASSERT_TRUE(text);
  EXPECT_LE(text->width(), 280);
  EXPECT_TRUE(text->shownText().endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace pos
