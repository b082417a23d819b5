// A member and a discount on the road: the cashier looks a member up and attaches her, gives
// the order a discount above her own limit, and a manager approves it on the cashier's terminal
// when the order is sent; the card then pays what the ticket shows, and the receipt names the
// member and the discount.
#include "tests/apps/pos/road_e2e/road_steps.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::road {
namespace {

class MemberAndDiscount : public RoadSteps {
 protected:
  // The keys of the staff number keyboard that the manager approval's field opens.
  void typeStaffNumber(TerminalScreen& screen, const QString& staffNo) {
    // The field answers once the dialog has made its approval request.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      CLICK(screen, "manager-approval-staff-no", "manager-approval-dialog");
      opened = screen.await({"pos-staff-number-keyboard"}, 5000).has_value();
    }
    ASSERT_TRUE(opened) << screen.reportText().toStdString();
    CLICK(screen, "pos-staff-key-clear", "pos-staff-number-keyboard");
    for (const QChar key : staffNo)
      CLICK(screen, QStringLiteral("pos-staff-key-") + key, "pos-staff-number-keyboard");
    CLICK(screen, "pos-staff-number-keyboard-done");
    ASSERT_TRUE(screen.awaitGone({"pos-staff-number-keyboard"}));
  }

  // The manager M001 approves on the open approval dialog with the PIN.
  void approveAsManager(TerminalScreen& screen, const QString& step) {
    AWAIT(screen, "manager-approval-dialog");
    ASSERT_NO_FATAL_FAILURE(typeStaffNumber(screen, PosServiceDouble::kManagerStaffNo));
    for (const QChar key : QString::fromLatin1(PosServiceDouble::kManagerPin))
      CLICK(screen, QStringLiteral("manager-approval-key-") + key, "manager-approval-dialog");
    shoot(screen, step);
    CLICK(screen, "manager-approval-confirm", "manager-approval-dialog");
    ASSERT_TRUE(screen.awaitGone({"manager-approval-dialog"}, 30000))
        << screen.reportText().toStdString();
  }

  // The benefits dialog on its order tab.
  void openOrderBenefits(TerminalScreen& screen, const QString& step) {
    CLICK(screen, "ticket-action-benefits");
    AWAIT(screen, "benefits-item-panel", "cashier-benefits-dialog");
    shoot(screen, step);
    // The three tabs share the bar: the order's is the middle one. The dialog lays itself out
    // as it opens and a tap meanwhile is lost, so the bar is found again for each tap.
    ASSERT_TRUE(screen.clickUntil({"cashier-benefits-tabs", "cashier-benefits-dialog"},
                                  {"benefits-order-panel"}))
        << screen.reportText().toStdString();
  }

  // The open settlement dialog takes `amount` by card: it asks for it, the double is charged.
  void payByCard(TerminalScreen& screen, const QString& amount, const QString& step) {
    ASSERT_TRUE(screen.clickUntil({"payment-method-2", "settlement-dialog"},
                                  {"settlement-confirm-payment", "settlement-dialog"}))
        << screen.reportText().toStdString();
    AWAIT(screen, "settlement-confirm-payment", "settlement-dialog", amount);
    shoot(screen, step);
    CLICK(screen, "settlement-confirm-payment", "settlement-dialog");
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return service_.actedCount("/v2/pos/payment-transactions") == 1; }, 20000))
        << requestLog().toStdString();
    CLICK(screen, "settlement-acknowledge-payment", "settlement-dialog");
    ASSERT_TRUE(screen.awaitGone({"settlement-dialog"}));
  }

  // The receipt printed once the order is paid, as the independent decoder reads it, holds
  // every one of `lines`.
  void expectReceipt(const QStringList& lines) {
    ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() == 1; }, 30000))
        << requestLog().toStdString();
    const QString receipt = decoded(jobsOf("receipt").first());
    for (const QString& line : lines)
      EXPECT_TRUE(receipt.contains(line)) << line.toStdString() << "\n" << receipt.toStdString();
  }

  // The one manual adjustment the double recorded on the order the payment was for.
  void expectOneApprovedAdjustment(const char* type, qint64 amountMinor) {
    const qint64 orderId = paidOrder()["id"].toInteger();
    const QJsonArray adjustments =
        QJsonDocument::fromJson(service_.orderAdjustmentsJson(orderId)).array();
    ASSERT_EQ(adjustments.size(), 1) << service_.orderAdjustmentsJson(orderId).toStdString();
    EXPECT_EQ(adjustments[0]["adjustment_type"].toString(), type);
    EXPECT_EQ(adjustments[0]["amount_minor"].toInteger(), amountMinor);
    EXPECT_GT(adjustments[0]["approval_token_id"].toInteger(), 0);
    EXPECT_EQ(service_.actedCount("/v2/pos/approval-tokens"), 1);
  }
};

TEST_F(MemberAndDiscount, AMemberAndADiscountApprovedOnSubmitStayOnTheOrderToTheReceipt) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));

  // Table T2: prawns and croquettes, 16.00.
  ASSERT_NO_FATAL_FAILURE(prawnsAndCroquettesAtTableTwo(screen));

  // The member: found by her name and attached without a coupon.
  ASSERT_NO_FATAL_FAILURE(attachMember(screen, "Ana", "06-member-found"));

  // A discount of 6.00 on the whole order: above the 5.00 a cashier may give alone.
  ASSERT_NO_FATAL_FAILURE(openOrderBenefits(screen, "07-benefits"));
  ASSERT_NO_FATAL_FAILURE(enterOrderFixedAmount(screen, "6", "08-order-discount"));
  ASSERT_NO_FATAL_FAILURE(applyOrderDiscount(screen));
  AWAIT(screen, "amount", "ticket-due", "10.00");
  QTest::qWait(500);  // the confirmed total painted before the window is grabbed
  shoot(screen, "09-ticket");

  // Sent: the service asks for a manager, who approves on this terminal.
  CLICK(screen, "ticket-submit");
  AWAIT(screen, "manager-approval-explanation", "manager-approval-dialog", "5.00");
  ASSERT_NO_FATAL_FAILURE(approveAsManager(screen, "10-manager-approval"));
  AWAIT(screen, "ticket-submitted-notice", "", "kitchen received it");
  // The ticket is done with: a fresh one waits for the next order.
  ASSERT_TRUE(screen.awaitGone({"ticket-submission-recovery-notice"}, 20000))
      << screen.reportText().toStdString() << requestLog().toStdString();
  QTest::qWait(500);  // the fresh ticket painted before the window is grabbed
  shoot(screen, "11-submitted");

  // The order carries the member and the approved discount.
  ASSERT_EQ(service_.createdOrderCount(), 1);
  const QJsonObject created = firstPost("/v2/pos/orders");
  EXPECT_EQ(created["membership_id"].toInteger(), 801);
  qint64 orderId = 0;
  for (const auto& request : service_.requests())
    if (request.method == "POST" && request.path.endsWith("/discounts"))
      orderId = request.path.section(u'/', 4, 4).toLongLong();
  ASSERT_GT(orderId, 0) << requestLog().toStdString();
  const QJsonObject stored = QJsonDocument::fromJson(service_.orderJson(orderId)).object();
  EXPECT_EQ(stored["total_minor"].toInteger(), 1000);

  // Loaded again from its table: the member is on the order, and the ticket shows the
  // discount and what is left to pay.
  ASSERT_NO_FATAL_FAILURE(loadTableTwo(screen));
  AWAIT(screen, "ticket-member-chip", "", "Ana");
  AWAIT(screen, "amount", "ticket-discount", "6.00");
  AWAIT(screen, "amount", "ticket-due", "10.00");
  QTest::qWait(500);  // the loaded order painted before the window is grabbed
  shoot(screen, "12-loaded");

  // The bill asks for what the ticket shows; the receipt names the member and the discount.
  ASSERT_TRUE(screen.clickUntil({"ticket-action-settlement"}, {"settlement-dialog"}))
      << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(payByCard(screen, "10.00", "13-card"));
  EXPECT_EQ(paymentRequest()["amount_minor"].toInteger(), 1000);
  EXPECT_EQ(paidOrder()["payment_status"].toString(), "paid");
  ASSERT_NO_FATAL_FAILURE(expectReceipt(
      {"Member", "Ana", "M000801", "Subtotal", "16.00", "Discount", "-6.00", "EUR 10.00", "Card"}));
  ASSERT_NO_FATAL_FAILURE(expectOneApprovedAdjustment("fixed", -600));
}

// A take-away settled straight from its ticket with 20 % off, above the 10 % a cashier may give
// alone: the manager approves as the draft is sent, and the card pays the discounted total.
TEST_F(MemberAndDiscount, APercentageDiscountApprovedWhenTheTicketIsSettledIsWhatTheCardPays) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  ASSERT_NO_FATAL_FAILURE(takeawayOfPrawnsAndCroquettes(screen));
  AWAIT(screen, "amount", "ticket-due", "16.00");

  ASSERT_NO_FATAL_FAILURE(openOrderBenefits(screen, "06-benefits"));
  // The mode bar holds fixed, percentage and rounding side by side: percentage is the middle.
  ASSERT_TRUE(screen.clickUntil({"benefits-order-mode", "benefits-order-panel"},
                                {"benefits-order-percentage-20"}))
      << screen.reportText().toStdString();
  CLICK(screen, "benefits-order-percentage-20", "benefits-order-panel");
  AWAIT(screen, "benefits-order-percentage", "benefits-order-panel", "20");
  shoot(screen, "07-percentage");
  ASSERT_NO_FATAL_FAILURE(applyOrderDiscount(screen));
  AWAIT(screen, "amount", "ticket-due", "12.80");
  QTest::qWait(500);  // the confirmed total painted before the window is grabbed
  shoot(screen, "08-ticket");

  // Settling the draft sends it; the manager approves the discount on the way.
  ASSERT_TRUE(screen.clickUntil({"ticket-action-settlement"}, {"pos-confirm-dialog-confirm"}))
      << screen.reportText().toStdString();
  AWAIT(screen, "dialog-preview-amount", "", "12.80");
  CLICK(screen, "pos-confirm-dialog-confirm");
  ASSERT_NO_FATAL_FAILURE(approveAsManager(screen, "09-manager-approval"));
  AWAIT(screen, "settlement-dialog");
  ASSERT_NO_FATAL_FAILURE(payByCard(screen, "12.80", "10-card"));
  EXPECT_EQ(paymentRequest()["amount_minor"].toInteger(), 1280);
  EXPECT_EQ(paidOrder()["total_minor"].toInteger(), 1280);
  EXPECT_EQ(paidOrder()["payment_status"].toString(), "paid");
  ASSERT_NO_FATAL_FAILURE(
      expectReceipt({"Subtotal", "16.00", "Discount", "-3.20", "EUR 12.80", "Card"}));
  ASSERT_NO_FATAL_FAILURE(expectOneApprovedAdjustment("percentage", -320));
  EXPECT_EQ(service_.createdOrderCount(), 1);
}

}  // namespace
}  // namespace pos::road
