// The root as the terminal starts it, signed in at the service double on 127.0.0.1 with its
// own stores in a temporary home: the shell's shift badge and printer indicator follow the
// double and the printers, the realtime channel is open for the signed-in session only, and
// a publish that keeps the session's identity rebuilds nothing (the offline conflict review
// included); the orders page reaches the other areas' dialogs and notices.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <nlohmann/json.hpp>
#include <tuple>

#include "apps/pos/features/appearance/presentation/appearance_dialog.h"
#include "apps/pos/features/appearance/presentation/printer_profile_form.h"
#include "apps/pos/features/appearance/presentation/printing_settings_pane.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_controller.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_inspection_dialog.h"
#include "apps/pos/features/bill_adjustment/presentation/bill_merge_dialog.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/features/cashier/domain/submission_recovery_keys.h"
#include "apps/pos/features/cashier/presentation/dialogs/open_orders_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/supervisor_cash_delivery_dialog.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_business_workspace.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/offline_sync/presentation/offline_sync_page/offline_sync_page.h"
#include "apps/pos/features/orders/application/orders_page_controller.h"
#include "apps/pos/features/orders/presentation/orders_page.h"
#include "apps/pos/features/profile/presentation/profile_page.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/refunds/presentation/refund_dialog.h"
#include "apps/pos/features/shell/presentation/device_status_indicator.h"
#include "apps/pos/features/shell/presentation/management_page.h"
#include "apps/pos/features/shell/presentation/pos_shell.h"
#include "apps/pos/features/shell/presentation/pos_top_navigation.h"
#include "apps/pos/features/shell/presentation/printer_health_indicator.h"
#include "apps/pos/features/shell/presentation/shift_badge.h"
#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/update/application/pos_update_controller.h"
#include "apps/pos/features/update/application/pos_update_parsing.h"
#include "apps/pos/features/update/domain/pos_update_install_guard.h"
#include "apps/pos/features/update/presentation/pos_update_controls.h"
#include "apps/pos/main/pos_app_root.h"
#include "apps/pos/main/pos_bill_adjustment_wiring.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/main/pos_update_prompt_host.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/main/home_app_environment.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_business_workspace_harness.h"

namespace pos {
namespace {

using test::awaitTask;
using test::SessionHome;

// The restaurant's printers as the service lists them: network printers on these ports.
QByteArray printersAt(std::initializer_list<std::pair<int, quint16>> printers) {
  QStringList items;
  for (const auto& [id, port] : printers)
    items << QStringLiteral(R"({"id":%1,"status":"active","name":"Printer %1",)"
                            R"("connection_type":"network","host":"127.0.0.1","port":%2})")
                 .arg(id)
                 .arg(port);
  return QStringLiteral(R"({"restaurant_id":%1,"items":[%2],"routes":[]})")
      .arg(PosServiceDouble::kRestaurantId)
      .arg(items.join(u','))
      .toUtf8();
}

// A port nothing listens on.
quint16 closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

class RootAtTheDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    database = test::openPairedHome(home);
    ASSERT_TRUE(printers.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&printers, &QTcpServer::newConnection, &printers, [this] {
      while (QTcpSocket* socket = printers.nextPendingConnection()) socket->deleteLater();
    });
  }

  void TearDown() override {
    root.reset();
    database->close();
  }

  // The root as the host embeds it: inside the host's window when one is given.
  PosShell* start(QWidget* window = nullptr, std::optional<bool> fiscalGates = std::nullopt) {
    PosAppEnvironment environment = test::homeAppEnvironment(home, database);
    environment.overrides.fiscalSetupEnabled = fiscalGates;
    environment.overrides.cashRecoveryEnabled = fiscalGates;
    root = std::make_unique<PosAppRoot>(std::move(environment));
    root->resize(1280, 720);
    if (window) {
      root->setParent(window);
      window->resize(1280, 720);
      window->show();
    }
    root->show();
    EXPECT_TRUE(pos::test::waitUntil([this] { return root->shell() != nullptr; }, 10000));
    awaitTask(root->cashier()->setLanguage(QStringLiteral("en")));
    return root->shell();
  }

  bool realtimeOpen() const {
    return root->realtime()->state().connected && home.service.openRealtimeSockets() == 1;
  }

  SessionHome home;
  std::shared_ptr<POSLocalDatabase> database;
  QTcpServer printers;
  std::unique_ptr<QWidget> window;  // the host's, around the root; goes after it
  std::unique_ptr<PosAppRoot> root;
};

// The fiscal core and clock every fiscal caller gets are the native ones over the host's
// messenger; on this build they fail at once and send nothing on the core's channel.
TEST_F(RootAtTheDouble, TheFiscalCoreAndClockAreTheNativeOnesOverTheHostsMessenger) {
  BinaryMessenger messenger;
  int fiscalMessages = 0;
  messenger.setHandler(kPosFiscalCoreChannel,
                       [&](std::span<const uint8_t>, KestrinMessageResponseHandle* handle) {
                         ++fiscalMessages;
                         messenger.respond(handle, {});
                       });
  PosAppEnvironment environment = test::homeAppEnvironment(home, database);
  environment.messenger = &messenger;
  root = std::make_unique<PosAppRoot>(std::move(environment));

  const auto* core = dynamic_cast<const AndroidFiscalCoreService*>(root->fiscalCore().get());
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->messenger(), &messenger);
  EXPECT_FALSE(root->fiscalCore()->available());
  const auto* clock = dynamic_cast<const AndroidFiscalClock*>(root->fiscalClock().get());
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->messenger(), &messenger);
  try {
    awaitTask(root->fiscalClock()->read());
    ADD_FAILURE() << "the clock answered";
  } catch (const PosUnsupportedError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Fiscal monotonic clock requires Android."));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(fiscalMessages, 0);
  root.reset();  // before the messenger it holds
}

TEST_F(RootAtTheDouble, TheShellShowsTheShiftPrintersAndRealtimeOfTheSignedInSession) {
  // The service lists two printers; the sign-in brings them to the terminal.
  home.service.setPrinterConfiguration(
      PosServiceDouble::kRestaurantId,
      printersAt({{11, printers.serverPort()}, {12, closedPort()}}));
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([this] { return realtimeOpen(); }, 10000));

  // No shift at the double yet: the badge says so, and offers the open-shift dialog.
  PosShiftBadge* badge = shell->shiftBadge();
  ASSERT_NE(badge, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([&] { return badge->pill()->flags().loading == false; }, 10000));
  EXPECT_FALSE(badge->offersMenu());
  EXPECT_EQ(PosShiftStatusPill::textFor(badge->pill()->flags(), u"en"), "No shift");

  // Opened elsewhere: the next refresh of the session's own controller shows it.
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  ShiftController* shift = root->sessionScope()->shiftController();
  awaitTask(shift->refresh());
  ASSERT_TRUE(pos::test::waitUntil([&] { return badge->offersMenu(); }, 5000));
  EXPECT_EQ(PosShiftStatusPill::textFor(badge->pill()->flags(), u"en"), "Shift active");

  // One printer of two is out (after its re-probe): amber, with the count.
  auto* indicator = shell->findChild<PosPrinterHealthIndicator*>("shell-printer-indicator");
  ASSERT_NE(indicator, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([&] { return indicator->isVisible(); }, 15000));
  EXPECT_EQ(indicator->unreachableCount(), 1);

  EXPECT_FALSE(indicator->severe());
  EXPECT_EQ(indicator->text(), "1 printer issue");
  EXPECT_EQ(indicator->toolTip(), "1 printer issue");
  EXPECT_TRUE(shell->topNavigation()->deviceStatus()->toolTip().startsWith("Realtime connected"));
  QTest::qWait(50);
  ASSERT_TRUE(test::saveWidgetScreenshot(*root, "root-shell-signed-in"));

  // Nothing is in flight: the update may install.
  EXPECT_EQ(awaitTask(posUpdateInstallReadiness(root->updateInstallGuard())),
            POSUpdateInstallReadiness::ready());

  // A language switch re-localises the indicator too.
  awaitTask(root->cashier()->setLanguage(QStringLiteral("zh-CN")));
  EXPECT_EQ(indicator->text(), QStringLiteral("1 台打印机异常"));

  // Locking ends the realtime channel with the staff session; the login page is back.
  root->session()->signOut();
  ASSERT_TRUE(
      pos::test::waitUntil([this] { return home.service.openRealtimeSockets() == 0; }, 5000));
  EXPECT_FALSE(root->realtime()->state().connected);
  EXPECT_EQ(root->shell(), nullptr);
  EXPECT_NE(root->sessionScope()->shiftController(), shift);
  EXPECT_FALSE(root->sessionScope()->shiftController()->state().loading);
}

// The profile's membership feature reaches the ticket: with membership on at the service the
// member button is placed and no notice says its availability is unconfirmed.
TEST_F(RootAtTheDouble, TheTicketKnowsTheMembershipFeatureOfTheProfile) {
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return root->cashier()->membershipFeatureState() == POSFeatureState::enabled; },
      10000));
  QTest::qWait(10);
  EXPECT_TRUE(shell->findChild<QWidget*>("ticket-action-member"));
  const QWidget* notice = shell->findChild<QWidget*>("membership-feature-notice");
  EXPECT_TRUE(!notice || !notice->isVisible());
}

TEST_F(RootAtTheDouble, APublishThatKeepsTheSessionsIdentityRebuildsNothing) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([this] { return realtimeOpen(); }, 10000));
  ShiftController* shift = root->sessionScope()->shiftController();
  ASSERT_TRUE(pos::test::waitUntil([&] { return shift->state().statusVerified; }, 10000));
  const int sockets = home.service.realtimeSocketsOpened();

  // Permissions and names change; who is signed in where does not.
  PosSessionState changed = root->session()->state();
  changed.permissions.append(QStringLiteral("payment.read"));
  changed.staffName = QStringLiteral("Ana M.");
  root->session()->publish(changed);
  QTest::qWait(300);
  EXPECT_EQ(root->sessionScope()->shiftController(), shift);
  EXPECT_TRUE(shift->state().statusVerified);
  EXPECT_EQ(home.service.realtimeSocketsOpened(), sockets);
  EXPECT_TRUE(realtimeOpen());
  EXPECT_NE(root->sessionScope()->checkoutRepository(), nullptr);
}

// The offline conflict review belongs to the session scope: a publish of the same session
// keeps its controller (a grant of the permission builds it again with the feature), a new
// identity brings a new one that knows no pending retry.
TEST_F(RootAtTheDouble, TheOfflineConflictReviewLivesAsLongAsTheSessionsIdentity) {
  home.service.setStaffPermission(QString::fromLatin1(PosServiceDouble::kStaffNo),
                                  QStringLiteral("offline_sync.resolve"), true);
  ASSERT_NE(start(), nullptr);
  OfflineConflictControllerScope* conflicts = root->sessionScope()->offlineConflicts();
  ASSERT_NE(conflicts, nullptr);
  OfflineConflictController* controller = conflicts->controller();
  EXPECT_FALSE(controller->state().canResolve);

  PosSessionState granted = root->session()->state();
  granted.permissions.append(QStringLiteral("offline_sync.resolve"));
  root->session()->publish(granted);
  EXPECT_EQ(conflicts->controller(), controller);
  EXPECT_TRUE(controller->state().canResolve);
  ASSERT_TRUE(pos::test::waitUntil([&] { return controller->state().items.size() == 1; }, 10000));
  awaitTask(controller->select(701));
  home.service.scriptFault("POST", QStringLiteral("/v2/pos/offline-conflicts/701/resolve"),
                           PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE"})"));
  EXPECT_FALSE(awaitTask(controller->resolve(OfflineConflictResolutionAction::rejectOperation,
                                             QStringLiteral("tok"))));
  ASSERT_TRUE(controller->hasPendingRejectAttempt(701));

  root->session()->publish(root->session()->state().copyWith({.busy = true}));
  root->session()->publish(root->session()->state().copyWith({.busy = false}));
  EXPECT_EQ(conflicts->controller(), controller);
  EXPECT_TRUE(controller->hasPendingRejectAttempt(701));

  root->session()->signOut();
  EXPECT_NE(conflicts->controller(), controller);
  EXPECT_FALSE(conflicts->controller()->state().canResolve);
  EXPECT_FALSE(conflicts->controller()->hasPendingRejectAttempt(701));
}

// The orders page of the started root with `orderId` selected; none when it did not come.
OrdersPage* ordersPageOn(PosShell* shell, qint64 orderId) {
  shell->selectModule(ShellModule::orders);
  OrdersPage* page = nullptr;
  if (!pos::test::waitUntil([&] { return (page = shell->findChild<OrdersPage*>()); }, 5000))
    return nullptr;
  // Selected once the list is in: its load selects the first row.
  if (!pos::test::waitUntil([&] { return !page->controller()->state().filteredOrders().isEmpty(); },
                            10000))
    return nullptr;
  awaitTask(page->controller()->selectOrder(orderId));
  return page;
}

// The named button under `root` once it is shown and enabled; none after ten seconds.
QAbstractButton* shownButton(QWidget* root, const char* name) {
  QAbstractButton* button = nullptr;
  const bool shown = pos::test::waitUntil(
      [&] {
        button = root->findChild<QAbstractButton*>(QLatin1String(name));
        return button && button->isEnabled() && button->isVisible();
      },
      10000);
  return shown ? button : nullptr;
}

// The orders page reaches the real refund dialog over the session scope's refund controller,
// and the open bills dialog with the bill merge.
TEST_F(RootAtTheDouble, TheOrdersPageOpensTheRefundDialogAndTheOpenBillsWithTheirMerge) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  OrdersPage* page = ordersPageOn(shell, PosServiceDouble::kPaidOrderId);
  ASSERT_NE(page, nullptr);
  QAbstractButton* refund = shownButton(page, "order-action-refund");
  ASSERT_NE(refund, nullptr);
  refund->click();
  RefundDialog* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return (dialog = root->findChild<RefundDialog*>()) && dialog->isVisible(); }, 5000));
  dialog->finish(false);
  EXPECT_TRUE(pos::test::waitUntil([&] { return !root->findChild<RefundDialog*>(); }, 5000));

  // The open bills dialog, and from it the bill merge over the session's journals.
  page->findChild<PosButton*>("orders-open-bills")->click();
  OpenOrdersDialog* open = nullptr;
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return (open = root->findChild<OpenOrdersDialog*>()); }, 5000));
  QAbstractButton* merge = shownButton(open, "open-orders-merge");
  ASSERT_NE(merge, nullptr);
  merge->click();
  BillMergeDialog* merging = nullptr;
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return (merging = root->findChild<BillMergeDialog*>()); }, 5000));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !merging->busy(); }, 10000));
  merging->closeWithButton();
  EXPECT_TRUE(pos::test::waitUntil([&] { return !root->findChild<BillMergeDialog*>(); }, 5000));
}

// On this build both cloud fiscal providers yield none: the detail of a completed EUR order
// without bill facts whose collection is a cloud F2 offers neither cloud action.
TEST_F(RootAtTheDouble, TheOrdersPageOffersNoCloudFiscalActionOnThisBuild) {
  nlohmann::ordered_json order =
      nlohmann::ordered_json::parse(home.service.orderJson(PosServiceDouble::kPaidOrderId));
  order["status"] = "completed";
  order["currency"] = "EUR";
  order["bill_facts"] = nlohmann::ordered_json::array();
  order["fiscal_order_collection"] = {{"fiscal_document_no", "01HZX3Q8R6N2VJ5W7Y9A1B3D07"},
                                      {"provider_invoice_type", "F2"}};
  ASSERT_TRUE(home.service.putOrder(QByteArray::fromStdString(order.dump())));
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  OrdersPage* page = ordersPageOn(shell, PosServiceDouble::kPaidOrderId);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        const auto& detail = page->controller()->state().detail;
        return detail && detail->fiscalDocumentNo == QLatin1String("01HZX3Q8R6N2VJ5W7Y9A1B3D07") &&
               page->findChild<QWidget*>(QStringLiteral("order-actions"));
      },
      10000));
  QApplication::processEvents();
  for (QWidget* widget : page->findChildren<QWidget*>()) {
    EXPECT_FALSE(widget->objectName().startsWith(QLatin1String("cloud-fiscal-create-")))
        << widget->objectName().toStdString();
    EXPECT_FALSE(widget->objectName().startsWith(QLatin1String("cloud-f3-")))
        << widget->objectName().toStdString();
  }
}

// A split started from the open bills of the orders page: once the split is over the page
// lists and counts its orders again, as after its own split.
TEST_F(RootAtTheDouble, TheOrdersPageCountsAgainAfterASplitFromItsOpenBills) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  OrdersPage* page = ordersPageOn(shell, PosServiceDouble::kUnpaidOrderId);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return !page->controller()->state().listLoading; }, 10000));
  page->findChild<PosButton*>("orders-open-bills")->click();
  OpenOrdersDialog* open = nullptr;
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return (open = root->findChild<OpenOrdersDialog*>()); }, 5000));
  const QString row = QStringLiteral("open-orders-row-%1").arg(PosServiceDouble::kUnpaidOrderId);
  QAbstractButton* split = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        QWidget* card = open->findChild<QWidget*>(row);
        if (!card) return false;
        for (QAbstractButton* button : card->findChildren<QAbstractButton*>())
          if (button->text() == posT(QStringLiteral("en"), "cashier.split_checkout"))
            split = button;
        return split != nullptr;
      },
      10000));
  const int listedBefore = int(home.service.requestsTo(QStringLiteral("/v2/pos/orders")).size());
  split->click();
  RealSplitDialog* splitting = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return (splitting = root->findChild<RealSplitDialog*>()); }, 5000));
  EXPECT_EQ(int(home.service.requestsTo(QStringLiteral("/v2/pos/orders")).size()), listedBefore);
  splitting->closeWithoutResult();
  EXPECT_TRUE(pos::test::waitUntil(
      [&] {
        return int(home.service.requestsTo(QStringLiteral("/v2/pos/orders")).size()) >
                   listedBefore &&
               !page->controller()->state().listLoading;
      },
      10000));
}

// Without a shift the settlement's way on opens the shift dialog of the session scope.
TEST_F(RootAtTheDouble, ASettlementWithoutAShiftLeadsToTheOpenShiftDialog) {
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  OrdersPage* page = ordersPageOn(shell, PosServiceDouble::kUnpaidOrderId);
  ASSERT_NE(page, nullptr);
  QAbstractButton* settle = shownButton(page, "order-action-settle");
  ASSERT_NE(settle, nullptr);
  settle->click();
  QAbstractButton* openShift = shownButton(root.get(), "settlement-go-open-shift");
  ASSERT_NE(openShift, nullptr);
  openShift->click();
  QWidget* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        dialog = root->findChild<QWidget*>("pos-open-shift-dialog");
        return dialog && dialog->isVisible();
      },
      10000));
  EXPECT_FALSE(root->findChild<QAbstractButton*>("settlement-go-open-shift"));
  qobject_cast<QDialog*>(dialog)->reject();
}

// A damaged adjustment record of an order: the orders page's notice says so under the total
// and opens the inspection over the session scope's repair actions.
TEST_F(RootAtTheDouble, TheOrdersPageNoticeOfADamagedAdjustmentOpensTheInspection) {
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  PosSessionState adjusting = root->session()->state();
  adjusting.permissions.append(QStringLiteral("bill.adjust"));
  root->session()->publish(adjusting);
  PosSessionScope* scope = root->sessionScope();
  const auto context = scope->commandScope()->current();
  ASSERT_TRUE(context);
  const QString key = QStringLiteral("pos-bill-adjust-root-1");
  awaitTask(scope->adjustmentJournal()->prepare(BillAdjustmentCommand(
      {key, context->scope(), PosServiceDouble::kUnpaidOrderId, 501, shiftId, 5000, 500,
       QStringLiteral("EUR"), QStringLiteral("discount"), QStringLiteral("Guest complaint")})));
  std::function<void(PosSqlConnection&)> damage = [key](PosSqlConnection& c) {
    c.execute(QStringLiteral("UPDATE pos_bill_adjustment_commands SET command_json = '{' "
                             "WHERE command_key = ?"),
              {key});
  };
  awaitTask(database->run(std::move(damage)));

  OrdersPage* page = ordersPageOn(shell, PosServiceDouble::kUnpaidOrderId);
  ASSERT_NE(page, nullptr);
  QLabel* unavailable = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        unavailable = page->findChild<QLabel*>("bill-adjustment-notice-unavailable");
        return unavailable && unavailable->isVisible();
      },
      10000));
  EXPECT_EQ(unavailable->text(), posT("en", "bill_adjustment.storage_unavailable"));
  QTest::qWait(50);
  // The notice stands under the total, at the end of the detail's scrolled part.
  if (auto* body = page->findChild<QScrollArea*>("order-detail-body"))
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
  QTest::qWait(50);
  ASSERT_TRUE(test::saveWidgetScreenshot(*root, "root-orders-adjustment-notice"));
  QAbstractButton* inspect = shownButton(page, "bill-adjustment-inspect");
  ASSERT_NE(inspect, nullptr);
  inspect->click();
  BillAdjustmentInspectionDialog* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        dialog = root->findChild<BillAdjustmentInspectionDialog*>();
        return dialog && dialog->cards().size() == 1;
      },
      10000));
  EXPECT_EQ(dialog->cards().first()->keyHash(), billAdjustmentOriginalKeyHash(key));
  dialog->done(0);
  EXPECT_TRUE(pos::test::waitUntil(
      [&] { return !root->findChild<BillAdjustmentInspectionDialog*>(); }, 5000));
}

TEST_F(RootAtTheDouble, SettingsOpenOnThePrintersPaneWithItsWorkWired) {
  // A staff member who may change the restaurant's printers, one printer still elsewhere.
  const QString permission = QStringLiteral("restaurant.settings.update");
  home.service.setStaffPermission(PosServiceDouble::kStaffNo, permission, true);
  awaitTask(home.prefs->setString(QStringLiteral("quorvane.pos.session.staff_permissions"),
                                  R"(["bill.checkout","restaurant.settings.update"])"));
  home.service.setPrinterBindingIssues(PosServiceDouble::kRestaurantId, R"([{"printer_id":31,
      "printer_name":"Bar","connection_type":"network","host":"10.0.0.9","port":9100,
      "owner_terminal_id":8,"owner_terminal_name":"Terrace","owner_terminal_online":true}])");
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(root->session()->state().permissions.contains(permission));

  AppearanceDialog* dialog = root->openSettings(shell, true);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->selectedTab(), AppearanceSettingsTab::printing);
  auto* pane = qobject_cast<PrintingSettingsPane*>(dialog->pane(AppearanceSettingsTab::printing));
  ASSERT_NE(pane, nullptr);
  NetworkPrinterConfigCard* card = pane->printerCard();
  ASSERT_TRUE(pos::test::waitUntil(
      [card] {
        return !card->loading() && !card->bindingIssuesLoading() && !card->forms().isEmpty();
      },
      10000));
  QCoreApplication::processEvents();
  for (const char* name : {"search-lan-printers-button", "save-printer-bindings-button",
                           "test-print-routing-button", "printer-takeover-button-31"}) {
    auto* button = pane->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(button->isEnabled()) << name;
  }
  ASSERT_EQ(card->bindingIssues().size(), 1);

  // Save goes through the session's client to the double and ends synced.
  PrinterProfileForm* form = card->forms().first();
  form->connectionType = POSPrinterConnectionType::network;
  form->host->setText(QStringLiteral("127.0.0.1"));
  form->port->setText(QString::number(printers.serverPort()));
  form->enabled = true;
  home.service.clearRequests();
  awaitTask(card->saveOnly());
  EXPECT_EQ(card->status(), "Printer bindings saved and synced to the restaurant record.");
  EXPECT_EQ(home.service
                .requestsTo(QStringLiteral("/v2/pos/restaurants/%1/printers/bindings")
                                .arg(PosServiceDouble::kRestaurantId))
                .size(),
            1);
  EXPECT_EQ(dialog->messageText(), card->status());
  dialog->reject();
}

// The running update asks the root's own install guard; the prompt host and the settings
// dialog's update pane run on that one controller, which a desktop's first check leaves up to
// date with the running version, and nothing is asked of the file host.
TEST_F(RootAtTheDouble, TheUpdateRunsOnTheRootsGuardForThePromptAndTheSettings) {
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  DefaultPosUpdateController* update = root->updateController();
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->guard(), root->updateInstallGuard());
  EXPECT_NE(update->guard(), nullptr);
  EXPECT_EQ(root->updatePromptHost()->update(), update);
  EXPECT_EQ(update->platform(), POSDeviceCapabilities::currentPlatform());
  ASSERT_TRUE(pos::test::waitUntil(
      [update] { return update->state().phase == POSUpdatePhase::upToDate; }, 5000));
  const auto [version, build] = posBuildPackageInfo();
  EXPECT_EQ(update->state().currentVersion, formatPOSDisplayVersion(version, build));

  AppearanceDialog* dialog = root->openSettings(shell, false);
  ASSERT_NE(dialog, nullptr);
  dialog->selectTab(AppearanceSettingsTab::updates);
  auto* controls = dialog->pane(AppearanceSettingsTab::updates)->findChild<POSUpdateControls*>();
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->primaryButton()->text(), "Check updates");
  EXPECT_TRUE(controls->remindLaterButton()->isHidden());
  home.service.clearRequests();
  controls->primaryButton()->click();
  ASSERT_TRUE(pos::test::waitUntil(
      [update] { return update->state().phase == POSUpdatePhase::upToDate; }, 5000));
  EXPECT_TRUE(home.service.requestsTo(QStringLiteral("/pos/latest.json")).isEmpty());
  QTest::qWait(30);
  ASSERT_TRUE(test::saveWidgetScreenshot(*root, "root-settings-updates", {dialog}));
  dialog->reject();
}

// A command of the open original business workspace holds an update install back; the workspace
// once closed holds nothing.
TEST_F(RootAtTheDouble, AnOriginalBusinessCommandHoldsTheUpdateInstallWhileItRuns) {
  ASSERT_NE(start(), nullptr);
  const auto readiness = [this] {
    return awaitTask(posUpdateInstallReadiness(root->updateInstallGuard()));
  };
  // The shell's own start (the shift's first load) holds installs for a moment.
  QElapsedTimer settling;
  settling.start();
  while (readiness() != POSUpdateInstallReadiness::ready() && settling.elapsed() < 10000) {
    QTest::qWait(20);
  }
  ASSERT_EQ(readiness(), POSUpdateInstallReadiness::ready());
  // The workspace opened over a runtime of the harness (the root's own gate is off), telling
  // the root's session scope of its controller as the root's entry does.
  test::ControllerWorld w;
  test::WorkspaceHarness<test::ControllerWorld> harness(w);
  w.openSource();
  OriginalBusinessWorkspaceEnvironment environment = harness.environment(QStringLiteral("en"));
  environment.registerController = [scope = QPointer<PosSessionScope>(root->sessionScope())](
                                       OriginalBusinessController* controller) {
    if (scope) scope->setOriginalBusinessController(controller);
  };
  QPointer<OriginalBusinessWorkspace> workspace =
      openOriginalBusinessWorkspace(nullptr, std::move(environment));
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return !workspace->controller()->state().loading; }, 120000));
  ASSERT_EQ(readiness(), POSUpdateInstallReadiness::ready());

  const auto gate = std::make_shared<test::ActGate>();
  auto running = workspace->controller()->command(test::held(gate));
  ASSERT_TRUE(workspace->controller()->state().busy);
  EXPECT_EQ(readiness(),
            POSUpdateInstallReadiness::blocked(POSUpdateInstallBlockReason::highRiskOperation));
  gate->release();
  EXPECT_TRUE(test::awaitBounded(std::move(running)));
  EXPECT_EQ(readiness(), POSUpdateInstallReadiness::ready());

  // Closed while its command runs: nothing of it is left to wait for.
  const auto closing = std::make_shared<test::ActGate>();
  auto orphan = workspace->controller()->command(test::held(closing));
  EXPECT_NE(readiness(), POSUpdateInstallReadiness::ready());
  delete workspace.data();
  EXPECT_EQ(readiness(), POSUpdateInstallReadiness::ready());
  closing->release();
  EXPECT_FALSE(test::awaitBounded(std::move(orphan)));
}

// The root's gate is off: its cashier workspace shows no local-sales entry, though the staff
// may read orders and shifts. The root's hook opens the workspace over the session scope's
// runtime, which that gate keeps unavailable, and registers its controller until it closes.
TEST_F(RootAtTheDouble, TheGateOffShowsNoLocalSalesEntry) {
  awaitTask(home.prefs->setString(QStringLiteral("quorvane.pos.session.staff_permissions"),
                                  R"(["order.read","cashier.shift.read","bill.checkout"])"));
  window = std::make_unique<QWidget>();
  window->resize(1280, 720);
  PosShell* shell = start(window.get());
  ASSERT_NE(shell, nullptr);
  shell->selectModule(ShellModule::cashier);
  QAbstractButton* entry = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return (entry = shell->findChild<QAbstractButton*>(
                    QStringLiteral("original-business-entry"))) != nullptr;
      },
      10000));
  ASSERT_TRUE(root->session()->state().permissions.contains(QStringLiteral("cashier.shift.read")));
  QApplication::processEvents();
  EXPECT_FALSE(entry->isVisible());

  entry->click();
  QPointer<OriginalBusinessWorkspace> workspace;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return (workspace = window->findChild<OriginalBusinessWorkspace*>()) != nullptr; },
      5000));
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return !workspace->controller()->state().loading; }, 20000));
  EXPECT_FALSE(workspace->dismissesOnBarrierTap());
  EXPECT_TRUE(workspace->controller()->state().recoveryBlocked);
  EXPECT_EQ(workspace->controller()->state().failure, OriginalBusinessFailure::needsReview);
  workspace->reject();
  EXPECT_TRUE(pos::test::waitUntil([&] { return workspace.isNull(); }, 5000));
}

// The sync and updates module shows the sync page over the root's own sources: the running
// update, the realtime channel, the queue's summary and the print adapter, which the printers
// pane's save makes it read again. Its texts are the cashier's language, and follow a switch.
// A supervisor of the reconciliation on the profile module, with the fiscal gates as given; the
// reconciliation's entry of its toolbar, if any.
class RootProfileOfASupervisor : public RootAtTheDouble {
 protected:
  QAbstractButton* reconciliationEntry(std::optional<bool> fiscalGates) {
    awaitTask(home.prefs->setString(
        QStringLiteral("quorvane.pos.session.staff_permissions"),
        R"(["order.read","cashier.shift.read","payment.refund","pos.approval.approve"])"));
    window = std::make_unique<QWidget>();
    PosShell* shell = start(window.get(), fiscalGates);
    if (!shell) return nullptr;
    shell->selectModule(ShellModule::profile);
    ProfilePage* page = nullptr;
    if (!pos::test::waitUntil([&] { return (page = shell->findChild<ProfilePage*>()); }, 5000))
      return nullptr;
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return page->findChild<QAbstractButton*>("profile-toolbar-cash-recovery");
  }

  // The page's reads of the local queue have landed before the root goes.
  void TearDown() override {
    awaitTask(database->run([](PosSqlConnection&) {}));
    RootAtTheDouble::TearDown();
  }
};

TEST_F(RootProfileOfASupervisor, TheProductOffersNoCashDeliveryReconciliation) {
  EXPECT_EQ(reconciliationEntry(std::nullopt), nullptr);
}

// Behind the opened gates the entry opens the supervisor's dialog over the session's recovery
// controller, and a tap outside keeps it.
TEST_F(RootProfileOfASupervisor, TheOpenedGatesOfferTheReconciliationOverTheSessionsController) {
  QAbstractButton* entry = reconciliationEntry(true);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), "Cash delivery reconciliation (test)");
  entry->click();
  SupervisorCashDeliveryDialog* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return (dialog = window->findChild<SupervisorCashDeliveryDialog*>()); }, 5000));
  EXPECT_FALSE(dialog->dismissesOnBarrierTap());
  EXPECT_NE(dialog->findChild<CashDeliveryRecoveryController*>(), nullptr);
  dialog->reject();
}

TEST_F(RootAtTheDouble, TheSyncModuleShowsTheSyncPageOverTheRootsSources) {
  // A staff member who may change the restaurant's printers.
  home.service.setStaffPermission(PosServiceDouble::kStaffNo,
                                  QStringLiteral("restaurant.settings.update"), true);
  awaitTask(home.prefs->setString(QStringLiteral("quorvane.pos.session.staff_permissions"),
                                  R"(["bill.checkout","restaurant.settings.update"])"));
  window = std::make_unique<QWidget>();
  PosShell* shell = start(window.get());
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(pos::test::waitUntil([this] { return realtimeOpen(); }, 10000));
  shell->selectModule(ShellModule::update);
  OfflineSyncPage* page = nullptr;
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return (page = shell->findChild<OfflineSyncPage*>()); }, 5000));
  auto tileText = [page](const char* tile, const char* part) {
    return page->findChild<QWidget*>(QString::fromLatin1(tile))
        ->findChild<QLabel*>(QStringLiteral("sync-status-tile-") + part)
        ->text();
  };
  const auto [version, build] = posBuildPackageInfo();
  const QString running = formatPOSDisplayVersion(version, build);
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return tileText("sync-status-realtime", "value") == "Connected" &&
               tileText("sync-update-version", "value") == running;
      },
      5000));
  EXPECT_EQ(page->managementPage()->titleLabel()->text(), "Sync & updates");
  // The restaurant's printers came with the sign-in.
  const QString connected =
      "A local printer adapter is connected. Jobs resume when the printer recovers.";
  EXPECT_EQ(tileText("sync-status-print", "description"), connected);
  auto* controls = page->findChild<POSUpdateControls*>();
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->primaryButton()->text(), "Check updates");

  awaitTask(root->cashier()->setLanguage(QStringLiteral("de")));
  EXPECT_EQ(page->managementPage()->titleLabel()->text(), "Synchronisierung und Updates");
  EXPECT_EQ(controls->primaryButton()->text(), "Nach Updates suchen");
  awaitTask(root->cashier()->setLanguage(QStringLiteral("en")));

  // Every printer switched off in the settings: the page checks the adapter again.
  AppearanceDialog* dialog = root->openSettings(shell, true);
  ASSERT_NE(dialog, nullptr);
  auto* pane = qobject_cast<PrintingSettingsPane*>(dialog->pane(AppearanceSettingsTab::printing));
  ASSERT_NE(pane, nullptr);
  NetworkPrinterConfigCard* card = pane->printerCard();
  ASSERT_TRUE(
      pos::test::waitUntil([card] { return !card->loading() && !card->forms().isEmpty(); }, 10000));
  for (PrinterProfileForm* form : card->forms()) form->enabled = false;
  awaitTask(card->saveOnly());
  dialog->reject();
  EXPECT_TRUE(pos::test::waitUntil(
      [&] {
        return tileText("sync-status-print", "description") ==
               "No ESC/POS adapter is configured on this terminal yet. Jobs stay queued and are "
               "not marked as printed.";
      },
      5000))
      << tileText("sync-status-print", "description").toStdString() << " / "
      << card->status().toStdString();
}

// The shift dialogs open over the host's window, outside the root: they still speak the
// cashier's language, and follow a switch.
TEST_F(RootAtTheDouble, TheShiftDialogOverTheHostsWindowSpeaksTheCashiersLanguage) {
  window = std::make_unique<QWidget>();
  ASSERT_NE(start(window.get()), nullptr);
  for (const auto& [lang, title, cancel] :
       {std::tuple{"en", "Open shift", "Cancel"}, std::tuple{"zh-CN", "确认开班", "取消"}}) {
    SCOPED_TRACE(lang);
    awaitTask(root->cashier()->setLanguage(QString::fromLatin1(lang)));
    QCoro::Task<> showing = root->sessionScope()->shellShift()->showOpenShiftDialog(window.get());
    QDialog* dialog = nullptr;
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          dialog = window->findChild<QDialog*>("pos-open-shift-dialog");
          return dialog && dialog->isVisible();
        },
        10000));
    auto* styled = qobject_cast<PosStyledDialog*>(dialog);
    ASSERT_NE(styled, nullptr);
    EXPECT_EQ(styled->header()->titleLabel()->text(), QString::fromUtf8(title));
    auto* cancelButton = dialog->findChild<QAbstractButton*>("shift-reconciliation-cancel");
    ASSERT_NE(cancelButton, nullptr);
    EXPECT_EQ(cancelButton->text(), QString::fromUtf8(cancel));
    dialog->reject();
    ASSERT_TRUE(pos::test::waitUntil([&] { return showing.isReady(); }, 5000));
  }
}

// The root's close shift dialog names the collections of the shift that this terminal's journal
// still holds unresolved.
TEST_F(RootAtTheDouble, TheCloseShiftDialogNamesTheShiftsUnresolvedCollections) {
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  window = std::make_unique<QWidget>();
  ASSERT_NE(start(window.get()), nullptr);
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        const auto context = root->sessionScope()->commandScope()->current();
        return context && context->shiftId() == shiftId;
      },
      10000));
  CollectionCommand command;
  command.key = QStringLiteral("pos-payment-unresolved-1");
  command.scope = root->sessionScope()->commandScope()->current()->scope();
  command.orderId = 6100;
  command.billId = 6200;
  command.targetType = CollectionTargetType::settlementBill;
  command.shiftId = shiftId;
  command.method.id = PosServiceDouble::kCardMethodId;
  command.method.code = QStringLiteral("card");
  command.method.name = QStringLiteral("Card");
  command.method.provider = QStringLiteral("manual");
  command.amountMinor = 4230;
  command.currency = QStringLiteral("EUR");
  awaitTask(SqlCollectionCommandJournal(database).prepare(command));

  QCoro::Task<> showing = root->sessionScope()->shellShift()->showCloseShiftDialog(window.get());
  QWidget* panel = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        panel = window->findChild<QWidget*>("shift-unresolved-collections");
        return panel && panel->isVisible();
      },
      10000));
  auto* list = panel->findChild<QLabel*>("shift-unresolved-list");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->text().startsWith("Order 6100 · Card · ")) << list->text().toStdString();
  window->findChild<QDialog*>("pos-close-shift-dialog")->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return showing.isReady(); }, 5000));
}

// An adjustment past the cashier's limit asks a manager: the root's adjustment dialogs (from the
// settlement and from the orders page's notice) open the approval dialog over themselves.
TEST_F(RootAtTheDouble, TheAdjustmentDialogsAskAManagerThroughTheApprovalDialog) {
  PosShell* shell = start();
  ASSERT_NE(shell, nullptr);
  BillAdjustmentDialogServices services =
      posBillAdjustmentDialogServices(root->session(), *root->sessionScope());
  EXPECT_EQ(services.controller, root->sessionScope()->billAdjustments());
  ASSERT_TRUE(services.approval);
  BillAdjustmentApprovalRequest request;
  request.approvalType = QStringLiteral("discount_override");
  request.targetType = QStringLiteral("order");
  request.targetId = PosServiceDouble::kUnpaidOrderId;
  request.amountMinor = 900;
  request.currency = QStringLiteral("EUR");
  request.reason = QStringLiteral("Guest complaint");
  QCoro::Task<std::optional<QString>> asking = services.approval(shell, request, "en");
  QDialog* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        dialog = root->window()->findChild<QDialog*>("manager-approval-dialog");
        return dialog && dialog->isVisible();
      },
      10000));
  dialog->reject();
  ASSERT_TRUE(pos::test::waitUntil([&] { return asking.isReady(); }, 5000));
  EXPECT_FALSE(awaitTask(std::move(asking)));
}

// A submission record of this terminal that cannot be opened: the running program's ticket
// offers the manager's abandon of it, on the manager check the root hands the cashier.
TEST_F(RootAtTheDouble, AnUnreadableSubmissionRecordOffersTheManagersAbandonOnTheTicket) {
  const QString origin = submissionRecoveryOrigin(QUrl(home.service.baseUrl()));
  const QString terminal = QString::number(PosServiceDouble::kTerminalId);
  SubmissionRecoveryRecord damaged{
      submissionRecoveryScopeKey(origin, PosServiceDouble::kRestaurantId, terminal),
      QStringLiteral("pos-order-submit-damaged"),
      // The signed-in cashier's owner: staff 1 of the double.
      submissionRecoveryOwnerHash(origin, PosServiceDouble::kRestaurantId,
                                  PosServiceDouble::kTerminalId,
                                  QString::fromLatin1(PosServiceDouble::kTerminalToken), 1),
      QStringLiteral(R"({"version":1,"chunks":[]})")};
  awaitTask(SqlSubmissionRecoveryJournal(database).prepare(damaged));

  ASSERT_NE(start(), nullptr);
  CashierController* cashier = root->cashier();
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return !cashier->state().submitting && cashier->state().submissionRecoveryPending; },
      10000));
  EXPECT_TRUE(cashier->submission().recoveryUnreadable());
  ASSERT_TRUE(cashier->managerCheck());
  QAbstractButton* abandon = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        abandon = root->findChild<QAbstractButton*>("ticket-submission-abandon");
        return abandon && abandon->isVisible() && abandon->isEnabled();
      },
      10000));
  abandon->click();
  PosManagerCheckDialog* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        dialog = root->window()->findChild<PosManagerCheckDialog*>("pos-manager-check-dialog");
        return dialog && dialog->isVisible();
      },
      10000));
  dialog->reject();
  EXPECT_TRUE(cashier->state().submissionRecoveryPending);
}

}  // namespace
}  // namespace pos
