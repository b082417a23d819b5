// The road of one order in the real terminal: the loopback bundle in an X window at the demo
// restaurant of the service double, its kitchen and receipt printers two print listeners,
// every step a real click or key press at the place the terminal reports for the control.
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

#include "tests/apps/pos/road_e2e/terminal_screen.h"
#include "tests/host/bundle/x11_probe.h"
#include "tools/print_listener/print_listener.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using testing::ControlQuery;
using testing::ScreenControl;
using testing::TerminalScreen;
using tools::PrintListener;

const QString kBundle = QStringLiteral(QUORVANE_BUNDLE_DIR);
const QString kBaseUrl = QStringLiteral(QUORVANE_E2E_BASE_URL);

class RoadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const QUrl base(kBaseUrl);
    if (base.scheme() != "http" || base.host() != "127.0.0.1" || base.port() <= 0)
      GTEST_SKIP() << "the bundle talks to " << kBaseUrl.toStdString();
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is missing";
    node_ = QStandardPaths::findExecutable("node");
    if (node_.isEmpty()) GTEST_SKIP() << "node is missing (scripts/install-deps installs it)";
    const QString failure = xvfb_.start();
    if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();

    listener_ = std::make_unique<PrintListener>(dir_.filePath("tickets"));
    kitchenPort_ = listener_->listen("kitchen");
    receiptPort_ = listener_->listen("receipt");
    ASSERT_NE(kitchenPort_, 0);
    ASSERT_NE(receiptPort_, 0);
    service_.useDemoRestaurant(kitchenPort_, receiptPort_);
    code_ = PosServiceDouble::randomPairingCode();
    service_.setPairingCode(code_);
    ASSERT_EQ(service_.listen(quint16(base.port())), base.port());
    QDir().mkpath(dir_.filePath("home"));
  }

  std::unique_ptr<TerminalScreen> startTerminal() {
    auto screen = std::make_unique<TerminalScreen>(xvfb_.display(), dir_.filePath("home"), kBundle);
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
void addItem(TerminalScreen& screen, const QString& name) {
  const auto card = screen.await({"cashier-menu-grid", "", name, true});
  ASSERT_TRUE(card) << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickAt(card->rect.bottomRight() - QPoint(26, 25)));
}

// The staff number, Enter, the PIN, Enter, as at the counter: the login page's inputs take
// the keys without a click.
void signIn(TerminalScreen& screen) {
  ASSERT_TRUE(screen.type(PosServiceDouble::kStaffNo));
  ASSERT_TRUE(screen.key("Return"));
  ASSERT_TRUE(screen.type(PosServiceDouble::kStaffPin));
  ASSERT_TRUE(screen.key("Return"));
}

// The menu and tables switch is drawn as two halves; the tables are the right one.
void showTables(TerminalScreen& screen) {
  const auto modes = screen.await({"cashier-right-mode-switch"});
  ASSERT_TRUE(modes) << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickAt(modes->rect.center() + QPoint(modes->rect.width() / 4, 0)));
}

// An amount on the terminal's own keypad, which opens over the field: its keys, then done.
void tapKeys(TerminalScreen& screen, const QString& digits) {
  CLICK(screen, "pos-virtual-key-clear");
  for (const QChar digit : digits) CLICK(screen, QStringLiteral("pos-virtual-key-") + digit);
  CLICK(screen, "pos-virtual-keyboard-done");
  ASSERT_TRUE(screen.awaitGone({"pos-virtual-keyboard-display"}));
}

// The steps every test takes, each screenshot named after the test and the step.
class RoadSteps : public RoadEndToEnd {
 protected:
  void shoot(TerminalScreen& screen, const QString& step) {
    screen.shoot(
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
        step);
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

  // Pairs with the double's code, signs in with the PIN, switches to English and opens the
  // shift with 100.00 counted in the drawer.
  void pairSignInAndOpenShift(TerminalScreen& screen) {
    CLICK(screen, "pos-activation-mode-code");
    ASSERT_TRUE(screen.await({"pos-activation-code"}, 5000,
                             [](const ScreenControl& c) { return c.focus; }));
    ASSERT_TRUE(screen.type(code_));
    shoot(screen, "01-activation");
    ASSERT_TRUE(screen.key("Return"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service_.actedCount("/v2/pos/terminals/pair") == 1; }, 20000));

    AWAIT(screen, "pos-login-staff-number");
    shoot(screen, "02-login");
    ASSERT_NO_FATAL_FAILURE(signIn(screen));
    AWAIT(screen, "shift-badge");
    // The first start speaks Chinese; the cashier picks English.
    CLICK(screen, "shell-language-selector");
    CLICK(screen, "pos-language-selector-list", "", "English", true);
    ASSERT_TRUE(screen.awaitGone({"pos-language-selector-list"}));
    shoot(screen, "03-shell");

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
    ASSERT_NO_FATAL_FAILURE(showTables(screen));
    CLICK(screen, "cashier-tables-grid", "", "T2", true);
    CLICK(screen, "ticket-empty-menu-mode");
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return service_.createdOrderCount() == 1; }, 20000));
  }

  // The due row keeps the height it had under the full ticket.
  void expectTotalsInFull(TerminalScreen& screen) {
    const auto due = screen.await({"ticket-due"});
    ASSERT_TRUE(due) << screen.reportText().toStdString();
    EXPECT_GE(due->rect.height(), dueRowHeight_) << screen.reportText().toStdString();
  }

  int dueRowHeight_ = 0;

  void expectKitchenTicket(const QString& bin) {
    const QString kitchen = decoded(bin);
    for (const char* line : {"T2", "Patatas bravas", "Hot", "Garlic prawns", "Ham croquettes"})
      EXPECT_TRUE(kitchen.contains(line)) << line << "\n" << kitchen.toStdString();
  }
};

TEST_F(RoadSteps, OneOrderFromPairingToTheClosedShift) {
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(*terminal));
  ASSERT_NO_FATAL_FAILURE(orderAtTableTwo(*terminal));
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobsOf("kitchen").size() == 1; }, 30000));
  AWAIT(*terminal, "ticket-submitted-notice", "", "kitchen received it");
  AWAIT(*terminal, "cashier-menu-grid");
  shoot(*terminal, "09-submitted");
  expectKitchenTicket(jobsOf("kitchen").first());
  EXPECT_EQ(service_.createdOrderCount(), 1);

  // Paid in cash at the table: 30.00 handed over for 21.50.
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  CLICK(screen, "cashier-tables-grid", "", "T2", true);
  AWAIT(screen, "ticket-action-hint");
  ASSERT_TRUE(screen.clickUntil({"ticket-action-settlement"}, {"settlement-dialog"}))
      << screen.reportText().toStdString();
  ASSERT_TRUE(screen.clickUntil({"payment-method-1", "settlement-dialog"},
                                {"cash-quick-*", "settlement-dialog", "30.00"}));
  ASSERT_TRUE(screen.clickUntil({"cash-quick-*", "settlement-dialog", "30.00"},
                                {"cash-received-input", "settlement-dialog", "30.00"}))
      << screen.reportText().toStdString();
  shoot(screen, "10-cash");
  ASSERT_TRUE(screen.clickUntil({"settlement-confirm-payment"}, {"tip-selection-dialog"}));
  // Cash takes tips: the dialog asks, and the payment is confirmed without one.
  AWAIT(screen, "tip-amount", "tip-selection-dialog", "0.00");
  CLICK(screen, "tip-confirm", "tip-selection-dialog");
  ASSERT_TRUE(screen.awaitGone({"tip-selection-dialog"}));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return service_.actedCount("/v2/pos/payment-transactions") == 1; }, 20000))
      << requestLog().toStdString();
  AWAIT(screen, "settlement-final-change-amount", "settlement-dialog", "8.50");
  shoot(screen, "11-paid");
  CLICK(screen, "settlement-acknowledge-payment");
  ASSERT_TRUE(screen.awaitGone({"settlement-dialog"}));
  shoot(screen, "12-after-payment");

  // The service queues the receipt once the bill is paid; the terminal claims and prints it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobsOf("receipt").size() == 1; }, 30000))
      << requestLog().toStdString();
  const QString receipt = decoded(jobsOf("receipt").first());
  for (const char* line :
       {"Table T2", "Patatas bravas", "Total", "EUR 21.50", "Cash", "Change", "8.50"})
    EXPECT_TRUE(receipt.contains(line)) << line << "\n" << receipt.toStdString();
  shoot(screen, "13-receipt-printed");

  // The party has paid: the table is free for the next guests.
  ASSERT_NO_FATAL_FAILURE(showTables(screen));
  ASSERT_TRUE(screen.await({"cashier-tables-grid", "", "T2", true}, 20000,
                           [](const ScreenControl& c) { return c.detail.contains("Available"); }))
      << screen.reportText().toStdString() << requestLog().toStdString();
  shoot(screen, "14-table-free");

  // The drawer holds the 100.00 it opened with and the 21.50 taken.
  CLICK(screen, "shift-badge");
  CLICK(screen, "shift-badge-menu", "", "Close shift", true);
  ASSERT_NO_FATAL_FAILURE(countCash(screen, "pos-close-shift-dialog", "121.50", "15-close-shift"));
  AWAIT(screen, "pos-z-report-dialog");
  for (const char* row : {"z-report-expected-cash", "z-report-counted-cash"})
    AWAIT(screen, "shift-report-row-value", row, "121.50");
  AWAIT(screen, "shift-report-row-label", "z-report-summary-0", "Cash · 1 tx");
  AWAIT(screen, "shift-report-row-value", "z-report-summary-0", "System 121.50");
  EXPECT_TRUE(screen.all({"shift-report-row-value", "z-report-summary-0", "diff"}).isEmpty());
  shoot(screen, "16-z-report");
  CLICK(screen, "z-report-done");
  ASSERT_TRUE(screen.awaitGone({"pos-z-report-dialog"}));
  AWAIT(screen, "shift-status-pill", "", "No shift");
  shoot(screen, "17-shift-closed");

  const QJsonArray closed = QJsonDocument::fromJson(service_.closedShiftsJson()).array();
  ASSERT_EQ(closed.size(), 1);
  EXPECT_EQ(closed[0]["counted_cash_minor"].toInteger(), 12150);
  EXPECT_EQ(closed[0]["variance_minor"].toInteger(), 0);
  EXPECT_EQ(service_.createdOrderCount(), 1);
  EXPECT_EQ(service_.actedCount("/v2/pos/payment-transactions"), 1);
  EXPECT_EQ(jobsOf("kitchen").size(), 1);
  EXPECT_EQ(jobsOf("receipt").size(), 1);
}

TEST_F(RoadSteps, AKitchenPrinterThatIsDownPrintsTheTicketOnceItIsBack) {
  // Deferred jobs come back soon, so the retry falls inside the test.
  service_.setPrintJobDeferral(2);
  listener_->close("kitchen");
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(screen));
  ASSERT_NO_FATAL_FAILURE(orderAtTableTwo(screen));
  // The order stands; the ticket waits and the shell shows the printer's fault, the menu is
  // back for the next order and the ticket's totals keep their height.
  AWAIT(screen, "shell-printer-indicator");
  AWAIT(screen, "ticket-submitted-notice", "", "waits for the printer");
  AWAIT(screen, "cashier-menu-grid");
  ASSERT_NO_FATAL_FAILURE(expectTotalsInFull(screen));
  shoot(screen, "09-printer-down");
  EXPECT_TRUE(jobsOf("kitchen").isEmpty());

  ASSERT_EQ(listener_->listen("kitchen", kitchenPort_), kitchenPort_);
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobsOf("kitchen").size() == 1; }, 60000));
  expectKitchenTicket(jobsOf("kitchen").first());
  ASSERT_TRUE(screen.awaitGone({"shell-printer-indicator"}, 60000))
      << screen.reportText().toStdString();
  AWAIT(screen, "ticket-submitted-notice", "", "kitchen received it");
  shoot(screen, "10-printer-back");
  EXPECT_EQ(jobsOf("kitchen").size(), 1);
  EXPECT_EQ(service_.createdOrderCount(), 1);
}

TEST_F(RoadSteps, AKillWhileTheOrderIsAnsweredIsResentWithTheSameKeyAfterTheRestart) {
  // The double makes the order, then keeps its answer back while the terminal dies.
  service_.scriptFault("POST", "/v2/pos/orders", PosDoubleFault::actThenHold());
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  ASSERT_NO_FATAL_FAILURE(pairSignInAndOpenShift(*terminal));
  ASSERT_NO_FATAL_FAILURE(orderAtTableTwo(*terminal));
  ASSERT_TRUE(QTest::qWaitFor([&] { return service_.heldCount() == 1; }, 20000));
  terminal->kill();
  service_.clearFaults();
  service_.releaseHeld();

  terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  // Signed in again if the restart asks for it; the ticket is back, locked, with the notice.
  const auto first = screen.await({"ticket-submission-recovery-notice"}, 30000);
  if (!first) {
    AWAIT(screen, "pos-login-staff-number");
    ASSERT_NO_FATAL_FAILURE(signIn(screen));
    AWAIT(screen, "ticket-submission-recovery-notice");
  }
  shoot(screen, "10-restarted");
  CLICK(screen, "ticket-submit");
  ASSERT_TRUE(screen.awaitGone({"ticket-submission-recovery-notice"}, 30000))
      << screen.reportText().toStdString();
  shoot(screen, "11-resent");

  // The notice goes as the resend starts, before its request reaches the double.
  QList<QByteArray> keys;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        keys.clear();
        for (const auto& request : service_.requestsTo("/v2/pos/orders"))
          if (request.method == "POST") keys << request.header("Idempotency-Key");
        return keys.size() >= 2;
      },
      30000));
  ASSERT_EQ(keys.size(), 2);
  EXPECT_FALSE(keys[0].isEmpty());
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(service_.createdOrderCount(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobsOf("kitchen").size() == 1; }, 30000));
  expectKitchenTicket(jobsOf("kitchen").first());
}

}  // namespace
}  // namespace pos
