// The money and order dialogs of the original business in the running fiscal test terminal,
// reached through the page of the original dialogs: the shift opened with the amount typed on
// the on-screen keypad; a takeaway the runtime makes from the authorised menu, made ready, picked
// up and collected in cash typed on the tender keypad, its receipt decoded at the printer
// listener; a second takeaway with a unit voided, an advance taken, then ready and picked up,
// its final settlement opened before and after saving. Every dialog is shot at the kiosk's two
// sizes in English and Traditional Chinese, whole inside the window. A test installation
// negotiates no cashier pricing, so its grant carries no pricing policy and the discount and
// gift dialogs are not offered here.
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
  // The receipt of the sale as the independent decoder reads it: the simplified invoice with
  // the order's total.
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return jobsOf("receipt").size() > receiptsBefore; }, 30000))
      << requestLog().toStdString() << screen.errors().toStdString();
  const QString receipt = decoded(jobsOf("receipt").last());
  EXPECT_TRUE(receipt.contains(QStringLiteral("|Factura simplificada (F2)|")))
      << receipt.toStdString();
  const QString totalText =
      QStringLiteral("%1,%2 EUR").arg(total / 100).arg(total % 100, 2, 10, QLatin1Char('0'));
  EXPECT_TRUE(receipt.contains(QRegularExpression(QStringLiteral("\\|TOTAL +") +
                                                  QRegularExpression::escape(totalText) +
                                                  QStringLiteral("\\|"))))
      << receipt.toStdString();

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
class OriginalRefundDialogsTerminal : public OriginalMoneyDialogsTerminal {};

TEST_P(OriginalRefundDialogsTerminal, ALineRefundedWithItsQuoteIsDeliveredByTaps) {
  const QString lang = QString::fromLatin1(GetParam().lang);
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(
      startOverTheOpener(terminal, {"order.update", "payment.create"},
                         {"order.create", "order.add_items", "order.fulfill", "payment.create",
                          "payment.refund", "cashier.shift.open", "cashier.shift.close"},
                         "21-shift-amount-" + lang));
  TerminalScreen& screen = *terminal;

  // A takeaway of two starters collected in cash.
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-new"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-ready"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-pickup"));
  const QString cashDialog = QStringLiteral("original-cash-dialog");
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-cash-collection", cashDialog,
                                     "original-cash-confirm", "22-cash-collection-" + lang));
  for (const char* key : {"cash-key-5", "cash-key-0"}) CLICK(screen, key, cashDialog);
  ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-cash-confirm", cashDialog));

  // One of the two starters given back: ticked, quoted, a reason typed, refunded.
  const QString refundDialog = QStringLiteral("original-refund-dialog");
  ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-refund-sale", refundDialog,
                                     "original-refund-confirm", "23-refund-" + lang,
                                     "original-refund-cancel"));
  CLICK(screen, "original-refund-line-*", refundDialog);
  ASSERT_TRUE(screen.await({"original-refund-quote-total", refundDialog}, 30000,
                           [](const ScreenControl& c) { return !c.text.isEmpty(); }))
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

INSTANTIATE_TEST_SUITE_P(Screens, OriginalRefundDialogsTerminal, kSimplifiedChineseScreens,
                         openerScreenName);

INSTANTIATE_TEST_SUITE_P(Screens, OriginalMoneyDialogsTerminal, kOpenerScreens, openerScreenName);

}  // namespace
}  // namespace pos::road
