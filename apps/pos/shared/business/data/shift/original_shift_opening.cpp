// Opening a cashier shift offline: the shift row, its "shift.open" operation and the shift's sync
// action, written together in one business transaction. A scope has one open shift at a time.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using OpeningJson = nlohmann::ordered_json;
using OpeningArgs = std::vector<PosSqlValue>;

// Used by the probe before the insert and by the insert's own constraint handler, so the caller
// gets the same message whichever of them notices the open shift.
const char* const kOpeningAlreadyOpen = "An original shift is already open in this scope";
// A closed shift stays closed for good; its number names it in the scope's history.
const char* const kOpeningClosedNumber = "A closed original shift cannot be reopened";

[[noreturn]] void failOpening(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

}  // namespace

// Joins the caller's transaction when one is given. This function is no coroutine and returns
// before the task has finished, so the body holds its arguments by value; references to these
// parameters would dangle.
QCoro::Task<POSBusinessShift> OriginalShiftSynchronization::openShift(LocalFiscalScope scope,
                                                                      qint64 openingFloatMinor,
                                                                      QString operationKey,
                                                                      QString shiftNo,
                                                                      PosTransaction* transaction) {
  std::function<QCoro::Task<POSBusinessShift>(PosTransaction&)> body =
      [this, scope, openingFloatMinor, operationKey, shiftNo](PosTransaction& joined) {
        return openShiftIn(joined, scope, openingFloatMinor, operationKey, shiftNo);
      };
  return database_->transaction(transaction, std::move(body));
}

// Runs validation, replay, probe and write in that order. The probe only gives clear refusals
// early; the unique index met by the insert is what finally holds the rule of one open shift.
QCoro::Task<POSBusinessShift> OriginalShiftSynchronization::openShiftIn(PosTransaction& transaction,
                                                                        LocalFiscalScope scope,
                                                                        qint64 openingFloatMinor,
                                                                        QString operationKey,
                                                                        QString shiftNo) {
  // Written with this-> because the parameter hides the member function of the same name.
  this->scope(scope);
  validateFiscalReference(shiftNo);
  money(OpeningJson(openingFloatMinor));
  // openShiftBody builds this object again, key for key, for the journal. The fingerprint taken
  // here is stored beside it, and the shift proof recomputes it from the journal's facts, so a
  // change to one copy alone makes new openings fail when they are read back.
  const OpeningJson request{{"shift_no", fiscalUtf8(shiftNo)},
                            {"opening_float_minor", openingFloatMinor},
                            {"currency", "EUR"}};
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("shift.open"), request);
  // Must come before the probe. A repeated call with the same key would otherwise meet the shift
  // it opened itself and be refused as already open.
  auto recovering =
      recover(scope, operationKey, QStringLiteral("shift.open"), requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> stored = co_await recovering;
  if (stored) {
    // The false also admits a shift that has since been closed, so a late replay returns the row
    // in its present state and writes nothing.
    auto reading = shift(scope, shiftNo, false, &transaction);
    POSBusinessShift replayed = co_await reading;
    co_return replayed;
  }

  const QString scopeKey = scope.scopeKey();
  // Both queries run in one step on the connection. The result is a pointer to one of the
  // constants above, so it stays valid after the step ends; null means the number is free.
  std::function<const char*(PosSqlConnection&)> probing =
      [scopeKey, shiftNo](PosSqlConnection& c) -> const char* {
    const auto any = [&c](const char* sql, const OpeningArgs& args) {
      return !c.select(QString::fromLatin1(sql), args).empty();
    };
    if (any("SELECT 1 FROM pos_business_shifts WHERE active_scope = ? LIMIT 1", {scopeKey}))
      return kOpeningAlreadyOpen;
    // Reached only when the scope has no open shift, so a match is a closed one. While shift "12"
    // is still open, asking for "12" again under a new key gives the first message, not this one.
    if (any("SELECT 1 FROM pos_business_shifts WHERE scope_key = ? AND shift_no = ?",
            {scopeKey, shiftNo}))
      return kOpeningClosedNumber;
    return nullptr;
  };
  auto checking = transaction.run(std::move(probing));
  const char* refusal = co_await checking;
  if (refusal) failOpening(refusal);

  std::function<QCoro::Task<POSBusinessShift>(PosTransaction&, LocalBusinessAuthority&)> act =
      [this, scope, openingFloatMinor, operationKey, shiftNo, requestFingerprint](
          PosTransaction& joined, LocalBusinessAuthority& authority) {
        return openShiftBody(joined, authority, scope, openingFloatMinor, operationKey, shiftNo,
                             requestFingerprint);
      };
  // The staff permission is demanded here, after the replay path, so a replay returns without
  // asking for it. The authority handed to the body supplies the staff number and the time of the
  // opening.
  auto opening = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{QStringLiteral("cashier.shift.open")}, std::move(act), &transaction);
  POSBusinessShift opened = co_await opening;
  co_return opened;
}

// The order is fixed: queueing reads the operation back and proves it against the shift row, so
// both must be written before it. They share one transaction, so a failure in a later step leaves
// no shift without its operation.
QCoro::Task<POSBusinessShift> OriginalShiftSynchronization::openShiftBody(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    qint64 openingFloatMinor, QString operationKey, QString shiftNo, QString requestFingerprint) {
  const QString scopeKey = scope.scopeKey();
  // The scope key is bound twice, as scope_key and as active_scope, which marks the shift as open.
  // Staff number and time come from the authority that append also receives; the shift proof later
  // requires both to equal those of the journal row.
  const OpeningArgs row{scopeKey, shiftNo,           authority.grant.staffNo(),
                        scopeKey, openingFloatMinor, occurrenceMillis(authority.occurredAt)};
  std::function<void(PosSqlConnection&)> inserting = [row](PosSqlConnection& c) {
    try {
      c.execute(QStringLiteral("INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, "
                               "active_scope, status, opening_float_minor, opened_at_millis) "
                               "VALUES (?, ?, ?, ?, 'open', ?, ?)"),
                row);
    } catch (const PosSqliteError& error) {
      // The one open shift of the scope is held by the unique index on active_scope.
      if (error.message().contains(QLatin1String("active_scope"))) failOpening(kOpeningAlreadyOpen);
      // Other SQLite errors pass on unchanged, with their own type and message.
      throw;
    }
  };
  auto writing = transaction.run(std::move(inserting));
  co_await writing;
  const OpeningJson request{{"shift_no", fiscalUtf8(shiftNo)},
                            {"opening_float_minor", openingFloatMinor},
                            {"currency", "EUR"}};
  auto appending = append(scope, operationKey, QStringLiteral("shift.open"), requestFingerprint,
                          authority, request, transaction);
  co_await appending;
  auto queuing = enqueueOriginalShiftSync(scope, operationKey, &transaction);
  co_await queuing;
  // The result is read back from the table, not put together from the arguments, so the caller
  // sees what was stored.
  auto reading = shift(scope, shiftNo, true, &transaction);
  POSBusinessShift opened = co_await reading;
  co_return opened;
}

QCoro::Task<void> OriginalShiftSynchronization::enqueueOriginalShiftSync(
    LocalFiscalScope scope, QString operationKey, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body = [this, scope,
                                                            operationKey](PosTransaction& joined) {
    return enqueueOriginalShiftSyncIn(joined, scope, operationKey);
  };
  return database_->transaction(transaction, std::move(body));
}

// Reads the operation through its full proof first, so a row that contradicts its shift is never
// queued. The action carries just the key and type; the amounts stay in the journal, from which
// the command is rendered.
QCoro::Task<void> OriginalShiftSynchronization::enqueueOriginalShiftSyncIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString operationKey) {
  auto reading = readOriginalShiftOperation(scope, operationKey, &transaction);
  const POSBusinessOperation row = co_await reading;
  const POSLocalQueueSyncAction action =
      originalBusinessSyncAction(QStringLiteral("fiscal.shift.sync"), scope,
                                 OpeningJson{{"operation_key", fiscalUtf8(row.operationKey)},
                                             {"operation_type", fiscalUtf8(row.operationType)}});
  // Built on the spot over the same database, but it writes through the transaction passed in, so
  // the action commits or rolls back together with the shift.
  SqlPOSLocalQueueRepository queue(*database_);
  auto queuing = queue.enqueueSyncAction(transaction, action);
  co_await queuing;
}

}  // namespace pos
