/*
 * Files sealed submission records in one table, looked up by scope key. A record is never
 * overwritten on filing: prepare returns the row that stands, whoever filed it. The later changes
 * compare before they act, touching a row only while its scope, command, owner and payload all
 * equal the record the caller read, and they answer false otherwise. Steps of several statements
 * go through posJournalWriteStep, single statements straight to the database's run.
 */
#include "apps/pos/features/cashier/data/submission_recovery_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_journal_steps.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

namespace {

// Works on the connection of the running step, so prepare reads back within the same step that
// inserted. No row gives nothing.
std::optional<SubmissionRecoveryRecord> recoveryRowOf(PosSqlConnection& c,
                                                      const QString& scopeKey) {
  const auto rows = c.selectRows<POSSubmissionRecovery>(QStringLiteral("WHERE scope_key = ?"),
                                                        std::vector<PosSqlValue>{scopeKey});
  if (rows.empty()) return std::nullopt;
  const POSSubmissionRecovery& row = rows.front();
  return SubmissionRecoveryRecord{row.scopeKey, row.commandKey, row.ownerScope, row.sealedPayload};
}

}  // namespace

SqlSubmissionRecoveryJournal::SqlSubmissionRecoveryJournal(
    std::shared_ptr<POSLocalDatabase> database)
    : database_(std::move(database)) {
  // Refused here once, so that the methods below use the pointer without checking it.
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
}

// Every statement's task is named before it is awaited (GCC 12 coroutine temporaries).

QCoro::Task<SubmissionRecoveryRecord> SqlSubmissionRecoveryJournal::prepare(
    SubmissionRecoveryRecord record) {
  auto database = database_;
  // The step owns a copy of the record and does not refer to this coroutine's parameters.
  std::function<SubmissionRecoveryRecord(PosSqlConnection&)> step = [record](PosSqlConnection& c) {
    // An insert that conflicts is ignored and the read below returns the row already there. If
    // payload A is filed for a scope and a second call brings B, that call gets A back; comparing
    // the payloads tells it that it lost.
    c.insert(POSSubmissionRecoveriesCompanion::insert(record.scopeKey, record.commandKey,
                                                      record.ownerScope, record.sealedPayload),
             PosInsertMode::OrIgnore);
    auto stored = recoveryRowOf(c, record.scopeKey);
    // With no row under this scope after the insert there is nothing to return, and the caller
    // must not believe its record was kept.
    if (!stored) throw PosStateError(QStringLiteral("Original submission unavailable"));
    return *stored;
  };
  QCoro::Task<SubmissionRecoveryRecord> transaction =
      posJournalWriteStep(database, std::move(step));
  SubmissionRecoveryRecord stored = co_await transaction;
  co_return stored;
}

QCoro::Task<std::optional<SubmissionRecoveryRecord>> SqlSubmissionRecoveryJournal::read(
    QString scopeKey) {
  auto database = database_;
  std::function<std::optional<SubmissionRecoveryRecord>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) { return recoveryRowOf(c, scopeKey); };
  QCoro::Task<std::optional<SubmissionRecoveryRecord>> running = database->run(std::move(step));
  std::optional<SubmissionRecoveryRecord> stored = co_await running;
  co_return stored;
}

// Deletes the row only as the caller read it. A row that was resealed or moved since then matches
// nothing, stays, and gives false.
QCoro::Task<bool> SqlSubmissionRecoveryJournal::acknowledge(SubmissionRecoveryRecord record) {
  auto database = database_;
  std::function<int(PosSqlConnection&)> step = [record](PosSqlConnection& c) {
    return c.execute(QStringLiteral("DELETE FROM pos_submission_recoveries WHERE scope_key = ? AND "
                                    "command_key = ? AND owner_scope = ? AND sealed_payload = ?"),
                     {record.scopeKey, record.commandKey, record.ownerScope, record.sealedPayload});
  };
  QCoro::Task<int> running = database->run(std::move(step));
  const int deleted = co_await running;
  co_return deleted == 1;
}

}  // namespace pos

namespace pos {

// Moves a record to another key. Delete and insert share one step, so the record is not left filed
// under neither key when the insert fails.
QCoro::Task<bool> SqlSubmissionRecoveryJournal::refile(SubmissionRecoveryRecord record,
                                                       SubmissionRecoveryRecord replacement) {
  auto database = database_;
  std::function<bool(PosSqlConnection&)> step = [record, replacement](PosSqlConnection& c) {
    const int deleted =
        c.execute(QStringLiteral("DELETE FROM pos_submission_recoveries WHERE scope_key = ? AND "
                                 "command_key = ? AND owner_scope = ? AND sealed_payload = ?"),
                  {record.scopeKey, record.commandKey, record.ownerScope, record.sealedPayload});
    // A stale record ends the step before the insert, so nothing is filed under the replacement's
    // key.
    if (deleted != 1) return false;
    // A plain insert: a row already filed under the abandoned key fails the transaction.
    c.insert(POSSubmissionRecoveriesCompanion::insert(replacement.scopeKey, replacement.commandKey,
                                                      replacement.ownerScope,
                                                      replacement.sealedPayload));
    return true;
  };
  QCoro::Task<bool> transaction = posJournalWriteStep(database, std::move(step));
  const bool moved = co_await transaction;
  co_return moved;
}

}  // namespace pos

namespace pos {

// Swaps the sealed payload in place and leaves scope, command and owner alone. Of two writers that
// both read payload P1, the first puts P2; the second still looks for P1, changes no row and gets
// false.
QCoro::Task<bool> SqlSubmissionRecoveryJournal::reseal(SubmissionRecoveryRecord record,
                                                       QString sealedPayload) {
  auto database = database_;
  std::function<int(PosSqlConnection&)> step = [record, sealedPayload](PosSqlConnection& c) {
    // The same column is bound twice: the new payload comes first for SET, the expected old one
    // last for WHERE.
    return c.execute(QStringLiteral("UPDATE pos_submission_recoveries SET sealed_payload = ? "
                                    "WHERE scope_key = ? AND command_key = ? AND owner_scope = ? "
                                    "AND sealed_payload = ?"),
                     {sealedPayload, record.scopeKey, record.commandKey, record.ownerScope,
                      record.sealedPayload});
  };
  QCoro::Task<int> running = database->run(std::move(step));
  const int changed = co_await running;
  co_return changed == 1;
}

}  // namespace pos
