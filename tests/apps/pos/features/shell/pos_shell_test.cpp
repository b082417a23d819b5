/*
 * Runs the real shell with a real session and cashier, while shift, realtime and transfers are
 * scripted neighbours. A test sets the neighbours' states, calls show() to build the shell over
 * them, then acts on the widgets and reads back the bar, the page, the snack bar or the
 * neighbours' counters. Each scripted neighbour stores its new state and then emits changed(),
 * which is how a later set() reaches a shell already on screen. The fixture owns everything and
 * hands the shell raw pointers, so the shell has to go first. The layout tests measure widget
 * geometry, and the last test uses the navigation bar without a shell.
 */
#include "apps/pos/features/shell/presentation/pos_shell.h"
#include "apps/pos/features/cashier/presentation/cashier_shell_language.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/shell/application/device_status_controller.h"
#include "apps/pos/features/shell/presentation/pos_top_navigation.h"
#include "apps/pos/features/shell/presentation/shift_badge.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_language_selector.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::SessionHome;

// The shift area as the shell sees it, with the drawer answers the test sets.
class ScriptedShift : public PosShellShift {
 public:
  PosShellShiftState state() const override { return state_; }
  QCoro::Task<> refreshIfUnverified() override {
    ++refreshes;
    co_return;
  }
  // The token is recorded before the answer, so failed attempts are listed too. An empty optional
  // means the drawer opened; a text is the failure to show.
  QCoro::Task<std::optional<QString>> openCashDrawer(QString approvalToken) override {
    tokens << approvalToken;
    co_return drawerFailure;
  }
  QCoro::Task<> showOpenShiftDialog(QWidget*) override {
    ++openShiftDialogs;
    co_return;
  }
  QCoro::Task<> showXReportDialog(QWidget*) override { co_return; }
  QCoro::Task<> showCashManagementDialog(QWidget*) override { co_return; }
  QCoro::Task<> showCloseShiftDialog(QWidget*) override { co_return; }
  // The state is stored before the signal goes out, because a slot that calls state() must find
  // the new value.
  void set(PosShellShiftState state) {
    state_ = std::move(state);
    emit changed();
  }

  PosShellShiftState state_;
  std::optional<QString> drawerFailure;
  QStringList tokens;
  int refreshes = 0;
  int openShiftDialogs = 0;
};

class ScriptedRealtime : public PosShellRealtime {
 public:
  PosShellRealtimeState state() const override { return state_; }
  // Emits even when the state is the same as before; finding out what changed is left to the
  // shell.
  void set(PosShellRealtimeState state) {
    state_ = state;
    emit changed();
  }
  PosShellRealtimeState state_;
};

class ScriptedTransfers : public PosShellTransferSummary {
 public:
  PosShellTransferSummaryState state() const override { return state_; }
  // Counts the call and changes nothing else: the summary moves only when a test calls set().
  void refresh() override { ++refreshes; }
  void set(PosShellTransferSummaryState state) {
    state_ = state;
    emit changed();
  }
  PosShellTransferSummaryState state_;
  int refreshes = 0;
};

// Verified on purpose: a reconnect asks for a refresh of an unverified shift, so the test of that
// clears the flag first.
PosShellShiftState openShift() {
  PosShellShiftState shift;
  shift.hasShift = true;
  shift.status = QStringLiteral("open");
  shift.shiftNo = QStringLiteral("S-12");
  shift.shiftId = 12;
  shift.statusVerified = true;
  return shift;
}

// The members are destroyed in reverse order, so the shell goes before the controllers and
// neighbours it points to, and the cashier before its session. Keep that order when adding
// members.
class ShellTest : public ::testing::Test {
 protected:
  // A coroutine with its token as a parameter: the copy lives in the coroutine itself and does not
  // depend on the lambda that calls it.
  static QCoro::Task<std::optional<QString>> answer(std::optional<QString> token) {
    co_return token;
  }

  // The pairing has to be saved before the session starts, since the session is expected to come
  // up signed in from it. If an assertion fails here, GoogleTest skips the test body.
  void SetUp() override {
    home.savePairing(true);
    session = home.start();
    ASSERT_TRUE(SessionHome::settle(*session));
    ASSERT_EQ(session->state().phase, PosSessionPhase::authenticated);
    CashierControllerOptions options;
    options.session = session.get();
    options.preferences = home.prefs;
    cashier = std::make_unique<CashierController>(std::move(options));
    QTest::qWait(20);
  }

  // Builds the shell from what the fixture holds now, so openSettings and deviceStatus must be set
  // before the call. Neighbour states and approvalToken can still be changed afterwards.
  PosShell& show(QSize size = {1280, 720}, bool phone = false) {
    PosShellOptions options;
    options.session = session.get();
    options.cashier = cashierShellLanguage(cashier.get());
    options.modules = &modules;
    options.sidebar = &sidebar;
    options.neighbours.shift = &shift;
    options.neighbours.realtime = &realtime;
    options.neighbours.transferSummary = &transfers;
    options.neighbours.openSettings = openSettings;
    // Reads approvalToken through `this` at each request, so a test can change the manager's
    // answer between two tries on one shell.
    options.neighbours.managerApproval = [this](QWidget*, PosManagerApprovalRequest request) {
      approvals << request;
      return answer(approvalToken);
    };
    options.deviceStatus = deviceStatus.get();
    // The device class comes from the flag, not from the window's size. The flag is captured by
    // value because the shell outlives this call.
    options.deviceClass = [phone](const QWidget*) {
      return phone ? POSDeviceClass::phone : POSDeviceClass::desktop;
    };
    shell = std::make_unique<PosShell>(std::move(options));
    applyPOSTheme(shell.get(), buildPOSTheme(QStringLiteral("classic_blue")));
    shell->resize(size);
    shell->show();
    QTest::qWait(20);
    return *shell;
  }

  // Uses the modules' fixed names rather than their labels, so the comparison does not depend on
  // the language.
  QStringList moduleNames() const {
    QStringList names;
    for (PosTopModuleButton* button : shell->topNavigation()->moduleButtons())
      names << shellModuleName(button->module());
    return names;
  }
  // Null when the bar has no button for the module, which the transfer test relies on.
  PosTopModuleButton* moduleButton(ShellModule module) const {
    for (PosTopModuleButton* button : shell->topNavigation()->moduleButtons())
      if (button->module() == module) return button;
    return nullptr;
  }
  QString currentPageName() const { return shell->currentPage()->objectName(); }
  // How far the module row could scroll sideways: 0 when every module stands in view.
  int moduleRowScrollRange() const {
    return shell->topNavigation()
        ->findChild<QScrollArea*>("shell-module-row")
        ->horizontalScrollBar()
        ->maximum();
  }

  // A failed assertion here ends this helper only; the calling test carries on.
  void screenshot(const QString& name) { ASSERT_TRUE(test::saveWidgetScreenshot(*shell, name)); }

  SessionHome home;
  std::unique_ptr<PosSessionController> session;
  std::unique_ptr<CashierController> cashier;
  ShellModuleController modules;
  MessageSidebarController sidebar;
  ScriptedShift shift;
  ScriptedRealtime realtime;
  ScriptedTransfers transfers;
  QList<PosManagerApprovalRequest> approvals;
  // Holds a token by default, so a request is granted unless a test says otherwise.
  std::optional<QString> approvalToken = QStringLiteral("approval-1");
  std::function<void(QWidget*, bool)> openSettings;
  std::unique_ptr<DeviceStatusController> deviceStatus;
  std::unique_ptr<PosShell> shell;
};

TEST_F(ShellTest, OffersTheModulesOfTheDeviceClassAndFallsBackToTheCashier) {
  shift.set(openShift());
  // Set before the shell is built, because the subtitle below is compared with English text.
  test::awaitTask(cashier->setLanguage("en"));
  show();
  EXPECT_EQ(moduleNames(), (QStringList{"cashier", "update", "orders", "profile"}));
  EXPECT_EQ(currentPageName(), "shell-page-cashier");
  EXPECT_EQ(shell->topNavigation()->titleLabel()->text(), session->state().restaurantName);
  EXPECT_EQ(shell->topNavigation()->subtitleLabel()->text(), "Ana · Terminal Counter 7");
  screenshot("shell-1280x720");

  QTest::mouseClick(moduleButton(ShellModule::update), Qt::LeftButton);
  EXPECT_EQ(currentPageName(), "shell-page-update");
  EXPECT_TRUE(moduleButton(ShellModule::update)->isSelected());

  // Choosing a module closes the side panel.
  sidebar.toggle();
  shell->selectModule(ShellModule::orders);
  EXPECT_FALSE(sidebar.isOpen());
  EXPECT_EQ(currentPageName(), "shell-page-orders");

  // A phone never offers the update module: the selection stays, the body shows the cashier.
  modules.select(ShellModule::update);
  // Without this, show() would build the second shell before the assignment destroyed the first,
  // and both would be on the same controllers for a while.
  shell.reset();
  show({560, 900}, true);
  EXPECT_TRUE(shell->topNavigation()->phone());
  // The menu falls back to the cashier for display only; the shared selection stays on update.
  EXPECT_EQ(shell->topNavigation()->compactMenu()->effective(), ShellModule::cashier);
  EXPECT_EQ(modules.state(), ShellModule::update);
  EXPECT_EQ(currentPageName(), "shell-page-cashier");
  // On a phone these two are not built at all, whereas the demo session has them hidden.
  EXPECT_EQ(shell->shiftBadge(), nullptr);
  EXPECT_EQ(shell->findChild<QWidget*>("shell-drawer-button"), nullptr);
  screenshot("shell-compact");
}

TEST_F(ShellTest, CountsTransferReviewsInTheBellOrOnTheTransferEntry) {
  realtime.set({.connected = true, .popupEnabled = true, .activeNoticeCount = 2, .refreshTick = 0});
  transfers.set(
      {.loaded = true, .enabled = false, .navigationVisible = false, .pendingReviewCount = 3});
  show();
  PosMessageBellButton* bell = shell->topNavigation()->bell();
  // The closed transfers add one entry, not their number of reviews: 2 + 1 = 3, where adding all
  // three reviews would give 5.
  EXPECT_EQ(bell->count(), 3);  // two notices and the closed transfers
  EXPECT_EQ(bell->toolTip(), QStringLiteral("消息提醒 · 3 条待处理"));
  EXPECT_EQ(moduleButton(ShellModule::manualTransfer), nullptr);

  transfers.set(
      {.loaded = true, .enabled = true, .navigationVisible = true, .pendingReviewCount = 3});
  // Once the transfer module is offered, its reviews move out of the bell: 2 notices stay there
  // and the module's button shows the 3.
  EXPECT_EQ(bell->count(), 2);
  ASSERT_NE(moduleButton(ShellModule::manualTransfer), nullptr);
  EXPECT_EQ(moduleButton(ShellModule::manualTransfer)->count(), 3);

  // Transfers that stop being reachable send the selection back to the cashier.
  shell->selectModule(ShellModule::manualTransfer);
  EXPECT_EQ(currentPageName(), "shell-page-manual-transfer");
  transfers.set(
      {.loaded = true, .enabled = false, .navigationVisible = false, .pendingReviewCount = 0});
  // Gives the fallback a turn of the event loop before the selection is read.
  QTest::qWait(5);
  EXPECT_EQ(modules.state(), ShellModule::cashier);

  realtime.set(
      {.connected = true, .popupEnabled = true, .activeNoticeCount = 100, .refreshTick = 0});
  // The short form starts above 99: 99 is shown as it is, 100 as "99+". The tooltip keeps the
  // exact number.
  EXPECT_EQ(posShellCountText(bell->count()), "99+");
  EXPECT_EQ(posShellCountText(99), "99");
  EXPECT_EQ(bell->toolTip(), QStringLiteral("消息提醒 · 100 条待处理"));
  // With nothing to report the tooltip drops the number instead of showing 0.
  realtime.set({});
  EXPECT_EQ(bell->toolTip(), QStringLiteral("消息提醒"));
}

TEST_F(ShellTest, NudgesTheShiftAndTheSummaryOnReconnectAndRefreshTicks) {
  PosShellShiftState unverified = openShift();
  // Unverified and not loading is the one combination here that makes a reconnect refresh the
  // shift.
  unverified.statusVerified = false;
  shift.set(unverified);
  show();
  realtime.set({.connected = true});
  QTest::qWait(5);
  EXPECT_EQ(shift.refreshes, 1);
  // The connection stays up and just the tick moves from 0 to 1, which must not refresh the shift
  // again.
  realtime.set({.connected = true, .refreshTick = 1});
  QTest::qWait(5);
  EXPECT_EQ(shift.refreshes, 1);
  EXPECT_EQ(transfers.refreshes, 1);
  // A loading shift is left alone.
  unverified.loading = true;
  shift.set(unverified);
  // The tick stays at 1 while the connection drops and returns, so the reconnect is the only
  // reason for a refresh, and the loading flag holds it back.
  realtime.set({.connected = false, .refreshTick = 1});
  realtime.set({.connected = true, .refreshTick = 1});
  QTest::qWait(5);
  EXPECT_EQ(shift.refreshes, 1);
  shell->resumed();
  // Read without waiting: resumed() asks for the summary before it returns.
  EXPECT_EQ(transfers.refreshes, 2);
}

TEST_F(ShellTest, OpensTheCashDrawerOnlyWithAShiftAndAnApproval) {
  show();
  PosSnackBarMessenger* snack = shell->snackBars();
  // Takes the message and clears the bar, so that the next step cannot pass on a text left from
  // the one before.
  const auto drawerText = [&] {
    QTest::qWait(5);
    const QString text = snack->currentText();
    snack->clear();
    return text;
  };
  // No shift: the cashier is told, no approval is asked.
  shell->openCashDrawer();
  EXPECT_EQ(drawerText(), posT(cashier->state().langCode, "settlement.open_shift_required"));
  EXPECT_TRUE(approvals.isEmpty());

  shift.set(openShift());
  // The optional holds a value here, an empty string, which is not the same as having no answer.
  approvalToken = QString();  // an empty approval does nothing
  shell->openCashDrawer();
  EXPECT_EQ(drawerText(), QString());
  // Exactly one request in all: the try without a shift did not get as far as the approval.
  ASSERT_EQ(approvals.size(), 1);
  EXPECT_EQ(approvals[0].approvalType, "cash_drawer_open");
  EXPECT_EQ(approvals[0].targetType, "cash_drawer");
  EXPECT_EQ(approvals[0].targetId, "7");
  EXPECT_TRUE(shift.tokens.isEmpty());

  approvalToken = QStringLiteral("approval-2");
  shift.drawerFailure = QStringLiteral("Drawer is busy");
  shell->openCashDrawer();
  // The neighbour's failure text reaches the cashier unchanged.
  EXPECT_EQ(drawerText(), "Drawer is busy");

  shift.drawerFailure.reset();
  // The success message is compared with fixed English text, so the language has to be switched
  // first.
  test::awaitTask(cashier->setLanguage("en"));
  shell->openCashDrawer();
  EXPECT_EQ(drawerText(), "Cash drawer opened and audited");
  // One token each from the failed and the successful try; the empty approval did not reach the
  // drawer.
  EXPECT_EQ(shift.tokens, (QStringList{"approval-2", "approval-2"}));
}

TEST_F(ShellTest, LocksOnlyWhenConfirmed) {
  show();
  shell->confirmLock();
  auto* dialog = shell->window()->findChild<PosStyledDialog*>("lock-dialog");
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("lock-dialog-cancel"), Qt::LeftButton);
  EXPECT_EQ(session->state().phase, PosSessionPhase::authenticated);

  shell->confirmLock();
  // The cancelled dialog may still be a child of the window under the same name, so the visible
  // one is picked. Starting from null keeps the old pointer from passing for the new dialog.
  dialog = nullptr;
  for (auto* candidate : shell->window()->findChildren<PosStyledDialog*>("lock-dialog"))
    if (candidate->isVisible()) dialog = candidate;
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("lock-dialog-confirm"), Qt::LeftButton);
  EXPECT_EQ(session->state().phase, PosSessionPhase::locked);
}

TEST_F(ShellTest, ALanguageSwitchRelocalisesTheFrame) {
  shift.set(openShift());
  show();
  shell->chooseLanguage("en");
  QTest::qWait(10);
  EXPECT_EQ(moduleButton(ShellModule::cashier)->text(), posT(u"en", "nav.cashier"));
  EXPECT_EQ(moduleButton(ShellModule::profile)->text(), "Staff & Shift");
  shell->chooseLanguage("es");
  QTest::qWait(10);
  EXPECT_EQ(cashier->state().langCode, "es");
  for (ShellModule module :
       {ShellModule::cashier, ShellModule::update, ShellModule::orders, ShellModule::profile})
    EXPECT_EQ(moduleButton(module)->text(), shellModuleLabel(u"es", module));
  // Without this the loop above could pass on untranslated text, as both of its sides would then
  // be the same English label.
  EXPECT_NE(moduleButton(ShellModule::cashier)->text(), posT(u"en", "nav.cashier"));
  EXPECT_EQ(shell->shiftBadge()->findChild<PosShiftStatusPill*>()->text(),
            posT(u"es", "top.shift_status_open"));
  EXPECT_EQ(shell->topNavigation()->lockButton()->toolTip(), posT(u"es", "top.lock"));
}

// The part of `widget` its ancestors up to `top` leave visible, in `top`'s coordinates.
QRect shownIn(const QWidget* widget, const QWidget* top) {
  // Starts from the whole widget and cuts it by each ancestor in turn. A widget 100 wide at x =
  // 1230 in a 1280 window comes out 50 wide, so it differs from its full rectangle. `widget` must
  // lie inside `top`, as mapTo requires.
  QRect shown(widget->mapTo(top, QPoint(0, 0)), widget->size());
  for (const QWidget* up = widget->parentWidget(); up && up != top; up = up->parentWidget())
    shown &= QRect(up->mapTo(top, QPoint(0, 0)), up->size());
  // The loop stops before `top`, so its own edges are applied here.
  return shown & top->rect();
}

// Every control of the bar is whole on screen and none lies over another: the five modules
// beside the language, drawer, shift, settings, lock, bell and device controls. Where the labels
// do not all fit on one line (the window's default 1280), they take the smaller face on up to
// two lines; where even those do not fit, the language selector shows its short label, and
// only then the widest unselected ones show their icons alone; the selected module keeps its
// label. Wider, every label stands on one line beside the language's name.
TEST_F(ShellTest, TheBarShowsEveryControlWhole) {
  // An open shift, reachable transfers and a settings callback put the fullest set of controls on
  // the bar.
  shift.set(openShift());
  transfers.set(
      {.loaded = true, .enabled = true, .navigationVisible = true, .pendingReviewCount = 2});
  openSettings = [](QWidget*, bool) {};
  using Form = PosTopModuleButton::LabelForm;
  struct Case {
    const char* lang;
    int width;
    Form form;              // of every label shown
    QStringList iconsOnly;  // the modules without their label
    bool shortLanguage;     // the selector shows "EN" rather than "English"
  };
  const Case cases[] = {
      {"en", 1280, Form::twoLines, {}, true},
      {"es", 1280, Form::twoLines, {"update", "manual-transfer"}, true},
      {"zh-CN", 1280, Form::twoLines, {}, true},
      {"de", 1280, Form::twoLines, {"orders", "manual-transfer"}, true},
      {"en", 1920, Form::line, {}, false},
      {"zh-CN", 1920, Form::line, {}, false},
  };
  show();
  // The cases share one shell, so a layout left over from the case before would show: after
  // Spanish has hidden two labels, zh-CN must bring all five back.
  for (const Case& c : cases) {
    const QString at = QStringLiteral("%1 %2").arg(QLatin1String(c.lang)).arg(c.width);
    shell->resize(c.width, 720);
    shell->chooseLanguage(QString::fromLatin1(c.lang));
    QTest::qWait(10);
    PosTopNavigation* bar = shell->topNavigation();
    ASSERT_EQ(bar->moduleButtons().size(), 5) << at.toStdString();
    auto* row = bar->findChild<QScrollArea*>("shell-module-row");
    ASSERT_TRUE(row);
    // A range of 0 means the modules fit without scrolling; a button scrolled out of view would
    // otherwise go unseen.
    EXPECT_EQ(row->horizontalScrollBar()->maximum(), 0) << at.toStdString();
    QList<QRect> placed;
    for (QWidget* control : bar->findChildren<QWidget*>()) {
      // The search goes through all depths. Kept are the module buttons, which sit inside the
      // scroll area, the bar's direct children and the parts of the shift badge; inner widgets of
      // other controls are passed over.
      const bool module = qobject_cast<PosTopModuleButton*>(control) != nullptr;
      if (!control->isVisible() || (!module && control->parentWidget() != bar &&
                                    control->parentWidget() != shell->shiftBadge()))
        continue;
      // The row holds the module buttons, so it would count as lying over each of them.
      if (control == row || control->objectName() == "shell-title") continue;
      const QString name = at + " " + control->objectName();
      const QRect whole(control->mapTo(shell.get(), QPoint(0, 0)), control->size());
      EXPECT_EQ(shownIn(control, shell.get()), whole) << name.toStdString();
      // Being in view is not enough: a control squeezed below its size hint would be whole on
      // screen with its content cut.
      EXPECT_GE(control->width(), control->sizeHint().width()) << name.toStdString();
      // The badge's parts lie within the badge, so they are checked for size and view but left out
      // of the overlap check.
      if (control->parentWidget() == shell->shiftBadge()) continue;
      // Each control is compared with those placed before it, which covers every pair once.
      for (const QRect& other : placed) EXPECT_FALSE(other.intersects(whole)) << name.toStdString();
      placed << whole;
    }
    EXPECT_EQ(bar->languageSelector()->shortForm(), c.shortLanguage) << at.toStdString();
    for (PosTopModuleButton* button : bar->moduleButtons()) {
      const bool iconOnly = c.iconsOnly.contains(shellModuleName(button->module()));
      EXPECT_EQ(button->labelForm(), iconOnly ? Form::hidden : c.form)
          << at.toStdString() << " " << button->text().toStdString();
      // Holds for modules showing their icon alone as well, where the tooltip is what still names
      // them.
      EXPECT_EQ(button->toolTip(), button->text());
      // A broken label keeps every word, and no line starts with a sign.
      const QStringList lines = button->labelLines(button->labelForm());
      if (!iconOnly) {
        // Joining with one space gives back the label only if it was broken at a space and no word
        // was dropped.
        EXPECT_EQ(lines.join(u' '), button->text()) << at.toStdString();
      }
      // "Staff & Shift" may break as "Staff &" and "Shift", but not as "Staff" and "& Shift",
      // since that line would begin with the sign.
      for (const QString& line : lines)
        EXPECT_TRUE(line.front().isLetterOrNumber() || line.front().isMark()) << line.toStdString();
    }
    // Compared as a string_view, because == on two char pointers would compare addresses.
    if (c.lang == std::string_view("en")) {
      QTest::qWait(200);  // the selection's fade
      screenshot(QStringLiteral("shell-bar-en-%1").arg(c.width));
    }
  }
  // Another module selected takes the label; the row still fits.
  shell->resize(1280, 720);
  // The last case left the shell wide and in Chinese, so size and language are set back first.
  shell->chooseLanguage(QStringLiteral("en"));
  shell->selectModule(ShellModule::update);
  QTest::qWait(10);
  for (PosTopModuleButton* button : shell->topNavigation()->moduleButtons())
    if (button->isSelected()) {
      EXPECT_TRUE(button->labelShown());
    }
  EXPECT_EQ(moduleRowScrollRange(), 0);
  QTest::qWait(200);
  screenshot("shell-bar-en-1280-sync");
  // The shift closed: the badge's shorter text and its other icon still stand whole.
  PosShellShiftState closed;
  closed.statusVerified = true;
  shift.set(closed);
  QTest::qWait(10);
  for (QWidget* pill : shell->shiftBadge()->findChildren<QWidget*>()) {
    // The same two checks as in the loop above: no part narrower than its hint, and none cut by an
    // ancestor.
    EXPECT_GE(pill->width(), pill->sizeHint().width());
    EXPECT_EQ(shownIn(pill, shell.get()),
              QRect(pill->mapTo(shell.get(), QPoint(0, 0)), pill->size()));
  }
  screenshot("shell-bar-en-1280-no-shift");
}

// A desktop without a battery shows the connection alone, which leaves room for every English
// label at the default 1280.
TEST_F(ShellTest, EveryEnglishLabelStandsOnADesktopWithoutABattery) {
  shift.set(openShift());
  transfers.set(
      {.loaded = true, .enabled = true, .navigationVisible = true, .pendingReviewCount = 2});
  openSettings = [](QWidget*, bool) {};
  // A controller without a battery service. It must exist before show(), which passes its pointer
  // to the shell.
  deviceStatus = std::make_unique<DeviceStatusController>(nullptr);
  show();
  shell->chooseLanguage(QStringLiteral("en"));
  QTest::qWait(20);
  // Asks just whether a label is shown, so one line and two lines both pass.
  for (PosTopModuleButton* button : shell->topNavigation()->moduleButtons())
    EXPECT_TRUE(button->labelShown()) << button->text().toStdString();
  EXPECT_EQ(moduleRowScrollRange(), 0);
  QTest::qWait(200);
  screenshot("shell-bar-en-1280-no-battery");
}

TEST_F(ShellTest, TheDemoSessionShowsItsOwnTitlesAndNoShiftOrDrawer) {
  // The shift is open on purpose: the badge and the drawer button must then be hidden because of
  // the demo phase, not for want of a shift.
  shift.set(openShift());
  // Published before show(), so the shell is built in the demo phase rather than switched to it.
  session->publish(session->state().copyWith({.phase = PosSessionPhase::demo}));
  show();
  const QString lang = cashier->state().langCode;
  EXPECT_EQ(shell->topNavigation()->titleLabel()->text(), posT(lang, "top.demo_mode"));
  EXPECT_EQ(shell->topNavigation()->subtitleLabel()->text(), posT(lang, "top.demo_staff"));
  EXPECT_FALSE(shell->topNavigation()->drawerButton()->isVisible());
  EXPECT_FALSE(shell->shiftBadge()->isVisible());
}

// The text a label shows for `text` in Qt's automatic format, as tooltips take it.
QString shownAsToolTip(const QString& text) {
  // Plain text comes back as it is; anything Qt takes for rich text is parsed and reduced to what
  // the reader would see. A raw "<b>Bistro</b> & Co" would come back as "Bistro & Co" and fail the
  // comparison.
  if (!Qt::mightBeRichText(text)) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

TEST(PosTopNavigationTooltips, OutsideNamesShowAsTyped) {
  struct Case {
    QString restaurant;
    QString staff;
  } cases[] = {
      {QStringLiteral("Bistro Lumière"), QStringLiteral("Ana · Terminal Counter 7")},
      {QStringLiteral("<b>Bistro</b> & Co"), QStringLiteral("<i>Ana</i> · <u>Counter</u>")},
      {QStringLiteral("<img src=\"https://example.com/x.png\">"), QStringLiteral("a &lt; b")},
  };
  // One bar serves all the cases, so each setModel() also has to replace the tooltips of the case
  // before.
  PosTopNavigation bar(false, {}, nullptr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restaurant.toStdString());
    PosTopNavigationModel model;
    model.title = c.restaurant;
    model.subtitle = c.staff;
    model.langCode = QStringLiteral("en");
    model.visibleModules = {ShellModule::cashier};
    bar.setModel(model);
    // Compares what is seen, not the stored string, so the bar may escape the name in whatever way
    // shows it as typed.
    EXPECT_EQ(shownAsToolTip(bar.titleLabel()->toolTip()), c.restaurant);
    EXPECT_EQ(shownAsToolTip(bar.subtitleLabel()->toolTip()), c.staff);
  }
}

}  // namespace
}  // namespace pos
