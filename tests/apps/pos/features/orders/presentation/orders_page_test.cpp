// The orders page offscreen against the service double: loading, filters and search, the
// detail and its retries, and the page's own commands with their busy flags.
#include "apps/pos/features/orders/presentation/orders_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/features/orders/presentation/order_actions_layout.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/presentation/management_page.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/orders/orders_test_client.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/test_function.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;
using test::ordersTestClient;

// Plays the shell's realtime source, so a test decides when the service announces a change.
class TickSource : public PosShellRealtime {
 public:
  PosShellRealtimeState state() const override { return state_; }
  void bump() {
    // The tick is raised before the signal, so a receiver that reads state() in its slot already
    // sees the new value.
    ++state_.refreshTick;
    emit changed();
  }

 private:
  PosShellRealtimeState state_;
};

// Holds the service double, the client and a page that reads them through callbacks. A test stores
// its orders first, opens the page, then acts on it and compares what the page holds with what the
// service received.
class OrdersPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service has to listen before the client is made, because the client takes its base URL
    // from it.
    ASSERT_TRUE(service.listen());
    service.seedOrdersPageSamples();
    client = makeClient(PosServiceDouble::kStaffSessionToken);
    preferences = std::make_shared<SharedPreferencesPOSStore>(folder.filePath("prefs.json"));
  }

  std::shared_ptr<const PosApiClient> makeClient(const QString& staffToken) const {
    return ordersTestClient(service, staffToken);
  }

  // A failed assertion in this helper, as in the other void helpers, ends the helper and marks the
  // test failed, but the test itself runs on.
  void put(const char* order) { ASSERT_TRUE(service.putOrder(order)); }

  // A page over the double; `confirmAnswer` answers every confirmation it is asked.
  OrdersPage& open(bool withConfirm = true) {
    OrdersPageOptions options;
    // The callbacks read the fixture's members at each call. A test can therefore replace the
    // client or the language after the page is open, and the page meets the new value the next
    // time it asks.
    options.environment.repository = [this] { return source.current(); };
    options.environment.handleUnauthorized = [this](const QString& scope) {
      unauthorizedScopes.append(scope);
    };
    options.environment.langCode = [this] { return lang; };
    options.environment.sessionCurrency = [] { return QStringLiteral("EUR"); };
    options.environment.dateTimePreferences = [] {
      return PosDateTimePreferences{"UTC", "yyyy_mm_dd", "hour_24"};
    };
    options.environment.preferences = preferences;
    // A short step keeps the repeated detail reads well inside the five seconds that settle()
    // allows.
    options.environment.detailRetryStep = std::chrono::milliseconds(15);
    options.realtime = &ticks;
    if (withConfirm) {
      options.handoffs.confirm = [this](QWidget*,
                                        OrdersConfirmRequest request) -> QCoro::Task<bool> {
        // The request is recorded first, then the hook runs, then the answer is given. The hook
        // thus stands for something that happens while the question is still open.
        confirmations.append(request);
        if (duringConfirm) duringConfirm();
        co_return confirmAnswer;
      };
    }
    // Each call builds a new page and destroys the one before it, so pointers to widgets of the
    // earlier page must not be kept across it.
    page = std::make_unique<OrdersPage>(std::move(options));
    page->resize(1280, 720);
    page->show();
    settle();
    return *page;
  }

  // This is a reference to the controller's live state, not a snapshot, and it needs a page that
  // was opened before.
  const OrdersPageState& state() const { return page->controller()->state(); }
  // Idle means that nothing is loading and no command is under way: the three order ids are back
  // at 0 and the batch number is empty. A new busy flag belongs here as well, or settle() would
  // return too early.
  bool idle() const {
    const OrdersPageState& s = state();
    return !s.listLoading && !s.detailLoading && s.reprintingOrderId == 0 &&
           s.cancellingOrderId == 0 && s.confirmingOrderId == 0 && s.decidingBatchNo.isEmpty();
  }
  void settle() {
    ASSERT_TRUE(pos::test::waitUntil([&] { return idle(); }, 5000));
    QTest::qWait(5);  // the render that follows the last change
  }
  // Selects through the controller, not by a click on the row, and waits for the whole selection.
  // It must not be used while a command is held at the service, since settle() would wait for that
  // command too.
  void select(qint64 orderId) {
    awaitTask(page->controller()->selectOrder(orderId));
    settle();
  }
  // The result is null when no widget has the name or when it is of another type. The tests use
  // the null result to show that a button is not offered.
  template <class T = QAbstractButton>
  T* find(const QString& name) const {
    return page->findChild<T*>(name);
  }
  void click(const QString& name) {
    QAbstractButton* button = find(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    // Qt ignores click() on a disabled button without a word, so the state is checked first;
    // otherwise a test would go on as if the command had run.
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    button->click();
  }
  QString snack() const { return page->snackBars()->currentText(); }
  int requestsTo(const QString& path) const { return int(service.requestsTo(path).size()); }
  // Reads the order as the service holds it, to tell a change that reached the service from one
  // that only the page shows.
  ordered_json stored(qint64 id) const {
    return ordered_json::parse(service.orderJson(id).toStdString());
  }

  QTemporaryDir folder;
  PosServiceDouble service;
  std::shared_ptr<const PosApiClient> client;
  // The client is looked up each time the repository is asked for. A null client stands for a
  // terminal without a session.
  OrdersRepositorySource source{[this] { return client; }};
  std::shared_ptr<SharedPreferencesPOSStore> preferences;
  TickSource ticks;
  QStringList unauthorizedScopes;
  QList<OrdersConfirmRequest> confirmations;
  bool confirmAnswer = true;
  pos::test::TestFunction<void()> duringConfirm;
  QString lang = QStringLiteral("en");
  // Declared last and so destroyed first: the page goes while the ticks, the preferences and the
  // service it was given are still alive.
  std::unique_ptr<OrdersPage> page;
};

TEST_F(OrdersPageTest, ListsCountsAndFilters) {
  put(R"({"id":9201,"status":"pending","acceptance_mode":"auto_paid","order_type":"takeaway",)"
      R"("order_source":"platform","table_name":"Terrace 2","total_minor":700})");
  open();
  // Two sample dine-in orders, the two orders-page samples and the platform order.
  EXPECT_EQ(state().orders.size(), 5);
  const OrdersPageState::Counters counted = state().counters();
  EXPECT_EQ(counted.pending, 1);
  EXPECT_EQ(counted.preparing, 3);
  EXPECT_EQ(counted.unpaid, 2);
  EXPECT_EQ(counted.loaded, 5);
  // The fourth card shows the number of loaded orders, and the first, checked at the end, the
  // pending ones.
  EXPECT_EQ(page->managementPage()->metricCards()[3]->valueLabel()->text(), "5");
  // Opening the page selects the first order of the filtered list and loads its detail without a
  // click.
  EXPECT_EQ(state().selectedOrderId, state().filteredOrders().first().id);
  ASSERT_NE(state().detail, std::nullopt);

  click("orders-filter-platform");
  settle();
  ASSERT_EQ(state().filteredOrders().size(), 1);
  EXPECT_EQ(state().selectedOrderId, 9201);
  EXPECT_EQ(state().detail, std::nullopt);  // a filter change selects without loading
  // The platform order went away: the filter falls back to all and its button goes.
  service.putOrder(R"({"id":9201,"status":"pending","order_type":"takeaway"})");
  // The order was stored again without its source, so no platform order is left after this reload.
  // It is still pending, which is why the first card keeps showing 1.
  page->refresh();
  settle();
  EXPECT_EQ(state().typeFilter, "all");
  EXPECT_EQ(find("orders-filter-platform"), nullptr);
  EXPECT_EQ(page->managementPage()->metricCards()[0]->valueLabel()->text(), "1");
}

TEST_F(OrdersPageTest, SearchSelectionAndRefresh) {
  put(R"({"id":9202,"status":"accepted","order_type":"dine_in","table_code":"T9",)"
      R"("table_name":"Garden Terrace","total_minor":100})");
  open();
  // The search ignores case and outer spaces and matches part of a text: "garden terr" finds the
  // table name "Garden Terrace".
  page->controller()->setSearchText("  garden terr ");
  settle();
  ASSERT_EQ(state().filteredOrders().size(), 1);
  EXPECT_EQ(state().selectedOrderId, 9202);
  select(9102);  // not matching the search any more, but selected by hand
  page->controller()->setSearchText(QString());
  settle();
  // Selected once more after the search was cleared, so that the refresh below starts from a known
  // selection.
  select(9102);
  // A refresh (here the service announcing a change) keeps a selection that is still listed.
  ticks.bump();
  settle();
  EXPECT_EQ(state().selectedOrderId, 9102);
  ASSERT_TRUE(state().detail.has_value());
  EXPECT_EQ(state().detail->summary.id, 9102);
  // A reload after the selected order vanished selects the first one listed.
  service.scriptFault("GET", "/v2/pos/orders",
                      PosDoubleFault::answer(200, "application/json",
                                             R"({"items":[{"id":9101,"status":"accepted"}]})"));
  // The scripted list names only 9101, so the selected 9102 is missing from this reload.
  page->refresh();
  settle();
  EXPECT_EQ(state().selectedOrderId, 9101);
}

TEST_F(OrdersPageTest, ASlowDetailNeverShowsForAnotherOrder) {
  open();
  service.scriptFault("GET", "/v2/pos/orders/9101", PosDoubleFault::hold());
  // The task is kept and not awaited here, because its answer is held until releaseHeld() and
  // waiting for it now would never end.
  auto slow = page->controller()->selectOrder(9101);
  // The request has to have reached the service before the selection moves on; otherwise there
  // would be no late answer to test.
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 3000));
  // This also shows that the held read of 9101 does not keep the page loading: settle() returns
  // once the detail of 9102 is there.
  select(9102);
  service.releaseHeld();
  // The first selection is run to its end, so its late answer has been dealt with before the
  // checks look at the state.
  awaitTask(std::move(slow));
  settle();
  EXPECT_EQ(state().selectedOrderId, 9102);
  ASSERT_TRUE(state().detail.has_value());
  EXPECT_EQ(state().detail->summary.id, 9102);
}

TEST_F(OrdersPageTest, DetailWithoutItemsIsReadThreeTimesThenSaysNotSynced) {
  put(R"({"id":9203,"status":"accepted","order_type":"dine_in","item_count":3,)"
      R"("items":[{"id":1,"name":"Soup"}]})");
  put(R"({"id":9204,"status":"accepted","order_type":"dine_in","item_count":0,"items":[]})");
  open();
  // The next three answers for 9203 come without items, although the order counts three. That uses
  // up the three reads the page makes by itself, and the retry button's read is the first to get
  // the item.
  service.scriptOrderDetailWithoutItems(9203, 3);
  // Opening the page may already have read details, so the count starts afresh here.
  service.clearRequests();
  select(9203);
  EXPECT_EQ(requestsTo("/v2/pos/orders/9203"), 3);
  EXPECT_EQ(state().detailError, "Item details are not synced yet. Try again.");
  ASSERT_NE(find("order-detail-retry"), nullptr);
  click("order-detail-retry");
  settle();
  EXPECT_TRUE(state().detailError.isEmpty());
  EXPECT_EQ(state().detail->lines.size(), 1);
  service.clearRequests();
  select(9204);
  // An empty list is believed when the order's item count is 0 as well, so there is no second
  // read.
  EXPECT_EQ(requestsTo("/v2/pos/orders/9204"), 1);
}

TEST_F(OrdersPageTest, MalformedAnswersShowTheirErrorAndKeepThePreviousDetail) {
  open();
  select(9102);
  service.scriptFault("GET", "/v2/pos/orders/9102",
                      PosDoubleFault::answer(200, "application/json", R"({"id":9102,"items":{}})"));
  // Reads the selected order again without changing the selection. The answer has items of the
  // wrong type, so the good detail loaded before has to stay.
  awaitTask(page->controller()->loadDetail(9102));
  settle();
  EXPECT_EQ(state().detailError, posT("en", "error.network"));
  ASSERT_TRUE(state().detail.has_value());
  EXPECT_EQ(state().detail->lines.size(), 1);

  // One order with a total of the wrong type fails the whole list, and the page shows the same
  // error text as for the detail.
  service.scriptFault("GET", "/v2/pos/orders",
                      PosDoubleFault::answer(200, "application/json",
                                             R"({"items":[{"id":1,"total_minor":"12"}]})"));
  page->refresh();
  settle();
  EXPECT_EQ(state().listError, posT("en", "error.network"));
}

TEST_F(OrdersPageTest, WithoutASessionTheListSaysSoAndRetries) {
  client = nullptr;
  open();
  EXPECT_EQ(state().listError, "This terminal is not connected. Log in first.");
  EXPECT_TRUE(state().orders.isEmpty());
  // The open page picks up the new client at the next request, so the retry button is enough and
  // the page is not opened again.
  client = makeClient(PosServiceDouble::kStaffSessionToken);
  click("orders-list-retry");
  settle();
  EXPECT_EQ(state().orders.size(), 4) << state().listError.toStdString();
}

TEST_F(OrdersPageTest, ReprintSucceedsIsRefusedAndSignsOutOn401) {
  // The receipt is a print job of its own, so a successful reprint leaves two jobs: this one and
  // the copy.
  const qint64 first = service.addOrderReceipt(9102, R"({"lines":["A9102","Total 12.00"]})");
  open();
  select(9102);
  click("order-action-reprint");
  ASSERT_TRUE(pos::test::waitUntil([&] { return !snack().isEmpty(); }, 3000));
  EXPECT_EQ(snack(), "Receipt reprint queued (1 copies)");
  // The reprint button is hidden while a reprint runs. The next click needs the flag cleared and
  // the button drawn again.
  settle();
  // The service queued one copy of the order's receipt, marked as a copy.
  const QList<PosDoublePrintJob> jobs = service.printJobs();
  ASSERT_EQ(jobs.size(), 2);
  EXPECT_EQ(jobs[0].id, first);
  EXPECT_EQ(service.printJobPayload(jobs[1].id), R"({"lines":["COPIA","A9102","Total 12.00"]})");

  // An old message left standing would satisfy the next wait at once, before the new answer came.
  page->snackBars()->clear();
  service.scriptFault(
      "POST", "/v2/pos/orders/9102/receipt-reprints",
      PosDoubleFault::errorBody(409, R"({"code":"PRINT_BUSY","message":"Printer busy"})"));
  click("order-action-reprint");
  ASSERT_TRUE(pos::test::waitUntil([&] { return !snack().isEmpty(); }, 3000));
  EXPECT_EQ(snack(), "Printer busy");
  settle();
  EXPECT_NE(find("order-action-reprint"), nullptr);

  page->snackBars()->clear();
  service.scriptFault("POST", "/v2/pos/orders/9102/receipt-reprints",
                      PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID"})"));
  click("order-action-reprint");
  // An ended session shows no message; the page hands the session's scope to the unauthorized
  // handler instead. The wait is therefore on the handler's list and not on the snack bar.
  ASSERT_TRUE(pos::test::waitUntil([&] { return unauthorizedScopes.size() == 1; }, 3000));
  settle();
  EXPECT_EQ(unauthorizedScopes[0], client->requestSessionScope());
  EXPECT_FALSE(page->snackBars()->showing());
  // All three presses reached the service; the two refused ones count as well.
  EXPECT_EQ(requestsTo("/v2/pos/orders/9102/receipt-reprints"), 3);
}

// A press that has nothing printed says why, in the page's language: the service queued no
// copy, or the session is gone and nothing was sent.
TEST_F(OrdersPageTest, AReprintThatPrintsNothingSaysWhyInEachLanguage) {
  struct Case {
    const char* lang;
    const char* nothingQueued;
    const char* notConnected;
  };
  const Case cases[] = {
      {"en", "Nothing was reprinted: the service has no receipt of this order to print.",
       "This terminal is not connected. Log in first."},
      {"es",
       "No se reimprimió nada: el servicio no tiene ningún recibo de este pedido para imprimir.",
       "Este terminal no está conectado. Inicia sesión primero."},
      {"zh-CN", "未补打：服务端没有该订单可打印的小票。", "当前终端未连接服务器，请先登录收银台。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    lang = QString::fromLatin1(c.lang);
    // The round before ended without a client, so the session is restored before the page is built
    // anew in the next language.
    client = makeClient(PosServiceDouble::kStaffSessionToken);
    open();
    select(9102);
    click("order-action-reprint");
    ASSERT_TRUE(pos::test::waitUntil([&] { return !snack().isEmpty(); }, 3000));
    EXPECT_EQ(snack(), QString::fromUtf8(c.nothingQueued));
    settle();
    page->snackBars()->clear();
    client = nullptr;
    // Counted just before the press without a session, so that the earlier press, which did reach
    // the service, does not disturb the comparison.
    const int sent = requestsTo("/v2/pos/orders/9102/receipt-reprints");
    click("order-action-reprint");
    ASSERT_TRUE(pos::test::waitUntil([&] { return !snack().isEmpty(); }, 3000));
    EXPECT_EQ(snack(), QString::fromUtf8(c.notConnected));
    EXPECT_EQ(requestsTo("/v2/pos/orders/9102/receipt-reprints"), sent);
    EXPECT_EQ(state().reprintingOrderId, 0);
  }
  EXPECT_TRUE(service.printJobs().isEmpty());
}

TEST_F(OrdersPageTest, ABusyReprintHidesOnlyItsOwnOrdersButton) {
  // Completed and paid, so this order offers a reprint of its own to compare with the held one.
  put(R"({"id":9205,"status":"completed","payment_status":"paid","order_type":"takeaway"})");
  open();
  select(9102);
  service.scriptFault("POST", "/v2/pos/orders/9102/receipt-reprints", PosDoubleFault::hold());
  click("order-action-reprint");
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 3000));
  // A plain wait, because settle() would run into its time limit while the reprint is held. The
  // selection below avoids select() for the same reason.
  QTest::qWait(5);
  EXPECT_EQ(find("order-action-reprint"), nullptr);
  awaitTask(page->controller()->selectOrder(9205));
  QTest::qWait(20);
  EXPECT_NE(find("order-action-reprint"), nullptr);
  service.releaseHeld();
  settle();
  EXPECT_EQ(state().reprintingOrderId, 0);
}

TEST_F(OrdersPageTest, TheReprintPreferenceHidesTheButton) {
  // Stored before the page is opened, so the page finds the button switched off from its first
  // load.
  awaitTask(preferences->setBool(kPosReceiptReprintEnabledKey, false));
  open();
  select(9102);
  EXPECT_FALSE(state().receiptReprintEnabled);
  EXPECT_EQ(find("order-action-reprint"), nullptr);
  EXPECT_NE(find("order-action-refund"), nullptr);  // paid: refund stays offered
}

// A refund shows on the row and in the detail with what went back; a wholly refunded order
// offers no refund, one refunded in part still does.
TEST_F(OrdersPageTest, ARefundedOrderSaysSoAndOffersNoRefund) {
  put(R"({"id":9301,"order_no":"R-1","status":"completed","payment_status":"refunded",
    "order_type":"takeaway","currency":"EUR","total_minor":3500,
    "payment_facts":[{"id":1,"amount_minor":3500,"refunded_amount_minor":3500}]})");
  put(R"({"id":9302,"order_no":"R-2","status":"completed","payment_status":"partially_refunded",
    "order_type":"takeaway","currency":"EUR","total_minor":3500,
    "payment_facts":[{"id":2,"amount_minor":3500,"refunded_amount_minor":1000}]})");
  open();
  struct Case {
    qint64 id;
    const char* state;
    const char* amount;
    bool refundOffered;
  };
  for (const Case c :
       {Case{9301, "Refunded", "35.00", false}, Case{9302, "Partially refunded", "10.00", true}}) {
    SCOPED_TRACE(c.id);
    auto* row = find<QWidget>(QStringLiteral("order-row-%1").arg(c.id));
    ASSERT_NE(row, nullptr);
    auto* kind = row->findChild<PosElidedLabel*>(QStringLiteral("order-row-kind"));
    ASSERT_NE(kind, nullptr);
    // The refund state comes last in the row's text, after a separator, so the check does not
    // depend on what stands before it.
    EXPECT_TRUE(kind->text().endsWith(QStringLiteral(" · ") + c.state))
        << kind->text().toStdString();
    select(c.id);
    auto* refundState = find<QLabel>(QStringLiteral("order-refund-state"));
    auto* refunded = find<QLabel>(QStringLiteral("order-refunded-amount"));
    ASSERT_NE(refundState, nullptr);
    ASSERT_NE(refunded, nullptr);
    EXPECT_EQ(refundState->text(), c.state);
    // Only the figure is looked for, which leaves the currency's form and place open: 3500 minor
    // units must appear as 35.00.
    EXPECT_TRUE(refunded->text().contains(c.amount)) << refunded->text().toStdString();
    EXPECT_EQ(find("order-action-refund") != nullptr, c.refundOffered);
  }
}

// A dish, its options and a combo's parts the service names in several languages show in the
// screen's language whatever language the order was taken in; a name given in one only, as it is.
TEST_F(OrdersPageTest, TheLinesAreNamedInTheScreensLanguage) {
  put(R"({"id":9401,"order_no":"L-1","status":"accepted","order_type":"takeaway","item_count":3,
    "currency":"EUR","items":[
    {"id":1,"name":"Burger","name_translations":{"en":"Burger","es":"Hamburguesa","zh":"汉堡"},
     "options_text":"Rare","options_text_translations":{"en":"Rare","es":"Poco hecha"},
     "quantity":"1","total_minor":1250},
    {"id":2,"name":"Lunch combo","name_translations":{"en":"Lunch combo","es":"Menú del día"},
     "quantity":"1","total_minor":1500},
    {"id":3,"parent_order_item_id":2,"name":"Paella","combo_group_name":"Main",
     "combo_group_name_translations":{"en":"Main","es":"Principal"},"quantity":"1"}]})");
  lang = QStringLiteral("es");
  open();
  select(9401);
  // The texts of all labels on the page are gathered, from the list as well as from the detail.
  // The comparison is with whole label texts, so a name inside a longer text is not found by it.
  QStringList texts;
  for (const QLabel* label : page->findChildren<QLabel*>()) texts.append(label->text());
  for (const char* shown : {"Hamburguesa", "Poco hecha", "Menú del día", "Principal: Paella × 1"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(shown))) << shown;
  for (const char* hidden : {"Burger", "Rare", "Lunch combo"})
    EXPECT_FALSE(texts.contains(QString::fromUtf8(hidden))) << hidden;
}

// No internal name reaches the cashier: an order's source and the types of its price lines are
// named in the cashier's words, in the language the screen switches to; a label the service
// gives and a type the terminal does not know show as they are.
TEST_F(OrdersPageTest, SourcesAndPriceLinesAreNamedInTheCashiersLanguage) {
  put(R"({"id":9402,"order_no":"P-1","status":"accepted","order_type":"takeaway",
    "order_source":"pos","item_count":1,"currency":"EUR","total_minor":2800,
    "items":[{"id":1,"name":"Paella","quantity":"1","total_minor":3500}],
    "price_lines":[{"line_type":"percentage","rate_basis_points":2000,"amount_minor":-700},
      {"line_type":"fixed","amount_minor":-100},{"line_type":"gift","amount_minor":-50},
      {"line_type":"rounding","amount_minor":-1},
      {"line_type":"discount","label":"Member coupon","amount_minor":-200},
      {"line_type":"loyalty_magic","amount_minor":-5}]})");
  lang = QStringLiteral("zh-CN");
  open();
  select(9402);
  // The first label of each price line is its name. The lines are compared in the order the
  // service gave them.
  const auto priceLabels = [&] {
    QStringList labels;
    for (QWidget* line : page->findChildren<QWidget*>("order-price-line"))
      labels.append(line->findChildren<QLabel*>().first()->text());
    return labels;
  };
  const auto context = [&] { return find<QLabel>("order-detail-context")->text(); };
  struct Case {
    const char* lang;
    QStringList prices;
    const char* context;
    const char* title;
  };
  const Case cases[] = {
      {"zh-CN",
       {"整单折扣 20%", "整单折扣", "赠送", "抹零", "Member coupon", "loyalty_magic"},
       "到店自取 / 收银台",
       "订单"},
      {"en",
       {"Order discount 20%", "Order discount", "Gift", "Rounding", "Member coupon",
        "loyalty_magic"},
       "Pickup / Counter",
       "Orders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    // The page lives as long as the shell: the switch reaches it as the language event.
    lang = QString::fromLatin1(c.lang);
    // The language member is changed before the event is sent, because the page asks for the
    // language through its callback when it draws itself again.
    PosI18nScope::install(page.get(), lang);
    settle();
    QStringList expected;
    for (const QString& price : c.prices) expected.append(price);
    EXPECT_EQ(priceLabels(), expected);
    EXPECT_EQ(context(), QString::fromUtf8(c.context));
    EXPECT_EQ(page->managementPage()->titleLabel()->text(), QString::fromUtf8(c.title));
    // The row shows only the source, the part after the slash: "Counter" out of "Pickup /
    // Counter".
    EXPECT_TRUE(page->findChild<QWidget*>("order-row-9402")
                    ->findChild<PosElidedLabel*>("order-row-context")
                    ->text()
                    .contains(QString::fromUtf8(c.context).section(u'/', 1).trimmed()));
    EXPECT_TRUE(
        test::saveWidgetScreenshot(*page, QStringLiteral("orders_page_price_lines_%1").arg(lang)));
  }
}

TEST_F(OrdersPageTest, PickupIsConfirmedAfterTheQuestionAndNotAfterASessionChange) {
  open();
  select(9102);
  ASSERT_EQ(state().detail->fulfillment.stage, OrderFulfillmentStage::readyForConfirmation);
  EXPECT_EQ(find("order-action-split"), nullptr);
  EXPECT_EQ(find("order-action-settle"), nullptr);

  // The staff member changed while the question was open: nothing is sent.
  duringConfirm = [this] { client = makeClient(PosServiceDouble::kStaffSessionToken); };
  click("order-fulfillment-confirm");
  ASSERT_TRUE(pos::test::waitUntil([&] { return confirmations.size() == 1; }, 3000));
  // Nothing announces that a request was not sent, so the test gives it time to appear before
  // counting none.
  QTest::qWait(50);
  EXPECT_EQ(requestsTo("/v2/pos/orders/9102/complete"), 0);
  EXPECT_EQ(confirmations[0].title, "Confirm customer pickup?");
  EXPECT_EQ(confirmations[0].subtitle, "P-102");

  // With the hook gone the same press goes through, which shows that the change of client was what
  // stopped it.
  duringConfirm = nullptr;
  click("order-fulfillment-confirm");
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return snack() == "Pickup confirmed. The order is complete."; }, 3000));
  settle();
  EXPECT_EQ(requestsTo("/v2/pos/orders/9102/complete"), 1);
  EXPECT_EQ(stored(9102)["status"], "completed");
  EXPECT_EQ(state().detail->summary.status, "completed");

  // Refused: the snack bar, then the detail read again.
  put(R"({"id":9102,"status":"ready","payment_status":"paid","order_type":"takeaway","display_number_text":"P-102","items":[{"id":1,"name":"Tortilla"}]})");
  // Selected again to load the order as it was just stored, ready for pickup once more.
  select(9102);
  service.scriptFault(
      "POST", "/v2/pos/orders/9102/complete",
      PosDoubleFault::errorBody(403, R"({"code":"FORBIDDEN_X","message":"Not allowed"})"));
  page->snackBars()->clear();
  // Cleared after the selection, so the one detail request counted at the end is the one that
  // follows the refusal.
  service.clearRequests();
  click("order-fulfillment-confirm");
  ASSERT_TRUE(pos::test::waitUntil([&] { return snack() == "Not allowed"; }, 3000));
  settle();
  EXPECT_EQ(requestsTo("/v2/pos/orders/9102"), 1);  // the detail again
}

TEST_F(OrdersPageTest, CancellingAnUnpaidOrderAsksFirst) {
  // Unpaid, for delivery and not yet sent to the kitchen: the combination for which an order may
  // be cancelled.
  put(R"({"id":9206,"status":"accepted","payment_status":"unpaid","order_type":"delivery",)"
      R"("fulfillment_mode":"delivery","kds_status":"not_sent","display_number_text":"W-206",)"
      R"("items":[{"id":1,"name":"Salad"}]})");
  open();
  select(9206);
  // First the question is answered with no, which must leave the service untouched; then the same
  // button is pressed again and answered with yes.
  confirmAnswer = false;
  click("order-action-cancel-unpaid");
  ASSERT_TRUE(pos::test::waitUntil([&] { return confirmations.size() == 1; }, 3000));
  QTest::qWait(30);
  EXPECT_EQ(requestsTo("/v2/pos/orders/9206/cancel-unpaid"), 0);
  EXPECT_TRUE(confirmations[0].destructive);
  EXPECT_EQ(confirmations[0].subtitle, "W-206");
  EXPECT_TRUE(confirmations[0].message.startsWith("Only before payment"));

  confirmAnswer = true;
  click("order-action-cancel-unpaid");
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return snack() == posT("en", "payment_gate.cancel_success"); }, 3000));
  settle();
  EXPECT_EQ(stored(9206)["status"], "cancelled");
  EXPECT_EQ(requestsTo("/v2/pos/orders/9206/cancel-unpaid"), 1);
  // After the cancellation the list is loaded again and some order is selected; which one is left
  // open here.
  EXPECT_NE(state().selectedOrderId, 0);  // reloaded without keeping the selection
}

TEST_F(OrdersPageTest, ItemBatchesAreAcceptedOrRejectedWithAReason) {
  open();
  select(9101);
  // The button is numbered 1, while the requests name the batch by its own number, B2.
  ASSERT_NE(find("order-batch-1-accept"), nullptr);
  // A second decision while one is under way does nothing.
  service.scriptFault("POST", "/v2/pos/orders/9101/item-batches/B2/accept", PosDoubleFault::hold());
  click("order-batch-1-accept");
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 3000));
  // A copy is taken, because the state it comes from is replaced when the detail and the list are
  // read again.
  const OrderSummary row = *state().selectedRow();
  // The buttons are disabled during a decision, so the controller is called directly to show that
  // it refuses a second one by itself.
  awaitTask(page->controller()->decideItemBatch(row, "B2", false, "Out of stock"));
  EXPECT_EQ(requestsTo("/v2/pos/orders/9101/item-batches/B2/reject"), 0);
  QTest::qWait(5);
  ASSERT_NE(find("order-batch-1-accept"), nullptr);
  EXPECT_FALSE(find("order-batch-1-accept")->isEnabled());
  EXPECT_FALSE(find("order-batch-1-reject")->isEnabled());
  service.releaseHeld();
  ASSERT_TRUE(pos::test::waitUntil([&] { return snack().startsWith("Addition accepted."); }, 3000));
  settle();
  EXPECT_EQ(stored(9101)["item_batches"][0]["status"], "accepted");
  EXPECT_EQ(find("order-batch-1-accept"), nullptr);

  // Already decided: the service's refusal, then the detail again.
  page->snackBars()->clear();
  // The row was copied before the batch was accepted, so this decision goes out on old knowledge
  // and the service has to refuse it.
  awaitTask(page->controller()->decideItemBatch(row, "B2", true, {}));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !snack().isEmpty(); }, 3000));
  EXPECT_EQ(snack(),
            posApiErrorText(u"en", "ITEM_BATCH_NOT_PENDING", "The addition was already decided."));
  settle();

  // A reason of only spaces sends nothing.
  service.clearRequests();
  awaitTask(page->controller()->decideItemBatch(row, "B2", false, "   "));
  // Nothing at all is sent, not even a new read of the detail.
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(OrdersPageTest, ActionsAreLaidOutInColumnsOfTheWidth) {
  QWidget host;
  auto* layout = new OrderActionsLayout(&host);
  auto* first = new QPushButton("a");
  auto* second = new QPushButton("b");
  layout->addWidget(first);
  layout->addWidget(second);
  // At 300 the one column takes the whole width. At 600 there are two columns with a gap of 8
  // between them: (600 - 8) / 2 = 296.
  const std::tuple<int, int, int> cases[] = {{300, 300, 1}, {600, 296, 2}};
  for (const auto& [width, buttonWidth, columns] : cases) {
    EXPECT_EQ(OrderActionsLayout::columnsFor(width, 2), columns);
    // The layout is given its rectangle directly, so the buttons get their places without the host
    // being shown.
    layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width)));
    EXPECT_EQ(first->width(), buttonWidth) << width;
    EXPECT_EQ(second->width(), buttonWidth) << width;
    // The second button lies below the first only with one column; with two they share a row.
    EXPECT_EQ(second->y() > first->y(), columns == 1) << width;
  }
  // Without buttons there are no columns, whatever the width.
  EXPECT_EQ(OrderActionsLayout::columnsFor(600, 0), 0);
}

TEST_F(OrdersPageTest, Screenshots) {
  open();
  select(9101);
  EXPECT_TRUE(test::saveWidgetScreenshot(*page, "orders_page_delivery"));
  // The batch awaiting its decision, further down the detail.
  auto* body = find<QScrollArea>("order-detail-body");
  ASSERT_NE(body, nullptr);
  // The picture shows only what is scrolled into view, so the batch is brought there first.
  body->ensureWidgetVisible(find<QWidget>("order-batch-1"));
  EXPECT_TRUE(test::saveWidgetScreenshot(*page, "orders_page_batch_awaiting_decision"));
  select(9102);
  EXPECT_TRUE(test::saveWidgetScreenshot(*page, "orders_page_pickup_ready"));
}

}  // namespace
}  // namespace pos
