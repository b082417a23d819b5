// The value types of the durable work queue: queue types and statuses with
// their stored texts, the task read from a row, dedupe keys, priorities, the
// summary, and the control kinds that share the table.
#pragma once

#include <QString>
#include <QStringList>

namespace pos {

enum class POSLocalQueueType { printJob, realtimeAck, syncAction };

// The text stored in `queue_type`.
QString posLocalQueueTypeValue(POSLocalQueueType type);
// Exact match of a stored text; anything else (a control kind too) is syncAction.
POSLocalQueueType posLocalQueueTypeFromValue(const QString& value);
// "POSLocalQueueType.printJob"
QString posLocalQueueTypeText(POSLocalQueueType type);

enum class POSLocalQueueStatus { pending, processing, succeeded, failed, uncertain };

QString posLocalQueueStatusValue(POSLocalQueueStatus status);
// Exact match; anything else is pending.
POSLocalQueueStatus posLocalQueueStatusFromValue(const QString& value);
// "POSLocalQueueStatus.uncertain"
QString posLocalQueueStatusText(POSLocalQueueStatus status);

// Control rows live in the queue table with a queue type of their own and stay
// out of every queue query, which filters by `queue_type`.
inline constexpr const char* kPosCloudHandoverControl = "original_cloud_handover_control_v1";
inline constexpr const char* kPosCloudInvoiceReplacementSourceControl =
    "cloud_invoice_replacement_source_control_v1";
inline constexpr const char* kPosCashFinalPrepaymentControl =
    "original_cash_final_prepayment_control_v1";
inline constexpr const char* kPosPrepaymentRoundingControl =
    "original_prepayment_rounding_control_v1";
inline constexpr const char* kPosCloudFiscalCreateControl = "pos_cloud_fiscal_create_control_v1";
inline constexpr const char* kPosFiscalIssuerTransitionControl =
    "fiscal_issuer_transition_control_v1";
inline constexpr const char* kPosPrepaidConsumptionAdjustmentControl =
    "prepaid-consumption-adjustment.v1";
// The kept record of a shift command that left its journal without a receipt.
inline constexpr const char* kPosShiftCommandOutcomeControl = "shift_command_outcome_v1";
// A manual cash drawer opening, kept from before it is sent until its answer is known.
inline constexpr const char* kPosCashDrawerOpenControl = "cash_drawer_open_command_v1";

// The persistent controls: never claimed, never counted, never marked.
const QStringList& posPersistentQueueControlTypes();
// Every control kind, the prepaid consumption adjustment included.
const QStringList& posQueueControlTypes();
bool posIsPersistentQueueControl(const QString& queueType);
// What the queue says when asked to mark a persistent control.
inline constexpr const char* kPosQueueControlRefusal =
    "Original control cannot be retried or cleared by the queue";

// The work types, whose rows the queue claims ("print_job", "realtime_ack",
// "sync_action").
const QStringList& posQueueWorkTypes();

struct POSLocalQueueTask {
  qint64 id = 0;
  POSLocalQueueType type = POSLocalQueueType::syncAction;
  POSLocalQueueStatus status = POSLocalQueueStatus::pending;
  QString dedupeKey;
  QString entityType;
  QString entityId;
  qint64 eventId = 0;
  QString payloadJson;
  qint64 attempts = 0;

  bool operator==(const POSLocalQueueTask&) const = default;
};

// "print_job:<id>", or "print_job:<id>:dispatch:<generation>" from generation 1.
QString posPrintJobDedupeKey(qint64 printJobId, qint64 dispatchGeneration);
// "sync_action:<action type>:<action key>"
QString posSyncActionDedupeKey(const QString& actionType, const QString& actionKey);
// "realtime_ack:<event id>"
QString posRealtimeAckDedupeKey(qint64 eventId);

// Claim order within one queue type: higher first, ties by creation time.
inline constexpr int kPosPrintJobPriority = 100;
inline constexpr int kPosPrintJobDeferPriority = 95;
inline constexpr int kPosPrintJobFailPriority = 90;
inline constexpr int kPosRealtimeAckPriority = 80;
inline constexpr int kPosPrintJobCompletePriority = 70;
inline constexpr int kPosDefaultSyncActionPriority = 20;
inline constexpr int kPosCloudHandoverControlPriority = -100;

// Priority and entity type of a sync action type; unknown types get 20 and "". A shift's action
// takes its priority by the journal operation it names ("shift.open" 30, "shift.close" 10).
int posSyncActionPriority(const QString& actionType, const QString& operationType = QString());
QString posSyncActionEntityType(const QString& actionType);

// Counts over every row whose queue type is not a control kind.
struct POSLocalQueueSummary {
  int pendingPrintJobs = 0;
  int pendingRealtimeAcks = 0;
  int pendingSyncActions = 0;
  int processing = 0;
  int needingAttention = 0;  // failed or uncertain

  // The waiting work every status screen counts: rows in status pending only.
  qint64 pendingCount() const {
    return qint64(pendingPrintJobs) + pendingRealtimeAcks + pendingSyncActions;
  }

  bool operator==(const POSLocalQueueSummary&) const = default;
};

}  // namespace pos
