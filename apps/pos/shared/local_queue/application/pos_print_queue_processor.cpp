/*
 * Claims due print tasks from the local queue, prints them one after another and writes each
 * outcome back to its row. processDuePrintJobs admits one run at a time and repeats the pass when
 * another call arrived meanwhile. A pass recovers stale rows, checks the printer and claims tasks;
 * each task is then prepared, opened, sent and closed. A task with a full lease also involves the
 * service directly: a start before printing, or a deferral when the printer cannot be reached.
 * Other outcomes reach the service as sync actions stored along with the row's mark.
 */
#include "apps/pos/shared/local_queue/application/pos_print_queue_processor.h"

#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/application/pos_queue_error_text.h"
#include "apps/pos/shared/local_queue/application/pos_sync_queue_processor.h"

namespace pos {

namespace {

using nlohmann::ordered_json;

constexpr const char* kNoClientText = "A server-leased print job requires an authenticated client.";

QString errorText(std::exception_ptr error) {
  // Trimmed before the cut, so surrounding blanks do not use up the 400 UTF-16 units.
  return posTruncateUtf16(posTrim(posQueueErrorText(error)), 400);
}

std::optional<ordered_json> payloadObject(const QString& text) {
  auto value = posParseJson(text.toUtf8());
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// Reads leniently: 7, 7.9 and the text " 7 " all give 7, while a missing member, another type or
// unreadable text gives 0. The callers accept only values above 0, so 0 serves as "absent".
qint64 integerMember(const ordered_json& payload, const char* name) {
  const auto it = payload.find(name);
  if (it == payload.end()) return 0;
  if (it->is_number_integer()) return it->get<qint64>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Casting a double outside the qint64 range is undefined, so the bounds lie just inside it.
    // NaN fails both comparisons and gives 0.
    return d > -9.2e18 && d < 9.2e18 ? static_cast<qint64>(d) : 0;
  }
  if (it->is_string()) {
    bool ok = false;
    const qint64 n = posTrim(QString::fromStdString(it->get<std::string>())).toLongLong(&ok);
    return ok ? n : 0;
  }
  return 0;
}

QString textMember(const ordered_json& payload, const char* name) {
  const auto it = payload.find(name);
  if (it == payload.end() || it->is_null()) return {};
  if (it->is_string()) return posTrim(QString::fromStdString(it->get<std::string>()));
  // Any other JSON value is taken as its JSON text, so the number 123 reads as "123".
  return posTrim(QString::fromStdString(it->dump()));
}

// The first spelling wins whenever it is present, even if its value reads as 0; the second is used
// only when the first is absent.
qint64 dispatchGeneration(const QString& payloadJson) {
  const auto payload = payloadObject(payloadJson);
  if (!payload) return 0;
  if (payload->contains("dispatch_generation"))
    return integerMember(*payload, "dispatch_generation");
  return integerMember(*payload, "dispatchGeneration");
}

// The row's outcome and its report in one write. A report stored under the same key with
// another payload stands (that one reaches the service): the outcome is written alone and the
// run names the mismatch.
QCoro::Task<void> markReporting(POSLocalQueueRepository& repository, qint64 id,
                                POSLocalQueueMark mark,
                                std::optional<POSLocalQueueSyncAction> report,
                                POSPrintQueueProcessResult* result) {
  // The flag carries the mismatch out of the handler, where co_await is not allowed. Other
  // exceptions of the first write go to the caller, and nothing is written a second time.
  bool mismatch = false;
  try {
    auto marking = repository.markWithReport(id, mark, report);
    co_await marking;
  } catch (const POSLocalQueueRowMismatch&) {
    mismatch = true;
  }
  if (!mismatch) co_return;
  auto marking = repository.markWithReport(id, mark, std::nullopt);
  co_await marking;
  if (result->message.isEmpty()) result->message = QString::fromLatin1(kPosQueueRowMismatchText);
}

// "next_attempt_at" of a deferral answer, in UTC.
std::optional<QDateTime> nextAttemptAt(const ordered_json& answer) {
  const auto it = answer.find("next_attempt_at");
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  const QDateTime at =
      QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
  if (!at.isValid()) return std::nullopt;
  return at.toUTC();
}

POSLocalQueueMark failedMark(const QString& error, const QDateTime& retryAt, int maxAttempts) {
  return POSLocalQueueMark{POSLocalQueueMark::Kind::failed, error, retryAt, maxAttempts};
}

// `status` is written only for a PosApiException. For another exception it keeps the caller's
// value, which the deferral path in handle relies on.
bool isTransportOrServer(std::exception_ptr error, int* status = nullptr) {
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& e) {
    if (status) *status = e.statusCode();
    return e.statusCode() == 0 || e.statusCode() >= 500;
  } catch (...) {
    return false;
  }
}

}  // namespace

struct POSPrintQueueProcessor::Lease {
  qint64 printJobId = 0;
  qint64 claimGeneration = 0;
  QString claimToken;
  QString executorInstanceId;

  PosPrintJobLease fields() const { return {executorInstanceId, claimToken, claimGeneration}; }

  // A task counts as leased only when all four values are usable. With one of them unusable, such
  // as a generation of 0, it is printed as a local task, without start or deferral calls.
  static std::optional<Lease> read(const QString& payloadJson) {
    const auto payload = payloadObject(payloadJson);
    if (!payload) return std::nullopt;
    Lease lease{integerMember(*payload, "print_job_id"),
                integerMember(*payload, "claim_generation"), textMember(*payload, "claim_token"),
                textMember(*payload, "executor_instance_id")};
    if (lease.printJobId <= 0 || lease.claimGeneration <= 0 || lease.claimToken.isEmpty() ||
        lease.executorInstanceId.isEmpty())
      return std::nullopt;
    return lease;
  }
};

POSPrintQueueProcessor::POSPrintQueueProcessor(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = posSystemUtcClock();
  if (!options_.delay)
    options_.delay = [](std::chrono::milliseconds pause) -> QCoro::Task<void> {
      co_await QCoro::sleepFor(pause);
    };
}

QCoro::Task<POSPrintQueueProcessResult> POSPrintQueueProcessor::processDuePrintJobs(
    QStringList dedupeKeys, int limit, std::optional<PosApiClient> client) {
  // A call during a run does not wait: it returns blocked at once and makes the running call do
  // another pass. That pass uses the keys, limit and client of the running call, not those passed
  // here.
  if (running_) {
    rerunRequested_ = true;
    POSPrintQueueProcessResult busy;
    busy.blocked = true;
    busy.message = QString::fromLatin1(kPosPrintQueueBusyText);
    co_return busy;
  }
  running_ = true;
  POSPrintQueueProcessResult result;
  std::exception_ptr escaped;
  try {
    do {
      // Cleared before the pass, so a request that arrives while the pass is suspended is still
      // seen by the loop condition.
      rerunRequested_ = false;
      auto running = pass(dedupeKeys, limit, client, &result);
      co_await running;
      // An unavailable printer ends the run even when another pass was requested.
      if (result.blocked) break;
    } while (rerunRequested_);
  } catch (...) {
    escaped = std::current_exception();
  }
  // Reached after success and failure alike; a flag left set would turn away every later call as
  // busy. The summary is invalidated on failure too, since rows may have changed before the
  // exception.
  running_ = false;
  if (options_.summaryInvalidated) options_.summaryInvalidated();
  if (escaped) std::rethrow_exception(escaped);
  co_return result;
}

QCoro::Task<void> POSPrintQueueProcessor::pass(QStringList dedupeKeys, int limit,
                                               std::optional<PosApiClient> client,
                                               POSPrintQueueProcessResult* result) {
  // One instant serves both the stale limit, 120 seconds earlier, and the claim. Recovery comes
  // before the availability check, so it happens even while no printer can print.
  const QDateTime now = options_.clock();
  auto recovering =
      options_.repository->recoverStaleProcessing(POSLocalQueueType::printJob, now.addSecs(-120));
  co_await recovering;
  auto checking = options_.adapter->isAvailable();
  if (!co_await checking) {
    auto reasoning = options_.adapter->unavailableReason();
    result->message = co_await reasoning;
    // This pass has claimed nothing yet, so the due rows stay as they are. A next attempt time
    // from an earlier pass of the same run is dropped.
    result->blocked = true;
    result->nextAttemptAt.reset();
    co_return;
  }
  auto claiming =
      options_.repository->claimDue(limit, now, POSLocalQueueType::printJob, dedupeKeys);
  const QList<POSLocalQueueTask> tasks = co_await claiming;
  // Added rather than set, because one result collects the passes of the whole run.
  result->processed += static_cast<int>(tasks.size());
  for (const POSLocalQueueTask& task : tasks) {
    auto handling = handle(task, client, result);
    co_await handling;
  }
}

QCoro::Task<void> POSPrintQueueProcessor::handle(POSLocalQueueTask task,
                                                 std::optional<PosApiClient> client,
                                                 POSPrintQueueProcessResult* result) {
  POSLocalQueueRepository& repository = *options_.repository;
  // The first text noted is kept; later failures are counted but do not replace it.
  const auto note = [result](const QString& text) {
    if (result->message.isEmpty()) result->message = text;
  };
  const std::optional<Lease> lease = Lease::read(task.payloadJson);

  std::unique_ptr<POSPreparedPrintJob> job;
  std::exception_ptr error;
  try {
    auto preparing = options_.adapter->preparePrintJob(task);
    job = co_await preparing;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    const QString text = errorText(error);
    note(text);
    // Nothing was opened, so there is nothing to close. The service gets a failure report just for
    // a leased task; for a local one the row alone is marked.
    auto marking = markReporting(
        repository, task.id, failedMark(text, options_.clock(), 1),
        lease ? report("print_job.fail", task, lease, text, nullptr) : std::nullopt, result);
    co_await marking;
    ++result->failed;
    co_return;
  }
  // The coroutine uses `job` through the lambda's capture, so it must be awaited inside this
  // method, while both the lambda and the job are alive.
  const auto closeQuietly = [&job]() -> QCoro::Task<void> {
    try {
      auto closing = job->close();
      co_await closing;
    } catch (...) {
    }
  };

  if (lease) {
    if (!client) {
      note(QString::fromLatin1(kNoClientText));
      // No start was announced and the printer was not opened, so the row is marked without a
      // report or a close.
      auto marking = repository.markFailed(task.id, kNoClientText, options_.clock(), 1);
      co_await marking;
      ++result->failed;
      co_return;
    }
    // Preflight: the printer must answer before the service hears of a start.
    std::optional<POSPrintPreflightException> preflight;
    try {
      auto opening = job->open();
      co_await opening;
    } catch (const POSPrintPreflightException& e) {
      preflight = e;
    } catch (...) {
      error = std::current_exception();
    }
    // Closed here rather than in the handlers, where co_await is not allowed. The close ignores
    // its own failure, so the preflight or open error stays the one that is handled.
    if (preflight || error) {
      auto closing = closeQuietly();
      co_await closing;
    }
    if (preflight) {
      // Job 42 at claim generation 3 gives print-defer-42-3. The key that report builds for a
      // stored deferral has the same form, so both name the same deferral.
      const QString key =
          QStringLiteral("print-defer-%1-%2").arg(lease->printJobId).arg(lease->claimGeneration);
      std::optional<QDateTime> next;
      std::exception_ptr deferError;
      try {
        auto deferring =
            client->deferPrintJob(lease->printJobId, lease->fields(), preflight->failureStage(),
                                  preflight->failureCode(), preflight->errorMessage(), key);
        next = nextAttemptAt(co_await deferring);
      } catch (...) {
        deferError = std::current_exception();
      }
      // The deferral is stored for later after status 0, a status from 500 up, or an exception
      // other than PosApiException, which leaves `status` at 0. An answer such as 409 is taken as
      // final, and nothing is stored.
      int status = 0;
      const bool reportLater =
          deferError && (isTransportOrServer(deferError, &status) || status == 0);
      // The row takes the same default mark as after a successful print; the time of the next
      // attempt comes from the service's answer.
      auto marking = markReporting(repository, task.id, POSLocalQueueMark{},
                                   reportLater ? report("print_job.defer", task, lease,
                                                        preflight->errorMessage(), &*preflight)
                                               : std::nullopt,
                                   result);
      co_await marking;
      // The earliest time of the run is kept: with 12:05 held, 12:03 replaces it and 12:10 does
      // not.
      if (next && (!result->nextAttemptAt || *next < *result->nextAttemptAt))
        result->nextAttemptAt = next;
      note(QStringLiteral("POSPrintPreflightException"));
      ++result->failed;
      co_return;
    }
    // An open failure of another kind is not deferred: the row fails and a failure report with
    // retry off is stored.
    if (error) {
      const QString text = errorText(error);
      note(text);
      auto marking = markReporting(repository, task.id, failedMark(text, options_.clock(), 1),
                                   report("print_job.fail", task, lease, text, nullptr), result);
      co_await marking;
      ++result->failed;
      co_return;
    }
    // Start, with one retry after a transport failure or a server error.
    const QString startKey =
        QStringLiteral("print-start-%1-%2").arg(lease->printJobId).arg(lease->claimGeneration);
    // Both calls use startKey, so a start whose answer was lost can be recognised as the same
    // request. The error is reset for each call, so a good second answer clears the first failure.
    // A 4xx answer is not repeated.
    for (int call = 1; call <= 2; ++call) {
      error = nullptr;
      try {
        auto starting = client->startPrintJob(lease->printJobId, lease->fields(), startKey);
        co_await starting;
      } catch (...) {
        error = std::current_exception();
      }
      if (!error || call == 2 || !isTransportOrServer(error)) break;
      auto pausing = options_.delay(std::chrono::milliseconds(150));
      co_await pausing;
    }
    if (error) {
      const QString text = errorText(error);
      note(text);
      // The preflight left the session open, so it is closed before the row is marked. Nothing was
      // sent, so the row is failed and not uncertain.
      auto closing = closeQuietly();
      co_await closing;
      auto marking = repository.markFailed(task.id, text, options_.clock(), 1);
      co_await marking;
      ++result->failed;
      co_return;
    }
  }

  // Print.
  try {
    // A leased job is already open from the preflight, so only a local one is opened here.
    if (!lease) {
      auto opening = job->open();
      co_await opening;
    }
    auto sending = job->send();
    co_await sending;
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    // On paper: the row and its report are one write, so a crash cannot leave a printed job
    // the service never hears of (and leases again, for a second ticket). A failure of this
    // write ends the run; the row stays claimed and a later run makes it uncertain.
    std::exception_ptr unsaved;
    try {
      auto marking = markReporting(repository, task.id, POSLocalQueueMark{},
                                   report("print_job.complete", task, lease, {}, nullptr), result);
      co_await marking;
    } catch (...) {
      unsaved = std::current_exception();
    }
    // The close comes before the rethrow, so an unsaved outcome does not leave the session open. A
    // failure to close is ignored, as the ticket is already out.
    auto closing = closeQuietly();
    co_await closing;
    if (unsaved) std::rethrow_exception(unsaved);
    ++result->succeeded;
    co_return;
  }
  const QString text = errorText(error);
  note(text);
  bool unknownOutcome = false;
  try {
    std::rethrow_exception(error);
  } catch (const POSPrintOutcomeUnknownError&) {
    unknownOutcome = true;
  } catch (...) {
  }
  if (lease || unknownOutcome) {
    // It may be (half) on paper: never printed again, and the service is told so.
    auto marking = markReporting(repository, task.id,
                                 POSLocalQueueMark{POSLocalQueueMark::Kind::uncertain, text, {}, 0},
                                 report("print_job.fail", task, lease, text, nullptr), result);
    co_await marking;
  } else {
    const QString lower = text.toLower();
    // A local print gets 5 tries, or 3 when its error text names a network failure. The text is
    // lower-cased first, so entries of this list must be in lower case.
    int allowed = 5;
    for (const char* network : {"socketexception", "connection timed out", "connection refused",
                                "network is unreachable", "no route to host"}) {
      if (lower.contains(QLatin1String(network))) allowed = 3;
    }
    // The report is stored once the tries are used up: with 3 allowed, a task at attempt 2 only
    // gets a new retry time, while at attempt 3 the failure is stored for the service as well.
    auto marking = markReporting(
        repository, task.id,
        failedMark(text, posQueueRetryAt(options_.clock(), task.attempts), allowed),
        task.attempts >= allowed ? report("print_job.fail", task, lease, text, nullptr)
                                 : std::nullopt,
        result);
    co_await marking;
  }
  ++result->failed;
  // The row is already marked, so a failure to close changes nothing in the queue; its text shows
  // only if no message was set before.
  try {
    auto closing = job->close();
    co_await closing;
  } catch (...) {
    note(errorText(std::current_exception()));
  }
}

// Builds the sync action for an outcome, or none when the task's entity id is not a positive
// number; markReporting then writes the row without a report.
std::optional<POSLocalQueueSyncAction> POSPrintQueueProcessor::report(
    const QString& actionType, const POSLocalQueueTask& task, const std::optional<Lease>& lease,
    const QString& errorText, const POSPrintPreflightException* preflight) {
  bool ok = false;
  const qint64 id = task.entityId.toLongLong(&ok);
  if (!ok || id <= 0) return std::nullopt;
  const qint64 generation = dispatchGeneration(task.payloadJson);
  // The dispatch generation keeps reports of separate dispatches of one job apart: job 42 at
  // generation 2 gives print-complete-42-dispatch-2, and without a generation the key is
  // print-complete-42.
  const QString dispatch =
      generation >= 1 ? QStringLiteral("-dispatch-%1").arg(generation) : QString();
  ordered_json payload = ordered_json::object();
  payload["action_type"] = actionType.toStdString();
  payload["print_job_id"] = id;
  QString actionKey;
  int priority = kPosPrintJobCompletePriority;
  if (actionType == QLatin1String("print_job.complete")) {
    actionKey = QStringLiteral("print-complete-%1").arg(id) + dispatch;
  } else if (actionType == QLatin1String("print_job.fail")) {
    actionKey = QStringLiteral("print-fail-%1").arg(id) + dispatch;
    priority = kPosPrintJobFailPriority;
    payload["error_message"] = errorText.toStdString();
    // Both flags are off in every stored failure, including those where part of the ticket may be
    // on paper.
    payload["retry"] = false;
    payload["safe_to_retry"] = false;
  } else {
    actionKey = QStringLiteral("print-defer-%1-%2").arg(id).arg(lease ? lease->claimGeneration : 0);
    priority = kPosPrintJobDeferPriority;
    payload["failure_stage"] = preflight ? preflight->failureStage().toStdString() : std::string();
    payload["failure_code"] = preflight ? preflight->failureCode().toStdString() : std::string();
    payload["error_message"] = errorText.toStdString();
  }
  // A local task's report carries no lease fields, so it names just the job and the outcome.
  if (lease) {
    payload["executor_instance_id"] = lease->executorInstanceId.toStdString();
    payload["claim_token"] = lease->claimToken.toStdString();
    payload["claim_generation"] = lease->claimGeneration;
  }
  return POSLocalQueueSyncAction{actionType,
                                 task.entityId,
                                 QStringLiteral("print_job"),
                                 actionKey,
                                 QString::fromStdString(posCompactJson(payload)),
                                 priority};
}

}  // namespace pos
