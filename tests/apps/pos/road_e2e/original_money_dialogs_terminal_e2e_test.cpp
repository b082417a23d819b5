// The money and order dialogs of the original business in the running fiscal test terminal,
// reached through the page of the original dialogs: the shift opened with the amount typed on
// the on-screen keypad; a takeaway the runtime makes from the authorised menu, made ready, picked
// up and collected in cash typed on the tender keypad, its receipt decoded at the printer
// listener; a second takeaway with a unit voided, an advance taken, then ready and picked up,
// its final settlement opened before and after saving. Every dialog is shot at the kiosk's two
// sizes in English and Traditional Chinese, whole inside the window. A test installation
// negotiates no cashier pricing, so its grant carries no pricing policy and the discount and
// gift dialogs are not offered here.
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "tests/apps/pos/road_e2e/opener_terminal_steps.h"

namespace pos::road {
namespace {

class OriginalMoneyDialogsTerminal : public OpenerTerminalSteps {};

TEST_P(OriginalMoneyDialogsTerminal, TheMoneyAndOrderDialogsActOverOrdersTheTerminalMade) {
  const QString lang = QString::fromLatin1(GetParam().lang);
  std::unique_ptr<TerminalScreen> terminal;
  // The grant carries the acts of the original business the road takes.
  ASSERT_NO_FATAL_FAILURE(startOverTheOpener(
      terminal, {"order.update", "payment.create", "order.void_item"},
      {"order.create", "order.add_items", "order.fulfill", "payment.create", "cashier.shift.open",
       "cashier.shift.close", "order.void_item", "order.cancel_unpaid"},
      "01-shift-amount-" + lang));
  TerminalScreen& screen = *terminal;

  // A takeaway, ready and picked up, collected with 50 on the tender keypad.
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-new"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-ready"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-pickup"));
  const QString cashDialog = QStringLiteral("original-cash-dialog");
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-cash-collection", cashDialog,
                                     "original-cash-confirm", "02-cash-collection-" + lang));
  // Two starters of 8.50.
  const qint64 total = 1700;
  EXPECT_EQ(shownAmount(screen, cashDialog), total);
  const int receiptsBefore = static_cast<int>(jobsOf("receipt").size());
  for (const char* key : {"cash-key-5", "cash-key-0"}) CLICK(screen, key, cashDialog);
  shoot(screen, "03-cash-collection-typed-" + lang);
  ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-cash-confirm", cashDialog));
  // The receipt of the sale: the simplified invoice with the order's total.
  ASSERT_NO_FATAL_FAILURE(expectSimplifiedInvoice(screen, receiptsBefore, total));

  // A second takeaway of two units, one of them voided.
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-new"));
  const QString voidDialog = QStringLiteral("original-void-dialog");
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-void-items", voidDialog,
                                     "original-void-confirm", "04-void-" + lang));
  CLICK(screen, "original-void-qty-*", voidDialog);
  ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "1"));
  ASSERT_NO_FATAL_FAILURE(typeInto(screen, "original-void-reason", voidDialog, "Guest left"));
  shoot(screen, "05-void-typed-" + lang);
  ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-void-confirm", voidDialog));

  // An advance of 2.00 paid with 5, then ready and picked up; the settlement of the rest
  // opened before and after its details are saved.
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-cash-advance", cashDialog,
                                     "original-cash-confirm", "06-cash-advance-" + lang));
  // One starter is left after the void.
  EXPECT_EQ(shownAmount(screen, cashDialog), 850);
  CLICK(screen, "original-prepayment-amount", cashDialog);
  ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "2"));
  CLICK(screen, "cash-key-5", cashDialog);
  shoot(screen, "07-cash-advance-typed-" + lang);
  ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-cash-confirm", cashDialog));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-ready"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-pickup"));
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-cash-final-before-save", cashDialog,
                                     "original-cash-confirm", "08-cash-final-unsaved-" + lang));
  AWAIT(screen, "original-final-prepare", cashDialog);
  // What the advance left unpaid.
  EXPECT_EQ(shownAmount(screen, cashDialog), 650);
  ASSERT_NO_FATAL_FAILURE(cancelDialog(screen, cashDialog));
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-cash-final-after-save", cashDialog,
                                     "original-cash-confirm", "09-cash-final-saved-" + lang));
  ASSERT_TRUE(screen.awaitGone({"original-final-prepare", cashDialog}));
  ASSERT_NO_FATAL_FAILURE(cancelDialog(screen, cashDialog));
}

// The refund and delivery dialogs over a cash sale the terminal made: a line refunded with its
// quote and a reason, its cash delivery started and confirmed, each shot at both kiosk sizes in
// English and Simplified Chinese.
class OriginalRefundDialogsTerminal : public OriginalMoneyDialogsTerminal {
 protected:
  static QString lang() { return QString::fromLatin1(GetParam().lang); }
  // A quote's total is shown once it holds an amount (a dash until then).
  static bool quoted(const ScreenControl& total) { return !total.text.contains(u'—'); }

  // The terminal over the opener with the grant of local cash refunds, its shift opened, and a
  // takeaway of two starters made, ready, picked up and collected with 50 on the keypad; the
  // shift and the cash dialogs shot as steps `first` and `first` + 1.
  void startAndSellInCash(std::unique_ptr<TerminalScreen>& terminal, int first) {
    ASSERT_NO_FATAL_FAILURE(
        startOverTheOpener(terminal, {"order.update", "payment.create"},
                           {"order.create", "order.add_items", "order.fulfill", "payment.create",
                            "payment.refund", "cashier.shift.open", "cashier.shift.close"},
                           QString::number(first) + "-shift-amount-" + lang()));
    TerminalScreen& screen = *terminal;
    ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-new"));
    ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-ready"));
    ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-pickup"));
    const QString cashDialog = QStringLiteral("original-cash-dialog");
    ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-cash-collection", cashDialog,
                                       "original-cash-confirm",
                                       QString::number(first + 1) + "-cash-collection-" + lang()));
    for (const char* key : {"cash-key-5", "cash-key-0"}) CLICK(screen, key, cashDialog);
    ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-cash-confirm", cashDialog));
  }

  inline static const QString kDelivery = QStringLiteral("original-cash-delivery-dialog");

  // The delivery dialog once `control` shows (and is enabled, when `enabled`), shot with it and
  // its close in view.
  void shootDelivery(TerminalScreen& screen, const QString& control, bool enabled,
                     const QString& step) {
    ASSERT_TRUE(screen.await({control, kDelivery}, 30000,
                             [enabled](const ScreenControl& c) { return !enabled || c.enabled; }))
        << control.toStdString() << "\n"
        << screen.reportText().toStdString() << screen.errors().toStdString();
    ASSERT_NO_FATAL_FAILURE(shootInView(screen, kDelivery,
                                        {control, QStringLiteral("original-cash-delivery-close")},
                                        step + "-" + lang()));
  }

  // The delivery dialog over a refund just registered: not started, then started here.
  void beginDelivery(TerminalScreen& screen, const QString& step) {
    ASSERT_NO_FATAL_FAILURE(
        shootDelivery(screen, "original-cash-delivery-begin", true, step + "-not-started"));
    CLICK(screen, "original-cash-delivery-begin", kDelivery);
    ASSERT_NO_FATAL_FAILURE(
        shootDelivery(screen, "original-cash-delivery-confirm", false, step + "-started-here"));
  }

  // The delivery dialog open on its attestation: ticked, confirmed, closed.
  void tickAndConfirmDelivery(TerminalScreen& screen, const QString& step) {
    CLICK(screen, "original-cash-delivery-attestation", kDelivery);
    ASSERT_NO_FATAL_FAILURE(
        shootDelivery(screen, "original-cash-delivery-confirm", true, step + "-ticked"));
    CLICK(screen, "original-cash-delivery-confirm", kDelivery);
    ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-confirm", kDelivery}, 30000))
        << screen.reportText().toStdString() << screen.errors().toStdString();
    AWAIT(screen, "original-cash-delivery-state", kDelivery,
          originalBusinessText(lang(), "delivery_confirmed"));
    ASSERT_NO_FATAL_FAILURE(
        shootDelivery(screen, "original-cash-delivery-state", false, step + "-confirmed"));
    CLICK(screen, "original-cash-delivery-close", kDelivery);
    ASSERT_TRUE(screen.awaitGone({kDelivery})) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitIdle(screen));
  }
};

TEST_P(OriginalRefundDialogsTerminal, ALineRefundedWithItsQuoteIsDeliveredByTaps) {
  const QString lang = QString::fromLatin1(GetParam().lang);
  std::unique_ptr<TerminalScreen> terminal;
  // A takeaway of two starters collected in cash.
  ASSERT_NO_FATAL_FAILURE(startAndSellInCash(terminal, 21));
  TerminalScreen& screen = *terminal;

  // One of the two starters given back: ticked, quoted, a reason typed, refunded.
  const QString refundDialog = QStringLiteral("original-refund-dialog");
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-refund-sale", refundDialog,
                                     "original-refund-confirm", "23-refund-" + lang,
                                     "original-refund-cancel"));
  CLICK(screen, "original-refund-line-*", refundDialog);
  ASSERT_TRUE(screen.await({"original-refund-quote-total", refundDialog}, 30000, quoted))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  shoot(screen, "24-refund-quoted-" + lang);
  ASSERT_NO_FATAL_FAILURE(
      typeInto(screen, "original-refund-reason", refundDialog, "Guest changed order"));
  shoot(screen, "25-refund-reasoned-" + lang);
  CLICK(screen, "original-refund-confirm", refundDialog);
  ASSERT_TRUE(screen.awaitGone({refundDialog}, 30000)) << screen.reportText().toStdString();

  // The refund opens its cash delivery, which is started, then confirmed.
  ASSERT_NO_FATAL_FAILURE(deliverRefundCash(screen, "26-delivery-pending-" + lang,
                                            "27-delivery-started-" + lang,
                                            "28-delivery-confirmed-" + lang));
  ASSERT_TRUE(screen.await({"test-opener-status"}, 30000, [](const ScreenControl& c) {
    return c.text == "Done";
  })) << screen.reportText().toStdString();
  // Nothing of the local refund went to the service's own refunds.
  EXPECT_EQ(service_.refundsJson(), QByteArray("[]"));
}

// Both refund dialogs quoting, quoted and failed (the terminal's fiscal core told to hold and to
// fail its next quote), each refund's delivery through every state: a line of a cash sale and
// an advance taken by taps, both refunded with their quotes and a reason.
TEST_P(OriginalRefundDialogsTerminal, BothRefundsQuoteFailAndDeliverThroughEveryState) {
  const QString lang = QString::fromLatin1(GetParam().lang);
  std::unique_ptr<TerminalScreen> terminal;
  // A takeaway of two starters collected in cash; one of them given back.
  ASSERT_NO_FATAL_FAILURE(startAndSellInCash(terminal, 31));
  TerminalScreen& screen = *terminal;
  const QString cashDialog = QStringLiteral("original-cash-dialog");

  const QString refundDialog = QStringLiteral("original-refund-dialog");
  const QStringList refundButtons{"original-refund-confirm", "original-refund-cancel"};
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-refund-sale", refundDialog,
                                     "original-refund-confirm", "33-refund-" + lang,
                                     "original-refund-cancel"));
  // Quoting while the core holds the quote, quoted once it answers.
  ASSERT_NO_FATAL_FAILURE(scriptCore("hold quoteCashRefund"));
  CLICK(screen, "original-refund-line-*", refundDialog);
  AWAIT(screen, "original-refund-quoting", refundDialog);
  ASSERT_NO_FATAL_FAILURE(
      shootInView(screen, refundDialog, refundButtons, "34-refund-quoting-" + lang));
  ASSERT_NO_FATAL_FAILURE(scriptCore("release quoteCashRefund"));
  ASSERT_TRUE(screen.await({"original-refund-quote-total", refundDialog}, 30000, quoted))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  ASSERT_NO_FATAL_FAILURE(
      shootInView(screen, refundDialog, refundButtons, "35-refund-quoted-" + lang));
  // Asked again while the core fails: the failure shown, nothing to refund.
  ASSERT_NO_FATAL_FAILURE(scriptCore("fail quoteCashRefund"));
  CLICK(screen, "original-refund-requote", refundDialog);
  AWAIT(screen, "original-refund-quote-failed", refundDialog);
  EXPECT_FALSE(screen.await({"original-refund-confirm", refundDialog})->enabled);
  ASSERT_NO_FATAL_FAILURE(
      shootInView(screen, refundDialog, refundButtons, "36-refund-failed-" + lang));
  // Asked again once the core answers, then refunded for a reason.
  CLICK(screen, "original-refund-requote", refundDialog);
  ASSERT_TRUE(screen.await({"original-refund-quote-total", refundDialog}, 30000, quoted))
      << screen.reportText().toStdString();
  ASSERT_TRUE(screen.awaitGone({"original-refund-quote-failed", refundDialog}));
  ASSERT_NO_FATAL_FAILURE(
      typeInto(screen, "original-refund-reason", refundDialog, "Guest changed order"));
  ASSERT_TRUE(screen.await({"original-refund-confirm", refundDialog}, 20000,
                           [](const ScreenControl& c) { return c.enabled; }))
      << screen.reportText().toStdString();
  CLICK(screen, "original-refund-confirm", refundDialog);
  ASSERT_TRUE(screen.awaitGone({refundDialog}, 30000)) << screen.reportText().toStdString();

  // Its delivery started and left, opened again from the page with the outcome unknown, then
  // confirmed.
  const QString& deliveryDialog = kDelivery;
  ASSERT_NO_FATAL_FAILURE(beginDelivery(screen, "37-delivery"));
  CLICK(screen, "original-cash-delivery-close", deliveryDialog);
  ASSERT_TRUE(screen.awaitGone({deliveryDialog})) << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(awaitIdle(screen));
  ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, "test-opener-delivery-refund"));
  AWAIT(screen, "original-cash-delivery-state", deliveryDialog,
        originalBusinessText(lang, "delivery_unknown"));
  ASSERT_NO_FATAL_FAILURE(shootInView(screen, deliveryDialog, {"original-cash-delivery-close"},
                                      "38-delivery-unknown-" + lang));
  // Checked again while the core holds the original record's check, then while it fails it:
  // busy with every action refused, then the failure shown until checked again.
  ASSERT_NO_FATAL_FAILURE(scriptCore("hold verifyOriginalRecord"));
  CLICK(screen, "original-cash-delivery-refresh", deliveryDialog);
  AWAIT(screen, "original-cash-delivery-pending", deliveryDialog);
  EXPECT_FALSE(screen.await({"original-cash-delivery-close", deliveryDialog})->enabled);
  ASSERT_NO_FATAL_FAILURE(shootInView(screen, deliveryDialog, {"original-cash-delivery-close"},
                                      "38-delivery-checking-" + lang));
  ASSERT_NO_FATAL_FAILURE(scriptCore("release verifyOriginalRecord"));
  ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-pending", deliveryDialog}, 30000))
      << screen.reportText().toStdString();
  // A check the terminal runs in the background may take the one failure the core is told to
  // give: told again until the dialog's own check meets it.
  bool failed = false;
  for (int attempt = 0; attempt < 3 && !failed; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(scriptCore("fail verifyOriginalRecord"));
    CLICK(screen, "original-cash-delivery-refresh", deliveryDialog);
    failed = screen.await({"original-cash-delivery-failure", deliveryDialog}, 10000).has_value();
  }
  ASSERT_TRUE(failed) << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(shootInView(screen, deliveryDialog, {"original-cash-delivery-close"},
                                      "38-delivery-failed-" + lang));
  CLICK(screen, "original-cash-delivery-refresh", deliveryDialog);
  ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-failure", deliveryDialog}, 30000))
      << screen.reportText().toStdString();
  AWAIT(screen, "original-cash-delivery-attestation", deliveryDialog);
  ASSERT_NO_FATAL_FAILURE(tickAndConfirmDelivery(screen, "39-delivery"));

  // A second takeaway with an advance of 2.00 paid with 5; 1.00 of it given back.
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-new"));
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-cash-advance", cashDialog,
                                     "original-cash-confirm", "41-cash-advance-" + lang));
  CLICK(screen, "original-prepayment-amount", cashDialog);
  ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "2"));
  CLICK(screen, "cash-key-5", cashDialog);
  ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-cash-confirm", cashDialog));
  const QString advanceDialog = QStringLiteral("original-advance-refund-dialog");
  const QStringList advanceButtons{"original-advance-refund-confirm",
                                   "original-advance-refund-quote",
                                   "original-advance-refund-cancel"};
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-refund-advance", advanceDialog,
                                     "original-advance-refund-confirm", "42-advance-refund-" + lang,
                                     "original-advance-refund-cancel"));
  CLICK(screen, "original-advance-refund-meal", advanceDialog);
  ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "1"));
  // Checked while the core fails, then while it holds the plan, then answered.
  ASSERT_NO_FATAL_FAILURE(scriptCore("fail planCashPrepaymentRefund"));
  CLICK(screen, "original-advance-refund-quote", advanceDialog);
  AWAIT(screen, "original-advance-refund-failed", advanceDialog);
  EXPECT_FALSE(screen.await({"original-advance-refund-confirm", advanceDialog})->enabled);
  ASSERT_NO_FATAL_FAILURE(
      shootInView(screen, advanceDialog, advanceButtons, "43-advance-refund-failed-" + lang));
  ASSERT_NO_FATAL_FAILURE(scriptCore("hold planCashPrepaymentRefund"));
  CLICK(screen, "original-advance-refund-quote", advanceDialog);
  AWAIT(screen, "original-advance-refund-pending", advanceDialog);
  ASSERT_NO_FATAL_FAILURE(
      shootInView(screen, advanceDialog, advanceButtons, "44-advance-refund-quoting-" + lang));
  ASSERT_NO_FATAL_FAILURE(scriptCore("release planCashPrepaymentRefund"));
  AWAIT(screen, "original-advance-refund-total", advanceDialog, "1.00");
  ASSERT_TRUE(screen.awaitGone({"original-advance-refund-failed", advanceDialog}));
  ASSERT_NO_FATAL_FAILURE(
      shootInView(screen, advanceDialog, advanceButtons, "45-advance-refund-quoted-" + lang));
  ASSERT_NO_FATAL_FAILURE(
      typeInto(screen, "original-advance-refund-reason", advanceDialog, "Guest cancelled"));
  CLICK(screen, "original-advance-refund-confirm", advanceDialog);
  ASSERT_TRUE(screen.awaitGone({advanceDialog}, 30000)) << screen.reportText().toStdString();

  // Its delivery started and confirmed at once; a delivery opened again from the page shows
  // its confirmation.
  ASSERT_NO_FATAL_FAILURE(beginDelivery(screen, "46-advance-delivery"));
  ASSERT_NO_FATAL_FAILURE(tickAndConfirmDelivery(screen, "47-advance-delivery"));
  ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, "test-opener-delivery-refund"));
  AWAIT(screen, "original-cash-delivery-state", deliveryDialog,
        originalBusinessText(lang, "delivery_confirmed"));
  ASSERT_NO_FATAL_FAILURE(shootInView(screen, deliveryDialog, {"original-cash-delivery-close"},
                                      "48-delivery-reopened-" + lang));
  CLICK(screen, "original-cash-delivery-close", deliveryDialog);
  ASSERT_TRUE(screen.awaitGone({deliveryDialog})) << screen.reportText().toStdString();
  // Nothing of the local refunds went to the service's own refunds.
  EXPECT_EQ(service_.refundsJson(), QByteArray("[]"));
}

INSTANTIATE_TEST_SUITE_P(Screens, OriginalRefundDialogsTerminal, kSimplifiedChineseScreens,
                         openerScreenName);

INSTANTIATE_TEST_SUITE_P(Screens, OriginalMoneyDialogsTerminal, kOpenerScreens, openerScreenName);

}  // namespace
}  // namespace pos::road
