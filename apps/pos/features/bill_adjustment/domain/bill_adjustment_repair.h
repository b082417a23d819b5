// Repair of a damaged bill adjustment row: what the row looked like when a step was planned
// (its revision), the bounded history of sealed audits, and the strict checks of what the
// service proves about the original request. A row is addressed only by its key's hash.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/checkout/domain/bill_adjustment_values.h"

namespace pos {

// At most this many audit entries; one place is kept free for the final audit of a stop.
inline constexpr int kAdjustmentRepairHistoryCapacity = 19;

struct BillAdjustmentRepairSnapshot {
  QString scopeKey;
  QString idempotencyKey;
  QString revision;       // SHA-256 hex of the compact repair view
  QString damagedRecord;  // the compact view without its history
  QString sealedRecovery;
};

// A damaged record as the service needs it, with the revision of the snapshot it was read from.
struct BillAdjustmentRepairReference : BillAdjustmentReconciliationReference {
  QString revision;
};

struct BillAdjustmentRepairPreview {
  BillAdjustmentRepairSnapshot snapshot;
  BillAdjustmentCommand command;
};

// What the service proved about a damaged record's original request.
class BillAdjustmentReconciliationEvidence {
 public:
  QString status;  // "succeeded", "not_recorded" or "requires_action"
  qint64 billId = 0;
  std::optional<qint64> amountMinor;  // positive; only for "succeeded"
  QString currency;
  QString originalKeyHash;
  QString requestFingerprint;
  std::optional<qint64> originalShiftId;
  std::optional<qint64> adjustmentId;
};

// What the service proved about the permanent stop of an unrecorded request.
class BillAdjustmentUnrecordedStopEvidence {
 public:
  QString status;  // "abandoned" or "requires_action"
  QString scopeKey;
  qint64 billId = 0;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  QString originalKeyHash;
  QString fenceFingerprint;
};

// The fixed, non-secret tags that keep each kind of sealed audit from opening as another.
enum class AdjustmentAuditPurpose { repair, reconciliation, stopIntent, stopAudit };
QString adjustmentAuditAssociatedData(AdjustmentAuditPurpose purpose, const QString& scopeKey,
                                      const QString& idempotencyKey, const QString& revision);

// 64 lower-case hexadecimal characters.
bool isAdjustmentHexDigest(const QString& text);
// PosFormatError "Invalid adjustment repair reference" unless both are such digests.
void validateRepairReference(const QString& scopeKey, const QString& keyHash);

// The entries of a stored history (a JSON text, null or a list), as a new list.
nlohmann::ordered_json adjustmentRepairHistory(const nlohmann::ordered_json& value);
// The history with the entry appended; PosStateError "Adjustment audit capacity exhausted".
nlohmann::ordered_json appendAdjustmentRepairAudit(const nlohmann::ordered_json& history,
                                                   const nlohmann::ordered_json& entry,
                                                   bool reserveFinalReceipt = false);

// The snapshot of a repair view (the eleven keys of a row, in order).
BillAdjustmentRepairSnapshot adjustmentRepairSnapshot(const nlohmann::ordered_json& view);

// The id a slot text of this scope names, when it is one.
std::optional<qint64> adjustmentInspectionIndexHint(const nlohmann::ordered_json& value,
                                                    const QString& scopeKey);
BillAdjustmentRepairReference reconciliationReference(const BillAdjustmentRepairSnapshot& snapshot);

BillAdjustmentReconciliationEvidence verifyReconciliationEvidence(
    const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference& reference,
    const RefundCommandContext& context, const QString& currency);
BillAdjustmentUnrecordedStopEvidence verifyUnrecordedStopEvidence(
    const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference& reference,
    const RefundCommandContext& context);

// PosFormatError "Invalid reconciliation audit" unless the entry is a sealed audit of one of
// the kinds, based on the snapshot's revision.
void validateEncryptedAdjustmentAudit(const nlohmann::ordered_json& entry,
                                      const BillAdjustmentRepairSnapshot& snapshot,
                                      const QStringList& allowedKinds);
void validateReconciliationAudit(const nlohmann::ordered_json& entry,
                                 const BillAdjustmentRepairSnapshot& snapshot);
void validateUnrecordedStopIntentAudit(const nlohmann::ordered_json& entry,
                                       const BillAdjustmentRepairSnapshot& snapshot);

}  // namespace pos
