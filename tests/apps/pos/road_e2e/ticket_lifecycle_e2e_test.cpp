// The day around the road: what the ticket does once a payment completes the order, and the
// kitchen ticket of an order whose terminal was killed while the ticket was being claimed.
#include "tests/apps/pos/road_e2e/road_steps.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::road {
namespace {

class TicketLifecycle : public RoadSteps {
 protected:
  // The menu is revalidated as often as the service allows, so a payment takes longer than
  // the time between two revalidations.
  void SetUp() override {
    RoadSteps::SetUp();
    service_.setCatalogRevalidation(5, true);
  }

  // The amount due once the service has priced the ticket.
  void awaitConfirmedDue(TerminalScreen& screen) {
    ASSERT_TRUE(screen.await({"amount", "ticket-due"}, 20000, [](const ScreenControl& c) {
      return !c.text.isEmpty() && !c.text.contains(u'—');
    })) << screen.reportText().toStdString();
  }

  // A fresh ticket: no lines, nothing to send and nothing to settle.
  void expectFreshTicket(TerminalScreen& screen) {
    AWAIT(screen, "ticket-empty-state");
    for (const char* name : {"ticket-submit", "ticket-action-settlement", "ticket-action-split"})
      for (const ScreenControl& control : screen.all({name}))
        EXPECT_FALSE(control.enabled) << name << "\n" << screen.reportText().toStdString();
  }

  // Nothing more reaches the double or the kitchen for a while.
  void expectOneOrderAndOneKitchenTicket() {
    ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("kitchen").size() == 1; }, 30000))
        << requestLog().toStdString();
    QTest::qWait(3000);
    EXPECT_EQ(service_.createdOrderCount(), 1) << requestLog().toStdString();
    EXPECT_EQ(jobsOf("kitchen").size(), 1);
  }

  // The cashier takes a moment over the payment dialog, long enough for the menu to be
  // revalidated meanwhile.
  void takeAMoment(TerminalScreen& screen) {
    AWAIT(screen, "payment-method-*", "settlement-dialog");
    QTest::qWait(6000);
  }

  // The payment dialog from its method to the acknowledged payment.
  void payWith(TerminalScreen& screen, const char* method, const QString& step) {
    ASSERT_NO_FATAL_FAILURE(takeAMoment(screen));
    ASSERT_TRUE(screen.clickUntil({method, "settlement-dialog"}, {"settlement-confirm-payment"}))
        << screen.reportText().toStdString();
    ASSERT_TRUE(
        screen.clickUntil({"settlement-confirm-payment"}, {"settlement-acknowledge-payment"}))
        << screen.reportText().toStdString() << requestLog().toStdString();
    QTest::qWait(500);  // the outcome painted before the window is grabbed
    shoot(screen, step);
    CLICK(screen, "settlement-acknowledge-payment");
    ASSERT_TRUE(screen.awaitGone({"settlement-dialog"}));
  }
};

TEST_F(TicketLifecycle, ATakeawayPaidByCardLeavesAFreshTicket) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  ASSERT_NO_FATAL_FAILURE(takeawayOfPrawnsAndCroquettes(screen));
  ASSERT_NO_FATAL_FAILURE(awaitConfirmedDue(screen));
  shoot(screen, "06-takeaway");

  // Settling the draft submits it first, then the card takes the whole amount.
  ASSERT_TRUE(screen.clickUntil({"ticket-action-settlement"}, {"pos-confirm-dialog-confirm"}));
  CLICK(screen, "pos-confirm-dialog-confirm");
  AWAIT(screen, "settlement-dialog");
  ASSERT_NO_FATAL_FAILURE(payWith(screen, "payment-method-2", "07-paid-by-card"));
  EXPECT_EQ(service_.actedCount("/v2/pos/payment-transactions"), 1);

  ASSERT_NO_FATAL_FAILURE(expectFreshTicket(screen));
  shoot(screen, "08-fresh-ticket");
  ASSERT_NO_FATAL_FAILURE(expectOneOrderAndOneKitchenTicket());
}

// Settling a draft submits it; the cashier then leaves the payment dialog unpaid: the ticket
// shows the order the draft became, so its lines cannot be sent again, and is settled as it.
TEST_F(TicketLifecycle, ADraftSubmittedForPaymentAndLeftUnpaidIsNeverSentAgain) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  CLICK(screen, "ticket-order-type-chip");
  ASSERT_TRUE(screen.awaitGone({"ticket-context-table"})) << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(addItem(screen, "Garlic prawns"));
  ASSERT_NO_FATAL_FAILURE(awaitConfirmedDue(screen));
  ASSERT_TRUE(screen.clickUntil({"ticket-action-settlement"}, {"pos-confirm-dialog-confirm"}));
  CLICK(screen, "pos-confirm-dialog-confirm");
  AWAIT(screen, "payment-method-*", "settlement-dialog");
  ASSERT_EQ(service_.createdOrderCount(), 1);
  CLICK(screen, "settlement-cancel", "settlement-dialog");
  ASSERT_TRUE(screen.awaitGone({"settlement-dialog"}));

  AWAIT(screen, "ticket-context-order");
  AWAIT(screen, "ticket-line-submitted");
  QTest::qWait(500);
  shoot(screen, "07-order-kept");
  for (const ScreenControl& control : screen.all({"ticket-submit"}))
    EXPECT_FALSE(control.enabled) << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickUntil({"ticket-action-settlement"}, {"settlement-dialog"}));
  ASSERT_NO_FATAL_FAILURE(payWith(screen, "payment-method-2", "08-paid-by-card"));
  ASSERT_NO_FATAL_FAILURE(expectFreshTicket(screen));
  ASSERT_NO_FATAL_FAILURE(expectOneOrderAndOneKitchenTicket());
  EXPECT_EQ(service_.actedCount("/v2/pos/payment-transactions"), 1);
}

TEST_F(TicketLifecycle, ATablePaidInCashLeavesAFreshTicket) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  ASSERT_NO_FATAL_FAILURE(orderAtTableTwo(screen));
  AWAIT(screen, "ticket-submitted-notice");
  ASSERT_NO_FATAL_FAILURE(loadTableTwo(screen));
  ASSERT_TRUE(screen.clickUntil({"ticket-action-settlement"}, {"settlement-dialog"}));
  ASSERT_NO_FATAL_FAILURE(takeAMoment(screen));
  ASSERT_TRUE(screen.clickUntil({"payment-method-1", "settlement-dialog"},
                                {"cash-quick-*", "settlement-dialog"}));
  ASSERT_TRUE(screen.clickUntil({"settlement-confirm-payment"}, {"tip-selection-dialog"}));
  CLICK(screen, "tip-confirm", "tip-selection-dialog");
  ASSERT_TRUE(screen.awaitGone({"tip-selection-dialog"}));
  AWAIT(screen, "settlement-acknowledge-payment");
  QTest::qWait(500);
  shoot(screen, "10-paid-in-cash");
  CLICK(screen, "settlement-acknowledge-payment");
  ASSERT_TRUE(screen.awaitGone({"settlement-dialog"}));

  ASSERT_NO_FATAL_FAILURE(expectFreshTicket(screen));
  shoot(screen, "11-fresh-ticket");
  EXPECT_EQ(service_.actedCount("/v2/pos/payment-transactions"), 1);
  ASSERT_NO_FATAL_FAILURE(expectOneOrderAndOneKitchenTicket());
}

TEST_F(TicketLifecycle, AKillWhileTheKitchenTicketIsClaimedPrintsItOnceAfterTheRestart) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(*terminal));
  // The claims of the start are over; the next one is the kitchen ticket's.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return !service_.requestsTo("/v2/pos/print-jobs/claim").isEmpty(); }, 20000));
  QTest::qWait(1000);
  // The double makes the order and leases its kitchen ticket, and keeps both answers back
  // while the terminal dies: the order is made, the ticket leased to a process that is gone.
  service_.scriptFault("POST", "/v2/pos/orders", PosDoubleFault::actThenHold());
  service_.scriptFault("POST", "/v2/pos/print-jobs/claim", PosDoubleFault::actThenHold());
  ASSERT_NO_FATAL_FAILURE(orderAtTableTwo(*terminal));
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.heldCount() == 2; }, 20000))
      << requestLog().toStdString();
  terminal->kill();
  service_.clearFaults();
  service_.releaseHeld();
  EXPECT_TRUE(jobsOf("kitchen").isEmpty());

  // The terminal alone comes back; the double has kept everything.
  terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  if (!screen.await({"ticket-submission-recovery-notice"}, 30000)) {
    AWAIT(screen, "pos-login-staff-number");
    ASSERT_NO_FATAL_FAILURE(signIn(screen));
    AWAIT(screen, "ticket-submission-recovery-notice");
  }
  // The restored ticket is priced again at once, before any resend.
  ASSERT_NO_FATAL_FAILURE(awaitConfirmedDue(screen));
  AWAIT(screen, "amount", "ticket-due", "21.50");
  shoot(screen, "10-restarted");
  // The lease of the process that died is taken over: the kitchen gets its ticket.
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("kitchen").size() == 1; }, 30000))
      << requestLog().toStdString();
  ASSERT_TRUE(
      screen.clickUntil({"ticket-submit"}, {"ticket-submitted-notice", "", "kitchen received it"}))
      << screen.reportText().toStdString() << requestLog().toStdString();
  shoot(screen, "11-resent");
  ASSERT_NO_FATAL_FAILURE(expectOneOrderAndOneKitchenTicket());
  expectKitchenTicket(jobsOf("kitchen").first());
}

}  // namespace
}  // namespace pos::road
