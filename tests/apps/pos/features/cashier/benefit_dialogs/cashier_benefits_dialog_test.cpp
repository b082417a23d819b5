// The benefits dialog and its panels on Qt's offscreen platform, over a signed-in cashier and
// the service double: what the staff member may do, where each action goes, and what the
// panels show back.
#include <QDir>
#include <QTabBar>

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_discount_policy_controller.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/domain/cashier_benefit_input.h"
#include "apps/pos/features/cashier/presentation/cashier_chip.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_order_panel.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_promotion_panel.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/discount_policy_notice.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/cashier/dialogs/cashier_dialogs_fixture.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::cashier_test {
namespace {

// A coroutine with nothing to wait for: its task already holds the answer when the caller receives
// it. The dialog expects a task from its confirm hook, so a plain bool would not fit there.
QCoro::Task<bool> answerWith(bool answer) { co_return answer; }
// The co_return after the throw is never reached, but it is what makes this function a coroutine.
// The exception is therefore kept in the task and comes out where the task is awaited. Without it
// the throw would leave the call itself, before the caller had a task at all.
QCoro::Task<> failWithError(PosApiException error) {
  throw error;
  co_return;
}
QCoro::Task<> doneAtOnce() { co_return; }

// A JSON array kept as text, the form signInWith takes. It holds the three permissions the benefit
// flags read, plus checkout and order rights.
constexpr const char* kAllRights =
    R"(["bill.checkout","order.gift","order.discount","promotion.redeem","order.add_items","order.update"])";

// Fixture for the whole dialog. A test signs in, builds the cashier, then calls open(). The dialog
// works on raw pointers to objects this fixture and its base own, so TearDown closes it while they
// still exist. Confirmations never show a real box: they are recorded in `questions` and answered
// with `confirmAnswer`.
class CashierBenefitsDialogTest : public CashierDialogsTest {
 protected:
  // The factory is set after the base set-up and before a test body asks for a cashier, so the
  // base cannot overwrite it and englishCashier() finds it in place.
  void SetUp() override {
    CashierDialogsTest::SetUp();
    benefitFactory = cashierBenefitParts;
  }
  // Signed in with `rights`, a ready cashier in English with two draft lines.
  CashierController& ticket(const char* rights = kAllRights) {
    // The session comes first. The items are added next, through the controller, as a staff member
    // would add them, so the ticket is a new draft without a loaded order.
    signInWith(rights);
    CashierController& c = englishCashier();
    c.addConfiguredItem(*item(12), {});
    c.addConfiguredItem(*item(15), {});
    return c;
  }
  // Needs a signed-in session and a cashier, since their raw pointers go straight into the result.
  // The policy controller is made on the first call and kept, so opening the dialog again in the
  // same test uses the same one.
  CashierBenefitsDialogEnvironment environment() {
    if (!policy) policy = std::make_unique<CashierDiscountPolicyController>(session.get());
    CashierBenefitsDialogEnvironment env;
    env.cashier = cashier.get();
    env.policy = policy.get();
    env.approval = {session.get(), ManagerApprovalService::sourceFor(session.get()),
                    QStringLiteral("en")};
    // The message is recorded before the answer is given, and `confirmAnswer` is read at the
    // moment of the question. A test therefore sets it before pressing the button, and can change
    // it between two presses.
    env.confirm = [this](QWidget*, const CashierConfirmRequest& request) {
      questions.append(request.message);
      return answerWith(confirmAnswer);
    };
    return env;
  }
  // Starts the dialog's task and keeps it in `opening`, because the task ends only once the dialog
  // closes. Returns null if the dialog does not appear, which a caller has to check before using
  // it. Tab 0 is taken as the one already showing, so showTab is called just for the others.
  CashierBenefitsDialog* open(int tab = 0) {
    opening = std::make_unique<QCoro::Task<>>(showCashierBenefitsDialog(&host, environment()));
    auto* dialog = waitShown<CashierBenefitsDialog>("cashier-benefits-dialog");
    if (dialog && tab) dialog->showTab(tab);
    QTest::qWait(20);
    return dialog;
  }
  // False both for a button that is off and for one that is not shown. Where the difference
  // matters, a test checks for the matching notice as well.
  bool enabled(const QString& name) {
    auto* button = shown<QAbstractButton>(name);
    return button && button->isEnabled();
  }
  // Sets the text through the field's controller, without key events. The ASSERT leaves this
  // helper only; the test that called it carries on with a recorded failure.
  void setField(const QString& name, const QString& text) {
    auto* field = waitShown<PosVirtualInputField>(name);
    ASSERT_NE(field, nullptr) << name.toStdString();
    field->controller()->setText(text);
    QTest::qWait(10);
  }
  // The dialog is rejected before its task is awaited: the await would otherwise wait for a dialog
  // that nobody closes. If the test has already closed it, only the finished task is collected.
  // With no dialog opened, nothing happens.
  void tearDownDialog() {
    if (auto* dialog = shown<CashierBenefitsDialog>("cashier-benefits-dialog")) dialog->reject();
    if (opening) await(std::move(*opening));
    opening.reset();
  }
  void TearDown() override { tearDownDialog(); }

  std::unique_ptr<CashierDiscountPolicyController> policy;
  // The task of the dialog now open; null before open() and after tearDownDialog().
  std::unique_ptr<QCoro::Task<>> opening;
  // The text of each confirmation asked, in order. Its size tells a test whether a question was
  // put at all.
  QStringList questions;
  // Cancels unless a test sets it to true.
  bool confirmAnswer = false;
};

// Compares the whole flags value, so a flag that a case leaves out is expected to be false, not
// ignored.
TEST_F(CashierBenefitsDialogTest, TheFlagsFollowTheSessionAndTheTicket) {
  struct Case {
    const char* name;
    PosSessionPhase phase;
    QStringList permissions;
    CashierStateChange ticket;
    CashierBenefitsFlags flags;
  };
  const QStringList all{"order.gift", "order.discount", "promotion.redeem"};
  // What each case pins down: a demo session gets gift and discount without holding any
  // permission, but not promotion. Without an appendOrderId the ticket is new, and the paid
  // status, append lock and paid amount left in the state must not lock it. Order 7 without append
  // mode counts as a loaded order. With append mode it is neither new nor loaded, and the partial
  // payment locks the price.
  const Case cases[] = {
      {"demo",
       PosSessionPhase::demo,
       {},
       {},
       {.demo = true,
        .hasGiftPermission = true,
        .hasDiscountPermission = true,
        .newTicket = true,
        .priceMayChange = true}},
      {"new ticket with stale loaded fields",
       PosSessionPhase::authenticated,
       all,
       {.loadedOrderPaymentStatus = QStringLiteral("paid"),
        .loadedOrderAppendLocked = true,
        .loadedBillPaidMinor = 500},
       {.hasGiftPermission = true,
        .hasDiscountPermission = true,
        .hasPromotionPermission = true,
        .newTicket = true,
        .priceMayChange = true}},
      {"loaded order",
       PosSessionPhase::authenticated,
       all,
       {.appendOrderId = 7, .loadedOrderPaymentStatus = QStringLiteral("unpaid")},
       {.hasGiftPermission = true,
        .hasDiscountPermission = true,
        .hasPromotionPermission = true,
        .priceMayChange = true,
        .loadedOrder = true}},
      {"append mode with a payment",
       PosSessionPhase::authenticated,
       {"order.discount"},
       {.appendOrderId = 7,
        .appendModeActive = true,
        .loadedOrderPaymentStatus = QStringLiteral("partially_paid")},
       {.hasDiscountPermission = true, .priceLocked = true}},
  };
  for (const Case& k : cases) {
    PosSessionState session;
    session.phase = k.phase;
    session.permissions = k.permissions;
    // Starts from a default state, so only the fields named by the case differ from it.
    const CashierState state = CashierState().copyWith(k.ticket);
    EXPECT_EQ(CashierBenefitsFlags::of(session, state), k.flags) << k.name;
    // The strip is the ticket's own lock, which none of these has (append mode included).
    EXPECT_FALSE(state.loadedOrderPriceLocked()) << k.name;
  }
}

TEST_F(CashierBenefitsDialogTest, ALoadedOrderIsLockedWhileItsTicketIsAndFreedWithoutReopening) {
  signInWith(kAllRights);
  englishCashier();
  // The shift is opened at the service before the order is created there.
  home.service.openShiftFor(PosServiceDouble::kTerminalId, 0);
  const qint64 orderId = createTakeawayOrder();
  await(cashier->loadOrderIntoTicket(orderId, QString()));
  // Stops here if the load did not take. The later publishes would otherwise be judged on a new
  // ticket, which follows other rules.
  ASSERT_EQ(cashier->state().appendOrderId, orderId);
  CashierBenefitsDialog* dialog = open(1);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->flags().loadedOrder);
  EXPECT_EQ(shown("cashier-benefits-price-locked"), nullptr);
  ASSERT_TRUE(waitFor([&] { return enabled("benefits-apply-order-discount"); }));

  // States are published straight to the open dialog, and the checks follow with no wait in
  // between. The dialog must therefore update within the publish call itself, in both directions,
  // without being opened again.
  cashier->publish(cashier->state().copyWith({.loadedOrderFactsPending = true}));
  EXPECT_FALSE(enabled("benefits-apply-order-discount"));
  EXPECT_NE(shown("benefits-order-unavailable"), nullptr);
  cashier->publish(cashier->state().copyWith({.loadedOrderFactsPending = false}));
  EXPECT_TRUE(enabled("benefits-apply-order-discount"));
  EXPECT_EQ(shown("benefits-order-unavailable"), nullptr);

  // A paid bill: the strip and every panel locked.
  cashier->publish(cashier->state().copyWith({.loadedBillPaidMinor = 100}));
  EXPECT_NE(shown("cashier-benefits-price-locked"), nullptr);
  EXPECT_NE(shown("benefits-order-price-locked"), nullptr);
}

TEST_F(CashierBenefitsDialogTest, NewTicketDiscountsClearAnEarlierErrorAndGiftsDoNot) {
  CashierController& c = ticket();
  open(0);
  // Published after opening, so the error is in the state when the gift is applied. The gift must
  // leave it alone; the accepted discount further down must clear it.
  c.publish(c.state().copyWith({.submitError = QStringLiteral("Earlier refusal")}));
  press("benefits-apply-gift");
  ASSERT_TRUE(waitFor([&] { return c.state().selectedLine()->isGift; }));
  EXPECT_EQ(c.state().submitError, "Earlier refusal");
  // No reason was picked, so the line carries the panel's preselected one, both as text and as
  // code.
  EXPECT_EQ(c.state().selectedLine()->giftReason, "Customer recovery");
  EXPECT_EQ(c.state().selectedLine()->giftReasonCode, "customer_recovery");

  // The discount on the gift asks first; cancelling leaves the line a gift.
  auto* segments = waitShown<QWidget>("benefits-item-panel");
  ASSERT_NE(segments, nullptr);
  // The mode switch is found by its checkable buttons. The size check guards the index below,
  // where the second button brings up the discount amount field.
  QList<QAbstractButton*> modes;
  for (auto* b : segments->findChildren<QAbstractButton*>())
    if (b->isCheckable()) modes.append(b);
  ASSERT_EQ(modes.size(), 2);
  modes[1]->click();
  // A decimal comma is accepted although the interface is English: "1,00" becomes 100 minor units,
  // the value expected on the line below.
  setField("benefits-item-discount-amount", QStringLiteral("1,00"));
  ASSERT_TRUE(waitFor([&] { return enabled("benefits-apply-item-discount"); }));
  confirmAnswer = false;
  press("benefits-apply-item-discount");
  // Once the question has been asked, a further 20 ms gives a wrongly applied discount time to
  // reach the line before the checks that nothing changed.
  ASSERT_TRUE(waitFor([&] { return questions.size() == 1; }));
  QTest::qWait(20);
  EXPECT_TRUE(c.state().selectedLine()->isGift);
  EXPECT_EQ(c.state().submitError, "Earlier refusal");

  // The same press, now confirmed: the discount takes the place of the gift on the line, and the
  // earlier error goes with it.
  confirmAnswer = true;
  press("benefits-apply-item-discount");
  ASSERT_TRUE(waitFor([&] { return c.state().selectedLine()->discountMinor == 100; }));
  EXPECT_FALSE(c.state().selectedLine()->isGift);
  EXPECT_TRUE(c.state().submitError.isEmpty());
  EXPECT_NE(shown("benefits-item-discount-feedback"), nullptr);
}

TEST_F(CashierBenefitsDialogTest, AGiftOnADiscountedLineAsksAndOtherNeedsItsText) {
  CashierController& c = ticket();
  CashierBenefitsDialog* dialog = open(0);
  // Puts a discount of 50 minor units on the selected line while the dialog is open, so the gift
  // has something to replace and must ask first.
  c.replaceLine(c.selectedIndex(), c.state().selectedLine()->copyWith({.discountMinor = 50}));
  confirmAnswer = false;
  press("benefits-apply-gift");
  ASSERT_TRUE(waitFor([&] { return questions.size() == 1; }));
  QTest::qWait(20);
  EXPECT_FALSE(c.state().selectedLine()->isGift);
  EXPECT_EQ(c.state().selectedLine()->discountMinor, 50);

  press("benefits-gift-reason-other");
  ASSERT_NE(waitShown("benefits-gift-custom-reason"), nullptr);
  // Taken after the cancelled attempt. The line still carries its discount, so a gift that passed
  // the reason check would ask a second question. The count staying at 1 shows that the missing
  // text is refused before that.
  const TicketLines before = c.state().lines;
  press("benefits-apply-gift");
  ASSERT_TRUE(waitFor([&] { return !dialog->snackText().isEmpty(); }));
  EXPECT_EQ(dialog->snackText(), "Enter a specific gift reason.");
  EXPECT_EQ(questions.size(), 1);  // nothing asked, nothing called
  EXPECT_TRUE(c.state().lines.isSameList(before));
}

TEST_F(CashierBenefitsDialogTest, TheKeyboardSubmissionValidatesWhileTheButtonIsOff) {
  signInWith(kAllRights);
  CashierController& c = englishCashier();  // no lines: the button stays off
  open(2);
  setField("benefits-promotion-code-input", QStringLiteral("spring10"));
  EXPECT_FALSE(enabled("benefits-validate-promotion"));
  auto* field = shown<PosVirtualInputField>("benefits-promotion-code-input");
  // Emits the field's own submit signal, which does not pass through the button. The validation
  // must then answer with the reason, where the button just stays off.
  emit field->submitted(field->controller()->text());
  ASSERT_TRUE(waitFor(
      [&] { return c.state().promotionPreviewStatus == CashierPromotionPreviewStatus::invalid; }));
  EXPECT_EQ(labelText("benefits-promotion-error-text"),
            "Add items before validating a promotion code.");
  EXPECT_EQ(field->controller()->text(), "spring10");  // the typing matches the code: kept
}

TEST_F(CashierBenefitsDialogTest, ATapOutsideCloses) {
  ticket();
  CashierBenefitsDialog* dialog = open(1);
  ASSERT_NE(dialog, nullptr);
  // The position is relative to the dialog widget, which reaches beyond its visible card. A point
  // 3 pixels in from the top left corner lies outside the card but still hits the dialog.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(gone("cashier-benefits-dialog"));
}

TEST_F(CashierBenefitsDialogTest, ADemoSessionLocksThePromotionCode) {
  CashierState state = CashierState().copyWith(
      {.currency = QStringLiteral("EUR"), .langCode = QStringLiteral("en")});
  // Only the state is filled in and the other inputs keep their defaults. The panel is never
  // shown, which findChild does not need.
  CashierBenefitsPromotionPanelInputs inputs;
  inputs.state = std::make_shared<const CashierState>(state);
  CashierBenefitsPromotionPanel panel(std::move(inputs));
  EXPECT_NE(panel.findChild<QWidget*>("benefits-promotion-permission-required"), nullptr);
}

// The order panel alone over a hand-made ticket.
class OrderPanelTest : public ::testing::Test {
 protected:
  // A ticket with one line at the given price in minor units. `more` adds further state, but
  // currency, language and lines are set after it and win over whatever it holds.
  static std::shared_ptr<const CashierState> ticketOf(qint64 priceMinor,
                                                      CashierStateChange more = {}) {
    TicketLine line;
    line.id = QStringLiteral("l1");
    line.name = QStringLiteral("Paella");
    line.unitPriceMinor = priceMinor;
    CashierStateChange change = more;
    change.currency = QStringLiteral("EUR");
    change.langCode = QStringLiteral("en");
    change.lines = TicketLines(QList<TicketLine>{line});
    return std::make_shared<const CashierState>(CashierState().copyWith(change));
  }
  // Inputs for a panel that may apply discounts. The callback captures the fixture, so the panel
  // must not outlive it; the tests keep their panels as locals. `failWith` is read on each call,
  // so a test can let one press fail and the next succeed.
  CashierBenefitsOrderPanelInputs inputs(std::shared_ptr<const CashierState> state) {
    CashierBenefitsOrderPanelInputs in;
    in.state = std::move(state);
    in.enabled = true;
    in.hasDiscountPermission = true;
    in.apply = [this](qint64 amount, const QString& type, qint64 rate, const QString& reason) {
      // Recorded before the outcome is decided, so a failed call counts too. For 12.5 % of 19.99
      // the entry reads "250 percentage 1250 Order percentage discount".
      sent.append(QStringLiteral("%1 %2 %3 %4").arg(amount).arg(type).arg(rate).arg(reason));
      return failWith ? failWithError(*failWith) : doneAtOnce();
    };
    return in;
  }
  // Clicks a button inside the given panel and runs the event loop for 20 ms, so that the
  // callback's task and the panel's reaction to it can finish.
  static void press(QWidget& panel, const QString& name) {
    auto* button = panel.findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    button->click();
    QTest::qWait(20);
  }
  // One entry for each call of the apply callback: amount, type, rate and reason.
  QStringList sent;
  // When set, the apply callback fails with this error; when empty, it succeeds.
  std::optional<PosApiException> failWith;
};

TEST_F(OrderPanelTest, PreviewsAndTheAmountSent) {
  struct Case {
    const char* name;
    qint64 price;
    int mode;  // 0 fixed, 1 percentage, 2 rounding
    const char* text;
    qint64 unit;
    qint64 promotion;
    qint64 expected;
  };
  // Amounts are in minor units. 12.5 % of 1999 is 249.875, rounded to 250. Rounding takes off the
  // remainder: 2345 leaves 45 over a unit of 100 and 345 over 500, while 2000 leaves none. A fixed
  // 25.00 is cut to the ticket's 1000, and "1.2.3" counts as nothing. A promotion of 500 brings
  // 2000 down to 1500, of which 10 % is 150.
  const Case cases[] = {
      {"12.5 % of 19.99", 1999, 1, "12,5", 0, 0, 250},
      {"rounding 23.45 to 1.00", 2345, 2, "", 100, 0, 45},
      {"rounding 23.45 to 5.00", 2345, 2, "", 500, 0, 345},
      {"a multiple previews nothing", 2000, 2, "", 500, 0, 0},
      {"fixed above the base is cut", 1000, 0, "25.00", 0, 0, 1000},
      {"unparsable fixed", 1000, 0, "1.2.3", 0, 0, 0},
      {"a valid promotion lowers the base", 2000, 1, "10", 0, 500, 150},
  };
  for (const Case& k : cases) {
    CashierStateChange more;
    if (k.promotion) {
      // Status and amount are set together, since the case is about a promotion whose preview is
      // valid.
      more.promotionPreviewStatus = CashierPromotionPreviewStatus::valid;
      more.promotionPreviewDiscountMinor = k.promotion;
    }
    CashierBenefitsOrderPanel panel(inputs(ticketOf(k.price, more)));
    PosI18nScope::install(&panel, u"en");
    panel.show();
    // Collected before a mode is clicked. The three buttons stand in the order of Case::mode, so
    // the mode serves as the index.
    QList<QAbstractButton*> segments;
    for (auto* b : panel.findChildren<QAbstractButton*>())
      if (b->isCheckable()) segments.append(b);
    ASSERT_EQ(segments.size(), 3) << k.name;
    segments[k.mode]->click();
    QTest::qWait(10);
    if (k.mode == 0)
      panel.findChild<PosVirtualInputField*>("benefits-order-fixed-amount")
          ->controller()
          ->setText(k.text);
    if (k.mode == 1)
      panel.findChild<PosVirtualInputField*>("benefits-order-percentage")
          ->controller()
          ->setText(k.text);
    // The unit is part of the button's name: 500 presses "benefits-order-rounding-500".
    if (k.mode == 2) press(panel, QStringLiteral("benefits-order-rounding-%1").arg(k.unit));
    QTest::qWait(10);
    EXPECT_EQ(panel.previewMinor(), k.expected) << k.name;
    auto* apply = panel.findChild<QAbstractButton*>("benefits-apply-order-discount");
    // The button is on exactly when there is at least one minor unit to take off, so the cases
    // with a zero preview also check that it is off.
    EXPECT_EQ(apply->isEnabled(), k.expected >= 1) << k.name;
    if (k.expected >= 1) {
      // The list belongs to the fixture and would still hold the previous case's call. Comparing
      // the whole list afterwards also shows that one press makes just one call.
      sent.clear();
      press(panel, QStringLiteral("benefits-apply-order-discount"));
      const QString type = k.mode == 0 ? "fixed" : k.mode == 1 ? "percentage" : "rounding";
      const QString reason = k.mode == 0   ? "Order fixed discount"
                             : k.mode == 1 ? "Order percentage discount"
                                           : "Checkout rounding";
      // Basis points, so "12,5" gives 1250. The fixed and rounding modes send 0.
      const qint64 rate =
          k.mode == 1 ? parseCashierPercentageBasisPoints(QString::fromLatin1(k.text)).value_or(0)
                      : 0;
      EXPECT_EQ(sent,
                QStringList{
                    QStringLiteral("%1 %2 %3 %4").arg(k.expected).arg(type).arg(rate).arg(reason)})
          << k.name;
    }
  }
}

TEST_F(OrderPanelTest, TheRateInTheFieldLightsItsPreset) {
  CashierBenefitsOrderPanel panel(inputs(ticketOf(2000)));
  panel.show();
  QList<QAbstractButton*> segments;
  for (auto* b : panel.findChildren<QAbstractButton*>())
    if (b->isCheckable()) segments.append(b);
  ASSERT_EQ(segments.size(), 3);
  // The percentage field is looked up only after its mode has been chosen.
  segments[1]->click();
  QTest::qWait(10);
  auto* field = panel.findChild<PosVirtualInputField*>("benefits-order-percentage");
  // The presets lit at this moment, in rising order. Returning a list catches two lit at once as
  // well as none.
  const auto lit = [&] {
    QStringList rates;
    for (int rate : {5, 10, 15, 20}) {
      auto* chip =
          panel.findChild<CashierChip*>(QStringLiteral("benefits-order-percentage-%1").arg(rate));
      if (chip && chip->selected()) rates.append(QString::number(rate));
    }
    return rates;
  };
  struct Case {
    const char* typed;  // empty: the 10 % chip pressed
    QStringList lit;
  };
  // The cases run in sequence on one panel, so each must also put out the preset of the one
  // before. After "20", pressing the 10 % chip has to move the light to 10. "15.00" lights 15
  // because the rate counts, not the spelling, while "12,5" and "0" match no preset.
  const Case cases[] = {{"20", {"20"}}, {"", {"10"}}, {"12,5", {}}, {"15.00", {"15"}}, {"0", {}}};
  for (const Case& c : cases) {
    if (*c.typed)
      field->controller()->setText(QString::fromLatin1(c.typed));
    else
      press(panel, QStringLiteral("benefits-order-percentage-10"));
    QTest::qWait(10);
    EXPECT_EQ(lit(), c.lit) << c.typed;
  }
}

TEST_F(OrderPanelTest, ADraftPercentageReadsWithOneFractionDigit) {
  // The draft is consistent: 1000 basis points of 2000 is 200. The text shows that rate as 10.0%.
  CashierBenefitsOrderPanel panel(
      inputs(ticketOf(2000, {.billAdjustmentMinor = 200,
                             .billAdjustmentType = QStringLiteral("percentage"),
                             .billAdjustmentRateBasisPoints = 1000})));
  auto* text = panel.findChild<QLabel*>("benefits-order-discount-feedback-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Order discount saved to draft: 10.0%. Not yet submitted or approved.");
}

TEST_F(OrderPanelTest, ACallbackThatThrowsLeavesThePanelUsable) {
  failWith = PosApiException(422, QStringLiteral("DISCOUNT_NOT_ALLOWED"),
                             QStringLiteral("Not allowed here."));
  CashierBenefitsOrderPanel panel(inputs(ticketOf(2000)));
  panel.show();
  // Nothing is typed first. The click gets through only because the panel opens with a choice that
  // already gives an amount; a button that is off would ignore it.
  press(panel, QStringLiteral("benefits-apply-order-discount"));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return panel.findChild<QWidget*>("benefits-order-discount-error"); }));
  // The failure must end the busy state and leave the button on, or the second press could not
  // reach the callback.
  EXPECT_FALSE(panel.panelState().busy);
  EXPECT_EQ(panel.findChild<QLabel*>("benefits-order-discount-error-text")->text(),
            posApiErrorText(u"en", QStringLiteral("DISCOUNT_NOT_ALLOWED"),
                            QStringLiteral("Not allowed here.")));
  EXPECT_TRUE(panel.findChild<QAbstractButton*>("benefits-apply-order-discount")->isEnabled());
  failWith.reset();
  press(panel, QStringLiteral("benefits-apply-order-discount"));
  // Both presses are counted, the failed one included. The successful one also takes the old error
  // away.
  EXPECT_EQ(sent.size(), 2);
  EXPECT_EQ(panel.findChild<QWidget*>("benefits-order-discount-error"), nullptr);
}

// Adds nothing to its base; it gives these tests a suite name of their own.
class DiscountPolicyNoticeTest : public CashierDialogsTest {};

TEST_F(DiscountPolicyNoticeTest, WhatTheStripShows) {
  enum class Expect { roundingOnly, neither, both, nothing, unavailable };
  struct Case {
    const char* name;
    QByteArray answer;
    Expect expect;
  };
  // The opening part of a policy answer, left unclosed with a trailing comma. Each case that uses
  // it adds the two can_ fields and the closing brace. The limits are the same throughout, so only
  // those two fields decide which lines appear.
  const QByteArray base =
      R"({"restaurant_id":)" + QByteArray::number(PosServiceDouble::kRestaurantId) +
      R"(,"staff_id":1,"currency":"EUR","currency_minor_unit":2,)"
      R"("max_discount_rate_basis_points":1250,"max_discount_amount_minor":500,)"
      R"("max_rounding_amount_minor":50,)";
  const Case cases[] = {
      {"rounding only", base + R"("can_discount":false,"can_rounding":true})",
       Expect::roundingOnly},
      {"neither", base + R"("can_discount":false,"can_rounding":false})", Expect::neither},
      {"both limits", base + R"("can_discount":true,"can_rounding":false})", Expect::both},
      {"no policy (404)", "null", Expect::nothing},
      {"an answer that is no policy", "[1]", Expect::unavailable},
  };
  for (const Case& k : cases) {
    // The answer is set before the controller exists, so its first request already gets this
    // case's answer. The cleared request log keeps earlier cases from satisfying the counts below.
    home.service.setDiscountPolicy(k.answer);
    home.service.clearRequests();
    CashierDiscountPolicyController controller(session.get());
    // Waits for the controller's first answer to settle. The request count is needed for the
    // "null" answer, which leaves neither a policy nor the unavailable mark to wait for.
    ASSERT_TRUE(waitFor([&] {
      const auto& s = controller.state();
      return !s.loading &&
             (s.policy || s.unavailable ||
              home.service.requestsTo("/v2/pos/terminals/discount-policy").size() >= 1);
    }));
    // Declared after the controller it points to, so it is destroyed first. As a local with a
    // parent it also removes itself from the host at the end of each round.
    DiscountPolicyNotice notice(&controller, QStringLiteral("en"), &host);
    notice.show();
    // It asks again when first shown.
    const qsizetype before = home.service.requestsTo("/v2/pos/terminals/discount-policy").size();
    // Waits for the notice's own request and for its answer. The count alone would rise while the
    // controller is still loading, and the labels could then be read too early.
    ASSERT_TRUE(waitFor([&] {
      return home.service.requestsTo("/v2/pos/terminals/discount-policy").size() > before &&
             !controller.state().loading;
    })) << k.name;
    // The texts of all labels in the order they are found, so a missing, extra or misplaced line
    // fails the comparison.
    QStringList lines;
    for (QLabel* label : notice.findChildren<QLabel*>()) lines.append(label->text());
    QStringList expected;
    const QString title = posT("en", "discount_policy.title");
    const QString note = posT("en", "discount_policy.note");
    // Read after the second answer. The ASSERTs in the branches below guard the dereferences; the
    // branches that show no limit do not need a policy.
    const std::optional<CashierDiscountPolicy> p = controller.state().policy;
    switch (k.expect) {
      case Expect::roundingOnly:
        ASSERT_TRUE(p);
        expected = {title,
                    posT("en", "discount_policy.rounding",
                         {{"amount", discountPolicyMoney(*p, 50, u"en")}}),
                    note};
        break;
      case Expect::neither:
        // With both rights refused, the permission text stands in place of the limits, although
        // the answer still carries them.
        expected = {title, posT("en", "error.permission"), note};
        break;
      case Expect::both:
        ASSERT_TRUE(p);
        // 1250 basis points read as "12.50". Only the first five characters are compared, leaving
        // out whatever follows the number.
        EXPECT_EQ(discountPolicyRate(*p, u"en").left(5), "12.50") << k.name;
        // The 500 limit shows twice: as the cap on a fixed discount and as the cap beside the
        // percentage. No rounding line appears, since can_rounding is false even though a rounding
        // limit is given.
        expected = {
            title,
            posT("en", "discount_policy.fixed", {{"amount", discountPolicyMoney(*p, 500, u"en")}}),
            posT("en", "discount_policy.percentage",
                 {{"rate", discountPolicyRate(*p, u"en")},
                  {"amount", discountPolicyMoney(*p, 500, u"en")}}),
            note};
        break;
      // The expected list stays empty: without a policy the notice has no labels at all, not even
      // its title.
      case Expect::nothing:
        break;
      case Expect::unavailable:
        expected = {posT("en", "discount_policy.unavailable")};
        break;
    }
    EXPECT_EQ(lines, expected) << k.name;
  }
}

}  // namespace
}  // namespace pos::cashier_test
