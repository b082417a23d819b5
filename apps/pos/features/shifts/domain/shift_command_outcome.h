// How a shift command left the journal without a receipt: refused by the service, or a damaged
// row set aside under a manager's check. The record is kept for good as a persistent control row
// of the local queue table.
#pragma once

#include <QDateTime>
#include <QString>

#include "apps/pos/features/shifts/domain/shift_command.h"
#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {

// The queue type of the record.
inline constexpr const char* kShiftCommandOutcomeControl = kPosShiftCommandOutcomeControl;

struct ShiftCommandOutcome {
  enum class Kind { refused, setAside };
  Kind kind = Kind::refused;
  QString code;            // the service's code, or the reason the row failed its checks
  QString message;         // the service's message, or the check's text
  QString staffNo;         // who made the command (refused) or asked to set it aside
  QString managerStaffNo;  // set aside: the manager who checked it
  QDateTime at;            // UTC
};

// "shift_command_outcome:" + the command key.
QString shiftCommandOutcomeDedupeKey(const QString& commandKey);

// The five columns of the row, then "outcome" ("refused" or "set_aside"), "code", "message",
// "staff_no", "manager_staff_no" (set aside only) and "recorded_at", as compact JSON.
QString shiftCommandOutcomePayload(const StoredShiftCommandRow& row,
                                   const ShiftCommandOutcome& outcome);

}  // namespace pos
