/*
 * Checks that a JSON answer concerns the expected terminal, shift and command. The checks return
 * nothing: coming back without an exception is the proof, and the first mismatch throws
 * PosFormatError. Members are read through memberOf, which turns a missing member into null, so
 * values can be compared without testing for presence first. checkShiftCommandReceipt sends cash
 * movements to one check and opening or closing to another, while checkCurrentShiftAnswer judges
 * the plain "which shift is current" answer.
 */
#include "apps/pos/features/shifts/domain/shift_receipt.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/domain/shift_command.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// The result refers into `object`, so `object` must outlive it. A missing member and an explicit
// null look the same, and two missing members compare equal.
const ordered_json& memberOf(const ordered_json& object, const char* name) {
  static const ordered_json absent;
  if (!object.is_object()) return absent;
  auto it = object.find(name);
  return it == object.end() ? absent : *it;
}

bool isText(const ordered_json& value, const char* text) {
  return value.is_string() && value.get<std::string>() == text;
}

// The unsigned test comes first because is_number_integer is also true for unsigned values, and
// one above the qint64 maximum would read as negative there.
bool positiveNumber(const ordered_json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
  if (value.is_number_integer()) return value.get<qint64>() > 0;
  if (value.is_number_float()) return value.get<double>() > 0;
  return false;
}

[[noreturn]] void invalidReceipt(const ShiftCommand& command) {
  throw PosFormatError(command.isCashMovement()
                           ? QStringLiteral("Invalid original cash movement receipt")
                           : QStringLiteral("Invalid original shift receipt"));
}

void checkShiftReceipt(const ShiftCommand& command, const ordered_json& body,
                       const ordered_json& answer) {
  const auto scope = posParseJson(command.scopeKey.toUtf8());
  // The exact size of 4 is what makes the reads at 1 and 2 valid; the const operator[] does no
  // range check of its own.
  if (!scope || !scope->is_array() || scope->size() != 4) invalidReceipt(command);
  const ordered_json& restaurantId = (*scope)[1];
  const ordered_json& terminalId = (*scope)[2];
  const ordered_json& terminal = memberOf(answer, "terminal");
  if (!terminal.is_object() || memberOf(terminal, "id") != terminalId ||
      memberOf(terminal, "restaurant_id") != restaurantId)
    invalidReceipt(command);
  const ordered_json& shift = memberOf(answer, "shift");
  if (!shift.is_object() || memberOf(shift, "restaurant_id") != restaurantId ||
      memberOf(shift, "terminal_id") != terminalId)
    invalidReceipt(command);
  const bool close = command.action == QLatin1String(shift_action::kClose);
  if (!close && memberOf(shift, "opening_cash_minor") != memberOf(body, "opening_cash_minor"))
    invalidReceipt(command);
  if (close) {
    const ordered_json& counted = memberOf(shift, "counted_cash_minor");
    // A missing or null count stands for 0: it matches a body that counted 0 and fails one that
    // counted 1500.
    const ordered_json countedOrZero = counted.is_null() ? ordered_json(0) : counted;
    if (countedOrZero != memberOf(body, "counted_cash_minor")) invalidReceipt(command);
  }
  const ordered_json& id = memberOf(shift, "id");
  if (!positiveNumber(id)) invalidReceipt(command);
  const ordered_json& status = memberOf(shift, "status");
  if (!isText(status, "open") && !isText(status, "closed")) invalidReceipt(command);
  // Closing must come back with the commanded shift, already closed. For an opening, either status
  // passes and the id only has to be positive.
  if (close && (id != ordered_json(command.shiftId) || !isText(status, "closed")))
    invalidReceipt(command);
}

void checkCashMovementReceipt(const ShiftCommand& command, const ordered_json& body,
                              const ordered_json& answer) {
  const ordered_json& id = memberOf(answer, "id");
  // positiveNumber alone would let 12.0 or 0.5 through; a movement id must be stored as an
  // integer.
  if (!id.is_number_integer() || !positiveNumber(id)) invalidReceipt(command);
  if (memberOf(answer, "shift_id") != ordered_json(command.shiftId)) invalidReceipt(command);
  // These four are compared with the body that was sent, while the shift id and event type are
  // compared with the command itself.
  for (const char* name : {"restaurant_id", "terminal_id", "amount_minor", "currency"}) {
    if (memberOf(answer, name) != memberOf(body, name)) invalidReceipt(command);
  }
  if (memberOf(answer, "event_type") != ordered_json(toUtf8String(command.action)))
    invalidReceipt(command);
}

}  // namespace

// A decimal 12.0 gives 12. Negative integers come back unchanged, so callers test for above 0, not
// for nonzero.
qint64 shiftIdOf(const ordered_json& shift) {
  const ordered_json& id = memberOf(shift, "id");
  if (id.is_number_unsigned()) {
    const auto value = id.get<std::uint64_t>();
    // 2^63 would wrap to a negative id, so anything past the qint64 maximum becomes 0.
    return value <= std::uint64_t(std::numeric_limits<qint64>::max()) ? qint64(value) : 0;
  }
  if (id.is_number_integer()) return id.get<qint64>();
  if (id.is_number_float()) {
    const double value = std::trunc(id.get<double>());
    // Clamped before converting: an out-of-range conversion is undefined.
    if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18) return 0;
    return qint64(value);
  }
  return 0;
}

void checkCurrentShiftAnswer(const ordered_json& answer, const ShiftFactSubject& subject) {
  if (!answer.is_object() || !answer.contains("shift")) {
    const ordered_json& terminal = memberOf(answer, "terminal");
    // Ids above 0 are required so that a default subject, whose ids are 0, cannot match a terminal
    // that reports 0.
    const bool proved = subject.authenticated && subject.terminalId > 0 &&
                        subject.restaurantId > 0 && terminal.is_object() &&
                        memberOf(terminal, "id") == ordered_json(subject.terminalId) &&
                        memberOf(terminal, "restaurant_id") == ordered_json(subject.restaurantId) &&
                        isText(memberOf(terminal, "status"), "active");
    if (!proved) throw PosFormatError(QStringLiteral("Missing current shift fact"));
    return;
  }
  // The const operator[] needs an existing key, which the contains test above guarantees.
  const ordered_json& shift = answer["shift"];
  if (shift.is_null()) return;
  // Reading before the is_object test is fine, as memberOf gives null for a non-object. "closing"
  // is accepted here but not in a command receipt.
  const ordered_json& status = memberOf(shift, "status");
  if (!shift.is_object() || shiftIdOf(shift) <= 0 ||
      !(isText(status, "open") || isText(status, "closing") || isText(status, "closed")))
    throw PosFormatError(QStringLiteral("Invalid current shift fact"));
}

void checkShiftCommandReceipt(const ShiftCommand& command, const ordered_json& body,
                              const ordered_json& answer) {
  if (!answer.is_object()) invalidReceipt(command);
  if (command.isCashMovement()) {
    checkCashMovementReceipt(command, body, answer);
  } else {
    checkShiftReceipt(command, body, answer);
  }
}

}  // namespace pos
