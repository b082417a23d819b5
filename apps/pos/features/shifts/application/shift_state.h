// What the shift screens and guards read about the current shift of the signed-in staff
// session: the service's shift object, whether it was verified, the unconfirmed command of the
// staff scope, and whether the journal could not be used.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/shifts/domain/shift_command.h"

namespace pos {

// A stored command that fails its checks: it cannot be sent again, only set aside.
struct DamagedShiftCommand {
  StoredShiftCommandRow row;
  QString reason;  // the check's text

  friend bool operator==(const DamagedShiftCommand&, const DamagedShiftCommand&) = default;
};

// An unconfirmed command of another staff member on this terminal: only they may send it again;
// the staff member signed in now sees it and may have a manager set it aside.
struct ForeignShiftCommand {
  StoredShiftCommandRow row;
  QString staffNo;  // whose command it is

  friend bool operator==(const ForeignShiftCommand&, const ForeignShiftCommand&) = default;
};

struct ShiftStateChange;

struct ShiftState {
  // The service's current shift object as answered under "shift"; null when there is none.
  std::shared_ptr<const nlohmann::ordered_json> shift;
  bool loading = false;
  bool busy = false;
  QString error;
  // The service's code when `error` is the message of a refused or failed request; the
  // screens show its text in their language.
  QString errorCode;
  std::optional<ShiftCommand> pending;
  bool recoveryBlocked = false;
  bool statusVerified = false;
  std::optional<DamagedShiftCommand> damaged;
  // The terminal's shift is one for all its staff: another staff member's unconfirmed
  // operation holds it too.
  std::optional<ForeignShiftCommand> foreign;

  static ShiftState idle() { return {}; }
  static ShiftState loadingState();

  // The shift is only replaced by a completed refresh or dropped by a reset.
  ShiftState copyWith(const ShiftStateChange& change) const;

  bool isOpen() const;
  qint64 shiftId() const;
  QString shiftNo() const;
  // The shift's "expected_cash_minor" as an integer, 0 when absent.
  qint64 expectedCashMinor() const;
  // A screen must show the recovery dialog instead of its own content.
  bool needsRecovery() const {
    return pending.has_value() || recoveryBlocked || damaged || foreign;
  }
};

struct ShiftStateChange {
  std::optional<bool> busy = std::nullopt;
  bool clearPending = false;
  std::optional<QString> error = std::nullopt;
  std::optional<QString> errorCode = std::nullopt;
  std::optional<bool> loading = std::nullopt;
  std::optional<ShiftCommand> pending = std::nullopt;
  std::optional<bool> recoveryBlocked = std::nullopt;
  std::optional<bool> statusVerified = std::nullopt;
  bool clearDamaged = false;
  std::optional<DamagedShiftCommand> damaged = std::nullopt;
  bool clearForeign = false;
  std::optional<ForeignShiftCommand> foreign = std::nullopt;
};

}  // namespace pos
