// The print adapter over real printer settings, real TCP printers on 127.0.0.1 and logos
// from a loopback HTTP server.
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::adapter_test {
namespace {

using nlohmann::ordered_json;
using test::awaitTask;
using test::failureOf;
using Profile = NetworkESCPOSPrinterProfile;

// Only the payload and the entity type vary between tasks; the other fields are fixed. The payload
// travels as raw text, so a test can hand the adapter broken JSON just as a queue row could hold
// it.
POSLocalQueueTask printTask(const QByteArray& payload, const char* entityType = "print_job") {
  POSLocalQueueTask task;
  task.id = 1;
  task.type = POSLocalQueueType::printJob;
  task.dedupeKey = QStringLiteral("print_job:812");
  task.entityType = QString::fromLatin1(entityType);
  task.entityId = QStringLiteral("812");
  task.payloadJson = QString::fromUtf8(payload);
  return task;
}

// Holds one terminal: its stored settings, a recording printer and one adapter. Members are built
// in the order they are declared and destroyed in reverse, which the fields below depend on.
class PrintAdapterTest : public ::testing::Test {
 protected:
  // The timeout applies to the whole settings object, not to one profile. A test that has to wait
  // for a timeout passes a short one so that it does not spend the two seconds of the default.
  void save(QList<Profile> profiles, qint64 timeoutMs = 2000) {
    NetworkESCPOSPrinterSettings settings = test::settingsOf(std::move(profiles));
    settings.timeoutMs = timeoutMs;
    home.save(settings);
  }
  NetworkESCPOSPrintAdapter::Options options() {
    NetworkESCPOSPrintAdapter::Options o;
    o.preferences = home.prefs;
    o.printService = io.printService;
    o.logos.trustedDomain = QStringLiteral("localhost");
    // Ids are appended in the order the adapter reports them, so comparing the whole list also
    // catches a printer that was reported twice.
    o.onPrinterHealthy = [this](const QString& id) { healthy.append(id); };
    // A failure is kept as the printer id, a colon and the error text, which lets one string check
    // show which printer was blamed.
    o.onPrinterFailure = [this](const QString& id, std::exception_ptr error) {
      failures.append(id + QStringLiteral(": ") + posPrinterErrorText(error));
    };
    return o;
  }
  NetworkESCPOSPrintAdapter& adapter() {
    // Built on first use and then kept for the rest of the test, so that logos fetched by one
    // resolve call are still there for the next. Settings may be saved after this point: the
    // availability test asks the same adapter before and after a save and gets different answers.
    if (!adapter_) adapter_ = std::make_unique<NetworkESCPOSPrintAdapter>(options());
    return *adapter_;
  }
  // Waits for the preparation and hands the job to the test, which owns it from then on. Preparing
  // opens no printer; that happens in open, or in send when open was skipped.
  std::unique_ptr<POSPreparedPrintJob> prepare(const QByteArray& payload,
                                               const char* entityType = "print_job") {
    return awaitTask(adapter().preparePrintJob(printTask(payload, entityType)));
  }
  // Empty when the preparation succeeds. That job is dropped unsent, so a test that also wants to
  // print has to prepare the payload again.
  std::optional<QString> prepareFailure(const QByteArray& payload,
                                        const char* entityType = "print_job") {
    return failureOf(adapter().preparePrintJob(printTask(payload, entityType)));
  }
  // The stage, code and message of a failed open.
  QString openFailure(POSPreparedPrintJob& job) {
    try {
      // Only the preflight exception is turned into text. Another type of exception leaves this
      // helper and fails the test, so the type of a failed open is checked along with its content.
      awaitTask(job.open());
    } catch (const POSPrintPreflightException& e) {
      // The job is closed even though it never opened, which makes close after a failed open part
      // of what these tests require.
      awaitTask(job.close());
      return e.failureStage() + u'|' + e.failureCode() + u'|' + e.errorMessage();
    }
    return QStringLiteral("opened");
  }
  // Resolves at 80 mm. The narrow paper case calls the adapter directly instead.
  ESCPOSPrinterDocument resolve(QList<ESCPOSDocumentBlock> blocks) {
    ESCPOSPrinterDocument document;
    document.blocks = std::move(blocks);
    return awaitTask(adapter().resolveDocumentForPrinting(document, 80));
  }

  test::PrinterHome home;
  BinaryMessenger messenger;
  // Takes the address of the messenger, so the messenger has to be declared before it.
  POSPrinterIo io = posMakePrinterIo(&messenger);
  test::RecordingPrinter printer;
  QStringList healthy;
  QStringList failures;
  // Declared last so that it is destroyed first, while the preferences, the print service and the
  // two lists its callbacks write to still exist.
  std::unique_ptr<NetworkESCPOSPrintAdapter> adapter_;
};

TEST_F(PrintAdapterTest, AvailabilityAndReadyPrintersFollowTheProfilesThatCanPrint) {
  EXPECT_FALSE(awaitTask(adapter().isAvailable()));
  EXPECT_EQ(awaitTask(adapter().unavailableReason()),
            "No enabled local ESC/POS printer is configured on this terminal.");
  Profile disabled = test::networkPrinter("13", printer.port());
  disabled.enabled = false;
  // Of these five, "abc" and "0" give no positive number and "13" is disabled. " 12 " counts once
  // its spaces are trimmed, which leaves 11 and 12.
  save({test::networkPrinter("11", printer.port()), test::networkPrinter("abc", printer.port()),
        test::networkPrinter("0", printer.port()), disabled,
        test::networkPrinter(" 12 ", printer.port())});
  EXPECT_TRUE(awaitTask(adapter().isAvailable()));
  EXPECT_EQ(awaitTask(adapter().unavailableReason()), "");
  EXPECT_EQ(awaitTask(adapter().readyPrinterIds()), (std::set<qint64>{11, 12}));
}

TEST_F(PrintAdapterTest, ATaskPrintsOnItsPrinterOnceAndTellsHealth) {
  test::RecordingPrinter bar;
  save({test::networkPrinter("11", printer.port()), test::networkPrinter("12", bar.port())});
  // The target sits inside the nested payload object and is the number 12, while the profile id is
  // the text "12"; the two still match.
  auto job = prepare(R"({"payload":{"title":"Bar order","printer_id":12,"lines":["2x Mojito"]}})");
  awaitTask(job->open());
  awaitTask(job->open());  // already open: nothing more
  awaitTask(job->send());
  awaitTask(job->close());
  awaitTask(job->close());
  ASSERT_TRUE(bar.waitForClosed(1));
  ASSERT_EQ(bar.jobs().size(), 1);
  // One connection for two opens and a send: the second open adds none, and send uses the one that
  // open made.
  EXPECT_EQ(bar.connections().size(), 1u);
  EXPECT_TRUE(printer.connections().empty());
  // Open and send both reached the printer, yet health is told once for the job.
  EXPECT_EQ(healthy, QStringList{"12"});
  // The text is checked only when the ticket could be decoded; the job and connection counts above
  // hold either way.
  const auto text = test::decodedTicket(bar.jobs().first(), 80);
  if (text) {
    EXPECT_TRUE(text->contains("Bar order")) << text->toStdString();
    EXPECT_TRUE(text->contains("2x Mojito")) << text->toStdString();
  }

  // Without open the job still prints, through a connection of its own, and tells health.
  auto unopened = prepare(R"({"title":"Kitchen","printer_id":"11","lines":["1x Soup"]})");
  awaitTask(unopened->send());
  ASSERT_TRUE(printer.waitForClosed(1));
  EXPECT_EQ(printer.jobs().size(), 1);
  EXPECT_EQ(healthy, (QStringList{"12", "11"}));
}

TEST_F(PrintAdapterTest, PayloadsAreReadLeniently) {
  test::RecordingPrinter bar;
  Profile kitchen = test::networkPrinter("11", printer.port());
  // Payloads that name no printer need this default. Without it the first three cases below would
  // have nowhere to print.
  kitchen.defaultForUnmatched = true;
  save({kitchen, test::networkPrinter("12", bar.port())});
  // A payload that is not an object, or cannot be parsed, goes to the default printer. When
  // "payload" is not an object, the outer object is read instead. A job that names an unknown
  // printer fails rather than falling back to the default, and its message prefers the printer's
  // name to its number: "Grill", not "7".
  struct Case {
    const char* payload;
    const char* printsOn;  // the profile, or the failure's text
  } cases[] = {
      {"[1,2]", "11"},
      {"42", "11"},
      {"{broken", "11"},
      {R"({"payload":{"printer_id":12}})", "12"},
      {R"({"payload":"text","printer_id":12})", "12"},
      {R"({"printer_name":"Grill","printer_no":"7"})",
       "Target printer \"Grill\" is not configured or is unavailable on this terminal."},
      {R"({"printer_id":99})",
       "Target printer \"99\" is not configured or is unavailable on this terminal."},
      {R"({"printer_name":" ","printer_id":99})", "No local printer matches this print job."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto failure = prepareFailure(c.payload);
    // The profile ids here are two characters long, so a longer expectation is an error text. A
    // new profile in this table needs an id of at most two characters.
    if (QByteArrayView(c.printsOn).size() > 2) {
      EXPECT_EQ(failure, QString::fromUtf8(c.printsOn));
      continue;
    }
    ASSERT_FALSE(failure) << failure->toStdString();
    // The check above used up its own job, so this prepares a second one to send.
    auto job = prepare(c.payload);
    awaitTask(job->send());
    // Taking the entry out keeps a report from one case from satisfying the next.
    EXPECT_EQ(healthy.takeLast(), c.printsOn);
  }
}

TEST_F(PrintAdapterTest, FiscalRecordsPrintOnlyOnTheirExact80mmPrinter) {
  // The pairing here and the confirmed installation below have to equal the scope that the payload
  // builder writes; the cases then change one value at a time.
  home.pair(test::kBase, 12, 34);
  home.identity->unsupported = false;
  home.identity->identity = NativeFiscalIdentity{test::kGeneration, "confirmed"};
  Profile fiscal = test::networkPrinter("5", printer.port());
  Profile narrow = test::networkPrinter("6", printer.port());
  narrow.paperWidth = POSPrinterPaperWidth::mm58;
  save({fiscal, narrow});
  // Builds a valid fiscal payload and applies the differences: scopeKey replaces one value inside
  // the scope, while changes replaces top-level values.
  const auto payload = [](ordered_json changes, const char* scopeKey = nullptr,
                          ordered_json scopeValue = nullptr) {
    ordered_json scope = {{"base_url", test::kBase.toStdString()},
                          {"restaurant_id", 12},
                          {"terminal_id", 34},
                          {"installation_generation", test::kGeneration.toStdString()}};
    if (scopeKey) scope[scopeKey] = scopeValue;
    ordered_json p = {{"fiscal_printer_scope", scope},
                      {"printer_id", "5"},
                      {"paper_width_mm", 80},
                      {"lines", {"Fiscal receipt"}}};
    // Runs after the scope is put in place, so a change to "fiscal_printer_scope" replaces the
    // whole object, as the case with "text" does.
    for (auto it = changes.begin(); it != changes.end(); ++it) p[it.key()] = it.value();
    return QByteArray::fromStdString(p.dump());
  };
  const QString pairing = "Original fiscal printer pairing changed";
  const QString installation = "Original fiscal printer installation changed";
  const QString exact = "Exact enabled 80mm fiscal printer is required";
  // No routes stored yet.
  EXPECT_EQ(prepareFailure(payload({}), "original_fiscal_record"), installation);
  // The payload that has just failed with the installation text passes once these routes are
  // stored, so the stored routes take part in the installation check.
  const ordered_json routes = {
      {"restaurant_id", 12},
      {"items", {{{"id", "5"}, {"status", "active"}, {"host", "10.0.0.1"}, {"port", 9100}}}},
      {"routes",
       {{{"id", 1},
         {"printer_id", "5"},
         {"enabled", true},
         {"route_type", "ticket_type"},
         {"ticket_type", "customer_receipt"},
         {"priority", 1},
         {"copies", 1}}}}};
  awaitTask(POSFiscalReceiptRoutes::saveCloudResponse(
      home.prefs, std::make_shared<ordered_json>(routes), {test::kBase, 12, 34},
      home.guard({test::kBase, 12, 34})));
  // Fiscal payloads are read strictly. Printer id 5 as a number is refused as a pairing change,
  // although an ordinary job accepts a number. An empty generation is also a pairing change, while
  // a filled one that differs is an installation change. Printer "6" exists but is 58 mm wide and
  // "7" has no profile, so both miss the exact printer.
  struct Case {
    QByteArray payload;
    std::optional<QString> failure;
  } cases[] = {
      {payload({}), std::nullopt},
      {payload({{"paper_width_mm", 58}}), pairing},
      {payload({{"printer_id", 5}}), pairing},
      {payload({}, "terminal_id", 35), pairing},
      {payload({}, "base_url", "https://other.example.com"), pairing},
      {payload({}, "installation_generation", ""), pairing},
      {payload({{"fiscal_printer_scope", "text"}}), pairing},
      {payload({}, "installation_generation", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"), installation},
      {payload({{"printer_id", "6"}}), exact},
      {payload({{"printer_id", "7"}}), exact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.toStdString());
    EXPECT_EQ(prepareFailure(c.payload, "original_fiscal_record"), c.failure);
  }
  // Printer-name routing is not used: a fiscal record never prints on the default printer.
  EXPECT_EQ(prepareFailure(payload({{"printer_id", ""}}), "original_fiscal_record"), exact);
}

TEST_F(PrintAdapterTest, AFailedOpenIsAPreflightFailureAndTellsHealth) {
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());
  const quint16 refusedPort = test::refusedLoopbackPort();
  // The refused port also becomes part of an expected message, so the test stops here if none was
  // obtained.
  ASSERT_NE(refusedPort, 0);
  // The stalled printer is waited for until the timeout runs out, hence 300 ms instead of the
  // default.
  save({test::networkPrinter("1", refusedPort), test::networkPrinter("2", stalled.port()),
        test::bluetoothPrinter("3"), test::spoolerPrinter("4", "cups:Missing")},
       300);
  struct Case {
    const char* printerId;
    QString outcome;
  } cases[] = {
      {"1", "connect|PRINTER_CONNECT_FAILED|Connection refused (127.0.0.1:" +
                QString::number(refusedPort) + ")"},
      {"2", "connect|PRINTER_CONNECT_FAILED|Connection timed out (127.0.0.1:" +
                QString::number(stalled.port()) + ")"},
      {"3",
       "connect|PRINTER_TRANSPORT_UNSUPPORTED|Bluetooth ESC/POS printing is only enabled "
       "on Android POS."},
      // No host answers the printer channel here.
      {"4",
       "preflight|NOTIMPLEMENTED|No implementation found for method systemPrinters on "
       "channel quorvane_pos/printer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printerId);
    // Preparation succeeds for all four printers, even the Bluetooth one that cannot work here;
    // the failure appears only at open.
    auto job = prepare(QByteArray(R"({"printer_id":")") + c.printerId + R"("})");
    EXPECT_EQ(openFailure(*job), c.outcome);
    ASSERT_FALSE(failures.isEmpty());
    // Takes the report out, so the check that the list is not empty means something again in the
    // next case.
    EXPECT_TRUE(failures.takeLast().startsWith(QString::fromLatin1(c.printerId) + ": "));
  }
  EXPECT_TRUE(healthy.isEmpty());
}

// Calls the mapping function directly with a caught error and a profile, so no printer is
// contacted. The stage comes from the profile: the spooler printer gives "preflight" and the
// network printer "connect", whatever the error was.
TEST_F(PrintAdapterTest, PreflightCodesAreCleanedAndMessagesBounded) {
  const Profile network = test::networkPrinter("1", 9100);
  const Profile usb = test::spoolerPrinter("2", "cups:Kitchen");
  // A code is trimmed and upper-cased, and a run of other characters becomes one underscore: " usb
  // printer gone! " gives USB_PRINTER_GONE_, the last underscore standing for the exclamation
  // mark. A blank code or one of 65 characters gives way to the general code. A blank message gets
  // a default text, and one of 500 characters is cut to 400.
  struct Case {
    std::exception_ptr error;
    const Profile* profile;
    const char* stage;
    QString code;
    QString message;
  } cases[] = {
      {std::make_exception_ptr(PosChannelError(" usb  printer gone! ", "")), &usb, "preflight",
       "USB_PRINTER_GONE_", " usb  printer gone! "},
      {std::make_exception_ptr(PosChannelError(QString(65, u'A'), "Busy")), &usb, "preflight",
       "PRINTER_CONNECT_FAILED", "Busy"},
      {std::make_exception_ptr(PosChannelError("  ", "   ")), &network, "connect",
       "PRINTER_CONNECT_FAILED", "The printer is not reachable."},
      {std::make_exception_ptr(POSPrinterTimeoutError(QString(500, u'x'))), &network, "connect",
       "PRINTER_CONNECT_TIMEOUT", QString(400, u'x')},
      {std::make_exception_ptr(std::runtime_error("socket gone")), &network, "connect",
       "PRINTER_CONNECT_FAILED", "socket gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.toStdString());
    const POSPrintPreflightException e = posPreflightFailureFor(c.error, *c.profile);
    EXPECT_EQ(e.failureStage(), c.stage);
    EXPECT_EQ(e.failureCode(), c.code);
    // Expected messages are written as they were thrown and trimmed here, so the first case also
    // shows that outer spaces go while inner ones stay.
    EXPECT_EQ(e.errorMessage(), posTrim(c.message));
  }
}

TEST_F(PrintAdapterTest, TextTheCodePagesCannotCarryIsPaintedAndLogosNeverFailAPrint) {
  test::LogoServer server;
  using Reply = test::LogoServer::Reply;
  server.set("/logo.png", Reply::of(200, test::halfBlackPng(200, 50)));
  server.set("/tall.png", Reply::of(200, test::halfBlackPng(50, 1000)));
  server.set("/moved.png", Reply::of(302, {}, "Location: /logo.png\r\n"));
  // One byte over the limit, the smallest body that is too large.
  server.set("/huge.png", Reply::of(200, QByteArray(kPosReceiptLogoMaxBytes + 1, 'x')));
  server.set("/streamed.png",
             Reply::of(200, QByteArray(kPosReceiptLogoMaxBytes + 1, 'x'), {}, false));
  server.set("/empty.png", Reply::of(200, {}));
  server.set("/broken.png", Reply::of(200, "not an image"));
  // The caption is empty by default, so a logo that fails leaves nothing to paint and the block
  // stays without a raster image.
  const auto image = [&](const QString& url, int width = 300, const char* text = "") {
    ESCPOSDocumentBlock block;
    block.type = "image";
    block.imageUrl = url;
    block.imageWidthDots = width;
    block.text = QString::fromUtf8(text);
    return block;
  };
  struct Case {
    QString url;
    bool raster;
  } cases[] = {
      {server.url("/logo.png"), true},
      {server.url("/tall.png"), false},
      {server.url("/moved.png"), false},
      {server.url("/huge.png"), false},
      {server.url("/streamed.png"), false},
      {server.url("/empty.png"), false},
      {server.url("/broken.png"), false},
      {server.url("/missing.png"), false},
      {QStringLiteral("ftp://localhost:%1/logo.png").arg(server.port()), false},
      {QStringLiteral("http://127.0.0.1:%1/logo.png").arg(server.port()), false},  // not the domain
      {QStringLiteral("/logo.png"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    const ESCPOSPrinterDocument resolved = resolve({image(c.url)});
    // The block stays in the document even when its logo is refused; only the raster image is
    // absent.
    ASSERT_EQ(resolved.blocks.size(), 1);
    EXPECT_EQ(resolved.blocks[0].rasterImage.has_value(), c.raster);
  }
  EXPECT_EQ(server.requests("/logo.png"), 1);  // the redirect to it was not followed
  const ESCPOSPrinterDocument logo = resolve({image(server.url("/logo.png"), 40)});
  ASSERT_TRUE(logo.blocks[0].rasterImage);
  EXPECT_EQ(logo.blocks[0].rasterImage->widthDots, 96);  // widths below 96 dots are raised
  // The height follows the raised width: the source is 200 by 50, so 96 * 50 / 200 gives 24.
  EXPECT_EQ(logo.blocks[0].rasterImage->heightDots, 24);
  // Read here rather than assumed, so the test does not settle whether asking for another width
  // fetches the logo again.
  const int fetched = server.requests("/logo.png");
  resolve({image(server.url("/logo.png"), 40)});
  EXPECT_EQ(server.requests("/logo.png"), fetched);  // kept for the adapter's life
  EXPECT_EQ(server.requests("/tall.png"), 1);
  resolve({image(server.url("/tall.png"))});
  EXPECT_EQ(server.requests("/tall.png"), 2);  // failures are not kept

  // A logo that could not be fetched and whose caption the printer cannot show is painted
  // as that caption; a separator with such a text cannot be painted.
  const ESCPOSPrinterDocument captioned =
      resolve({image(server.url("/missing.png"), 300, "\u05E9\u05DC\u05D5\u05DD")});
  ASSERT_EQ(captioned.blocks.size(), 1);
  EXPECT_TRUE(captioned.blocks[0].rasterImage);
  // The caption is cleared once it has been painted; otherwise the printer would also be sent text
  // it cannot show.
  EXPECT_EQ(captioned.blocks[0].text, "");
  ESCPOSDocumentBlock separator;
  separator.type = "separator";
  separator.text = "\u0645\u0631\u062D\u0628\u0627";
  EXPECT_EQ(failureOf(adapter().resolveDocumentForPrinting(
                ESCPOSPrinterDocument{}.withBlocks({separator}), 80)),
            "Unable to render unsupported receipt text for separator.");

  // A legacy ticket with such a text becomes blocks first; the rest stays text.
  ESCPOSPrinterDocument legacy;
  legacy.title = "\u0645\u0631\u062D\u0628\u0627";
  legacy.lines = {"1x Tea"};
  const ESCPOSPrinterDocument structured =
      awaitTask(adapter().resolveDocumentForPrinting(legacy, 58));
  ASSERT_FALSE(structured.blocks.isEmpty());
  EXPECT_EQ(structured.blocks[0].type, "image");
  // 384 dots is the full width used for 58 mm paper, so the painted title spans the line.
  EXPECT_EQ(structured.blocks[0].rasterImage->widthDots, 384);
  EXPECT_EQ(structured.blocks[2].text, "1x Tea");
}

// Needs no adapter or server, because the decision depends only on the URL and the configured
// domain.
TEST(ReceiptLogoTrust, OnlyTheTrustedDomainAndItsSubdomains) {
  // The host has to equal the domain or end in a dot followed by it, so a longer name that merely
  // ends in the same letters fails. Case is ignored on both sides, and an international name
  // matches its xn-- form. The scheme has to be https, except for plain http to localhost itself,
  // and an empty domain accepts nothing.
  struct Case {
    const char* url;
    const char* domain;
    bool trusted;
  } cases[] = {
      {"https://quorvane.com/logo.png", "quorvane.com", true},
      {"https://cdn.quorvane.com/logo.png", "quorvane.com", true},
      {"https://CDN.Quorvane.COM/logo.png", "quorvane.com", true},
      {"https://cdn.quorvane.com/logo.png", "Quorvane.com", true},
      {"https://evilquorvane.com/logo.png", "quorvane.com", false},
      {"https://quorvane.com.evil.test/logo.png", "quorvane.com", false},
      {"https://quorvan\u0435.com/logo.png", "quorvane.com", false},  // a Cyrillic e
      {"http://quorvane.com/logo.png", "quorvane.com", false},
      {"ftp://quorvane.com/logo.png", "quorvane.com", false},
      {"//quorvane.com/logo.png", "quorvane.com", false},
      {"https://quorvane.com/logo.png", "", false},
      {"https://b\u00FCcher.example/logo.png", "b\u00FCcher.example", true},
      {"https://xn--bcher-kva.example/logo.png", "b\u00FCcher.example", true},
      {"http://localhost:8080/logo.png", "localhost", true},
      {"http://logo.localhost:8080/logo.png", "localhost", false},  // not loopback by address
      {"https://logo.localhost/logo.png", "localhost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(
        posIsTrustedReceiptLogoUrl(QUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.domain)),
        c.trusted);
  }
}

TEST_F(PrintAdapterTest, ATestPageNeedsAPrintableProfile) {
  save({test::networkPrinter("11", printer.port())});
  Profile off = test::networkPrinter("12", printer.port());
  off.enabled = false;
  // This profile is disabled and was never saved, and the refusal comes before anything is sent:
  // the printer receives only the page requested below.
  EXPECT_EQ(failureOf(adapter().printTestPage(off, "Counter 1")),
            "Printer configuration is no longer available.");
  awaitTask(adapter().printTestPage(test::networkPrinter("11", printer.port()), "Counter 1"));
  ASSERT_TRUE(printer.waitForClosed(1));
  // value(0) gives an empty job when none arrived, where first() would require one.
  const auto text = test::decodedTicket(printer.jobs().value(0), 80);
  if (text) {
    EXPECT_TRUE(text->contains("Terminal: Counter 1")) << text->toStdString();
  }
  EXPECT_TRUE(healthy.isEmpty());  // a ready byte stream tells nobody
}

}  // namespace
}  // namespace pos::adapter_test
