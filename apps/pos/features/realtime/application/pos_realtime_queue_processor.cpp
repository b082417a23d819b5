#include "apps/pos/features/realtime/application/pos_realtime_queue_processor.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/realtime/domain/pos_realtime_event.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/application/pos_queue_error_text.h"

namespace pos {

namespace {

// What a failed row keeps: the service's code and message, never a request or its token.
QString ackErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& e) {
    return e.code() + QStringLiteral(": ") + e.message();
  } catch (const PosError& e) {
    return e.typeName() + QStringLiteral(": ") + e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("Unknown error");
}

}  // namespace

PosRealtimeQueueProcessor::PosRealtimeQueueProcessor(Options options)
    : options_(std::move(options)) {
  if (!options_.clock) options_.clock = posSystemUtcClock();
}

qint64 PosRealtimeQueueProcessor::eventIdFromTask(const POSLocalQueueTask& task) {
  if (task.eventId > 0) return task.eventId;
  const auto payload = posParseJson(task.payloadJson.toUtf8());
  if (!payload || !payload->is_object()) return 0;
  return posRealtimeFirstInt(*payload, {"event_id"});
}

QDateTime PosRealtimeQueueProcessor::retryAt(const QDateTime& now, qint64 attempts) {
  if (attempts <= 1) return now.addSecs(5);
  if (attempts == 2) return now.addSecs(15);
  if (attempts == 3) return now.addSecs(60);
  return now.addSecs(300);
}

QCoro::Task<> PosRealtimeQueueProcessor::processRealtimeAcks(Sender sender) {
  if (processing_) co_return;
  processing_ = true;
  std::exception_ptr failure;
  try {
    co_await run(std::move(sender));
  } catch (...) {
    failure = std::current_exception();
  }
  processing_ = false;
  if (options_.summaryInvalidated) options_.summaryInvalidated();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> PosRealtimeQueueProcessor::run(Sender sender) {
  POSLocalQueueRepository& queue = *options_.repository;
  if (!staleReturned_) {
    // Rows left in processing belong to a process that stopped mid-send; this one has sent
    // nothing yet, so every such row goes back to pending.
    auto returning = queue.recoverStaleProcessing(POSLocalQueueType::realtimeAck, options_.clock());
    co_await returning;
    staleReturned_ = true;
  }
  auto claiming =
      queue.claimDue(kPosRealtimeAckClaimLimit, options_.clock(), POSLocalQueueType::realtimeAck);
  const QList<POSLocalQueueTask> tasks = co_await claiming;
  for (const POSLocalQueueTask& task : tasks) {
    const qint64 eventId = eventIdFromTask(task);
    std::exception_ptr failed;
    try {
      if (eventId > 0) {
        auto sending = sender(eventId, task.dedupeKey);
        co_await sending;
      }
      auto marking = queue.markSucceeded(task.id);
      co_await marking;
    } catch (...) {
      failed = std::current_exception();
    }
    if (!failed) continue;
    // Given up while its outcome is open, an acknowledgement the service never got would have
    // the event offered for ever; one it did get would be sent again under a new key.
    const int tries = posQueueRefusalIsDefinite(failed) ? 1 : kPosNeverGiveUpAttempts;
    auto retrying = queue.markFailed(task.id, ackErrorText(failed),
                                     retryAt(options_.clock(), task.attempts), tries);
    co_await retrying;
  }
}

}  // namespace pos
