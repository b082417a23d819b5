#include <gtest/gtest.h>

#include <QCoroNetwork>
#include <QTcpServer>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/local_queue/application/pos_print_queue_processor.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "tests/apps/pos/shared/local_queue/processing/queue_test_fixture.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

// A printer on 127.0.0.1 that records every byte it receives.
class TcpPrinter : public QObject {
 public:
  TcpPrinter() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { received += s->readAll(); });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  QByteArray received;

 private:
  QTcpServer server_;
};

// The test's print adapter: sends the payload's "text" to the printer port.
class TcpJob : public POSPreparedPrintJob {
 public:
  TcpJob(quint16 port, QByteArray bytes, bool breakHalfway)
      : port_(port), bytes_(std::move(bytes)), breakHalfway_(breakHalfway) {}
  QCoro::Task<void> open() override {
    socket_.connectToHost(QHostAddress::LocalHost, port_);
    auto connecting = qCoro(socket_).waitForConnected(2000);
    if (!co_await connecting)
      throw POSPrintPreflightException("connect", "printer_unreachable", socket_.errorString());
  }
  QCoro::Task<void> send() override {
    const QByteArray part = breakHalfway_ ? bytes_.left(bytes_.size() / 2) : bytes_;
    socket_.write(part);
    auto writing = qCoro(socket_).waitForBytesWritten(2000);
    co_await writing;
    if (breakHalfway_) throw std::runtime_error("Printer connection lost mid-ticket");
  }
  QCoro::Task<void> close() override {
    socket_.disconnectFromHost();
    co_return;
  }

 private:
  quint16 port_;
  QByteArray bytes_;
  bool breakHalfway_;
  QTcpSocket socket_;
};

class TcpAdapter : public POSPrintAdapter {
 public:
  quint16 port = 0;
  bool breakHalfway = false;
  QCoro::Task<bool> isAvailable() override { co_return true; }
  QCoro::Task<QString> unavailableReason() override { co_return QString(); }
  QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> preparePrintJob(
      POSLocalQueueTask task) override {
    const auto payload = nlohmann::ordered_json::parse(task.payloadJson.toStdString());
    co_return std::make_unique<TcpJob>(
        port, QByteArray::fromStdString(payload.value("text", std::string())), breakHalfway);
  }
};

class PrintProcessorTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    ASSERT_NE(service_.listen(), 0);
    PosApiClientOptions options;
    options.keyFactory = [](const QString& op) { return QStringLiteral("fresh-") + op; };
    client_.emplace(PosApiClient::forBaseUrl(
        service_.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
        PosServiceDouble::kTerminalToken, PosServiceDouble::kStaffSessionToken, options));
    adapter_.port = printer_.port();
    processor_ = std::make_unique<POSPrintQueueProcessor>(POSPrintQueueProcessor::Options{
        &repo(),
        &adapter_,
        clock(),
        {},
        [this](std::chrono::milliseconds pause) -> QCoro::Task<void> {
          pauses_.append(pause.count());
          co_return;
        }});
    sync_ = std::make_unique<POSLocalSyncQueueProcessor>(
        POSLocalSyncQueueProcessor::Options{&repo(), clock(), {}, {}, {}});
  }
  void answer(const QString& path, int status, int times = 1) {
    auto fault = PosDoubleFault::answer(status, "application/json", "{}");
    fault.times = times;
    service_.scriptFault("POST", path, fault);
  }
  QString leasedJob() {
    awaitTask(repo().enqueuePrintJob(
        812, 3,
        R"({"text":"TICKET-812","print_job_id":812,"claim_generation":3,"claim_token":"tok","executor_instance_id":"ex-1","dispatch_generation":3})"));
    return "print_job:812:dispatch:3";
  }
  POSPrintQueueProcessResult print(const QString& key) {
    return awaitTask(processor_->processDuePrintJobs({key}, 1, *client_));
  }
  void drainSync() {
    awaitTask(sync_->processDueSyncActions(
        4, [this](POSLocalQueueTask task) { return sync_->sendWithClient(*client_, task); }));
  }
  qint64 id(const QString& key) {
    auto work = [&](PosSqlConnection& c) {
      return std::get<qint64>(
          *c.scalar("SELECT id FROM pos_local_queue_items WHERE dedupe_key = ?", {key}));
    };
    return awaitTask(posOnQueueWorker(db(), work));
  }

  PosServiceDouble service_;
  TcpPrinter printer_;
  TcpAdapter adapter_;
  std::optional<PosApiClient> client_;
  std::unique_ptr<POSPrintQueueProcessor> processor_;
  std::unique_ptr<POSLocalSyncQueueProcessor> sync_;
  QList<qint64> pauses_;
};

void waitForBytes(TcpPrinter& printer, qsizetype n) {
  for (int i = 0; i < 200 && printer.received.size() < n; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST_F(PrintProcessorTest, ALeasedJobIsPrintedOnceAndItsCompletionReported) {
  answer("/v2/pos/print-jobs/812/start", 200, -1);
  answer("/v2/pos/print-jobs/812/complete", 200, -1);
  const QString key = leasedJob();
  const auto result = print(key);
  EXPECT_EQ(result.processed, 1);
  EXPECT_EQ(result.succeeded, 1);
  EXPECT_FALSE(result.blocked);
  waitForBytes(printer_, 10);
  EXPECT_EQ(printer_.received, "TICKET-812");
  EXPECT_EQ(row(id(key)).status, "succeeded");
  EXPECT_EQ(print(key).processed, 0);  // never twice
  const auto start = service_.requestsTo("/v2/pos/print-jobs/812/start");
  ASSERT_EQ(start.size(), 1);
  EXPECT_EQ(start[0].header("Idempotency-Key"), "print-start-812-3");
  EXPECT_EQ(start[0].body,
            R"({"executor_instance_id":"ex-1","claim_token":"tok","claim_generation":3})");
  drainSync();
  const auto complete = service_.requestsTo("/v2/pos/print-jobs/812/complete");
  ASSERT_EQ(complete.size(), 1);
  EXPECT_EQ(complete[0].header("Idempotency-Key"),
            "sync_action:print_job.complete:print-complete-812-dispatch-3");
  EXPECT_EQ(printer_.received, "TICKET-812");
}

TEST_F(PrintProcessorTest, AStartAnswered503IsRetriedOnceWithTheSameKey) {
  answer("/v2/pos/print-jobs/812/start", 503, 1);
  answer("/v2/pos/print-jobs/812/start", 200, -1);
  answer("/v2/pos/print-jobs/812/complete", 200, -1);
  const auto result = print(leasedJob());
  EXPECT_EQ(result.succeeded, 1);
  EXPECT_EQ(pauses_, QList<qint64>{150});
  const auto start = service_.requestsTo("/v2/pos/print-jobs/812/start");
  ASSERT_EQ(start.size(), 2);
  EXPECT_EQ(start[0].header("Idempotency-Key"), start[1].header("Idempotency-Key"));
}

TEST_F(PrintProcessorTest, AStartRefusedWith409IsNotRetriedAndFails) {
  answer("/v2/pos/print-jobs/812/start", 409, -1);
  const QString key = leasedJob();
  const auto result = print(key);
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(pauses_.isEmpty());
  EXPECT_EQ(service_.requestsTo("/v2/pos/print-jobs/812/start").size(), 1);
  EXPECT_EQ(row(id(key)).status, "failed");
  EXPECT_TRUE(printer_.received.isEmpty());
}

TEST_F(PrintProcessorTest, AHalfPrintedJobIsUncertainAndReportedNotSafeToRetry) {
  answer("/v2/pos/print-jobs/812/start", 200, -1);
  answer("/v2/pos/print-jobs/812/fail", 503, 1);
  answer("/v2/pos/print-jobs/812/fail", 200, -1);
  adapter_.breakHalfway = true;
  const QString key = leasedJob();
  const auto result = print(key);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.message, "Printer connection lost mid-ticket");
  waitForBytes(printer_, 5);
  EXPECT_EQ(printer_.received, "TICKE");
  const auto stored = row(id(key));
  EXPECT_EQ(stored.status, "uncertain");
  advance(200);
  EXPECT_EQ(print(key).processed, 0);
  drainSync();  // 503: retried later under the same key
  advance(10);
  drainSync();
  const auto fail = service_.requestsTo("/v2/pos/print-jobs/812/fail");
  ASSERT_EQ(fail.size(), 2);
  for (const auto& request : fail) {
    EXPECT_EQ(request.header("Idempotency-Key"),
              "sync_action:print_job.fail:print-fail-812-dispatch-3");
    EXPECT_EQ(
        request.body,
        R"({"error_message":"Printer connection lost mid-ticket","retry":false,"safe_to_retry":false,"executor_instance_id":"ex-1","claim_token":"tok","claim_generation":3})");
  }
}

TEST_F(PrintProcessorTest, AnUnreachablePrinterDefersTheLeaseOrQueuesTheDeferral) {
  service_.scriptFault("POST", "/v2/pos/print-jobs/812/defer",
                       PosDoubleFault::closeWithoutAnswer());
  QTcpServer gone;  // a port nobody listens on any more
  ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
  adapter_.port = gone.serverPort();
  gone.close();
  const QString key = leasedJob();
  const auto result = print(key);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(row(id(key)).status, "succeeded");
  EXPECT_TRUE(service_.requestsTo("/v2/pos/print-jobs/812/start").isEmpty());
  EXPECT_EQ(row(id("sync_action:print_job.defer:print-defer-812-3")).status, "pending");
}

}  // namespace
}  // namespace pos::test
