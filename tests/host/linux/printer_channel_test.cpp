/*
 * Drives the printer channel with real parts: a call passes through the engine fixture's messenger
 * to PrinterChannel, which uses the CUPS backend on the thread pool executor, and a private CUPS
 * daemon delivers the job over a local socket to a recording printer. The argument tests need no
 * daemon; the spooler tests first create two queues and are skipped when the daemon does not
 * start. One test freezes the daemon with a signal to check the time limits, and has to let it run
 * again before it can print.
 */
#include "host/common/printer_channel.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "host/linux/cups_spooler_backend.h"
#include "host/linux/thread_pool_executor.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/private_cups.h"

namespace pos {
namespace {

// A network printer: records the bytes of each connection until it closes.
class RecordingPrinter {
 public:
  RecordingPrinter() {
    // Port 0 lets the system choose a free port, so test programs running side by side do not
    // collide; port() is meaningful only after this call.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (auto* socket = server_.nextPendingConnection()) {
        // The socket's handler keeps this pointer while later connections add buffers. That works
        // because a std::list never moves its elements; in a vector, growth would leave the
        // earlier pointers dangling.
        auto* buffer = &jobs_.emplace_back();
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket, buffer] { buffer->append(socket->readAll()); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
          // A job counts only when its connection closes, so a waiting test does not compare half
          // a job.
          ++finished_;
          socket->deleteLater();
        });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  // Counts the connections closed since construction, not since the last call: after two prints
  // the right count is 2, even if the first was already awaited.
  bool waitForJobs(int count, int timeoutMs = 60000) {
    return pos::test::waitUntil([&] { return finished_ >= count; }, timeoutMs);
  }
  const std::list<QByteArray>& jobs() const { return jobs_; }

 private:
  QTcpServer server_;
  std::list<QByteArray> jobs_;
  int finished_ = 0;
};

class PrinterChannelTest : public ::testing::Test {
 protected:
  MethodReply call(const std::string& method, EncodableValue arguments = {}) {
    return engine.call(kPrinterChannelName, method, std::move(arguments));
  }
  MethodReply print(EncodableValue deviceId, std::vector<uint8_t> bytes,
                    EncodableValue timeoutMs = {}) {
    EncodableMap arguments{{"deviceId", std::move(deviceId)}, {"bytes", std::move(bytes)}};
    // Without a limit the key is left out altogether, which is a different message from one that
    // carries a null.
    if (!timeoutMs.isNull()) arguments.emplace_back("timeoutMs", std::move(timeoutMs));
    return call("printUsbEscPos", std::move(arguments));
  }

  test::EngineFixture engine;
  CupsSpoolerBackend backend;
  ThreadPoolSpoolerExecutor executor;
  // Declared last, so the channel is built after the parts it is given and destroyed before them.
  PrinterChannel channel{engine.api, engine.messenger, backend, executor, std::chrono::seconds(2)};
};

void expectError(const MethodReply& reply, const char* code, const char* message) {
  EXPECT_EQ(reply.kind, MethodReply::Kind::error);
  EXPECT_EQ(reply.errorCode, code);
  // Compared as an optional, so a missing message fails the check instead of passing for an empty
  // one.
  EXPECT_EQ(reply.errorMessage, std::optional<std::string>(message));
  EXPECT_TRUE(reply.errorDetails.isNull());
}

// Refusals that never reach the spooler.
TEST_F(PrinterChannelTest, RefusesBadArguments) {
  struct Case {
    const char* name;
    EncodableValue arguments;
    const char* code;
    const char* message;
  };
  const std::vector<uint8_t> someBytes{0x1b, 0x40};
  // The rows show two stages. Arguments of the wrong shape or type give INVALID_PRINT_JOB with a
  // sentence; arguments of the right type with an unusable value give USB_PRINT_FAILED with
  // invalid_print_job. The name with a NUL is built with its length of 8, since without it the
  // string would end at "Kit" and the row would test an ordinary name.
  const Case cases[] = {
      {"no map", EncodableValue(), "INVALID_PRINT_JOB", "Print arguments are required."},
      {"a list", EncodableList{"cups:Kitchen"}, "INVALID_PRINT_JOB",
       "Print arguments are required."},
      {"no device", EncodableMap{{"bytes", someBytes}}, "INVALID_PRINT_JOB",
       "Printer and bytes are required."},
      {"no bytes", EncodableMap{{"deviceId", "cups:Kitchen"}}, "INVALID_PRINT_JOB",
       "Printer and bytes are required."},
      {"device not text", EncodableMap{{"deviceId", 7}, {"bytes", someBytes}}, "INVALID_PRINT_JOB",
       "Printer and bytes are invalid."},
      {"integers, not bytes",
       EncodableMap{{"deviceId", "cups:Kitchen"}, {"bytes", EncodableList{27, 64}}},
       "INVALID_PRINT_JOB", "Printer and bytes are invalid."},
      {"int32 list, not bytes",
       EncodableMap{{"deviceId", "cups:Kitchen"}, {"bytes", std::vector<int32_t>{27, 64}}},
       "INVALID_PRINT_JOB", "Printer and bytes are invalid."},
      {"prefix alone", EncodableMap{{"deviceId", "cups:"}, {"bytes", someBytes}},
       "USB_PRINT_FAILED", "invalid_print_job"},
      {"empty bytes", EncodableMap{{"deviceId", "cups:Kitchen"}, {"bytes", std::vector<uint8_t>{}}},
       "USB_PRINT_FAILED", "invalid_print_job"},
      {"NUL in name", EncodableMap{{"deviceId", std::string("Kit\0chen", 8)}, {"bytes", someBytes}},
       "USB_PRINT_FAILED", "invalid_print_job"},
      {"not UTF-8", EncodableMap{{"deviceId", "cups:\xff\xfe"}, {"bytes", someBytes}},
       "USB_PRINT_FAILED", "invalid_print_job"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, which would otherwise point only into expectError, the same
    // place for all rows.
    SCOPED_TRACE(c.name);
    expectError(call("printUsbEscPos", c.arguments), c.code, c.message);
  }
}

TEST_F(PrinterChannelTest, AnswersOtherMethodsAndBrokenMessagesNotImplemented) {
  // Differs from the real systemPrinters only in its first letter: method names are
  // case-sensitive.
  EXPECT_EQ(call("SystemPrinters").kind, MethodReply::Kind::notImplemented);
  EXPECT_EQ(call("openCashDrawer").kind, MethodReply::Kind::notImplemented);
  ::testing::internal::CaptureStderr();
  const auto reply = engine.sendRaw(kPrinterChannelName, {7, 50, 'x'});
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The reply has to arrive and be empty; no reply at all would leave the caller waiting.
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->empty());
  EXPECT_EQ(err, "Unable to construct method call from message on channel quorvane_pos/printer\n");
}

class PrinterChannelSpoolerTest : public PrinterChannelTest {
 protected:
  // Leaves two queues that differ in every listed property: Kitchen leads to the recording
  // printer, is the default and is enabled, while Bar has a usb address and is disabled, which the
  // listing shows as paused and not available.
  void SetUp() override {
    const QString failure = cups.start();
    if (!failure.isEmpty()) GTEST_SKIP() << failure.toStdString();
    const QString uri = QStringLiteral("socket://127.0.0.1:%1").arg(printer.port());
    QString out;
    ASSERT_TRUE(cups.admin("lpadmin", {"-p", "Kitchen", "-v", uri, "-E"}, &out))
        << out.toStdString();
    ASSERT_TRUE(cups.admin("lpadmin", {"-p", "Bar", "-v", "usb://Acme/TM?serial=7", "-E"}, &out))
        << out.toStdString();
    ASSERT_TRUE(cups.admin("lpadmin", {"-d", "Kitchen"}, &out)) << out.toStdString();
    ASSERT_TRUE(cups.admin("cupsdisable", {"Bar"}, &out)) << out.toStdString();
  }

  test::PrivateCups cups;
  RecordingPrinter printer;
};

TEST_F(PrinterChannelSpoolerTest, ListsTheSpoolersPrinters) {
  const auto reply = call("systemPrinters");
  ASSERT_EQ(reply.kind, MethodReply::Kind::success);
  const auto* list = reply.result.as<EncodableList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  // The order of the list is not assumed. Any name other than Kitchen lands in bar, where the full
  // comparison below would expose it, and two Kitchens would leave bar null and fail the check
  // after the loop.
  const EncodableValue* kitchen = nullptr;
  const EncodableValue* bar = nullptr;
  for (const auto& entry : *list) {
    ASSERT_EQ(entry.as<EncodableMap>()->size(), 6u);
    const auto* name = entry.find("name")->as<std::string>();
    (*name == "Kitchen" ? kitchen : bar) = &entry;
  }
  ASSERT_TRUE(kitchen && bar);
  EXPECT_EQ(*kitchen, EncodableValue(EncodableMap{{"id", "cups:Kitchen"},
                                                  {"name", "Kitchen"},
                                                  {"connectionType", "network"},
                                                  {"isDefault", true},
                                                  {"isAvailable", true},
                                                  {"status", "idle"}}));
  EXPECT_EQ(*bar, EncodableValue(EncodableMap{{"id", "cups:Bar"},
                                              {"name", "Bar"},
                                              {"connectionType", "usb"},
                                              {"isDefault", false},
                                              {"isAvailable", false},
                                              {"status", "paused"}}));
}

TEST_F(PrinterChannelSpoolerTest, PrintsTheExactBytesAsOneRawJob) {
  std::vector<uint8_t> ticket{0x1b, 0x40, 0x00, 0xff, '\n', 0x1d, 0x56, 0x00};
  // Multiplying by 7 and keeping the low byte runs through all 256 values (i = 37 gives 259,
  // stored as 3), so together with the NUL and newline above, any text conversion on the way would
  // show.
  for (int i = 0; i < 5000; ++i) ticket.push_back(static_cast<uint8_t>(i * 7));
  // A time limit below 1 ms is the default one, not an instant time-out.
  const auto first = print("cups:Kitchen", ticket, int32_t{0});
  ASSERT_EQ(first.kind, MethodReply::Kind::success) << first.errorMessage.value_or("");
  EXPECT_TRUE(first.result.isNull());
  // A bare spooler name reaches the same printer.
  ASSERT_EQ(print("Kitchen", {'B', 'a', 'r', 'e'}, int64_t{-5}).kind, MethodReply::Kind::success);

  // The replies alone do not show that the bytes have reached the printer, so the test waits for
  // both connections to close.
  ASSERT_TRUE(printer.waitForJobs(2));
  auto job = printer.jobs().begin();
  EXPECT_EQ(*job, QByteArray(reinterpret_cast<const char*>(ticket.data()), ticket.size()));
  EXPECT_EQ(*++job, QByteArray("Bare"));
}

TEST_F(PrinterChannelSpoolerTest, RefusesAPrinterTheSpoolerDoesNotList) {
  expectError(print("cups:Nope", {1}), "USB_PRINT_FAILED", "printer_not_available");
  // Names are matched exactly as the spooler lists them.
  expectError(print("cups:kitchen", {1}), "USB_PRINT_FAILED", "printer_not_available");
  // A path that ends in a real queue's name is refused like any unknown name.
  expectError(print("../Kitchen", {1}), "USB_PRINT_FAILED", "printer_not_available");
}

// An answer with the time it came, for calls sent all at once.
struct TimedReply {
  std::optional<MethodReply> reply;
  qint64 atMs = -1;
};

// Stores the reply and its time in the caller's slot. It keeps only references, so the clock and
// the slot have to outlive it.
class TimedAnswer final : public MethodResult {
 public:
  TimedAnswer(const QElapsedTimer& clock, TimedReply& slot) : clock_(clock), slot_(slot) {}

 protected:
  void send(const MethodReply& reply) override {
    slot_.reply = reply;
    slot_.atMs = clock_.elapsed();
  }

 private:
  const QElapsedTimer& clock_;
  TimedReply& slot_;
};

// A frozen daemon: every call answers at its own limit, also one queued behind others on the
// single worker, and a print whose time ran out in the queue is never sent.
TEST_F(PrinterChannelSpoolerTest, AHungSpoolerAnswersEveryCallAtItsLimitAndFreesTheWorker) {
  const auto daemon = static_cast<pid_t>(cups.processId());
  // To kill(), 0 or a negative number means a group of processes, so without this check a daemon
  // that is not running could get the test itself stopped.
  ASSERT_GT(daemon, 0);
  // A stopped process keeps its listening socket, so calls can hang on it instead of failing at
  // once as they would with a daemon that has exited.
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    // Also runs when an ASSERT leaves the test early; a daemon left stopped would not react to an
    // ordinary request to end. A second SIGCONT after the explicit one below does no harm.
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{daemon};

  const std::vector<uint8_t> late{'L', 'a', 't', 'e'};
  // A listing that runs out of time is still a success, with an empty list, while a print reports
  // print_timeout. The limits are mixed so that the short print, sent last, has to answer first.
  struct Case {
    const char* name;
    MethodCall call;
    MethodReply answer;
    qint64 limitMs;
  } cases[] = {
      {"listing", {"systemPrinters", {}}, MethodReply::success(EncodableList{}), 2000},
      {"print",
       {"printUsbEscPos",
        EncodableMap{{"deviceId", "cups:Kitchen"}, {"bytes", late}, {"timeoutMs", 1500}}},
       MethodReply::error("USB_PRINT_FAILED", std::string("print_timeout")),
       1500},
      {"second listing", {"systemPrinters", {}}, MethodReply::success(EncodableList{}), 2000},
      {"short print",
       {"printUsbEscPos",
        EncodableMap{{"deviceId", "cups:Kitchen"}, {"bytes", late}, {"timeoutMs", 300}}},
       MethodReply::error("USB_PRINT_FAILED", std::string("print_timeout")),
       300},
  };
  TimedReply replies[std::size(cases)];
  QElapsedTimer clock;
  clock.start();
  // Sends all four without waiting for an answer, so the later ones queue behind the first
  // listing.
  for (size_t i = 0; i < std::size(cases); ++i) {
    PrinterChannel::handle(cases[i].call, std::make_shared<TimedAnswer>(clock, replies[i]), backend,
                           executor, std::chrono::seconds(2));
  }
  ASSERT_TRUE(pos::test::waitUntil(
      [&] {
        return std::all_of(std::begin(replies), std::end(replies),
                           [](const TimedReply& r) { return r.reply.has_value(); });
      },
      10000));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const MethodReply& reply = *replies[i].reply;
    EXPECT_EQ(reply.kind, cases[i].answer.kind);
    EXPECT_EQ(reply.result, cases[i].answer.result);
    EXPECT_EQ(reply.errorCode, cases[i].answer.errorCode);
    EXPECT_EQ(reply.errorMessage, cases[i].answer.errorMessage);
    // An answer may come up to 100 ms early and less than 600 ms late. For the short print that is
    // 200 to 899 ms, long before the 2000 ms listing ahead of it gives up, so it cannot have
    // waited for its turn.
    EXPECT_GE(replies[i].atMs, cases[i].limitMs - 100);
    EXPECT_LT(replies[i].atMs, cases[i].limitMs + 600);
  }
  // Each call gives the spooler no more than its own time: the worker is free again soon
  // after the last limit.
  const auto reply = call("systemPrinters");
  EXPECT_EQ(reply.result, EncodableValue(EncodableList{}));
  // The daemon is still frozen, so this listing uses up its own 2000 ms after the earlier ones
  // ended at about 2000: roughly 4000 in all, which leaves some slack.
  EXPECT_LT(clock.elapsed(), 6000);

  ASSERT_EQ(::kill(daemon, SIGCONT), 0);
  const auto next = print("cups:Kitchen", {'N', 'e', 'x', 't'});
  ASSERT_EQ(next.kind, MethodReply::Kind::success) << next.errorMessage.value_or("");
  ASSERT_TRUE(printer.waitForJobs(1));
  // Gives a timed-out print that was sent after all the time to arrive; without the pause the
  // count below could be right only because it was taken too early.
  QTest::qWait(300);
  ASSERT_EQ(printer.jobs().size(), 1u);
  EXPECT_EQ(printer.jobs().front(), QByteArray("Next"));
}

}  // namespace
}  // namespace pos
