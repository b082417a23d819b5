// What the road tests share: the loopback bundle in an X window at the demo restaurant of the
// service double, its kitchen and receipt printers two print listeners, and the steps of a
// cashier's day, each a real click or key press at the place the terminal reports for the
// control.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "tests/apps/pos/road_e2e/terminal_screen.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/host/bundle/x11_probe.h"
#include "tools/print_listener/print_listener.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::road {

using testing::ControlQuery;
using testing::ScreenControl;
using testing::TerminalScreen;
using tools::PrintListener;

inline const QString kBundle = QStringLiteral(QUORVANE_BUNDLE_DIR);
inline const QString kBaseUrl = QStringLiteral(QUORVANE_E2E_BASE_URL);
// The fiscal test terminal: the same engine over the fiscal doubles with the fiscal gates open,
// at the double over TLS on the same port.
inline const QString kFiscalBundle = QStringLiteral(QUORVANE_FISCAL_BUNDLE_DIR);
inline const QString kFiscalBaseUrl = QStringLiteral(QUORVANE_FISCAL_E2E_BASE_URL);

class RoadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString baseUrl = fiscalTerminal() ? kFiscalBaseUrl : kBaseUrl;
    const QUrl base(baseUrl);
    if (base.scheme() != (fiscalTerminal() ? "https" : "http") || base.host() != "127.0.0.1" ||
        base.port() <= 0)
      GTEST_SKIP() << "the bundle talks to " << baseUrl.toStdString();
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is missing";
    node_ = QStandardPaths::findExecutable("node");
    if (node_.isEmpty()) GTEST_SKIP() << "node is missing (scripts/install-deps installs it)";
    const QString failure = xvfb_.start(screenSize());
    if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();

    listener_ = std::make_unique<PrintListener>(dir_.filePath("tickets"));
    kitchenPort_ = listener_->listen("kitchen");
    receiptPort_ = listener_->listen("receipt");
    ASSERT_NE(kitchenPort_, 0);
    ASSERT_NE(receiptPort_, 0);
    service_.useDemoRestaurant(kitchenPort_, receiptPort_);
    code_ = PosServiceDouble::randomPairingCode();
    service_.setPairingCode(code_);
    const quint16 port = quint16(base.port());
    ASSERT_EQ(fiscalTerminal() ? service_.listenTls(port) : service_.listen(port), port);
    QDir().mkpath(dir_.filePath("home"));
  }

  // The X screen the terminal fills.
  virtual QSize screenSize() const { return {1920, 1080}; }
  // The fiscal test terminal in place of the loopback one.
  virtual bool fiscalTerminal() const { return false; }

  std::unique_ptr<TerminalScreen> startTerminal() {
    auto screen = std::make_unique<TerminalScreen>(xvfb_.display(), dir_.filePath("home"),
                                                   fiscalTerminal() ? kFiscalBundle : kBundle);
    if (fiscalTerminal()) {
      // It trusts the double's authority, which it reads from the file named here.
      QFile authority(dir_.filePath("service-ca.pem"));
      EXPECT_TRUE(authority.open(QIODevice::WriteOnly));
      authority.write(service_.caCertificate().toPem());
      authority.close();
      screen->addEnvironment("QUORVANE_FISCAL_TEST_CA", authority.fileName());
      // The core double's scripts, which the test appends (FiscalTerminalSteps::scriptCore).
      screen->addEnvironment("QUORVANE_FISCAL_TEST_CORE_SCRIPTS", dir_.filePath("core-scripts"));
    }
    const QString failure = screen->start();
    EXPECT_EQ(failure, QString());
    return failure.isEmpty() ? std::move(screen) : nullptr;
  }

  QString requestLog() const {
    QStringList lines;
    for (const auto& request : service_.requests())
      lines << QString::fromLatin1(request.method) + " " + request.path;
    return lines.join(u'\n') + "\n";
  }

  // The files the listener kept for `printer`, oldest first.
  QStringList jobsOf(const QString& printer) const {
    QStringList found;
    for (const QString& job : listener_->jobs())
      if (QFileInfo(job).fileName().startsWith(printer + "-")) found << job;
    return found;
  }

  // What the independent decoder reads in a job, one line per printed line.
  QString decoded(const QString& bin) {
    QProcess decode;
    decode.start(node_,
                 {QStringLiteral(POS_ESCPOS_DECODE_DIR) + "/decode.js", "--paper", "80", bin});
    if (!decode.waitForFinished(20000) || decode.exitCode() != 0)
      return "decoder failed: " + QString::fromLocal8Bit(decode.readAllStandardError());
    return QString::fromUtf8(decode.readAllStandardOutput());
  }

  QTemporaryDir dir_;
  testing::Xvfb xvfb_;
  QString node_;
  PosServiceDouble service_;
  std::unique_ptr<PrintListener> listener_;
  quint16 kitchenPort_ = 0;
  quint16 receiptPort_ = 0;
  QString code_;
};

// Waits for and clicks a control, failing with what is on screen.
#define CLICK(screen, ...) \
  ASSERT_TRUE((screen).click(ControlQuery{__VA_ARGS__})) << (screen).reportText().toStdString()
#define AWAIT(screen, ...) \
  ASSERT_TRUE((screen).await(ControlQuery{__VA_ARGS__})) << (screen).reportText().toStdString()

// A menu card adds its item through the round add button drawn in its lower right corner.
inline void addItem(TerminalScreen& screen, const QString& name) {
  const auto card = screen.await({"cashier-menu-grid", "", name, true});
  ASSERT_TRUE(card) << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickAt(card->rect.bottomRight() - QPoint(26, 25)));
}

// The staff number, Enter, the PIN, Enter, as at the counter: the login page's inputs take
// the keys without a click.
inline void signIn(TerminalScreen& screen) {
  ASSERT_TRUE(screen.type(PosServiceDouble::kStaffNo));
  ASSERT_TRUE(screen.key("Return"));
  ASSERT_TRUE(screen.type(PosServiceDouble::kStaffPin));
  ASSERT_TRUE(screen.key("Return"));
}

// The menu and tables switch is drawn as two halves; the tables are the right one.
inline void showTables(TerminalScreen& screen) {
  // A tap while the terminal redraws the switch is lost, so it is tapped until the tables show.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto modes = screen.await({"cashier-right-mode-switch"});
    ASSERT_TRUE(modes) << screen.reportText().toStdString();
    ASSERT_TRUE(screen.clickAt(modes->rect.center() + QPoint(modes->rect.width() / 4, 0)));
    if (screen.await({"cashier-tables-grid"}, 5000)) return;
  }
  FAIL() << "the tables never showed\n" << screen.reportText().toStdString();
}

// Table T2 chosen for a fresh ticket, the menu shown to fill it.
inline void startAtTableTwo(TerminalScreen& screen) {
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  ASSERT_TRUE(
      screen.clickUntil({"cashier-tables-grid", "", "T2", true}, {"ticket-empty-menu-mode"}))
      << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickUntil({"ticket-empty-menu-mode"}, {"cashier-menu-grid"}))
      << screen.reportText().toStdString();
}

// Table T2's order loaded into the ticket from its card, once the card shows the party.
inline void loadTableTwo(TerminalScreen& screen) {
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  ASSERT_TRUE(screen.await({"cashier-tables-grid", "", "T2", true}, 20000,
                           [](const ScreenControl& c) { return !c.detail.contains("Available"); }))
      << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickUntil({"cashier-tables-grid", "", "T2", true}, {"ticket-action-hint"}))
      << screen.reportText().toStdString();
}

// A take-away ticket of garlic prawns and ham croquettes, 16.00.
inline void takeawayOfPrawnsAndCroquettes(TerminalScreen& screen) {
  CLICK(screen, "ticket-order-type-chip");
  ASSERT_TRUE(screen.awaitGone({"ticket-context-table"})) << screen.reportText().toStdString();
  ASSERT_NO_FATAL_FAILURE(addItem(screen, "Garlic prawns"));
  ASSERT_NO_FATAL_FAILURE(addItem(screen, "Ham croquettes"));
}

// An amount on the terminal's own keypad, which opens over the field: its keys, then done.
inline void tapKeys(TerminalScreen& screen, const QString& digits) {
  CLICK(screen, "pos-virtual-key-clear");
  for (const QChar digit : digits) CLICK(screen, QStringLiteral("pos-virtual-key-") + digit);
  CLICK(screen, "pos-virtual-keyboard-done");
  ASSERT_TRUE(screen.awaitGone({"pos-virtual-keyboard-display"}));
}

// The steps every test takes, each screenshot named after the test and the step.
class RoadSteps : public RoadEndToEnd {
 protected:
  void shoot(TerminalScreen& screen, const QString& step) {
    // A parameterised test's name holds a '/', which is no folder here.
    const QString test =
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    screen.shoot(QString(test).replace(u'/', u'-') + "-" + step);
  }

  // The cash counted in the open or close shift dialog, on its keypad, reviewed and confirmed.
  void countCash(TerminalScreen& screen, const char* dialog, const QString& amount,
                 const QString& step) {
    CLICK(screen, "shift-payment-amount-1", dialog);
    ASSERT_NO_FATAL_FAILURE(tapKeys(screen, amount));
    AWAIT(screen, "shift-payment-amount-1", dialog, amount);
    shoot(screen, step);
    CLICK(screen, "review-shift-reconciliation", dialog);
    CLICK(screen, "confirm-shift-reconciliation");
  }

  // Pairs with the double's code and signs in with the PIN, in the first start's Chinese.
  void pairAndSignInAsFirstStarted(TerminalScreen& screen) {
    CLICK(screen, "pos-activation-mode-code");
    ASSERT_TRUE(screen.await({"pos-activation-code"}, 5000,
                             [](const ScreenControl& c) { return c.focus; }));
    ASSERT_TRUE(screen.type(code_));
    shoot(screen, "01-activation");
    ASSERT_TRUE(screen.key("Return"));
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return service_.actedCount("/v2/pos/terminals/pair") == 1; }, 20000));

    AWAIT(screen, "pos-login-staff-number");
    shoot(screen, "02-login");
    ASSERT_NO_FATAL_FAILURE(signIn(screen));
    AWAIT(screen, "shift-badge");
  }

  // Pairs with the double's code, signs in with the PIN and switches to English.
  void pairAndSignIn(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(pairAndSignInAsFirstStarted(screen));
    // The first start speaks Chinese; the cashier picks English.
    CLICK(screen, "shell-language-selector");
    CLICK(screen, "pos-language-selector-list", "", "English", true);
    ASSERT_TRUE(screen.awaitGone({"pos-language-selector-list"}));
    shoot(screen, "03-shell");
  }

  // Pairs, signs in and opens the shift with 100.00 counted in the drawer.
  void pairSignInAndOpenShift(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(pairAndSignIn(screen));
    AWAIT(screen, "shift-status-pill", "", "No shift");
    CLICK(screen, "shift-badge");
    ASSERT_NO_FATAL_FAILURE(countCash(screen, "pos-open-shift-dialog", "100", "04-open-shift"));
    AWAIT(screen, "shift-status-pill", "", "Shift active");
    EXPECT_EQ(service_.actedCount("/v2/pos/shifts"), 1);
    ASSERT_TRUE(screen.awaitGone({"pos-open-shift-dialog"}));
    shoot(screen, "05-shift-open");
  }

  // Table T2, three starters (the bravas hot), submitted; the double holds the order.
  void orderAtTableTwo(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(startAtTableTwo(screen));
    shoot(screen, "06-table-chosen");
    ASSERT_NO_FATAL_FAILURE(addItem(screen, "Patatas bravas"));
    CLICK(screen, "item-spec-option-*", "item-spec-dialog", "Hot");
    shoot(screen, "07-item-spec");
    CLICK(screen, "item-spec-add");
    ASSERT_TRUE(screen.awaitGone({"item-spec-dialog"}));
    ASSERT_NO_FATAL_FAILURE(addItem(screen, "Garlic prawns"));
    ASSERT_NO_FATAL_FAILURE(addItem(screen, "Ham croquettes"));
    shoot(screen, "08-ticket");
    const auto due = screen.await({"ticket-due"});
    ASSERT_TRUE(due) << screen.reportText().toStdString();
    dueRowHeight_ = due->rect.height();
    CLICK(screen, "ticket-submit");
    ASSERT_TRUE(pos::test::waitUntil([&] { return service_.createdOrderCount() == 1; }, 20000));
  }

  // Table T2 with garlic prawns and ham croquettes, 16.00, not yet sent.
  void prawnsAndCroquettesAtTableTwo(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(startAtTableTwo(screen));
    ASSERT_NO_FATAL_FAILURE(addItem(screen, "Garlic prawns"));
    ASSERT_NO_FATAL_FAILURE(addItem(screen, "Ham croquettes"));
    AWAIT(screen, "amount", "ticket-due", "16.00");
  }

  // The due row keeps the height it had under the full ticket.
  void expectTotalsInFull(TerminalScreen& screen) {
    const auto due = screen.await({"ticket-due"});
    ASSERT_TRUE(due) << screen.reportText().toStdString();
    EXPECT_GE(due->rect.height(), dueRowHeight_) << screen.reportText().toStdString();
  }

  int dueRowHeight_ = 0;

  // A text typed on the computer's keyboard into the input dialog a text field opens.
  void typeInto(TerminalScreen& screen, const ControlQuery& field, const QString& text) {
    CLICK(screen, field.name, field.within);
    // Keys typed before the field holds the focus go elsewhere, so it is typed again until the
    // field shows the whole text.
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
      ASSERT_TRUE(screen.await({"pos-system-text-input-field"}, 20000, [](const ScreenControl& c) {
        return c.focus;
      })) << screen.reportText().toStdString();
      ASSERT_TRUE(screen.key("ctrl+a"));
      ASSERT_TRUE(screen.type(text));
      typed = screen
                  .await({"pos-system-text-input-field"}, 5000,
                         [&](const ScreenControl& c) { return c.text == text; })
                  .has_value();
    }
    ASSERT_TRUE(typed) << screen.reportText().toStdString();
    CLICK(screen, "pos-system-text-input-done");
    ASSERT_TRUE(screen.awaitGone({"pos-system-text-input-dialog"}));
  }

  // The member lookup dialog open, `name` searched and the first member found shown.
  void searchMember(TerminalScreen& screen, const QString& name) {
    CLICK(screen, "ticket-action-member");
    AWAIT(screen, "member-lookup-dialog");
    ASSERT_NO_FATAL_FAILURE(
        typeInto(screen, {"member-lookup-search", "member-lookup-dialog"}, name));
    CLICK(screen, "member-lookup-search-button", "member-lookup-dialog");
    AWAIT(screen, "member-lookup-row-0-label", "member-lookup-dialog", name);
  }

  // The member found by her name attached to the ticket without a coupon.
  void attachMember(TerminalScreen& screen, const QString& name, const QString& step) {
    ASSERT_NO_FATAL_FAILURE(searchMember(screen, name));
    shoot(screen, step);
    CLICK(screen, "member-lookup-select-0", "member-lookup-dialog");
    CLICK(screen, "member-lookup-no-coupon", "member-lookup-dialog");
    ASSERT_TRUE(screen.awaitGone({"member-lookup-dialog"}));
    AWAIT(screen, "ticket-action-member");
  }

  // A discount of `amount` (its keys) on the whole order, given in the benefits dialog.
  void giveOrderDiscount(TerminalScreen& screen, const QString& amount, const QString& dialogStep,
                         const QString& discountStep) {
    CLICK(screen, "ticket-action-benefits");
    AWAIT(screen, "benefits-item-panel", "cashier-benefits-dialog");
    shoot(screen, dialogStep);
    // The three tabs share the bar: the order's is the middle one. The dialog lays itself out as
    // it opens and a tap meanwhile is lost, so the bar is found again for each tap.
    bool orderTab = false;
    for (int attempt = 0; attempt < 3 && !orderTab; ++attempt) {
      const auto tabs = screen.await({"cashier-benefits-tabs", "cashier-benefits-dialog"});
      ASSERT_TRUE(tabs) << screen.reportText().toStdString();
      ASSERT_TRUE(screen.clickAt(tabs->rect.center()));
      orderTab = screen.await({"benefits-order-panel"}, 5000).has_value();
    }
    ASSERT_TRUE(orderTab) << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(enterOrderFixedAmount(screen, amount, discountStep));
    ASSERT_NO_FATAL_FAILURE(applyOrderDiscount(screen));
  }
  // On the benefits dialog's order tab: `amount` off the order, typed on its keypad.
  void enterOrderFixedAmount(TerminalScreen& screen, const QString& amount, const QString& step) {
    // The panel is still laid out as it shows and a tap meanwhile is lost: tapped until the
    // keypad opens.
    ASSERT_TRUE(screen.clickUntil({"benefits-order-fixed-amount", "benefits-order-panel"},
                                  {"pos-virtual-key-clear"}))
        << screen.reportText().toStdString();
    ASSERT_NO_FATAL_FAILURE(tapKeys(screen, amount));
    AWAIT(screen, "benefits-order-fixed-amount", "benefits-order-panel", amount);
    shoot(screen, step);
  }
  // Applies the order discount entered on the order tab and closes the dialog.
  void applyOrderDiscount(TerminalScreen& screen) {
    // The dialog's body scrolls; its buttons are under the preview.
    const auto panel = screen.await({"benefits-order-panel"});
    ASSERT_TRUE(panel) << screen.reportText().toStdString();
    ASSERT_TRUE(screen.scrollDown(panel->rect.center(), 10));
    CLICK(screen, "benefits-apply-order-discount", "benefits-order-panel");
    CLICK(screen, "pos-dialog-close", "cashier-benefits-dialog");
    ASSERT_TRUE(screen.awaitGone({"cashier-benefits-dialog"}));
  }

  // The body of the first POST to `path` the double received.
  QJsonObject firstPost(const QString& path) const {
    for (const auto& request : service_.requestsTo(path))
      if (request.method == "POST") return QJsonDocument::fromJson(request.body).object();
    return {};
  }
  QJsonObject paymentRequest() const { return firstPost("/v2/pos/payment-transactions"); }

  // The order the first payment was for, as the double holds it now: the payment names the
  // order or its bill.
  QJsonObject paidOrder() const {
    const QJsonObject allocation = paymentRequest()["allocations"].toArray().first().toObject();
    qint64 orderId = allocation["target_id"].toInteger();
    if (allocation["target_type"].toString() == "settlement_bill")
      orderId = QJsonDocument::fromJson(service_.billJson(orderId))
                    .object()["order_ids"]
                    .toArray()
                    .first()
                    .toInteger();
    return QJsonDocument::fromJson(service_.orderJson(orderId)).object();
  }

  // In the open refund dialog: the whole payment of `amount` back, for a reason; the money
  // goes back by hand, so the cashier confirms it was handed over.
  void refundInFull(TerminalScreen& screen, const QString& amount, const QString& step) {
    AWAIT(screen, "refund-dialog");
    AWAIT(screen, "refund-payment-amount", "refund-dialog", amount);
    ASSERT_NO_FATAL_FAILURE(
        typeInto(screen, {"refund-reason-input", "refund-dialog"}, "Cold food"));
    shoot(screen, step + "-refund");
    CLICK(screen, "refund-confirm", "refund-dialog");
    AWAIT(screen, "refund-manual-confirm", "refund-dialog");
    shoot(screen, step + "-to-pay-back");
    CLICK(screen, "refund-manual-confirm", "refund-dialog");
    AWAIT(screen, "refund-done-title", "refund-dialog", "completed");
    shoot(screen, step + "-refunded");
    CLICK(screen, "refund-done", "refund-dialog");
    ASSERT_TRUE(screen.awaitGone({"refund-dialog"}));
  }

  // The one refund the double made, paid out whole, and its receipt, the next one printed.
  void expectOneRefund(qint64 amountMinor, const QString& orderNo, const QString& method) {
    const QJsonArray refunds = QJsonDocument::fromJson(service_.refundsJson()).array();
    ASSERT_EQ(refunds.size(), 1);
    EXPECT_EQ(refunds[0]["amount_minor"].toInteger(), amountMinor);
    EXPECT_EQ(refunds[0]["status"].toString(), "succeeded");
    ASSERT_TRUE(pos::test::waitUntil([&] { return jobsOf("receipt").size() == 2; }, 30000))
        << requestLog().toStdString();
    const QString refundReceipt = decoded(jobsOf("receipt").last());
    const QString amount = QStringLiteral("EUR %1.%2")
                               .arg(amountMinor / 100)
                               .arg(amountMinor % 100, 2, 10, QLatin1Char('0'));
    for (const QString& line :
         {QString("Refund"), refunds[0]["refund_no"].toString(), orderNo, amount, method})
      EXPECT_TRUE(refundReceipt.contains(line)) << line.toStdString() << "\n"
                                                << refundReceipt.toStdString();
  }

  void expectKitchenTicket(const QString& bin) {
    const QString kitchen = decoded(bin);
    for (const char* line : {"T2", "Patatas bravas", "Hot", "Garlic prawns", "Ham croquettes"})
      EXPECT_TRUE(kitchen.contains(line)) << line << "\n" << kitchen.toStdString();
  }
};

}  // namespace pos::road
