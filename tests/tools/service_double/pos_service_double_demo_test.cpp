// The demo restaurant as the terminal reads it (menus, tables and printers through the
// terminal's own readers over HTTP), and the service's own print jobs: a kitchen ticket for
// each order and each batch of added items, a receipt once the order is fully paid.
#include <QHash>
#include <QSet>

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
    call("POST", QStringLiteral("/v2/pos/print-jobs/%1/start").arg(item["id"].get<qint64>()),
         {{"executor_instance_id", "demo-test"},
          {"claim_token", answer["claim_token"]},
          {"claim_generation", item["claim_generation"]}});
    return item["payload"];
  }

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
    return call(
        "POST", "/v2/pos/payment-transactions",
        {{"payment_method_id", PosServiceDouble::kCashMethodId},
         {"amount_minor", amount},
         {"received_amount_minor", received},
         {"allocations",
          {{{"target_type", "order"}, {"target_id", order["id"]}, {"amount_minor", amount}}}},
         {"collection_context",
          {{"terminal_id", PosServiceDouble::kTerminalId},
           {"currency", "EUR"},
           {"shift_id", shiftId}}}},
        201);
  }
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
  const ESCPOSPrinterDocument ticket = paper(kitchen);
  EXPECT_EQ(ticket.title, "Kitchen");
  EXPECT_EQ(ticket.subtitle, "Table T5 - " + QString::fromStdString(order["order_no"]));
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
  QStringList rows;
  for (const ESCPOSDocumentBlock& block : paper(receipt).blocks)
    if (block.type == "key_value") rows.append(block.left + " " + block.right);
  EXPECT_EQ(rows, QStringList({"2x Burger 25.00", "1x Lunch combo 16.50", "1x Espresso 1.80",
                               "Total EUR 43.30", "Cash 10.00", "Cash 33.30", "Change 5.00"}));
  EXPECT_EQ(events().size(), 3u);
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
    EXPECT_EQ(order["effective_kds_pending"], false);
    EXPECT_EQ(order["kds_status"], "not_sent");
    const Json grown =
        call("POST", QStringLiteral("/v2/pos/orders/%1/items").arg(order["id"].get<qint64>()),
             {{"items", {{{"menu_item_id", 301}, {"quantity", 1}}}}});
    EXPECT_EQ(grown["items"][1]["name"], c.espresso) << c.lang;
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

TEST_F(DemoRestaurant, TheSampleRestaurantMakesNoPrintJobsOfItsOwn) {
  createOrder({{{"menu_item_id", 11}, {"quantity", 1}}}, 5);
  EXPECT_TRUE(claim().is_null());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace pos::cashier_test
