/*
 * Holds the fixed vocabulary of the queue: the stored texts of types and statuses, the lists of
 * control kinds, the dedupe keys, and the priority and entity type of known sync actions. The
 * repository converts enums and builds keys through these functions. The texts end up in database
 * rows, so a changed spelling or key format no longer matches rows already stored.
 */
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

#include <utility>

namespace pos {
namespace {

struct SyncActionKind {
  const char* type;
  const char* entityType;
  int priority;
  // A journal operation whose action takes another priority: a closed shift goes after the
  // orders and refunds of the shift, its opening before them.
  const char* otherOperation = nullptr;
  // Read only when otherOperation is set.
  int otherPriority = 0;
};

// claimDue takes higher numbers first, so a shift opening (30) goes before orders (20), refunds
// (15) and the shift's close (10).
const SyncActionKind kSyncActions[] = {
    {"print_job.complete", "print_job", kPosPrintJobCompletePriority},
    {"print_job.fail", "print_job", kPosPrintJobFailPriority},
    {"print_job.defer", "print_job", kPosPrintJobDeferPriority},
    {"fiscal.cash.sync", "local_cash", 20},
    {"fiscal.cash.resolve", "local_cash", 20},
    {"fiscal.cash.refund", "local_refund", 15},
    {"fiscal.cash.final-prepayment", "local_final_prepayment", 20},
    {"fiscal.order.source", "local_order", 20},
    {"fiscal.order.fulfillment", "local_fulfillment", 20},
    {"fiscal.order.mutation", "local_order_mutation", 20},
    {"fiscal.shift.sync", "local_shift", 30, "shift.close", 10},
    {"original_fiscal_replacement", "fiscal_document", 20},
    {"cloud_fiscal_replacement", "fiscal_document", 20},
};

// The match is exact, case included. The pointer leads into the static table and stays valid; an
// unknown type gives null.
const SyncActionKind* syncAction(const QString& type) {
  for (const SyncActionKind& kind : kSyncActions)
    if (type == QLatin1String(kind.type)) return &kind;
  return nullptr;
}

// Indexed by the enum's number, as are the two arrays below, so their order must follow the enums.
const char* const kTypeValues[] = {"print_job", "realtime_ack", "sync_action"};
const char* const kTypeNames[] = {"printJob", "realtimeAck", "syncAction"};
// The repository's SQL spells these same texts out, so a change must be made in both places.
const char* const kStatusValues[] = {"pending", "processing", "succeeded", "failed", "uncertain"};

}  // namespace

QString posLocalQueueTypeValue(POSLocalQueueType type) {
  return QLatin1String(kTypeValues[static_cast<int>(type)]);
}

POSLocalQueueType posLocalQueueTypeFromValue(const QString& value) {
  // The bound must grow with kTypeValues.
  for (int i = 0; i < 3; ++i)
    if (value == QLatin1String(kTypeValues[i])) return static_cast<POSLocalQueueType>(i);
  // Control kinds end here too, so callers that care must check the text first.
  return POSLocalQueueType::syncAction;
}

QString posLocalQueueTypeText(POSLocalQueueType type) {
  return QStringLiteral("POSLocalQueueType.") + QLatin1String(kTypeNames[static_cast<int>(type)]);
}

QString posLocalQueueStatusValue(POSLocalQueueStatus status) {
  return QLatin1String(kStatusValues[static_cast<int>(status)]);
}

POSLocalQueueStatus posLocalQueueStatusFromValue(const QString& value) {
  for (int i = 0; i < 5; ++i)
    if (value == QLatin1String(kStatusValues[i])) return static_cast<POSLocalQueueStatus>(i);
  return POSLocalQueueStatus::pending;
}

QString posLocalQueueStatusText(POSLocalQueueStatus status) {
  return QStringLiteral("POSLocalQueueStatus.") + posLocalQueueStatusValue(status);
}

// The summary skips these kinds entirely.
const QStringList& posPersistentQueueControlTypes() {
  static const QStringList types{
      kPosCloudHandoverControl,       kPosCloudInvoiceReplacementSourceControl,
      kPosCashFinalPrepaymentControl, kPosPrepaymentRoundingControl,
      kPosCloudFiscalCreateControl,   kPosFiscalIssuerTransitionControl,
      kPosShiftCommandOutcomeControl, kPosCashDrawerOpenControl,
  };
  return types;
}

const QStringList& posQueueControlTypes() {
  // Adds the one control that the summary still counts while uncertain. Claims and marks use this
  // full list, so they keep off it as well.
  static const QStringList types = [] {
    QStringList out = posPersistentQueueControlTypes();
    out << QLatin1String(kPosPrepaidConsumptionAdjustmentControl);
    return out;
  }();
  return types;
}

bool posIsPersistentQueueControl(const QString& queueType) {
  return posPersistentQueueControlTypes().contains(queueType);
}

const QStringList& posQueueWorkTypes() {
  static const QStringList types{kTypeValues[0], kTypeValues[1], kTypeValues[2]};
  return types;
}

QString posPrintJobDedupeKey(qint64 printJobId, qint64 dispatchGeneration) {
  QString key = QStringLiteral("print_job:") + QString::number(printJobId);
  // Job 12 with generation 3 gives "print_job:12:dispatch:3"; with generation 0 or below it gives
  // just "print_job:12".
  if (dispatchGeneration >= 1)
    key += QStringLiteral(":dispatch:") + QString::number(dispatchGeneration);
  return key;
}

QString posSyncActionDedupeKey(const QString& actionType, const QString& actionKey) {
  return QStringLiteral("sync_action:") + actionType + QLatin1Char(':') + actionKey;
}

QString posRealtimeAckDedupeKey(qint64 eventId) {
  return QStringLiteral("realtime_ack:") + QString::number(eventId);
}

int posSyncActionPriority(const QString& actionType, const QString& operationType) {
  const SyncActionKind* kind = syncAction(actionType);
  if (!kind) return kPosDefaultSyncActionPriority;
  // For "fiscal.shift.sync", the operation "shift.close" gives 10 and any other gives 30.
  if (kind->otherOperation && operationType == QLatin1String(kind->otherOperation))
    return kind->otherPriority;
  return kind->priority;
}

QString posSyncActionEntityType(const QString& actionType) {
  const SyncActionKind* kind = syncAction(actionType);
  // An unknown action gives a null string.
  return kind ? QLatin1String(kind->entityType) : QString();
}

}  // namespace pos
