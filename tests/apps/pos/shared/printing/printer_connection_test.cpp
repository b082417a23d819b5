// Printer connections: raw TCP to listeners on 127.0.0.1, and spooler printers through the
// host's printer channel over a private CUPS daemon whose raw queues end at such listeners.
#include "apps/pos/shared/printing/data/printer_print_service.h"

#include <gtest/gtest.h>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/printing/data/printer_channel_client.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/support/private_cups.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::connection_test {
namespace {

using test::awaitTask;

// "<type>: <message>" of the failure, or "ok".
template <typename T>
QString outcomeOf(QCoro::Task<T> task) {
  // The channel error is caught first because its text includes the code.
  // POSPrintOutcomeUnknownError ends up in that branch too, as the expected texts with a code
  // show. Errors of other kinds are not caught and fail the test.
  try {
    awaitTask(std::move(task));
  } catch (const PosChannelError& e) {
    return e.typeName() + u'(' + e.code() + QStringLiteral("): ") + e.message();
  } catch (const PosError& e) {
    return e.typeName() + QStringLiteral(": ") + e.message();
  }
  return QStringLiteral("ok");
}

class PrinterConnectionTest : public ::testing::Test {
 protected:
  // Waits for the connection, so a failed connect throws in the test body instead of returning a
  // session.
  std::unique_ptr<PrinterPrintSession> openTcp(quint16 port, qint64 timeoutMs = 2000) {
    return awaitTask(io.printService->openEscPosTcp(QStringLiteral("127.0.0.1"), port, timeoutMs));
  }

  // Declared before io, which is built with a pointer to it, so the messenger exists first and is
  // destroyed last.
  BinaryMessenger messenger;
  POSPrinterIo io = posMakePrinterIo(&messenger);
  test::RecordingPrinter printer;
};

TEST_F(PrinterConnectionTest, ASessionTakesOneWriteAndClosesOnce) {
  auto session = openTcp(printer.port());
  awaitTask(session->write("ticket"));
  // Refused although the connection is still open: a session is used up by its first write, not
  // only by closing.
  EXPECT_EQ(outcomeOf(session->write("again")),
            "PosStateError: Printer connection is closed or was already used.");
  awaitTask(session->close());
  // A second close must finish without an error.
  awaitTask(session->close());
  auto unused = openTcp(printer.port());
  awaitTask(unused->close());
  EXPECT_EQ(outcomeOf(unused->write("late")),
            "PosStateError: Printer connection is closed or was already used.");
  // Two connections have ended but only one job was recorded, so neither of the refused writes
  // sent a byte.
  ASSERT_TRUE(printer.waitForClosed(2));
  EXPECT_EQ(printer.jobs(), QList<QByteArray>{"ticket"});
}

// Only the host's own time limit makes the outcome unknown; every other failure of the
// spooler says the job did not print.
TEST_F(PrinterConnectionTest, ASpoolerTimeOutIsAnUnknownOutcome) {
  struct Case {
    const char* message;
    const char* outcome;
  } cases[] = {
      {"print_timeout", "POSPrintOutcomeUnknownError(USB_PRINT_FAILED): print_timeout"},
      {"printer_not_available", "PosChannelError(USB_PRINT_FAILED): printer_not_available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Lists one available printer so that the print gets past the availability lookup, and answers
    // other calls with the error. Both cases share the code USB_PRINT_FAILED, so the message alone
    // decides between an unknown outcome and a plain failure.
    messenger.setHandler(kPrinterChannelName, [&](std::span<const uint8_t> message,
                                                  KestrinMessageResponseHandle* handle) {
      const MethodCall call = standard_codec::decodeMethodCall(message);
      MethodReply reply = MethodReply::error("USB_PRINT_FAILED", std::string(c.message));
      if (call.method == "systemPrinters")
        reply =
            MethodReply::success(EncodableList{EncodableMap{{"id", std::string("cups:Slow")},
                                                            {"name", std::string("Slow")},
                                                            {"connectionType", std::string("usb")},
                                                            {"isAvailable", true}}});
      messenger.respond(handle, standard_codec::encodeReply(reply));
    });
    EXPECT_EQ(outcomeOf(io.printService->printEscPosUsb("x", "cups:Slow", 1000)), c.outcome);
  }
  // The handler refers to variables of the loop, so it must not stay registered after it.
  messenger.setHandler(kPrinterChannelName, {});
}

TEST_F(PrinterConnectionTest, AFailedConnectIsAConnectionErrorAndBluetoothIsRefused) {
  // Leaves the connect unanswered, so that attempt ends through its 200 ms limit and not through a
  // refusal.
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());
  const quint16 refused = test::refusedLoopbackPort();
  ASSERT_NE(refused, 0);
  const auto endpoint = [](quint16 port) { return QStringLiteral(" (127.0.0.1:%1)").arg(port); };
  struct Case {
    QCoro::Task<std::unique_ptr<PrinterPrintSession>> open;
    QString outcome;
  };
  // QCoro tasks start when they are called, so these attempts are under way as soon as the table
  // is built, and the loop only collects their outcomes. Port 70000 is beyond 65535 and must be
  // refused as given; cut to 16 bits it would become 4464 and reach some other port.
  Case cases[] = {
      {io.printService->openEscPosTcp("127.0.0.1", refused, 2000),
       "POSPrinterConnectionError: Connection refused" + endpoint(refused)},
      // Not answering in time is the same kind of failure as a refusal, not a time-out.
      {io.printService->openEscPosTcp("127.0.0.1", stalled.port(), 200),
       "POSPrinterConnectionError: Connection timed out" + endpoint(stalled.port())},
      {io.printService->openEscPosTcp("127.0.0.1", 70000, 200),
       "POSPrinterConnectionError: Invalid printer port (127.0.0.1:70000)"},
      {io.printService->openEscPosBluetooth("00:11:22:33:44:55", 200),
       "PosUnsupportedError: Bluetooth ESC/POS printing is only enabled on Android POS."},
  };
  for (Case& c : cases) {
    // The table is walked by reference because a task can only be moved, not copied.
    SCOPED_TRACE(c.outcome.toStdString());
    EXPECT_EQ(outcomeOf(std::move(c.open)), c.outcome);
  }
  EXPECT_EQ(outcomeOf(io.printService->printEscPosBluetooth("00:11", "x", 200)),
            "PosUnsupportedError: Bluetooth ESC/POS printing is only enabled on Android POS.");
}

// Part of the ticket reached the printer: it may be on paper, so the outcome is unknown.
TEST_F(PrinterConnectionTest, AFlushThatOutlastsItsTimeOutIsAnUnknownOutcomeAndStillCloses) {
  // Reads 1000 bytes and then stops, while the connection stays open.
  test::RecordingPrinter full(QHostAddress::LocalHost, 0, 1000);
  ASSERT_TRUE(full.isListening());
  // 16 MiB, meant to be far more than the socket buffers on both ends take up, so the flush cannot
  // finish within its 500 ms.
  const QByteArray ticket(16 * 1024 * 1024, 'x');
  EXPECT_EQ(outcomeOf(io.printService->printEscPosTcp(ticket, "127.0.0.1", full.port(), 500)),
            "POSPrintOutcomeUnknownError(PRINTER_WRITE_TIMEOUT): The printer did not take the "
            "whole print job in time.");
  EXPECT_EQ(full.connections().front().size(), 1000);
  // The printer has to read on to reach the end of the connection. It then receives what was
  // already buffered, which is still less than the ticket.
  full.resumeReading();
  ASSERT_TRUE(full.waitForClosed(1));
  EXPECT_LT(full.connections().front().size(), ticket.size());  // the rest was never sent
}

// A printer that hung up before a byte of the job left has nothing of it: the job can go again.
TEST_F(PrinterConnectionTest, AConnectionClosedBeforeTheWriteIsAPlainConnectionError) {
  QTcpServer hangsUp;
  ASSERT_TRUE(hangsUp.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&hangsUp, &QTcpServer::newConnection, [&hangsUp] {
    while (QTcpSocket* socket = hangsUp.nextPendingConnection()) {
      // Aborting drops the connection at once instead of closing it in order, so the client finds
      // it lost when it writes.
      socket->abort();
      socket->deleteLater();
    }
  });
  auto session = openTcp(hangsUp.serverPort());
  QTest::qWait(200);  // the reset arrives before the write
  const QString outcome = outcomeOf(session->write("ticket"));
  // Only the start is compared, since the rest is the reason reported for the lost connection.
  EXPECT_TRUE(outcome.startsWith("POSPrinterConnectionError: The printer connection was lost: "))
      << outcome.toStdString();
  // Closing must still work after the connection was lost.
  awaitTask(session->close());
}

// A spooler that never lists its printers: the print ends at its own time limit as a printer
// that is not available, and no job is handed to the host.
TEST_F(PrinterConnectionTest, AListingThatNeverAnswersEndsTheSpoolerPrintAtItsTimeLimit) {
  int listings = 0;
  int prints = 0;
  // Counts the calls by the method name in the raw message and never responds, so the listing
  // stays open until the print gives up.
  messenger.setHandler(kPosPrinterChannel,
                       [&](std::span<const uint8_t> message, KestrinMessageResponseHandle*) {
                         const std::string text(message.begin(), message.end());
                         if (text.find("systemPrinters") != std::string::npos) ++listings;
                         if (text.find("printUsbEscPos") != std::string::npos) ++prints;
                       });
  std::optional<QString> outcome;
  // The coroutine records its own outcome so that the test can wait with a bound. A plain await
  // would hang if the print never ended. The lambda is kept in a variable because its captures
  // must outlive the running coroutine.
  auto printing = [&]() -> QCoro::Task<> {
    try {
      co_await io.printService->printEscPosUsb("ticket", "cups:Kitchen", 200);
      outcome = QStringLiteral("ok");
    } catch (const PosChannelError& e) {
      outcome = e.typeName() + u'(' + e.code() + QStringLiteral("): ") + e.message();
    } catch (const std::exception& e) {
      outcome = QString::fromUtf8(e.what());
    }
  };
  auto running = printing();
  // The 20 seconds only bound the test; the print itself was given 200 ms.
  ASSERT_TRUE(pos::test::waitUntil([&] { return outcome.has_value(); }, 20000));
  EXPECT_EQ(*outcome,
            "PosChannelError(USB_PRINTER_UNAVAILABLE): USB printer cups:Kitchen is not currently "
            "available.");
  // The listing is not retried, and with no print call sent the failure can be reported as a job
  // that did not print.
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(prints, 0);
  messenger.setHandler(kPosPrinterChannel, {});
}

class SpoolerConnectionTest : public PrinterConnectionTest {
 protected:
  void SetUp() override {
    // The queue for Kitchen ends at the printer of the base fixture, which therefore has to be
    // listening already. If the daemon cannot be started, the test is skipped and the bridge stays
    // unset.
    const QString failure = test::startTwoQueueSpooler(cups, printer.port());
    if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
    bridge = std::make_unique<test::HostPrinterBridge>(messenger);
  }

  test::PrivateCups cups;
  // Declared after cups, so it is destroyed first. The messenger belongs to the base class and
  // outlives both.
  std::unique_ptr<test::HostPrinterBridge> bridge;
};

TEST_F(SpoolerConnectionTest, ASpoolerPrinterPrintsTheExactBytesAsOneRawJob) {
  // The length is given because the ticket contains zero bytes; without it the array would end
  // after the first two bytes. The zeros, the 0xff and the line feed would also expose any
  // treatment of the job as text.
  QByteArray ticket("\x1b\x40\x00\xff ticket\n\x1d\x56\x42\x00", 16);
  // The blanks around the id are trimmed before the printer is looked up.
  auto session = awaitTask(io.printService->openEscPosUsb("  cups:Kitchen ", 1000));
  awaitTask(session->write(ticket));
  EXPECT_EQ(outcomeOf(session->write(ticket)),
            "PosStateError: USB printer session is closed or was already used.");
  awaitTask(session->close());
  EXPECT_EQ(outcomeOf(session->write(ticket)),
            "PosStateError: USB printer session is closed or was already used.");
  // The write returns once the spooler has the job, and the daemon delivers it on its own time,
  // hence the long wait.
  ASSERT_TRUE(printer.waitForClosed(1, 60000));
  EXPECT_EQ(printer.jobs(), QList<QByteArray>{ticket});
}

TEST_F(SpoolerConnectionTest, AnUnavailablePrinterIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* id;
    const char* outcome;
  } cases[] = {
      {"cups:Bar",
       "PosChannelError(USB_PRINTER_UNAVAILABLE): USB printer cups:Bar is not currently "
       "available."},
      {"cups:Nope",
       "PosChannelError(USB_PRINTER_UNAVAILABLE): USB printer cups:Nope is not currently "
       "available."},
      {"  ", "PosChannelError(USB_PRINTER_UNAVAILABLE): The configured USB printer is missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(outcomeOf(io.printService->printEscPosUsb("x", c.id, 1000)), c.outcome);
  }
  // A printer gone between the open and the write: the host's own error comes back.
  auto session = awaitTask(io.printService->openEscPosUsb("cups:Kitchen", 1000));
  QString out;
  ASSERT_TRUE(cups.admin("lpadmin", {"-x", "Kitchen"}, &out)) << out.toStdString();
  // The code differs from the cases above: availability is checked on opening, so the loss is only
  // noticed when the host is handed the job.
  EXPECT_EQ(outcomeOf(session->write("late")),
            "PosChannelError(USB_PRINT_FAILED): printer_not_available");
  // Covers the whole test: neither the refused prints nor the late write opened a connection to
  // the printer.
  EXPECT_TRUE(printer.connections().empty());
}

}  // namespace
}  // namespace pos::connection_test
