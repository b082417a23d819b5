/*
 * Claims due sync-action rows, passes them one after another to the caller's sender and writes
 * each outcome back through the repository, with one run at a time. A row's class, read from its
 * dedupe key and entity type, decides what a failure means: a retry with or without a limit, or a
 * row parked as uncertain. Fiscal rows differ on success too: they must already read as succeeded
 * when the sender returns, and the run does not mark them itself. sendWithClient routes a payload
 * either to the original-business sender or to one of the print job calls.
 */
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/application/pos_queue_error_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

// Dedupe key prefixes that classOf matches. The text after the original replacement prefix is also
// used as the command key of the journal lookup, so changing that prefix changes both.
constexpr const char* kCancellationPrefix = "sync_action:original_fiscal_cancellation:";
constexpr const char* kCloudReplacementPrefix = "sync_action:cloud_fiscal_replacement:";
constexpr const char* kOriginalReplacementPrefix = "sync_action:original_fiscal_replacement:";
constexpr const char* kPrintReportPrefix = "sync_action:print_job.";

// Groups rows by how runTasks confirms their success and how handleFailure treats their errors.
enum class RowClass {
  cancellation,
  cloudReplacement,
  originalReplacement,
  transaction,
  printReport,
  ordinary
};

// The order of the tests matters: a fiscal prefix wins over the entity type, and the entity type
// wins over the print report prefix. A row with entity type "local_order" and a key starting
// "sync_action:cloud_fiscal_replacement:" is therefore a cloudReplacement, not a transaction.
RowClass classOf(const POSLocalQueueTask& task) {
  if (task.dedupeKey.startsWith(QLatin1String(kCancellationPrefix))) return RowClass::cancellation;
  if (task.dedupeKey.startsWith(QLatin1String(kCloudReplacementPrefix)))
    return RowClass::cloudReplacement;
  if (task.dedupeKey.startsWith(QLatin1String(kOriginalReplacementPrefix)))
    return RowClass::originalReplacement;
  static const QStringList transactions{"local_cash",        "local_order",  "local_order_mutation",
                                        "local_fulfillment", "local_refund", "local_shift"};
  if (transactions.contains(task.entityType)) return RowClass::transaction;
  if (task.dedupeKey.startsWith(QLatin1String(kPrintReportPrefix))) return RowClass::printReport;
  return RowClass::ordinary;
}

// For these classes a sender that returns normally is not enough proof of success;
// hasCommittedFiscalSuccess has to confirm it from the stored row.
bool isFiscalCommitClass(RowClass c) {
  return c == RowClass::cancellation || c == RowClass::cloudReplacement ||
         c == RowClass::originalReplacement;
}

// Status 0, 429 and everything from 500 up count as worth another try. An exception of any other
// type gives false, even if sending the same row again might work.
bool isRetryableTransport(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& e) {
    return e.statusCode() == 0 || e.statusCode() == 429 || e.statusCode() >= 500;
  } catch (...) {
    return false;
  }
}

bool isApiFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Gives none for every other error. Comparing that empty optional with a Kind yields false, so
// handleFailure can test the result without checking it first.
std::optional<POSOriginalDependencyPending::Kind> pendingKind(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const POSOriginalDependencyPending& e) {
    return e.kind();
  } catch (...) {
    return std::nullopt;
  }
}

// Malformed JSON and valid JSON of the wrong shape raise different error types, so the row's
// failure text tells them apart. Callers may rely on getting an object.
ordered_json decodePayload(const QString& text) {
  auto value = posParseJson(text.toUtf8());
  if (!value) throw PosFormatError(QStringLiteral("Sync action payload is not valid JSON."));
  if (!value->is_object())
    throw PosStateError(QStringLiteral("Sync action payload must be a JSON object."));
  return std::move(*value);
}

// The first spelling that is present wins, even when it is no string: a value of 7 becomes the
// text "7", which sendWithClient then rejects as unsupported. The dedupe key is consulted only
// when both names are absent, and it supplies a type for the two replacement prefixes alone;
// otherwise the result is empty.
QString actionTypeOf(const ordered_json& payload, const QString& dedupeKey) {
  for (const char* name : {"action_type", "actionType"}) {
    const auto it = payload.find(name);
    if (it != payload.end())
      return it->is_string() ? QString::fromStdString(it->get<std::string>())
                             : QString::fromStdString(it->dump());
  }
  if (dedupeKey.startsWith(QLatin1String(kCloudReplacementPrefix)))
    return QStringLiteral("cloud_fiscal_replacement");
  if (dedupeKey.startsWith(QLatin1String(kOriginalReplacementPrefix)))
    return QStringLiteral("original_fiscal_replacement");
  return {};
}

// An integer, a number truncated, or a text holding a decimal integer.
std::optional<qint64> readInteger(const ordered_json& value) {
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bounds keep the cast inside the 64-bit range, since converting a larger double is
    // undefined. Written as a negated test it also turns away NaN, for which both comparisons are
    // false. 12.9 passes and becomes 12.
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<qint64>(d);
  }
  if (value.is_string()) {
    bool ok = false;
    const qint64 n = QString::fromStdString(value.get<std::string>()).toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// The scope key of the installation a replacement's action names, or none when its payload
// does not hold a readable scope.
std::optional<QString> replacementScopeKey(const QString& payloadJson) {
  // An unreadable payload means no scope rather than an error, which makes replacementMayRetryFrom
  // answer false.
  try {
    const ordered_json payload = readFiscalJson(payloadJson);
    if (!payload.is_object() || !payload.contains("scope")) return std::nullopt;
    return LocalFiscalScope::fromJson(payload.at("scope")).scopeKey();
  } catch (const PosError&) {
    return std::nullopt;
  }
}

// A missing field and one that is not a string both read as empty, so a caller that must tell them
// apart has to look the name up itself.
QString text(const ordered_json& payload, const char* name) {
  const auto it = payload.find(name);
  if (it == payload.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

// Only a JSON boolean counts. The text "true" or the number 1 reads as false, so permission to
// retry a print job has to be explicit.
bool isTrue(const ordered_json& payload, const char* name) {
  const auto it = payload.find(name);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// A present but unreadable value does not end the search: with "print_job_id" set to "x" and
// "printJobId" set to "42" the result is 42. The entity id is the last resort, and 0 stands for no
// id.
qint64 printJobIdOf(const ordered_json& payload, const POSLocalQueueTask& task) {
  for (const char* name : {"print_job_id", "printJobId"}) {
    const auto it = payload.find(name);
    if (it == payload.end()) continue;
    if (auto id = readInteger(*it)) return *id;
  }
  bool ok = false;
  const qint64 id = task.entityId.toLongLong(&ok);
  return ok ? id : 0;
}

// Missing or mistyped fields leave the lease's defaults in place. Unlike the job id, the
// generation must be a JSON integer; a text such as "3" is ignored.
PosPrintJobLease leaseOf(const ordered_json& payload) {
  PosPrintJobLease lease;
  lease.executorInstanceId = text(payload, "executor_instance_id");
  lease.claimToken = text(payload, "claim_token");
  const auto it = payload.find("claim_generation");
  if (it != payload.end() && it->is_number_integer()) lease.claimGeneration = it->get<qint64>();
  return lease;
}

// Action types that sendWithClient hands to originalSender untouched, before it looks for a print
// job id.
const QStringList& originalActionTypes() {
  static const QStringList types{"fiscal.invoice.cancel",
                                 "cloud_fiscal_replacement",
                                 "original_fiscal_replacement",
                                 "fiscal.cash.resolve",
                                 "fiscal.cash.sync",
                                 "fiscal.order.source",
                                 "fiscal.order.mutation",
                                 "fiscal.shift.sync",
                                 "fiscal.order.fulfillment",
                                 "fiscal.cash.refund",
                                 "fiscal.cash.final-prepayment",
                                 "fiscal.prepayment.rounding"};
  return types;
}

}  // namespace

// An attempt count of 0 or less is treated like 1, and from 4 on the wait stays the same. With
// three attempts and a failure at 12:00:00 the next try is due at 12:02:00.
QDateTime posQueueRetryAt(const QDateTime& now, qint64 attempts) {
  if (attempts <= 1) return now.addSecs(10);
  if (attempts == 2) return now.addSecs(30);
  if (attempts == 3) return now.addSecs(120);
  return now.addSecs(600);
}

POSOriginalSyncSender posUnavailableOriginalSyncSender() {
  return [](PosApiClient, POSLocalQueueTask) -> QCoro::Task<void> {
    throw PosStateError(QStringLiteral("Original business history requires Android identity"));
    // Never reached, but its presence makes the lambda a coroutine, so the error travels in the
    // returned task and surfaces where that task is awaited.
    co_return;
  };
}

POSLocalSyncQueueProcessor::POSLocalSyncQueueProcessor(Options options)
    : options_(std::move(options)) {
  // A missing clock or sender is filled in here, so the other methods call both without testing
  // them. originalReplacementMayRetry may stay empty and is tested before use.
  if (!options_.clock) options_.clock = posSystemUtcClock();
  if (!options_.originalSender) options_.originalSender = posUnavailableOriginalSyncSender();
}

QCoro::Task<POSLocalSyncQueueProcessResult> POSLocalSyncQueueProcessor::processDueSyncActions(
    int limit, POSLocalSyncSender sender) {
  // The flag stays set while the run is suspended, so a second call arriving in between returns
  // the busy text at once and claims nothing.
  if (running_)
    co_return POSLocalSyncQueueProcessResult{QString::fromLatin1(kPosSyncQueueBusyText)};
  running_ = true;
  // An error is held back until the flag is cleared and the summary callback has run; otherwise
  // one failed run would leave the processor busy for good. The flag is cleared first, so a run
  // started from the callback is not turned away.
  std::exception_ptr escaped;
  try {
    auto run = runTasks(limit, std::move(sender));
    co_await run;
  } catch (...) {
    escaped = std::current_exception();
  }
  running_ = false;
  if (options_.summaryInvalidated) options_.summaryInvalidated();
  if (escaped) std::rethrow_exception(escaped);
  co_return POSLocalSyncQueueProcessResult{};
}

QCoro::Task<void> POSLocalSyncQueueProcessor::runTasks(int limit, POSLocalSyncSender sender) {
  POSLocalQueueRepository& repository = *options_.repository;
  // One reading of the clock serves both steps. Recovery of rows stuck in processing for over 120
  // seconds is awaited before the claim, so the claim sees its result.
  const QDateTime now = options_.clock();
  auto recovering =
      repository.recoverStaleProcessing(POSLocalQueueType::syncAction, now.addSecs(-120));
  co_await recovering;
  auto claiming = repository.claimDue(limit, now, POSLocalQueueType::syncAction);
  const QList<POSLocalQueueTask> tasks = co_await claiming;
  // Rows are sent strictly one at a time. An error from sending stays with its row, but one thrown
  // by handleFailure itself leaves the loop and ends the run.
  for (const POSLocalQueueTask& task : tasks) {
    std::exception_ptr error;
    try {
      auto sending = sender(task);
      co_await sending;
      // Marking and checking happen inside the same try as the send, so a failure in either is
      // handled as a failure of this row.
      if (!isFiscalCommitClass(classOf(task))) {
        auto marking = repository.markSucceeded(task.id);
        co_await marking;
      } else {
        auto checking = hasCommittedFiscalSuccess(task);
        if (!co_await checking)
          throw PosStateError(QStringLiteral("Original F3 final transaction has not completed"));
      }
    } catch (...) {
      error = std::current_exception();
    }
    // C++ does not allow co_await inside a catch handler, so the error is carried out of it and
    // handled here.
    if (error) {
      auto handling = handleFailure(task, error);
      co_await handling;
    }
  }
}

// Chooses either a retry text or a park text by row class and writes it once at the end. Print
// reports and ordinary rows write their own result and return early.
QCoro::Task<void> POSLocalSyncQueueProcessor::handleFailure(POSLocalQueueTask task,
                                                            std::exception_ptr error) {
  POSLocalQueueRepository& repository = *options_.repository;
  const RowClass rowClass = classOf(task);
  if (isFiscalCommitClass(rowClass)) {
    // The sender may have thrown after the final transaction was committed. Checking again keeps a
    // row that already succeeded from being overwritten as failed or uncertain.
    auto checking = hasCommittedFiscalSuccess(task);
    if (co_await checking) co_return;
  }
  // The clock is read again, so the back-off counts from this failure and not from the start of
  // the run.
  const QDateTime now = options_.clock();
  const QDateTime retryAt = posQueueRetryAt(now, task.attempts);
  const auto pending = pendingKind(error);
  using Kind = POSOriginalDependencyPending::Kind;
  QString retryText;  // set: markFailed without a limit
  QString parkText;   // set: markUncertain
  switch (rowClass) {
    case RowClass::cancellation:
      // Waiting dependencies and transport trouble are retried without a limit; any other error
      // parks the row.
      if (pending == Kind::OriginalInvoiceCancellationDependenciesPending ||
          isRetryableTransport(error))
        retryText = QStringLiteral("Original cancellation waits for its exact source/result.");
      else
        parkText = QStringLiteral(
            "Original invoice cancellation needs review; no new issue or funds are produced.");
      break;
    // No error leads to an automatic retry here, not even a transport failure, because the outcome
    // of the saved request is unknown.
    case RowClass::cloudReplacement:
      parkText = QStringLiteral(
          "Cloud invoice replacement result is unconfirmed; recover only this saved request.");
      break;
    case RowClass::originalReplacement: {
      bool mayRetry = false;
      // Two things must hold before a retry: the sender reported this exact pending kind, and the
      // callback confirms it for this row. Without a callback the row is parked.
      if (pending == Kind::OriginalInvoiceReplacementPending &&
          options_.originalReplacementMayRetry) {
        auto asking = options_.originalReplacementMayRetry(task);
        mayRetry = co_await asking;
      }
      if (mayRetry)
        retryText = QStringLiteral("Original F3 waits for the original cash final receipt.");
      else
        parkText = QStringLiteral(
            "Original invoice replacement result is unconfirmed; recover only this saved request.");
      break;
    }
    // Three of the pending kinds belong to this class. The invoice cancellation and replacement
    // kinds are not among them and would park the row.
    case RowClass::transaction:
      if (isRetryableTransport(error) || pending == Kind::OfflineOriginalShiftDependenciesPending ||
          pending == Kind::OriginalCashRefundDependenciesPending ||
          pending == Kind::OfflineOrderSourcePending)
        retryText =
            QStringLiteral("Original transaction sync pending; retry uses the same request.");
      else
        parkText = QStringLiteral(
            "Original transaction sync needs review; original order, money and invoice are "
            "retained.");
      break;
    case RowClass::printReport: {
      // A report given up while its outcome is open lets the service lease the job again: a
      // second ticket. Only a refusal ends it; an error of our own (nothing was sent) is
      // tried like any other row.
      int tries = kPosDefaultQueueMaxAttempts;
      // A limit of 1 makes the try that has just failed the last one. A 503 leaves the outcome
      // open and gets the limit that never gives up, while a missing job id, raised before
      // anything is sent, keeps the default.
      if (posQueueRefusalIsDefinite(error))
        tries = 1;
      else if (isApiFailure(error))
        tries = kPosNeverGiveUpAttempts;
      auto marking = repository.markFailed(task.id, posQueueErrorText(error), retryAt, tries);
      co_await marking;
      co_return;
    }
    case RowClass::ordinary: {
      // No limit is passed, so the repository's default applies, and the row keeps the error's own
      // text.
      auto marking = repository.markFailed(task.id, posQueueErrorText(error), retryAt);
      co_await marking;
      co_return;
    }
  }
  // Only the four classes that set a text get here, and each sets exactly one of the two.
  if (!retryText.isEmpty()) {
    auto marking = repository.markFailed(task.id, retryText, retryAt, kPosNeverGiveUpAttempts);
    co_await marking;
  } else {
    auto marking = repository.markUncertain(task.id, parkText);
    co_await marking;
  }
}

// Reads the row afresh instead of relying on the claimed copy. Key, entity and payload must all
// still match, so a success stored under the same id for different content does not count; a row
// that is gone gives false.
QCoro::Task<bool> POSLocalSyncQueueProcessor::hasCommittedFiscalSuccess(POSLocalQueueTask task) {
  auto reading = options_.repository->readRow(task.id);
  const auto row = co_await reading;
  co_return row && row->status == QLatin1String("succeeded") &&
      row->queueType == QLatin1String("sync_action") && row->task.dedupeKey == task.dedupeKey &&
      row->task.entityType == task.entityType && row->task.entityId == task.entityId &&
      row->task.payloadJson == task.payloadJson;
}

// Errors in the payload, the type or the job id are thrown before any request is made. The dedupe
// key goes along with every print job call, so repeated tries of one row carry the same key.
QCoro::Task<void> POSLocalSyncQueueProcessor::sendWithClient(PosApiClient client,
                                                             POSLocalQueueTask task) {
  const ordered_json payload = decodePayload(task.payloadJson);
  const QString type = actionTypeOf(payload, task.dedupeKey);
  if (originalActionTypes().contains(type)) {
    auto sending = options_.originalSender(client, task);
    co_await sending;
    co_return;
  }
  const bool complete = type == QLatin1String("print_job.complete");
  const bool fail = type == QLatin1String("print_job.fail");
  const bool defer = type == QLatin1String("print_job.defer");
  if (!complete && !fail && !defer)
    throw PosStateError(QStringLiteral("Unsupported sync action: ") + type + QStringLiteral("."));
  const qint64 jobId = printJobIdOf(payload, task);
  if (jobId <= 0) throw PosStateError(QStringLiteral("Missing print job id."));
  const PosPrintJobLease lease = leaseOf(payload);
  if (complete) {
    auto sending = client.completePrintJob(jobId, lease, task.dedupeKey);
    co_await sending;
  } else if (fail) {
    QString message = text(payload, "error_message");
    // The second spelling is used only when the first is absent. A first spelling that is present
    // but not a string leaves the message empty.
    if (payload.find("error_message") == payload.end()) message = text(payload, "errorMessage");
    auto sending = client.failPrintJob(jobId, message, isTrue(payload, "retry"),
                                       isTrue(payload, "safe_to_retry"), lease, task.dedupeKey);
    co_await sending;
  } else {
    auto sending = client.deferPrintJob(jobId, lease, text(payload, "failure_stage"),
                                        text(payload, "failure_code"),
                                        text(payload, "error_message"), task.dedupeKey);
    co_await sending;
  }
}

namespace {

// A free coroutine: a coroutine lambda would take the task by value, which GCC 12 may destroy
// twice.
QCoro::Task<bool> replacementMayRetryFrom(POSLocalDatabase& database, POSLocalQueueTask task) {
  const QString prefix = QString::fromLatin1(kOriginalReplacementPrefix);
  if (!task.dedupeKey.startsWith(prefix)) co_return false;
  // For a key of the prefix followed by "abc" this is "abc".
  const QString commandKey = task.dedupeKey.mid(prefix.size());
  // The command key alone does not name the row: the same key may stand in another
  // installation's journal, so the row is looked up in the scope the action was queued for.
  const std::optional<QString> scopeKey = replacementScopeKey(task.payloadJson);
  if (!scopeKey) co_return false;
  // The references stay valid because both values live in this coroutine's frame, which is
  // suspended until the worker's answer arrives.
  auto work = [&commandKey, &scopeKey](PosSqlConnection& c) {
    const auto rows =
        c.select(QStringLiteral("SELECT network_request_json IS NULL FROM "
                                "pos_business_operations WHERE scope_key = ? AND "
                                "operation_key = ? AND operation_type = 'fiscal.replace'"),
                 {*scopeKey, commandKey});
    // The selected column is 1 when no request was recorded. No row, or a row with a recorded
    // request, gives false, and the caller then parks the action.
    return rows.size() == 1 && std::get<qint64>(rows.front().at(0)) == 1;
  };
  auto reading = posOnQueueWorker(database, work);
  co_return co_await reading;
}

}  // namespace

// The returned function keeps a reference, so the database must outlive it. The lambda is no
// coroutine itself; it only starts one and moves the task into it.
std::function<QCoro::Task<bool>(POSLocalQueueTask)> posOriginalReplacementMayRetry(
    POSLocalDatabase& database) {
  return [&database](POSLocalQueueTask task) {
    return replacementMayRetryFrom(database, std::move(task));
  };
}

}  // namespace pos
