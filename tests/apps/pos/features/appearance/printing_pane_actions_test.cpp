// The printers pane with its real work: "Save printers" against the service double, the
// take-over of a printer bound to another terminal, and test prints to TCP printers on
// 127.0.0.1, all over the terminal's real preferences file inside the settings dialog.
#include <gtest/gtest.h>

#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/features/appearance/presentation/appearance_shared_widgets.h"
#include "apps/pos/features/appearance/presentation/printing_settings_actions.h"
#include "tests/apps/pos/features/appearance/printer_binding_test_support.h"
#include "tests/apps/pos/features/appearance/printing_pane_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/widget_screenshot.h"

namespace pos::test {
namespace {

// Where a save sends the bindings. The tests count requests to this path to tell a synced save
// from one that stayed local.
const QString kPaneBindingsPath = QStringLiteral("/v2/pos/restaurants/1/printers/bindings");
// Carries printer 31, the "Bar" issue, so a fault scripted on it holds that one move and leaves
// printer 32 alone.
const QString kPaneTakeOverPath =
    QStringLiteral("/v2/pos/restaurants/1/printers/31/binding-takeovers");

// The default mark is off unless asked for, so a test that needs a ready default receipt printer
// passes both the port and true.
Profile panePrinter(const char* id, const char* name, POSPrinterPurpose purpose, const char* host,
                    qint64 port = 9100, bool isDefault = false) {
  return test::printerProfile(id, name, purpose, host, port, true, isDefault);
}

// Joins the names in display order, so one comparison checks the names, their order and their
// number: "Zeta kitchen|Alpha front" differs from "Alpha front|Zeta kitchen".
std::string formNames(const NetworkPrinterConfigCard* card) {
  QStringList names;
  for (const PrinterProfileForm* form : card->forms()) names.append(form->name->text());
  return names.join(u'|').toStdString();
}

// A terminal signed in at the double whose settings dialog shows the printers pane with the
// hooks the root gives it; the binding service follows `canUpdate` and `signedIn`.
class PaneActions : public ::testing::Test {
 protected:
  // Runs before every test body, so the double starts out permitting printer updates. A test that
  // needs the refusal turns off `canUpdate`, which is handed to the binding service.
  PaneActions() { terminal.allowPrinterUpdates(); }

  // The sources are lambdas over the fixture: `signedIn` and `canUpdate` are read when the pane
  // asks for a service, not when the environment is built. The fixture must therefore outlive the
  // pane.
  PrintingSettingsEnvironment environment() {
    PrintingSettingsSources sources;
    // The pane writes through the hooked store, so `afterWrite` can step in right after a write.
    // The binding service and the print adapter get the terminal's own preferences instead.
    sources.preferences = prefs;
    sources.discovery = pane.io.discovery;
    sources.bindingService = [this] {
      // Signed out: the terminal's restaurant, no client.
      if (!signedIn)
        return POSPrinterBindingService(PosServiceDouble::kRestaurantId, canUpdate, nullptr,
                                        terminal.home.prefs);
      return terminal.service(canUpdate);
    };
    // Builds a new adapter for each call over the terminal's preferences, so a test print works
    // from what the pane has just stored and not from an older copy.
    sources.testPrintAdapter = [this]() -> std::unique_ptr<POSPrintAdapter> {
      NetworkESCPOSPrintAdapter::Options o;
      o.preferences = terminal.home.prefs;
      o.printService = pane.io.printService;
      return posMakeUntiedPrintAdapter(std::move(o));
    };
    sources.settingsStored = [this] { ++stores; };
    return posPrintingSettingsEnvironment(std::move(sources));
  }

  // Sets `dialog` as well as returning the card, and both belong to the dialog opened last.
  // Settings have to be stored before this call, because the pane shows what it reads on opening.
  NetworkPrinterConfigCard* open() {
    dialog = pane.openInDialog(environment());
    return pane.pane->printerCard();
  }

  // Goes past the hooked store and the `settingsStored` callback, so preparing a test neither
  // fires `afterWrite` nor adds to `stores`.
  void store(QList<Profile> profiles) {
    awaitTask(terminal.settingsOf(std::move(profiles)).save(terminal.home.prefs));
  }

  template <typename T = QAbstractButton>
  T* paneButton(const QString& name) const {
    return pane.pane->findChild<T*>(name);
  }

  // Presses Save and waits for it to end.
  void save(NetworkPrinterConfigCard* card) {
    press(paneButton(QStringLiteral("save-printer-bindings-button")));
    // A failed ASSERT leaves this helper, not the calling test. After a timeout the test goes on
    // with the failure already recorded.
    ASSERT_TRUE(pos::test::waitUntil([card] { return !card->saving(); }, 10000));
    flushEvents();
  }

  // Members are destroyed in reverse order: the pane goes before the preferences and the terminal
  // it works on. Keep `terminal` and `prefs` above `pane`.
  BindingTerminal terminal;
  // The pane's store is the session's file, so its scope is the signed-in restaurant's.
  std::shared_ptr<HookedPreferences> prefs =
      std::make_shared<HookedPreferences>(terminal.home.prefs);
  PrintersPaneHost pane;
  // Set by open() and not owned here. A test that destroys the dialog itself has to clear this
  // pointer.
  AppearanceDialog* dialog = nullptr;
  bool canUpdate = true;
  bool signedIn = true;
  // Counts the calls of `settingsStored`. Tests that repeat an action set it back to 0 just before
  // the press.
  int stores = 0;
};

// All cases run on the same terminal, so each one stores its own starting profile first and closes
// its dialog last. What differs is who is signed in, what they may do and how the double answers.
TEST_F(PaneActions, SaveShowsEachOutcomeAndTheFormsAsStored) {
  struct Case {
    const char* name;
    bool signedIn;
    bool canUpdate;
    // Empty leaves the double answering normally. The one case with a fault is the last, so
    // nothing scripted can reach another case.
    std::optional<PosDoubleBindingFault> fault;
    QString status;
    bool isError;
    // Requests expected at the bindings path. The faulty answer still counts 1, because the
    // request went out and the trouble is in the reply.
    int puts;
    // The result when nothing from the server is taken over: the two local printers, the default
    // first. The synced case alone names a third one.
    const char* forms = "Alpha front|Zeta kitchen";
  };
  const Case cases[] = {
      // The answer lists every printer of the restaurant: its kitchen printer joins.
      {"synced", true, true, std::nullopt,
       "Printer bindings saved and synced to the restaurant record.", false, 1,
       "Alpha front|Kitchen|Zeta kitchen"},
      {"signed out", false, true, std::nullopt,
       "Printer saved locally. Sign in online to sync the restaurant record.", false, 0},
      {"without the right to change printers", true, false, std::nullopt,
       "Saved locally, but this staff account cannot update restaurant printers.", true, 0},
      {"a sent printer missing from the answer", true, true, PosDoubleBindingFault::dropSentBinding,
       "Saved locally, but cloud printer sync failed: The server response did not contain every "
       "saved printer binding.",
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signedIn = c.signedIn;
    canUpdate = c.canUpdate;
    if (c.fault) terminal.home.service.scriptPrinterBindingFault(*c.fault);
    store({panePrinter("custom_1", "Zeta kitchen", POSPrinterPurpose::kitchen, "10.0.0.6")});
    NetworkPrinterConfigCard* card = open();
    // A receipt printer added at the end, its host typed in: it becomes the default.
    card->addNetworkPrinter();
    flushEvents();
    pane.form(1)->name->setText(QStringLiteral("Alpha front"));
    pane.type(1, "printer-host-field", QStringLiteral("10.0.0.7"));
    // Before the save the new form stays where it was added, even though it is the default. The
    // new order checked further down comes from the save.
    EXPECT_EQ(formNames(card), "Zeta kitchen|Alpha front");
    // Opening the pane may already have talked to the double, so the list is emptied here and the
    // counts below belong to the save alone.
    terminal.home.service.clearRequests();
    stores = 0;
    save(card);
    EXPECT_EQ(card->status().toStdString(), c.status.toStdString());
    EXPECT_EQ(card->statusIsError(), c.isError);
    EXPECT_EQ(dialog->messageText().toStdString(), c.status.toStdString());
    EXPECT_EQ(terminal.home.service.requestsTo(kPaneBindingsPath).size(), c.puts);
    // Stronger than the count above: without a client or the right to update, the save sends
    // nothing to any path, not just nothing to the bindings path.
    if (c.puts == 0) {
      EXPECT_TRUE(terminal.home.service.requests().isEmpty());
    }
    // One store in each case, also where the sync fails or is not permitted: the local settings
    // are kept whatever the restaurant record does.
    EXPECT_EQ(stores, 1);
    // The forms are what is stored now, in display order: the new default moved up.
    const NetworkESCPOSPrinterSettings stored = terminal.stored();
    EXPECT_EQ(formNames(card), c.forms);
    EXPECT_EQ(card->formProfiles().size(), stored.profiles.size());
    EXPECT_TRUE(paneButton(QStringLiteral("save-printer-bindings-button"))->isEnabled());
    // The QString makes this a comparison of text; two `const char*` would be compared by address.
    if (QString(c.name) == "synced") {
      ASSERT_TRUE(
          saveWidgetScreenshot(*pane.dialogWindow, "printers-after-save-1280x720", {dialog}));
    }
    // Ends this case's dialog before the next open() replaces `dialog` and the card. Neither is
    // used after this point.
    dialog->reject();
    flushEvents();
  }
}

// Both printers belong to the same other terminal, so after Bar has moved, Patio must remain as
// the one open issue. The test cancels once, then confirms once, on the same row.
TEST_F(PaneActions, ATakeOverAsksFirstSpinsOnItsOwnRowAndReadsTheIssuesAgain) {
  terminal.home.service.setPrinterBindingIssues(1, R"([
      {"printer_id":31,"printer_name":"Bar","connection_type":"network","host":"10.0.0.9",
       "port":9100,"owner_terminal_id":8,"owner_terminal_name":"Terrace",
       "owner_terminal_online":false},
      {"printer_id":32,"printer_name":"Patio","connection_type":"network","host":"10.0.0.10",
       "port":9100,"owner_terminal_id":8,"owner_terminal_name":"Terrace",
       "owner_terminal_online":false}])");
  store(
      {panePrinter("custom_1", "Front", POSPrinterPurpose::frontReceipt, "10.0.0.6", 9100, true)});
  NetworkPrinterConfigCard* card = open();
  ASSERT_EQ(card->bindingIssues().size(), 2);
  // Finds the button anew on each call, so no step keeps a pointer to a row across a reload of the
  // issues.
  const auto row = [this](qint64 id) {
    return paneButton<SettingsActionButton>(QStringLiteral("printer-takeover-button-%1").arg(id));
  };
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The caller
  // checks the result for null before clicking in it.
  const auto question = [this]() -> QWidget* {
    QWidget* found = nullptr;
    EXPECT_TRUE(pos::test::waitUntil(
        [&] {
          return (found = pane.dialogWindow->findChild<QWidget*>("printer-takeover-dialog")) !=
                 nullptr;
        },
        3000));
    if (found) {
      // The wait gives the window time to appear before it is clicked. Its result does not decide
      // the test, hence the unused variable.
      [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(found);
    }
    QCoreApplication::processEvents();
    return found;
  };

  // Cancelled: no spinner, nothing sent.
  terminal.home.service.clearRequests();
  press(row(31));
  QWidget* ask = question();
  ASSERT_NE(ask, nullptr);
  // Pressing the button starts the take-over, but the printer id stays 0 until the question is
  // confirmed. The spinner follows that id, so it must not show yet.
  EXPECT_EQ(card->takingOverPrinterId(), 0);
  EXPECT_FALSE(row(31)->isBusy());
  QTest::mouseClick(ask->findChild<QWidget*>("printer-takeover-dialog-cancel"), Qt::LeftButton);
  ASSERT_TRUE(pos::test::waitUntil([card] { return !card->takingOver(); }, 3000));
  flushEvents();
  EXPECT_TRUE(terminal.home.service.requests().isEmpty());
  EXPECT_TRUE(card->status().isEmpty());
  EXPECT_TRUE(row(31)->isEnabled());

  // Confirmed, the move held at the double: only its row spins, every button waits.
  terminal.home.service.scriptFault("POST", kPaneTakeOverPath, PosDoubleFault::hold());
  press(row(31));
  ask = question();
  ASSERT_NE(ask, nullptr);
  QTest::mouseClick(ask->findChild<QWidget*>("printer-takeover-dialog-confirm"), Qt::LeftButton);
  // The held answer freezes the move halfway. Without it the reply could arrive before the busy
  // and disabled states below are looked at.
  ASSERT_TRUE(
      pos::test::waitUntil([this] { return terminal.home.service.heldCount() == 1; }, 5000));
  flushEvents();
  EXPECT_EQ(card->takingOverPrinterId(), 31);
  EXPECT_TRUE(row(31)->isBusy());
  EXPECT_FALSE(row(31)->isEnabled());
  // Busy and disabled are separate states: Patio is not being moved, but it cannot be pressed
  // while Bar is.
  EXPECT_FALSE(row(32)->isBusy());
  EXPECT_FALSE(row(32)->isEnabled());
  // Counted while the move is still held, so the single extra read expected below can only come
  // from what follows the answer.
  const qsizetype readsBefore =
      terminal.home.service.requestsTo(QStringLiteral("/v2/pos/restaurants/1/printers")).size();
  terminal.home.service.releaseHeld();
  ASSERT_TRUE(pos::test::waitUntil([card] { return !card->takingOver(); }, 10000));
  flushEvents();

  EXPECT_EQ(card->status(),
            "\u201CBar\u201D is now assigned to this POS. Queued jobs will resume automatically.");
  EXPECT_FALSE(card->statusIsError());
  EXPECT_EQ(card->takingOverPrinterId(), 0);
  // The forms hold the moved printer; the issues were read again and only Patio is left.
  const QStringList ids = profileIds(card->formProfiles());
  EXPECT_TRUE(ids.contains("31")) << ids.join(',').toStdString();
  EXPECT_EQ(
      terminal.home.service.requestsTo(QStringLiteral("/v2/pos/restaurants/1/printers")).size(),
      readsBefore + 1);
  // ASSERT, because the next line takes the first element and an empty list has none.
  ASSERT_EQ(card->bindingIssues().size(), 1);
  EXPECT_EQ(card->bindingIssues()[0].printerId, 32);
  EXPECT_TRUE(row(32)->isEnabled());
  // One store for the whole test: the cancelled question stored nothing, the confirmed move stored
  // once, and the store() at the top does not count.
  EXPECT_EQ(stores, 1);
}

// The issue is still listed, so staff can see who holds the printer, but its button is disabled
// and the card itself refuses as well.
TEST_F(PaneActions, WithoutTheRightToChangePrintersNoTakeOverIsOffered) {
  canUpdate = false;
  terminal.home.service.setPrinterBindingIssues(1, R"([{"printer_id":31,"printer_name":"Bar",
      "connection_type":"network","host":"10.0.0.9","port":9100,"owner_terminal_id":8,
      "owner_terminal_name":"Terrace","owner_terminal_online":true}])");
  NetworkPrinterConfigCard* card = open();
  ASSERT_EQ(card->bindingIssues().size(), 1);
  auto* use = paneButton(QStringLiteral("printer-takeover-button-31"));
  ASSERT_NE(use, nullptr);
  EXPECT_FALSE(use->isEnabled());
  terminal.home.service.clearRequests();
  // Calls the card directly, past the disabled button. The task has to end by itself, since nobody
  // here would answer a question.
  awaitTask(card->takeOverPrinter(card->bindingIssues()[0]));
  EXPECT_EQ(pane.dialogWindow->findChild<QWidget*>("printer-takeover-dialog"), nullptr);
  EXPECT_TRUE(terminal.home.service.requests().isEmpty());
}

TEST_F(PaneActions, ATestPrintStoresTheFormsAndReportsWhatThePrinterDid) {
  RecordingPrinter printer;
  // A loopback port that refuses connections, for the failing case. 0 would mean that none was
  // found, and the test stops there.
  const quint16 closed = refusedLoopbackPort();
  ASSERT_NE(closed, 0);
  struct Case {
    const char* name;
    quint16 port;
    QString status;
    bool isError;
    int tickets;
  };
  const Case cases[] = {
      {"printed", printer.port(), "Test ticket sent. Confirm the printer produced paper.", false,
       1},
      {"nobody listening", closed,
       QStringLiteral("Printer operation failed 127.0.0.1:%1\uFF1ACheck that the tablet and "
                      "printer are on the same LAN, the printer IP and port are correct, port "
                      "9100 is common; disable router AP isolation and confirm the printer "
                      "supports raw ESC/POS over network.")
           .arg(closed),
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored with port 9100 while the form gets another port below, so the stored port shows
    // afterwards whether the edit was taken along.
    store({panePrinter("custom_1", "Front", POSPrinterPurpose::frontReceipt, "127.0.0.1", 9100,
                       true)});
    NetworkPrinterConfigCard* card = open();
    // Edited, not saved: the test stores what the form shows.
    pane.type(0, "printer-port-field", QString::number(c.port));
    stores = 0;
    // One printer serves both cases and keeps its jobs, so each case counts from here: the refused
    // print must add 0 to the ticket left by the first.
    const qsizetype before = printer.jobs().size();
    press(pane.in<QAbstractButton>(0, "printer-test-print-button"));
    ASSERT_TRUE(pos::test::waitUntil([card] { return card->testingProfileId().isEmpty(); }, 15000));
    flushEvents();
    EXPECT_EQ(card->status(), c.status);
    EXPECT_EQ(card->statusIsError(), c.isError);
    // The dialog's success message is shorter than the card's status; a failure is shown with the
    // same text in both places.
    EXPECT_EQ(dialog->messageText(),
              c.isError ? c.status : QStringLiteral("Test ticket sent to the printer"));
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(terminal.stored().profiles.value(0).port, c.port);
    if (c.tickets > 0) {
      // The card can finish before the receiving side has recorded the ticket, so the arrival is
      // awaited before the exact count is taken.
      EXPECT_TRUE(pos::test::waitUntil([&] { return printer.jobs().size() > before; }, 3000));
      EXPECT_TRUE(printer.jobs().last().contains("Terminal: Front"));
    }
    EXPECT_EQ(printer.jobs().size() - before, c.tickets);
    EXPECT_TRUE(pane.in<QAbstractButton>(0, "printer-test-print-button")->isEnabled());
    // A test print stores the forms on this terminal but does not sync them; that is left to "Save
    // printers".
    EXPECT_TRUE(terminal.home.service.requestsTo(kPaneBindingsPath).isEmpty());
    dialog->reject();
    flushEvents();
  }
}

// One receipt printer is set up and nothing for the kitchen. The cashier ticket is still printed,
// while the status is an error naming the missing station.
TEST_F(PaneActions, TheRouteTestPrintsEachRouteAndNamesWhatIsMissing) {
  RecordingPrinter front;
  store({panePrinter("custom_1", "Front", POSPrinterPurpose::frontReceipt, "127.0.0.1",
                     front.port(), true)});
  NetworkPrinterConfigCard* card = open();
  press(paneButton(QStringLiteral("test-print-routing-button")));
  ASSERT_TRUE(pos::test::waitUntil([card] { return !card->testingRoutes(); }, 15000));
  flushEvents();
  const QString missing = QStringLiteral(
      "Printer operation failed\uFF1AMissing printer setup: Production station: kitchen");
  EXPECT_EQ(card->status(), missing);
  EXPECT_TRUE(card->statusIsError());
  EXPECT_EQ(dialog->messageText(), missing);
  ASSERT_TRUE(pos::test::waitUntil([&] { return front.jobs().size() == 1; }, 3000));
  EXPECT_TRUE(front.jobs()[0].contains("ROUTE TEST - CASHIER"));
  EXPECT_TRUE(paneButton(QStringLiteral("test-print-routing-button"))->isEnabled());
}

TEST_F(PaneActions, ClosingTheDialogDuringATestPrintShowsNothingAfterwards) {
  RecordingPrinter printer;
  store({panePrinter("custom_1", "Front", POSPrinterPurpose::frontReceipt, "127.0.0.1",
                     printer.port(), true)});
  NetworkPrinterConfigCard* card = open();
  // QPointer turns null when its object is destroyed, so the test can watch both objects go
  // without touching freed memory through `card` or `dialog`.
  QPointer<NetworkPrinterConfigCard> guard(card);
  QPointer<AppearanceDialog> shown(dialog);
  // The dialog goes once the forms are stored, before the ticket is sent.
  bool closed = false;
  prefs->afterWrite = [&](const QString&) {
    if (closed || !shown) return;
    closed = true;
    // Deleted from the event loop and not here, because this hook runs inside the pane's own
    // write. `closed` keeps later writes from asking again.
    shown->deleteLater();
  };
  press(pane.in<QAbstractButton>(0, "printer-test-print-button"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return !guard; }, 5000));
  EXPECT_TRUE(closed);
  dialog = nullptr;
  // The ticket may still print; nothing is shown anywhere and nothing crashes.
  ASSERT_TRUE(pos::test::waitUntil([&] { return printer.jobs().size() == 1; }, 10000));
  // Leaves time for a late result to come back; that nothing is shown can be checked only after it
  // had the chance.
  QTest::qWait(100);
  flushEvents();
  EXPECT_FALSE(shown);
  EXPECT_EQ(pane.dialogWindow->findChild<AppearanceDialog*>(), nullptr);
  EXPECT_EQ(pane.dialogWindow->findChild<QLabel*>("appearance-dialog-message"), nullptr);
  // The hook refers to `closed` and `shown`, locals of this test, while `prefs` lives on in the
  // fixture. It has to be cleared before they go out of scope.
  prefs->afterWrite = {};
}

}  // namespace
}  // namespace pos::test
