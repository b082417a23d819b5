// A terminal that prints one leased job and is killed by the test: it claims the row with the
// given dedupe key and prints to the test's printer; it stops for good, saying where, either
// once the bytes are sent ("sent") or once the row's outcome is written ("marked"). With
// "answered" it prints nothing: it sends the queued reports and stops once the service has
// answered the first, before that row is marked.
// Arguments: database file, dedupe key, printer port, service base URL, the queue's clock
// (seconds since the epoch), where to stop.
#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>
#include <cstdio>

#include "apps/pos/shared/local_queue/application/pos_print_queue_processor.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/local_queue/processing/print/tcp_print_adapter.h"
#include "tests/support/test_helper.h"
#include "tools/service_double/pos_service_double.h"

using namespace pos;

namespace {

QCoro::Task<> holdHere(const char* where) {
  std::printf("%s\n", where);
  std::fflush(stdout);
  co_await QCoro::sleepFor(std::chrono::hours(1));
}

class HaltingJob : public POSPreparedPrintJob {
 public:
  explicit HaltingJob(std::unique_ptr<POSPreparedPrintJob> job) : job_(std::move(job)) {}
  QCoro::Task<void> open() override { return job_->open(); }
  QCoro::Task<void> send() override {
    auto sending = job_->send();
    co_await sending;
    auto holding = holdHere("sent");
    co_await holding;
  }
  QCoro::Task<void> close() override { return job_->close(); }

 private:
  std::unique_ptr<POSPreparedPrintJob> job_;
};

// The test's printer, halted for good once a job's bytes are sent.
class HaltingAdapter : public test::TcpAdapter {
 public:
  QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> preparePrintJob(
      POSLocalQueueTask task) override {
    auto preparing = test::TcpAdapter::preparePrintJob(std::move(task));
    std::unique_ptr<POSPreparedPrintJob> job = co_await preparing;
    co_return std::make_unique<HaltingJob>(std::move(job));
  }
};

// The queue repository, halted for good right after the first outcome it writes.
class HaltingRepository : public SqlPOSLocalQueueRepository {
 public:
  using SqlPOSLocalQueueRepository::SqlPOSLocalQueueRepository;
  QCoro::Task<void> markWithReport(qint64 id, POSLocalQueueMark mark,
                                   std::optional<POSLocalQueueSyncAction> report) override {
    auto marking = SqlPOSLocalQueueRepository::markWithReport(id, mark, report);
    co_await marking;
    auto holding = holdHere("marked");
    co_await holding;
  }
};

QCoro::Task<void> sendThenHalt(POSLocalSyncQueueProcessor& sync, PosApiClient client,
                               POSLocalQueueTask task) {
  auto sending = sync.sendWithClient(client, task);
  co_await sending;
  auto holding = holdHere("answered");
  co_await holding;
}

QCoro::Task<> run(QStringList args) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(args[5].toLongLong(), Qt::UTC);
  const PosUtcClock clock = [now] { return now; };
  POSLocalDatabase database(PosQueryExecutor::file(args[1]));
  HaltingRepository repository(database, clock);
  const bool stopWhenSent = args[6] == QLatin1String("sent");
  test::TcpAdapter plain;
  HaltingAdapter halting;
  test::TcpAdapter& adapter = stopWhenSent ? halting : plain;
  adapter.port = static_cast<quint16>(args[3].toUInt());
  POSPrintQueueProcessor processor({&repository, &adapter, clock, {}, {}});
  PosApiClientOptions options;
  options.keyFactory = [](const QString& operation) { return "helper-" + operation; };
  const PosApiClient client = PosApiClient::forBaseUrl(
      args[4], QString::number(PosServiceDouble::kTerminalId), PosServiceDouble::kTerminalToken,
      PosServiceDouble::kStaffSessionToken, options);
  if (args[6] == QLatin1String("answered")) {
    POSLocalSyncQueueProcessor sync({&repository, clock, {}, {}, {}});
    POSLocalSyncSender sender = [&sync, client](POSLocalQueueTask task) {
      return sendThenHalt(sync, client, task);
    };
    auto reporting = sync.processDueSyncActions(4, sender);
    co_await reporting;
  } else {
    auto printing = processor.processDuePrintJobs({args[2]}, 1, client);
    co_await printing;
  }
  std::fputs("finished without halting\n", stderr);
  QCoreApplication::exit(1);
}

}  // namespace

POS_TEST_HELPER(print_crash_helper) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 7) return 2;
  QTimer::singleShot(0, &app, [&] { run(args); });
  return app.exec();
}
