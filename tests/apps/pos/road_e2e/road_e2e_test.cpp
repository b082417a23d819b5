// The road of one order in the real terminal: the loopback bundle in an X window at the demo
// restaurant of the service double, its kitchen and receipt printers two print listeners,
// every step a real click or key press at the place the terminal reports for the control.
#include "tests/apps/pos/road_e2e/road_steps.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::road {
namespace {

TEST_F(RoadSteps, OneOrderFromPairingToTheClosedShift) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(*terminal));
  ASSERT_NO_FATAL_FAILURE(orderAtTableTwo(*terminal));
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("kitchen").size() == 1; }, 30000));
  AWAIT(*terminal, "ticket-submitted-notice", "", "kitchen received it");
  AWAIT(*terminal, "cashier-menu-grid");
  shoot(*terminal, "09-submitted");
  expectKitchenTicket(jobsOf("kitchen").first());
  EXPECT_EQ(service_.createdOrderCount(), 1);

  // Paid in cash at the table: 30.00 handed over for 21.50.
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  ASSERT_TRUE(screen.clickUntil({"cashier-tables-grid", "", "T2", true}, {"ticket-action-hint"}))
      << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickUntil({"ticket-action-settlement"}, {"settlement-dialog"}))
      << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickUntil({"payment-method-1", "settlement-dialog"},
                                {"cash-quick-*", "settlement-dialog", "30.00"}));
  ASSERT_TRUE(screen.clickUntil({"cash-quick-*", "settlement-dialog", "30.00"},
                                {"cash-received-input", "settlement-dialog", "30.00"}))
      << screen.reportText().toStdString();
  shoot(screen, "10-cash");
  ASSERT_TRUE(screen.clickUntil({"settlement-confirm-payment"}, {"tip-selection-dialog"}));
  // Cash takes tips: the dialog asks, and the payment is confirmed without one.
  AWAIT(screen, "tip-amount", "tip-selection-dialog", "0.00");
  CLICK(screen, "tip-confirm", "tip-selection-dialog");
  ASSERT_TRUE(screen.awaitGone({"tip-selection-dialog"}));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return service_.actedCount("/v2/pos/payment-transactions") == 1; }, 20000))
      << requestLog().toStdString();
  AWAIT(screen, "settlement-final-change-amount", "settlement-dialog", "8.50");
  shoot(screen, "11-paid");
  CLICK(screen, "settlement-acknowledge-payment");
  ASSERT_TRUE(screen.awaitGone({"settlement-dialog"}));
  shoot(screen, "12-after-payment");

  // The service queues the receipt once the bill is paid; the terminal claims and prints it.
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() == 1; }, 30000))
      << requestLog().toStdString();
  const QString receipt = decoded(jobsOf("receipt").first());
  for (const char* line : {"Table T2", "Patatas bravas", "Total", "EUR 21.50", "Cash",
                           "Cash tendered", "30.00", "Change", "8.50"})
    EXPECT_TRUE(receipt.contains(line)) << line << "\n" << receipt.toStdString();
  shoot(screen, "13-receipt-printed");

  // The party has paid: the table is free for the next guests.
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  ASSERT_TRUE(screen.await({"cashier-tables-grid", "", "T2", true}, 20000,
                           [](const ScreenControl& c) { return c.detail.contains("Available"); }))
      << screen.reportText().toStdString() << requestLog().toStdString();
  shoot(screen, "14-table-free");

  // The guests come back: their cash goes back to them from the open bills list.
  const QJsonObject paid = paidOrder();
  ASSERT_EQ(paid["payment_status"].toString(), "paid");
  CLICK(screen, "shell-module-button-orders");
  AWAIT(screen, "orders-page");
  CLICK(screen, "orders-open-bills");
  AWAIT(screen, "open-orders-dialog");
  CLICK(screen, "open-orders-filter-paid", "open-orders-dialog");
  const QString refund = QStringLiteral("open-orders-refund-%1").arg(paid["id"].toInteger());
  AWAIT(screen, refund, "open-orders-dialog");
  shoot(screen, "15-open-bills");
  CLICK(screen, refund, "open-orders-dialog");
  ASSERT_NO_FATAL_FAILURE(refundInFull(screen, "21.50", "16"));
  ASSERT_NO_FATAL_FAILURE(expectOneRefund(2150, paid["order_no"].toString(), "Cash"));
  EXPECT_EQ(QJsonDocument::fromJson(service_.orderJson(paid["id"].toInteger()))
                .object()["payment_status"]
                .toString(),
            "refunded");
  CLICK(screen, "pos-dialog-close", "open-orders-dialog");
  ASSERT_TRUE(screen.awaitGone({"open-orders-dialog"}));

  // The drawer holds the 100.00 it opened with: the 21.50 taken went back.
  CLICK(screen, "shift-badge");
  CLICK(screen, "shift-badge-menu", "", "Close shift", true);
  ASSERT_NO_FATAL_FAILURE(countCash(screen, "pos-close-shift-dialog", "100", "17-close-shift"));
  AWAIT(screen, "pos-z-report-dialog");
  for (const char* row : {"z-report-expected-cash", "z-report-counted-cash"})
    AWAIT(screen, "shift-report-row-value", row, "100.00");
  // The refund is counted as the mid-shift report counts it.
  AWAIT(screen, "shift-report-row-label", "z-report-summary-0", "Cash · 1 tx · refunds 1");
  AWAIT(screen, "shift-report-row-value", "z-report-summary-0", "System 100.00");
  EXPECT_TRUE(screen.all({"shift-report-row-value", "z-report-summary-0", "diff"}).isEmpty());
  shoot(screen, "18-z-report");
  CLICK(screen, "z-report-done");
  ASSERT_TRUE(screen.awaitGone({"pos-z-report-dialog"}));
  AWAIT(screen, "shift-status-pill", "", "No shift");
  shoot(screen, "19-shift-closed");

  const QJsonArray closed = QJsonDocument::fromJson(service_.closedShiftsJson()).array();
  ASSERT_EQ(closed.size(), 1);
  EXPECT_EQ(closed[0]["counted_cash_minor"].toInteger(), 10000);
  EXPECT_EQ(closed[0]["variance_minor"].toInteger(), 0);
  const QJsonObject cash = closed[0]["payment_summaries"].toArray().first().toObject();
  EXPECT_EQ(cash["meal_refund_amount_minor"].toInteger(), 2150);
  EXPECT_EQ(service_.createdOrderCount(), 1);
  EXPECT_EQ(service_.actedCount("/v2/pos/payment-transactions"), 1);
  EXPECT_EQ(jobsOf("kitchen").size(), 1);
  EXPECT_EQ(jobsOf("receipt").size(), 2);
}

TEST_F(RoadSteps, AKitchenPrinterThatIsDownPrintsTheTicketOnceItIsBack) {
  // Deferred jobs come back soon, so the retry falls inside the test.
  service_.setPrintJobDeferral(2);
  listener_->close("kitchen");
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  ASSERT_NO_FATAL_FAILURE(orderAtTableTwo(screen));
  // The order stands; the ticket waits and the shell shows the printer's fault, the menu is
  // back for the next order and the ticket's totals keep their height.
  AWAIT(screen, "shell-printer-indicator");
  AWAIT(screen, "ticket-submitted-notice", "", "waits for the printer");
  AWAIT(screen, "cashier-menu-grid");
  ASSERT_NO_FATAL_FAILURE(expectTotalsInFull(screen));
  shoot(screen, "09-printer-down");
  EXPECT_TRUE(jobsOf("kitchen").isEmpty());

  ASSERT_EQ(listener_->listen("kitchen", kitchenPort_), kitchenPort_);
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("kitchen").size() == 1; }, 60000));
  expectKitchenTicket(jobsOf("kitchen").first());
  ASSERT_TRUE(screen.awaitGone({"shell-printer-indicator"}, 60000))
      << screen.reportText().toStdString();
  AWAIT(screen, "ticket-submitted-notice", "", "kitchen received it");
  shoot(screen, "10-printer-back");
  EXPECT_EQ(jobsOf("kitchen").size(), 1);
  EXPECT_EQ(service_.createdOrderCount(), 1);
}

TEST_F(RoadSteps, AKillWhileTheOrderIsAnsweredIsResentWithTheSameKeyAfterTheRestart) {
  // The double makes the order, then keeps its answer back while the terminal dies.
  service_.scriptFault("POST", "/v2/pos/orders", PosDoubleFault::actThenHold());
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(*terminal));
  ASSERT_NO_FATAL_FAILURE(orderAtTableTwo(*terminal));
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.heldCount() == 1; }, 20000));
  terminal->kill();
  service_.clearFaults();
  service_.releaseHeld();

  terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  // Signed in again if the restart asks for it; the ticket is back, locked, with the notice.
  const auto first = screen.await({"ticket-submission-recovery-notice"}, 30000);
  if (!first) {
    AWAIT(screen, "pos-login-staff-number");
    ASSERT_NO_FATAL_FAILURE(signIn(screen));
    AWAIT(screen, "ticket-submission-recovery-notice");
  }
  shoot(screen, "10-restarted");
  CLICK(screen, "ticket-submit");
  ASSERT_TRUE(screen.awaitGone({"ticket-submission-recovery-notice"}, 30000))
      << screen.reportText().toStdString();
  shoot(screen, "11-resent");

  // The notice goes as the resend starts, before its request reaches the double.
  QList<QByteArray> keys;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        keys.clear();
        for (const auto& request : service_.requestsTo("/v2/pos/orders"))
          if (request.method == "POST") keys << request.header("Idempotency-Key");
        return keys.size() >= 2;
      },
      30000));
  ASSERT_EQ(keys.size(), 2);
  EXPECT_FALSE(keys[0].isEmpty());
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(service_.createdOrderCount(), 1);
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("kitchen").size() == 1; }, 30000));
  expectKitchenTicket(jobsOf("kitchen").first());
}

}  // namespace
}  // namespace pos::road
