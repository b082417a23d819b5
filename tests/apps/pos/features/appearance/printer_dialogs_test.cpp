// The printer search dialogs and the take-over question on Qt's offscreen platform: the LAN
// search over listeners on 127.0.0.1 only (loopback is the one scanned range), the Bluetooth
// dialog over a paired-printer source of the test, and the take-over against the double.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QLabel>
#include <QTimer>

#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/features/appearance/presentation/printer_search_dialogs.h"
#include "apps/pos/features/appearance/presentation/printer_takeover_dialog.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/printing/data/printer_channel_client.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::test {
namespace {

using Found = QList<DiscoveredESCPOSPrinter>;

// Binding to port 0 lets the system pick a free port. The probe closes when it goes out of scope,
// so the number returned can be bound again by the listeners of the test.
quint16 unusedLoopbackPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A window of the classic skin for the dialogs to cover.
std::unique_ptr<QWidget> dialogWindow() {
  // The window is shown and exposed before it is handed out, because a child widget counts as
  // visible only while its window is shown, and the helpers below skip whatever is not visible.
  auto window = std::make_unique<QWidget>();
  window->resize(1280, 720);
  applyPOSTheme(window.get(), buildPOSTheme(QStringLiteral("classic_blue")));
  window->show();
  [[maybe_unused]] const bool shown = QTest::qWaitForWindowExposed(window.get());
  return window;
}

// Texts of the visible labels with this object name, in the order findChildren returns them.
// Hidden labels are left out, so a dialog that is closed or was never shown gives an empty list.
QStringList labelsNamed(QWidget* root, const char* name) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>(QString::fromLatin1(name)))
    if (label->isVisible()) texts.append(label->text());
  return texts;
}

// The same visibility filter for buttons. Callers pick by index or with value(0), which gives a
// null pointer when nothing matches, so a test that expects an exact number checks the size first.
QList<PosButton*> buttonsNamed(QWidget* root, const char* name) {
  QList<PosButton*> shown;
  for (PosButton* button : root->findChildren<PosButton*>(QString::fromLatin1(name)))
    if (button->isVisible()) shown.append(button);
  return shown;
}

// Waits up to 15 s for the search or read to end, then runs the event loop once more so that work
// queued by the answer is done before labels are read. False means the dialog was still busy at
// the limit.
bool settled(PrinterChoiceDialog* dialog) {
  const bool done = pos::test::waitUntil([dialog] { return !dialog->busy(); }, 15000);
  QCoreApplication::processEvents();
  return done;
}

// A search that answers after ms. Even with 0 the answer comes from the event loop and not inside
// the call, so the dialog passes through its busy state. The list is taken by value because it has
// to live in the coroutine until the timer fires.
QCoro::Task<Found> foundLater(Found found, int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  co_await timer;
  co_return found;
}

// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave at the call itself; with it the exception is kept in the task and
// reaches whoever awaits it.
QCoro::Task<Found> failingSearch() {
  throw PosStateError(QStringLiteral("connect timeout"));
  co_return Found{};
}

TEST(PrinterDiscoveryDialog, ListsWhatTheLoopbackScanFoundOnceAndBindsWithTheChosenTarget) {
  // Only 127.0.0.x is admitted and scanned, on a port of the test.
  const quint16 scanPort = unusedLoopbackPort();
  // Both listeners share one port because the scan tries a single port on every host. They differ
  // only in their loopback address.
  RecordingPrinter second{QHostAddress("127.0.0.2"), scanPort};
  RecordingPrinter fifth{QHostAddress("127.0.0.5"), scanPort};
  ASSERT_TRUE(second.isListening() && fifth.isListening());
  POSPrinterDiscoveryOptions options;
  options.port = scanPort;
  options.overallTimeoutMs = 3000;
  options.subnets = [] { return QList<PrinterDiscoverySubnetCandidate>{{"lo", "127.0.0.1"}}; };
  options.isPrivateAddress = [](const QString& text) {
    return text.startsWith(QLatin1String("127.")) && text.split(u'.').size() == 4;
  };
  auto service = std::make_shared<IOPrinterDiscoveryService>(
      std::make_shared<POSPrinterChannelClient>(nullptr), options);
  auto discovery = std::make_shared<NetworkESCPOSPrinterDiscovery>(service);
  // Keeps the targets of each search. Its size tells how many searches ran, and its entries show
  // what the dialog made of the forms.
  QList<QList<PrinterDiscoveryTarget>> asked;
  const PrinterDiscoveryDialog::Discover discover =
      [discovery, &asked](QList<PrinterDiscoveryTarget> targets) {
        asked.append(targets);
        return discovery->discover(targets);
      };
  const QList<POSPrinterFormEndpoint> forms = {
      {POSPrinterConnectionType::network, " 127.0.0.5 ", QString::number(scanPort), {}}};

  auto window = dialogWindow();
  // Allocated on the heap with the window as parent: the test deletes it at its end, and if an
  // ASSERT returns early the window deletes it instead.
  auto* dialog = new PrinterDiscoveryDialog(window.get(), "en", forms, discover);
  dialog->open();
  EXPECT_EQ(dialog->purpose(), POSPrinterPurpose::bar);
  EXPECT_EQ(dialog->paperWidth(), POSPrinterPaperWidth::mm80);
  // No event has been processed since open(), so the search must already count as running here.
  // The chips start at bar and 80 mm, which is why the clicks further down choose other values.
  EXPECT_TRUE(dialog->busy());
  ASSERT_TRUE(settled(dialog));
  ASSERT_EQ(asked.size(), 1);
  ASSERT_EQ(asked[0].size(), 1);
  EXPECT_EQ(asked[0][0].host, "127.0.0.5");
  const QString second2 = QStringLiteral("127.0.0.2:%1").arg(scanPort);
  const QString fifth5 = QStringLiteral("127.0.0.5:%1").arg(scanPort);
  EXPECT_EQ(labelsNamed(dialog, "printer-choice-tile-title"), (QStringList{second2, fifth5}));
  EXPECT_EQ(labelsNamed(dialog, "printer-choice-tile-subtitle"),
            (QStringList{"Port 9100 reachable", "Saved address, confirmed reachable by LAN scan"}));
  EXPECT_EQ(labelsNamed(dialog, "printer-choice-tile-badge"), (QStringList{"Ready", "Bound"}));
  const QList<PosButton*> binds = buttonsNamed(dialog, "printer-choice-tile-bind");
  ASSERT_EQ(binds.size(), 2);
  EXPECT_EQ(binds[1]->text(), "Update");
  EXPECT_TRUE(buttonsNamed(dialog, "printer-choice-rerun").value(0)->isEnabled());
  ASSERT_TRUE(saveWidgetScreenshot(*dialog, "printer-discovery-results-1280x720"));

  // The chips chosen in the dialog, not the form's, go with the binding.
  QTest::mouseClick(buttonsNamed(dialog, "printer-choice-purpose").value(0), Qt::LeftButton);
  // Events run after each click and the next button is looked up afresh, not taken from binds, so
  // the test does not rely on the buttons outliving a change of chip.
  QCoreApplication::processEvents();
  QTest::mouseClick(buttonsNamed(dialog, "printer-choice-width").value(0), Qt::LeftButton);
  QCoreApplication::processEvents();
  QTest::mouseClick(buttonsNamed(dialog, "printer-choice-tile-bind").value(1), Qt::LeftButton);
  // The click fills the binding and accepts the dialog at once; no event loop runs in between.
  // Purpose chip 0 is kitchen and width chip 0 is 58 mm, both different from the starting values.
  ASSERT_TRUE(dialog->binding().has_value());
  EXPECT_EQ(dialog->binding()->printer.endpoint(), fifth5);
  EXPECT_EQ(dialog->binding()->purpose, POSPrinterPurpose::kitchen);
  EXPECT_EQ(dialog->binding()->paperWidth, POSPrinterPaperWidth::mm58);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  delete dialog;
}

// Three forms give two targets: the Bluetooth form is skipped although it has a host and a port,
// while the blank port "  " and the unreadable "x" both become 9100. The dialog is never shown, so
// the search does not depend on its being visible.
TEST(PrinterDiscoveryDialog, ABlankPortIsProbedAt9100ButNeverShownBound) {
  QList<QList<PrinterDiscoveryTarget>> asked;
  const PrinterDiscoveryDialog::Discover discover =
      [&asked](QList<PrinterDiscoveryTarget> targets) {
        asked.append(targets);
        return foundLater({{"127.0.0.2", 9100, "saved_config"}}, 0);
      };
  const QList<POSPrinterFormEndpoint> forms = {
      {POSPrinterConnectionType::network, "127.0.0.2", "  ", {}},
      {POSPrinterConnectionType::bluetooth, "127.0.0.3", "9100", "AA"},
      {POSPrinterConnectionType::network, "127.0.0.4", "x", {}}};
  auto window = dialogWindow();
  PrinterDiscoveryDialog dialog(window.get(), "en", forms, discover);
  ASSERT_TRUE(settled(&dialog));
  ASSERT_EQ(asked.size(), 1);
  ASSERT_EQ(asked[0].size(), 2);
  EXPECT_EQ(asked[0][0].port, 9100);
  EXPECT_EQ(asked[0][1].host, "127.0.0.4");
  EXPECT_EQ(asked[0][1].port, 9100);
  EXPECT_FALSE(dialog.isBound(dialog.results().value(0)));
}

TEST(PrinterDiscoveryDialog, AFailedSearchShowsItsTextAndAClosedDialogDropsTheAnswer) {
  auto window = dialogWindow();
  {
    // This dialog lives in its own block, so it is destroyed before the second part searches the
    // window for a dialog by name.
    PrinterDiscoveryDialog dialog(window.get(), "en", {},
                                  [](QList<PrinterDiscoveryTarget>) { return failingSearch(); });
    dialog.show();
    ASSERT_TRUE(settled(&dialog));
    EXPECT_EQ(labelsNamed(&dialog, "printer-choice-message-title"), QStringList{"Search failed"});
    // The user gets the general text with a network hint, not the raw "connect timeout". The
    // search can be started again afterwards.
    EXPECT_TRUE(
        dialog.errorText().startsWith("Printer operation failed\uFF1ACheck that the tablet"));
    EXPECT_TRUE(buttonsNamed(&dialog, "printer-choice-rerun").value(0)->isEnabled());
  }
  // Closed while searching: the late answer reaches nothing.
  bool answered = false;
  // The flag is set when the search is asked for, not when it answers. That leaves about 300 ms in
  // which the dialog is open and certainly still searching.
  auto task = showPrinterDiscoveryDialog(
      window.get(), "en", {}, [&answered](QList<PrinterDiscoveryTarget>) {
        answered = true;
        return foundLater({{"127.0.0.2", 9100, "tcp_9100"}}, 300);
      });
  ASSERT_TRUE(pos::test::waitUntil([&] { return answered; }, 2000));
  auto* open = window->findChild<PrinterDiscoveryDialog*>("printer-discovery-dialog");
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->busy());
  open->reject();
  // Rejecting the dialog ends the task with no binding, without waiting for the search.
  EXPECT_FALSE(awaitTask(std::move(task)).has_value());
  // 500 ms is longer than the 300 ms of the search, so the late answer falls due while events are
  // still being processed. An answer delivered to the closed dialog would show up here.
  QTest::qWait(500);
  EXPECT_EQ(window->findChild<PrinterDiscoveryDialog*>("printer-discovery-dialog"), nullptr);
}

// Takes one dialog through its three outcomes: nothing paired, a list, and a failed read. The
// first comes from the source passed in; the other two are fed straight to readFinished.
TEST(BluetoothPrinterDialog, ListsPairedPrintersBoundByAddressAndCarriesTheChoice) {
  // The first device checks two fallbacks at once. Its address matches the form's "AA:BB:CC " only
  // if case and outer blanks are ignored, and its blank name has to be replaced by a general
  // title.
  const QList<PairedBluetoothPrinterEndpoint> paired = {{" aa:bb:cc ", "  "},
                                                        {"11:22:33", "Kitchen BT"}};
  const QList<POSPrinterFormEndpoint> forms = {
      {POSPrinterConnectionType::bluetooth, {}, {}, "AA:BB:CC "},
      {POSPrinterConnectionType::network, {}, {}, "11:22:33"}};  // not a Bluetooth form
  auto window = dialogWindow();
  // The inner lambda is a coroutine called on the spot. It captures nothing, which matters because
  // the lambda object is gone once the call returns, while the task lives on.
  BluetoothPrinterDialog dialog(
      window.get(), "en", forms, "Pair the printer first", "Pair it in the system settings.", [] {
        return []() -> QCoro::Task<QList<PairedBluetoothPrinterEndpoint>> {
          co_return QList<PairedBluetoothPrinterEndpoint>{};
        }();
      });
  dialog.show();
  ASSERT_TRUE(settled(&dialog));
  EXPECT_EQ(labelsNamed(&dialog, "printer-choice-message-title"),
            QStringList{"No paired Bluetooth printers"});
  EXPECT_EQ(labelsNamed(&dialog, "printer-choice-message-body"),
            QStringList{"Pair it in the system settings."});
  EXPECT_EQ(dialog.purpose(), POSPrinterPurpose::frontReceipt);
  EXPECT_EQ(dialog.paperWidth(), POSPrinterPaperWidth::mm80);

  // The same dialog fed devices, as after "Reload".
  dialog.readFinished(paired, {});
  QCoreApplication::processEvents();
  EXPECT_EQ(labelsNamed(&dialog, "printer-choice-tile-title"),
            (QStringList{"Bluetooth printer", "Kitchen BT"}));
  // "11:22:33" also appears in a form, but in a network one, so the second device stays "Ready".
  EXPECT_EQ(labelsNamed(&dialog, "printer-choice-tile-badge"), (QStringList{"Bound", "Ready"}));
  EXPECT_EQ(buttonsNamed(&dialog, "printer-choice-tile-bind").value(0)->text(), "Update");
  QTest::mouseClick(buttonsNamed(&dialog, "printer-choice-purpose").value(1), Qt::LeftButton);
  QCoreApplication::processEvents();
  QTest::mouseClick(buttonsNamed(&dialog, "printer-choice-width").value(0), Qt::LeftButton);
  QCoreApplication::processEvents();
  QTest::mouseClick(buttonsNamed(&dialog, "printer-choice-tile-bind").value(0), Qt::LeftButton);
  ASSERT_TRUE(dialog.binding().has_value());
  // The address is handed on exactly as the source gave it, blanks and lower case included. Only
  // the comparison with the forms ignores them.
  EXPECT_EQ(dialog.binding()->device.address, " aa:bb:cc ");
  EXPECT_EQ(dialog.binding()->purpose, POSPrinterPurpose::bar);
  EXPECT_EQ(dialog.binding()->paperWidth, POSPrinterPaperWidth::mm58);

  dialog.show();  // the bind button closed it
  // The device list is empty here too, but the error text takes precedence: the title reports a
  // failed load and not that no printers are paired.
  dialog.readFinished({}, "Bluetooth is off");
  QCoreApplication::processEvents();
  EXPECT_EQ(labelsNamed(&dialog, "printer-choice-message-title"),
            QStringList{"Failed to load Bluetooth devices"});
  EXPECT_EQ(labelsNamed(&dialog, "printer-choice-message-body"), QStringList{"Bluetooth is off"});
}

// Calls the text function alone, without a dialog or the double. Only the two names and the online
// flag of the issue are set, as nothing else is needed for the body.
TEST(PrinterTakeOverDialog, TheBodyFollowsWhetherTheOwnerIsOnline) {
  POSPrinterBindingIssue issue;
  issue.printerName = QStringLiteral("Bar");
  issue.ownerTerminalName = QStringLiteral("Terrace");
  struct Case {
    bool online;
    QString lang;
    QString body;
  } cases[] = {
      {true, "en",
       "The previous POS \u201CTerrace\u201D is still online. Continuing immediately revokes its "
       "eligibility for \u201CBar\u201D; the same job will not print twice."},
      {false, "en",
       "\u201CBar\u201D is still assigned to \u201CTerrace\u201D. Continuing safely moves it here "
       "and lets this POS process queued jobs."},
      {false, "es",
       "\u201CBar\u201D sigue asignada a \u201CTerrace\u201D. Al continuar se moverá de forma "
       "segura y este POS procesará la cola."},
  };
  for (const Case& c : cases) {
    issue.ownerTerminalOnline = c.online;
    EXPECT_EQ(posPrinterTakeOverBody(c.lang, issue), c.body);
  }
}

// Answers the question three ways against one double, then once more with the issue that is out of
// date by then. Confirm has to be the last of the three, since it removes the issue that the other
// two rounds still need.
TEST(PrinterTakeOverDialog, OnlyAConfirmedTakeOverSendsAndMovesThePrinterHere) {
  SessionHome home;
  home.savePairing(true);
  auto session = home.start();
  ASSERT_TRUE(SessionHome::settle(*session));
  // The grant at the double and the true passed to the service below are separate settings. The
  // first concerns the server's side, the second the service's own check.
  home.service.setStaffPermission(PosServiceDouble::kStaffNo,
                                  QString::fromLatin1(kPosPrinterSettingsUpdatePermission), true);
  home.service.setPrinterBindingIssues(1, R"([{"printer_id":31,"printer_name":"Bar",
      "connection_type":"network","host":"10.0.0.9","port":9100,"owner_terminal_id":8,
      "owner_terminal_name":"Terrace","owner_terminal_online":true}])");
  // Saves settings without any profile under the current scope, so a profile "31" in the outcome
  // can only have come from the take-over.
  NetworkESCPOSPrinterSettings local;
  local.scope = awaitTask(POSPrinterSettingsScope::current(home.prefs));
  awaitTask(local.save(home.prefs));
  std::shared_ptr<const PosApiClient> signedIn = session->apiClient();
  ASSERT_NE(signedIn, nullptr);
  PosApiClientOptions options;
  // A new key for each call makes the two confirmed take-overs below separate requests, so the
  // second gets an answer of its own and not a repeat of the first.
  options.keyFactory = [](const QString& op) { return createPosIdempotencyKey(op); };
  const POSPrinterBindingService service(
      1, true,
      std::make_shared<PosApiClient>(PosApiClient::forBaseUrl(
          signedIn->baseUrl(), signedIn->terminalId(), signedIn->terminalToken(),
          signedIn->staffSessionToken(), options)),
      home.prefs);
  const QList<POSPrinterBindingIssue> issues = awaitTask(service.loadIssues());
  ASSERT_EQ(issues.size(), 1);

  auto window = dialogWindow();
  enum class Answer { cancel, tapOutside, confirm };
  for (Answer answer : {Answer::cancel, Answer::tapOutside, Answer::confirm}) {
    // Loading the issues and earlier rounds have left requests at the double. Clearing them lets
    // the check for an empty list speak for this round alone.
    home.service.clearRequests();
    QList<qint64> busy;
    auto task = runPrinterTakeOver(window.get(), service, issues[0], "en",
                                   [&busy](qint64 id) { busy.append(id); });
    QWidget* dialog = nullptr;
    ASSERT_TRUE(pos::test::waitUntil(
        [&] {
          return (dialog = window->findChild<QWidget*>("printer-takeover-dialog")) != nullptr;
        },
        2000));
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(dialog);
    QCoreApplication::processEvents();
    if (answer == Answer::cancel)
      QTest::mouseClick(dialog->findChild<QWidget*>("printer-takeover-dialog-cancel"),
                        Qt::LeftButton);
    // The dialog widget covers the window, so a point 4 pixels in from its corner lies outside the
    // question's card.
    if (answer == Answer::tapOutside) QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    if (answer == Answer::confirm) {
      EXPECT_TRUE(busy.isEmpty());  // no spinner before the answer
      ASSERT_TRUE(saveWidgetScreenshot(*dialog, "printer-takeover-dialog-1280x720"));
      QTest::mouseClick(dialog->findChild<QWidget*>("printer-takeover-dialog-confirm"),
                        Qt::LeftButton);
    }
    // Awaited only after the click, because the task ends with the user's answer; waiting for it
    // earlier would block with nobody left to click.
    const PrinterTakeOverOutcome outcome = awaitTask(std::move(task));
    if (answer != Answer::confirm) {
      EXPECT_FALSE(outcome.confirmed);
      EXPECT_TRUE(home.service.requests().isEmpty());
      EXPECT_TRUE(busy.isEmpty());
      // The closed dialog may still exist for a moment. The next round finds its dialog by the
      // same name, so it must not start until this one is gone.
      ASSERT_TRUE(pos::test::waitUntil(
          [&] { return !window->findChild<QWidget*>("printer-takeover-dialog"); }, 2000));
      continue;
    }
    EXPECT_TRUE(outcome.confirmed);
    EXPECT_FALSE(outcome.isError);
    EXPECT_EQ(
        outcome.status,
        "\u201CBar\u201D is now assigned to this POS. Queued jobs will resume automatically.");
    // The callback gets the printer's id when the work starts and 0 when it ends: 31, then 0.
    EXPECT_EQ(busy, (QList<qint64>{31, 0}));
    ASSERT_TRUE(outcome.settings.has_value());
    // The profile's id is the server's printer id written as text, so printer 31 is found under
    // "31".
    EXPECT_TRUE(outcome.settings->profileById("31").has_value());
    EXPECT_TRUE(awaitTask(service.loadIssues()).isEmpty());
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return !window->findChild<QWidget*>("printer-takeover-dialog"); }, 2000));
  }
  // Moving it again is refused: the printer has no other owner now.
  QList<qint64> busy;
  // issues[0] was read before the take-over and still names terminal 8 as the owner, which is no
  // longer true at the double.
  auto again = runPrinterTakeOver(window.get(), service, issues[0], "en",
                                  [&busy](qint64 id) { busy.append(id); });
  QWidget* dialog = nullptr;
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return (dialog = window->findChild<QWidget*>("printer-takeover-dialog")) != nullptr; },
      2000));
  QTest::mouseClick(dialog->findChild<QWidget*>("printer-takeover-dialog-confirm"), Qt::LeftButton);
  const PrinterTakeOverOutcome refused = awaitTask(std::move(again));
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(refused.status,
            "Could not move the printer. Refresh and retry: PRINTER_BINDING_OWNER_CHANGED: The "
            "printer is bound to another terminal now. Refresh and retry.");
  // The closing 0 comes after a refusal as well, so the busy mark does not stay on the printer
  // when the move fails.
  EXPECT_EQ(busy, (QList<qint64>{31, 0}));
}

}  // namespace
}  // namespace pos::test
