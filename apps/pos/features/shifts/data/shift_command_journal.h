// The journal of unconfirmed shift commands over pos_shift_commands: at most one row per staff
// scope, written before the command is sent and deleted only by its verified receipt, or moved
// into a kept record when the service refused it or a manager set a damaged row aside.
#pragma once

#include <QCoroTask>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/shifts/domain/shift_command.h"
#include "apps/pos/features/shifts/domain/shift_command_outcome.h"

namespace pos {

class POSLocalDatabase;

class ShiftCommandJournal {
 public:
  virtual ~ShiftCommandJournal() = default;
  // Stores the command unless its scope holds one; returns the scope's command afterwards.
  // PosStateError "Original shift operation unavailable" when nothing can be read back;
  // ShiftCommandDamagedError when the scope's row fails its checks.
  virtual QCoro::Task<ShiftCommand> prepare(ShiftCommand command) = 0;
  // The scope's command, or none; ShiftCommandDamagedError for a row that fails its checks.
  virtual QCoro::Task<std::optional<ShiftCommand>> read(QString scopeKey) = 0;
  // Deletes the scope's row if it still holds this command's key.
  virtual QCoro::Task<> acknowledge(ShiftCommand command) = 0;
  // The rows of other staff members on the scope's origin, restaurant and terminal, as stored
  // (whether or not they restore), in scope key order.
  virtual QCoro::Task<QList<StoredShiftCommandRow>> othersOnTerminal(QString scopeKey) = 0;
  // In one transaction: deletes the row exactly as given and writes the outcome record. False
  // when the row is no longer stored (nothing is written then).
  virtual QCoro::Task<bool> settle(StoredShiftCommandRow row, ShiftCommandOutcome outcome) = 0;
  // Whether any scope holds a command (an update must not be installed then).
  virtual QCoro::Task<bool> anyStored() = 0;
};

class SqlShiftCommandJournal : public ShiftCommandJournal {
 public:
  // `clock` gives the record rows their times (the system's UTC clock when empty).
  explicit SqlShiftCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                  std::function<QDateTime()> clock = {});

  QCoro::Task<ShiftCommand> prepare(ShiftCommand command) override;
  QCoro::Task<std::optional<ShiftCommand>> read(QString scopeKey) override;
  QCoro::Task<> acknowledge(ShiftCommand command) override;
  QCoro::Task<QList<StoredShiftCommandRow>> othersOnTerminal(QString scopeKey) override;
  QCoro::Task<bool> settle(StoredShiftCommandRow row, ShiftCommandOutcome outcome) override;
  QCoro::Task<bool> anyStored() override;

 private:
  std::shared_ptr<POSLocalDatabase> database_;
  std::function<QDateTime()> clock_;
};

// The update install guard's question: does the local database hold an unconfirmed shift
// command of any staff member? Database failures propagate (the guard then refuses).
QCoro::Task<bool> posShiftCommandBlocksInstall(std::shared_ptr<POSLocalDatabase> database);

}  // namespace pos
