/*
 * Derives changed copies of the shift snapshot and reads values out of its loosely typed JSON. The
 * readers check the object's shape first, so an absent shift reads as not open, with an empty
 * number and zero amounts.
 */
#include "apps/pos/features/shifts/application/shift_state.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/domain/shift_receipt.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

ShiftState ShiftState::loadingState() {
  ShiftState state;
  state.loading = true;
  return state;
}

ShiftState ShiftState::copyWith(const ShiftStateChange& c) const {
  ShiftState s = *this;
  // An engaged but empty error erases the old text, while an unset one keeps it.
  auto take = [](auto& field, const auto& value) {
    if (value) field = *value;
  };
  take(s.busy, c.busy);
  take(s.error, c.error);
  take(s.errorCode, c.errorCode);
  take(s.loading, c.loading);
  take(s.recoveryBlocked, c.recoveryBlocked);
  take(s.statusVerified, c.statusVerified);
  if (c.pending) s.pending = c.pending;
  // Clearing runs after setting, so a change carrying both ends without a pending command; damaged
  // and foreign follow the same order.
  if (c.clearPending) s.pending.reset();
  if (c.damaged) s.damaged = c.damaged;
  if (c.clearDamaged) s.damaged.reset();
  if (c.foreign) s.foreign = c.foreign;
  if (c.clearForeign) s.foreign.reset();
  return s;
}

bool ShiftState::isOpen() const {
  if (!shift || !shift->is_object()) return false;
  auto status = shift->find("status");
  // A shift object without a status, or with a null one, counts as open.
  if (status == shift->end() || status->is_null()) return true;
  return status->is_string() && status->get<std::string>() == "open";
}

qint64 ShiftState::shiftId() const { return shift ? shiftIdOf(*shift) : 0; }

QString ShiftState::shiftNo() const {
  if (!shift || !shift->is_object()) return {};
  auto number = shift->find("shift_no");
  if (number == shift->end()) return {};
  if (number->is_string()) return fromUtf8String(number->get<std::string>());
  if (number->is_number_integer()) return QString::number(number->get<qint64>());
  return {};
}

qint64 ShiftState::expectedCashMinor() const {
  if (!shift || !shift->is_object()) return 0;
  auto cash = shift->find("expected_cash_minor");
  if (cash == shift->end() || !cash->is_number_integer()) return 0;
  // The conversion would wrap here: 9223372036854775808 would come out negative, so it reads as 0.
  if (cash->is_number_unsigned() && cash->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return 0;
  return cash->get<qint64>();
}

}  // namespace pos
