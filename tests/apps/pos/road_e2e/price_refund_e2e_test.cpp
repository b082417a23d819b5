// A large pizza on the road: one price for its option wherever it is shown, asked for, billed,
// charged and printed; then the paid order refunded from the orders page, the refund receipt
// printed. At a table, the pizza paid as a share of its own leaves the rest to pay.
#include "tests/apps/pos/road_e2e/road_steps.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::road {
namespace {

class PriceAndRefund : public RoadSteps {
 protected:
  // Finds a dish by the menu's search and adds it.
  void addFromMenu(TerminalScreen& screen, const QString& name) {
    ASSERT_NO_FATAL_FAILURE(typeInto(screen, {"pos-search-menu"}, name));
    ASSERT_TRUE(screen.await({"cashier-menu-grid", "", name, true}, 20000,
                             [&](const ScreenControl&) {
                               return screen.all({"cashier-menu-grid", "", "", true}).size() == 1;
                             }))
        << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(addItem(screen, name));
  }

  QJsonObject createRequest() const { return firstPost("/v2/pos/orders"); }

  // The text of the ticket line of `name`, its part named `part`.
  QString lineText(TerminalScreen& screen, const QString& name, const QString& part) {
    const auto row = screen.await({"ticket-line-name", "ticket-line-list", name});
    if (!row) return "no line " + name;
    const QString line = row->path.section(u'/', 0, -2);
    for (const ScreenControl& c : screen.all({part, line})) return c.text;
    return "no " + part;
  }
};

TEST_F(PriceAndRefund, ALargePizzaCostsTheSameEverywhereAndItsPaymentIsRefunded) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));

  // A take-away: the large margherita and a pasta.
  CLICK(screen, "ticket-order-type-chip");
  ASSERT_NO_FATAL_FAILURE(addFromMenu(screen, "Pizza margherita"));
  AWAIT(screen, "item-spec-unit-price", "item-spec-dialog", "11.00");
  CLICK(screen, "item-spec-option-*", "item-spec-dialog", "Large");
  AWAIT(screen, "item-spec-unit-price", "item-spec-dialog", "12.50");
  shoot(screen, "06-large-pizza");
  CLICK(screen, "item-spec-add");
  ASSERT_TRUE(screen.awaitGone({"item-spec-dialog"}));
  ASSERT_NO_FATAL_FAILURE(addFromMenu(screen, "Vegetable pasta"));

  // The line's amount and its unit price are the pizza with its option.
  AWAIT(screen, "amount", "ticket-due", "23.00");
  EXPECT_TRUE(lineText(screen, "Pizza margherita", "ticket-line-amount").contains("12.50"));
  EXPECT_TRUE(lineText(screen, "Pizza margherita", "ticket-line-unit-price").contains("12.50"));
  EXPECT_TRUE(lineText(screen, "Pizza margherita", "ticket-line-spec").contains("Large"));
  AWAIT(screen, "amount", "ticket-subtotal", "23.00");
  shoot(screen, "07-ticket");

  // Settled straight from the ticket: the prompt asks for 23.00, the card is charged 23.00.
  CLICK(screen, "ticket-action-settlement");
  AWAIT(screen, "pos-confirm-dialog-message", "", "takeaway");
  AWAIT(screen, "dialog-preview-amount", "", "23.00");
  shoot(screen, "08-settle-prompt");
  CLICK(screen, "pos-confirm-dialog-confirm");
  AWAIT(screen, "settlement-dialog");
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.createdOrderCount() == 1; }, 20000));
  // The order names the option and no price: the service prices it as its menu does.
  const QJsonArray posted = createRequest()["items"].toArray();
  ASSERT_EQ(posted.size(), 2);
  EXPECT_EQ(posted[0]["menu_item_id"].toInteger(), 207);
  EXPECT_EQ(QJsonDocument(posted[0]["options"].toArray()).toJson(QJsonDocument::Compact),
            R"([{"quantity":1,"spec_option_id":20712}])");
  EXPECT_FALSE(posted[0].toObject().contains("unit_price_minor"));
  ASSERT_TRUE(screen.clickUntil({"payment-method-2", "settlement-dialog"},
                                {"settlement-confirm-payment", "settlement-dialog"}))
      << screen.reportText().toStdString();
  shoot(screen, "09-card");
  AWAIT(screen, "settlement-confirm-payment", "settlement-dialog", "23.00");
  CLICK(screen, "settlement-confirm-payment", "settlement-dialog");
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return service_.actedCount("/v2/pos/payment-transactions") == 1; }, 20000))
      << requestLog().toStdString();
  AWAIT(screen, "settlement-acknowledge-payment", "settlement-dialog");
  shoot(screen, "10-paid");
  CLICK(screen, "settlement-acknowledge-payment");
  ASSERT_TRUE(screen.awaitGone({"settlement-dialog"}));

  // The double billed and took 23.00; the order is paid in full.
  const QJsonObject payment = paymentRequest();
  EXPECT_EQ(payment["amount_minor"].toInteger(), 2300);
  const QJsonObject allocation = payment["allocations"].toArray().first().toObject();
  ASSERT_EQ(allocation["target_type"].toString(), "settlement_bill");
  const QJsonObject bill =
      QJsonDocument::fromJson(service_.billJson(allocation["target_id"].toInteger())).object();
  EXPECT_EQ(bill["total_minor"].toInteger(), 2300);
  EXPECT_EQ(bill["status"].toString(), "paid");
  const qint64 orderId = bill["order_ids"].toArray().first().toInteger();
  const QJsonObject order = QJsonDocument::fromJson(service_.orderJson(orderId)).object();
  EXPECT_EQ(order["total_minor"].toInteger(), 2300);
  EXPECT_EQ(order["payment_status"].toString(), "paid");
  const QString orderNo = order["order_no"].toString();

  // The receipt prints the pizza at 12.50 with its option, and the card's 23.00.
  ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() == 1; }, 30000))
      << requestLog().toStdString();
  const QString receipt = decoded(jobsOf("receipt").first());
  for (const QString& line : {QString("Pizza margherita"), QString("12.50"), QString("+ Large"),
                              QString("Vegetable pasta"), QString("10.50"), QString("EUR 23.00"),
                              QString("Card"), orderNo})
    EXPECT_TRUE(receipt.contains(line)) << line.toStdString() << "\n" << receipt.toStdString();

  // The orders page shows it paid at 23.00 and refunds it: the card payment goes back whole.
  CLICK(screen, "shell-module-button-orders");
  AWAIT(screen, "orders-page");
  CLICK(screen, "order-row-label", "orders-list", orderNo);
  AWAIT(screen, "order-total", "order-detail", "23.00");
  AWAIT(screen, "order-detail-line", "order-detail");
  EXPECT_TRUE(screen.all({"order-partially-paid"}).isEmpty()) << screen.reportText().toStdString();
  shoot(screen, "11-paid-order");
  CLICK(screen, "order-action-refund", "order-detail");
  // The card is refunded at the counter's terminal; the cashier confirms it was paid back.
  ASSERT_NO_FATAL_FAILURE(refundInFull(screen, "23.00", "12"));
  ASSERT_NO_FATAL_FAILURE(expectOneRefund(2300, orderNo, "Card"));
  // The page reads the order again: refunded on its row and in its detail, with no refund
  // left to offer.
  AWAIT(screen, "order-refund-state", "order-detail", "Refunded");
  AWAIT(screen, "order-refunded-amount", "order-detail", "23.00");
  AWAIT(screen, "order-row-kind", "orders-list", "Refunded");
  EXPECT_TRUE(screen.all({"order-action-refund"}).isEmpty()) << screen.reportText().toStdString();
  shoot(screen, "13-refunded-order");
  EXPECT_EQ(service_.createdOrderCount(), 1);
  EXPECT_EQ(service_.actedCount("/v2/pos/payment-transactions"), 1);
}

// The large pizza and the pasta at a table, 23.00: the pizza paid as its own share leaves the
// pasta's 10.50 on the table's card and among the unpaid orders of the shift close.
TEST_F(PriceAndRefund, AShareOfTheItemsPaidLeavesTheRestOnTheTableAndAtTheShiftClose) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  ASSERT_NO_FATAL_FAILURE(startAtTableTwo(screen));
  ASSERT_NO_FATAL_FAILURE(addFromMenu(screen, "Pizza margherita"));
  CLICK(screen, "item-spec-option-*", "item-spec-dialog", "Large");
  CLICK(screen, "item-spec-add");
  ASSERT_TRUE(screen.awaitGone({"item-spec-dialog"}));
  ASSERT_NO_FATAL_FAILURE(addFromMenu(screen, "Vegetable pasta"));
  AWAIT(screen, "amount", "ticket-due", "23.00");
  CLICK(screen, "ticket-submit");
  ASSERT_TRUE(pos::test::waitUntil([&] { return service_.createdOrderCount() == 1; }, 20000));
  AWAIT(screen, "ticket-submitted-notice");

  // The order loaded from its table, split by item: the pizza is the first share.
  ASSERT_NO_FATAL_FAILURE(loadTableTwo(screen));
  AWAIT(screen, "amount", "ticket-due", "23.00");
  ASSERT_TRUE(screen.clickUntil({"ticket-action-split"}, {"real-split-dialog"}))
      << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickUntil({"split-mode-by-item", "real-split-dialog"},
                                {"split-item-plus-0", "real-split-dialog"}))
      << screen.reportText().toStdString();
  CLICK(screen, "split-item-plus-0", "real-split-dialog");
  AWAIT(screen, "split-item-count-0", "real-split-dialog", "1/1");
  shoot(screen, "06-pizza-share");
  CLICK(screen, "split-start", "real-split-dialog");
  AWAIT(screen, "split-collecting", "real-split-dialog");
  ASSERT_TRUE(screen.clickUntil({"payment-method-2", "real-split-dialog"},
                                {"split-confirm-payment", "real-split-dialog", "12.50"}))
      << screen.reportText().toStdString();
  shoot(screen, "07-share-by-card");
  CLICK(screen, "split-confirm-payment", "real-split-dialog");
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return service_.actedCount("/v2/pos/payment-transactions") == 1; }, 20000))
      << requestLog().toStdString();
  EXPECT_EQ(paymentRequest()["amount_minor"].toInteger(), 1250);
  CLICK(screen, "split-acknowledge-payment", "real-split-dialog");
  // The pasta's share waits; the cashier leaves it for later.
  AWAIT(screen, "split-confirm-payment", "real-split-dialog", "10.50");
  shoot(screen, "08-next-share");
  CLICK(screen, "split-pause", "real-split-dialog");
  ASSERT_TRUE(screen.awaitGone({"real-split-dialog"}));

  // What is left to pay, on the table's card and where the shift close names unpaid orders.
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  ASSERT_TRUE(screen.await({"cashier-tables-grid", "", "T2", true}, 20000,
                           [](const ScreenControl& c) { return c.detail.contains("10.50"); }))
      << screen.reportText().toStdString() << requestLog().toStdString()
      << screen.all({"cashier-tables-grid", "", "T2", true}).value(0).detail.toStdString();
  shoot(screen, "09-table-left-to-pay");
  CLICK(screen, "shift-badge");
  CLICK(screen, "shift-badge-menu", "", "Close shift", true);
  const auto unpaid = screen.await({"shift-unpaid-list", "pos-close-shift-dialog", "10.50"});
  ASSERT_TRUE(unpaid) << screen.reportText().toStdString();
  EXPECT_FALSE(unpaid->text.contains("23.00")) << unpaid->text.toStdString();
  shoot(screen, "10-shift-close-unpaid");
  EXPECT_EQ(service_.createdOrderCount(), 1);
  EXPECT_EQ(service_.actedCount("/v2/pos/payment-transactions"), 1);
}

}  // namespace
}  // namespace pos::road
