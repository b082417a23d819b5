/*
 * Creates the local queue's database, repository, processors and cached status readers on first
 * use and wires them together. The processors share one repository and one clock, and report
 * changes by invalidating the summary. Callers start the due work here; the print run goes ahead
 * without a client, the sync run does not.
 */
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"

#include <QCoreApplication>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

namespace {

std::shared_ptr<POSLocalDatabase>& sharedDatabase() {
  static std::shared_ptr<POSLocalDatabase> database;
  return database;
}

// Its worker thread must end while Qt is still there.
void closeSharedDatabase() {
  if (auto& database = sharedDatabase()) database->close();
}

}  // namespace

std::shared_ptr<POSLocalDatabase> posLocalDatabaseProvider() {
  auto& database = sharedDatabase();
  if (!database) {
    database = std::make_shared<POSLocalDatabase>(openPOSLocalDatabase());
    // The routine runs when the application object is destroyed. It is registered only on the call
    // that opens the database, so the application has to exist by then.
    if (QCoreApplication::instance()) qAddPostRoutine(closeSharedDatabase);
  }
  return database;
}

POSLocalQueueSummaryProvider::POSLocalQueueSummaryProvider(POSLocalQueueRepository& repository,
                                                           QObject* parent)
    : QObject(parent), repository_(repository) {}

// Answers from the cache when it can. Reads that overlap before the first count ends each count
// for themselves.
QCoro::Task<POSLocalQueueSummary> POSLocalQueueSummaryProvider::read() {
  // A copy: QCoro's promise moves from a non-const lvalue it is given, which would empty the cache.
  if (value_) co_return POSLocalQueueSummary(*value_);
  // If the generation is 0 here and an invalidation makes it 1 during the wait, the caller still
  // gets this count, but it is not cached.
  const quint64 generation = generation_;
  auto counting = repository_.summary();
  const POSLocalQueueSummary summary = co_await counting;
  // An invalidation during the count makes the next read count again.
  if (generation == generation_) value_ = summary;
  co_return summary;
}

void POSLocalQueueSummaryProvider::invalidate() {
  // Both steps are needed: the reset drops a finished value, the new generation keeps a running
  // count from storing an outdated one. The signal comes last, so a listener that reads at once
  // counts again.
  ++generation_;
  value_.reset();
  emit invalidated();
}

POSPrintAdapterStatusProvider::POSPrintAdapterStatusProvider(
    std::function<QCoro::Task<POSPrintAdapterStatus>()> check, QObject* parent)
    : QObject(parent), check_(std::move(check)) {}

// Uses the same cache and generation check as the summary, around the supplied check function.
QCoro::Task<POSPrintAdapterStatus> POSPrintAdapterStatusProvider::read() {
  if (value_) co_return POSPrintAdapterStatus(*value_);
  const quint64 generation = generation_;
  auto checking = check_();
  const POSPrintAdapterStatus status = co_await checking;
  // An invalidation during the check makes the next read check again.
  if (generation == generation_) value_ = status;
  co_return status;
}

void POSPrintAdapterStatusProvider::invalidate() {
  ++generation_;
  value_.reset();
  emit invalidated();
}

POSLocalQueueProviders::POSLocalQueueProviders(Options options) : options_(std::move(options)) {
  // The shared database is opened only when the options bring none.
  if (!options_.database) options_.database = posLocalDatabaseProvider();
  if (!options_.clock) options_.clock = posSystemUtcClock();
}

POSLocalQueueProviders::~POSLocalQueueProviders() = default;

POSLocalQueueRepository& POSLocalQueueProviders::repository() {
  if (!repository_)
    repository_ = std::make_unique<SqlPOSLocalQueueRepository>(*options_.database, options_.clock);
  return *repository_;
}

POSLocalQueueSummaryProvider& POSLocalQueueProviders::summary() {
  if (!summary_) summary_ = std::make_unique<POSLocalQueueSummaryProvider>(repository());
  return *summary_;
}

// The factory runs until it yields an adapter, which is then kept. With no factory or an empty
// result this throws, and a later call tries again.
POSPrintAdapter& POSLocalQueueProviders::printAdapter() {
  if (!adapter_ && options_.printAdapter) adapter_ = options_.printAdapter();
  if (!adapter_) throw PosStateError(QStringLiteral("No print adapter is installed."));
  return *adapter_;
}

POSPrintQueueProcessor& POSLocalQueueProviders::printQueueProcessor() {
  if (!printQueue_) {
    POSPrintQueueProcessor::Options options;
    options.repository = &repository();
    // Throws when there is no adapter. printQueue_ is then still empty, so the next call starts
    // over.
    options.adapter = &printAdapter();
    options.clock = options_.clock;
    // Captures this object, so the processor must not be used after it is gone.
    options.summaryInvalidated = [this] { summary().invalidate(); };
    printQueue_ = std::make_unique<POSPrintQueueProcessor>(std::move(options));
  }
  return *printQueue_;
}

POSLocalSyncQueueProcessor& POSLocalQueueProviders::syncQueueProcessor() {
  if (!syncQueue_) {
    POSLocalSyncQueueProcessor::Options options;
    options.repository = &repository();
    options.clock = options_.clock;
    options.summaryInvalidated = [this] { summary().invalidate(); };
    options.originalReplacementMayRetry = posOriginalReplacementMayRetry(*options_.database);
    syncQueue_ = std::make_unique<POSLocalSyncQueueProcessor>(std::move(options));
  }
  return *syncQueue_;
}

// Asks the adapter each time; the caching lies in printAdapterStatusProvider(). A missing adapter
// surfaces as an exception when the task is awaited.
QCoro::Task<POSPrintAdapterStatus> POSLocalQueueProviders::printAdapterStatus() {
  auto checking = printAdapter().isAvailable();
  co_return POSPrintAdapterStatus{co_await checking};
}

POSPrintAdapterStatusProvider& POSLocalQueueProviders::printAdapterStatusProvider() {
  if (!adapterStatus_)
    adapterStatus_ =
        std::make_unique<POSPrintAdapterStatusProvider>([this] { return printAdapterStatus(); });
  return *adapterStatus_;
}

// The returned sender holds its own client but only a plain pointer to the processor, so it must
// not outlive this object.
POSLocalSyncSender POSLocalQueueProviders::syncSender(PosApiClient client) {
  POSLocalSyncQueueProcessor* processor = &syncQueueProcessor();
  return [processor, client](POSLocalQueueTask task) {
    return processor->sendWithClient(client, std::move(task));
  };
}

// Asks the options' function on every call, so each run works with the client of that moment.
// Gives nothing when there is no function or it has no client.
std::optional<PosApiClient> POSLocalQueueProviders::currentClient() const {
  if (!options_.client) return std::nullopt;
  const auto client = options_.client();
  if (!client) return std::nullopt;
  return *client;
}

QCoro::Task<POSPrintQueueProcessResult> POSLocalQueueProviders::processDuePrintJobs(
    QStringList dedupeKeys, int limit) {
  auto running =
      printQueueProcessor().processDuePrintJobs(std::move(dedupeKeys), limit, currentClient());
  co_return co_await running;
}

QCoro::Task<POSLocalSyncQueueProcessResult> POSLocalQueueProviders::processDueSyncActions(
    int limit) {
  // Without a client nothing can be sent: the result is empty and the queue is not touched.
  const auto client = currentClient();
  if (!client) co_return POSLocalSyncQueueProcessResult{};
  auto running = syncQueueProcessor().processDueSyncActions(limit, syncSender(*client));
  co_return co_await running;
}

}  // namespace pos

#include "moc_pos_local_queue_providers.cpp"
