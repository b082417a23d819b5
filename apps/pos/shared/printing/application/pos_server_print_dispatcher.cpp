/*
 * Takes print jobs from the service one claim at a time, puts each into the local print queue,
 * prints that row and then runs due sync actions before claiming again. The public dispatch calls
 * and the deferred recovery timer all lead to claimAndDispatch, which lets one run proceed and
 * turns a concurrent call into one more pass of it. Results of the passes are summed into one
 * total, whose earliest retry time sets the recovery timer. After each wait the code checks that
 * the dispatcher still exists before touching its members.
 */
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/printing/data/escpos_json_text.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

// Upper limit for one claimPass; a pass that reaches it ends normally and leaves further jobs to a
// later run.
constexpr int kClaimsPerPass = 50;

// Reads a number or numeric text, with 0 for a missing or unusable value, which Claim::complete()
// then rejects. So 12.9 gives 12, " 42 " gives 42 and "4x" gives 0.
qint64 claimInteger(const ordered_json* value) {
  if (!value) return 0;
  if (value->is_number_integer()) return value->get<qint64>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Converting a double outside the qint64 range is undefined in C++, so the bounds stay just
    // inside it; NaN fails both comparisons and gives 0.
    return d > -9.2e18 && d < 9.2e18 ? static_cast<qint64>(d) : 0;
  }
  bool ok = false;
  const qint64 parsed = posTrim(escposJsonText(*value)).toLongLong(&ok);
  return ok ? parsed : 0;
}

// Accepts a value that is not an object, so lookups can be chained on an absent item. The pointer
// leads into the given object and lives no longer than it.
const ordered_json* claimMember(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

QString claimText(const ordered_json* value) {
  return value && !value->is_null() ? escposJsonText(*value) : QString();
}

POSServerPrintDispatchResult blockedResult(const QString& message) {
  POSServerPrintDispatchResult result;
  result.printResult.blocked = true;
  result.printResult.message = message;
  return result;
}

// Counts add up, blocked stays set once any run was blocked, and the first non-empty message wins.
// The earliest retry time is kept: 10:05 followed by 10:02 leaves 10:02.
void fold(POSPrintQueueProcessResult& totals, const POSPrintQueueProcessResult& run) {
  totals.processed += run.processed;
  totals.succeeded += run.succeeded;
  totals.failed += run.failed;
  totals.blocked = totals.blocked || run.blocked;
  if (totals.message.isEmpty()) totals.message = run.message;
  if (run.nextAttemptAt && (!totals.nextAttemptAt || *run.nextAttemptAt < *totals.nextAttemptAt))
    totals.nextAttemptAt = run.nextAttemptAt;
}

// The callback is held by value because a coroutine lambda reads its captures from the closure,
// which must outlive the wait.
QCoro::Task<void> ignoringFailure(std::function<QCoro::Task<void>()> callback) {
  try {
    auto running = callback();
    co_await running;
  } catch (...) {
    // A stale printer configuration never stops the claims.
  }
}

}  // namespace

QString posMakePrintExecutorInstanceId() {
  const QByteArray bytes = posSecureRandomBytes(24);
  // 24 bytes make exactly 32 Base64 characters, so the id is 36 characters long with its prefix
  // and uses only letters, digits, '-' and '_'.
  return QStringLiteral("pos-") +
         QString::fromLatin1(
             bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

const QString& posPrintExecutorInstanceId() {
  static const QString id = posMakePrintExecutorInstanceId();
  return id;
}

// A busy result needs no attention, since the run that is under way makes another pass. Failures
// count only if at least one job was claimed and queued.
bool POSServerPrintDispatchResult::requiresAttention() const {
  return claimedJobs > 0 &&
         (printResult.failed > 0 ||
          (printResult.blocked && printResult.message != QLatin1String(kPosPrintQueueBusyText)));
}

// One claim answer as the dispatcher reads it.
struct POSServerPrintDispatcher::Claim {
  qint64 id = 0;
  qint64 generation = 0;
  QString token;
  ordered_json item;
  ordered_json payload;  // null unless the job's payload is an object

  explicit Claim(const ordered_json& answer) {
    // The item must be filled first, because the id, the generation and the payload are read from
    // it. Without an item object it stays null and hasItem() is false.
    if (const ordered_json* found = claimMember(answer, "item"); found && found->is_object())
      item = *found;
    id = claimInteger(claimMember(item, "id"));
    generation = claimInteger(claimMember(item, "claim_generation"));
    token = posTrim(claimText(claimMember(answer, "claim_token")));
    const ordered_json* body = claimMember(item, "payload_json");
    // The second key is tried only when the first is missing or null. A payload_json holding text
    // is not replaced by payload, so the claim is incomplete.
    if (!body || body->is_null()) body = claimMember(item, "payload");
    if (body && body->is_object()) payload = *body;
  }
  bool hasItem() const { return item.is_object(); }
  bool complete() const {
    return id > 0 && generation > 0 && !token.isEmpty() && payload.is_object();
  }

  // The job's payload with the lease and job facts the print queue reads.
  QString rowPayload(const QString& executorInstanceId) const {
    // Starts from a copy of the payload and overwrites keys of the same name, so the claim's own
    // id, token and generation win. The job and ticket types come from the item, then from the
    // payload, and are otherwise empty.
    ordered_json row = payload;
    const auto fromItemOrPayload = [this](const char* key) {
      const ordered_json* value = claimMember(item, key);
      if (!value || value->is_null()) value = claimMember(payload, key);
      return toUtf8String(claimText(value));
    };
    row["print_job_id"] = id;
    row["print_job_no"] = toUtf8String(claimText(claimMember(item, "print_job_no")));
    row["job_type"] = fromItemOrPayload("job_type");
    row["ticket_type"] = fromItemOrPayload("ticket_type");
    row["dispatch_generation"] = generation;
    row["claim_generation"] = generation;
    row["claim_token"] = toUtf8String(token);
    row["executor_instance_id"] = toUtf8String(executorInstanceId);
    return QString::fromStdString(posCompactJson(row));
  }
};

POSServerPrintDispatcher::POSServerPrintDispatcher(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.queues)
    throw PosArgumentError(QStringLiteral("The print dispatcher needs the local queues."));
  if (!options_.clock) options_.clock = posSystemUtcClock();
}

const QString& POSServerPrintDispatcher::executorInstanceId() {
  // Made at the first claim: the secure random source is not needed to start the terminal.
  if (options_.executorInstanceId.isEmpty())
    options_.executorInstanceId = posPrintExecutorInstanceId();
  return options_.executorInstanceId;
}

POSServerPrintDispatcher::~POSServerPrintDispatcher() { dispose(); }

void POSServerPrintDispatcher::dispose() {
  // deleteLater is used because the timer may be in the middle of its own signal. Also called to
  // replace a timer, so the dispatcher stays usable afterwards.
  if (recoveryTimer_) recoveryTimer_->deleteLater();
  recoveryTimer_ = nullptr;
  recoveryDueAt_.reset();
}

QCoro::Task<POSServerPrintDispatchResult> POSServerPrintDispatcher::dispatchOrderJobs(
    std::optional<PosApiClient> client, qint64 orderId) {
  // The order id is only checked for being positive; the run claims whatever jobs the service
  // offers, not just those of this order.
  if (!client || orderId < 1) co_return blockedResult(QString());
  auto running = claimAndDispatch(*client);
  co_return co_await running;
}

QCoro::Task<POSServerPrintDispatchResult> POSServerPrintDispatcher::dispatchQueuedJobs(
    PosApiClient client) {
  auto running = claimAndDispatch(std::move(client));
  co_return co_await running;
}

QCoro::Task<POSServerPrintDispatchResult> POSServerPrintDispatcher::recoverPendingJobs(
    PosApiClient client, std::function<QCoro::Task<void>()> refreshPrinterConfiguration) {
  QPointer<POSServerPrintDispatcher> self(this);
  if (refreshPrinterConfiguration) {
    auto refreshing = ignoringFailure(std::move(refreshPrinterConfiguration));
    co_await refreshing;
    if (!self) co_return POSServerPrintDispatchResult{};
  }
  auto running = claimAndDispatch(std::move(client));
  co_return co_await running;
}

QCoro::Task<std::set<qint64>> POSServerPrintDispatcher::readyPrinterIds() {
  try {
    // The local shared pointer keeps the adapter alive while its answer is awaited.
    const std::shared_ptr<POSPrintAdapter> adapter =
        options_.printAdapter ? options_.printAdapter() : nullptr;
    if (!adapter) co_return std::set<qint64>{};
    auto loading = adapter->readyPrinterIds();
    co_return co_await loading;
  } catch (...) {
    // Printers of unknown readiness are named nowhere; the claim still goes out.
    co_return std::set<qint64>{};
  }
}

QString POSServerPrintDispatcher::claimKey(int index) {
  // The time makes the key new for every claim of the process; a clock that stands still
  // still gives a new one.
  qint64 micros = options_.clock().toMSecsSinceEpoch() * 1000;
  // Two claims at clock time 1000 ms get 1000000 and 1000001. A clock set back also continues from
  // the last value, so a key does not repeat within this dispatcher.
  if (micros <= lastClaimMicros_) micros = lastClaimMicros_ + 1;
  lastClaimMicros_ = micros;
  return QStringLiteral("print-claim-") + executorInstanceId() + QLatin1Char('-') +
         QString::number(micros) + QLatin1Char('-') + QString::number(index);
}

// Returns false only when the dispatcher was destroyed during a wait; the caller must then leave
// its members alone. The totals belong to the caller's frame, which waits for this pass.
QCoro::Task<bool> POSServerPrintDispatcher::claimPass(PosApiClient client,
                                                      POSServerPrintDispatchResult* totals) {
  QPointer<POSServerPrintDispatcher> self(this);
  POSLocalQueueProviders& queues = *options_.queues;
  for (int index = 0; index < kClaimsPerPass; ++index) {
    // Asked again for each claim, because the print just made may have changed which printers are
    // ready.
    auto checking = readyPrinterIds();
    const std::set<qint64> ready = co_await checking;
    if (!self) co_return false;
    const QList<qint64> readyIds(ready.begin(), ready.end());
    auto claiming = client.claimPrintJob(executorInstanceId(), readyIds, claimKey(index));
    const ordered_json answer = co_await claiming;
    if (!self) co_return false;
    // Done before the first row of this run is queued, so the cleanup cannot meet one. The flag is
    // set only after success, so a cleanup that throws is tried again in the next pass.
    if (!discarded_) {
      // Rows an earlier run of the terminal left behind are no longer the service's jobs.
      auto discarding = queues.repository().discardInactiveRemotePrintJobs({}, options_.clock());
      co_await discarding;
      if (!self) co_return false;
      discarded_ = true;
    }
    const Claim claim(answer);
    if (!claim.hasItem()) co_return true;
    // Ends the pass instead of claiming on. The job counts as failed but not as claimed, and
    // nothing is queued for it.
    if (!claim.complete()) {
      totals->printResult.message = QString::fromLatin1(kPosIncompletePrintClaimText);
      totals->printResult.failed += 1;
      co_return true;
    }
    bool mismatch = false;
    try {
      auto queueing = queues.repository().enqueuePrintJob(claim.id, claim.generation,
                                                          claim.rowPayload(executorInstanceId()));
      co_await queueing;
    } catch (const POSLocalQueueRowMismatch&) {
      mismatch = true;
    }
    if (!self) co_return false;
    if (mismatch) {
      // This dispatch is queued already under another lease: printing it under this one could
      // give a second ticket. The service offers the job again once this lease runs out.
      if (totals->printResult.message.isEmpty())
        totals->printResult.message = QString::fromLatin1(kPosQueueRowMismatchText);
      totals->printResult.failed += 1;
      continue;
    }
    totals->claimedJobs += 1;
    // Limited to the key of the row just queued and to one job, so other due rows are not printed
    // under this claim.
    auto printing = queues.printQueueProcessor().processDuePrintJobs(
        {posPrintJobDedupeKey(claim.id, claim.generation)}, 1, client);
    const POSPrintQueueProcessResult printed = co_await printing;
    if (!self) co_return false;
    fold(totals->printResult, printed);
    auto reporting =
        queues.syncQueueProcessor().processDueSyncActions(4, queues.syncSender(client));
    co_await reporting;
    if (!self) co_return false;
    // Checked after the sync actions, so they run for a blocked print too. Going on would claim
    // further jobs while printing is held up.
    if (printed.blocked) co_return true;
  }
  co_return true;
}

QCoro::Task<POSServerPrintDispatchResult> POSServerPrintDispatcher::claimAndDispatch(
    PosApiClient client) {
  if (active_) {
    // The caller gets a busy answer at once, and the active run makes the extra pass with its own
    // client. The results of that pass go to the first caller.
    rerun_ = true;
    co_return blockedResult(QString::fromLatin1(kPosPrintQueueBusyText));
  }
  active_ = true;
  QPointer<POSServerPrintDispatcher> self(this);
  POSServerPrintDispatchResult totals;
  try {
    do {
      rerun_ = false;
      auto passing = claimPass(client, &totals);
      // Returns without resetting active_ or scheduling anything, since those members are gone
      // with the dispatcher.
      if (!co_await passing) co_return totals;  // the dispatcher went away
    } while (rerun_);
  } catch (...) {
    if (self) {
      // Without this reset, each later call would be answered as busy. The summary is invalidated
      // because rows may have changed before the error.
      active_ = false;
      options_.queues->summary().invalidate();
    }
    throw;
  }
  scheduleDeferredRecovery(client, totals.printResult.nextAttemptAt);
  active_ = false;
  options_.queues->summary().invalidate();
  co_return totals;
}

void POSServerPrintDispatcher::scheduleDeferredRecovery(PosApiClient client,
                                                        std::optional<QDateTime> retryAt) {
  if (!retryAt) return;
  const QDateTime due = retryAt->toUTC();
  // The earlier timer wins: with one due at 10:02, a retry at 10:05 changes nothing, while one at
  // 10:01 replaces it. A run without a retry time leaves a waiting timer in place.
  if (recoveryTimer_ && recoveryDueAt_ && *recoveryDueAt_ <= due) return;
  dispose();
  recoveryDueAt_ = due;
  const qint64 wait = options_.clock().msecsTo(due);
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  // A retry time that has already passed still goes through the timer, after 50 ms, so the new run
  // starts from the event loop and not inside the current one.
  timer->setInterval(wait > 0 ? std::chrono::milliseconds(wait) : std::chrono::milliseconds(50));
  connect(timer, &QTimer::timeout, this, [this, timer, client] {
    // A replaced timer exists until its deferred deletion and could still fire; this test ignores
    // it.
    if (recoveryTimer_ != timer) return;
    timer->deleteLater();
    // Cleared before the run starts, so that the run can schedule the next recovery without
    // comparing against this spent timer.
    recoveryTimer_ = nullptr;
    recoveryDueAt_.reset();
    runDeferredRecovery(client);
  });
  recoveryTimer_ = timer;
  timer->start();
}

// The client is taken by value, so the run does not rely on the timer's lambda, which is destroyed
// with the timer. If another run is active, this one only asks it for an extra pass.
QCoro::Task<void> POSServerPrintDispatcher::runDeferredRecovery(PosApiClient client) {
  try {
    auto running = claimAndDispatch(std::move(client));
    co_await running;
  } catch (...) {
    // Nobody waits for a deferred recovery; the next trigger runs again.
  }
}

}  // namespace pos

#include "moc_pos_server_print_dispatcher.cpp"
