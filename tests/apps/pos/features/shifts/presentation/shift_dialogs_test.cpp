// The cash management and shift recovery dialogs on Qt's offscreen platform, driven against
// the service double, with screenshots for a reviewer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/shifts/presentation/cash_management_dialog.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_texts.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/shifts/shift_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/themed_test_window.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;
using test::ShiftHome;

using test::kDrawerEvents;

// Drives the real dialogs by setting fields and pressing buttons, while a service double answers
// the requests and a journal table holds the operation still under way. A test first arranges the
// service or the table, then takes a settled controller from the fixture's home, shows the window
// and opens a dialog. Results are read from the dialogs, the posted requests, the journal rows and
// the outcome records. This class answers for the manager check: it notes each request and returns
// the result set beforehand, so a test must fill in the result before the PIN is submitted.
class ScriptedManagerCheck : public PosSupervisedAbandonCheck {
 public:
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    asked.push_back(request);
    co_return result;
  }
  PosManagerCheckResult result;
  std::vector<PosManagerCheckRequest> asked;
};

// A label that is not found gives a text with its name in it, so a failed comparison says what was
// missing and does not crash.
QString textOf(const QWidget* root, const char* name) {
  auto* label = root ? root->findChild<QLabel*>(name) : nullptr;
  return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// isVisibleTo asks whether the widget would show if the root did, so the answer is about the
// widget's own state inside the dialog. A name that does not exist counts as not shown.
bool shown(const QWidget* root, const char* name) {
  auto* widget = root ? root->findChild<QWidget*>(name) : nullptr;
  return widget && widget->isVisibleTo(root);
}

// Gives null when no button has the name. The tests use the result directly, so a renamed button
// has to be renamed here as well.
PosButton* buttonOf(const QWidget* root, const char* name) {
  return root ? root->findChild<PosButton*>(name) : nullptr;
}

// Shares one home, window and controller among the helpers. The controller starts out null, and
// services() hands over its bare pointer, so each test assigns it before opening a dialog. Home is
// declared first and is therefore destroyed last, after the window with its dialogs and the
// controller.
class ShiftDialogs : public ::testing::Test {
 protected:
  // A fixed size keeps the screenshots alike from run to run.
  void SetUp() override { window.resize(1280, 720); }

  void showWindow(QStringView lang = u"en") { test::showThemedTestWindow(window, lang); }

  CashManagementDialog* openCash() {
    // Reset on each opening, so that closed speaks of the dialog opened last. The callback
    // captures the fixture, which owns the window and with it the dialog.
    closed = false;
    return showCashManagementDialog(&window, services(), [this] { closed = true; });
  }

  // Reads the three members at the moment of the call. A test that wants another check or report
  // factory must set it before it opens the dialog.
  ShiftScreenServices services() { return {controller.get(), check, zReport}; }

  // The form and the recovery dialog take turns on the same window, and a hidden one may still be
  // among its children. Only a visible dialog counts, and null means that no recovery is on
  // screen.
  ShiftRecoveryDialog* recovery() const {
    for (auto* dialog : window.findChildren<ShiftRecoveryDialog*>())
      if (dialog->isVisible()) return dialog;
    return nullptr;
  }

  // The picture is only saved, not compared with an earlier one. A failure to save is reported
  // without stopping the test.
  void shoot(QWidget* dialog, const QString& name) {
    const QImage image = test::renderWithDialog(window, dialog);
    EXPECT_TRUE(test::saveScreenshot(image, name)) << name.toStdString();
  }

  ShiftHome home;
  QWidget window;
  std::unique_ptr<ShiftController> controller;
  // Held jointly with the dialogs, so a test can change the result between two attempts in the
  // same dialog.
  std::shared_ptr<ScriptedManagerCheck> check = std::make_shared<ScriptedManagerCheck>();
  // Empty by default; only the test of a repeated close sets it.
  ShiftZReportDialogFactory zReport;
  bool closed = false;
};

TEST_F(ShiftDialogs, CashSubmitChecksComeInOrder) {
  struct Case {
    const char* name;
    const char* currentShift;  // the current shift answer; null: the double's own
    QString amount;
    QString expected;
  };
  // The first two cases have a valid amount, so only the shift can refuse them. The last two have
  // an open shift, so only the amount can.
  const std::vector<Case> cases = {
      {"no shift", R"({"shift":null})", "10", "Login expired. Please log in again."},
      {"closing", R"({"shift":{"id":9,"status":"closing","shift_no":"S-9"}})", "10",
       "Open a shift before cash in/out."},
      {"not a number", nullptr, "abc", "Amount must be greater than 0."},
      {"zero", nullptr, "0", "Amount must be greater than 0."},
  };
  showWindow();
  for (const Case& c : cases) {
    // The service double lives through all the cases, so an answer scripted for one must be
    // cleared before the next. For the same reason a shift is opened only if there is none: the
    // third case opens it and the fourth finds it there.
    home.service.clearFaults();
    if (c.currentShift) {
      home.service.scriptFault("GET", "/v2/pos/shifts/current",
                               PosDoubleFault::errorBody(200, c.currentShift));
    } else if (home.service.currentShiftJson(PosServiceDouble::kTerminalId).isEmpty()) {
      home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
    }
    // Taken after the answer is scripted, because the controller reads the current shift while it
    // settles. It replaces the controller of the case before, whose dialog was closed at the end
    // of the loop.
    controller = home.settled();
    CashManagementDialog* dialog = openCash();
    dialog->amountText()->setText(c.amount);
    buttonOf(dialog, "pos-cash-confirm")->click();
    // Read straight after the click, without waiting: these checks run before anything is sent,
    // which the empty list of posts confirms.
    EXPECT_EQ(dialog->errorText(), c.expected) << c.name;
    EXPECT_EQ(textOf(dialog, "pos-cash-error"), c.expected) << c.name;
    EXPECT_TRUE(shown(dialog, "pos-cash-error")) << c.name;
    EXPECT_FALSE(dialog->isSubmitting()) << c.name;
    EXPECT_TRUE(home.posts(kDrawerEvents).isEmpty()) << c.name;
    dialog->close();
  }
}

TEST_F(ShiftDialogs, ACashOutIsRecordedWhileTheRecoveryDialogStandsIn) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 12000);
  controller = home.settled();
  showWindow();
  CashManagementDialog* dialog = openCash();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->findChild<PosElidedLabel*>("dialog-preview-amount")->text(),
            formatMoneyMinor(12000, "EUR"));
  shoot(dialog, "cash-management-form-en");
  // The form opens for cash in, so the mode has to be switched first; the confirm button changes
  // its text along with it.
  dialog->findChild<DialogModePill*>("pos-cash-mode-out")->click();
  EXPECT_FALSE(dialog->isCashIn());
  EXPECT_EQ(buttonOf(dialog, "pos-cash-confirm")->text(), "Confirm cash out");
  dialog->amountText()->setText("20.00");

  // Holding the answer back freezes the dialog in its sending state, which would otherwise pass
  // too quickly to look at.
  home.service.scriptFault("POST", kDrawerEvents, PosDoubleFault::hold());
  buttonOf(dialog, "pos-cash-confirm")->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return home.service.heldCount() == 1; }, 5000));
  // Journalled: the recovery dialog takes the form's place, its buttons off while sending.
  ShiftRecoveryDialog* standIn = recovery();
  ASSERT_NE(standIn, nullptr);
  EXPECT_FALSE(dialog->isVisible());
  // Both ways out are disabled while the request is on its way, so the user can neither leave nor
  // send it a second time.
  EXPECT_FALSE(buttonOf(standIn, "pos-shift-recovery-later")->isEnabled());
  EXPECT_FALSE(buttonOf(standIn, "pos-shift-recovery-continue")->isEnabled());
  EXPECT_EQ(textOf(standIn, "pos-shift-recovery-operation"), "Original operation: cash out");
  shoot(standIn, "shift-recovery-sending-en");

  home.service.releaseHeld();
  // The success message belongs to the form, not to the recovery dialog. Once it is there the form
  // is back in view, with Done in place of Confirm.
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->successMessage().isEmpty(); }, 5000));
  EXPECT_EQ(dialog->successMessage(),
            "Cash out " + formatMoneyMinor(2000, "EUR") + " recorded for audit");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(recovery(), nullptr);
  EXPECT_TRUE(shown(dialog, "pos-cash-done"));
  EXPECT_FALSE(shown(dialog, "pos-cash-confirm"));
  // The request is not the stored body: it names the event type and the shift the till expects,
  // and "20.00" has become 2000 minor units. The reason was left blank and does not appear.
  EXPECT_EQ(home.posts(kDrawerEvents).last().body,
            QByteArray(R"({"event_type":"cash_out","amount_minor":2000,"expected_shift_id":)") +
                QByteArray::number(controller->state().shiftId()) + "}");
  shoot(dialog, "cash-management-done-en");
  buttonOf(dialog, "pos-cash-done")->click();
  EXPECT_TRUE(pos::test::waitUntil([&] { return closed; }, 2000));
}

TEST_F(ShiftDialogs, AnUnverifiedAnswerKeepsTheRecoveryUntilTheSameRequestVerifies) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  controller = home.settled();
  showWindow();
  CashManagementDialog* dialog = openCash();
  dialog->amountText()->setText("5");
  // The answer has status 200 but an empty object as its body. It does not prove that the movement
  // was recorded, so it counts neither as a success nor as a refusal, and the operation stays
  // open.
  home.service.scriptFault("POST", kDrawerEvents, PosDoubleFault::errorBody(200, "{}"));
  dialog->submit();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->isSubmitting(); }, 5000));
  ShiftRecoveryDialog* standIn = recovery();
  ASSERT_NE(standIn, nullptr);
  EXPECT_EQ(textOf(standIn, "pos-shift-recovery-error"), shift_error::kNeedsVerification);
  EXPECT_EQ(textOf(standIn, "pos-shift-recovery-amount"), formatMoneyMinor(500, "EUR"));
  EXPECT_TRUE(buttonOf(standIn, "pos-shift-recovery-continue")->isEnabled());
  // Continue repeats the original request. This time the service gives a proper answer, and the
  // whole route closes without returning to the form.
  buttonOf(standIn, "pos-shift-recovery-continue")->click();
  ASSERT_TRUE(pos::test::waitUntil([&] { return closed; }, 5000));
  const auto sent = home.posts(kDrawerEvents);
  ASSERT_EQ(sent.size(), 2);
  // The same key and the same body let the service recognise the repeat, so 5.00 EUR cannot be
  // booked twice. The row may go only after the answer has been verified.
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_TRUE(home.rows().empty());
}

TEST_F(ShiftDialogs, ARefusalBringsTheFormBackFilledIn) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  controller = home.settled();
  showWindow();
  CashManagementDialog* dialog = openCash();
  dialog->amountText()->setText("12.50");
  dialog->reasonText()->setText("change");
  // A refusal is a definite answer: nothing was recorded, so there is nothing to recover, and the
  // user can correct the form.
  home.service.scriptFault(
      "POST", kDrawerEvents,
      PosDoubleFault::errorBody(403, R"({"code":"PERMISSION_DENIED","message":"Not allowed"})"));
  dialog->submit();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->isSubmitting(); }, 5000));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(recovery(), nullptr);
  EXPECT_EQ(dialog->amountText()->text(), "12.50");
  EXPECT_EQ(dialog->reasonText()->text(), "change");
  // The text is looked up by the error code in the user's language. The second check makes sure
  // that the service's own words are not what appears.
  EXPECT_EQ(dialog->errorText(), posApiErrorText(u"en", "PERMISSION_DENIED", "Not allowed"));
  EXPECT_NE(dialog->errorText(), "Not allowed");
  // The row is gone, so the next attempt is not blocked, but one outcome record remains to tell of
  // the refusal.
  EXPECT_TRUE(home.rows().empty());
  EXPECT_EQ(home.records().size(), 1u);
  // The same form goes out again as a new command.
  home.service.clearFaults();
  // Sending the form again is a new decision and needs a new key. With the old one the service
  // could take it for a repeat of the refused request.
  dialog->submit();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !dialog->successMessage().isEmpty(); }, 5000));
  const auto sent = home.posts(kDrawerEvents);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_NE(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
}

TEST_F(ShiftDialogs, ARepeatedCloseShowsTheZReportOfItsAnswer) {
  const qint64 shiftId = home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  controller = home.settled();
  // Puts a close into the journal as if an earlier run had stored it and never learned the result.
  // The scope comes from the settled controller, so that the row is found as its own, and the
  // refresh below then loads it.
  awaitTask(home.journal->prepare({"pos-shift-close-earlier", *controller->commandScope(), "close",
                                   shiftId, R"({"counted_cash_minor":0,"payment_summaries":[]})"}));
  awaitTask(controller->refresh());
  std::optional<ordered_json> reported;
  QString reportedCurrency;
  // Set before services() is called, or the dialog would open without it. It keeps the answer for
  // the checks below and returns a plain dialog, so the flow can go on as if a report were
  // showing.
  zReport = [&](QWidget* parent, const ordered_json& answer, const QString& currency) -> QDialog* {
    reported = answer;
    reportedCurrency = currency;
    return new QDialog(parent);
  };
  showWindow(u"zh-CN");
  ShiftRecoveryDialog* dialog = showShiftRecoveryDialog(&window, services());
  EXPECT_EQ(textOf(dialog, "pos-shift-recovery-operation"), QString::fromUtf8("原操作：交班"));
  EXPECT_EQ(textOf(dialog, "pos-shift-recovery-amount"), formatMoneyMinor(0, "EUR"));
  // An intact operation can simply be continued, so setting it aside is not offered.
  EXPECT_FALSE(shown(dialog, "pos-shift-recovery-set-aside"));
  shoot(dialog, "shift-recovery-close-zh-CN");
  bool routeClosed = false;
  // Connected before the operation continues, so that the signal cannot be missed.
  QObject::connect(dialog, &ShiftRecoveryDialog::routeClosed, [&] { routeClosed = true; });
  dialog->continueOriginal();
  ASSERT_TRUE(pos::test::waitUntil([&] { return routeClosed; }, 5000));
  // An empty optional would mean that the factory was never called. The report must be built from
  // the answer to the repeated request, which names the closed shift.
  ASSERT_TRUE(reported);
  EXPECT_EQ((*reported)["shift"]["status"], "closed");
  EXPECT_EQ((*reported)["shift"]["id"], shiftId);
  EXPECT_EQ(reportedCurrency, "EUR");
  // The repeat carries the key stored in the row, not a fresh one.
  EXPECT_EQ(home.posts(QStringLiteral("/v2/pos/shifts/%1/close").arg(shiftId))
                .last()
                .header("Idempotency-Key"),
            "pos-shift-close-earlier");
}

TEST_F(ShiftDialogs, ABlockedJournalShowsOnlyItsErrorAndContinueReadsAgain) {
  controller = home.settled();
  // Without its table the journal cannot be read, and the controller cannot know whether an
  // operation is still open. It blocks instead of assuming that there is none.
  home.sql("DROP TABLE pos_shift_commands");
  awaitTask(controller->refresh());
  ASSERT_TRUE(controller->state().recoveryBlocked);
  showWindow();
  CashManagementDialog* cash = openCash();
  ShiftRecoveryDialog* standIn = recovery();
  ASSERT_NE(standIn, nullptr);
  EXPECT_FALSE(cash->isVisible());
  // No row could be read, so there is no operation or amount to show, only the error.
  EXPECT_FALSE(shown(standIn, "pos-shift-recovery-operation"));
  EXPECT_FALSE(shown(standIn, "pos-shift-recovery-amount"));
  EXPECT_EQ(textOf(standIn, "pos-shift-recovery-error"), shift_error::kStorageUnavailable);
  // The scope key is the primary key, so a scope holds at most one open operation. The tests that
  // insert rows without naming columns rely on this column order.
  home.sql(
      "CREATE TABLE pos_shift_commands (scope_key TEXT NOT NULL PRIMARY KEY, command_key "
      "TEXT NOT NULL, action TEXT NOT NULL, shift_id INTEGER NOT NULL, request_json TEXT NOT "
      "NULL)");
  // With a blocked journal, continuing means reading it again, not sending anything. The new table
  // is empty, so the recovery ends and the form returns, still open.
  standIn->continueOriginal();
  ASSERT_TRUE(pos::test::waitUntil([&] { return cash->isVisible(); }, 5000));
  EXPECT_EQ(recovery(), nullptr);
  EXPECT_FALSE(closed);
}

TEST_F(ShiftDialogs, ADamagedRowIsSetAsideOnlyBehindAPassedManagerCheck) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  controller = home.settled();
  // Written directly into the table, past the checks made on storing. The currency in lower case
  // is what makes the row damaged, while its action is still readable, so the dialog can name the
  // operation.
  home.sql(
      "INSERT INTO pos_shift_commands VALUES (?, 'pos-shift-cash_out-x', 'cash_out', 9, ?)",
      {*controller->commandScope(),
       QStringLiteral(
           R"({"amount_minor":2000,"reason":"","currency":"eur","restaurant_id":1,"terminal_id":7})")});
  awaitTask(controller->refresh());
  ASSERT_TRUE(controller->state().damaged);
  showWindow();
  ShiftRecoveryDialog* dialog = showShiftRecoveryDialog(&window, services());
  EXPECT_EQ(textOf(dialog, "pos-shift-recovery-operation"), "Original operation: cash out");
  // A damaged request cannot be sent again as it stands, so setting it aside replaces Continue.
  EXPECT_TRUE(shown(dialog, "pos-shift-recovery-set-aside"));
  EXPECT_FALSE(shown(dialog, "pos-shift-recovery-continue"));
  shoot(dialog, "shift-recovery-damaged-en");

  // A check that does not pass changes nothing.
  check->result.failure = PosManagerCheckFailure::permissionMissing;
  buttonOf(dialog, "pos-shift-recovery-set-aside")->click();
  auto* pin = window.findChild<PosManagerCheckDialog*>();
  ASSERT_NE(pin, nullptr);
  pin->setStaffNumber("m001");
  pin->pin()->setText("654321");
  shoot(pin, "manager-check-en");
  pin->submit();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !pin->isVerifying(); }, 5000));
  ASSERT_EQ(check->asked.size(), 1u);
  // The staff number was typed as m001 and reaches the check in capitals.
  EXPECT_EQ(check->asked[0].staffNo, "M001");
  EXPECT_EQ(check->asked[0].pin, "654321");
  EXPECT_EQ(check->asked[0].permission, kShiftSetAsidePermission);
  // The PIN is wiped after a failed attempt while the dialog stays open. That is why only the PIN
  // is entered again below, and not the staff number.
  EXPECT_TRUE(pin->pin()->text().isEmpty());
  EXPECT_EQ(pin->errorText(), "This staff member may not approve this.");
  EXPECT_EQ(home.rows().size(), 1u);

  // Replaces the whole result, so that the earlier failure does not stay beside the verified
  // manager.
  check->result = PosManagerCheckResult{};
  check->result.manager = PosVerifiedManager{"M001", {"shift.manage"}};
  pin->pin()->setText("654321");
  pin->submit();
  // Two waits, because the row goes first and the dialog closes after it. Checking both at once
  // could catch the moment in between.
  ASSERT_TRUE(pos::test::waitUntil([&] { return home.rows().empty(); }, 5000));
  ASSERT_TRUE(pos::test::waitUntil([&] { return recovery() == nullptr; }, 5000));
  const auto kept = home.records();
  // Exactly one record: the failed check left none. It names both people, the staff member on duty
  // and the manager who approved.
  ASSERT_EQ(kept.size(), 1u);
  const auto record = test::jsonOf(kept[0].payloadJson.toUtf8());
  EXPECT_EQ(record["outcome"], "set_aside");
  EXPECT_EQ(record["manager_staff_no"], "M001");
  EXPECT_EQ(record["staff_no"], "S001");
  EXPECT_FALSE(controller->state().damaged);

  // Without a manager check nothing can be set aside.
  home.sql("INSERT INTO pos_shift_commands VALUES (?, 'pos-shift-cash_out-y', 'cash_out', 9, '{')",
           {*controller->commandScope()});
  awaitTask(controller->refresh());
  // Dropped before services() is called, so this dialog gets no manager check. It then hides the
  // button and explains why.
  check.reset();
  ShiftRecoveryDialog* unchecked = showShiftRecoveryDialog(&window, services());
  EXPECT_FALSE(shown(unchecked, "pos-shift-recovery-set-aside"));
  EXPECT_TRUE(
      textOf(unchecked, "pos-shift-recovery-text")
          .endsWith("Setting it aside needs a manager check, which is not available here."));
}

// The next staff member's cash management shows the operation another one left, with the
// manager's way out instead of a resend; once it is set aside the form comes back.
TEST_F(ShiftDialogs, AnOperationAnotherStaffMemberLeftStandsInWithTheManagerWayOut) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  auto left = home.settled();
  // The connection ends without an answer, so nobody knows whether the cash movement was recorded.
  // The operation therefore stays in the journal.
  home.service.scriptFault("POST", kDrawerEvents, PosDoubleFault::closeWithoutAnswer());
  EXPECT_FALSE(awaitTask(left->recordCashMovement(2000, false, "drop")));
  // The first staff member's controller goes before the next one settles on the same home, as when
  // one person signs out and another signs in.
  left.reset();
  controller = home.settled(test::shiftSession(home.service.baseUrl(), "S002"));
  ASSERT_TRUE(controller->state().foreign);
  showWindow();
  CashManagementDialog* cash = openCash();
  ShiftRecoveryDialog* standIn = recovery();
  ASSERT_NE(standIn, nullptr);
  EXPECT_FALSE(cash->isVisible());
  EXPECT_TRUE(textOf(standIn, "pos-shift-recovery-text").startsWith("Staff S001 left"));
  EXPECT_EQ(textOf(standIn, "pos-shift-recovery-operation"), "Original operation: cash out");
  EXPECT_EQ(textOf(standIn, "pos-shift-recovery-amount"), formatMoneyMinor(2000, "EUR"));
  EXPECT_FALSE(shown(standIn, "pos-shift-recovery-continue"));
  EXPECT_TRUE(shown(standIn, "pos-shift-recovery-set-aside"));
  shoot(standIn, "shift-recovery-foreign-en");
  // Called directly, past the hidden button. The count of posts must still be 1: another person's
  // operation is not sent again under this session.
  standIn->continueOriginal();
  EXPECT_EQ(home.posts(kDrawerEvents).size(), 1);

  check->result.manager = PosVerifiedManager{"M001", {"shift.manage"}};
  buttonOf(standIn, "pos-shift-recovery-set-aside")->click();
  auto* pin = window.findChild<PosManagerCheckDialog*>();
  ASSERT_NE(pin, nullptr);
  pin->setStaffNumber("M001");
  pin->pin()->setText("654321");
  pin->submit();
  ASSERT_TRUE(pos::test::waitUntil([&] { return home.rows().empty(); }, 5000));
  // With the row gone nothing stands in the way, and the form that was opened at first becomes
  // visible again without being reopened.
  ASSERT_TRUE(pos::test::waitUntil([&] { return cash->isVisible(); }, 5000));
  EXPECT_EQ(check->asked.at(0).permission, kShiftSetAsidePermission);
  const auto record = test::jsonOf(home.records().at(0).payloadJson.toUtf8());
  // The record names S002, who was signed in when the operation was set aside, and not S001, who
  // had left it.
  EXPECT_EQ(record["staff_no"], "S002");
  EXPECT_EQ(record["manager_staff_no"], "M001");
  EXPECT_FALSE(closed);
}

TEST_F(ShiftDialogs, ScreenshotsInChinese) {
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 8800);
  controller = home.settled();
  showWindow(u"zh-CN");
  CashManagementDialog* cash = openCash();
  EXPECT_EQ(buttonOf(cash, "pos-cash-confirm")->text(), QString::fromUtf8("确认补充"));
  cash->reasonText()->setText(QString::fromUtf8("补充找零金"));
  cash->amountText()->setText("50");
  cash->render();
  shoot(cash, "cash-management-form-zh-CN");
  // An answer that proves nothing leaves the operation pending, which is the state wanted for the
  // next picture.
  home.service.scriptFault("POST", kDrawerEvents, PosDoubleFault::errorBody(200, "{}"));
  cash->submit();
  ASSERT_TRUE(pos::test::waitUntil([&] { return !cash->isSubmitting(); }, 5000));
  ShiftRecoveryDialog* standIn = recovery();
  ASSERT_NE(standIn, nullptr);
  EXPECT_EQ(textOf(standIn, "pos-shift-recovery-operation"), QString::fromUtf8("原操作：补充现金"));
  shoot(standIn, "shift-recovery-pending-zh-CN");
  // The pending row has to go first, since a scope can hold only one. The new body is valid JSON
  // but an array, so the row counts as damaged.
  home.sql("DELETE FROM pos_shift_commands");
  home.sql("INSERT INTO pos_shift_commands VALUES (?, 'pos-shift-open-x', 'open', 0, '[]')",
           {*controller->commandScope()});
  awaitTask(controller->refresh());
  ASSERT_TRUE(controller->state().damaged);
  // Looked up again after the refresh and not reused, so the picture shows the dialog that is
  // visible now.
  standIn = recovery();
  ASSERT_NE(standIn, nullptr);
  shoot(standIn, "shift-recovery-damaged-zh-CN");
  buttonOf(standIn, "pos-shift-recovery-set-aside")->click();
  auto* pin = window.findChild<PosManagerCheckDialog*>();
  ASSERT_NE(pin, nullptr);
  pin->setStaffNumber("M001");
  // The test ends with the PIN dialog still open; the picture is all that is needed, and nothing
  // is set aside.
  shoot(pin, "manager-check-zh-CN");
}

}  // namespace
}  // namespace pos
