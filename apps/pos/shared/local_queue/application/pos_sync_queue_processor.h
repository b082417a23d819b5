// Works off due sync-action rows: hands each to a sender and records the
// outcome by row class (success, retry with back-off, failure, uncertain).
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <stdexcept>

#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {

class PosApiClient;

struct POSLocalSyncQueueProcessResult {
  QString message;  // empty after a run
};

inline constexpr const char* kPosSyncQueueBusyText = "Local sync queue is already processing.";

// The dependency-pending failures of the original-business senders, which the
// processor retries instead of parking.
class POSOriginalDependencyPending : public std::runtime_error {
 public:
  enum class Kind {
    OfflineOrderSourcePending,
    OfflineOriginalShiftDependenciesPending,
    OriginalInvoiceReplacementPending,
    OriginalInvoiceCancellationDependenciesPending,
    OriginalCashRefundDependenciesPending,
  };
  POSOriginalDependencyPending(Kind kind, const QString& message)
      : std::runtime_error(message.toStdString()), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

using POSLocalSyncSender = std::function<QCoro::Task<void>(POSLocalQueueTask)>;
// The original-business sync sender; on this build it refuses every action.
using POSOriginalSyncSender = std::function<QCoro::Task<void>(PosApiClient, POSLocalQueueTask)>;
POSOriginalSyncSender posUnavailableOriginalSyncSender();

class POSLocalSyncQueueProcessor {
 public:
  struct Options {
    POSLocalQueueRepository* repository = nullptr;
    PosUtcClock clock;
    std::function<void()> summaryInvalidated;  // after every run, also a failed one
    POSOriginalSyncSender originalSender;      // default: posUnavailableOriginalSyncSender()
    // Whether an original replacement that waits for its final receipt may be
    // retried (exactly one matching business operation without a recorded
    // request); unset: never, so the row is parked for review.
    std::function<QCoro::Task<bool>(POSLocalQueueTask)> originalReplacementMayRetry;
  };

  explicit POSLocalSyncQueueProcessor(Options options);

  QCoro::Task<POSLocalSyncQueueProcessResult> processDueSyncActions(int limit,
                                                                    POSLocalSyncSender sender);
  QCoro::Task<void> sendWithClient(PosApiClient client, POSLocalQueueTask task);
  QCoro::Task<bool> hasCommittedFiscalSuccess(POSLocalQueueTask task);
  bool isRunning() const { return running_; }

 private:
  QCoro::Task<void> runTasks(int limit, POSLocalSyncSender sender);
  QCoro::Task<void> handleFailure(POSLocalQueueTask task, std::exception_ptr error);

  Options options_;
  bool running_ = false;
};

// Retry time after a failed try: 10 s after the first, 30 s, 120 s, then 600 s.
QDateTime posQueueRetryAt(const QDateTime& now, qint64 attempts);

// The processor's `originalReplacementMayRetry` over the database: true exactly when the
// journal of the scope the row's payload names holds the "fiscal.replace" row of the row's
// command key (its dedupe key's tail) and that row has no recorded request, so nothing can have
// been sent yet.
std::function<QCoro::Task<bool>(POSLocalQueueTask)> posOriginalReplacementMayRetry(
    POSLocalDatabase& database);

}  // namespace pos
