// The bill merge dialog on real widgets against the service double: selection, review and a
// confirmed merge, recovery on opening, what is refused while busy, the error text rule and a
// 401 that signs the staff out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/presentation/bill_merge_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/bill_adjustment/bill_merge_world.h"
#include "tests/apps/pos/features/bill_adjustment/presentation/bill_dialog_settle.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/themed_test_window.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;
using MergePhase = BillMergePhase;

// Runs a real controller and dialog against the service double, with a journal that can already
// hold a merge. Tests follow the controller's phase and what the widgets show side by side, since
// the two must agree.
class BillMergeDialogTest : public test::MergeWorld {
 protected:
  void SetUp() override {
    MergeWorld::SetUp();
    // Only the orders of each test are offered: the seeded ones read as paid.
    const nlohmann::ordered_json all = awaitTask(orders_->list(1, 500, QString(), QString()));
    for (nlohmann::ordered_json order : all["items"]) {
      order["payment_status"] = "paid";
      // A fatal failure in `SetUp()` keeps the test body from running, so no test starts with
      // unexpected orders on offer.
      ASSERT_TRUE(service.putOrder(QByteArray::fromStdString(order.dump())));
    }
    // Must come after the loop above, which would otherwise mark these two orders as paid as well.
    seedTwoOrders();
    // Forgets the requests made while seeding, so a test that expects no request to a path sees
    // only what the dialog sent.
    service.clearRequests();
    window_.resize(1280, 720);
    test::showThemedTestWindow(window_);
  }
  // Orders 41 and 42 with the open bills 17 and 23.
  void seedTwoOrders() {
    putMergeOrder(41, {{17, "open"}});
    putMergeOrder(42, {{23, "open"}});
    putMergeBill(17, {41});
    putMergeBill(23, {42});
  }
  void TearDown() override {
    // The dialog goes before the controller, because it was given only a plain pointer to it.
    if (dialog_) delete dialog_.data();
    controller_.reset();
  }

  void open() {
    // Replaces and destroys an earlier controller, so a dialog opened before must be closed by
    // then.
    controller_ = makeMergeController();
    BillMergeDialogServices services;
    services.controller = controller_.get();
    // Records each sign-out with its scope, or "(none)" if it came without one, so tests can check
    // both how often and for whom.
    services.handleUnauthorized = [this](const std::optional<QString>& scope) {
      signedOut_.append(scope.value_or(QStringLiteral("(none)")));
    };
    dialog_ = showBillMergeDialog(&window_, services, "en");
    QObject::connect(dialog_, &BillMergeDialog::completed,
                     [this](std::optional<bool> merged) { completed_ = merged; });
    settle();
  }
  // Runs the event loop until the controller and the dialog are at rest.
  void settle() {
    // A dialog that is already gone counts as being at rest, so this can also follow a press that
    // closes it.
    test::settleBillDialog([this] { return !dialog_ || !dialog_->busy(); });
  }
  const BillMergeState& state() const { return controller_->state(); }
  PosButton* button(const char* name) const { return dialog_->findChild<PosButton*>(name); }
  bool shown(const char* name) const {
    auto* widget = dialog_->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(dialog_);
  }
  QString text(const char* name) const {
    auto* label = dialog_->findChild<QLabel*>(name);
    return label && label->isVisibleTo(dialog_) ? label->text() : QString();
  }
  // Null when the order is not on offer; the tests also use this to see that the selection is not
  // on screen at all.
  QCheckBox* orderBox(qint64 id) const {
    return dialog_->findChild<QCheckBox*>(QStringLiteral("merge-order-%1").arg(id));
  }
  // Not for a press whose request is held back: the dialog would stay busy and `settle()` would
  // wait its full ten seconds. Such tests press the button directly and wait for `heldCount()`.
  void click(const char* name) {
    button(name)->click();
    settle();
  }
  void tick(qint64 id) {
    // Toggles the box, so a second tick of the same order takes it out again.
    orderBox(id)->click();
    QApplication::processEvents();
  }
  void escape() {
    QTest::keyClick(dialog_, Qt::Key_Escape);
    QApplication::processEvents();
  }
  void shoot(const QString& name) {
    QCoreApplication::processEvents();  // the card is measured again on the next turn
    // A visible scroll bar means that the content did not fit, so each screenshot also checks the
    // layout in the 1280 by 720 window.
    for (const QScrollBar* bar : dialog_->findChildren<QScrollBar*>())
      EXPECT_FALSE(bar->isVisible()) << name.toStdString();
    EXPECT_LE(dialog_->findChild<QWidget*>("merge-actions")->window()->width(), 1280);
    EXPECT_TRUE(test::saveScreenshot(test::renderWithDialog(window_, dialog_), name));
  }
  // Bill 17 of order 41 is the one merged into; bill 23 is the one it takes up.
  QString mergePath() const { return QStringLiteral("/v2/pos/settlement-bills/17/merge"); }

  QWidget window_;
  std::unique_ptr<BillMergeController> controller_;
  QPointer<BillMergeDialog> dialog_;
  QStringList signedOut_;
  // The outer optional tells whether `completed` was emitted, the inner one is what it carried.
  // Closing after a merge gives an inner true, leaving without one an empty inner value.
  std::optional<std::optional<bool>> completed_;
};

TEST_F(BillMergeDialogTest, SelectReviewAndMerge) {
  open();
  ASSERT_EQ(state().phase, MergePhase::selecting);
  ASSERT_TRUE(orderBox(41));
  ASSERT_TRUE(orderBox(42));
  EXPECT_TRUE(button("merge-prepare")->isVisibleTo(dialog_));
  EXPECT_FALSE(button("merge-prepare")->isEnabled());
  tick(41);
  EXPECT_TRUE(orderBox(41)->isChecked());
  EXPECT_FALSE(button("merge-prepare")->isEnabled());  // one order is not enough
  tick(42);
  EXPECT_TRUE(button("merge-prepare")->isEnabled());
  shoot("bill_merge_selecting");

  click("merge-prepare");
  ASSERT_EQ(state().phase, MergePhase::review);
  EXPECT_FALSE(orderBox(41));
  EXPECT_EQ(text("merge-review-title"), posT("en", "merge.review_hint"));
  // The sum covers both bills, in minor units; the merged bill must show the same 2000 after the
  // confirmation.
  EXPECT_EQ(text("merge-sum"), formatMoneyMinor(2000, "EUR"));
  EXPECT_TRUE(button("merge-revise")->isVisibleTo(dialog_));
  EXPECT_TRUE(button("merge-confirm")->isEnabled());
  shoot("bill_merge_review");
  click("merge-revise");
  EXPECT_EQ(state().phase, MergePhase::selecting);
  // Going back keeps the ticks, which is why the review can be prepared again without choosing the
  // orders anew.
  EXPECT_TRUE(orderBox(42)->isChecked());
  click("merge-prepare");

  click("merge-confirm");
  ASSERT_EQ(state().phase, MergePhase::done);
  EXPECT_EQ(text("merge-done"), posT("en", "merge.done"));
  EXPECT_EQ(text("merge-result-number"), "B17");
  EXPECT_EQ(text("merge-result-total"), formatMoneyMinor(2000, "EUR"));
  EXPECT_FALSE(button("merge-refresh")->isVisibleTo(dialog_));
  shoot("bill_merge_done");
  click("merge-close");
  ASSERT_TRUE(completed_);
  EXPECT_EQ(*completed_, std::optional<bool>(true));
}

TEST_F(BillMergeDialogTest, AnUnresolvedMergeOpensInRecoveryOnly) {
  // Only the journal knows this merge: it is written before the dialog opens and nothing has been
  // sent, as when a merge was begun and its outcome never learned.
  awaitTask(
      mergeJournal_->prepare(BillMergeCommand(QStringLiteral("pos-merge-bills-held"), scope(), 41,
                                              17, {23}, shiftId_, kBillMergeReasonMergeBills)));
  open();
  ASSERT_EQ(state().phase, MergePhase::recovery);
  // The unresolved merge comes first: the order list is not even requested.
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/v2/pos/orders")).isEmpty());
  EXPECT_FALSE(orderBox(41));
  EXPECT_EQ(text("merge-review-title"), posT("en", "merge.recovery"));
  EXPECT_EQ(text("merge-hint"), posT("en", "merge.recovery_hint"));
  EXPECT_TRUE(text("merge-sum").isEmpty());
  EXPECT_TRUE(button("merge-retry")->isVisibleTo(dialog_));
  EXPECT_TRUE(button("merge-retry")->isEnabled());
  EXPECT_FALSE(button("merge-confirm")->isVisibleTo(dialog_));
  EXPECT_FALSE(button("merge-prepare")->isVisibleTo(dialog_));
  EXPECT_FALSE(button("merge-revise")->isVisibleTo(dialog_));
  shoot("bill_merge_recovery");
  click("merge-retry");
  ASSERT_EQ(state().phase, MergePhase::done);
  // The retry sends the key stored in the journal and not a new one, so the service can recognise
  // it as the same merge and not carry it out twice.
  EXPECT_EQ(QString::fromUtf8(service.requestsTo(mergePath()).last().header("Idempotency-Key")),
            "pos-merge-bills-held");
}

TEST_F(BillMergeDialogTest, NothingReactsWhileARequestRuns) {
  open();
  tick(41);
  tick(42);
  click("merge-prepare");
  // Holds back the answer to the merge, which keeps the dialog in its submitting phase until
  // `releaseHeld()`. It must be set before the press that sends the request.
  service.scriptFault("POST", mergePath(), PosDoubleFault::hold());
  button("merge-confirm")->click();
  QTRY_COMPARE(service.heldCount(), 1);
  ASSERT_EQ(state().phase, MergePhase::submitting);
  EXPECT_TRUE(shown("merge-progress"));
  EXPECT_FALSE(button("merge-close")->isEnabled());
  EXPECT_FALSE(button("merge-refresh")->isVisibleTo(dialog_));
  EXPECT_FALSE(dialog_->header()->isEnabled());
  shoot("bill_merge_submitting");
  // Three ways out are tried, the close button, the header's button and Escape; none may close the
  // dialog or report a result while the merge is under way.
  button("merge-close")->click();
  dialog_->header()->closeButton()->click();
  escape();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(completed_);
  service.releaseHeld();
  settle();
  EXPECT_EQ(state().phase, MergePhase::done);

  // While a page loads, the order rows take no taps.
  dialog_->close();
  // Closing the finished dialog has reported its merge. Without this reset the checks at the end
  // could be met by that first dialog and not the second.
  completed_.reset();
  // The first merge has changed these orders and bills, so they are put back as open before the
  // second dialog reads them.
  seedTwoOrders();
  open();
  service.scriptFault("GET", "/v2/pos/orders", PosDoubleFault::hold());
  button("merge-refresh")->click();
  QTRY_COMPARE(service.heldCount(), 1);
  EXPECT_EQ(state().phase, MergePhase::loading);
  escape();
  EXPECT_TRUE(dialog_->isVisible());
  service.releaseHeld();
  settle();
  ASSERT_TRUE(orderBox(41));
  // Preparing the review reads the orders one by one, so holding order 41 stops it halfway with
  // the rows still on screen.
  service.scriptFault("GET", "/v2/pos/orders/41", PosDoubleFault::hold());
  tick(41);
  tick(42);
  button("merge-prepare")->click();
  QTRY_COMPARE(service.heldCount(), 1);
  EXPECT_FALSE(orderBox(41)->isEnabled());
  // Order 42 is already ticked, so a press that got through would take it out of the selection; it
  // must still be there.
  orderBox(42)->click();
  EXPECT_TRUE(state().selected.contains(42));
  service.releaseHeld();
  settle();
  EXPECT_EQ(state().phase, MergePhase::review)
      << (state().error ? state().error->messageKey().toStdString() : "");
  escape();
  EXPECT_FALSE(dialog_);  // closed by the back action once at rest
  ASSERT_TRUE(completed_);
  // Tests the inner optional, so it holds only if the dialog reported no value; a reported false
  // would fail here.
  EXPECT_FALSE(*completed_);
}

TEST_F(BillMergeDialogTest, ErrorsAreShownByTheirKindAndA401SignsOut) {
  open();
  tick(41);
  tick(42);
  click("merge-prepare");
  service.scriptFault("POST", mergePath(),
                      PosDoubleFault::errorBody(
                          409, R"({"code":"BILL_LOCKED","message":"The bill is being paid."})"));
  click("merge-confirm");
  // A refusal by name ends the merge: shown, nothing left to retry.
  ASSERT_EQ(state().phase, MergePhase::selecting);
  EXPECT_FALSE(state().command);
  EXPECT_FALSE(unresolvedMerge());
  // The expected text is built from the error code and the state's message key; the sentence in
  // the answer's body is not used for it.
  EXPECT_EQ(text("merge-error"),
            posApiErrorText(u"en", QStringLiteral("BILL_LOCKED"), state().error->messageKey()));
  shoot("bill_merge_service_error");

  click("merge-refresh");
  // Ticking toggles, so this relies on the refresh having left both orders unticked.
  tick(41);
  tick(42);
  click("merge-prepare");
  // Unlike the refusal above, a 503 does not tell whether the merge took place, so the command is
  // kept and the dialog goes into recovery.
  service.scriptFault(
      "POST", mergePath(),
      PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Down."})"));
  click("merge-confirm");
  ASSERT_EQ(state().phase, MergePhase::recovery);
  service.scriptFault("POST", mergePath(),
                      PosDoubleFault::errorBody(401, R"({"code":"UNAUTHORIZED","message":"No."})"));
  click("merge-retry");
  ASSERT_EQ(signedOut_.size(), 1);
  // The sign-out names the scope the request was made for, not just that someone must go.
  EXPECT_NE(signedOut_[0], "(none)");

  // Changes the shift behind the controller's back; `sourcesChanged()` then makes it compare its
  // context again. This must show an error but must not sign anyone out a second time.
  shiftId_ = 0;
  controller_->sourcesChanged();
  settle();
  EXPECT_EQ(text("merge-error"), posT("en", "merge.context_changed"));
  EXPECT_TRUE(text("merge-empty").isEmpty() || state().orders.isEmpty());
  shoot("bill_merge_context_changed");
  EXPECT_EQ(signedOut_.size(), 1);
}

TEST_F(BillMergeDialogTest, AManagerAbandonsAnUnprovenMerge) {
  awaitTask(
      mergeJournal_->prepare(BillMergeCommand(QStringLiteral("pos-merge-bills-held"), scope(), 41,
                                              17, {23}, shiftId_, kBillMergeReasonMergeBills)));
  open();
  // A successful status with the wrong content: the answer is bill 23, while the merge was into
  // bill 17. It proves nothing about the merge, so the command stays unresolved and may be
  // abandoned.
  service.scriptFault("POST", mergePath(),
                      PosDoubleFault::answer(200, "application/json", service.billJson(23)));
  click("merge-retry");
  ASSERT_EQ(state().abandonableKey, QStringLiteral("pos-merge-bills-held"));
  EXPECT_TRUE(button("merge-abandon")->isVisibleTo(dialog_));
  EXPECT_EQ(button("merge-abandon")->text(), "Abandon with a manager");
  shoot("bill_merge_abandonable");
  // Starts after the manager check, with a manager already verified who holds "bill.checkout", so
  // only the abandoning itself is tested.
  awaitTask(controller_->abandonVerified(
      PosVerifiedManager{QStringLiteral("M1"), {QStringLiteral("bill.checkout")}}));
  settle();
  EXPECT_EQ(state().phase, MergePhase::selecting);
  EXPECT_FALSE(button("merge-abandon")->isVisibleTo(dialog_));
  // The journal has let go of the command too, so the next opening would not start in recovery for
  // it.
  EXPECT_FALSE(unresolvedMerge());
}

}  // namespace
}  // namespace pos
