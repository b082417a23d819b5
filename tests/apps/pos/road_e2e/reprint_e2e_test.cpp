// A paid order's receipt reprinted from its detail on the Orders page: each press prints one
// copy on the receipt printer, the receipt as first printed with "COPIA" at its head, and the
// toast counts the copies the service queued, in the cashier's language.
#include "tests/apps/pos/road_e2e/road_steps.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::road {
namespace {

class Reprint : public RoadSteps {
 protected:
  // A take-away of garlic prawns and ham croquettes, 16.00, settled by card from the ticket.
  void payTakeawayByCard(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(takeawayOfPrawnsAndCroquettes(screen));
    AWAIT(screen, "amount", "ticket-due", "16.00");
    CLICK(screen, "ticket-action-settlement");
    AWAIT(screen, "pos-confirm-dialog-message", "", "takeaway");
    CLICK(screen, "pos-confirm-dialog-confirm");
    AWAIT(screen, "settlement-dialog");
    ASSERT_TRUE(screen.clickUntil({"payment-method-2", "settlement-dialog"},
                                  {"settlement-confirm-payment", "settlement-dialog"}))
        << screen.reportText().toStdString();
    AWAIT(screen, "settlement-confirm-payment", "settlement-dialog", "16.00");
    CLICK(screen, "settlement-confirm-payment", "settlement-dialog");
    AWAIT(screen, "settlement-acknowledge-payment", "settlement-dialog");
    CLICK(screen, "settlement-acknowledge-payment");
    ASSERT_TRUE(screen.awaitGone({"settlement-dialog"}));
  }

  // Presses the detail's reprint and waits for its toast and for the receipt printer's
  // `printed`th job.
  void reprint(TerminalScreen& screen, const QString& toast, int printed, const QString& step) {
    CLICK(screen, "order-action-reprint", "order-detail");
    AWAIT(screen, "pos-snack-bar-text", "", toast);
    QTest::qWait(500);  // the toast drawn before the window is grabbed
    shoot(screen, step);
    ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() == printed; }, 30000))
        << requestLog().toStdString();
    // The button is back once the reprint is done.
    AWAIT(screen, "order-action-reprint", "order-detail");
  }

  // Every job the service queued was reported printed.
  bool allJobsCompleted() const {
    for (const PosDoublePrintJob& job : service_.printJobs())
      if (job.status != QLatin1String("completed")) return false;
    return true;
  }
};

TEST_F(Reprint, EachPressPrintsOneCopyOfTheFirstReceiptMarkedAsACopy) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  ASSERT_NO_FATAL_FAILURE(payTakeawayByCard(screen));
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() == 1; }, 30000))
      << requestLog().toStdString();
  const QString orderNo = paidOrder()["order_no"].toString();
  const QStringList first = decoded(jobsOf("receipt").first()).split(u'\n');
  ASSERT_TRUE(first.join(u'\n').contains(orderNo)) << first.join(u'\n').toStdString();

  CLICK(screen, "shell-module-button-orders");
  AWAIT(screen, "orders-page");
  CLICK(screen, "order-row-label", "orders-list", orderNo);
  AWAIT(screen, "order-total", "order-detail", "16.00");
  AWAIT(screen, "order-detail-line", "order-detail");
  shoot(screen, "06-paid-order");

  // Pressed in English, then in Chinese: one copy each, the same paper under the mark.
  ASSERT_NO_FATAL_FAILURE(reprint(screen, "Receipt reprint queued (1 copies)", 2, "07-reprint-en"));
  CLICK(screen, "shell-language-selector");
  CLICK(screen, "pos-language-selector-list", "", "简体中文", true);
  ASSERT_TRUE(screen.awaitGone({"pos-language-selector-list"}));
  ASSERT_NO_FATAL_FAILURE(reprint(screen, "已提交补打任务（1 张）", 3, "08-reprint-zh"));
  // Under the printer's set-up, "COPIA" centred in bold, then the first receipt line for line.
  for (const QString& job : jobsOf("receipt").mid(1)) {
    QStringList copy = decoded(job).split(u'\n');
    ASSERT_GT(copy.size(), 2) << copy.join(u'\n').toStdString();
    const QString mark = copy.takeAt(1);
    EXPECT_TRUE(mark.startsWith("center bold A 1x1") && mark.endsWith("|COPIA|"))
        << mark.toStdString();
    EXPECT_EQ(copy.join(u'\n').toStdString(), first.join(u'\n').toStdString());
  }

  // Each copy printed once: the service has the receipt and its two copies, all reported
  // printed, and the printers hold one paper of each.
  EXPECT_EQ(service_
                .requestsTo(QStringLiteral("/v2/pos/orders/%1/receipt-reprints")
                                .arg(paidOrder()["id"].toInteger()))
                .size(),
            2);
  ASSERT_TRUE(pos::test::waitUntil([&] { return allJobsCompleted(); }, 30000))
      << requestLog().toStdString();
  EXPECT_EQ(service_.printJobs().size(), 4);  // the kitchen ticket, the receipt, two copies
  EXPECT_EQ(jobsOf("receipt").size(), 3);
  EXPECT_EQ(jobsOf("kitchen").size(), 1);
}

}  // namespace
}  // namespace pos::road
