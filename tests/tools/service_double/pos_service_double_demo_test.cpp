// The demo restaurant as the terminal reads it (menus, tables and printers through the
// terminal's own readers over HTTP), and the service's own print jobs: a kitchen ticket for
// each order and each batch of added items, a receipt once the order is fully paid.
#include <QHash>
#include <QSet>

#include "apps/pos/features/cashier/domain/loaded_order_context.h"
#include "apps/pos/features/refunds/domain/refund_money.h"
#include "apps/pos/shared/printing/data/escpos_print_payload_decoder.h"
#include "apps/pos/shared/printing/pos_cloud_printer_profiles.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"
#include "tests/tools/service_double/double_request.h"

namespace pos::cashier_test {
namespace {

using Json = nlohmann::ordered_json;
constexpr quint16 kKitchenPort = 19100;
constexpr quint16 kReceiptPort = 19101;

class DemoRestaurant : public CashierDoubleTest {
 protected:
  Json call(const QByteArray& method, const QString& path, const Json& body = Json(),
            int expected = 200) {
    static int keys = 0;
    test::DoubleCall request;
    request.method = method;
    request.path = path;
    if (method == "POST") request.key = "demo-test-" + QByteArray::number(++keys);
    if (!body.is_null()) request.body = QByteArray::fromStdString(body.dump());
    const test::DoubleReply reply = await(test::callDouble(home.service, request));
    EXPECT_EQ(reply.status, expected) << path.toStdString() << " " << reply.body.toStdString();
    return Json::parse(reply.body.toStdString(), nullptr, false);
  }

  // The next claimable job for both demo printers: its payload, null when none is queued.
  Json claim() {
    Json answer = call(
        "POST", "/v2/pos/print-jobs/claim",
        {{"executor_instance_id", "demo-test"},
         {"ready_printer_ids",
          {PosServiceDouble::kDemoKitchenPrinterId, PosServiceDouble::kDemoReceiptPrinterId}}});
    if (!answer["item"].is_object()) return Json();
    const Json item = answer["item"];
    claimed = item;
    call("POST", QStringLiteral("/v2/pos/print-jobs/%1/start").arg(item["id"].get<qint64>()),
         {{"executor_instance_id", "demo-test"},
          {"claim_token", answer["claim_token"]},
          {"claim_generation", item["claim_generation"]}});
    return item["payload"];
  }
  Json claimed;  // the last claimed job as the claim answered it

  static ESCPOSPrinterDocument paper(const Json& payload) {
    POSLocalQueueTask task;
    task.entityId = QStringLiteral("1");
    task.payloadJson = QString::fromStdString(payload.dump());
    return ESCPOSPrintPayloadDecoder::documentFromTask(task);
  }

  // The realtime events logged so far.
  Json events() {
    const Json token = call("POST", "/v2/pos/realtime-tokens");
    return call("GET",
                QStringLiteral("/v2/pos/realtime/events?token=%1")
                    .arg(QString::fromStdString(token["token"].get<std::string>())))["items"];
  }

  Json createOrder(const Json& items, qint64 tableId, int expected = 201) {
    return call(
        "POST", "/v2/pos/orders",
        {{"order_type", "dine_in"}, {"table_id", tableId}, {"guest_count", 2}, {"items", items}},
        expected);
  }

  Json pay(const Json& order, qint64 shiftId, qint64 amount, qint64 received) {
    return payTarget("order", order["id"], PosServiceDouble::kCashMethodId, shiftId, amount,
                     received);
  }

  Json payTarget(const char* type, const Json& id, qint64 method, qint64 shiftId, qint64 amount,
                 qint64 received) {
    return call(
        "POST", "/v2/pos/payment-transactions",
        {{"payment_method_id", method},
         {"amount_minor", amount},
         {"received_amount_minor", received},
         {"allocations", {{{"target_type", type}, {"target_id", id}, {"amount_minor", amount}}}},
         {"collection_context",
          {{"terminal_id", PosServiceDouble::kTerminalId},
           {"currency", "EUR"},
           {"shift_id", shiftId}}}},
        201);
  }

  // The open shift's X report figures of a payment method.
  Json reportOf(qint64 method) {
    const Json report = call("GET", "/v2/pos/shifts/current/x-report");
    for (const Json& figures : report["methods"])
      if (figures["payment_method_id"] == method) return figures;
    return Json();
  }

  Json order(const Json& created) {
    return call("GET", QStringLiteral("/v2/pos/orders/%1").arg(created["id"].get<qint64>()));
  }

  // A receipt's rows as printed: key-value rows as "left right" (a date row as "Date" alone),
  // item rows as their cells, each detail under its item indented.
  static std::vector<std::string> rowsOf(const Json& receipt) {
    std::vector<std::string> rows;
    for (const ESCPOSDocumentBlock& block : paper(receipt).blocks) {
      if (block.type == "key_value")
        rows.push_back(
            (block.left == "Date" ? block.left : block.left + " " + block.right).toStdString());
      if (block.type != "item") continue;
      QStringList cells;
      for (const ESCPOSDocumentColumn& column : block.columns) cells << column.text;
      rows.push_back(cells.join(u' ').toStdString());
      for (const QString& detail : block.details) rows.push_back("  " + detail.toStdString());
    }
    return rows;
  }
  using Rows = std::vector<std::string>;

  // The large margherita and a pasta, as the terminal posts them.
  static Json largePizzaAndPasta() {
    return Json::array(
        {{{"menu_id", 1},
          {"category_id", 2},
          {"menu_item_id", 207},
          {"quantity", 1},
          {"options", {{{"spec_option_id", kLargePizza}, {"quantity", 1}}}}},
         {{"menu_id", 1}, {"category_id", 2}, {"menu_item_id", 206}, {"quantity", 1}}});
  }
  static constexpr qint64 kLargePizza = 20712;  // "Large +1.50" of the margherita
};

TEST_F(DemoRestaurant, TheTerminalReadsItsMenuTablesAndPrinters) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  CashierController& c = readyCashier();
  const CashierState& state = c.state();
  EXPECT_EQ(state.catalogError, QString());
  EXPECT_EQ(state.items.size(), 31);
  QSet<qint64> categories;
  int configurable = 0;
  for (const MenuItem& i : state.items) {
    categories.insert(i.categoryId);
    configurable += i.specGroups.isEmpty() ? 0 : 1;
  }
  EXPECT_EQ(categories.size(), 5);
  EXPECT_GE(configurable, 10);
  ASSERT_TRUE(item(207));  // a size to choose
  ASSERT_EQ(item(207)->specGroups.size(), 1);
  EXPECT_EQ(item(207)->specGroups[0].options.size(), 2);
  ASSERT_TRUE(item(208));  // spice
  EXPECT_EQ(item(208)->specGroups[0].options.size(), 3);
  ASSERT_TRUE(item(501));  // the combo
  EXPECT_EQ(item(501)->comboGroups.size(), 2);
  ASSERT_TRUE(item(202));
  EXPECT_TRUE(item(202)->isSoldOut);
  EXPECT_FALSE(item(201)->isSoldOut);

  QHash<qint64, int> perArea;
  for (const DiningTable& t : state.tables) {
    ++perArea[t.areaId];
    EXPECT_FALSE(t.occupied) << t.name.toStdString();
  }
  EXPECT_EQ(state.tables.size(), 12);
  EXPECT_EQ(perArea.value(PosServiceDouble::kHallAreaId), 8);
  EXPECT_EQ(perArea.value(PosServiceDouble::kTerraceAreaId), 4);

  const QList<NetworkESCPOSPrinterProfile> printers = posCloudProfilesFromPrinterList(
      call("GET",
           QStringLiteral("/v2/pos/restaurants/%1/printers").arg(PosServiceDouble::kRestaurantId)));
  ASSERT_EQ(printers.size(), 2);
  EXPECT_EQ(printers[0].id, QString::number(PosServiceDouble::kDemoKitchenPrinterId));
  EXPECT_EQ(printers[0].purpose, POSPrinterPurpose::kitchen);
  EXPECT_EQ(printers[0].host, "127.0.0.1");
  EXPECT_EQ(printers[0].port, kKitchenPort);
  EXPECT_EQ(printers[1].id, QString::number(PosServiceDouble::kDemoReceiptPrinterId));
  EXPECT_EQ(printers[1].purpose, POSPrinterPurpose::frontReceipt);
  EXPECT_EQ(printers[1].port, kReceiptPort);
}

TEST_F(DemoRestaurant, OrdersQueueKitchenTicketsAndAFullPaymentAReceipt) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  // A rare burger, a lunch combo of a curry and a beer, and a sold-out paella refused.
  createOrder({{{"menu_item_id", 202}, {"quantity", 1}}}, 5, 422);
  EXPECT_TRUE(claim().is_null());
  const Json order = createOrder(
      {{{"menu_item_id", 201}, {"quantity", 2}, {"options", {{{"spec_option_id", 20112}}}}},
       {{"menu_item_id", 501},
        {"quantity", 1},
        {"combo_selections",
         {{{"combo_group_id", 5011}, {"combo_option_id", 50113}, {"quantity", 1}},
          {{"combo_group_id", 5012}, {"combo_option_id", 50123}, {"quantity", 1}}}}}},
      5);
  EXPECT_EQ(order["total_minor"], 2 * 1250 + 1500 + 100 + 50);

  const Json kitchen = claim();
  EXPECT_EQ(kitchen["printer_id"], PosServiceDouble::kDemoKitchenPrinterId);
  // The job names its kinds, as the service's jobs do.
  EXPECT_EQ(claimed["job_type"], "kitchen_ticket");
  EXPECT_EQ(claimed["ticket_type"], "kitchen_ticket");
  const ESCPOSPrinterDocument ticket = paper(kitchen);
  EXPECT_EQ(ticket.title, "Kitchen");
  // The table, the order and when it was sent.
  EXPECT_TRUE(
      ticket.subtitle.startsWith("Table T5 - " + QString::fromStdString(order["order_no"]) + " - "))
      << ticket.subtitle.toStdString();
  EXPECT_TRUE(
      QDateTime::fromString(ticket.subtitle.section(" - ", 2), "dd/MM/yyyy HH:mm").isValid())
      << ticket.subtitle.toStdString();
  EXPECT_EQ(ticket.lines,
            QStringList({"2x Burger", "  - Rare", "1x Lunch combo", "  - Main: 1x Chicken curry",
                         "  - Drink: 1x Draught beer"}));
  const Json logged = events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["event_type"], "print.task.created");
  EXPECT_EQ(logged[0]["payload"]["order_id"], order["id"]);

  // Added items print on their own.
  const QString itemsPath =
      QStringLiteral("/v2/pos/orders/%1/items").arg(order["id"].get<qint64>());
  const Json grown =
      call("POST", itemsPath, {{"items", {{{"menu_item_id", 301}, {"quantity", 1}}}}});
  EXPECT_EQ(paper(claim()).lines, QStringList({"1x Espresso"}));
  EXPECT_TRUE(claim().is_null());

  // A part payment prints nothing; the rest prints the receipt with the total and the change.
  const qint64 total = grown["total_minor"].get<qint64>();
  pay(grown, shiftId, 1000, 1000);
  EXPECT_TRUE(claim().is_null());
  pay(grown, shiftId, total - 1000, total - 1000 + 500);
  const Json receipt = claim();
  EXPECT_EQ(receipt["printer_id"], PosServiceDouble::kDemoReceiptPrinterId);
  EXPECT_EQ(claimed["ticket_type"], "customer_receipt");
  EXPECT_EQ(
      rowsOf(receipt),
      Rows({"Order " + order["order_no"].get<std::string>(), "Date", "2x Burger 25.00", "  + Rare",
            "1x Lunch combo 16.50", "  Main: Chicken curry", "  Drink: Draught beer",
            "1x Espresso 1.80", "Total EUR 43.30", "VAT 10% included 3.94", "Cash 10.00",
            "Cash tendered 10.00", "Cash 33.30", "Cash tendered 38.30", "Change 5.00"}));
  EXPECT_EQ(events().size(), 3u);
}

// A line with its options and combo parts has one price: the terminal's own arithmetic of the
// line, the service's preview, the order, its submitted line read back, the bill and the receipt.
TEST_F(DemoRestaurant, AnOptionIsPricedAlikeOnThePreviewTheOrderTheBillAndTheReceipt) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  CashierController& c = readyCashier();
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  ASSERT_TRUE(item(207));
  const SpecOption& large = item(207)->specGroups[0].options[1];
  ASSERT_EQ(large.specOptionId, kLargePizza);
  TicketLine draft;
  draft.quantity = 1;
  draft.unitPriceMinor = item(207)->priceMinor;
  draft.options = {TicketLineOption{0, large.specOptionId, large.name, large.priceDeltaMinor, 1}};
  EXPECT_EQ(draft.subtotalMinor(), 1250);

  const Json preview = call("POST", "/v2/pos/order-previews",
                            {{"order_type", "takeaway"}, {"items", largePizzaAndPasta()}});
  EXPECT_EQ(preview["subtotal_minor"], 2300);
  EXPECT_EQ(preview["total_minor"], 2300);
  EXPECT_EQ(preview["item_quotes"][0]["unit_price_minor"], 1100);
  EXPECT_EQ(preview["item_quotes"][0]["subtotal_minor"], 1250);

  const Json created = createOrder(largePizzaAndPasta(), 5);
  EXPECT_EQ(created["total_minor"], 2300);
  const QList<TicketLine> submitted = ticketLinesFromPOSOrder(created);
  ASSERT_EQ(submitted.size(), 2);
  EXPECT_EQ(submitted[0].unitPriceMinor, 1100);
  EXPECT_EQ(submitted[0].subtotalMinor(), 1250);
  EXPECT_EQ(submitted[0].displaySpecText(), "Large");
  static_cast<void>(claim());  // the kitchen ticket

  const Json bill = call("POST", "/v2/pos/settlement-bills", {{"order_ids", {created["id"]}}}, 201);
  EXPECT_EQ(bill["total_minor"], 2300);
  EXPECT_EQ(bill["items"][0]["amount_minor"], 1250);
  payTarget("settlement_bill", bill["id"], PosServiceDouble::kCardMethodId, shiftId, 2300, 0);
  EXPECT_EQ(order(created)["payment_status"], "paid");
  EXPECT_EQ(rowsOf(claim()),
            Rows({"Order " + created["order_no"].get<std::string>(), "Date",
                  "1x Pizza margherita 12.50", "  + Large", "1x Vegetable pasta 10.50",
                  "Total EUR 23.00", "VAT 10% included 2.09", "Card 23.00"}));

  // A combo's parts carry their own deltas once: on the order, the line read back and the bill.
  const Json combo = createOrder({{{"menu_item_id", 501},
                                   {"quantity", 2},
                                   {"combo_selections",
                                    {{{"combo_group_id", 5011}, {"combo_option_id", 50113}},
                                     {{"combo_group_id", 5012}, {"combo_option_id", 50123}}}}}},
                                 6);
  EXPECT_EQ(combo["total_minor"], 2 * (1500 + 100 + 50));
  const QList<TicketLine> comboLines = ticketLinesFromPOSOrder(combo);
  ASSERT_EQ(comboLines.size(), 1);
  EXPECT_EQ(comboLines[0].subtotalMinor(), 2 * (1500 + 100 + 50));
  const Json comboBill =
      call("POST", "/v2/pos/settlement-bills", {{"order_ids", {combo["id"]}}}, 201);
  EXPECT_EQ(comboBill["total_minor"], 2 * (1500 + 100 + 50));
  EXPECT_EQ(c.state().catalogError, QString());
}

// A paid order lists its payment as the refund dialog reads it: succeeded, nothing refunded
// yet. A refund of a cash payment waits for the cashier to hand the money back; once that is
// confirmed the payment counts it and the refund receipt is printed.
TEST_F(DemoRestaurant, APaidOrderCanBeRefundedAndTheRefundReceiptIsPrinted) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  const Json created = createOrder(largePizzaAndPasta(), 5);
  static_cast<void>(claim());
  pay(created, shiftId, 2300, 3000);
  static_cast<void>(claim());  // the receipt
  const Json paid = order(created);
  ASSERT_EQ(paid["payment_facts"].size(), 1u);
  const CheckoutPaymentFact fact = mapRefundPaymentFact(paid["payment_facts"][0], "EUR");
  EXPECT_EQ(fact.id, home.service.lastPaymentId());
  EXPECT_EQ(fact.methodName, "Cash");
  EXPECT_TRUE(fact.canRefund());
  EXPECT_EQ(fact.refundableAmountMinor(), 2300);

  const Json refund = call("POST", "/v2/pos/payment-refunds",
                           {{"payment_transaction_id", fact.id},
                            {"amount_minor", 2300},
                            {"tip_amount_minor", 0},
                            {"money_contract", "tips_v1"},
                            {"reason", "Cold pizza"}},
                           201);
  EXPECT_EQ(refund["status"], "pending");
  EXPECT_EQ(refund["manual_action_required"], true);
  EXPECT_TRUE(claim().is_null()) << "nothing is paid out yet";
  const CheckoutPaymentFact reserved =
      mapRefundPaymentFact(order(created)["payment_facts"][0], "EUR");
  EXPECT_FALSE(reserved.canRefund());

  call("POST",
       QStringLiteral("/v2/pos/payment-refunds/%1/complete").arg(refund["id"].get<qint64>()),
       {{"refund_no", refund["refund_no"]}});
  const Json after = order(created)["payment_facts"][0];
  EXPECT_EQ(after["refunded_amount_minor"], 2300);
  EXPECT_EQ(after["refund_count"], 1);
  const Json printed = claim();
  EXPECT_EQ(printed["ticket_type"], "refund_receipt");
  EXPECT_EQ(printed["printer_id"], PosServiceDouble::kDemoReceiptPrinterId);
  EXPECT_EQ(rowsOf(printed),
            Rows({"Refund " + refund["refund_no"].get<std::string>(),
                  "Order " + created["order_no"].get<std::string>(), "Date", "Refunded EUR 23.00",
                  "VAT 10% included 2.09", "To Cash 23.00"}));
}

// A refund paid out tells the order how much of its payment went back and counts in the
// shift's takings of the payment's method; each refund prints its own receipt.
TEST_F(DemoRestaurant, ARefundPaidOutMarksTheOrderAndCountsInTheShift) {
  struct Case {
    const char* name;
    qint64 method;
    std::vector<qint64> refunds;
    const char* paymentStatus;
  };
  const Case cases[] = {
      {"cash in full", PosServiceDouble::kCashMethodId, {2300}, "refunded"},
      {"card in part", PosServiceDouble::kCardMethodId, {1000}, "partially_refunded"},
      {"cash in part, then the rest", PosServiceDouble::kCashMethodId, {1000, 1300}, "refunded"},
  };
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  qint64 table = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shift's figures of the method before this case.
    const Json before = reportOf(c.method);
    ASSERT_TRUE(before.is_object());
    const Json created = createOrder(largePizzaAndPasta(), table++);
    static_cast<void>(claim());
    payTarget("order", created["id"], c.method, shiftId, 2300, c.method == 1 ? 2300 : 0);
    static_cast<void>(claim());
    const qint64 paymentId = home.service.lastPaymentId();
    qint64 refunded = 0;
    for (const qint64 amount : c.refunds) {
      const Json status = order(created)["payment_status"];
      const Json refund = call("POST", "/v2/pos/payment-refunds",
                               {{"payment_transaction_id", paymentId},
                                {"amount_minor", amount},
                                {"tip_amount_minor", 0},
                                {"money_contract", "tips_v1"},
                                {"reason", "Cold pizza"}},
                               201);
      EXPECT_EQ(order(created)["payment_status"], status) << "nothing went back yet";
      call("POST",
           QStringLiteral("/v2/pos/payment-refunds/%1/complete").arg(refund["id"].get<qint64>()),
           {{"refund_no", refund["refund_no"]}});
      refunded += amount;
      ASSERT_FALSE(claim().is_null());
      EXPECT_EQ(claimed["ticket_type"], "refund_receipt");
    }
    EXPECT_EQ(order(created)["payment_status"], c.paymentStatus);
    const Json after = reportOf(c.method);
    const auto grew = [&](const char* name) {
      return after[name].get<qint64>() - before[name].get<qint64>();
    };
    EXPECT_EQ(grew("transaction_count"), 1);
    EXPECT_EQ(grew("refund_count"), qint64(c.refunds.size()));
    EXPECT_EQ(grew("meal_refund_amount_minor"), refunded);
    EXPECT_EQ(grew("meal_net_amount_minor"), 2300 - refunded);
    EXPECT_EQ(grew("net_amount_minor"), 2300 - refunded);
    EXPECT_EQ(grew("expected_amount_minor"), 2300 - refunded);
  }
}

// An order's lines are named in the language it was ordered in, as the cashier read its menu,
// also the lines added later; it tells that no kitchen display waits for it.
TEST_F(DemoRestaurant, AnOrdersLinesAreNamedInItsLanguage) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  struct Case {
    const char* lang;
    const char* burger;
    const char* rare;
    const char* espresso;
  };
  const Case cases[] = {{"zh-CN", "汉堡", "三分熟", "浓缩咖啡"},
                        {"es", "Hamburguesa", "Poco hecho", "Café solo"},
                        {"en", "Burger", "Rare", "Espresso"}};
  for (const Case& c : cases) {
    const Json order = call(
        "POST", "/v2/pos/orders",
        {{"order_type", "takeaway"},
         {"lang_code", c.lang},
         {"items",
          {{{"menu_item_id", 201}, {"quantity", 1}, {"options", {{{"spec_option_id", 20112}}}}}}}},
        201);
    ASSERT_EQ(order["items"].size(), 1u) << c.lang;
    EXPECT_EQ(order["items"][0]["name"], c.burger) << c.lang;
    EXPECT_EQ(order["items"][0]["options"][0]["option_name"], c.rare) << c.lang;
    // And in every language the restaurant speaks, for a screen in another one.
    EXPECT_EQ(order["items"][0]["name_translations"],
              Json({{"en", "Burger"}, {"es", "Hamburguesa"}, {"zh", "汉堡"}}));
    EXPECT_EQ(order["items"][0]["options_text"], c.rare) << c.lang;
    EXPECT_EQ(order["items"][0]["options_text_translations"]["zh"], "三分熟");
    EXPECT_EQ(order["effective_kds_pending"], false);
    EXPECT_EQ(order["kds_status"], "not_sent");
    const Json grown =
        call("POST", QStringLiteral("/v2/pos/orders/%1/items").arg(order["id"].get<qint64>()),
             {{"items", {{{"menu_item_id", 301}, {"quantity", 1}}}}});
    EXPECT_EQ(grown["items"][1]["name"], c.espresso) << c.lang;
  }
}

// The receipt is printed in the receipt settings' language, whatever language the order was
// taken in: dishes, options and labels alike.
TEST_F(DemoRestaurant, TheReceiptIsInTheReceiptLanguageWhateverTheOrdersLanguage) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  struct Case {
    const char* receiptLanguage;
    Rows rows;
  };
  const Case cases[] = {
      {"en",
       {"1x Burger 12.50", "  + Rare", "Total EUR 12.50", "VAT 10% included 1.14", "Cash 12.50",
        "Cash tendered 20.00", "Change 7.50"}},
      {"zh-CN",
       {"1x 汉堡 12.50", "  + 三分熟", "合计 EUR 12.50", "含增值税 10% 1.14", "现金 12.50",
        "实收现金 20.00", "找零 7.50"}},
  };
  for (const Case& c : cases) {
    home.service.setReceiptLanguage(QString::fromLatin1(c.receiptLanguage));
    const Json created = call(
        "POST", "/v2/pos/orders",
        {{"order_type", "takeaway"},
         {"lang_code", "zh-CN"},
         {"items",
          {{{"menu_item_id", 201}, {"quantity", 1}, {"options", {{{"spec_option_id", 20112}}}}}}}},
        201);
    static_cast<void>(claim());  // the kitchen ticket
    pay(created, shiftId, 1250, 2000);
    Rows rows = rowsOf(claim());
    ASSERT_GE(rows.size(), 2u) << c.receiptLanguage;
    rows.erase(rows.begin(), rows.begin() + 2);  // the order number and the date
    EXPECT_EQ(rows, c.rows) << c.receiptLanguage;
  }
}

// A table's order is paid after the meal: once paid, its party closes and the table is free;
// the shift's reports count each payment, and a count of the drawer closes without difference.
TEST_F(DemoRestaurant, APaidTableIsFreedAndTheShiftReportsWhatItTook) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  const Json order = createOrder({{{"menu_item_id", 102}, {"quantity", 2}}}, 5);
  EXPECT_EQ(order["checkout_mode"], "postpaid");
  const qint64 total = order["total_minor"].get<qint64>();
  const QString closePath = QStringLiteral("/v2/pos/table-parties/%1/complete-and-close")
                                .arg(order["table_session_party_id"].get<qint64>());
  const Json close{{"reason", "pos_postpaid_checkout_auto_clear"},
                   {"trigger", "postpaid_checkout"}};
  pay(order, shiftId, 1000, 1000);
  EXPECT_EQ(call("POST", closePath, close)["block_reason"], "waiting_payment");
  pay(order, shiftId, total - 1000, total);
  EXPECT_EQ(call("POST", closePath, close)["party_closed"], true);
  const QString tablesPath =
      QStringLiteral("/v2/pos/restaurants/%1/tables").arg(PosServiceDouble::kRestaurantId);
  QStringList occupied;
  for (const Json& table : call("GET", tablesPath)["items"])
    if (table["occupancy"] != "vacant") occupied << QString::fromStdString(table["name"]);
  EXPECT_TRUE(occupied.isEmpty()) << occupied.join(u' ').toStdString();

  const Json report = call("GET", "/v2/pos/shifts/current/x-report");
  ASSERT_FALSE(report["methods"].empty());
  const Json& cash = report["methods"][0];
  EXPECT_EQ(cash["payment_method_code"], "cash");
  EXPECT_EQ(cash["transaction_count"], 2);
  EXPECT_EQ(cash["net_amount_minor"], total);
  EXPECT_EQ(cash["expected_amount_minor"], 10000 + total);
  const Json closed = call("POST", QStringLiteral("/v2/pos/shifts/%1/close").arg(shiftId),
                           {{"counted_cash_minor", 10000 + total},
                            {"payment_summaries",
                             {{{"payment_method_id", PosServiceDouble::kCashMethodId},
                               {"counted_amount_minor", 10000 + total}}}}});
  EXPECT_EQ(closed["shift"]["variance_minor"], 0);
  EXPECT_EQ(closed["payment_summaries"][0]["transaction_count"], 2);
  EXPECT_EQ(closed["payment_summaries"][0]["meal_amount_minor"], total);
}

// The demo's fiscal rules ask for no invoice recipient, at any total; the sample restaurant's do.
TEST_F(DemoRestaurant, OnlyTheDemoPaysWithoutAnInvoiceRecipient) {
  const QString path = QStringLiteral("/v2/pos/fiscal-policy?total_minor=50000");
  const Json sample = call("GET", path);
  EXPECT_EQ(sample["invoice_available"], true);
  EXPECT_EQ(sample["identity_required"], true);
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  const Json demo = call("GET", path);
  EXPECT_EQ(demo["invoice_available"], false);
  EXPECT_EQ(demo["identity_required"], false);
}

// A reprint queues, on each press, a copy of every receipt the order was given: the receipt as
// first printed with "COPIA" in bold at its head, announced like the first. An order never paid
// has none to copy.
TEST_F(DemoRestaurant, AReprintQueuesACopyOfEachReceiptOfTheOrderOnEachPress) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  const Json paid = createOrder(largePizzaAndPasta(), 5);
  static_cast<void>(claim());  // the kitchen ticket
  pay(paid, shiftId, 2300, 2300);
  const Json first = claim();
  ASSERT_EQ(first["ticket_type"], "customer_receipt");
  const auto reprint = [&](const Json& order, int expected = 200) {
    return call("POST",
                QStringLiteral("/v2/pos/orders/%1/receipt-reprints").arg(order["id"].get<qint64>()),
                Json::object(), expected);
  };
  const size_t announced = events().size();
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    EXPECT_EQ(reprint(paid)["jobs_queued"], 1);
    const Json copy = claim();
    ASSERT_TRUE(copy.is_object());
    Json expected = first;
    const Json mark{{"type", "text"}, {"text", "COPIA"}, {"align", "center"}, {"bold", true}};
    expected["document"]["blocks"].insert(expected["document"]["blocks"].begin(), mark);
    EXPECT_EQ(copy, expected);
    const ESCPOSDocumentBlock printed = paper(copy).blocks.value(0);
    EXPECT_EQ(printed.text, "COPIA");
    EXPECT_TRUE(printed.bold);
    EXPECT_EQ(printed.align, ESCPOSAlign::center);
    EXPECT_TRUE(claim().is_null());
    const Json logged = events();
    ASSERT_EQ(logged.size(), announced + press);
    EXPECT_EQ(logged.back()["event_type"], "print.task.created");
    EXPECT_EQ(logged.back()["payload"]["order_id"], paid["id"]);
  }

  // Two orders paid on one bill share its receipt; an unpaid order has none; an unknown one is
  // not found.
  const Json second = createOrder({{{"menu_item_id", 102}, {"quantity", 1}}}, 6);
  const Json third = createOrder({{{"menu_item_id", 103}, {"quantity", 1}}}, 7);
  const Json unpaid = createOrder({{{"menu_item_id", 104}, {"quantity", 1}}}, 8);
  while (!claim().is_null()) {
  }
  const Json bill =
      call("POST", "/v2/pos/settlement-bills", {{"order_ids", {second["id"], third["id"]}}}, 201);
  payTarget("settlement_bill", bill["id"], PosServiceDouble::kCardMethodId, shiftId,
            bill["total_minor"].get<qint64>(), 0);
  const Json billReceipt = claim();
  EXPECT_EQ(reprint(third)["jobs_queued"], 1);
  Json billCopy = claim();
  EXPECT_EQ(billCopy["document"]["blocks"][0]["text"], "COPIA");
  billCopy["document"]["blocks"].erase(0);
  EXPECT_EQ(billCopy, billReceipt);
  EXPECT_EQ(reprint(unpaid)["jobs_queued"], 0);
  EXPECT_TRUE(claim().is_null());
  reprint(Json{{"id", 987654}}, 404);
}

TEST_F(DemoRestaurant, TheSampleRestaurantMakesNoPrintJobsOfItsOwn) {
  createOrder({{{"menu_item_id", 11}, {"quantity", 1}}}, 5);
  EXPECT_TRUE(claim().is_null());
  EXPECT_TRUE(events().empty());
}

// A terminal killed while it held a lease: its next instance takes over the jobs the old one
// never started, so they print; one it started may have printed and keeps its lease.
TEST_F(DemoRestaurant, ANewInstanceOfTheTerminalTakesOverTheJobsTheOldOneNeverStarted) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  createOrder({{{"menu_item_id", 102}, {"quantity", 1}}}, 5);
  createOrder({{{"menu_item_id", 102}, {"quantity", 1}}}, 6);
  const auto claimAs = [&](const char* executor) {
    return call(
        "POST", "/v2/pos/print-jobs/claim",
        {{"executor_instance_id", executor},
         {"ready_printer_ids",
          {PosServiceDouble::kDemoKitchenPrinterId, PosServiceDouble::kDemoReceiptPrinterId}}});
  };
  const auto start = [&](const char* executor, const Json& claimed, int expected) {
    const Json& item = claimed["item"];
    call("POST", QStringLiteral("/v2/pos/print-jobs/%1/start").arg(item["id"].get<qint64>()),
         {{"executor_instance_id", executor},
          {"claim_token", claimed["claim_token"]},
          {"claim_generation", item["claim_generation"]}},
         expected);
  };
  const Json leased = claimAs("pos-old");
  const Json started = claimAs("pos-old");
  ASSERT_TRUE(leased["item"].is_object());
  ASSERT_TRUE(started["item"].is_object());
  start("pos-old", started, 200);
  // Another claim of the same instance finds nothing: its leases are its own.
  EXPECT_TRUE(claimAs("pos-old")["item"].is_null());

  const Json again = claimAs("pos-new");
  ASSERT_TRUE(again["item"].is_object());
  EXPECT_EQ(again["item"]["id"], leased["item"]["id"]);
  EXPECT_GT(again["item"]["claim_generation"].get<qint64>(),
            leased["item"]["claim_generation"].get<qint64>());
  EXPECT_TRUE(claimAs("pos-new")["item"].is_null());
  // The old lease is gone; the new one prints.
  start("pos-old", leased, 409);
  start("pos-new", again, 200);
  EXPECT_EQ(home.service.printJob(started["item"]["id"].get<qint64>())->status, "printing");
}

// The order lists say how many items an order holds, where it came from and at which table,
// and the open filter lists an order until it is paid in full.
TEST_F(DemoRestaurant, OrderListsCarryTheItemCountSourceAndTableAndListPartlyPaidOrdersAsOpen) {
  home.service.useDemoRestaurant(kKitchenPort, kReceiptPort);
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  const Json order = createOrder(
      {{{"menu_item_id", 102}, {"quantity", 2}}, {{"menu_item_id", 301}, {"quantity", 1}}}, 5);
  const auto listed = [&](const char* paymentStatus) {
    QString path = QStringLiteral("/v2/pos/orders?page=1&page_size=50");
    if (*paymentStatus) path += QStringLiteral("&payment_status=") + paymentStatus;
    QList<qint64> ids;
    const Json answer = call("GET", path);
    for (const Json& row : answer["items"]) ids << row["id"].get<qint64>();
    return ids.contains(order["id"].get<qint64>());
  };
  const Json rows = call("GET", QStringLiteral("/v2/pos/orders?page=1&page_size=50"))["items"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["item_count"], 3);
  EXPECT_EQ(rows[0]["order_source"], "pos");
  EXPECT_EQ(rows[0]["table_code"], "T5");
  EXPECT_EQ(rows[0]["table_name"], "T5");
  const QString detailPath = QStringLiteral("/v2/pos/orders/%1").arg(order["id"].get<qint64>());
  EXPECT_EQ(call("GET", detailPath)["item_count"], 3);

  EXPECT_TRUE(listed("unpaid"));
  EXPECT_FALSE(listed("paid"));
  const qint64 total = order["total_minor"].get<qint64>();
  pay(order, shiftId, 500, 500);
  EXPECT_EQ(call("GET", detailPath)["payment_status"], "partially_paid");
  EXPECT_TRUE(listed("unpaid"));
  EXPECT_FALSE(listed("paid"));
  pay(order, shiftId, total - 500, total - 500);
  EXPECT_FALSE(listed("unpaid"));
  EXPECT_TRUE(listed("paid"));
  EXPECT_TRUE(listed(""));
}

}  // namespace
}  // namespace pos::cashier_test
