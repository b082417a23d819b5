// Sends the queued acknowledgements of realtime events in small batches, with growing delays
// after a failed send. One per application: its flag keeps two drains from overlapping.
// An acknowledgement whose outcome is open is never given up: only a refusal ends it.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <functional>

#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {

inline constexpr int kPosRealtimeAckClaimLimit = 25;

class PosRealtimeQueueProcessor {
 public:
  struct Options {
    POSLocalQueueRepository* repository = nullptr;  // required
    PosUtcClock clock;                              // default the wall clock
    std::function<void()> summaryInvalidated;       // after every run, also a failed one
  };
  // Returns when the service accepted the acknowledgement of the event, or fails. The key is
  // the row's own, the same on every send of it.
  using Sender = std::function<QCoro::Task<>(qint64 eventId, QString idempotencyKey)>;

  explicit PosRealtimeQueueProcessor(Options options);

  // One claim of at most 25 due rows, each sent in turn. A call while another runs returns at
  // once. The first call of the process first returns rows a stopped process left in
  // processing to pending. Fails when the queue cannot be read or written.
  QCoro::Task<> processRealtimeAcks(Sender sender);
  bool isProcessing() const { return processing_; }

  // The row's event id, else the "event_id" of its payload (a number or an integer text);
  // 0 when neither gives one.
  static qint64 eventIdFromTask(const POSLocalQueueTask& task);
  // After the row's attempt count: 5 s, 15 s, 60 s, then 300 s for as long as it takes.
  static QDateTime retryAt(const QDateTime& now, qint64 attempts);

 private:
  QCoro::Task<> run(Sender sender);

  Options options_;
  bool processing_ = false;
  bool staleReturned_ = false;
};

}  // namespace pos
