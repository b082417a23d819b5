// Turns claimed print rows into paper through the print adapter and keeps the
// service's lease protocol; outcomes reach the service through sync actions.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {

struct POSPrintQueueProcessResult {
  int processed = 0;
  int succeeded = 0;
  int failed = 0;
  bool blocked = false;
  QString message;
  std::optional<QDateTime> nextAttemptAt;
};

inline constexpr const char* kPosPrintQueueBusyText = "Print queue is already processing.";

class POSPrintQueueProcessor {
 public:
  struct Options {
    POSLocalQueueRepository* repository = nullptr;
    POSPrintAdapter* adapter = nullptr;
    PosUtcClock clock;
    std::function<void()> summaryInvalidated;
    // The pause before the one start retry; default a real timer.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> delay;
  };

  explicit POSPrintQueueProcessor(Options options);

  QCoro::Task<POSPrintQueueProcessResult> processDuePrintJobs(
      QStringList dedupeKeys, int limit, std::optional<PosApiClient> client = std::nullopt);

 private:
  struct Lease;
  QCoro::Task<void> pass(QStringList dedupeKeys, int limit, std::optional<PosApiClient> client,
                         POSPrintQueueProcessResult* result);
  QCoro::Task<void> handle(POSLocalQueueTask task, std::optional<PosApiClient> client,
                           POSPrintQueueProcessResult* result);
  // The sync action that tells the service of the task's outcome; none for a task whose entity
  // id is not a print job id.
  static std::optional<POSLocalQueueSyncAction> report(const QString& actionType,
                                                       const POSLocalQueueTask& task,
                                                       const std::optional<Lease>& lease,
                                                       const QString& errorText,
                                                       const POSPrintPreflightException* preflight);

  Options options_;
  bool running_ = false;
  bool rerunRequested_ = false;
};

}  // namespace pos
