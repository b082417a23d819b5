// The money and order dialogs of the original business in the running fiscal test terminal,
// reached through the page of the original dialogs: the shift opened with the amount typed on
// the on-screen keypad; a takeaway the runtime makes from the authorised menu, made ready, picked
// up and collected in cash typed on the tender keypad, its receipt decoded at the printer
// listener; a second takeaway with a unit voided, an advance taken, then ready and picked up,
// its final settlement opened before and after saving. Every dialog is shot at the kiosk's two
// sizes in English and Traditional Chinese, whole inside the window. A test installation
// negotiates no cashier pricing, so its grant carries no pricing policy and the discount and
// gift dialogs are not offered here.
#include <QRegularExpression>

#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"

namespace pos::road {
namespace {

struct MoneyDialogsScreen {
  QSize size;
  const char* lang;       // the session's language code
  const char* language;   // its name in the language list
  const char* confirmed;  // the start of the fiscal setup's status once authorised
};

std::string moneyDialogsScreenName(const ::testing::TestParamInfo<MoneyDialogsScreen>& info) {
  std::string lang = info.param.lang;
  lang.erase(std::remove(lang.begin(), lang.end(), '-'), lang.end());
  return "At" + std::to_string(info.param.size.width()) + "x" +
         std::to_string(info.param.size.height()) + "_" + lang;
}

class OriginalMoneyDialogsTerminal : public FiscalTerminalSteps,
                                     public ::testing::WithParamInterface<MoneyDialogsScreen> {
 protected:
  QSize screenSize() const override { return GetParam().size; }

  void openPage(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(showProfile(screen));
    ASSERT_TRUE(screen.clickUntil({"test-terminal-original-dialogs"}, {"test-opener-status"}))
        << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitIdle(screen));
  }

  // The page's buttons follow the controller once its act and snapshot have ended.
  void awaitIdle(TerminalScreen& screen) {
    ASSERT_TRUE(screen.await({"test-opener-status"}, 30000, [](const ScreenControl& c) {
      return c.text == "Ready" || c.text == "Done" || c.text == "Refused";
    })) << screen.reportText().toStdString();
  }

  // Taps a step or an opener's button once it is enabled.
  void tapWhenEnabled(TerminalScreen& screen, const QString& name) {
    ASSERT_TRUE(screen.await({name}, 30000, [](const ScreenControl& c) { return c.enabled; }))
        << name.toStdString() << "\n"
        << screen.reportText().toStdString() << requestLog().toStdString();
    CLICK(screen, name);
  }

  // A step of the page that runs an act, and what it answered.
  void act(TerminalScreen& screen, const QString& name) {
    ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, name));
    ASSERT_TRUE(screen.await({"test-opener-status"}, 30000,
                             [](const ScreenControl& c) { return c.text == "Done"; }))
        << name.toStdString() << "\n"
        << screen.reportText().toStdString() << requestLog().toStdString();
  }

  // The dialog `dialog` opened by the page's button `button`, shot as `step`, whole inside the
  // window with its confirm and cancel buttons.
  void openDialog(TerminalScreen& screen, const QString& button, const QString& dialog,
                  const QString& confirm, const QString& step,
                  const QString& cancel = QStringLiteral("original-dialog-cancel")) {
    ASSERT_NO_FATAL_FAILURE(tapWhenEnabled(screen, button));
    const auto shown = screen.await({dialog});
    ASSERT_TRUE(shown) << screen.reportText().toStdString();
    QTest::qWait(500);  // laid out and painted before its places are read
    const QRect window = windowRect(screen);
    const auto box = screen.await({dialog});
    ASSERT_TRUE(box);
    EXPECT_TRUE(window.contains(box->rect)) << step.toStdString();
    for (const QString& name : {confirm, cancel}) {
      const auto control = screen.await({name, dialog});
      ASSERT_TRUE(control) << name.toStdString() << "\n" << screen.reportText().toStdString();
      EXPECT_TRUE(box->rect.contains(control->rect))
          << step.toStdString() << " " << name.toStdString();
    }
    shoot(screen, step);
  }

  // The amount the cash dialog asks for, in cents, as its heading shows it.
  qint64 shownAmount(TerminalScreen& screen, const QString& dialog) {
    const auto amount = screen.await({"original-cash-amount", dialog});
    if (!amount) return -1;
    const QRegularExpressionMatch shown =
        QRegularExpression(QStringLiteral("([0-9]+)[.,]([0-9]{2})")).match(amount->text);
    if (!shown.hasMatch()) return -1;
    return shown.captured(1).toLongLong() * 100 + shown.captured(2).toLongLong();
  }

  void cancelDialog(TerminalScreen& screen, const QString& dialog) {
    CLICK(screen, "original-dialog-cancel", dialog);
    ASSERT_TRUE(screen.awaitGone({dialog})) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitIdle(screen));
  }

  // A text typed in the system's text input that opens over the field, then done.
  void typeInto(TerminalScreen& screen, const QString& field, const QString& dialog,
                const QString& text) {
    CLICK(screen, field, dialog);
    CLICK(screen, "pos-system-text-input-field", "pos-system-text-input-dialog");
    ASSERT_TRUE(screen.type(text));
    AWAIT(screen, "pos-system-text-input-counter", "", QStringLiteral("%1/").arg(text.size()));
    CLICK(screen, "pos-system-text-input-done", "pos-system-text-input-dialog");
    ASSERT_TRUE(screen.awaitGone({"pos-system-text-input-dialog"}));
    AWAIT(screen, field, dialog, text);
  }

  void confirm(TerminalScreen& screen, const QString& button, const QString& dialog) {
    ASSERT_TRUE(screen.await({button, dialog}, 20000, [](const ScreenControl& c) {
      return c.enabled;
    })) << screen.reportText().toStdString();
    CLICK(screen, button, dialog);
    ASSERT_TRUE(screen.awaitGone({dialog}, 30000)) << screen.reportText().toStdString();
    ASSERT_TRUE(screen.await({"test-opener-status"}, 30000,
                             [](const ScreenControl& c) { return c.text == "Done"; }))
        << screen.reportText().toStdString() << requestLog().toStdString()
        << screen.errors().toStdString();
  }
  // The terminal these dialogs are reached in: the supervisor holding `permissions` besides,
  // a grant carrying `capabilities` over a one-starter menu and the demo's receipt route,
  // registered over a takeaway ticket in the case's language, the page open and its shift
  // opened with 100 on the keypad, the amount dialog shot as `shiftStep`.
  void startOverTheOpener(std::unique_ptr<TerminalScreen>& terminal,
                          std::initializer_list<const char*> permissions,
                          const QStringList& capabilities, const QString& shiftStep) {
    makeTheManagerASupervisor();
    for (const char* permission : permissions)
      service_.setStaffPermission(QString::fromLatin1(PosServiceDouble::kManagerStaffNo),
                                  QString::fromLatin1(permission), true);
    service_.setFiscalBusinessCapabilities(capabilities);
    // The signed menu: one plain starter of 8.50 at 10 %.
    ASSERT_TRUE(service_.setFiscalSignedMenuData(
        R"({"currency":"EUR","items":[{"menu_id":1,"category_id":1,"menu_item_id":1,)"
        R"("name":"Garlic prawns","category_name":"Starters","unit_price_minor":850,)"
        R"("currency":"EUR","item_type":"single","is_orderable":true,"is_sold_out":false,)"
        R"("is_menu_available_now":true,"tax_rate_basis_points":1000}]})"));
    // Customer receipts print on the demo's receipt printer, for the installation the grant
    // names.
    service_.routeDemoReceipts();
    service_.nameInstallationInFiscalSystemIdentity();
    terminal = startTerminal();
    ASSERT_TRUE(terminal);
    TerminalScreen& screen = *terminal;
    // The menu is authorised in the language of that moment, so it is chosen first.
    ASSERT_NO_FATAL_FAILURE(
        pairAndSignInAsSupervisor(screen, QString::fromUtf8(GetParam().language)));
    // The menu authorised is the one of the cashier's order type then: a takeaway's.
    ASSERT_TRUE(screen.clickUntil({"shell-module-button-cashier"}, {"ticket-order-type-chip"}))
        << screen.reportText().toStdString();
    CLICK(screen, "ticket-order-type-chip");
    ASSERT_TRUE(screen.awaitGone({"ticket-context-table"})) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        registerThroughFiscalSetup(screen, QString::fromUtf8(GetParam().confirmed)));
    ASSERT_NO_FATAL_FAILURE(openPage(screen));
    const QString shiftDialog = QStringLiteral("original-shift-amount-dialog");
    ASSERT_NO_FATAL_FAILURE(openDialog(screen, "test-opener-shift-open", shiftDialog,
                                       "original-shift-confirm", shiftStep));
    CLICK(screen, "original-shift-amount", shiftDialog);
    ASSERT_NO_FATAL_FAILURE(tapKeys(screen, "100"));
    ASSERT_NO_FATAL_FAILURE(confirm(screen, "original-shift-confirm", shiftDialog));
  }
};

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
  const QString deliveryDialog = QStringLiteral("original-cash-delivery-dialog");
  ASSERT_TRUE(screen.await({"original-cash-delivery-begin", deliveryDialog}, 30000,
                           [](const ScreenControl& c) { return c.enabled; }))
      << screen.reportText().toStdString();
  QTest::qWait(500);
  EXPECT_TRUE(windowRect(screen).contains(screen.await({deliveryDialog})->rect));
  shoot(screen, "26-delivery-pending-" + lang);
  CLICK(screen, "original-cash-delivery-begin", deliveryDialog);
  ASSERT_TRUE(screen.await({"original-cash-delivery-attestation", deliveryDialog}, 30000))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  shoot(screen, "27-delivery-started-" + lang);
  CLICK(screen, "original-cash-delivery-attestation", deliveryDialog);
  ASSERT_TRUE(screen.await({"original-cash-delivery-confirm", deliveryDialog}, 10000,
                           [](const ScreenControl& c) { return c.enabled; }))
      << screen.reportText().toStdString();
  CLICK(screen, "original-cash-delivery-confirm", deliveryDialog);
  ASSERT_TRUE(screen.awaitGone({"original-cash-delivery-confirm", deliveryDialog}, 30000))
      << screen.reportText().toStdString() << screen.errors().toStdString();
  QTest::qWait(500);
  shoot(screen, "28-delivery-confirmed-" + lang);
  CLICK(screen, "original-cash-delivery-close", deliveryDialog);
  ASSERT_TRUE(screen.awaitGone({deliveryDialog})) << screen.reportText().toStdString();
  ASSERT_TRUE(screen.await({"test-opener-status"}, 30000, [](const ScreenControl& c) {
    return c.text == "Done";
  })) << screen.reportText().toStdString();
  // Nothing of the local refund went to the service's own refunds.
  EXPECT_EQ(service_.refundsJson(), QByteArray("[]"));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, OriginalRefundDialogsTerminal,
    ::testing::Values(
        MoneyDialogsScreen{{1280, 720}, "en", "English", "Test authorization confirmed"},
        MoneyDialogsScreen{{1920, 1080}, "en", "English", "Test authorization confirmed"},
        MoneyDialogsScreen{{1280, 720}, "zh-CN", "简体中文", "测试授权已确认"},
        MoneyDialogsScreen{{1920, 1080}, "zh-CN", "简体中文", "测试授权已确认"}),
    moneyDialogsScreenName);

INSTANTIATE_TEST_SUITE_P(
    Screens, OriginalMoneyDialogsTerminal,
    ::testing::Values(
        MoneyDialogsScreen{{1280, 720}, "en", "English", "Test authorization confirmed"},
        MoneyDialogsScreen{{1920, 1080}, "en", "English", "Test authorization confirmed"},
        MoneyDialogsScreen{{1280, 720}, "zh-TW", "繁體中文", "測試授權已確認"},
        MoneyDialogsScreen{{1920, 1080}, "zh-TW", "繁體中文", "測試授權已確認"}),
    moneyDialogsScreenName);

}  // namespace
}  // namespace pos::road
