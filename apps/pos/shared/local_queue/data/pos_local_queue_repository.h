// The durable work queue over pos_local_queue_items: idempotent enqueue by
// dedupe key, atomic claim, outcome marks, stale-claim recovery and counts.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

class POSLocalDatabase;
class PosTransaction;

// Wall clock of the queue (UTC); tests pass their own.
using PosUtcClock = std::function<QDateTime()>;
PosUtcClock posSystemUtcClock();

inline constexpr const char* kPosRestartedWhilePrintingText =
    "POS restarted while physical print result was unknown.";
inline constexpr const char* kPosRemotePrintJobGoneText = "Remote print job is no longer queued.";
inline constexpr int kPosDefaultQueueMaxAttempts = 5;
inline constexpr int kPosNeverGiveUpAttempts = 2147483647;

inline constexpr const char* kPosQueueRowMismatchText =
    "A queue row with this dedupe key holds another payload.";

// An enqueue found a row under its dedupe key whose payload differs from the one it brought:
// the stored row stands unchanged, and the new payload was not queued.
class POSLocalQueueRowMismatch : public PosStateError {
 public:
  explicit POSLocalQueueRowMismatch(QString dedupeKey)
      : PosStateError(QString::fromLatin1(kPosQueueRowMismatchText)),
        dedupeKey_(std::move(dedupeKey)) {}
  const QString& dedupeKey() const { return dedupeKey_; }
  QString typeName() const override { return QStringLiteral("POSLocalQueueRowMismatch"); }

 private:
  QString dedupeKey_;
};

// A whole row, as the processors that check a committed outcome read it.
struct POSLocalQueueRow {
  POSLocalQueueTask task;
  QString queueType;  // the stored text, a control kind included
  QString status;     // the stored text
  qint64 priority = 0;
  QString lastError;
  qint64 availableAt = 0;  // seconds since the epoch
  qint64 createdAt = 0;
  qint64 updatedAt = 0;
};

// A claimed row's outcome, as markSucceeded, markFailed and markUncertain write it.
struct POSLocalQueueMark {
  enum class Kind { succeeded, failed, uncertain };
  Kind kind = Kind::succeeded;
  QString error;                                  // failed, uncertain
  QDateTime retryAt;                              // failed
  int maxAttempts = kPosDefaultQueueMaxAttempts;  // failed
};

// A sync action to queue, as enqueueSyncAction takes it.
struct POSLocalQueueSyncAction {
  QString actionType;
  QString entityId;
  QString entityType;
  QString actionKey;
  QString payloadJson;
  int priority = kPosDefaultSyncActionPriority;
};

class POSLocalQueueRepository {
 public:
  virtual ~POSLocalQueueRepository() = default;

  virtual QCoro::Task<qint64> enqueuePrintJob(qint64 printJobId, qint64 dispatchGeneration,
                                              QString payloadJson) = 0;
  virtual QCoro::Task<qint64> enqueueSyncAction(QString actionType, QString entityId,
                                                QString entityType, QString actionKey,
                                                QString payloadJson,
                                                int priority = kPosDefaultSyncActionPriority) = 0;
  // Every enqueue returns the id of the row under its dedupe key: the new one, or the stored
  // one when its payload is the same; a stored row with another payload fails with
  // POSLocalQueueRowMismatch and is left as it is.
  virtual QCoro::Task<qint64> enqueueRealtimeAck(qint64 eventId) = 0;
  // The rows of enqueueRealtimeAck for several events, in one transaction. An event whose
  // stored row holds another payload keeps that row; their ids are returned.
  virtual QCoro::Task<QList<qint64>> enqueueRealtimeAcks(QList<qint64> eventIds) = 0;
  // `dedupeKeys` restricts the claim; a given but empty list claims nothing.
  virtual QCoro::Task<QList<POSLocalQueueTask>> claimDue(
      int limit, QDateTime now, POSLocalQueueType type,
      std::optional<QStringList> dedupeKeys = std::nullopt) = 0;
  // The marks write over a row only while it is claimed ("processing"): a row another actor
  // settled after the claim keeps what that actor wrote, and a control row is refused.
  virtual QCoro::Task<void> markSucceeded(qint64 id) = 0;
  virtual QCoro::Task<void> markFailed(qint64 id, QString error, QDateTime retryAt,
                                       int maxAttempts = kPosDefaultQueueMaxAttempts) = 0;
  virtual QCoro::Task<void> markUncertain(qint64 id, QString error) = 0;
  // The row's outcome and the report the service must hear of it, in one transaction: after
  // a crash both are stored or neither is, and a mark that finds the row settled stores
  // neither. No report: the mark alone.
  virtual QCoro::Task<void> markWithReport(qint64 id, POSLocalQueueMark mark,
                                           std::optional<POSLocalQueueSyncAction> report) = 0;
  virtual QCoro::Task<void> recoverStaleProcessing(POSLocalQueueType type,
                                                   QDateTime staleBefore) = 0;
  virtual QCoro::Task<void> discardInactiveRemotePrintJobs(QStringList activeDedupeKeys,
                                                           QDateTime createdBefore) = 0;
  virtual QCoro::Task<POSLocalQueueSummary> summary() = 0;
  // The row with this id, whatever its queue type.
  virtual QCoro::Task<std::optional<POSLocalQueueRow>> readRow(qint64 id) = 0;
};

class SqlPOSLocalQueueRepository : public POSLocalQueueRepository {
 public:
  explicit SqlPOSLocalQueueRepository(POSLocalDatabase& database,
                                      PosUtcClock clock = posSystemUtcClock());

  QCoro::Task<qint64> enqueuePrintJob(qint64 printJobId, qint64 dispatchGeneration,
                                      QString payloadJson) override;
  QCoro::Task<qint64> enqueueSyncAction(QString actionType, QString entityId, QString entityType,
                                        QString actionKey, QString payloadJson,
                                        int priority = kPosDefaultSyncActionPriority) override;
  // The same on the caller's open transaction: the row commits or rolls back with the act that
  // queues it.
  QCoro::Task<qint64> enqueueSyncAction(PosTransaction& transaction,
                                        POSLocalQueueSyncAction action);
  QCoro::Task<qint64> enqueueRealtimeAck(qint64 eventId) override;
  QCoro::Task<QList<qint64>> enqueueRealtimeAcks(QList<qint64> eventIds) override;
  QCoro::Task<QList<POSLocalQueueTask>> claimDue(
      int limit, QDateTime now, POSLocalQueueType type,
      std::optional<QStringList> dedupeKeys = std::nullopt) override;
  QCoro::Task<void> markSucceeded(qint64 id) override;
  QCoro::Task<void> markFailed(qint64 id, QString error, QDateTime retryAt,
                               int maxAttempts = kPosDefaultQueueMaxAttempts) override;
  QCoro::Task<void> markUncertain(qint64 id, QString error) override;
  QCoro::Task<void> markWithReport(qint64 id, POSLocalQueueMark mark,
                                   std::optional<POSLocalQueueSyncAction> report) override;
  QCoro::Task<void> recoverStaleProcessing(POSLocalQueueType type, QDateTime staleBefore) override;
  QCoro::Task<void> discardInactiveRemotePrintJobs(QStringList activeDedupeKeys,
                                                   QDateTime createdBefore) override;
  QCoro::Task<POSLocalQueueSummary> summary() override;
  QCoro::Task<std::optional<POSLocalQueueRow>> readRow(qint64 id) override;

 private:
  QCoro::Task<qint64> enqueue(QString dedupeKey, QString entityId, QString entityType,
                              QString payloadJson, int priority, POSLocalQueueType type,
                              qint64 eventId = 0);
  qint64 nowSeconds() const;

  POSLocalDatabase& database_;
  PosUtcClock clock_;
};

}  // namespace pos
