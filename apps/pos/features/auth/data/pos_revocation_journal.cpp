/*
 * Runs the journal's operations as SQL on one table and turns its rows into records. Each method
 * packs its arguments into a closure, hands it to the database as a task and awaits that; prepare
 * alone uses a transaction, because it inserts and then reads back. The two updates match
 * unconfirmed rows only, so a failure reported late cannot undo a confirmation.
 */
#include "apps/pos/features/auth/data/pos_revocation_journal.h"

#include <QTimeZone>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

namespace {

using Args = std::vector<PosSqlValue>;

// A row without a retry time keeps none, which a send run takes as due at once unless the row
// needs action.
POSRevocationRecord decode(const POSSessionRevocationRow& row) {
  POSRevocationRecord record;
  record.commandKey = row.commandKey;
  record.sealedRequest = row.sealedRequest;
  record.confirmed = row.confirmed;
  record.needsAction = row.needsAction;
  record.attempts = row.attempts;
  if (row.retryAt) record.retryAt = row.retryAt->toUTC();
  return record;
}

// Taking the first row is enough because a key has one row; the insert-or-ignore in prepare relies
// on the same rule.
std::optional<POSRevocationRecord> readRow(PosSqlConnection& c, const QString& key) {
  const auto rows =
      c.selectRows<POSSessionRevocationRow>(QStringLiteral("WHERE command_key = ?"), Args{key});
  if (rows.empty()) return std::nullopt;
  return decode(rows.front());
}

// Whole seconds, as the table keeps them.
QDateTime wholeSeconds(const QDateTime& time) {
  // A clock reading of 12:00:05.750 becomes 12:00:05, so rows made within one second share a
  // creation time and pending() orders them by key.
  return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC);
}

}  // namespace

SqlPOSRevocationJournal::SqlPOSRevocationJournal(std::shared_ptr<POSLocalDatabase> database,
                                                 std::function<QDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
  // The methods use the database without a check of their own, so a null one is refused here.
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Each statement's task is made before it is awaited: no temporary with a destructor may sit
// inside a co_await expression (GCC 12 destroys it twice).

QCoro::Task<POSRevocationRecord> SqlPOSRevocationJournal::prepare(POSRevocationRecord record) {
  // The copy in the coroutine frame keeps the database alive across suspensions, even if the
  // journal is destroyed meanwhile.
  auto database = database_;
  const QDateTime created = wholeSeconds(clock_());
  // A coroutine lambda's captures live in the lambda object, not in its frame. The inner step
  // therefore takes its own copies, and nothing after the first suspension reads the outer
  // captures.
  std::function<QCoro::Task<std::optional<POSRevocationRecord>>(PosTransaction&)> body =
      [record, created](PosTransaction& tx) -> QCoro::Task<std::optional<POSRevocationRecord>> {
    std::function<std::optional<POSRevocationRecord>(PosSqlConnection&)> step =
        [record, created](PosSqlConnection& c) {
          // With an existing key the insert changes nothing: the older sealed text, attempts and
          // confirmed flag stay. The read then returns that older row, and the repository sees
          // from the differing sealed text that it was not the one stored.
          c.insert(POSSessionRevocationsCompanion::insert(record.commandKey, record.sealedRequest,
                                                          created),
                   PosInsertMode::OrIgnore);
          return readRow(c, record.commandKey);
        };
    QCoro::Task<std::optional<POSRevocationRecord>> running = tx.run(std::move(step));
    co_return co_await running;
  };
  QCoro::Task<std::optional<POSRevocationRecord>> transaction =
      database->transaction(std::move(body));
  const std::optional<POSRevocationRecord> stored = co_await transaction;
  // An ignored insert raises no error, so a row still absent afterwards is reported here instead
  // of handing back a record that was not saved.
  if (!stored) throw PosStateError(QStringLiteral("Original session recovery not persisted"));
  co_return *stored;
}

QCoro::Task<std::optional<POSRevocationRecord>> SqlPOSRevocationJournal::read(QString commandKey) {
  auto database = database_;
  std::function<std::optional<POSRevocationRecord>(PosSqlConnection&)> step =
      [commandKey](PosSqlConnection& c) { return readRow(c, commandKey); };
  QCoro::Task<std::optional<POSRevocationRecord>> running = database->run(std::move(step));
  co_return co_await running;
}

QCoro::Task<QList<POSRevocationRecord>> SqlPOSRevocationJournal::pending() {
  auto database = database_;
  // The rows are collected into a list before the step ends, so a caller can await sends between
  // rows without holding the connection.
  std::function<QList<POSRevocationRecord>(PosSqlConnection&)> step = [](PosSqlConnection& c) {
    QList<POSRevocationRecord> out;
    for (const auto& row : c.selectRows<POSSessionRevocationRow>(
             QStringLiteral("WHERE confirmed = 0 ORDER BY created_at ASC, command_key ASC")))
      out.append(decode(row));
    return out;
  };
  QCoro::Task<QList<POSRevocationRecord>> running = database->run(std::move(step));
  co_return co_await running;
}

QCoro::Task<> SqlPOSRevocationJournal::confirm(QString commandKey) {
  auto database = database_;
  std::function<void(PosSqlConnection&)> step = [commandKey](PosSqlConnection& c) {
    // One statement sets the flag and wipes the sealed text, so no confirmed row is left holding a
    // snapshot. An unknown or already confirmed key matches nothing and passes silently.
    c.execute(QStringLiteral("UPDATE pos_session_revocations SET sealed_request='',confirmed=1,"
                             "needs_action=0,retry_at=NULL WHERE command_key=? AND confirmed=0"),
              Args{commandKey});
  };
  QCoro::Task<> running = database->run(std::move(step));
  co_await running;
}

QCoro::Task<> SqlPOSRevocationJournal::defer(QString commandKey, bool needsAction,
                                             QDateTime retryAt) {
  auto database = database_;
  const qint64 seconds = retryAt.toSecsSinceEpoch();
  std::function<void(PosSqlConnection&)> step = [commandKey, needsAction,
                                                 seconds](PosSqlConnection& c) {
    // The count is raised in SQL, not from the caller's copy of the row, which may be old. The
    // caller works out the delay from the count before this failure: a first failure sees 0 and
    // leaves 1.
    c.execute(QStringLiteral("UPDATE pos_session_revocations SET needs_action=?,retry_at=?,"
                             "attempts=attempts+1 WHERE command_key=? AND confirmed=0"),
              Args{qint64(needsAction ? 1 : 0), seconds, commandKey});
  };
  QCoro::Task<> running = database->run(std::move(step));
  co_await running;
}

}  // namespace pos
