// The inspection dialog and its repair cards on real widgets against the service double and a
// real journal file: a damaged row restored, an unrecorded one stopped, and the dialog's
// content gone while the scope, staff member or permission is not the one it was opened for.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include "apps/pos/features/bill_adjustment/presentation/bill_adjustment_inspection_dialog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_world.h"
#include "tests/apps/pos/features/bill_adjustment/presentation/bill_adjustment_screen_support.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/themed_test_window.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;

// The services read the fixture's session at the moment they are asked, so a test changes who is
// signed in by putting a new state into `session_` and then telling the dialog with
// `sessionChanged()`.
class BillAdjustmentInspectionDialogTest : public test::AdjustmentWorld {
 protected:
  void SetUp() override {
    AdjustmentWorld::SetUp();
    billId_ = openBill(42, 5000);
    provider_ = makeRepairProvider();
    window_.resize(1280, 720);
    test::showThemedTestWindow(window_);
  }
  void TearDown() override {
    // Deleted here while `window_`, `provider_` and the terminal that the services refer to are
    // still alive. The pointer is null when no dialog was opened or it is already gone.
    if (dialog_) delete dialog_.data();
  }

  // The command is first prepared the ordinary way, so the row has the columns of a real one. Only
  // then is its JSON cut to a lone brace, which no longer parses, while the key column still finds
  // the row.
  void damagedRow(const QString& key) {
    awaitTask(journal_->prepare(BillAdjustmentCommand(
        {key, scope(), 42, billId_, shiftId_, 5000, 500, "EUR", "discount", "Guest complaint"})));
    std::function<void(PosSqlConnection&)> damage = [key](PosSqlConnection& c) {
      c.execute(
          QStringLiteral(
              "UPDATE pos_bill_adjustment_commands SET command_json = '{' WHERE command_key = ?"),
          {key});
    };
    // Awaited, so the damage is in the file before a test opens the dialog.
    awaitTask(home_->database->run(std::move(damage)));
  }
  BillAdjustmentInspectionServices services() {
    return test::inspectionServicesOf(*this, provider_);
  }
  void open() {
    dialog_ = showBillAdjustmentInspectionDialog(&window_, services());
    settle();
  }
  // Waits at least seven turns, about 70 ms, because a dialog still reading has no cards yet and
  // would look idle. After that it stops at the first turn with no busy card, and after 40 turns,
  // about 400 ms, it gives up without failing.
  void settle() {
    for (int i = 0; i < 40; ++i) {
      QTest::qWait(10);
      bool busy = false;
      if (dialog_)
        for (auto* card : dialog_->cards()) busy = busy || card->busy();
      if (i > 5 && !busy) break;
    }
  }
  // A missing label, a hidden one and one without text all give an empty string, so `isEmpty()` on
  // the result means that nothing is shown. The dialog must be open.
  QString text(const char* name) const {
    auto* label = dialog_->findChild<QLabel*>(name);
    return label && label->isVisibleTo(dialog_) ? label->text() : QString();
  }
  // A missing button fails the test but leaves only this helper; the test body goes on with its
  // next line.
  void click(const char* name) {
    auto* button = dialog_->findChild<PosButton*>(name);
    ASSERT_TRUE(button) << name;
    button->click();
    settle();
  }
  void republish(PosSessionPhase phase,
                 QString staffNo = QString::fromLatin1(PosServiceDouble::kStaffNo)) {
    // A new state object is made instead of changing the old one in place, because the session
    // token in the services is the address of this object. The old one is still held while the
    // copy is made, so the two addresses differ.
    auto next = std::make_shared<PosSessionState>(*session_);
    next->phase = phase;
    next->staffNo = staffNo;
    session_ = next;
    dialog_->sessionChanged();
    settle();
  }
  void shoot(const QString& name) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::saveScreenshot(test::renderWithDialog(window_, dialog_), name));
  }

  qint64 billId_ = 0;
  std::shared_ptr<BillAdjustmentRepairActionsProvider> provider_;
  QWidget window_;
  // Becomes null by itself when the dialog is deleted, which `settle()` and `TearDown()` check
  // before they use it.
  QPointer<BillAdjustmentInspectionDialog> dialog_;
};

TEST_F(BillAdjustmentInspectionDialogTest, ADamagedRowIsRestoredFromTheCard) {
  damagedRow("pos-bill-adjust-screen-1");
  open();
  ASSERT_TRUE(dialog_);
  auto* view = dialog_->findChild<QTextEdit*>("bill-adjustment-inspection");
  ASSERT_TRUE(view);
  const QString json = view->toPlainText();
  EXPECT_TRUE(json.contains("\n  \"contract\": \"bill_adjustment_local_inspection_v1\""));
  EXPECT_FALSE(json.contains("pos-bill-adjust-screen-1"));  // the key itself is never shown
  EXPECT_EQ(view->font().pointSize(), 12);
  EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
  ASSERT_EQ(dialog_->cards().size(), 1);
  // The card names its row by the first 12 characters of the key's hash, so staff can refer to a
  // row although the key stays hidden.
  EXPECT_TRUE(text("bill-adjustment-repair-reference")
                  .contains(billAdjustmentOriginalKeyHash("pos-bill-adjust-screen-1").left(12)));
  shoot("bill_adjustment_inspection_damaged");

  click("bill-adjustment-repair-prepare");
  EXPECT_FALSE(text("bill-adjustment-repair-preview").isEmpty());
  shoot("bill_adjustment_inspection_preview");

  // The permission removed and given back: the old preview no longer counts.
  auto withoutRight = std::make_shared<PosSessionState>(*session_);
  // Phase and staff number stay as they were, so the missing permission alone must empty the
  // dialog.
  withoutRight->permissions = {};
  session_ = withoutRight;
  dialog_->sessionChanged();
  settle();
  EXPECT_FALSE(text("bill-adjustment-inspection-unavailable").isEmpty());
  auto withRight = std::make_shared<PosSessionState>(*session_);
  withRight->permissions = {"bill.adjust"};
  session_ = withRight;
  dialog_->sessionChanged();
  settle();
  // The card is back at its first step, so the repair has to be prepared again before it can be
  // confirmed.
  ASSERT_TRUE(dialog_->findChild<PosButton*>("bill-adjustment-repair-prepare"));
  click("bill-adjustment-repair-prepare");
  click("bill-adjustment-repair-confirm");
  EXPECT_FALSE(text("bill-adjustment-repair-done").isEmpty());
  // Restoring mends the stored row but does not settle the adjustment: order 42 still has its
  // unresolved command.
  EXPECT_TRUE(unresolved(42));
}

TEST_F(BillAdjustmentInspectionDialogTest, AnUnrecordedRowIsStoppedFromTheCard) {
  damagedRow("pos-bill-adjust-screen-2");
  open();
  click("bill-adjustment-query");
  EXPECT_FALSE(text("bill-adjustment-query-outcome").isEmpty());
  shoot("bill_adjustment_inspection_not_recorded");
  click("bill-adjustment-unrecorded-stop-confirm");
  settle();
  const QString done = posT("en", "bill_adjustment.unrecorded_stop_done");
  EXPECT_EQ(text("bill-adjustment-inspection-done"), done);
  EXPECT_TRUE(dialog_->cards().isEmpty());  // the record is gone
  // The service double counts the stops by key: one confirmation must reach it exactly once.
  EXPECT_EQ(service.unrecordedAdjustmentStops("pos-bill-adjust-screen-2"), 1);
  // The card shrank with its list: no scroll bar, and the close button in sight.
  auto* scroll = dialog_->card()->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  auto* close = dialog_->findChild<PosButton*>("bill-adjustment-inspection-close");
  ASSERT_TRUE(close);
  // Maps the button's lower edge into the card. With its top at 300 and a height of 40 the result
  // is 340, which must not exceed the card's height, or the button would be cut off.
  EXPECT_LE(close->mapTo(dialog_->card(), QPoint(0, close->height())).y(),
            dialog_->card()->height());
  shoot("bill_adjustment_inspection_stopped");
}

TEST_F(BillAdjustmentInspectionDialogTest, ARequiresActionAnswerOffersTheStop) {
  damagedRow("pos-bill-adjust-screen-3");
  // Set before the dialog opens, so the first query for this key already gets that answer.
  service.requireAdjustmentAction("pos-bill-adjust-screen-3");
  open();
  click("bill-adjustment-query");
  EXPECT_TRUE(dialog_->findChild<PosButton*>("bill-adjustment-unrecorded-stop-confirm"));
}

TEST_F(BillAdjustmentInspectionDialogTest, TheContentFollowsWhoIsSignedIn) {
  damagedRow("pos-bill-adjust-screen-4");
  open();
  ASSERT_EQ(dialog_->cards().size(), 1);
  // The staff number is unchanged here, so the lock alone takes the content away.
  republish(PosSessionPhase::locked);
  EXPECT_FALSE(text("bill-adjustment-inspection-unavailable").isEmpty());
  EXPECT_TRUE(dialog_->cards().isEmpty());
  republish(PosSessionPhase::authenticated, "9999");  // another staff member
  EXPECT_FALSE(text("bill-adjustment-inspection-unavailable").isEmpty());
  republish(PosSessionPhase::authenticated);  // the same one again: read again
  EXPECT_EQ(dialog_->cards().size(), 1);
  EXPECT_TRUE(dialog_->findChild<QTextEdit*>("bill-adjustment-inspection"));
}

TEST_F(BillAdjustmentInspectionDialogTest, NoDialogWithoutTheRight) {
  for (PosSessionPhase phase : {PosSessionPhase::demo, PosSessionPhase::locked}) {
    auto next = std::make_shared<PosSessionState>(*session_);
    next->phase = phase;
    session_ = next;
    // Called directly and not through `open()`, since the refusal is the null result itself: no
    // dialog is made that could show the unavailable line.
    EXPECT_EQ(showBillAdjustmentInspectionDialog(&window_, services()), nullptr);
  }
}

TEST_F(BillAdjustmentInspectionDialogTest, AHundredAndOneRowsShowAPartialList) {
  // Each row has its own key, order and bill, with orders 1000 to 1100 and bills 5000 to 5100. The
  // rows are undamaged and exist only in the journal; 101 is one more than the 100 cards expected
  // below.
  for (int i = 0; i < 101; ++i) {
    awaitTask(journal_->prepare(BillAdjustmentCommand(
        {QStringLiteral("pos-bill-adjust-many-%1").arg(i), scope(), 1000 + i, 5000 + i, shiftId_,
         5000, 500, "EUR", "discount", "Guest complaint"})));
  }
  open();
  EXPECT_FALSE(text("bill-adjustment-inspection-partial").isEmpty());
  EXPECT_EQ(dialog_->cards().size(), 100);
}

}  // namespace
}  // namespace pos
