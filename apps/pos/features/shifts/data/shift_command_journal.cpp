/*
 * Keeps the unconfirmed shift command of each staff scope until its outcome is known. A command
 * enters through prepare and leaves either through acknowledge, which just deletes it, or through
 * settle, which replaces it with an outcome record in the local queue table. Reads by scope
 * rebuild and check the command, whereas othersOnTerminal and settle work on raw rows, so a row
 * that fails its checks can still be listed and moved. Statements run inside closures handed to
 * the database, which capture their values by copy because they outlive the calling expression.
 */
#include "apps/pos/features/shifts/data/shift_command_journal.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_journal_steps.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

namespace {

using Args = std::vector<PosSqlValue>;

// Returns the columns unchecked, so that a damaged row can be carried along inside the error that
// reports it.
std::optional<StoredShiftCommandRow> storedRow(PosSqlConnection& c, const QString& scopeKey) {
  const auto rows =
      c.selectRows<POSShiftCommand>(QStringLiteral("WHERE scope_key = ?"), Args{scopeKey});
  if (rows.empty()) return std::nullopt;
  const POSShiftCommand& row = rows.front();
  return StoredShiftCommandRow{row.scopeKey, row.commandKey, row.action, row.shiftId,
                               row.requestJson};
}

// Every check failure of a stored row is reported with the row, whatever its kind.
std::optional<ShiftCommand> restoredRow(PosSqlConnection& c, const QString& scopeKey) {
  // No row and a bad row are kept apart: the first gives an empty result, the second throws. A
  // caller must not read the exception as "nothing pending".
  const auto row = storedRow(c, scopeKey);
  if (!row) return std::nullopt;
  try {
    return ShiftCommand::restore(row->action, row->commandKey, row->scopeKey, row->shiftId,
                                 row->requestJson);
  } catch (const PosError& error) {
    throw ShiftCommandDamagedError(*row, error.message());
  }
}

}  // namespace

SqlShiftCommandJournal::SqlShiftCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                               std::function<QDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Every statement's task is named before it is awaited: GCC 12 destroys temporaries with a
// destructor inside a co_await expression twice.

QCoro::Task<ShiftCommand> SqlShiftCommandJournal::prepare(ShiftCommand command) {
  // Copied so that the database survives the suspension without relying on this object.
  auto database = database_;
  std::function<std::optional<ShiftCommand>(PosSqlConnection&)> step = [command](
                                                                           PosSqlConnection& c) {
    // An existing row of the scope wins over the new command. If the scope holds key k1 and k2 is
    // prepared, k1 stays and is what the caller gets back. No comparison is made here, so the
    // caller has to check the returned command before sending anything.
    c.insert(POSShiftCommandsCompanion::insert(command.scopeKey, command.commandKey, command.action,
                                               command.shiftId, command.requestJson),
             PosInsertMode::OrIgnore);
    return restoredRow(c, command.scopeKey);
  };
  QCoro::Task<std::optional<ShiftCommand>> transaction =
      posJournalWriteStep(database, std::move(step));
  const std::optional<ShiftCommand> stored = co_await transaction;
  if (!stored) throw PosStateError(QStringLiteral("Original shift operation unavailable"));
  co_return *stored;
}

// Throws ShiftCommandDamagedError for a row that fails its checks, with the raw row attached for a
// later settle.
QCoro::Task<std::optional<ShiftCommand>> SqlShiftCommandJournal::read(QString scopeKey) {
  auto database = database_;
  std::function<std::optional<ShiftCommand>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) { return restoredRow(c, scopeKey); };
  QCoro::Task<std::optional<ShiftCommand>> running = database->run(std::move(step));
  co_return co_await running;
}

QCoro::Task<> SqlShiftCommandJournal::acknowledge(ShiftCommand command) {
  auto database = database_;
  std::function<void(PosSqlConnection&)> step = [command](PosSqlConnection& c) {
    // Matching the key as well as the scope protects a newer command: a late answer for k1 deletes
    // nothing once the scope holds k2.
    c.execute(QStringLiteral("DELETE FROM pos_shift_commands WHERE scope_key = ? AND "
                             "command_key = ?"),
              Args{command.scopeKey, command.commandKey});
  };
  QCoro::Task<> running = database->run(std::move(step));
  co_await running;
}

QCoro::Task<QList<StoredShiftCommandRow>> SqlShiftCommandJournal::othersOnTerminal(
    QString scopeKey) {
  auto database = database_;
  // One row per staff scope: the table stays as small as the terminal's staff.
  std::function<QList<StoredShiftCommandRow>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) {
        QList<StoredShiftCommandRow> out;
        for (const POSShiftCommand& row :
             c.selectRows<POSShiftCommand>(QStringLiteral("ORDER BY scope_key"))) {
          // An empty answer means the row is not another staff member's on this terminal, which
          // leaves out the asking scope's own row. The rule lives in that function, so the filter
          // runs here and not in the SQL.
          if (shiftScopeOtherStaffOnTerminal(scopeKey, row.scopeKey).isEmpty()) continue;
          // Handed on without restoring, so one damaged row does not make the whole listing fail.
          out.append(StoredShiftCommandRow{row.scopeKey, row.commandKey, row.action, row.shiftId,
                                           row.requestJson});
        }
        return out;
      };
  QCoro::Task<QList<StoredShiftCommandRow>> running = database->run(std::move(step));
  co_return co_await running;
}

QCoro::Task<bool> SqlShiftCommandJournal::settle(StoredShiftCommandRow row,
                                                 ShiftCommandOutcome outcome) {
  auto database = database_;
  // The outcome keeps its own time when it has one; the clock fills in only an invalid one. The
  // row's timestamps below use the current time in either case, so the two can differ.
  if (!outcome.at.isValid()) outcome.at = clock_();
  const qint64 now = clock_().toSecsSinceEpoch();
  const QString payload = shiftCommandOutcomePayload(row, outcome);
  std::function<bool(PosSqlConnection&)> step = [row, payload, now](PosSqlConnection& c) {
    // All five columns must still match what the caller saw. If the row was changed or already
    // removed in the meantime, nothing is deleted, no record is written and the answer is false.
    const int deleted = c.execute(
        QStringLiteral("DELETE FROM pos_shift_commands WHERE scope_key = ? AND command_key = ? "
                       "AND action = ? AND shift_id = ? AND request_json = ?"),
        Args{row.scopeKey, row.commandKey, row.action, row.shiftId, row.requestJson});
    if (deleted == 0) return false;
    // A plain insert: a record already under this key rolls the move back, so nothing is
    // ever dropped unrecorded.
    c.execute(
        QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, "
                       "entity_type, entity_id, payload_json, priority, available_at, "
                       "created_at, updated_at) VALUES (?, ?, 'shift_command', ?, ?, 0, "
                       "?, ?, ?)"),
        Args{QString::fromLatin1(kShiftCommandOutcomeControl),
             shiftCommandOutcomeDedupeKey(row.commandKey), row.commandKey, payload, now, now, now});
    return true;
  };
  // Delete and insert have to share this one write step; run separately, a failure between them
  // could lose the command without a record.
  QCoro::Task<bool> transaction = posJournalWriteStep(database, std::move(step));
  co_return co_await transaction;
}

// Asks across all scopes, not only the signed-in one.
QCoro::Task<bool> SqlShiftCommandJournal::anyStored() {
  QCoro::Task<bool> asking = posShiftCommandBlocksInstall(database_);
  co_return co_await asking;
}

QCoro::Task<bool> posShiftCommandBlocksInstall(std::shared_ptr<POSLocalDatabase> database) {
  // This is a coroutine, so the exception reaches whoever awaits the task, not the line that calls
  // it.
  if (!database) throw PosArgumentError(QStringLiteral("A local database is required"));
  std::function<bool(PosSqlConnection&)> step = [](PosSqlConnection& c) {
    // Only the existence of a row is tested and its contents are not checked, so a damaged command
    // counts as well.
    const auto found = c.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pos_shift_commands)"));
    const auto* value = found ? std::get_if<qint64>(&*found) : nullptr;
    // EXISTS yields 1 or 0, so an empty table gives 0 and the answer false.
    return value && *value != 0;
  };
  QCoro::Task<bool> running = database->run(std::move(step));
  co_return co_await running;
}

}  // namespace pos
