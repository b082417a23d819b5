/*
 * Runs the print and sync queue processors against a database file, a service double and a
 * loopback TCP printer, then compares what the row, the service and the paper say. For a leased
 * job a print run claims the row, connects to the printer, reports the start to the service, sends
 * the bytes and writes the outcome together with a queued report; a later sync run delivers that
 * report. Both processors work on the fixture's current repository and clock, so they are rebuilt
 * after a reopen, and tests advance the clock to reach back-offs and stale rows.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoroNetwork>
#include <QCoroSignal>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/local_queue/application/pos_print_queue_processor.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/local_queue/processing/print/tcp_print_adapter.h"
#include "tests/apps/pos/shared/local_queue/processing/print_job_lease.h"
#include "tests/apps/pos/shared/local_queue/processing/queue_double_client.h"
#include "tests/apps/pos/shared/local_queue/processing/queue_test_fixture.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

// A loopback port that refuses connections for as long as this lives: bound, never listening.
// A port only closed again could be handed to another test's socket in the meantime.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is left at zero, so bind picks a free port; getsockname then writes the chosen one
    // into the same address, in network byte order.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback port to refuse on");
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time, so copying is ruled out.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  quint16 port() const { return port_; }

 private:
  int fd_;
  quint16 port_ = 0;
};

using nlohmann::ordered_json;

class PrintProcessorTest : public QueueFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first because makeProcessors takes the address of its repository.
    QueueFixture::SetUp();
    ASSERT_NE(service_.listen(), 0);
    client_.emplace(freshKeyClient(service_));
    // A job copies the adapter's port when it is prepared, so a test that wants another port has
    // to set it before the print run.
    adapter_.port = printer_.port();
    makeProcessors();
  }

  // The processors over the current repository (a new one after each restart).
  void makeProcessors() {
    processor_ = std::make_unique<POSPrintQueueProcessor>(POSPrintQueueProcessor::Options{
        &repo(),
        &adapter_,
        clock(),
        {},
        [this](std::chrono::milliseconds pause) -> QCoro::Task<void> {
          // Stands in for the wait between two tries of a service call: the length is recorded in
          // milliseconds and the run goes on at once.
          pauses_.append(pause.count());
          co_return;
        }});
    sync_ = std::make_unique<POSLocalSyncQueueProcessor>(
        POSLocalSyncQueueProcessor::Options{&repo(), clock(), {}, {}, {}});
  }
  // A new process over the same files.
  void restart() {
    // The reopen has to come first: the processors keep a pointer to the repository that is
    // current when they are built.
    reopen();
    makeProcessors();
  }

  // The service leases a new job to this terminal, which queues it as the
  // print dispatcher does; returns the row's dedupe key.
  QString leaseJob(const QByteArray& text = "TICKET-1") {
    // The text is spliced into the JSON as it is, so it must not hold quotes or backslashes.
    const LeasedPrintJob leased =
        leasePrintJob(service_, R"({"text":")" + text + R"("})", "pos-exec");
    // Holds the latest lease alone. After a second call jobPath and serviceStatus speak of the new
    // job, and the earlier one is reached through its returned key.
    jobId_ = leased.id;
    const qint64 generation = leased.claimGeneration;
    ordered_json payload = leased.payload;
    // These fields tie the row to its lease. The start request and the reports repeat the
    // executor, token and claim generation from here.
    payload["print_job_id"] = jobId_;
    payload["dispatch_generation"] = generation;
    payload["claim_generation"] = generation;
    payload["claim_token"] = leased.claimToken.toStdString();
    payload["executor_instance_id"] = "pos-exec";
    awaitTask(repo().enqueuePrintJob(jobId_, generation,
                                     QString::fromStdString(posCompactJson(payload))));
    return posPrintJobDedupeKey(jobId_, generation);
  }
  QString jobPath(const char* action) const {
    return QStringLiteral("/v2/pos/print-jobs/%1/%2").arg(jobId_).arg(QLatin1String(action));
  }
  QString serviceStatus() const { return service_.printJob(jobId_).value().status; }
  // A job the terminal prints for itself, without a lease.
  QString localJob(const char* text = "LOCAL") {
    // Generation 0 and a payload without claim fields make this a local job, stored as
    // print_job:5. The key is the same on each call, so a test that wants a fresh row must delete
    // the old one.
    awaitTask(repo().enqueuePrintJob(5, 0, QStringLiteral(R"({"text":"%1"})").arg(text)));
    return posPrintJobDedupeKey(5, 0);
  }
  // One run, limited to this key and one row. A processed count of 0 means the row was not
  // claimed, for instance because it is finished or not yet due.
  POSPrintQueueProcessResult print(const QString& key) {
    return awaitTask(processor_->processDuePrintJobs({key}, 1, *client_));
  }
  void drainSync() {
    awaitTask(sync_->processDueSyncActions(
        4, [this](POSLocalQueueTask task) { return sync_->sendWithClient(*client_, task); }));
  }
  // For rows known to exist; the tests check that a row is absent with count instead.
  qint64 id(const QString& key) {
    auto work = [&](PosSqlConnection& c) {
      return std::get<qint64>(
          *c.scalar("SELECT id FROM pos_local_queue_items WHERE dedupe_key = ?", {key}));
    };
    return awaitTask(posOnQueueWorker(db(), work));
  }

  // Members are destroyed in reverse order, so the print processor goes before the adapter it
  // points to.
  PosServiceDouble service_;
  TcpPrinter printer_;
  TcpAdapter adapter_;
  std::optional<PosApiClient> client_;
  std::unique_ptr<POSPrintQueueProcessor> processor_;
  std::unique_ptr<POSLocalSyncQueueProcessor> sync_;
  QList<qint64> pauses_;
  qint64 jobId_ = 0;
};

// The printer records bytes in a slot on this thread, so nothing is received until events are
// processed. After 200 rounds it gives up without failing; the comparison that follows then shows
// what is missing.
void waitForBytes(TcpPrinter& printer, qsizetype n) {
  for (int i = 0; i < 200 && printer.received.size() < n; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST_F(PrintProcessorTest, ALeasedJobIsPrintedOnceAndItsCompletionReported) {
  const QString key = leaseJob("TICKET-812");
  const auto result = print(key);
  EXPECT_EQ(result.processed, 1);
  EXPECT_EQ(result.succeeded, 1);
  EXPECT_FALSE(result.blocked);
  waitForBytes(printer_, 10);
  EXPECT_EQ(printer_.received, "TICKET-812");
  EXPECT_EQ(row(id(key)).status, "succeeded");
  // The service has heard of the start but not of the end: the completion waits in the local queue
  // until drainSync.
  EXPECT_EQ(serviceStatus(), "printing");
  EXPECT_EQ(print(key).processed, 0);  // never twice
  const auto start = service_.requestsTo(jobPath("start"));
  ASSERT_EQ(start.size(), 1);
  EXPECT_EQ(start[0].header("Idempotency-Key"), QStringLiteral("print-start-%1-1").arg(jobId_));
  // The body is compared as text, so the order of the fields counts as well as their values.
  EXPECT_EQ(start[0].body, R"({"executor_instance_id":"pos-exec","claim_token":")" +
                               service_.printJob(jobId_)->claimToken.toUtf8() +
                               R"(","claim_generation":1})");
  drainSync();
  EXPECT_EQ(serviceStatus(), "completed");
  const auto complete = service_.requestsTo(jobPath("complete"));
  ASSERT_EQ(complete.size(), 1);
  // The report's dedupe key doubles as its idempotency key, which lets the service recognise a
  // repeated send.
  EXPECT_EQ(
      complete[0].header("Idempotency-Key"),
      QStringLiteral("sync_action:print_job.complete:print-complete-%1-dispatch-1").arg(jobId_));
  EXPECT_EQ(printer_.received, "TICKET-812");
}

// A terminal killed right after its printer received the bytes: after the restart the
// completion is queued for the service, or the job is still unknown (and never printed
// again); never "succeeded" without a report, which would have the service lease the job
// again and the kitchen get a second ticket.
TEST_F(PrintProcessorTest, AKilledTerminalNeverLeavesAPrintedJobUnreported) {
  // What the restart may find: unknown is a processing row without a report, reported is a
  // succeeded row with one, either allows both pairs but no mixture.
  enum class After { unknown, reported, either };
  struct Case {
    const char* killWhen;  // "sent", "marked", or as soon as the printer has the bytes
    const char* stopAt;    // where the terminal stops for good
    After after;
  } cases[] = {
      {"sent", "sent", After::unknown},
      {"marked", "marked", After::reported},
      {"bytes", "marked", After::either},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killWhen);
    const QString key = leaseJob("TICKET-KILLED");
    const qint64 rowId = id(key);
    // The printer keeps the bytes of earlier cases, so each case looks at what came after this
    // offset.
    const qsizetype printedBefore = printer_.received.size();
    QProcess child;
    child.setProgram(QStringLiteral(PRINT_CRASH_HELPER));
    // The helper opens the same database file and gets the fixture's time, so both processes agree
    // on which rows are due.
    child.setArguments({dir_.filePath(QStringLiteral("quorvane_pos/pos_local_queue.sqlite")), key,
                        QString::number(printer_.port()), service_.baseUrl(),
                        QString::number(seconds()), QString::fromLatin1(c.stopAt)});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    const bool reached = pos::test::waitUntil(
        [&] {
          // Output is collected across polls, since a word may arrive in pieces.
          out += child.readAllStandardOutput();
          if (QByteArrayView(c.killWhen) != "bytes") return out.contains(c.killWhen);
          return printer_.received.mid(printedBefore) == "TICKET-KILLED";
        },
        20000);
    ASSERT_TRUE(reached) << child.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(5000));
    // Bytes the helper had sent may still be on their way through the socket after its death, so
    // they are waited for rather than compared at once.
    EXPECT_TRUE(pos::test::waitUntil(
        [&] { return printer_.received.mid(printedBefore) == "TICKET-KILLED"; }, 5000));

    restart();
    const QString status = row(rowId).status;
    const qint64 reports = count(
        QStringLiteral("dedupe_key = 'sync_action:print_job.complete:print-complete-%1-dispatch-1'")
            .arg(jobId_));
    // A kill on receipt of the bytes can fall before or after the outcome is written. Outcome and
    // report are written together, so the row's status tells which report count to expect:
    // succeeded goes with 1, processing with 0.
    if (c.after == After::reported || (c.after == After::either && status == "succeeded")) {
      EXPECT_EQ(status, "succeeded");
      EXPECT_EQ(reports, 1);
      continue;
    }
    EXPECT_EQ(status, "processing");
    EXPECT_EQ(reports, 0);
    // The next run, two minutes on, finds the row stale: uncertain, never printed twice.
    advance(120);
    EXPECT_EQ(print(key).processed, 0);
    EXPECT_EQ(row(rowId).status, "uncertain");
    EXPECT_EQ(printer_.received.mid(printedBefore), "TICKET-KILLED");
  }
}

// The service carried out the completion and answered, but the terminal was killed before it
// marked the report sent: after the restart the report goes once more, under its key and with
// its body, and the service replays its answer; the job is completed once.
TEST_F(PrintProcessorTest, AReportAnsweredJustBeforeAKillIsSentAgainUnderItsKey) {
  const QString key = leaseJob("TICKET-REPORTED");
  // The job is printed in this process, which leaves its report queued for the helper to send.
  ASSERT_EQ(print(key).succeeded, 1);
  const QString reportKey =
      QStringLiteral("sync_action:print_job.complete:print-complete-%1-dispatch-1").arg(jobId_);
  const qint64 report = id(reportKey);
  QProcess child;
  child.setProgram(QStringLiteral(PRINT_CRASH_HELPER));
  // The helper prints nothing in this mode, but it reads its arguments by position and exits
  // unless it has seven, the program name included; the key and printer port keep their places.
  child.setArguments({dir_.filePath(QStringLiteral("quorvane_pos/pos_local_queue.sqlite")), key,
                      QString::number(printer_.port()), service_.baseUrl(),
                      QString::number(seconds()), QStringLiteral("answered")});
  child.start();
  ASSERT_TRUE(child.waitForStarted());
  QByteArray out;
  const bool answered = pos::test::waitUntil(
      [&] {
        out += child.readAllStandardOutput();
        return out.contains("answered");
      },
      20000);
  ASSERT_TRUE(answered) << child.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(5000));
  EXPECT_EQ(serviceStatus(), "completed");
  EXPECT_EQ(row(report).status, "processing");  // killed before its local completion

  restart();
  // Makes the processing row stale so that the next sync run takes it up again. A stale report may
  // be resent because its key makes the repeat a replay; a stale print row becomes uncertain
  // instead, as paper cannot be replayed.
  advance(120);
  drainSync();
  EXPECT_EQ(row(report).status, "succeeded");
  const auto sent = service_.requestsTo(jobPath("complete"));
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), reportKey.toUtf8());
  EXPECT_EQ(sent[1].header("Idempotency-Key"), reportKey.toUtf8());
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(service_.actedCount(jobPath("complete")), 1);  // the second was a replay
  EXPECT_EQ(serviceStatus(), "completed");
  waitForBytes(printer_, 15);
  EXPECT_EQ(printer_.received, "TICKET-REPORTED");
}

// A report of this dispatch stored already with another payload is the one the service gets:
// the printed row is marked all the same, and the run names the mismatch.
TEST_F(PrintProcessorTest, AReportStoredWithAnotherPayloadStandsAndTheRowIsStillMarked) {
  const QString key = leaseJob("TICKET-TWICE");
  // The same action key the print run will build for this dispatch, so the two reports collide on
  // one dedupe key.
  const QString action = QStringLiteral("print-complete-%1-dispatch-1").arg(jobId_);
  const QString earlier =
      QStringLiteral(R"({"action_type":"print_job.complete","print_job_id":%1})").arg(jobId_);
  // This payload lacks the claim fields of the run's own report, which is what makes the two
  // differ.
  const qint64 report = awaitTask(repo().enqueueSyncAction(
      "print_job.complete", QString::number(jobId_), "print_job", action, earlier, 70));
  const auto result = print(key);
  EXPECT_EQ(result.succeeded, 1);
  // A message does not mean failure here: the ticket was printed and the run counts it as
  // succeeded.
  EXPECT_EQ(result.message, "A queue row with this dedupe key holds another payload.");
  EXPECT_EQ(row(id(key)).status, "succeeded");
  EXPECT_EQ(row(report).task.payloadJson, earlier);
  EXPECT_EQ(count("queue_type = 'sync_action'"), 1);
  waitForBytes(printer_, 12);
  EXPECT_EQ(printer_.received, "TICKET-TWICE");
}

TEST_F(PrintProcessorTest, AStartAnswered503IsRetriedOnceWithTheSameKey) {
  const QString key = leaseJob();
  // The fault answers one request; the second start reaches the service's normal handling.
  service_.scriptFault("POST", jobPath("start"),
                       PosDoubleFault::answer(503, "application/json", "{}"));
  const auto result = print(key);
  EXPECT_EQ(result.succeeded, 1);
  // Exactly one pause of 150 ms, hence one further try.
  EXPECT_EQ(pauses_, QList<qint64>{150});
  const auto start = service_.requestsTo(jobPath("start"));
  ASSERT_EQ(start.size(), 2);
  // With an unchanged key, a start that was carried out before its answer got lost would not count
  // as a new one.
  EXPECT_EQ(start[0].header("Idempotency-Key"), start[1].header("Idempotency-Key"));
  EXPECT_EQ(serviceStatus(), "printing");
}

TEST_F(PrintProcessorTest, AStartRefusedWith409IsNotRetriedAndFails) {
  const QString key = leaseJob();
  // The service gave the job to someone else meanwhile.
  service_.scriptFault("POST", jobPath("start"),
                       PosDoubleFault::errorBody(409, R"({"code":"PRINT_JOB_LEASE_LOST"})"));
  const auto result = print(key);
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(pauses_.isEmpty());
  EXPECT_EQ(service_.requestsTo(jobPath("start")).size(), 1);
  EXPECT_EQ(row(id(key)).status, "failed");
  // For a service error the row keeps the name of the exception type, not the answer's code.
  EXPECT_EQ(row(id(key)).lastError, "PosApiException");
  // The start is sent before the bytes, so a refusal leaves the paper blank.
  EXPECT_TRUE(printer_.received.isEmpty());
  EXPECT_EQ(count("queue_type = 'sync_action'"), 0);  // the service recorded no start
}

TEST_F(PrintProcessorTest, AHalfPrintedJobIsUncertainAndReportedNotSafeToRetry) {
  // Half of the ten bytes of TICKET-812 is five, so the printer gets TICKE before the error is
  // thrown.
  adapter_.fault = {true, "Printer connection lost mid-ticket"};
  const QString key = leaseJob("TICKET-812");
  service_.scriptFault("POST", jobPath("fail"),
                       PosDoubleFault::answer(503, "application/json", "{}"));
  const auto result = print(key);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.message, "Printer connection lost mid-ticket");
  waitForBytes(printer_, 5);
  EXPECT_EQ(printer_.received, "TICKE");
  EXPECT_EQ(row(id(key)).status, "uncertain");
  // However late the next run comes, an uncertain row is not claimed again.
  advance(200);
  EXPECT_EQ(print(key).processed, 0);
  drainSync();  // 503: retried later under the same key
  // The refused report is not due at once; ten seconds on, the second drain sends it.
  advance(10);
  drainSync();
  EXPECT_EQ(serviceStatus(), "failed");
  EXPECT_FALSE(service_.printJob(jobId_)->safeToRetry);
  const auto fail = service_.requestsTo(jobPath("fail"));
  ASSERT_EQ(fail.size(), 2);
  // Both sends must match in key and body, with safe_to_retry false because part of the ticket is
  // already on paper.
  for (const auto& request : fail) {
    EXPECT_EQ(request.header("Idempotency-Key"),
              QStringLiteral("sync_action:print_job.fail:print-fail-%1-dispatch-1").arg(jobId_));
    EXPECT_EQ(
        request.body,
        R"({"error_message":"Printer connection lost mid-ticket","retry":false,"safe_to_retry":false,"executor_instance_id":"pos-exec","claim_token":")" +
            service_.printJob(jobId_)->claimToken.toUtf8() + R"(","claim_generation":1})");
  }
}

TEST_F(PrintProcessorTest, AnErrorTextIsStoredAndReportedCutTo400Characters) {
  const QString longText = QString(600, QLatin1Char('a')) + QString(400, QLatin1Char('b'));
  // The two leading blanks do not count towards the limit: the result is 400 times the letter a.
  // Cutting before trimming would leave 398, and keeping the end would leave the b's.
  adapter_.fault = {false, QStringLiteral("  ") + longText};
  const QString key = leaseJob();
  const auto result = print(key);
  EXPECT_EQ(result.message, longText.left(400));
  EXPECT_EQ(row(id(key)).lastError, longText.left(400));
  drainSync();
  EXPECT_EQ(service_.printJob(jobId_)->errorMessage, longText.left(400));
}

TEST_F(PrintProcessorTest, AnUnreachablePrinterDefersTheLeaseWithTheService) {
  // Must outlive the print run, since the port refuses connections as long as this object holds
  // it.
  const RefusingPort refusing;
  adapter_.port = refusing.port();
  const QString key = leaseJob();
  const auto result = print(key);
  EXPECT_EQ(result.failed, 1);
  // The service took the job back for a later lease, so this dispatch's row is finished although
  // the run counts a failure. Left pending, it could print next to the new lease.
  EXPECT_EQ(row(id(key)).status, "succeeded");
  // The printer is connected before the start is sent, so the service can still defer a job that
  // was not started.
  EXPECT_TRUE(service_.requestsTo(jobPath("start")).isEmpty());
  const auto job = service_.printJob(jobId_).value();
  EXPECT_EQ(job.status, "queued");
  EXPECT_EQ(job.failureCode, "PRINTER_CONNECT_FAILED");
  ASSERT_TRUE(result.nextAttemptAt.has_value());
  // The time for the next try is the one the service set, passed on unchanged.
  EXPECT_EQ(result.nextAttemptAt->toString(Qt::ISODateWithMs), job.nextAttemptAt);
  EXPECT_EQ(service_.requestsTo(jobPath("defer"))[0].header("Idempotency-Key"),
            QStringLiteral("print-defer-%1-1").arg(jobId_));
  // The service answered the deferral directly, so none is queued.
  EXPECT_EQ(count("queue_type = 'sync_action'"), 0);
}

TEST_F(PrintProcessorTest, AnUnreachableServiceGetsTheDeferralThroughTheSyncQueue) {
  // The path is spelled out because this job is queued without a lease from the service, and
  // jobPath would use jobId_.
  service_.scriptFault("POST", "/v2/pos/print-jobs/812/defer",
                       PosDoubleFault::closeWithoutAnswer());
  const RefusingPort refusing;
  adapter_.port = refusing.port();
  awaitTask(repo().enqueuePrintJob(
      812, 3,
      R"({"text":"TICKET-812","print_job_id":812,"claim_generation":3,"claim_token":"tok","executor_instance_id":"ex-1","dispatch_generation":3})"));
  const QString key = "print_job:812:dispatch:3";
  const auto result = print(key);
  EXPECT_EQ(result.failed, 1);
  // Without an answer from the service there is no next time to hand on.
  EXPECT_FALSE(result.nextAttemptAt.has_value());
  EXPECT_EQ(row(id(key)).status, "succeeded");
  // The row is closed all the same, and the deferral waits under a key made of job 812 and
  // generation 3.
  EXPECT_EQ(row(id("sync_action:print_job.defer:print-defer-812-3")).status, "pending");
}

TEST_F(PrintProcessorTest, ACallDuringARunMakesItClaimOnceMore) {
  const QString first = leaseJob("ONE");
  // Works out the key before the job exists, relying on consecutive job ids and a first generation
  // of 1: after job 7 it is print_job:8:dispatch:1.
  const QString second = posPrintJobDedupeKey(jobId_ + 1, 1);
  POSPrintQueueProcessResult busy;
  adapter_.onPrepare = [&] {
    adapter_.onPrepare = nullptr;
    leaseJob("TWO");  // arrives while the first prints
    // The inner call is turned away at once, but it makes the outer run claim again when its first
    // job is done. That is how a run with a limit of 1 ends with two processed.
    busy = awaitTask(processor_->processDuePrintJobs({}, 5, *client_));
  };
  const auto result = awaitTask(processor_->processDuePrintJobs({first, second}, 1, *client_));
  EXPECT_TRUE(busy.blocked);
  EXPECT_EQ(busy.message, "Print queue is already processing.");
  EXPECT_EQ(busy.processed, 0);
  EXPECT_EQ(result.processed, 2);
  EXPECT_EQ(result.succeeded, 2);
  EXPECT_EQ(row(id(second)).status, "succeeded");
}

TEST_F(PrintProcessorTest, ALocalJobBacksOffThenFailsAndIsReported) {
  struct Case {
    const char* error;
    // Each wait stands for one failed try that is put off, and one last try follows: three tries
    // for the refused connection, five for the paper jam.
    QList<qint64> waits;  // before each further try
  };
  const Case cases[] = {
      {"Connection REFUSED by printer", {10, 30}},
      {"Paper jam", {10, 30, 120, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Both cases use the key print_job:5, so the failed row and its report have to go first.
    sql("DELETE FROM pos_local_queue_items");
    adapter_.fault = {false, QString::fromLatin1(c.error)};
    const QString key = localJob();
    for (qint64 wait : c.waits) {
      EXPECT_EQ(print(key).failed, 1);
      EXPECT_EQ(row(id(key)).status, "pending");
      // The wait is counted from the current clock, so advancing by exactly that much makes the
      // row due again.
      EXPECT_EQ(row(id(key)).availableAt, seconds(wait));
      // The service hears nothing while tries remain; the report is queued with the final failure.
      EXPECT_EQ(count("queue_type = 'sync_action'"), 0);
      advance(wait);
    }
    EXPECT_EQ(print(key).failed, 1);
    EXPECT_EQ(row(id(key)).status, "failed");
    // A local job has no dispatch, so the report key ends at the job id.
    EXPECT_EQ(row(id("sync_action:print_job.fail:print-fail-5")).status, "pending");
  }
  EXPECT_TRUE(service_.requestsTo("/v2/pos/print-jobs/5/start").isEmpty());
}

// The spooler took the job but the host stopped waiting: it may still print, so it is never
// printed again and the service hears it failed, not safe to retry.
TEST_F(PrintProcessorTest, ALocalJobWhoseOutcomeIsUnknownIsUncertainAndNeverRetried) {
  // The third field makes the job throw the outcome-unknown error once the bytes are written. An
  // ordinary error at this point would put a local job back to pending.
  adapter_.fault = {false, QStringLiteral("print_timeout"), true};
  const QString key = localJob("ONCE");
  EXPECT_EQ(print(key).failed, 1);
  waitForBytes(printer_, 4);
  EXPECT_EQ(row(id(key)).status, "uncertain");
  EXPECT_EQ(row(id("sync_action:print_job.fail:print-fail-5")).status, "pending");
  advance(600);
  EXPECT_EQ(print(key).processed, 0);
  EXPECT_EQ(printer_.received, "ONCE");
}

TEST_F(PrintProcessorTest, WithoutAPrinterTheRunIsBlockedAfterTheStaleRecovery) {
  const QString stale = leaseJob();
  // The claim's result is dropped, which leaves the row processing. It comes before localJob so
  // that the leased row is the one claimed.
  awaitTask(repo().claimDue(1, now(), POSLocalQueueType::printJob));  // a run cut off
  const QString waiting = localJob();
  advance(120);
  adapter_.unavailable = "No enabled local ESC/POS printer is configured on this terminal.";
  // The keys name the waiting job alone, yet the stale row is recovered too: recovery does not
  // depend on the requested keys.
  const auto result = awaitTask(processor_->processDuePrintJobs({waiting}, 5, *client_));
  EXPECT_TRUE(result.blocked);
  EXPECT_EQ(result.processed, 0);
  EXPECT_EQ(result.message, adapter_.unavailable);
  // The job was not claimed, so it can still print once a printer is back.
  EXPECT_EQ(row(id(waiting)).status, "pending");
  EXPECT_EQ(row(id(stale)).status, "uncertain");
  EXPECT_EQ(row(id(stale)).lastError, "POS restarted while physical print result was unknown.");
  adapter_.unavailable.clear();
  // The waiting job is still pending here; an empty key list in a run of its own claims nothing.
  const auto none = awaitTask(processor_->processDuePrintJobs({}, 5, *client_));
  EXPECT_FALSE(none.blocked);
  EXPECT_EQ(none.processed, 0);
}

TEST_F(PrintProcessorTest, ALeasedJobWithoutAClientFailsAndIsNotReported) {
  const QString key = leaseJob();
  const auto result = awaitTask(processor_->processDuePrintJobs({key}, 1));
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(row(id(key)).status, "failed");
  EXPECT_EQ(row(id(key)).lastError, "A server-leased print job requires an authenticated client.");
  // No report is queued, and the service still shows the lease as claimed.
  EXPECT_EQ(count("queue_type = 'sync_action'"), 0);
  EXPECT_EQ(serviceStatus(), "claimed");
}

TEST_F(PrintProcessorTest, TheProvidersRunTheQueuesWithTheSessionsClient) {
  std::shared_ptr<const PosApiClient> session;  // signed out
  // The fixture owns the database and adapter, so the shared pointers get deleters that do
  // nothing. The session is read through a reference, so signing in or out below takes effect
  // without new providers.
  POSLocalQueueProviders providers(
      {std::shared_ptr<POSLocalDatabase>(&db(), [](POSLocalDatabase*) {}),
       [this] { return std::shared_ptr<POSPrintAdapter>(&adapter_, [](POSPrintAdapter*) {}); },
       [&session] { return session; }, clock()});
  int invalidations = 0;
  QObject::connect(&providers.summary(), &POSLocalQueueSummaryProvider::invalidated,
                   [&] { ++invalidations; });
  const auto counts = [&] { return awaitTask(providers.summary().read()); };
  // This first read fills the summary. The jobs leased next go through the repository directly,
  // which invalidates nothing.
  EXPECT_EQ(counts(), POSLocalQueueSummary{});
  const QString signedOut = leaseJob("A");
  const QString signedIn = leaseJob("B");
  EXPECT_EQ(counts().pendingPrintJobs, 0);  // counted again only after an invalidation
  EXPECT_TRUE(awaitTask(providers.printAdapterStatus()).available);

  EXPECT_EQ(awaitTask(providers.processDuePrintJobs({signedOut}, 1)).failed, 1);
  EXPECT_EQ(invalidations, 1);
  // After the failed run, the job still pending is the second one, and the failed one needs
  // attention.
  EXPECT_EQ(counts().pendingPrintJobs, 1);
  EXPECT_EQ(counts().needingAttention, 1);

  session = std::make_shared<const PosApiClient>(*client_);
  EXPECT_EQ(awaitTask(providers.processDuePrintJobs({signedIn}, 1)).succeeded, 1);
  // jobId_ belongs to the second lease, the one just printed.
  const qint64 report =
      id(QStringLiteral("sync_action:print_job.complete:print-complete-%1-dispatch-1").arg(jobId_));
  session.reset();
  awaitTask(providers.processDueSyncActions(4));
  EXPECT_EQ(row(report).task.attempts, 0);  // nothing claimed while signed out
  session = std::make_shared<const PosApiClient>(*client_);
  awaitTask(providers.processDueSyncActions(4));
  EXPECT_EQ(row(report).status, "succeeded");
  EXPECT_EQ(serviceStatus(), "completed");
  // Four runs, three invalidations: the sync run while signed out claimed no row.
  EXPECT_EQ(invalidations, 3);

  POSLocalQueueProviders withoutPrinting(
      {std::shared_ptr<POSLocalDatabase>(&db(), [](POSLocalDatabase*) {}), {}, {}, clock()});
  // Providers can be built without a print adapter; the error comes when the print processor is
  // asked for.
  EXPECT_THROW(withoutPrinting.printQueueProcessor(), PosStateError);
}

}  // namespace
}  // namespace pos::test
