// The bill adjustment dialog on real widgets against the service double: the final-total and
// discount inputs with their review line, a confirmed adjustment, recovery with its actions,
// what is refused while busy or without the permission, and failures that must not escape.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"
#include "tests/apps/pos/features/bill_adjustment/presentation/bill_dialog_settle.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/themed_test_window.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using Phase = BillAdjustmentPhase;

// Opens the real dialog over a controller that talks to the service double, enters text and clicks
// by object name, then reads the controller's phase, the visible labels and the value sent with
// completed. The two coroutines answer the approval and stop prompts from the fixture's fields, so
// no second dialog has to be operated. Work goes on after a button's click returns, so the
// fixture's click() ends with settle(), which runs the event loop until controller and dialog are
// at rest. A test that wants to look at the busy state must press the button directly.
QCoro::Task<std::optional<QString>> scriptedApproval(std::optional<QString> token) {
  co_return token;
}
// The answer is passed by value, so the coroutine keeps its own copy and a later change to
// stopAnswer_ cannot alter a prompt already under way.
QCoro::Task<bool> scriptedStopAnswer(bool yes) { co_return yes; }

class BillAdjustmentDialogTest : public test::AdjustmentWorld {
 protected:
  void SetUp() override {
    AdjustmentWorld::SetUp();
    // 5000 minor units are the 50.00 that the tests bring down to 45.00.
    billId_ = openBill(42, 5000);
    window_.resize(1280, 720);
    test::showThemedTestWindow(window_);
  }
  // The dialog is deleted while the controller it points to still exists. The QPointer is null if
  // the dialog has already gone, so nothing is deleted twice.
  void TearDown() override {
    if (dialog_) delete dialog_.data();
    controller_.reset();
  }

  void open() {
    controller_ = makeController();
    BillAdjustmentDialogServices services;
    services.controller = controller_.get();
    // The callbacks read the fixture's fields when they are called, so a test may change the
    // answers after open(). The token is empty by default, which plays a manager who does not
    // approve.
    services.approval = [this](QWidget*, BillAdjustmentApprovalRequest, QString) {
      ++approvalsAsked_;
      return scriptedApproval(approvalToken_);
    };
    services.confirmStop = [this](QWidget*, QString, QString text) {
      stopText_ = text;
      return scriptedStopAnswer(stopAnswer_);
    };
    dialog_ = showBillAdjustmentDialog(&window_, services, billId_, "en", 42);
    // Connected before settle() runs the event loop, so a completion raised from there is not
    // missed.
    QObject::connect(dialog_, &BillAdjustmentDialog::completed,
                     [this](std::optional<bool> changed) { completed_ = changed; });
    settle();
  }
  // Runs the event loop until the controller and the dialog are at rest.
  void settle() {
    test::settleBillDialog([this] {
      // Idle does not count as rest even if busy() is false; otherwise the wait could end before
      // the controller has moved on from idle.
      const bool resting =
          controller_ && !controller_->state().busy() && controller_->state().phase != Phase::idle;
      // The dialog may have been deleted by closing; then only the controller is waited for.
      return resting && (!dialog_ || !dialog_->working());
    });
  }
  PosButton* button(const char* name) const { return dialog_->findChild<PosButton*>(name); }
  // A missing or hidden label reads as an empty string, so a match with a non-empty text also
  // proves that the label is shown.
  QString text(const char* name) const {
    auto* label = dialog_->findChild<QLabel*>(name);
    return label && label->isVisibleTo(dialog_) ? label->text() : QString();
  }
  // Replaces the whole text through the field's controller, without key events, and lets the
  // dialog react to the change before the test reads it.
  void type(const char* field, const QString& value) {
    dialog_->findChild<PosVirtualInputField*>(field)->controller()->setText(value);
    QApplication::processEvents();
  }
  void click(const char* name) {
    button(name)->click();
    settle();
  }
  void shoot(const QString& name) {
    QCoreApplication::processEvents();  // the card is measured again on the next turn
    // Every state's card fits its content: no scroll bar.
    for (const QScrollBar* bar : dialog_->findChildren<QScrollBar*>())
      EXPECT_FALSE(bar->isVisible()) << name.toStdString();
    EXPECT_TRUE(test::saveScreenshot(test::renderWithDialog(window_, dialog_), name));
  }

  QWidget window_;
  qint64 billId_ = 0;
  std::unique_ptr<BillAdjustmentController> controller_;
  QPointer<BillAdjustmentDialog> dialog_;
  std::optional<QString> approvalToken_;
  int approvalsAsked_ = 0;
  bool stopAnswer_ = true;
  QString stopText_;
  // The outer optional tells whether the dialog has completed at all, the inner one is the value
  // it sent: true after an adjustment or a stop, false when closed with nothing changed, and no
  // value when left by the back action.
  std::optional<std::optional<bool>> completed_;
};

TEST_F(BillAdjustmentDialogTest, FinalTotalIsReviewedAndConfirmed) {
  open();
  ASSERT_EQ(controller_->state().phase, Phase::editing);
  EXPECT_FALSE(button("bill-adjustment-confirm")->isEnabled());
  EXPECT_FALSE(button("bill-adjustment-stop")->isVisibleTo(dialog_));
  type("bill-adjustment-amount", "45.00");
  type("bill-adjustment-reason", "Round for the guest");
  // The field holds the final total in this mode, so the discount is 5000 - 4500 = 500.
  EXPECT_EQ(dialog_->amountMinor(), 500);
  EXPECT_EQ(text("bill-adjustment-review"), posT("en", "bill_adjustment.review",
                                                 {{"before", formatMoneyMinor(5000, "EUR")},
                                                  {"after", formatMoneyMinor(4500, "EUR")},
                                                  {"discount", formatMoneyMinor(500, "EUR")}}));
  EXPECT_TRUE(button("bill-adjustment-confirm")->isEnabled());
  shoot("bill_adjustment_editing");

  // Edges of the input.
  for (const char* refused : {"50.00", "60", "0", "abc"}) {
    type("bill-adjustment-amount", refused);
    EXPECT_FALSE(button("bill-adjustment-confirm")->isEnabled()) << refused;
  }
  // The amount is made valid again first, so that the reason alone keeps the button disabled in
  // the next checks.
  type("bill-adjustment-amount", "45.00");
  type("bill-adjustment-reason", "   ");
  EXPECT_FALSE(button("bill-adjustment-confirm")->isEnabled());
  type("bill-adjustment-reason", QString(100, QChar(0x4E2D)));  // 300 bytes in UTF-8
  EXPECT_FALSE(button("bill-adjustment-confirm")->isEnabled());
  type("bill-adjustment-reason", "Round for the guest");

  // Discount mode: switching empties the field; 5.00 is the same amount.
  dialog_->findChild<QPushButton*>("bill-adjustment-mode-discount")->click();
  EXPECT_TRUE(dialog_->findChild<PosVirtualInputField*>("bill-adjustment-amount")
                  ->controller()
                  ->text()
                  .isEmpty());
  type("bill-adjustment-amount", "5.00");
  EXPECT_EQ(dialog_->amountMinor(), 500);

  // Switching the mode emptied the amount only: the reason typed before it is still in place, or
  // this could not be confirmed.
  click("bill-adjustment-confirm");
  ASSERT_EQ(controller_->state().phase, Phase::done);
  EXPECT_EQ(text("bill-adjustment-total"), formatMoneyMinor(4500, "EUR"));
  EXPECT_FALSE(button("bill-adjustment-confirm")->isVisibleTo(dialog_));
  shoot("bill_adjustment_done");
  click("bill-adjustment-close");
  ASSERT_TRUE(completed_);
  EXPECT_EQ(*completed_, std::optional<bool>(true));
}

TEST_F(BillAdjustmentDialogTest, RecoveryOffersRetryCheckAndStop) {
  // The discount of 500 lies above this limit of 100, so the service wants approval. Without a
  // token the command stays unresolved and the dialog goes into recovery.
  service.setAdjustmentApprovalAbove(100);
  open();
  type("bill-adjustment-amount", "45.00");
  type("bill-adjustment-reason", "Guest complaint");
  click("bill-adjustment-confirm");  // the manager does not approve
  EXPECT_EQ(approvalsAsked_, 1);
  ASSERT_EQ(controller_->state().phase, Phase::recovery);
  EXPECT_TRUE(button("bill-adjustment-stop")->isVisibleTo(dialog_));
  EXPECT_TRUE(button("bill-adjustment-check")->isVisibleTo(dialog_));
  // Recovery has no retry button of its own; the confirm button takes on that role and changes its
  // text.
  EXPECT_EQ(button("bill-adjustment-confirm")->text(), posT("en", "bill_adjustment.retry"));
  EXPECT_EQ(text("bill-adjustment-command-reason"), "Guest complaint");
  shoot("bill_adjustment_recovery");

  // Declining the prompt must leave the command in recovery, where it can still be stopped by the
  // second attempt below.
  stopAnswer_ = false;
  click("bill-adjustment-stop");
  EXPECT_EQ(controller_->state().phase, Phase::recovery);
  EXPECT_TRUE(stopText_.contains("Guest complaint"));
  stopAnswer_ = true;
  click("bill-adjustment-stop");
  ASSERT_EQ(controller_->state().phase, Phase::stopped);
  EXPECT_EQ(text("bill-adjustment-message"), posT("en", "bill_adjustment.stopped"));
  shoot("bill_adjustment_stopped");
  click("bill-adjustment-close");
  EXPECT_EQ(*completed_, std::optional<bool>(true));
}

TEST_F(BillAdjustmentDialogTest, WithoutPermissionTheActionsAreDisabled) {
  service.setAdjustmentApprovalAbove(100);
  open();
  type("bill-adjustment-amount", "45.00");
  type("bill-adjustment-reason", "Guest complaint");
  click("bill-adjustment-confirm");
  ASSERT_EQ(controller_->state().phase, Phase::recovery);
  controller_.reset();
  // The session is copied and replaced with one that has only bill.checkout; open() then builds a
  // new controller and dialog under it.
  auto limited = std::make_shared<PosSessionState>(*session_);
  limited->permissions = {QStringLiteral("bill.checkout")};
  session_ = limited;
  delete dialog_.data();
  open();
  // The unresolved command has outlived the first controller, so the new dialog starts in recovery
  // and not in editing.
  ASSERT_EQ(controller_->state().phase, Phase::recovery);
  for (const char* name :
       {"bill-adjustment-stop", "bill-adjustment-check", "bill-adjustment-confirm"}) {
    EXPECT_TRUE(button(name)->isVisibleTo(dialog_)) << name;
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  }
  shoot("bill_adjustment_no_permission");
  click("bill-adjustment-close");
  EXPECT_EQ(*completed_, std::optional<bool>(false));
}

TEST_F(BillAdjustmentDialogTest, AThrowingKeyFactoryShowsUnconfirmed) {
  // Throws a standard exception and not a PosError, to show that the dialog also contains failures
  // of a foreign type. It strikes before a command is recorded, hence the return to editing and no
  // unresolved entry afterwards.
  keyFactory_ = [](const QString&) -> QString { throw std::runtime_error("no randomness"); };
  open();
  type("bill-adjustment-amount", "45.00");
  type("bill-adjustment-reason", "Guest complaint");
  click("bill-adjustment-confirm");
  EXPECT_EQ(controller_->state().phase, Phase::editing);
  EXPECT_EQ(text("bill-adjustment-error"), posT("en", "bill_adjustment.unconfirmed"));
  EXPECT_TRUE(button("bill-adjustment-close")->isEnabled());
  EXPECT_FALSE(unresolved(42));
  // The back action closes while nothing runs, with no value.
  dialog_->reject();
  ASSERT_TRUE(completed_);
  EXPECT_FALSE(completed_->has_value());
}

TEST_F(BillAdjustmentDialogTest, BusyRefusesCloseAndBack) {
  open();
  type("bill-adjustment-amount", "45.00");
  type("bill-adjustment-reason", "Guest complaint");
  // The double holds this request until releaseHeld(), which keeps the controller in submitting
  // for as long as the checks need.
  service.scriptFault("POST",
                      QStringLiteral("/v2/pos/settlement-bills/%1/adjustments").arg(billId_),
                      PosDoubleFault::hold());
  // Pressed directly, because the fixture's click() would go on to wait for a rest that cannot
  // come while the request is held.
  button("bill-adjustment-confirm")->click();
  // The request reaches the double only once the event loop has run; the wait gives up after 10
  // seconds and the assertion then fails.
  QElapsedTimer waited;
  waited.start();
  while (service.heldCount() == 0 && waited.elapsed() < 10000) QTest::qWait(5);
  ASSERT_EQ(service.heldCount(), 1);
  EXPECT_EQ(controller_->state().phase, Phase::submitting);
  EXPECT_FALSE(button("bill-adjustment-close")->isEnabled());
  EXPECT_EQ(text("bill-adjustment-message"), posT("en", "bill_adjustment.working"));
  shoot("bill_adjustment_working");
  // While the request is out, the back action must neither hide the dialog nor report a
  // completion, or the user would leave without learning the outcome.
  dialog_->reject();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(completed_);
  // Refusing to close has not disturbed the request: once released, it runs to a normal end.
  service.releaseHeld();
  settle();
  EXPECT_EQ(controller_->state().phase, Phase::done);
}

}  // namespace
}  // namespace pos
