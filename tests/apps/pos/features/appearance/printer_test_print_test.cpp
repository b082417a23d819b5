// The printers pane's test prints through the real print adapter to TCP printers on 127.0.0.1
// that record the bytes, read back by the independent ESC/POS decoder.
#include <gtest/gtest.h>

#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/features/appearance/application/pos_printer_test_prints.h"
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

using Profile = NetworkESCPOSPrinterProfile;
using P = POSPrinterPurpose;

// Starts from the shared network profile and sets what routing looks at: the purpose, and whether
// the printer also takes tickets that no other printer matches.
Profile routePrinter(const char* id, P purpose, quint16 port, bool isDefault = false) {
  Profile p = networkPrinter(id, port);
  p.purpose = purpose;
  p.defaultForUnmatched = isDefault;
  return p;
}

// A printer that is set up but switched off. Its port 9100 is never contacted in these tests,
// since a disabled profile counts as missing for a route.
Profile offPrinter(const char* id, P purpose) {
  Profile p = routePrinter(id, purpose, 9100);
  p.enabled = false;
  return p;
}

QString failureText(std::exception_ptr error) { return posPrinterFailureText(error); }

// Pairs a terminal, stores printer forms in its preferences and prints through an adapter that
// reads the same preferences. Forms therefore have to be stored before a print.
class TestPrints : public ::testing::Test {
 protected:
  TestPrints() { home.pair(kBase, 1, 7); }

  // Reads the scope from the preferences at the time of the call, since saving without one is
  // refused. The settings returned are those that were saved.
  NetworkESCPOSPrinterSettings storeForms(QList<Profile> forms) {
    const auto scope = awaitTask(POSPrinterSettingsScope::current(home.prefs));
    return awaitTask(posSavePrinterFormsLocally(home.prefs, scope, std::move(forms)));
  }

  std::unique_ptr<NetworkESCPOSPrintAdapter> adapter() {
    NetworkESCPOSPrintAdapter::Options o;
    o.preferences = home.prefs;
    o.printService = io.printService;
    return posMakeUntiedPrintAdapter(std::move(o));
  }

  // The routes printed, or the failure's text.
  QString routeTest(const NetworkESCPOSPrinterSettings& settings, const QString& lang = "en") {
    // Success and failure both come back as the text the user would read, so one table column can
    // hold either. The adapter is made anew for each run.
    auto printing = adapter();
    try {
      return posRouteTestsSentText(lang, awaitTask(posPrintRouteTests(*printing, settings, lang)));
    } catch (...) {
      return posPrinterOperationErrorMessage(lang, std::current_exception());
    }
  }

  PrinterHome home;
  // Declared before io, which is built from its address. Members are destroyed in reverse order,
  // so io goes first and never outlives the messenger.
  BinaryMessenger messenger;
  POSPrinterIo io = posMakePrinterIo(&messenger);
};

// Stores the forms of each case, runs the route test, and compares the text shown, the number of
// tickets at each printer and the titles on them.
TEST_F(TestPrints, EachRouteGoesToThePrinterItWouldUseInOrder) {
  RecordingPrinter kitchen, front, bar;
  const quint16 k = kitchen.port(), f = front.port(), b = bar.port();
  const QString missingKitchen = QStringLiteral(
      "Printer operation failed\uFF1AMissing printer setup: Production station: kitchen");
  // The counts stand in the order kitchen, front, bar. In the first case the cashier ticket still
  // prints although the text reports the missing kitchen. In the third the bar printer gets one
  // ticket, yet no "ROUTE TEST - BAR" is expected: the two tickets are the kitchen and cashier
  // ones.
  struct Case {
    const char* name;
    QList<Profile> forms;
    QList<int> kitchenFrontBarTickets;
    QStringList titles;  // in the order printed, over all printers
    QString text;
  } cases[] = {
      {"only a front receipt printer",
       {routePrinter("f", P::frontReceipt, f)},
       {0, 1, 0},
       {"ROUTE TEST - CASHIER"},
       missingKitchen},
      {"kitchen, default front and bar",
       {routePrinter("k", P::kitchen, k), routePrinter("f", P::frontReceipt, f, true),
        routePrinter("b", P::bar, b)},
       {1, 1, 1},
       {"ROUTE TEST - KITCHEN", "ROUTE TEST - CASHIER", "ROUTE TEST - BAR"},
       "Route test tickets sent\uFF1AProduction station: kitchen / Customer receipt / cashier "
       "tickets / Production station: bar"},
      {"a default kitchen printer and a bar printer",
       {routePrinter("k", P::kitchen, k, true), routePrinter("b", P::bar, b)},
       {1, 0, 1},
       {"ROUTE TEST - KITCHEN", "ROUTE TEST - CASHIER"},
       "Route test tickets sent\uFF1AProduction station: kitchen / Customer receipt / cashier "
       "tickets"},
      {"nothing printable",
       {offPrinter("k", P::kitchen)},
       {0, 0, 0},
       {},
       "Printer operation failed\uFF1AMissing printer setup: Production station: kitchen, customer "
       "receipts and cashier tickets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three printers serve all cases and their job lists keep growing, so each case remembers
    // the old sizes and looks only at what came after them.
    const qsizetype before[] = {kitchen.jobs().size(), front.jobs().size(), bar.jobs().size()};
    const QString text = routeTest(storeForms(c.forms));
    EXPECT_EQ(text, c.text);
    const int expected =
        c.kitchenFrontBarTickets[0] + c.kitchenFrontBarTickets[1] + c.kitchenFrontBarTickets[2];
    // A ticket may be recorded slightly after the print call returns, hence the wait. Its result
    // is not used because the size checks below report what is missing, printer by printer.
    [[maybe_unused]] const bool arrived = pos::test::waitUntil(
        [&] {
          return kitchen.jobs().size() + front.jobs().size() + bar.jobs().size() - before[0] -
                     before[1] - before[2] >=
                 expected;
        },
        3000);
    const QList<QByteArray> jobs[] = {kitchen.jobs().mid(before[0]), front.jobs().mid(before[1]),
                                      bar.jobs().mid(before[2])};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(jobs[i].size(), c.kitchenFrontBarTickets[i]) << i;
    // Each ticket names its route; tickets to one printer print one after the other.
    QStringList titles;
    for (const QList<QByteArray>& printed : jobs)
      for (const QByteArray& bytes : printed) {
        const std::optional<QString> decoded = decodedTicket(bytes, 80);
        // Leaves the whole test, not just this ticket. The text and ticket counts of the current
        // case have been checked by then.
        if (!decoded) GTEST_SKIP() << "the ESC/POS decoder is not installed";
        for (const QString& title :
             {QStringLiteral("ROUTE TEST - KITCHEN"), QStringLiteral("ROUTE TEST - CASHIER"),
              QStringLiteral("ROUTE TEST - BAR")})
          if (decoded->contains(title)) titles.append(title);
        EXPECT_TRUE(decoded->contains("Use this ticket to verify routing."))
            << decoded->toStdString();
        EXPECT_TRUE(decoded->contains("Paper: 80mm")) << decoded->toStdString();
      }
    QStringList wanted = c.titles;
    // Titles were collected printer by printer, which need not be the order of printing, so both
    // lists are sorted and only their contents are compared.
    std::sort(titles.begin(), titles.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(titles, wanted);
  }
  // The Spanish list of missing routes.
  EXPECT_EQ(routeTest(storeForms({offPrinter("k", P::kitchen)}), "es"),
            "Error de impresora\uFF1AFalta configuración de impresora: partida de producción: "
            "cocina, tickets de cliente y caja");
}

// A route without a printer lets the others print, as in the first case above, but a failed
// connection stops the run. Kitchen comes first, so the working front printer gets nothing.
TEST_F(TestPrints, AnUnreachableKitchenPrinterEndsTheRunThere) {
  RecordingPrinter front;
  const quint16 refused = refusedLoopbackPort();
  // 0 would mean that no refusing port was found, and the test would then prove nothing.
  ASSERT_NE(refused, 0);
  const QString text = routeTest(storeForms(
      {routePrinter("k", P::kitchen, refused), routePrinter("f", P::frontReceipt, front.port())}));
  EXPECT_TRUE(text.startsWith("Printer operation failed\uFF1ACheck that the tablet"))
      << text.toStdString();
  EXPECT_TRUE(front.jobs().isEmpty());
}

TEST_F(TestPrints, TheTestPageCarriesThePrinterNameAndOnlyAPrintableProfilePrints) {
  RecordingPrinter printer;
  Profile named = routePrinter("1", P::bar, printer.port());
  named.name = QStringLiteral("  Bar counter ");
  // Both copies keep the port of the first profile, so any ticket, including one for the disabled
  // printer, would arrive at the same recorder.
  Profile blank = named;
  blank.id = QStringLiteral("2");
  blank.name = QStringLiteral(" ");
  Profile off = named;
  off.id = QStringLiteral("3");
  off.enabled = false;
  storeForms({named, blank, off});
  auto printing = adapter();
  awaitTask(posPrintPrinterTestPage(*printing, named));
  awaitTask(posPrintPrinterTestPage(*printing, blank));
  [[maybe_unused]] const bool arrived =
      pos::test::waitUntil([&] { return printer.jobs().size() >= 2; }, 3000);
  ASSERT_EQ(printer.jobs().size(), 2);
  const std::optional<QString> first = decodedTicket(printer.jobs()[0], 80);
  const std::optional<QString> second = decodedTicket(printer.jobs()[1], 80);
  // Without the decoder only these checks on the wording are passed over; the ticket count above
  // and the disabled printer below are still tested. The name is printed trimmed, and a blank name
  // gives way to a fixed one.
  if (first && second) {
    EXPECT_TRUE(first->contains("Terminal: Bar counter")) << first->toStdString();
    EXPECT_TRUE(second->contains("Terminal: Quorvane POS")) << second->toStdString();
    EXPECT_TRUE(first->contains("If you can read this ticket")) << first->toStdString();
  }
  // A switched-off printer is not printed on; its text is the adapter's reason.
  try {
    awaitTask(posPrintPrinterTestPage(*printing, off));
    ADD_FAILURE() << "a disabled printer printed";
  } catch (...) {
    EXPECT_FALSE(failureText(std::current_exception()).isEmpty());
  }
  // Still the two earlier tickets: the disabled profile was refused without sending a job.
  EXPECT_EQ(printer.jobs().size(), 2);
  EXPECT_EQ(posTestTicketSentStatus("en"), "Test ticket sent. Confirm the printer produced paper.");
}

// The listener leaves the connect pending, so the print can end only by its timeout.
TEST_F(TestPrints, AConnectThatNeverCompletesNamesTheEndpointAndTheNetworkHint) {
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());
  const Profile profile = routePrinter("1", P::bar, stalled.port());
  NetworkESCPOSPrinterSettings settings = settingsOf({profile});
  // 300 ms in place of the 8000 that stored forms get keeps the test short. The value is not
  // passed to the print call; it reaches the adapter through the saved preferences.
  settings.timeoutMs = 300;
  home.save(settings);
  auto printing = adapter();
  QString text;
  try {
    awaitTask(posPrintPrinterTestPage(*printing, profile));
  } catch (...) {
    // Passing the profile puts its host and port into the text. The route test above passes none,
    // and its message has no endpoint.
    text = posPrinterOperationErrorMessage("en", std::current_exception(), &profile);
  }
  EXPECT_TRUE(
      text.startsWith("Printer operation failed 127.0.0.1:" + QString::number(stalled.port()) +
                      "\uFF1ACheck that the tablet and printer are on the same LAN"))
      << text.toStdString();
}

TEST_F(TestPrints, FormsAreStoredOnlyUnderTheLoadedScope) {
  try {
    // With no scope the save has to throw before it touches the preferences, which the empty list
    // of writes below confirms.
    awaitTask(
        posSavePrinterFormsLocally(home.prefs, std::nullopt, {routePrinter("1", P::bar, 9100)}));
    ADD_FAILURE() << "stored without a scope";
  } catch (const POSPrinterSettingsPersistenceException& e) {
    EXPECT_EQ(e.message(), "Reopen printer settings after verifying the restaurant.");
  }
  EXPECT_TRUE(home.prefs->written.isEmpty());
  const NetworkESCPOSPrinterSettings stored = storeForms({routePrinter("1", P::bar, 9100)});
  // The forms carry no timeout, so this is the value that saving them fills in. Loading again then
  // gives back the same profiles.
  EXPECT_EQ(stored.timeoutMs, 8000);
  EXPECT_EQ(home.load().profiles, stored.profiles);
}

}  // namespace
}  // namespace pos::test
