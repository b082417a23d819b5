/*
 * Writes a stored row and the way it ended as one JSON record, under a dedupe key that depends on
 * the command key alone, so a command has the same key whether it was refused or set aside.
 */
#include "apps/pos/features/shifts/domain/shift_command_outcome.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

QString shiftCommandOutcomeDedupeKey(const QString& commandKey) {
  return QStringLiteral("shift_command_outcome:") + commandKey;
}

QString shiftCommandOutcomePayload(const StoredShiftCommandRow& row,
                                   const ShiftCommandOutcome& outcome) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["scope_key"] = toUtf8String(row.scopeKey);
  record["command_key"] = toUtf8String(row.commandKey);
  record["action"] = toUtf8String(row.action);
  record["shift_id"] = row.shiftId;
  // The body goes in as a string, not as nested JSON, so one that does not parse is still
  // recorded.
  record["request_json"] = toUtf8String(row.requestJson);
  const bool setAside = outcome.kind == ShiftCommandOutcome::Kind::setAside;
  record["outcome"] = setAside ? "set_aside" : "refused";
  record["code"] = toUtf8String(outcome.code);
  record["message"] = toUtf8String(outcome.message);
  record["staff_no"] = toUtf8String(outcome.staffNo);
  // A refused record has no such member, even if managerStaffNo is filled in.
  if (setAside) record["manager_staff_no"] = toUtf8String(outcome.managerStaffNo);
  record["recorded_at"] = toUtf8String(posFormatIso8601(outcome.at.toUTC()));
  return fromUtf8String(posCompactJson(record));
}

}  // namespace pos
