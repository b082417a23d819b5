// The historical refund dialog on real widgets against the service double: choosing a refund,
// spreading it over items, what may be pressed while busy or without the right, and the plain
// unavailable view after the access changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/features/refunds/presentation/historical_refund_dialog.h"
#include "apps/pos/features/refunds/presentation/refund_items_editor.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/refunds/history_rig_test.h"
#include "tests/apps/pos/features/refunds/presentation/refund_widget_support.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

// Opens the historical refund dialog for order 11 and drives it by object name, as clicks and
// typing would. The order is built by hand and names bill 70 and payments 88 and 89, the ones the
// seeded review refers to. open() and click() wait until the controller is no longer busy, so a
// test reads the phase and the widgets after the answers arrived. Tests change rights, shift or
// the seeded bill through the shared rig and double, and the dialog's callback leaves its outcome
// in result_, which is empty until then.
CheckoutOrder historyOrder() {
  CheckoutOrder order;
  order.id = test::kHistoryOrderId;
  order.orderNo = QStringLiteral("A11");
  order.currency = QStringLiteral("EUR");
  order.billIds = {test::kHistoryBillId};
  CheckoutPaymentFact first;
  first.id = 88;
  CheckoutPaymentFact second;
  second.id = 89;
  order.paymentFacts = {first, second};
  return order;
}

class HistoricalRefundDialogTest : public test::HistoryRigTest {
 protected:
  void SetUp() override {
    HistoryRigTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // setup would go on with no rig.
    if (HasFatalFailure()) return;
    test::showRefundTestWindow(window_);
  }
  void TearDown() override {
    // Deleting the dialog here keeps it from outliving result_, which its callback writes and
    // which is destroyed before window_. The QPointer is null when the dialog is already gone.
    if (dialog_) delete dialog_.data();
  }
  void open(CheckoutOrder order = historyOrder()) {
    HistoricalRefundDialogServices services;
    services.access = rig_->access;
    services.journal = rig_->journal;
    // Clears the outcome of an earlier dialog, so that a test opening two cannot read the first
    // one's result as the second's.
    result_.reset();
    dialog_ = showHistoricalRefundDialog(&window_, services, order, QStringLiteral("en"),
                                         [this](bool recorded) { result_ = recorded; });
    settle();
  }
  void settle() {
    // The dialog may disappear during the wait, for instance after the close button, so it is
    // tested before its controller is asked.
    test::settleWhile([this] { return dialog_ && dialog_->controller()->busy(); });
  }
  PosButton* button(const char* name) const {
    return dialog_ ? dialog_->findChild<PosButton*>(name) : nullptr;
  }
  bool shown(const char* name) const {
    QWidget* widget = dialog_ ? dialog_->findChild<QWidget*>(name) : nullptr;
    // Visibility is taken relative to the dialog, so it does not depend on the window being on
    // screen. A missing widget counts as not shown, like a hidden one.
    return widget && widget->isVisibleTo(dialog_);
  }
  QString label(const char* name) const {
    auto* found = dialog_->findChild<QLabel*>(name);
    return found ? found->text() : QString();
  }
  void click(const char* name) {
    PosButton* found = button(name);
    // The assertion leaves only this helper; the calling test carries on after the failure.
    ASSERT_TRUE(found) << name;
    found->click();
    settle();
  }
  // Looked up on each call, so a test need not keep a pointer across a change of refund.
  RefundItemsEditor* editor() const { return dialog_->findChild<RefundItemsEditor*>(); }
  HistoricalRefundPhase phase() const { return dialog_->controller()->state().phase; }

  QWidget window_;
  QPointer<HistoricalRefundDialog> dialog_;
  std::optional<bool> result_;
};

TEST_F(HistoricalRefundDialogTest, SpreadsARefundOverItemsAndClosesWithTrue) {
  open();
  ASSERT_EQ(phase(), HistoricalRefundPhase::ready);
  EXPECT_TRUE(shown("historical-refund-61"));
  EXPECT_TRUE(shown("historical-refund-62"));
  EXPECT_FALSE(shown("historical-refund-submit"));
  click("historical-refund-61");
  ASSERT_TRUE(editor());
  EXPECT_EQ(editor()->objectName(), "historical-items-61");
  // Submit is enabled as soon as a refund is chosen, before a reason or an amount is entered.
  EXPECT_TRUE(button("historical-refund-submit")->isEnabled());
  dialog_->reasonText()->setText(QStringLiteral("wrong dish"));
  editor()->row(501)->check()->click();
  // 2.00 is 200 minor units, the whole of refund 61, placed on the soup that cost 600.
  editor()->row(501)->text()->setText(QStringLiteral("2.00"));
  QApplication::processEvents();

  // Another refund clears the reason and the amounts.
  click("historical-refund-62");
  EXPECT_TRUE(dialog_->reasonText()->text().isEmpty());
  EXPECT_TRUE(dialog_->controller()->state().amounts.isEmpty());
  ASSERT_TRUE(editor());
  EXPECT_FALSE(editor()->row(501));  // refund 62 was made for order 12: only the tea
  click("historical-refund-61");
  dialog_->reasonText()->setText(QStringLiteral("wrong dish"));
  editor()->row(501)->check()->click();
  editor()->row(501)->text()->setText(QStringLiteral("2.00"));
  QApplication::processEvents();
  EXPECT_TRUE(test::saveScreenshot(test::renderWithDialog(window_, dialog_),
                                   QStringLiteral("historical_refund_dialog_form")));
  click("historical-refund-submit");
  EXPECT_EQ(phase(), HistoricalRefundPhase::done);
  EXPECT_EQ(label("historical-done"), posT("en", "history.done"));
  EXPECT_FALSE(shown("historical-refund-check"));
  EXPECT_FALSE(shown("historical-refund-retry"));
  click("historical-close");
  // Comparing the optional with true also fails when the callback never ran.
  EXPECT_EQ(result_, true);
}

TEST_F(HistoricalRefundDialogTest, WithoutTheRightOrAShiftNothingCanBeSubmitted) {
  // Each pass breaks one condition only: first the checkout right is missing with shift 5 in
  // place, then both rights are there but the shift is 0.
  for (const bool withShift : {true, false}) {
    rig_->session->permissions = {QStringLiteral("bill.read")};
    if (!withShift) {
      rig_->session->permissions.append(QStringLiteral("bill.checkout"));
      rig_->setShift(0);
    }
    open();
    click("historical-refund-61");
    // Choosing a refund and seeing its items still works in both passes; only submitting is
    // barred.
    ASSERT_TRUE(editor()) << withShift;
    ASSERT_TRUE(button("historical-refund-submit"));
    EXPECT_FALSE(button("historical-refund-submit")->isEnabled()) << withShift;
    dialog_->finish();
  }
}

TEST_F(HistoricalRefundDialogTest, BusyRefusesEveryButtonAndTheBackAction) {
  // Holding the answer to the bill request keeps the controller busy until releaseHeld().
  service_.scriptFault("GET", QStringLiteral("/v2/pos/settlement-bills/70"),
                       PosDoubleFault::hold());
  // The dialog is shown without open(), whose settle() would wait for the very answer that is
  // being held.
  HistoricalRefundDialogServices services;
  services.access = rig_->access;
  services.journal = rig_->journal;
  dialog_ = showHistoricalRefundDialog(&window_, services, historyOrder(), QStringLiteral("en"),
                                       [this](bool recorded) { result_ = recorded; });
  QElapsedTimer waited;
  // Waits at most 5000 ms for the request to reach the double, so the busy checks run while it is
  // really under way.
  waited.start();
  while (service_.heldCount() == 0 && waited.elapsed() < 5000) QTest::qWait(5);
  ASSERT_TRUE(dialog_->controller()->busy());
  EXPECT_FALSE(button("historical-close")->isEnabled());
  QTest::keyClick(dialog_, Qt::Key_Escape);
  dialog_->reject();
  QApplication::processEvents();
  EXPECT_TRUE(dialog_);
  // Tests that the optional is empty, meaning no outcome was reported; it would also reject a
  // reported false only by its presence.
  EXPECT_FALSE(result_);
  service_.releaseHeld();
  settle();
  EXPECT_EQ(phase(), HistoricalRefundPhase::ready);
  EXPECT_TRUE(button("historical-close")->isEnabled());
}

TEST_F(HistoricalRefundDialogTest, AnAccessChangeLeavesOnlyTheUnavailableText) {
  open();
  ASSERT_EQ(phase(), HistoricalRefundPhase::ready);
  // The rig tells nobody about the new shift, so the test has to call accessChanged() itself.
  rig_->setShift(9);
  dialog_->accessChanged();
  QApplication::processEvents();
  EXPECT_EQ(label("historical-message"), posT("en", "history.unavailable"));
  EXPECT_FALSE(shown("historical-refund-61"));
  EXPECT_TRUE(shown("historical-close"));
  EXPECT_FALSE(shown("historical-help"));
  click("historical-close");
  EXPECT_EQ(result_, false);
}

TEST_F(HistoricalRefundDialogTest, AReviewWithNothingToDoAndAnOrderWithoutBills) {
  // Puts bill 70 again before the dialog opens, now with an empty review whose status is
  // not_needed.
  service_.putBill(R"({"id":70,"currency":"EUR","bill_no":"B-70","status":"paid",
    "total_minor":1500,"paid_minor":1500,"refunded_minor":0,"items":[],"refunds":[],
    "refund_attribution_review":{"contract":"refund_attribution_review_v1","currency":"EUR",
      "status":"not_needed","reason":"","unattributed_minor":0,"refunds":[]}})");
  open();
  EXPECT_EQ(label("historical-none"), posT("en", "history.none"));
  EXPECT_FALSE(shown("historical-refund-61"));
  dialog_->finish();
  CheckoutOrder billless = historyOrder();
  billless.billIds.clear();
  // Forgets the requests of the first dialog, so the empty list below speaks for the order without
  // bills alone.
  service_.clearRequests();
  open(billless);
  // With no bill to ask for, no load starts and the phase stays idle, yet the dialog can be
  // closed.
  EXPECT_EQ(phase(), HistoricalRefundPhase::idle);
  EXPECT_TRUE(service_.requests().isEmpty());
  EXPECT_TRUE(button("historical-close")->isEnabled());
}

}  // namespace
}  // namespace pos
