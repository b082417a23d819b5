/*
 * Tests the profile page in three layers: the readers that pull values out of loosely typed JSON,
 * the builder that turns profile, session and device inputs into display texts and flags, and the
 * widget itself. The first two layers run on plain data without a widget. The widget tests sign a
 * session in against a service double, let the profile controller fetch, and replace the shift
 * dialogs and other destinations with counters or a recorder. Permissions are read when a session
 * starts, so the toolbar tests rebuild session, controller and page for each case.
 */
#include "apps/pos/features/profile/presentation/profile_page.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/profile/application/pos_profile_controller.h"
#include "apps/pos/features/refunds/application/cash_delivery_recovery_controller.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/presentation/management_page.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;
using test::SessionHome;

// Gives the state after a finished load. The fixed time of 09:05 is what the "Updated 09:05"
// expectations rest on; malformed JSON makes the parse throw and fails the test.
POSProfileState loaded(const char* json) {
  POSProfileState state;
  state.profile = std::make_shared<const ordered_json>(ordered_json::parse(json));
  state.loadedAt = QDateTime(QDate(2026, 12, 16), QTime(9, 5));
  return state;
}

// The names, number and currency here differ from those in the JSON profiles, so an expectation
// shows which of the two sources a text came from.
PosSessionState session(QStringList permissions = {}) {
  PosSessionState s;
  s.staffName = QStringLiteral("Lena Ortiz");
  s.staffNo = QStringLiteral("S-17");
  s.permissions = std::move(permissions);
  s.restaurantName = QStringLiteral("Casa Verde");
  s.terminalName = QStringLiteral("Front counter");
  s.currency = QStringLiteral("EUR");
  return s;
}

// Inputs not set here, such as the queue, the connection and the printers, keep their defaults;
// tests that need them fill ProfilePageInputs themselves.
ProfilePageView viewOf(POSProfileState profile, PosSessionState s = session()) {
  ProfilePageInputs in;
  in.profile = std::move(profile);
  in.session = std::move(s);
  in.lang = QStringLiteral("en");
  return buildProfilePageView(in);
}

QString euros(qint64 minor) { return formatMoneyMinor(minor, QStringLiteral("EUR")); }

TEST(ProfilePageReaders, TolerateMissingKeysAndWrongTypes) {
  const ordered_json map = ordered_json::parse(
      R"({"n": 42, "f": 7.9, "t": "7", "bad": "x7", "blank": "  ", "b": true, "nul": null,
          "neg": -3.7})");
  struct Case {
    const char* key;
    QString text;
    qint64 integer;
  };
  // Integers are cut toward zero, so 7.9 gives 7 and -3.7 gives -3, and numeric strings are
  // accepted. Text that is not a number, booleans, null and missing keys give 0. As text, a blank
  // string counts as missing and yields the fallback, while numbers and booleans are written out.
  const Case cases[] = {{"n", "42", 42},  {"f", "7.9", 7},      {"t", "7", 7},
                        {"bad", "x7", 0}, {"blank", "fb", 0},   {"b", "true", 0},
                        {"nul", "fb", 0}, {"missing", "fb", 0}, {"neg", "-3.7", -3}};
  for (const Case& c : cases) {
    EXPECT_EQ(profileText(map, c.key, QStringLiteral("fb")), c.text) << c.key;
    EXPECT_EQ(profileInt(map, c.key), c.integer) << c.key;
  }
  // A value that is not an object has no keys to read, and must give 0 instead of throwing.
  EXPECT_EQ(profileInt(ordered_json::array(), "n"), 0);

  const ordered_json staff = ordered_json::parse(
      R"({"permissions": ["a", 5], "roles": [{"name": " ", "role_code": "waiter"},
          {"name": "", "role_code": ""}, "owner", {"name": "Manager"}]})");
  EXPECT_EQ(profilePermissions(staff), (QStringList{"a", "5"}));
  // A blank name gives way to the role code, so the first entry reads "waiter". The second has
  // neither and is skipped, and the bare string "owner" is skipped because it is not an object.
  EXPECT_EQ(profileRoles(staff), (QStringList{"waiter", "Manager"}));
  EXPECT_TRUE(profileRoles(ordered_json::parse(R"({"roles": "Manager"})")).isEmpty());

  const auto report = ordered_json::parse(
      R"({"methods": [{"net_amount_minor": "250"}, 3, {"net_amount_minor": null},
          {"net_amount_minor": 1000}]})");
  // The bare 3 is not an object and is dropped, leaving three rows. Their net is 250 + 0 + 1000 =
  // 1250, with the string parsed and the null counted as zero.
  EXPECT_EQ(profileMethodRows(report).size(), 3);
  EXPECT_EQ(profileXReportNetMinor(report), 1250);
  EXPECT_TRUE(profileMethodRows(std::nullopt).isEmpty());

  // Only the JSON boolean true counts as configured. The string "true", a device_status that is
  // not an object and a missing key all read as false.
  for (const auto& [json, configured] : std::vector<std::pair<const char*, bool>>{
           {R"({"device_status": {"printer_configured": true}})", true},
           {R"({"device_status": {"printer_configured": "true"}})", false},
           {R"({"device_status": true})", false},
           {R"({})", false}})
    EXPECT_EQ(
        profilePrinterConfigured(std::make_shared<const ordered_json>(ordered_json::parse(json))),
        configured)
        << json;
}

TEST(ProfilePageView, StaffComesFromTheSessionOnlyWhenTheProfileHasNone) {
  const QStringList shiftRights{"cashier.shift.read", "cashier.shift.open", "cashier.shift.close",
                                "cash_drawer.update"};
  // No staff object: the session's name, number and permissions.
  ProfilePageView view = viewOf(loaded(R"({"shift": null})"), session(shiftRights));
  EXPECT_EQ(view.displayName, "Lena Ortiz");
  EXPECT_EQ(view.avatar, "L");
  // The second half of the line is the job title; "--" fills it when there is none.
  EXPECT_EQ(view.staffLine, "Staff S-17 · --");
  EXPECT_EQ(view.shiftBody, ProfilePageView::ShiftBody::noShift);
  EXPECT_TRUE(view.canOpenShift);
  EXPECT_EQ(view.identity[0].value, "Casa Verde");

  // A staff object without permissions hides the figures, whatever the session holds.
  view = viewOf(loaded(R"({"staff": {"display_name": "  ", "staff_no": 9, "job_title": "Chef"},
                           "shift": {"id": 42, "expected_cash_minor": 1500}})"),
                session(shiftRights));
  // A blank name inside a staff object does not fall back to the session's name. The object's
  // presence alone decides the source, so the page shows a neutral text and "?" as the avatar.
  EXPECT_EQ(view.displayName, "Current staff");
  EXPECT_EQ(view.avatar, "?");
  EXPECT_EQ(view.staffLine, "Staff 9 · Chef");
  EXPECT_EQ(view.shiftBody, ProfilePageView::ShiftBody::notPermitted);
  EXPECT_FALSE(view.canOpenShift);
  EXPECT_FALSE(view.canManageCash);
  EXPECT_FALSE(view.canCloseShift);
  // Unlike the other three actions, the X report preview stays available without any permission in
  // the staff object.
  EXPECT_TRUE(view.canPreviewXReport);
  // The metrics do not depend on the right to read the shift.
  EXPECT_EQ(view.metrics[0].value, "#42");
  EXPECT_EQ(view.metrics[1].value, euros(1500));
}

TEST(ProfilePageView, ShiftNumbersAmountsAndPaymentLines) {
  // A fragment without outer braces, so that each case can splice its own shift in next to the
  // staff.
  const char* staff =
      R"("staff": {"display_name": "👩‍🍳 Mía", "permissions": ["cashier.shift.read"]})";
  struct Case {
    std::string shift;
    const char* number;
  };
  // A shift number is shown as it stands and wins over the id; without one the id is shown behind
  // "#". An empty shift object still counts as an open shift and reads "#0".
  for (const Case& c : {Case{R"({"id": 42})", "#42"}, Case{R"({})", "#0"},
                        Case{R"({"shift_no": "S-2026-0042", "id": 42})", "S-2026-0042"}}) {
    const ProfilePageView view =
        viewOf(loaded(("{" + std::string(staff) + R"(, "shift": )" + c.shift + "}").c_str()));
    EXPECT_EQ(view.metrics[0].value, c.number) << c.shift;
    EXPECT_EQ(view.shiftBody, ProfilePageView::ShiftBody::lines);
    EXPECT_EQ(view.shiftLines[0].value, c.number);
    EXPECT_EQ(view.avatar, QString::fromUtf8("👩‍🍳"));  // one grapheme, joiners and all
  }

  // Three currencies compete here: the session's EUR, the terminal's USD and the second payment
  // row's own EUR. The row's currency wins for that row, then the terminal's, and the session's is
  // the last resort.
  const ProfilePageView view = viewOf(loaded((std::string("{") + staff + R"(,
       "terminal": {"currency": "USD", "name": "Bar"},
       "shift": {"id": 5, "opening_cash_minor": 10000, "expected_cash_minor": 12500,
                 "opened_at": "2026-12-16T08:00:00Z"},
       "x_report": {"methods": [
         {"payment_method_code": " cash ", "transaction_count": "7", "refund_count": 1,
          "net_amount_minor": 4200},
         {"payment_method_code": "", "transaction_count": 2, "net_amount_minor": null,
          "currency": "EUR"}]}})")
                                                 .c_str()));
  EXPECT_EQ(view.metrics[1].value, formatMoneyMinor(12500, QStringLiteral("USD")));
  // The net total is 4200 + 0, since the null amount adds nothing, and it is shown in the
  // terminal's currency although one row names another.
  EXPECT_EQ(view.metrics[2].value, formatMoneyMinor(4200, QStringLiteral("USD")));
  // The opening time is shown exactly as the service sent it, with no conversion to local time.
  EXPECT_EQ(view.shiftLines[1].value, "2026-12-16T08:00:00Z");
  ASSERT_EQ(view.payments.size(), 2);
  // The method code is trimmed and put in upper case, so " cash " becomes "CASH"; an empty code
  // becomes "--".
  EXPECT_EQ(view.payments[0].method, "CASH");
  EXPECT_EQ(view.payments[0].counts, "7 tx / 1 refunds");
  EXPECT_EQ(view.payments[0].amount, formatMoneyMinor(4200, QStringLiteral("USD")));
  EXPECT_EQ(view.payments[1].method, "--");
  EXPECT_EQ(view.payments[1].amount, euros(0));
}

TEST(ProfilePageView, WhileTheFirstLoadRunsAndTheHealthTiles) {
  // The state before any answer has arrived: it counts as loading and not as refreshing, because
  // there are no earlier figures to refresh.
  POSProfileState first = POSProfileState::firstAuthenticated();
  ProfilePageInputs in;
  in.profile = first;
  in.session = session();
  in.lang = QStringLiteral("en");
  ProfilePageView view = buildProfilePageView(in);
  EXPECT_TRUE(view.loading);
  EXPECT_FALSE(view.refreshing);
  EXPECT_TRUE(view.updated.isEmpty());
  EXPECT_EQ(view.metrics[0].value, "Not open");
  EXPECT_EQ(view.metrics[1].value, "--");
  EXPECT_EQ(view.metrics[2].value, "--");
  // The connection tile does not wait for the profile; it follows realtimeConnected, which is
  // still at its default here.
  EXPECT_EQ(view.metrics[3].value, "Reconnecting");
  EXPECT_EQ(view.health[1].value, "0 tasks · 0 failed");
  EXPECT_EQ(view.health[3].value, "--");
  EXPECT_EQ(view.paymentsEmpty, "No live payment summary is available yet.");

  in.profile = loaded(R"({"device_status": {"printer_configured": true}})");
  in.realtimeConnected = true;
  // The five counts add up to 15, but the tile shows 6 tasks and 5 failed, so it picks certain
  // fields and is not a plain total.
  in.queue = POSLocalQueueSummary{2, 1, 3, 4, 5};
  in.version = QStringLiteral("1.4.0+7");
  view = buildProfilePageView(in);
  EXPECT_EQ(view.updated, "Updated 09:05");
  EXPECT_EQ(view.metrics[3].value, "Online");
  EXPECT_EQ(view.health[0].value, "Connected");
  EXPECT_EQ(view.health[1].value, "6 tasks · 5 failed");  // the ones being processed not counted
  EXPECT_EQ(view.health[2].value, "Configured");          // settings not read: the profile's word
  EXPECT_EQ(view.health[3].value, "1.4.0+7");
  // Once the printer settings have been read they outrank the profile, which still says
  // printer_configured is true in these inputs.
  in.printersCanPrint = false;  // only disabled profiles
  EXPECT_EQ(buildProfilePageView(in).health[2].value, "Not configured");

  // Language is an input of each build, so the same inputs can be rendered again in another
  // language without any other state changing.
  in.lang = QStringLiteral("zh-CN");
  in.profile =
      loaded(R"({"x_report": {"methods": [{"transaction_count": 3, "refund_count": 2}]}})");
  view = buildProfilePageView(in);
  EXPECT_EQ(view.payments[0].counts, QString::fromUtf8("3 笔 / 退款 2"));
  EXPECT_EQ(view.updated, QString::fromUtf8("已更新 09:05"));
}

// The shell's shift as the page reaches it: records the dialogs asked for.
class RecordingShift : public PosShellShift {
 public:
  // The default state is returned whatever the service double holds, so buttons the page enables
  // for an open shift take that from the fetched profile.
  PosShellShiftState state() const override { return {}; }
  QCoro::Task<> refreshIfUnverified() override { co_return; }
  QCoro::Task<std::optional<QString>> openCashDrawer(QString) override { co_return std::nullopt; }
  // None of these coroutines suspends, so to the page each dialog has opened and closed by the
  // time the call returns. The recorder keeps the names in call order.
  QCoro::Task<> showOpenShiftDialog(QWidget*) override {
    opened.append("open");
    co_return;
  }
  QCoro::Task<> showXReportDialog(QWidget*) override {
    opened.append("x");
    co_return;
  }
  QCoro::Task<> showCashManagementDialog(QWidget*) override {
    opened.append("cash");
    co_return;
  }
  QCoro::Task<> showCloseShiftDialog(QWidget*) override {
    opened.append("close");
    co_return;
  }
  QStringList opened;
};

class ProfilePageTest : public ::testing::Test {
 protected:
  // The first fetch belongs to the controller built here, not to the page, so a test may find it
  // already under way when it calls open().
  void SetUp() override {
    home.savePairing(true);
    sessionController = home.start();
    ASSERT_TRUE(SessionHome::settle(*sessionController));
    ASSERT_EQ(sessionController->state().phase, PosSessionPhase::authenticated);
    POSProfileControllerOptions options;
    options.session = sessionController.get();
    profile = std::make_unique<POSProfileController>(std::move(options));
    window.resize(1280, 720);
  }

  // Builds the page as a child of the window, which owns it. The returned pointer is valid until
  // the test deletes the page or the window is destroyed.
  ProfilePage* open(bool fiscalSetupEnabled = kFiscalSetupEnabled) {
    ProfilePageOptions options;
    options.fiscalSetupEnabled = fiscalSetupEnabled;
    options.openFiscalSetup = [this](QWidget*) { ++fiscalSetupOpened; };
    options.openCashDeliveryRecovery = [this](QWidget*) { ++cashRecoveryOpened; };
    options.cashDeliveryRecoveryAvailable = cashDeliveryRecoverySessionAvailable;
    options.cashDeliveryRecoveryLabel = [](const QString& langCode) {
      return cashDeliveryRecoveryText(langCode, QStringLiteral("entry"));
    };
    options.session = sessionController.get();
    options.profile = profile.get();
    options.shift = &shift;
    options.printerSettings = home.prefs;
    // The page shows this without its prefix, as "2.1.0", and receives it from a coroutine, so
    // tests must wait for it separately from the profile.
    options.appVersion = []() -> QCoro::Task<QString> {
      co_return QStringLiteral("pos-kestrin-2.1.0");
    };
    options.openSettings = [this](QWidget*) { ++settingsOpened; };
    options.langCode = [] { return QStringLiteral("en"); };
    auto* page = new ProfilePage(std::move(options), &window);
    // A child widget without a layout does not follow its parent's size, so it is given the
    // window's size by hand.
    page->resize(window.size());
    window.show();
    return page;
  }

  // The session signed in again holding `permissions` (a JSON list), and the page over it.
  ProfilePage* reopenWith(const char* permissions, bool fiscalSetupEnabled) {
    // The profile controller holds a raw pointer to the session and must go first. Any earlier
    // page points to both, so the caller has to delete it before calling this.
    profile.reset();
    sessionController.reset();
    // Stored before the new session starts, because that is when it takes its permissions from the
    // preferences.
    awaitTask(home.prefs->setString(pos_session_keys::pref("staff_permissions"), permissions));
    sessionController = home.start();
    // GoogleTest's fatal assertions need a function returning void, so failure is reported as null
    // and the caller asserts on it.
    if (!SessionHome::settle(*sessionController)) return nullptr;
    POSProfileControllerOptions options;
    options.session = sessionController.get();
    profile = std::make_unique<POSProfileController>(std::move(options));
    return open(fiscalSetupEnabled);
  }

  int fetches() const { return int(home.service.requestsTo("/v2/pos/profile").size()); }
  static QString text(QWidget* root, const char* name) {
    if (auto* label = root->findChild<QLabel*>(name)) return label->text();
    if (auto* elided = root->findChild<PosElidedLabel*>(name)) return elided->text();
    return QStringLiteral("<none>");
  }

  SessionHome home;
  std::unique_ptr<PosSessionController> sessionController;
  std::unique_ptr<POSProfileController> profile;
  RecordingShift shift;
  int settingsOpened = 0;
  int fiscalSetupOpened = 0;
  int cashRecoveryOpened = 0;
  // Declared last so that it is destroyed first, taking the page with it while the controllers,
  // the shift and the counters its callbacks use still exist.
  QWidget window;
};

// Whether a gated toolbar entry is offered to a session holding `permissions`.
struct ToolbarEntryCase {
  const char* name;
  bool gate;
  const char* permissions;
  bool offered;
};

TEST_F(ProfilePageTest, OffersFiscalSetupOnlyBehindItsGateToStaffWhoMayCheckOutAndUpload) {
  // The first case holds both permissions and is still refused, which pins the product's constant
  // to off. With the gate on, each of the two permissions is then removed in turn to show that
  // neither is enough alone.
  const ToolbarEntryCase cases[] = {
      {"the product's gate", kFiscalSetupEnabled, R"(["bill.checkout","offline_sync.upload"])",
       false},
      {"gate on, both permissions", true, R"(["bill.checkout","offline_sync.upload"])", true},
      {"gate on, no upload", true, R"(["bill.checkout"])", false},
      {"gate on, no checkout", true, R"(["offline_sync.upload"])", false},
  };
  for (const ToolbarEntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProfilePage* page = reopenWith(c.permissions, c.gate);
    ASSERT_NE(page, nullptr);
    QApplication::processEvents();
    auto* entry = page->findChild<QAbstractButton*>("profile-toolbar-fiscal-setup");
    EXPECT_EQ(entry != nullptr, c.offered);
    if (entry) {
      EXPECT_EQ(entry->text(), "Fiscal setup");
      entry->click();
      // The counter is not reset between cases, which works because a single case offers the
      // entry. A second offered case would need the reset the cash delivery test does.
      EXPECT_EQ(fiscalSetupOpened, 1);
    }
    // Must happen before the next reopenWith(), which destroys the session and controller this
    // page points to.
    delete page;
  }
}

TEST_F(ProfilePageTest, OffersCashDeliveryReconciliationOnlyBehindTheGateToASupervisor) {
  // Two cases offer the entry: the full set of four permissions, and that set with fiscal setup's
  // two added so that both entries appear and their order can be checked. Dropping either the
  // approval or the refund right hides it.
  const ToolbarEntryCase cases[] = {
      {"the product's gate", kFiscalSetupEnabled,
       R"(["order.read","cashier.shift.read","payment.refund","pos.approval.approve"])", false},
      {"gate on, the whole set", true,
       R"(["order.read","cashier.shift.read","payment.refund","pos.approval.approve"])", true},
      {"gate on, the set and fiscal setup's", true,
       R"(["order.read","cashier.shift.read","payment.refund","pos.approval.approve",)"
       R"("bill.checkout","offline_sync.upload"])",
       true},
      {"gate on, no approval", true, R"(["order.read","cashier.shift.read","payment.refund"])",
       false},
      {"gate on, no refund", true, R"(["order.read","cashier.shift.read","pos.approval.approve"])",
       false},
  };
  for (const ToolbarEntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProfilePage* page = reopenWith(c.permissions, c.gate);
    ASSERT_NE(page, nullptr);
    QApplication::processEvents();
    // The toolbars of earlier renders go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* entry = page->findChild<QAbstractButton*>("profile-toolbar-cash-recovery");
    EXPECT_EQ(entry != nullptr, c.offered);
    if (entry) {
      EXPECT_EQ(entry->text(), "Cash delivery reconciliation (test)");
      // The toolbar's first entry, before the fiscal setup's.
      if (auto* fiscal = page->findChild<QAbstractButton*>("profile-toolbar-fiscal-setup")) {
        int rows = 0;
        // The search also returns layouts that do not hold the entry, for which indexOf() gives
        // -1. If the fiscal entry sat in another row its index would be -1 too and the order check
        // would fail, so both must share a row.
        for (QHBoxLayout* row : entry->parentWidget()->findChildren<QHBoxLayout*>()) {
          if (row->indexOf(entry) < 0) continue;
          ++rows;
          EXPECT_LT(row->indexOf(entry), row->indexOf(fiscal));
        }
        // Guards against a loop that skipped every row, which would otherwise pass without having
        // compared anything.
        EXPECT_EQ(rows, 1);
      }
      entry->click();
      EXPECT_EQ(cashRecoveryOpened, 1);
      // More than one case clicks the entry, so the count starts again from zero for the next.
      cashRecoveryOpened = 0;
    }
    delete page;
  }
}

TEST_F(ProfilePageTest, ShowsTheSignedInStaffTheShiftAndItsTotals) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 10000);
  home.service.setShiftMethodTakings(
      1, R"({"transaction_count":3,"refund_count":1,"net_amount_minor":5000})");
  ProfilePage* page = open();
  // Payment rows exist only once the profile has been fetched and rendered, so waiting for them
  // also waits for the shift's figures.
  ASSERT_TRUE(pos::test::waitUntil([&] { return page->view().payments.size() == 2; }, 5000));
  ASSERT_TRUE(pos::test::waitUntil([&] { return page->view().health[3].value == "2.1.0"; }, 5000));
  QApplication::processEvents();
  EXPECT_EQ(text(page, "profile-display-name"), "Ana Cashier");
  EXPECT_EQ(page->view().payments[0].method, "CASH");
  EXPECT_EQ(page->view().payments[0].counts, "3 tx / 1 refunds");
  EXPECT_EQ(page->view().health[2].value, "Not configured");  // the default printers are off
  const QList<MetricCard*> cards = page->managementPage()->metricCards();
  ASSERT_EQ(cards.size(), 4);
  EXPECT_NE(cards[0]->valueLabel()->text(), "Not open");
  // With a shift open, cash can be managed and a second shift cannot be opened.
  EXPECT_TRUE(page->findChild<PosButton*>("profile-cash-management")->isEnabled());
  EXPECT_FALSE(page->findChild<PosButton*>("profile-open-shift")->isEnabled());
  EXPECT_TRUE(test::saveWidgetScreenshot(window, "profile_page_open_shift"));

  // A shift dialog, then the figures are read again.
  const int before = fetches();
  QTest::mouseClick(page->findChild<PosButton*>("profile-x-report"), Qt::LeftButton);
  page->findChild<PosButton*>("profile-settings")->click();
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_EQ(shift.opened, QStringList{"x"});
  // Leaves time for an unwanted fetch to reach the double; checking at once could pass before it
  // had been sent.
  QTest::qWait(50);
  EXPECT_EQ(fetches(), before);  // the X report changes nothing
  QTest::mouseClick(page->findChild<PosButton*>("profile-close-shift"), Qt::LeftButton);
  // Exactly one more request: closing the shift changes the figures, so the page reads them again
  // after the dialog ends.
  ASSERT_TRUE(pos::test::waitUntil([&] { return fetches() == before + 1; }, 5000));
  EXPECT_EQ(shift.opened, (QStringList{"x", "close"}));
}

TEST_F(ProfilePageTest, PrintersThatCanPrintAndAFailedLoadKeepTheirLastFigures) {
  NetworkESCPOSPrinterSettings settings;
  NetworkESCPOSPrinterProfile kitchen;
  kitchen.id = QStringLiteral("kitchen");
  kitchen.enabled = true;
  kitchen.host = QStringLiteral("127.0.0.1");
  settings.profiles = {kitchen};
  // Saved before the page opens, so that the page finds one enabled printer with a host when it
  // reads the settings.
  awaitTask(settings.save(home.prefs));
  ProfilePage* page = open();
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return page->view().health[2].value == "Configured"; }, 5000));
  // The name alone would not prove a finished load, since it can come from the session while the
  // profile is absent. The "Updated" text needs a load time, so the fault below is sure to hit a
  // refresh and not the first load.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return !page->view().displayName.isEmpty() && page->view().updated.startsWith("Updated");
      },
      5000));

  home.service.scriptFault(
      "GET", "/v2/pos/profile",
      PosDoubleFault::answer(503, "application/json",
                             R"({"error":{"code":"UNAVAILABLE","message":"Try later."}})"));
  // Awaiting the whole refresh means the failed answer has been handled before the view is
  // inspected.
  awaitTask(page->refreshAll());
  QApplication::processEvents();
  EXPECT_FALSE(page->view().error.isEmpty());
  EXPECT_EQ(page->view().displayName, "Ana Cashier");  // the last known data stays
  EXPECT_NE(page->findChild<QWidget*>("profile-error"), nullptr);
}

TEST_F(ProfilePageTest, OnlyTheLockButtonOfTheDialogSignsOut) {
  ProfilePage* page = open();
  QApplication::processEvents();
  for (const char* way : {"cancel", "dismiss"}) {
    // A guarded pointer, because the dialog may be deleted once it closes; it then turns null
    // instead of dangling. Each round opens a new dialog, as the one before has been closed.
    QPointer<PosStyledDialog> dialog = page->confirmLock();
    QApplication::processEvents();
    if (std::string(way) == "cancel")
      dialog->findChild<PosButton*>("lock-dialog-cancel")->click();
    else
      dialog->reject();
    QApplication::processEvents();
    // Cancelling by button and dismissing the dialog are separate ways out, and both must leave
    // the staff member signed in.
    EXPECT_EQ(sessionController->state().phase, PosSessionPhase::authenticated) << way;
  }
  QPointer<PosStyledDialog> dialog = page->confirmLock();
  QApplication::processEvents();
  EXPECT_EQ(dialog->header()->titleLabel()->text(), "Lock / switch user");
  dialog->findChild<PosButton*>("lock-dialog-confirm")->click();
  // Signing out need not be complete when click() returns, so the phase is waited for instead of
  // checked at once.
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return sessionController->state().phase != PosSessionPhase::authenticated; }, 5000));
}

}  // namespace
}  // namespace pos
