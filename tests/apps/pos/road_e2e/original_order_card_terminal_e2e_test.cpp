// The order card in the running fiscal test terminal, opened from the page of the original
// dialogs over the order the page last acted on: a takeaway unpaid and not ready, a cash advance
// taken from its card by taps, made ready and picked up from the card, its advance settled; a
// second takeaway picked up without payment, collected from its card, a unit refunded from the
// card, which opens that refund's cash delivery at once, confirmed; the shift closed, the refund
// no longer offered; a shift opened again and the rest refunded. The card in each of these states
// is shot at the kiosk's two sizes in English and Simplified Chinese: its lines and buttons wrap
// inside its column, nothing is cut and nothing scrolls sideways. A test installation negotiates
// no cashier pricing, so the discount and gift stay off every card.
#include "tests/apps/pos/road_e2e/opener_terminal_steps.h"

namespace pos::road {
namespace {

// The texts of the card this road reads, in the two languages it runs in.
struct CardTexts {
  const char* lang;
  const char* notReady;
  const char* pickedUp;
  const char* advanceOpen;
  const char* advanceApplied;
  const char* deliveryConfirmed;
};

constexpr CardTexts kCardTexts[] = {
    {"en", "Not ready", "Customer picked up",
     "Settle advances after consumption. Refunds use each original payment amount.",
     "Advances have been applied to the actual consumption. See this order for its sync status.",
     "This cash amount is confirmed fully returned."},
    {"zh-CN", "未就绪", "顾客已取餐", "消费完成后结清预付款；退款按原付款金额处理。",
     "预付款已应用于实际消费；同步状态以本订单显示为准。", "此现金金额已确认全部退还。"},
};

// The card's controls by the start of their names (the order's number follows).
struct CardControls {
  std::vector<const char*> enabled{};
  std::vector<const char*> disabled{};
  std::vector<const char*> shown{};
  std::vector<const char*> absent{};
};

class OriginalOrderCardTerminal : public OpenerTerminalSteps {
 protected:
  const CardTexts& texts() const {
    for (const CardTexts& t : kCardTexts)
      if (QLatin1String(t.lang) == QLatin1String(GetParam().lang)) return t;
    return kCardTexts[0];
  }

  inline static const ControlQuery kCardArea{"test-order-card-scroll", "test-order-card-page"};

  // The page of the card of the order the page last acted on; that order's number.
  QString openCard(TerminalScreen& screen) {
    QString no;
    [&] {
      ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, "test-order-card"));
      const auto card = screen.await({"original-order-card-*", "test-order-card-page"}, 30000);
      ASSERT_TRUE(card) << screen.reportText().toStdString();
      no = card->name.mid(QStringLiteral("original-order-card-").size());
    }();
    return no;
  }

  void closeCard(TerminalScreen& screen) {
    CLICK(screen, "test-order-card-close", "test-order-card-page");
    ASSERT_TRUE(screen.awaitGone({"test-order-card-page"})) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitIdle(screen));
  }

  // A control of the card wheeled into view and tapped until `outcome` shows.
  void tapOnCard(TerminalScreen& screen, const QString& name,
                 const std::optional<ControlQuery>& outcome = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {name, "test-order-card-page"}, kCardArea, outcome));
  }

  // The card's text `name` once it reads `text`.
  void awaitCardText(TerminalScreen& screen, const QString& name, const QString& text) {
    ASSERT_TRUE(scrolledInto(screen, {name, "test-order-card-page", text}, kCardArea, false))
        << name.toStdString() << " = " << text.toStdString() << "\n"
        << screen.reportText().toStdString() << requestLog().toStdString()
        << screen.errors().toStdString();
  }

  // Which of the card's controls show, enabled or not, and which do not.
  void expectControls(TerminalScreen& screen, const QString& no, const CardControls& controls) {
    const auto seen = [&](const char* start, bool enabled) {
      const QString name = QString::fromLatin1(start) + no;
      ASSERT_TRUE(pos::test::waitUntil(
          [&] {
            const auto c = scrolledInto(screen, {name, "test-order-card-page"}, kCardArea, false);
            return c && c->enabled == enabled;
          },
          10000))
          << name.toStdString() << (enabled ? " enabled\n" : " disabled\n")
          << screen.reportText().toStdString();
    };
    for (const char* start : controls.enabled) ASSERT_NO_FATAL_FAILURE(seen(start, true));
    for (const char* start : controls.disabled) ASSERT_NO_FATAL_FAILURE(seen(start, false));
    for (const char* start : controls.shown)
      EXPECT_TRUE(scrolledInto(screen, {QString::fromLatin1(start) + no, "test-order-card-page"},
                               kCardArea, false))
          << start;
    for (const char* start : controls.absent)
      EXPECT_TRUE(screen.all({QString::fromLatin1(start) + no, "test-order-card-page"}).isEmpty())
          << start << "\n"
          << screen.reportText().toStdString();
  }

  // The card at its top, whole across the window, nothing cut, no sideways scroll, shot.
  void shootCard(TerminalScreen& screen, const QString& no, const QString& step) {
    const auto top =
        scrolledInto(screen, {"original-order-no-" + no, "test-order-card-page"}, kCardArea, false);
    ASSERT_TRUE(top) << screen.reportText().toStdString();
    QTest::qWait(500);  // laid out and painted before its places are read
    const auto card = screen.await({"original-order-card-" + no});
    ASSERT_TRUE(card);
    const QRect window = windowRect(screen);
    EXPECT_GE(card->rect.left(), window.left()) << step.toStdString();
    EXPECT_LE(card->rect.right(), window.right()) << step.toStdString();
    EXPECT_LE(card->rect.width(), 1100) << step.toStdString();
    EXPECT_TRUE(screen.await({"test-order-card-fit"}, 5000,
                             [](const ScreenControl& c) { return c.text == "Fits"; }))
        << step.toStdString() << " " << screen.await({"test-order-card-fit"})->text.toStdString();
    EXPECT_TRUE(screen.all({"test-order-card-sideways"}).isEmpty()) << step.toStdString();
    shoot(screen, step + "-" + QString::fromLatin1(GetParam().lang));
  }

  // A unit of the order refunded from its card for a reason: the refund's cash delivery opens at
  // once and is started and confirmed.
  void refundFromTheCard(TerminalScreen& screen, const QString& no, const QString& step) {
    const QString refundDialog = QStringLiteral("original-refund-dialog");
    ASSERT_NO_FATAL_FAILURE(tapOnCard(screen, "original-refund-" + no, ControlQuery{refundDialog}));
    CLICK(screen, "original-refund-line-*", refundDialog);
    ASSERT_TRUE(screen.await({"original-refund-quote-total", refundDialog}, 30000,
                             [](const ScreenControl& c) { return !c.text.isEmpty(); }))
        << screen.reportText().toStdString() << screen.errors().toStdString();
    ASSERT_NO_FATAL_FAILURE(typeInto(screen, "original-refund-reason", refundDialog, "Cold"));
    CLICK(screen, "original-refund-confirm", refundDialog);
    ASSERT_TRUE(screen.awaitGone({refundDialog}, 30000)) << screen.reportText().toStdString();

    ASSERT_NO_FATAL_FAILURE(
        deliverRefundCash(screen, step + "-" + QString::fromLatin1(GetParam().lang)));
    ASSERT_NO_FATAL_FAILURE(awaitCardText(screen, "original-cash-delivery-history-*",
                                          QString::fromUtf8(texts().deliveryConfirmed)));
  }

  // The cash dialog confirmed once its confirm is enabled, and gone.
  void confirmCash(TerminalScreen& screen) {
    const QString cashDialog = QStringLiteral("original-cash-dialog");
    ASSERT_TRUE(screen.await({"original-cash-confirm", cashDialog}, 20000,
                             [](const ScreenControl& c) { return c.enabled; }))
        << screen.reportText().toStdString();
    CLICK(screen, "original-cash-confirm", cashDialog);
    ASSERT_TRUE(screen.awaitGone({cashDialog}, 30000))
        << screen.reportText().toStdString() << requestLog().toStdString()
        << screen.errors().toStdString();
  }

  void shiftAmount(TerminalScreen& screen, const char* button) {
    const QString shiftDialog = QStringLiteral("original-shift-amount-dialog");
    ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, button));
    CLICK(screen, "original-shift-amount", shiftDialog);
    ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "100"));
    ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-shift-confirm", shiftDialog));
  }
};

TEST_P(OriginalOrderCardTerminal, TheCardOffersWhatEachOrderStateAllowsAndActsByTaps) {
  std::unique_ptr<TerminalScreen> terminal;
  ASSERT_NO_FATAL_FAILURE(startOverTheOpener(
      terminal, {"order.update", "payment.create", "order.void_item"},
      {"order.create", "order.add_items", "order.fulfill", "payment.create", "payment.refund",
       "cashier.shift.open", "cashier.shift.close", "order.void_item", "order.cancel_unpaid"},
      "00-shift-amount-" + QString::fromLatin1(GetParam().lang)));
  TerminalScreen& screen = *terminal;
  const CardTexts& t = texts();
  const QString cashDialog = QStringLiteral("original-cash-dialog");

  // Unpaid and not ready: ready, the cash advance and the order's changes; no cash, no refund,
  // and without a pricing policy no discount or gift.
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-new"));
  const QString first = openCard(screen);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_NO_FATAL_FAILURE(
      awaitCardText(screen, "original-order-state-" + first, QString::fromUtf8(t.notReady)));
  ASSERT_NO_FATAL_FAILURE(expectControls(
      screen, first,
      {.enabled = {"original-ready-", "original-cash-prepayment-", "original-void-items-"},
       .disabled = {"original-add-items-"},
       .shown = {"original-cancel-unpaid-"},
       .absent = {"original-cash-", "original-refund-", "original-discount-", "original-gift-",
                  "original-pickup-", "original-final-prepayment-"}}));
  ASSERT_NO_FATAL_FAILURE(shootCard(screen, first, "01-unpaid-not-ready"));

  // A cash advance of 2.00 paid with 5, by taps from the card.
  ASSERT_NO_FATAL_FAILURE(
      tapOnCard(screen, "original-cash-prepayment-" + first, ControlQuery{cashDialog}));
  EXPECT_EQ(shownAmount(screen, cashDialog), 1700);
  CLICK(screen, "original-prepayment-amount", cashDialog);
  ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "2"));
  CLICK(screen, "cash-key-5", cashDialog);
  ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
  const QRegularExpression twoEuros(QStringLiteral("(^|[^0-9])2[.,]00([^0-9]|$)"));
  EXPECT_TRUE(screen.await({"original-advance-paid-" + first, "test-order-card-page"}, 20000,
                           [&](const ScreenControl& c) { return c.text.contains(twoEuros); }))
      << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(
      awaitCardText(screen, "original-advance-note-" + first, QString::fromUtf8(t.advanceOpen)));
  ASSERT_NO_FATAL_FAILURE(expectControls(screen, first,
                                         {.enabled = {"original-ready-"},
                                          .shown = {"original-fiscal-print-"},
                                          .absent = {"original-cash-", "original-void-items-"}}));
  ASSERT_NO_FATAL_FAILURE(shootCard(screen, first, "02-advance-not-ready"));

  // Made ready and picked up from the card: the advance is to be settled; no cash.
  ASSERT_NO_FATAL_FAILURE(
      tapOnCard(screen, "original-ready-" + first, ControlQuery{"original-pickup-" + first}));
  ASSERT_NO_FATAL_FAILURE(
      tapOnCard(screen, "original-pickup-" + first, ControlQuery{"original-pickup-confirm"}));
  CLICK(screen, "original-pickup-confirm");
  ASSERT_NO_FATAL_FAILURE(
      awaitCardText(screen, "original-order-state-" + first, QString::fromUtf8(t.pickedUp)));
  ASSERT_NO_FATAL_FAILURE(expectControls(screen, first,
                                         {.enabled = {"original-final-prepayment-"},
                                          .absent = {"original-cash-", "original-cash-prepayment-",
                                                     "original-ready-", "original-pickup-"}}));
  ASSERT_NO_FATAL_FAILURE(shootCard(screen, first, "03-advance-picked-up"));

  // The rest settled from the card: its details saved, then the amount due tendered.
  ASSERT_NO_FATAL_FAILURE(
      tapOnCard(screen, "original-final-prepayment-" + first, ControlQuery{cashDialog}));
  EXPECT_EQ(shownAmount(screen, cashDialog), 1500);
  ASSERT_TRUE(screen.await({"original-final-prepare", cashDialog}, 20000,
                           [](const ScreenControl& c) { return c.enabled; }))
      << screen.reportText().toStdString();
  CLICK(screen, "original-final-prepare", cashDialog);
  ASSERT_TRUE(screen.awaitGone({"original-final-prepare", cashDialog}, 30000))
      << screen.reportText().toStdString() << requestLog().toStdString();
  CLICK(screen, "cash-quick-*", cashDialog);
  ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
  ASSERT_NO_FATAL_FAILURE(
      awaitCardText(screen, "original-advance-note-" + first, QString::fromUtf8(t.advanceApplied)));
  ASSERT_NO_FATAL_FAILURE(
      expectControls(screen, first, {.absent = {"original-final-prepayment-", "original-cash-"}}));
  ASSERT_NO_FATAL_FAILURE(shootCard(screen, first, "04-advance-settled"));
  ASSERT_NO_FATAL_FAILURE(closeCard(screen));

  // A second takeaway, ready and picked up without payment: cash, no advance.
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-new"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-ready"));
  ASSERT_NO_FATAL_FAILURE(act(screen, "test-order-pickup"));
  const QString second = openCard(screen);
  ASSERT_NE(second, first);
  ASSERT_NO_FATAL_FAILURE(
      awaitCardText(screen, "original-order-state-" + second, QString::fromUtf8(t.pickedUp)));
  ASSERT_NO_FATAL_FAILURE(expectControls(
      screen, second,
      {.enabled = {"original-cash-"},
       .shown = {"original-void-items-", "original-cancel-unpaid-"},
       .absent = {"original-cash-prepayment-", "original-final-prepayment-", "original-refund-"}}));
  ASSERT_NO_FATAL_FAILURE(shootCard(screen, second, "05-picked-up-unpaid"));

  // Collected with 50 from the card, then one of its two starters refunded from the card.
  ASSERT_NO_FATAL_FAILURE(tapOnCard(screen, "original-cash-" + second, ControlQuery{cashDialog}));
  for (const char* key : {"cash-key-5", "cash-key-0"}) CLICK(screen, key, cashDialog);
  ASSERT_NO_FATAL_FAILURE(confirmCash(screen));
  ASSERT_NO_FATAL_FAILURE(
      expectControls(screen, second,
                     {.enabled = {"original-refund-"},
                      .shown = {"original-fiscal-print-"},
                      .absent = {"original-cash-", "original-cash-prepayment-"}}));
  ASSERT_NO_FATAL_FAILURE(refundFromTheCard(screen, second, "06-refund-delivery"));
  ASSERT_NO_FATAL_FAILURE(expectControls(
      screen, second, {.enabled = {"original-refund-"}, .shown = {"original-refunded-"}}));
  ASSERT_NO_FATAL_FAILURE(shootCard(screen, second, "07-paid-refunded"));
  ASSERT_NO_FATAL_FAILURE(closeCard(screen));

  // No open shift: the refund is shown, not offered.
  ASSERT_NO_FATAL_FAILURE(shiftAmount(screen, "test-opener-shift-close"));
  ASSERT_EQ(openCard(screen), second);
  ASSERT_NO_FATAL_FAILURE(expectControls(screen, second, {.disabled = {"original-refund-"}}));
  ASSERT_NO_FATAL_FAILURE(shootCard(screen, second, "08-no-open-shift"));
  ASSERT_NO_FATAL_FAILURE(closeCard(screen));

  // In a new shift the rest is refunded: no refund left to offer.
  ASSERT_NO_FATAL_FAILURE(shiftAmount(screen, "test-opener-shift-open"));
  ASSERT_EQ(openCard(screen), second);
  ASSERT_NO_FATAL_FAILURE(refundFromTheCard(screen, second, "09-second-refund-delivery"));
  ASSERT_TRUE(screen.awaitGone({"original-refund-" + second, "test-order-card-page"}, 20000))
      << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(shootCard(screen, second, "10-fully-refunded"));
  ASSERT_NO_FATAL_FAILURE(closeCard(screen));
  // Nothing of the local refunds went to the service's own refunds.
  EXPECT_EQ(service_.refundsJson(), QByteArray("[]"));
}

INSTANTIATE_TEST_SUITE_P(Screens, OriginalOrderCardTerminal, kSimplifiedChineseScreens,
                         openerScreenName);

}  // namespace
}  // namespace pos::road
