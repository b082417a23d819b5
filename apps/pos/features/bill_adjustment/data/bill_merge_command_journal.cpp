/*
 * Records a bill merge before its outcome is known, so that a later request covering the same
 * order or bills gets the standing command back instead of a second one. A row counts as
 * unresolved while active_order is not null; acknowledge and abandon clear both active slots and
 * stamp acknowledged_at. The SQL journal does its work in steps handed to the local database,
 * while the memory journal keeps a vector of commands and a set of resolved keys behind the same
 * interface. Both go through the same validation, matching and staff number helpers, so a rule
 * changed there changes for both.
 */
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_journal_steps.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

using MergeSqlArgs = std::vector<PosSqlValue>;

// Whole seconds only, so two rows can share a created_at; the rowid in the lookup's ORDER BY
// settles such ties.
qint64 mergeJournalSeconds(const QDateTime& time) { return time.toSecsSinceEpoch(); }

// Building and validating both sit inside the try, so bad JSON and a broken rule surface as the
// same error, which carries the row's key for a later abandon.
BillMergeCommand decodeMergeRow(const POSBillMergeCommand& row) {
  const PosAcceptedNote acceptedInput("BillMergeCommandJournal.decodeMergeRow", row);
  try {
    BillMergeCommand command(row.commandKey, row.scopeKey, row.orderId, row.targetBillId,
                             decodeBillMergeSourcesJson(row.sourceBillIdsJson), row.shiftId,
                             row.reason);
    validateBillMergeCommand(command);
    return command;
  } catch (const std::exception&) {
    throw BillMergeCommandUnreadable(row.commandKey);
  }
}

// Oldest first; rows of one second in the order they were written.
std::optional<BillMergeCommand> findUnresolvedMerge(PosSqlConnection& c, qint64 orderId,
                                                    const QString& scopeKey,
                                                    const QList<qint64>& targetBillIds) {
  // The query narrows by scope only; order and bills are matched in C++ because the sources are
  // stored as JSON text.
  const auto rows = c.selectRows<POSBillMergeCommand>(
      QStringLiteral("WHERE scope_key = ? AND active_order IS NOT NULL "
                     "ORDER BY created_at ASC, rowid ASC"),
      MergeSqlArgs{scopeKey});
  // Decoding comes before matching, so an unreadable row stops the search even if it belongs to
  // another order. Rows after the first match are not decoded: with a match in row 1 and a broken
  // row 2, row 1 is returned.
  for (const POSBillMergeCommand& row : rows) {
    BillMergeCommand command = decodeMergeRow(row);
    if (billMergeMatches(command, orderId, targetBillIds)) return command;
  }
  return std::nullopt;
}

// The command that stands for `command` once a holder was found.
BillMergeCommand standingMerge(const BillMergeCommand& found, const BillMergeCommand& command) {
  // One key must always mean one merge. A holder under another key is returned as it is: a request
  // K2 that meets an unresolved K1 gets K1, so the caller has to compare keys to learn whose
  // command stands.
  if (found.key() == command.key() && !sameBillMergeIntent(found, command))
    throw PosStateError(QStringLiteral("Bill merge command key body conflict"));
  return found;
}

// Expects trimmed input, which both abandon methods supply, so a number of blanks counts as
// missing. The comparison ignores case: "a7" and "A7" are one person.
void requireStaff(const QString& cashier, const QString& manager) {
  if (manager.isEmpty())
    throw PosArgumentError(QStringLiteral("An abandon needs the manager's staff number"));
  if (cashier.isEmpty())
    throw PosArgumentError(QStringLiteral("An abandon needs the cashier's staff number"));
  if (cashier.toUpper() == manager.toUpper())
    throw PosArgumentError(QStringLiteral("An abandon needs a manager other than the cashier"));
}

// A cell of a row that may not decode, read whatever its type.
QString mergeLooseText(const PosSqlValue& value) {
  // The cell may hold another type than text, and abandon must still be able to keep its content.
  // Null falls through to an empty string.
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  if (const auto* number = std::get_if<qint64>(&value)) return QString::number(*number);
  if (const auto* real = std::get_if<double>(&value)) return QString::number(*real);
  if (const auto* bytes = std::get_if<QByteArray>(&value)) return QString::fromUtf8(*bytes);
  return {};
}

}  // namespace

SqlBillMergeCommandJournal::SqlBillMergeCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                                       std::function<QDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  // Filled in once here, so the methods can call clock_ without testing it; calling an empty
  // std::function throws.
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Every statement's task is named before it is awaited (GCC 12 destroys a temporary inside a
// co_await expression twice).

QCoro::Task<BillMergeCommand> SqlBillMergeCommandJournal::prepare(BillMergeCommand command) {
  validateBillMergeCommand(command);
  // The local copy keeps the database alive while the coroutine is suspended, even if the journal
  // itself is released meanwhile.
  auto database = database_;
  // Read before the step is queued, so created_at is the time of the request and not of the write.
  const qint64 createdAt = mergeJournalSeconds(clock_());
  std::function<BillMergeCommand(PosSqlConnection&)> step =
      [command, createdAt](PosSqlConnection& c) -> BillMergeCommand {
    const QList<qint64> bills = command.billIds();
    // An earlier holder wins and nothing is inserted.
    if (auto found = findUnresolvedMerge(c, command.orderId(), command.scopeKey(), bills))
      return standingMerge(*found, command);
    // OR IGNORE turns a uniqueness conflict into no change instead of an error; the lookup that
    // follows decides what the outcome was.
    c.execute(QStringLiteral("INSERT OR IGNORE INTO pos_bill_merge_commands (command_key, "
                             "scope_key, active_order, active_target, order_id, "
                             "target_bill_id, source_bill_ids_json, shift_id, reason, "
                             "created_at, acknowledged_at) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)"),
              MergeSqlArgs{command.key(), command.scopeKey(), command.activeOrderSlot(),
                           command.activeTargetSlot(), command.orderId(), command.targetBillId(),
                           billMergeSourcesJson(command), command.shiftId(), command.reason(),
                           createdAt});
    // Reading back shows what really stands. If the insert was ignored because of a row already
    // resolved, the lookup skips that row, finds nothing, and the request is refused rather than
    // reported as stored.
    const auto again = findUnresolvedMerge(c, command.orderId(), command.scopeKey(), bills);
    if (!again) throw PosStateError(QStringLiteral("Bill merge command already resolved"));
    return standingMerge(*again, command);
  };
  QCoro::Task<BillMergeCommand> transaction = posJournalWriteStep(database, std::move(step));
  BillMergeCommand stored = co_await transaction;
  co_return stored;
}

// Hands over the same search that prepare uses, so both agree on which command comes first and
// both fail on an unreadable row.
QCoro::Task<std::optional<BillMergeCommand>> SqlBillMergeCommandJournal::findUnresolved(
    qint64 orderId, QString scopeKey, QList<qint64> targetBillIds) {
  return posJournalFindUnresolved<BillMergeCommand>(database_, &findUnresolvedMerge, orderId,
                                                    std::move(scopeKey), std::move(targetBillIds));
}

QCoro::Task<> SqlBillMergeCommandJournal::acknowledge(QString scopeKey, QString commandKey) {
  auto database = database_;
  const qint64 now = mergeJournalSeconds(clock_());
  std::function<void(PosSqlConnection&)> step = [scopeKey, commandKey, now](PosSqlConnection& c) {
    // The active_order condition makes a repeat harmless: a second acknowledge matches no row, so
    // the first acknowledged_at stays.
    c.execute(QStringLiteral("UPDATE pos_bill_merge_commands SET active_order = NULL, "
                             "active_target = NULL, acknowledged_at = ? WHERE scope_key = ? AND "
                             "command_key = ? AND active_order IS NOT NULL"),
              MergeSqlArgs{now, scopeKey, commandKey});
  };
  QCoro::Task<> running = database->run(std::move(step));
  co_await running;
}

QCoro::Task<> SqlBillMergeCommandJournal::abandon(QString scopeKey, QString commandKey,
                                                  QString cashierStaffNo, QString managerStaffNo) {
  const QString cashier = posTrim(cashierStaffNo);
  const QString manager = posTrim(managerStaffNo);
  // Checked before the database is touched, so a refused abandon leaves the row unresolved.
  requireStaff(cashier, manager);
  auto database = database_;
  // Cut to whole seconds so that the record and the acknowledged_at column agree: 10:15:30.750
  // becomes 10:15:30 in both.
  const QDateTime now = QDateTime::fromSecsSinceEpoch(mergeJournalSeconds(clock_()), Qt::UTC);
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [scopeKey, commandKey, cashier, manager, now](PosTransaction& tx) -> QCoro::Task<void> {
    std::function<void(PosSqlConnection&)> step = [scopeKey, commandKey, cashier, manager,
                                                   now](PosSqlConnection& c) {
      // Selects the raw column instead of going through decodeMergeRow, which would throw on the
      // very rows this method has to release.
      const auto rows = c.select(QStringLiteral("SELECT source_bill_ids_json FROM "
                                                "pos_bill_merge_commands WHERE scope_key = ? AND "
                                                "command_key = ? AND active_order IS NOT NULL"),
                                 MergeSqlArgs{scopeKey, commandKey});
      if (rows.empty())
        throw PosStateError(QStringLiteral("Unresolved bill merge command not found"));
      // The reason stays; the abandon record takes the sources' text and keeps it inside.
      const QString record =
          billMergeAbandonRecordText(cashier, manager, now, mergeLooseText(rows.front().at(0)));
      // The record replaces text that decodeMergeRow expects to be a source list, so the slots
      // must be cleared in the same statement; otherwise the next lookup in the scope would fail
      // on this row.
      c.execute(QStringLiteral("UPDATE pos_bill_merge_commands SET active_order = NULL, "
                               "active_target = NULL, source_bill_ids_json = ?, "
                               "acknowledged_at = ? WHERE scope_key = ? AND command_key = ?"),
                MergeSqlArgs{record, now.toSecsSinceEpoch(), scopeKey, commandKey});
    };
    QCoro::Task<> running = tx.run(std::move(step));
    co_await running;
  };
  // The select and the update share one write transaction, so the row found unresolved is still
  // unresolved when it is overwritten, and the update needs no active_order condition.
  QCoro::Task<> transaction = database->transaction(std::move(body), PosTransactionKind::Write);
  co_await transaction;
}

QString billMergeAbandonRecordText(const QString& cashierStaffNo, const QString& managerStaffNo,
                                   const QDateTime& abandonedAt, const QString& sourceBillIdsJson) {
  // ordered_json keeps the fields in the order they are added; the plain json type would sort them
  // by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = 1;
  out["abandoned_at"] = toUtf8String(posFormatIso8601(abandonedAt.toUTC()));
  out["cashier_staff_no"] = toUtf8String(cashierStaffNo);
  out["manager_staff_no"] = toUtf8String(managerStaffNo);
  // Stored as a string and not parsed, so even broken text survives: [12,15] is written as
  // "[12,15]" and a cut-off [12,1 as "[12,1".
  out["source_bill_ids_json"] = toUtf8String(sourceBillIdsJson);
  return fromUtf8String(posCompactJson(out));
}

// --- The demo session's journal.

std::optional<BillMergeCommand> MemoryBillMergeCommandJournal::lookup(
    qint64 orderId, const QString& scopeKey, const QList<qint64>& billIds) const {
  // Insertion order gives oldest first, as the SQL query does.
  for (const BillMergeCommand& command : commands_) {
    if (command.scopeKey() != scopeKey || acknowledged_.contains(command.key())) continue;
    if (billMergeMatches(command, orderId, billIds)) return command;
  }
  return std::nullopt;
}

QCoro::Task<BillMergeCommand> MemoryBillMergeCommandJournal::prepare(BillMergeCommand command) {
  validateBillMergeCommand(command);
  const auto found = lookup(command.orderId(), command.scopeKey(), command.billIds());
  if (found) co_return standingMerge(*found, command);
  // Reached when no unresolved command matches. The key is compared without its scope, so a key
  // used in one scope is refused in another, which acknowledged_ relies on because it holds bare
  // keys.
  for (const BillMergeCommand& stored : commands_)
    if (stored.key() == command.key())
      throw PosStateError(QStringLiteral("Bill merge command already resolved"));
  commands_.push_back(command);
  co_return command;
}

QCoro::Task<std::optional<BillMergeCommand>> MemoryBillMergeCommandJournal::findUnresolved(
    qint64 orderId, QString scopeKey, QList<qint64> targetBillIds) {
  std::optional<BillMergeCommand> found = lookup(orderId, scopeKey, targetBillIds);
  co_return found;
}

QCoro::Task<> MemoryBillMergeCommandJournal::acknowledge(QString scopeKey, QString commandKey) {
  // The scope is tested here because the set does not record it; inserting a key twice changes
  // nothing.
  for (const BillMergeCommand& stored : commands_)
    if (stored.key() == commandKey && stored.scopeKey() == scopeKey)
      acknowledged_.insert(commandKey);
  co_return;
}

// Follows the SQL rules for staff numbers and for a missing row, but writes no abandon record: the
// numbers are checked and then dropped.
QCoro::Task<> MemoryBillMergeCommandJournal::abandon(QString scopeKey, QString commandKey,
                                                     QString cashierStaffNo,
                                                     QString managerStaffNo) {
  requireStaff(posTrim(cashierStaffNo), posTrim(managerStaffNo));
  for (const BillMergeCommand& stored : commands_) {
    // Resolved commands are passed over, so a second abandon of the same key ends in the error
    // below.
    if (stored.key() != commandKey || stored.scopeKey() != scopeKey ||
        acknowledged_.contains(commandKey))
      continue;
    acknowledged_.insert(commandKey);
    co_return;
  }
  throw PosStateError(QStringLiteral("Unresolved bill merge command not found"));
}

QCoro::Task<bool> posBillMergeBlocksInstall(std::shared_ptr<BillMergeCommandJournal> journal,
                                            QString scopeKey) {
  if (!journal) throw PosArgumentError(QStringLiteral("A bill merge journal is required"));
  // Order 0 with no bills asks for any unresolved command of the scope, so one open merge is
  // enough to block.
  QCoro::Task<std::optional<BillMergeCommand>> finding = journal->findUnresolved(0, scopeKey, {});
  const std::optional<BillMergeCommand> found = co_await finding;
  co_return found.has_value();
}

}  // namespace pos
