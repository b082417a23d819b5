// Tip selection against the service double's payment previews: the controller's generations,
// the revalidation before paying, and the dialog on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "apps/pos/features/checkout/presentation/tip_selection_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos {
namespace {

using test::awaitTask;

// The 610 in this path is the bill that SetUp stores and `target_` names. If they drift apart, the
// scripted faults no longer meet the controller's requests, and the check that no preview was
// requested would pass for the wrong reason.
const QString kPreviews = QStringLiteral("/v2/pos/settlement-bills/610/payment-previews");

class TipSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NE(service_.listen(0), 0);
    const qint64 shift = service_.openShiftFor(PosServiceDouble::kTerminalId, 0);
    rig_ = std::make_unique<test::SettlementRig>(dir_.path(), service_, shift);
    // An open, wholly unpaid bill whose total of 2000 equals the target's meal amount, so a
    // previewed payment is 2000 plus the tip.
    ASSERT_TRUE(service_.putBill(
        R"({"id":610,"bill_no":"B610","status":"open","split_mode":"none","currency":"EUR",)"
        R"("order_ids":[61],"total_minor":2000,"paid_minor":0,"items":[],"payers":[]})"));
    target_.billId = 610;
    target_.method.id = PosServiceDouble::kCashMethodId;
    target_.method.code = "cash";
    target_.method.name = "Cash";
    target_.method.provider = "manual";
    target_.method.tippingAvailable = true;
    target_.mealAmountMinor = 2000;
    target_.currency = "EUR";
    // Scope and shift come from the rig the controller runs against; a target with a different
    // shift is refused before any request.
    target_.scopeKey = rig_->scope();
    target_.shiftId = shift;
  }

  // The dialog of the test's target over `host`, shown at the terminal's size.
  TipSelectionDialog* openDialog(QWidget& host) {
    host.resize(1280, 720);
    // Shown before the dialog is made, because `isVisible()` on a child widget is true only while
    // its ancestors are shown too.
    host.show();
    auto options = rig_->options();
    return showTipSelectionDialog(&host, "en", target_, options.repository, options.context);
  }
  std::unique_ptr<TipSelectionController> make(const TipSelectionTarget& target) {
    auto options = rig_->options();
    return std::make_unique<TipSelectionController>(target, options.repository, options.context);
  }

  // Polls while `qWait` runs the event loop, for about a second at most. Idle alone is not enough:
  // a controller with neither preview nor error has not answered yet. Running out of time is
  // silent, so callers must check the state themselves.
  static void settle(const TipSelectionController& controller) {
    for (int i = 0; i < 200; ++i) {
      QTest::qWait(5);
      if (!controller.state().busy &&
          (controller.state().preview || !controller.state().errorKey.isEmpty()))
        return;
    }
  }

  // Members are destroyed in reverse order, so the rig goes first, while the service and the
  // folder it was built on still exist.
  QTemporaryDir dir_;
  PosServiceDouble service_;
  std::unique_ptr<test::SettlementRig> rig_;
  TipSelectionTarget target_;
};

TEST_F(TipSelectionTest, ReviewsNoTipThenACustomTip) {
  auto controller = make(target_);
  // No review is asked for here: the controller fetches its first preview by itself, with a tip of
  // 0.
  settle(*controller);
  ASSERT_TRUE(controller->state().preview);
  EXPECT_EQ(controller->state().preview->tipAmountMinor, 0);
  EXPECT_TRUE(controller->state().tipAvailable);
  // A decimal comma is accepted: "2,50" is 250 minor units, and 2000 + 250 gives the 2250 below.
  // Typing alone already drops the old preview, so an amount that no longer matches the field
  // cannot be confirmed.
  controller->input("2,50");
  EXPECT_FALSE(controller->state().preview);
  awaitTask(controller->review());
  ASSERT_TRUE(controller->state().preview);
  EXPECT_EQ(controller->state().preview->amountMinor, 2250);
  // Text that is no amount ends in an error and also withdraws the tip option.
  controller->input("abc");
  awaitTask(controller->review());
  EXPECT_EQ(controller->state().errorKey, "tipping.changed");
  EXPECT_FALSE(controller->state().tipAvailable);
}

TEST_F(TipSelectionTest, AnAnswerToAnEarlierReviewIsDropped) {
  auto controller = make(target_);
  settle(*controller);
  controller->input("2.50");
  service_.scriptFault("POST", kPreviews, PosDoubleFault::hold());
  // Kept rather than awaited, since this review cannot finish while its answer is held.
  auto reviewing = controller->review();
  // The first request must have reached the service before the second choice is made; otherwise
  // the two would not overlap.
  for (int i = 0; i < 100 && service_.heldCount() == 0; ++i) QTest::qWait(5);
  awaitTask(controller->withoutTip());  // the cashier chose again meanwhile
  ASSERT_TRUE(controller->state().preview);
  // The answer for the 250 tip arrives only now, after the one without a tip. It must neither
  // replace that preview nor leave the controller busy.
  service_.releaseHeld();
  awaitTask(std::move(reviewing));
  ASSERT_TRUE(controller->state().preview);
  EXPECT_EQ(controller->state().preview->tipAmountMinor, 0);
  EXPECT_FALSE(controller->state().busy);
}

TEST_F(TipSelectionTest, ChangedShiftOrMethodWithoutTipsRefusesAtOnce) {
  TipSelectionTarget changed = target_;
  changed.shiftId += 1;
  TipSelectionTarget noTips = target_;
  noTips.method.tippingAvailable = false;
  // Each target differs from the good one in a single field, so each refusal has one cause.
  for (const TipSelectionTarget& target : {changed, noTips}) {
    auto controller = make(target);
    settle(*controller);
    EXPECT_EQ(controller->state().errorKey, "tipping.changed");
    EXPECT_FALSE(controller->state().preview);
  }
  // Both refusals were decided locally, without asking the service.
  EXPECT_TRUE(service_.requestsTo(kPreviews).isEmpty());
}

TEST_F(TipSelectionTest, RevalidationRefusesAPreviewTheServiceNoLongerPrices) {
  auto controller = make(target_);
  settle(*controller);
  ASSERT_TRUE(controller->state().preview);
  const CheckoutPaymentPreview preview = *controller->state().preview;
  auto same = awaitTask(revalidatePaymentPreview(rig_->repository, preview));
  EXPECT_TRUE(same.isSuccess());
  // Stored under the same id with a total of 2100, so the preview taken at 2000 no longer matches.
  ASSERT_TRUE(service_.putBill(
      R"({"id":610,"bill_no":"B610","status":"open","split_mode":"none","currency":"EUR",)"
      R"("order_ids":[61],"total_minor":2100,"paid_minor":0,"items":[],"payers":[]})"));
  auto changed = awaitTask(revalidatePaymentPreview(rig_->repository, preview));
  ASSERT_FALSE(changed.isSuccess());
  EXPECT_EQ(changed.failure()->code(), "PAYMENT_PREVIEW_CHANGED");
  // A refusal by the service itself keeps its own code and is not reported as a changed preview.
  service_.scriptFault("POST", kPreviews,
                       PosDoubleFault::errorBody(409, R"({"code":"BILL_NOT_PAYABLE"})"));
  auto refused = awaitTask(revalidatePaymentPreview(rig_->repository, preview));
  ASSERT_FALSE(refused.isSuccess());
  EXPECT_EQ(refused.failure()->code(), "BILL_NOT_PAYABLE");
}

TEST_F(TipSelectionTest, DialogReturnsTheConfirmedPreview) {
  QWidget host;
  TipSelectionDialog* dialog = openDialog(host);
  // The outer optional tells whether the signal came at all, the inner one whether it carried a
  // preview; a cancelled dialog would fill only the outer.
  std::optional<std::optional<CheckoutPaymentPreview>> chosen;
  QObject::connect(dialog, &TipSelectionDialog::chosen,
                   [&chosen](std::optional<CheckoutPaymentPreview> preview) { chosen = preview; });
  settle(dialog->controller());
  auto* confirm = dialog->findChild<QAbstractButton*>("tip-confirm");
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(confirm->isEnabled());
  // The terminal's own input field with the amount keypad, not the platform's text editing.
  auto* custom = dialog->findChild<PosVirtualInputField*>("voluntary-tip-input");
  ASSERT_TRUE(custom);
  EXPECT_TRUE(custom->isVisible());
  // Typed on the on-screen decimal keyboard, as on a counter without a hardware keyboard.
  QTest::mouseClick(custom, Qt::LeftButton);
  PosVirtualKeyboardDialog* keyboard = nullptr;
  ASSERT_TRUE(pos::test::waitUntil([&] {
    // Looked up anew on each poll, as the keyboard may not exist right after the click.
    keyboard =
        dialog->window()->findChild<PosVirtualKeyboardDialog*>("pos-virtual-keyboard-decimal");
    return keyboard && keyboard->isVisible();
  }));
  QTest::mouseClick(keyboard->findChild<QAbstractButton*>("pos-virtual-key-3"), Qt::LeftButton);
  QTest::mouseClick(keyboard->findChild<QAbstractButton*>("pos-virtual-keyboard-done"),
                    Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil([&] { return custom->controller()->text() == "3"; }));
  // The typed tip has no preview yet, so confirming stays blocked until the review below brings
  // one.
  EXPECT_FALSE(confirm->isEnabled());
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("tip-review"), Qt::LeftButton);
  settle(dialog->controller());
  EXPECT_TRUE(confirm->isEnabled());
  // Lets pending events run before positions are measured.
  QTest::qWait(0);
  // The dialog chrome every other dialog has: a card 460 wide inside the window, every button
  // whole on it.
  EXPECT_EQ(dialog->card()->width(), 460);
  const QRect card = dialog->card()->geometry();
  EXPECT_TRUE(QRect(QPoint(0, 0), host.size()).contains(card));
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    if (!button->isVisible()) continue;
    // Button positions are relative to their own parents, so they are mapped to the dialog before
    // being compared with the card.
    const QRect shown(button->mapTo(dialog, QPoint(0, 0)), button->size());
    EXPECT_TRUE(card.contains(shown)) << button->objectName().toStdString();
  }
  EXPECT_TRUE(test::saveScreenshot(dialog->grab().toImage(), "tip-selection-dialog"));
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(chosen && *chosen);
  // The "3" typed means 3.00, or 300 minor units.
  EXPECT_EQ((*chosen)->tipAmountMinor, 300);
}

TEST_F(TipSelectionTest, EscapeCancelsWithNothingChosen) {
  QWidget host;
  TipSelectionDialog* dialog = openDialog(host);
  // Counted because an empty `chosen` looks the same whether the dialog answered with nothing or
  // never answered.
  int answers = 0;
  std::optional<CheckoutPaymentPreview> chosen;
  QObject::connect(dialog, &TipSelectionDialog::chosen,
                   [&](std::optional<CheckoutPaymentPreview> preview) {
                     ++answers;
                     chosen = preview;
                   });
  // Waits for the first preview, so that Escape has one it could wrongly hand back.
  settle(dialog->controller());
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(chosen);
}

}  // namespace
}  // namespace pos
