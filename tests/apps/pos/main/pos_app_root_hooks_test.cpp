// The running root against the double's demo restaurant, its kitchen and receipt printers two
// TCP listeners: every hook a screen or engine of the root needs is set, and each row of the
// table below drives the real widgets offscreen and finds its effect on screen or at the double.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_benefit_operations.h"
#include "apps/pos/features/cashier/application/cashier_benefit_states.h"
#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_commands.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/features/cashier/presentation/menu_item_grid.h"
#include "apps/pos/features/cashier/presentation/ticket_panel.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog.h"
#include "apps/pos/features/checkout/presentation/tip_selection_dialog.h"
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_pending_entry.h"
#include "apps/pos/features/orders/application/orders_page_controller.h"
#include "apps/pos/features/orders/presentation/orders_page.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/application/shell_module_controller.h"
#include "apps/pos/features/shell/presentation/pos_shell.h"
#include "apps/pos/main/pos_app_root.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_system_text_input_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/main/home_app_environment.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;
using test::SessionHome;

// A network printer that keeps the bytes of every connection (health probes carry none).
class PrintListener : public QObject {
 public:
  PrintListener() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        const int index = int(connections_.size());
        connections_.append(QByteArray());
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket, index] { connections_[index] += socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QList<QByteArray> jobs() const {
    QList<QByteArray> out;
    for (const QByteArray& bytes : connections_)
      if (!bytes.isEmpty()) out.append(bytes);
    return out;
  }

 private:
  QTcpServer server_;
  QList<QByteArray> connections_;
};

const QString kPermissions = QStringLiteral("quorvane.pos.session.staff_permissions");

class RootHooksAtTheDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    QStandardPaths::setTestModeEnabled(false);
    qputenv("XDG_DATA_HOME", home.home.filePath("data").toUtf8());
    home.service.useDemoRestaurant(kitchen.port(), receipt.port());
    home.savePairing(true);
    // New transfers are closed while three requests still wait for review.
    home.service.setManualTransferSummary(
        R"({"enabled":false,"navigation_visible":false,"pending_review_count":3})");
    // A cashier who may look members up and read transfers, but not void items alone.
    awaitTask(home.prefs->setString(
        kPermissions, R"(["bill.checkout","membership.read","payment.read","order.discount"])"));
    shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(home.home.filePath("pos_local_queue.sqlite")));
  }

  void TearDown() override {
    root.reset();
    database->close();
  }

  PosShell* start() {
    PosAppEnvironment environment = test::homeAppEnvironment(home, database);
    root = std::make_unique<PosAppRoot>(std::move(environment));
    root->resize(1280, 800);
    root->show();
    EXPECT_TRUE(pos::test::waitUntil([this] { return root->shell() != nullptr; }, 10000));
    awaitTask(root->cashier()->setLanguage(QStringLiteral("en")));
    return root->shell();
  }

  CashierController& cashier() const { return *root->cashier(); }
  const CashierState& ticket() const { return root->cashier()->state(); }

  // The named widget under the root's window once it is shown; none after fifteen seconds.
  template <typename T = QWidget>
  T* shown(const QString& name, QWidget* under = nullptr) const {
    const QPointer<QWidget> scope = under ? under : root->window();
    T* found = nullptr;
    const bool seen = pos::test::waitUntil(
        [&] {
          found = nullptr;
          if (!scope) return false;
          for (T* candidate : scope->findChildren<T*>(name))
            if (candidate->isVisible()) found = candidate;
          return found != nullptr;
        },
        15000);
    return seen ? found : nullptr;
  }

  bool gone(const QString& name) const {
    return pos::test::waitUntil(
        [&] {
          for (QWidget* w : root->window()->findChildren<QWidget*>(name))
            if (w->isVisible()) return false;
          return true;
        },
        15000);
  }

  // Clicks the named button once it is shown and enabled.
  bool press(const QString& name, QWidget* under = nullptr) const {
    QAbstractButton* button = nullptr;
    const QPointer<QWidget> scope = under ? under : root->window();
    const bool ready = pos::test::waitUntil(
        [&] {
          button = nullptr;
          if (!scope) return false;
          for (auto* candidate : scope->findChildren<QAbstractButton*>(name))
            if (candidate->isVisible() && candidate->isEnabled()) button = candidate;
          return button != nullptr;
        },
        15000);
    if (!ready) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
  }

  // A manager signs in on the approval dialog that is open now.
  void approveAsManager() {
    auto* dialog = shown<ManagerApprovalDialog>(QStringLiteral("manager-approval-dialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(
        pos::test::waitUntil([&] { return dialog->requestId() > 0 && !dialog->isBusy(); }, 10000));
    for (const char digit : std::string(PosServiceDouble::kManagerPin))
      dialog->pressKey(QString(QChar::fromLatin1(digit)));
    dialog->setStaffNumber(QString::fromLatin1(PosServiceDouble::kManagerStaffNo));
    ASSERT_TRUE(press(QStringLiteral("manager-approval-confirm"), dialog));
    ASSERT_TRUE(gone(QStringLiteral("manager-approval-dialog")));
  }

  void grant(const QString& permission, bool granted) {
    PosSessionState state = root->session()->state();
    state.permissions.removeAll(permission);
    if (granted) state.permissions.append(permission);
    root->session()->publish(state);
  }

  int requestsTo(const QString& path, const QByteArray& method = "GET") const {
    int count = 0;
    for (const auto& request : home.service.requestsTo(path)) count += request.method == method;
    return count;
  }

  TicketPanel* ticketPanel() const { return shown<TicketPanel>(QString()); }

  void screenshot(const char* name) {
    QTest::qWait(80);
    EXPECT_TRUE(test::saveWidgetScreenshot(*root->window(), name));
  }

  // The dialogs open over the root are screenshots of their own.
  void screenshotOf(QWidget* widget, const char* name) {
    QTest::qWait(80);
    EXPECT_TRUE(test::saveWidgetScreenshot(*widget, name));
  }

  MenuItem demoItem(qint64 menuItemId) const {
    for (const MenuItem& item : ticket().items)
      if (item.menuItemId == menuItemId) return item;
    return {};
  }

  std::optional<DiningTable> table(const QString& name) const {
    for (const DiningTable& t : ticket().tables)
      if (t.name == name) return t;
    return std::nullopt;
  }

  // A dine-in draft at `tableName` with one of each item, sent with the ticket's submit button;
  // the order's id.
  qint64 submitAt(const QString& tableName, std::initializer_list<qint64> menuItemIds) {
    const int created = home.service.createdOrderCount();
    const auto at = table(tableName);
    EXPECT_TRUE(at) << tableName.toStdString();
    if (!at) return 0;
    awaitTask(cashier().selectTable(*at));
    for (const qint64 id : menuItemIds) cashier().addConfiguredItem(demoItem(id), {});
    EXPECT_TRUE(press(QStringLiteral("ticket-submit")));
    EXPECT_TRUE(pos::test::waitUntil(
        [&] { return home.service.createdOrderCount() == created + 1; }, 20000));
    EXPECT_TRUE(pos::test::waitUntil([&] { return !ticket().submitting; }, 20000));
    awaitTask(cashier().catalogRefresh().refreshTables());
    const auto after = table(tableName);
    return after && !after->orderSummaries.isEmpty() ? after->orderSummaries.first().id : 0;
  }

  // Loads the order of `tableName` into the ticket.
  void loadTable(const QString& tableName) {
    awaitTask(cashier().catalogRefresh().refreshTables());
    const auto at = table(tableName);
    ASSERT_TRUE(at);
    awaitTask(cashier().selectTable(*at));
    ASSERT_TRUE(pos::test::waitUntil([&] { return ticket().appendOrderId > 0; }, 10000));
  }

  // --- The rows, in the order they run: later rows use the orders earlier ones made.
 public:
  // Shell: the drawer button asks a manager and opens the drawer once per press.
  void drawerOpensAfterApproval() {
    // Without a known shift the drawer only says one is required: wait for the shift's first read.
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          PosSessionScope* scope = root->sessionScope();
          return scope && scope->shellShift() && scope->shellShift()->state().shiftId != 0;
        },
        20000));
    ASSERT_TRUE(press(QStringLiteral("shell-drawer-button")));
    auto* dialog = shown<ManagerApprovalDialog>(QStringLiteral("manager-approval-dialog"));
    ASSERT_NE(dialog, nullptr);
    screenshotOf(dialog, "root-hooks-drawer-approval");
    ASSERT_NO_FATAL_FAILURE(approveAsManager());
    PosSnackBarMessenger* bars = root->shell()->snackBars();
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return bars->currentText() == QLatin1String("Cash drawer opened and audited"); },
        10000));
    const auto events = posParseJson(home.service.cashDrawerEventsJson()).value_or(ordered_json());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_type"], "drawer_open");
    const auto sent = home.service.requestsTo(QStringLiteral("/v2/pos/cash-drawer-events"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].header("Idempotency-Key").startsWith("pos-cash-drawer-"));
    EXPECT_TRUE(sent[0].body.contains("\"approval_token\":\"approved-"));
  }

  // Shell: coming back to the foreground fetches the discount limits again.
  void resumeRefreshesTheDiscountPolicy() {
    const QString path = QStringLiteral("/v2/pos/terminals/discount-policy");
    ASSERT_TRUE(pos::test::waitUntil([&] { return requestsTo(path) >= 1; }, 10000));
    const int before = requestsTo(path);
    root->hide();
    QTest::qWait(20);
    root->show();
    EXPECT_TRUE(pos::test::waitUntil([&] { return requestsTo(path) > before; }, 10000));
  }

  // Cashier engine: the membership feature is the profile's; a member is chosen on a new ticket.
  void memberChosenOnANewTicket() {
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return cashier().membershipFeatureState() == POSFeatureState::enabled; }, 15000));
    const auto at = table(QStringLiteral("T1"));
    ASSERT_TRUE(at);
    awaitTask(cashier().selectTable(*at));
    EXPECT_TRUE(gone(QStringLiteral("membership-feature-notice")));
    ASSERT_TRUE(press(QStringLiteral("ticket-action-member")));
    auto* dialog = shown(QStringLiteral("member-lookup-dialog"));
    ASSERT_NE(dialog, nullptr);
    // The search field opens the platform's text input, where the cashier types.
    auto* search = shown<PosVirtualInputField>(QStringLiteral("member-lookup-search"), dialog);
    ASSERT_NE(search, nullptr);
    QTest::mouseClick(search, Qt::LeftButton);
    auto* input = shown<PosSystemTextInputDialog>(QStringLiteral("pos-system-text-input-dialog"));
    ASSERT_NE(input, nullptr);
    QTest::keyClicks(input->findChild<QLineEdit*>("pos-system-text-input-field"), "Ana");
    ASSERT_TRUE(press(QStringLiteral("pos-system-text-input-done"), input));
    ASSERT_TRUE(press(QStringLiteral("member-lookup-search-button"), dialog));
    const QPointer<QWidget> lookup(dialog);
    ASSERT_TRUE(press(QStringLiteral("member-lookup-select-0"), dialog));
    // A member with coupons is asked which one to use; none here.
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          if (ticket().memberId == 801) return true;
          auto* none =
              lookup ? lookup->findChild<QAbstractButton*>("member-lookup-no-coupon") : nullptr;
          if (none && none->isVisible()) QTest::mouseClick(none, Qt::LeftButton);
          return false;
        },
        10000));
    auto* chip = shown(QStringLiteral("ticket-member-chip"));
    ASSERT_NE(chip, nullptr);
    screenshot("root-hooks-member-chosen");
    cashier().memberAndBill().clearMember();
  }

  // Realtime: the service's kitchen ticket refreshes the printers and prints at the kitchen.
  void kitchenTicketAfterPrinterRefresh() {
    const QString printers =
        QStringLiteral("/v2/pos/restaurants/%1/printers").arg(PosServiceDouble::kRestaurantId);
    const int refreshes = requestsTo(printers);
    orderId = submitAt(QStringLiteral("T2"), {105, 107});  // olives, tomato bread
    ASSERT_GT(orderId, 0);
    ASSERT_TRUE(pos::test::waitUntil([&] { return kitchen.jobs().size() == 1; }, 30000));
    EXPECT_GT(requestsTo(printers), refreshes);
    EXPECT_TRUE(kitchen.jobs().first().contains("Olives"));
  }

  // Ticket panel: a void without "order.void_item" asks a manager on the approval dialog.
  void voidAsksAManager() {
    ASSERT_NO_FATAL_FAILURE(loadTable(QStringLiteral("T2")));
    ASSERT_TRUE(press(QStringLiteral("ticket-line-decrease")));
    auto* adjust = shown(QStringLiteral("order-item-adjustment-dialog"));
    ASSERT_NE(adjust, nullptr);
    ASSERT_TRUE(press(QStringLiteral("order-item-adjust-reason-customer_cancel"), adjust));
    ASSERT_TRUE(press(QStringLiteral("order-item-adjust-confirm"), adjust));
    auto* approval = shown<ManagerApprovalDialog>(QStringLiteral("manager-approval-dialog"));
    ASSERT_NE(approval, nullptr);
    EXPECT_NE(ticket().submitError, cashierCommandUnavailableText(u"en"));
    screenshotOf(approval, "root-hooks-void-approval");
    ASSERT_NO_FATAL_FAILURE(approveAsManager());
    const QString adjustments = QStringLiteral("/v2/pos/orders/%1/item-adjustments").arg(orderId);
    ASSERT_TRUE(pos::test::waitUntil([&] { return requestsTo(adjustments, "POST") == 1; }, 10000));
    EXPECT_TRUE(home.service.requestsTo(adjustments).first().body.contains("approval_token"));
  }

  // Cashier engine: the void ticket the service queued is claimed and printed.
  void voidTicketPrinted() {
    ASSERT_TRUE(pos::test::waitUntil([&] { return kitchen.jobs().size() == 2; }, 30000));
    EXPECT_TRUE(kitchen.jobs().last().contains("VOID")) << kitchen.jobs().last().toStdString();
    ASSERT_TRUE(pos::test::waitUntil([&] { return !ticket().submitting; }, 10000));
    EXPECT_NE(ticket().submitError, posT("en", "ticket.adjust_print_queued"));
  }

  // Menu area: the sold-out paella goes back on sale from its card.
  void soldOutItemRestored() {
    grant(QStringLiteral("order.void_item"), true);
    cashier().setRightMode(CashierRightMode::menu);
    auto* grid = shown<MenuItemGridView>(QStringLiteral("cashier-menu-grid"));
    ASSERT_NE(grid, nullptr);
    const MenuItem paella = demoItem(202);
    ASSERT_TRUE(paella.isSoldOut);
    grid->scrollTo(grid->menuModel()->index(grid->menuModel()->rowOf(paella.id)),
                   QAbstractItemView::PositionAtCenter);
    root->shell()->snackBars()->clear();
    QTest::qWait(50);
    const QRect card = grid->cardRect(paella.id);
    ASSERT_FALSE(card.isEmpty());
    screenshot("root-hooks-menu-restore");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      MenuItemDelegate::controlRect(card).center());
    ASSERT_TRUE(press(QStringLiteral("pos-confirm-dialog-confirm")));
    ASSERT_TRUE(pos::test::waitUntil([&] { return !demoItem(202).isSoldOut; }, 10000));
    const auto availability =
        posParseJson(home.service.menuItemAvailabilityJson(202)).value_or(ordered_json());
    EXPECT_EQ(availability["is_sold_out"], false);
    grant(QStringLiteral("order.void_item"), false);
  }

  // Ticket totals: the retry of an unconfirmed loaded-order discount sends it again and the
  // refresh of unconfirmed facts reads the order again.
  void loadedOrderRetriesBound() {
    ASSERT_NO_FATAL_FAILURE(loadTable(QStringLiteral("T2")));
    const QString discounts = QStringLiteral("/v2/pos/orders/%1/discounts").arg(orderId);
    home.service.scriptFault("POST", discounts, PosDoubleFault::closeWithoutAnswer());
    CashierLoadedOrderPriceState* prices = cashierLoadedOrderPrices(cashier());
    ASSERT_NE(prices, nullptr);
    awaitTask(prices->applyLoadedOrderDiscount(100, QStringLiteral("fixed"), 0,
                                               QStringLiteral("Regular"), {}));
    ASSERT_TRUE(
        pos::test::waitUntil([&] { return ticket().loadedBenefitRecoveryPending(); }, 10000));
    auto* notice = shown(QStringLiteral("ticket-manual-benefit-recovery-notice"));
    ASSERT_NE(notice, nullptr);
    screenshot("root-hooks-benefit-retry");
    ASSERT_TRUE(press(QStringLiteral("ticket-retry-manual-benefit")));
    ASSERT_TRUE(
        pos::test::waitUntil([&] { return !ticket().loadedBenefitRecoveryPending(); }, 15000));
    const auto sent = home.service.requestsTo(discounts);
    ASSERT_GE(sent.size(), 2);
    EXPECT_EQ(sent.first().header("Idempotency-Key"), sent.last().header("Idempotency-Key"));

    // Facts the ticket holds as unconfirmed: the refresh reads the order and confirms them.
    const QString order = QStringLiteral("/v2/pos/orders/%1").arg(orderId);
    const int reads = requestsTo(order);
    cashier().publish(ticket().copyWith({.loadedOrderFactsPending = true}));
    ASSERT_TRUE(press(QStringLiteral("ticket-refresh-loaded-order-facts")));
    ASSERT_TRUE(pos::test::waitUntil([&] { return !ticket().loadedOrderFactsPending; }, 10000));
    EXPECT_GT(requestsTo(order), reads);
  }

  // Settlement dialog: the guest check's answer is a message on the dialog; the tip is typed
  // on the on-screen decimal keyboard; the payment's answer is lost, so the collection stays
  // unconfirmed for the next row.
  void tipTypedOnTheKeypad() {
    ASSERT_NO_FATAL_FAILURE(loadTable(QStringLiteral("T2")));
    ASSERT_TRUE(press(QStringLiteral("ticket-action-settlement")));
    auto* settlement = shown<SettlementDialog>(QStringLiteral("settlement-dialog"));
    ASSERT_NE(settlement, nullptr);
    ASSERT_TRUE(press(QStringLiteral("settlement-print-guest-check"), settlement));
    PosSnackBarMessenger* bars = nullptr;
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          bars = settlement->findChild<PosSnackBarMessenger*>();
          return bars && bars->showing();
        },
        10000));
    EXPECT_EQ(bars->currentText(), posT("en", "guest_check.print_queued"));
    EXPECT_TRUE(settlement->toolTip().isEmpty());
    screenshotOf(settlement, "root-hooks-guest-check-message");

    ASSERT_TRUE(press(QStringLiteral("payment-method-1"), settlement));
    // The largest note offered: enough for the meal and the tip.
    qint64 note = 0;
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          for (auto* quick : settlement->findChildren<QAbstractButton*>())
            if (quick->objectName().startsWith(QLatin1String("cash-quick-")) && quick->isVisible())
              note = std::max(note, quick->objectName().mid(11).toLongLong());
          return note > 0;
        },
        10000));
    ASSERT_TRUE(press(QStringLiteral("cash-quick-%1").arg(note), settlement));
    ASSERT_TRUE(press(QStringLiteral("settlement-confirm-payment"), settlement));
    auto* tip = shown<TipSelectionDialog>(QStringLiteral("tip-selection-dialog"));
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(pos::test::waitUntil([&] { return !tip->controller().state().busy; }, 10000));
    auto* field = shown<PosVirtualInputField>(QStringLiteral("voluntary-tip-input"), tip);
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
    auto* keyboard =
        shown<PosVirtualKeyboardDialog>(QStringLiteral("pos-virtual-keyboard-decimal"));
    ASSERT_NE(keyboard, nullptr);
    screenshotOf(keyboard, "root-hooks-tip-keypad");
    ASSERT_TRUE(press(QStringLiteral("pos-virtual-key-3"), keyboard));
    ASSERT_TRUE(press(QStringLiteral("pos-virtual-keyboard-done"), keyboard));
    ASSERT_TRUE(pos::test::waitUntil([&] { return field->controller()->text() == "3"; }, 5000));
    ASSERT_TRUE(press(QStringLiteral("tip-review"), tip));
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          const auto& preview = tip->controller().state().preview;
          return preview && preview->tipAmountMinor == 300;
        },
        10000));
    screenshotOf(tip, "root-hooks-tip-typed");
    home.service.scriptFault("POST", QStringLiteral("/v2/pos/payment-transactions"),
                             PosDoubleFault::closeWithoutAnswer());
    ASSERT_TRUE(press(QStringLiteral("tip-confirm"), tip));
    ASSERT_TRUE(shown(QStringLiteral("settlement-reconciliation"), settlement));
    settlement->reject();
    ASSERT_TRUE(gone(QStringLiteral("settlement-dialog")));
  }

  // Orders page: the unconfirmed collection's notice leads back into the settlement, whose
  // retry sends the original payment, tip included.
  void collectionNoticeReopensTheSettlement() {
    root->shell()->selectModule(ShellModule::orders);
    OrdersPage* page = shown<OrdersPage>(QString());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return !page->controller()->state().filteredOrders().isEmpty(); }, 15000));
    awaitTask(page->controller()->selectOrder(orderId));
    const QString name = QStringLiteral("original-collection-recovery-%1").arg(orderId);
    auto* button = shown<QAbstractButton>(name, page);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), posT("en", "settlement.refresh_ticket"));
    screenshot("root-hooks-collection-notice");
    ASSERT_TRUE(press(name, page));
    auto* settlement = shown<SettlementDialog>(QStringLiteral("settlement-dialog"));
    ASSERT_NE(settlement, nullptr);
    // Built again while the settlement is open: disabled until it closes.
    EXPECT_TRUE(pos::test::waitUntil(
        [&] {
          auto* running = shown<QAbstractButton>(name, page);
          return running && !running->isEnabled();
        },
        5000));
    ASSERT_TRUE(press(QStringLiteral("settlement-retry-original"), settlement));
    ASSERT_TRUE(shown(QStringLiteral("settlement-done"), settlement));
    const auto payments = home.service.requestsTo(QStringLiteral("/v2/pos/payment-transactions"));
    ASSERT_EQ(payments.size(), 2);
    EXPECT_EQ(payments[0].header("Idempotency-Key"), payments[1].header("Idempotency-Key"));
    EXPECT_TRUE(payments[1].body.contains("\"tip_amount_minor\":300"))
        << payments[1].body.toStdString();
    ASSERT_TRUE(press(QStringLiteral("settlement-acknowledge-payment"), settlement));
    ASSERT_TRUE(gone(QStringLiteral("settlement-dialog")));
    EXPECT_TRUE(gone(name));
    root->shell()->selectModule(ShellModule::cashier);
  }

  // Settlement of the unsubmitted draft: an order past the capacity asks for a reason before
  // anything is created.
  void draftOverCapacityAsks() {
    home.service.setOrderCapacityThreshold(home.service.createdOrderCount());
    // A take-away draft: it is settled before it is an order.
    cashier().orderContext().setOrderType(QStringLiteral("takeaway"));
    cashier().addConfiguredItem(demoItem(105), {});
    // The draft is settled once its total is confirmed.
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return ticket().promotionPreviewStatus == CashierPromotionPreviewStatus::valid; },
        15000));
    ASSERT_TRUE(press(QStringLiteral("ticket-action-settlement")));
    // The cashier confirms that the draft is submitted and settled at once.
    ASSERT_TRUE(press(QStringLiteral("pos-confirm-dialog-confirm")));
    auto* capacity = shown(QStringLiteral("order-capacity-dialog"));
    ASSERT_NE(capacity, nullptr);
    screenshotOf(capacity->window(), "root-hooks-draft-capacity");
    ASSERT_TRUE(press(QStringLiteral("order-capacity-cancel"), capacity));
    ASSERT_TRUE(gone(QStringLiteral("order-capacity-dialog")));
    EXPECT_EQ(home.service.createdOrderCount(), 1);
    for (auto* open : root->window()->findChildren<QDialog*>(QStringLiteral("settlement-dialog")))
      open->reject();
    ASSERT_TRUE(gone(QStringLiteral("settlement-dialog")));
    home.service.setOrderCapacityThreshold(std::nullopt);
  }

  // Notice side panel: with new transfers closed and three waiting (set before the start), the
  // manual transfer area's entry is in the panel and leads to the transfer review.
  void transferPendingEntry() {
    ASSERT_TRUE(press(QStringLiteral("shell-message-bell")));
    auto* entry =
        shown<ManualTransferPendingEntry>(QStringLiteral("closed-transfer-pending-entry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), manualTransferPendingTexts(u"en", 3).title);
    screenshot("root-hooks-transfer-pending-entry");
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_TRUE(pos::test::waitUntil(
        [&] { return root->shellModules()->state() == ShellModule::manualTransfer; }, 5000));
    root->shell()->selectModule(ShellModule::cashier);
  }

  // Input dialogs: an open keyboard speaks the language the cashier switches to.
  void openInputDialogRetranslates() {
    cashier().setRightMode(CashierRightMode::menu);
    auto* field = shown<PosVirtualInputField>(QStringLiteral("pos-search-menu"));
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
    auto* input = shown<PosSystemTextInputDialog>(QStringLiteral("pos-system-text-input-dialog"));
    ASSERT_NE(input, nullptr);
    auto* cancel = input->findChild<QAbstractButton*>("pos-system-text-input-cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), posT("en", "common.cancel"));
    awaitTask(cashier().setLanguage(QStringLiteral("es")));
    EXPECT_TRUE(
        pos::test::waitUntil([&] { return cancel->text() == posT("es", "common.cancel"); }, 5000));
    const QString hint = posT("es", "cashier.search_menu_hint");
    EXPECT_TRUE(pos::test::waitUntil(
        [&] {
          for (QLabel* l : input->findChildren<QLabel*>())
            if (l->text() == hint) return true;
          return false;
        },
        5000));
    screenshotOf(input, "root-hooks-input-dialog-spanish");
    input->reject();
    awaitTask(cashier().setLanguage(QStringLiteral("en")));
  }

  SessionHome home;
  PrintListener kitchen;
  PrintListener receipt;
  qint64 shiftId = 0;
  qint64 orderId = 0;
  std::shared_ptr<POSLocalDatabase> database;
  std::unique_ptr<PosAppRoot> root;
};

struct HookRow {
  const char* screen;  // the screen or engine that needs the hook
  const char* hook;
  const char* effect;  // what the row finds on screen or at the double
  void (RootHooksAtTheDouble::*drive)();
};

TEST_F(RootHooksAtTheDouble, EveryHookIsSetAndWorksInTheRunningProgram) {
  using T = RootHooksAtTheDouble;
  const HookRow rows[] = {
      {"shell", "managerApproval", "a drawer opening after a manager's approval, journalled",
       &T::drawerOpensAfterApproval},
      {"shell", "refreshDiscountPolicy", "the discount limits fetched on resume",
       &T::resumeRefreshesTheDiscountPolicy},
      {"cashier engine", "membershipFeature", "a member chosen on a new ticket",
       &T::memberChosenOnANewTicket},
      {"realtime", "printer configuration refresh", "the kitchen ticket at the kitchen listener",
       &T::kitchenTicketAfterPrinterRefresh},
      {"ticket panel", "managerApproval", "the approval dialog for a void", &T::voidAsksAManager},
      {"cashier engine", "printDispatch", "the void ticket at the kitchen listener",
       &T::voidTicketPrinted},
      {"menu area", "restoreMenuItem", "the sold-out item on sale again at the double",
       &T::soldOutItemRestored},
      {"ticket totals", "retryLoadedBenefit, refreshLoadedOrderBenefitFacts",
       "the unconfirmed discount sent again under its key, the facts read again",
       &T::loadedOrderRetriesBound},
      {"settlement dialog", "notice, tip keypad", "the guest check message, a typed tip",
       &T::tipTypedOnTheKeypad},
      {"orders page", "collectionRecoveryNotice", "the settlement of the unconfirmed payment",
       &T::collectionNoticeReopensTheSettlement},
      {"settlement dialog", "requestCapacityConfirmation", "the capacity question for the draft",
       &T::draftOverCapacityAsks},
      {"notice side panel", "ManualTransferPendingEntry", "the entry leads to transfer review",
       &T::transferPendingEntry},
      {"input dialogs", "language switch", "an open input dialog in Spanish",
       &T::openInputDialogRetranslates},
  };
  ASSERT_NE(start(), nullptr);
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return ticket().catalogStatus == CatalogStatus::ready && !ticket().tables.isEmpty() &&
               root->realtime()->state().connected;
      },
      20000));
  for (const HookRow& row : rows) {
    SCOPED_TRACE(std::string(row.screen) + " / " + row.hook + ": " + row.effect);
    (this->*row.drive)();
    if (HasFatalFailure()) return;
  }
}

// From 1280 by 720 up the workspace fits its window: every button of the shell and of a ticket
// with lines lies wholly inside it; a button in a scrolled list at least in a view that does.
TEST_F(RootHooksAtTheDouble, EveryButtonOfTheWorkspaceIsInsideTheWindow) {
  ASSERT_NE(start(), nullptr);
  // The session's start settles (realtime and the submission recovery's first read included)
  // before the ticket is filled: a locked ticket ignores a line, and nothing arriving late
  // replaces them.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return ticket().catalogStatus == CatalogStatus::ready && !ticket().tables.isEmpty() &&
               !ticket().ticketEditLocked() && root->realtime()->state().connected;
      },
      20000));
  cashier().orderContext().setOrderType(QStringLiteral("takeaway"));
  for (const qint64 id : {102, 103, 104, 105, 106}) cashier().addConfiguredItem(demoItem(id), {});
  ASSERT_EQ(ticket().pendingLines().size(), 5);
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    root->resize(size);
    QTest::qWait(50);
    QApplication::processEvents();
    QWidget* window = root->window();
    ASSERT_EQ(window->size(), size);
    int checked = 0;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      if (!button->isVisible() || button->window() != window) continue;
      QWidget* bounds = nullptr;
      for (QWidget* up = button->parentWidget(); up && up != window; up = up->parentWidget())
        if (auto* scroller = qobject_cast<QAbstractScrollArea*>(up)) bounds = scroller;
      const QWidget* placed = bounds ? bounds : button;
      const QRect at(placed->mapTo(window, QPoint(0, 0)), placed->size());
      EXPECT_TRUE(window->rect().contains(at))
          << button->objectName().toStdString() << " \"" << button->text().toStdString() << "\" at "
          << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
      ++checked;
    }
    EXPECT_GT(checked, 10);
    for (const char* name : {"ticket-submit", "ticket-action-benefits", "ticket-action-settlement"})
      EXPECT_NE(shown(QString::fromLatin1(name)), nullptr) << name;
    screenshot(size.width() == 1280 ? "workspace_fits_1280x720" : "workspace_fits_1920x1080");
  }
}

}  // namespace
}  // namespace pos
