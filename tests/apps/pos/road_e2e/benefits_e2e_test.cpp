// A member and a discount on the road: the cashier looks a member up and attaches her, gives
// the order a discount above her own limit, and a manager approves it on the cashier's terminal
// when the order is sent.
#include "tests/apps/pos/road_e2e/road_steps.h"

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
};

TEST_F(MemberAndDiscount, AMemberIsAttachedAndADiscountAboveTheLimitIsApprovedByAManager) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));

  // Table T2: prawns and croquettes, 16.00.
  ASSERT_NO_FATAL_FAILURE(prawnsAndCroquettesAtTableTwo(screen));

  // The member: found by her name and attached without a coupon.
  ASSERT_NO_FATAL_FAILURE(attachMember(screen, "Ana", "06-member-found"));

  // A discount of 6.00 on the whole order: above the 5.00 a cashier may give alone.
  ASSERT_NO_FATAL_FAILURE(giveOrderDiscount(screen, "6", "07-benefits", "08-order-discount"));
  AWAIT(screen, "amount", "ticket-due", "10.00");
  QTest::qWait(500);  // the confirmed total painted before the window is grabbed
  shoot(screen, "09-ticket");

  // Sent: the service asks for a manager, who approves on this terminal.
  CLICK(screen, "ticket-submit");
  AWAIT(screen, "manager-approval-dialog");
  AWAIT(screen, "manager-approval-explanation", "manager-approval-dialog", "5.00");
  ASSERT_NO_FATAL_FAILURE(typeStaffNumber(screen, PosServiceDouble::kManagerStaffNo));
  for (const QChar key : QString::fromLatin1(PosServiceDouble::kManagerPin))
    CLICK(screen, QStringLiteral("manager-approval-key-") + key, "manager-approval-dialog");
  shoot(screen, "10-manager-approval");
  CLICK(screen, "manager-approval-confirm", "manager-approval-dialog");
  ASSERT_TRUE(screen.awaitGone({"manager-approval-dialog"}, 30000))
      << screen.reportText().toStdString();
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
  const QJsonArray adjustments =
      QJsonDocument::fromJson(service_.orderAdjustmentsJson(orderId)).array();
  ASSERT_EQ(adjustments.size(), 1) << service_.orderAdjustmentsJson(orderId).toStdString();
  EXPECT_EQ(adjustments[0]["amount_minor"].toInteger(), -600);
  EXPECT_GT(adjustments[0]["approval_token_id"].toInteger(), 0);
  EXPECT_EQ(service_.actedCount("/v2/pos/approval-tokens"), 1);
}

}  // namespace
}  // namespace pos::road
