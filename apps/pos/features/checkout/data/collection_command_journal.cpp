/*
 * Keeps payment commands as rows of pos_collection_commands and moves them from unresolved to
 * resolved. A row counts as unresolved while active_order or active_bill holds a value; prepare
 * fills these slots, and acknowledge, refuse and abandon set both to NULL in the UPDATE that
 * stamps acknowledged_at. Lookups return either a validated command, where a damaged row throws,
 * or a loose row that carries the reason instead. The writing methods read the clock first and
 * then hand the database a closure that does the SQL on the connection it is given.
 */
#include "apps/pos/features/checkout/data/collection_command_journal.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_journal_steps.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

using SqlArgs = std::vector<PosSqlValue>;

// Drops the fraction of a second and converts to UTC, so the time inside a record text and the
// whole seconds written to acknowledged_at name the same instant: 12:00:05.900 becomes 12:00:05.
QDateTime journalSeconds(const QDateTime& time) {
  return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC);
}

// The unresolved rows of the order and bills come through the unique indexes on the two
// active slots (a scan of the scope would read every resolved row too); the unary plus
// keeps the scope index out of the plan.
QString unresolvedWhere(const QString& scopeKey, qint64 orderId, const QList<qint64>& billIds,
                        SqlArgs& args) {
  // Scope "s", order 7 and bills {0, 12} give one placeholder in the IN list and the arguments
  // "s:7", "s:12", "s".
  QStringList bills;
  args.push_back(scopeKey + QLatin1Char(':') + QString::number(orderId));
  for (qint64 billId : billIds) {
    // A skipped id adds neither a placeholder nor an argument; the two must stay paired, or every
    // later argument would bind to the wrong place.
    if (billId <= 0) continue;
    bills << QStringLiteral("?");
    args.push_back(scopeKey + QLatin1Char(':') + QString::number(billId));
  }
  QString where = QStringLiteral("WHERE (active_order = ?");
  // An empty list leaves the bill branch out entirely, so the order slot alone decides.
  if (!bills.isEmpty()) where += QStringLiteral(" OR active_bill IN (") + bills.join(',') + ')';
  where += QStringLiteral(") AND +scope_key = ? ORDER BY created_at ASC, rowid ASC LIMIT 1");
  // Pushed last because its placeholder comes after those of the slots.
  args.push_back(scopeKey);
  return where;
}

// Rebuilds a command from its typed row, throwing PosFormatError for a target type other than the
// two spelled here. insertion writes the same fields, so a new column has to be added in both
// places.
CollectionCommand commandFromRow(const POSCollectionCommand& row) {
  CollectionCommand command;
  if (row.targetType == QLatin1String("order")) {
    command.targetType = CollectionTargetType::order;
  } else if (row.targetType == QLatin1String("settlement_bill")) {
    command.targetType = CollectionTargetType::settlementBill;
  } else {
    throw PosFormatError(QStringLiteral("Unsupported collection source"));
  }
  command.key = row.commandKey;
  command.scope = row.scopeKey;
  command.orderId = row.orderId;
  command.billId = row.billId;
  command.settlementBillPayerId = row.payerId;
  command.shiftId = row.shiftId;
  command.method.id = row.methodId;
  command.method.code = row.methodCode;
  command.method.name = row.methodName;
  command.method.provider = row.methodProvider;
  command.method.online = row.methodOnline;
  // insertion stores no tipping flag, so a command read back has false here whatever the
  // journalled one had.
  command.method.tippingAvailable = false;
  command.amountMinor = row.amountMinor;
  command.receivedAmountMinor = row.receivedAmountMinor;
  command.currency = row.currency;
  command.tipAmountMinor = row.tipAmountMinor;
  command.moneyContract = row.moneyContract;
  command.sealedRequest = row.sealedRequest;
  // Checked on reading as well as in prepare, since the stored values may no longer form a valid
  // command.
  validateCollectionCommand(command);
  return command;
}

// Gives the oldest matching command, or nullopt when no slot matches. A row that matches but does
// not validate throws, so damage is not mistaken for "nothing unresolved".
std::optional<CollectionCommand> readUnresolved(PosSqlConnection& c, qint64 orderId,
                                                const QString& scopeKey,
                                                const QList<qint64>& billIds) {
  SqlArgs args;
  const QString where = unresolvedWhere(scopeKey, orderId, billIds, args);
  const auto rows = c.selectRows<POSCollectionCommand>(where, args);
  if (rows.empty()) return std::nullopt;
  return commandFromRow(rows.front());
}

POSCollectionCommandsCompanion insertion(const CollectionCommand& command,
                                         const QDateTime& createdAt) {
  auto row = POSCollectionCommandsCompanion::insert(
      command.key, command.scope, command.orderId, command.billId, command.shiftId,
      command.method.id, command.method.code, command.method.name, command.method.provider,
      command.method.online, command.amountMinor, command.currency, createdAt);
  // The two slots mark the row as unresolved. Their unique indexes also make a second insert for
  // the same order or bill collide while the first still stands.
  row.activeOrder = std::optional<QString>(command.activeOrder());
  row.activeBill = command.activeBill();
  row.payerId = command.settlementBillPayerId;
  row.receivedAmountMinor = command.receivedAmountMinor;
  // Stays null until acknowledge, refuse or abandon stamps it.
  row.acknowledgedAt = std::optional<QDateTime>();
  row.tipAmountMinor = command.tipAmountMinor;
  row.moneyContract = command.moneyContract;
  row.sealedRequest = command.sealedRequest;
  row.targetType = command.allocationType();
  return row;
}

// Reads a cell without trusting its type: a damaged row must still name itself.
QString looseText(const PosSqlValue& value) {
  // Integers become their digits and bytes are decoded as UTF-8; any other kind of cell, such as
  // NULL, gives an empty string.
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  if (const auto* number = std::get_if<qint64>(&value)) return QString::number(*number);
  if (const auto* bytes = std::get_if<QByteArray>(&value)) return QString::fromUtf8(*bytes);
  return {};
}
// Text is not parsed: a cell holding the text "12" gives nullopt, which looseRow turns into 0, or
// into an unset payer.
std::optional<qint64> looseInteger(const PosSqlValue& value) {
  if (const auto* number = std::get_if<qint64>(&value)) return *number;
  return std::nullopt;
}

// The columns a loose row is read from, in this order.
constexpr char kLooseColumns[] =
    "SELECT command_key, scope_key, order_id, bill_id, payer_id, target_type, amount_minor, "
    "currency, sealed_request, shift_id, method_name FROM pos_collection_commands ";

// Fills the plain fields first, by position in kLooseColumns, then tries to read the same row as a
// command. Reordering that column list without changing the indexes here would silently mix up the
// fields.
UnresolvedCollectionRow looseRow(PosSqlConnection& c, const PosResultRow& raw) {
  UnresolvedCollectionRow out;
  out.key = looseText(raw.at(0));
  out.scopeKey = looseText(raw.at(1));
  out.orderId = looseInteger(raw.at(2)).value_or(0);
  out.billId = looseInteger(raw.at(3)).value_or(0);
  out.payerId = looseInteger(raw.at(4));
  out.targetType = looseText(raw.at(5));
  out.amountMinor = looseInteger(raw.at(6)).value_or(0);
  out.currency = looseText(raw.at(7));
  out.hasSealedRequest = !looseText(raw.at(8)).isEmpty();
  out.shiftId = looseInteger(raw.at(9)).value_or(0);
  out.methodName = looseText(raw.at(10));
  try {
    // Reads the row a second time, now typed, on the same connection. Whatever fails from here on
    // leaves the loose fields above intact.
    const auto typed = c.selectRows<POSCollectionCommand>(QStringLiteral("WHERE command_key = ?"),
                                                          SqlArgs{out.key});
    // The loose key can differ from the stored cell, for example when bytes were decoded into
    // text, and then this lookup may find nothing.
    if (typed.empty()) throw PosStateError(QStringLiteral("Collection command row unreadable"));
    out.command = commandFromRow(typed.front());
  } catch (const PosError& error) {
    // The error becomes text instead of propagating, so one damaged row does not hide the others
    // in findUnresolvedOfShift.
    out.invalidReason = error.message();
  } catch (const std::exception& error) {
    out.invalidReason = QString::fromUtf8(error.what());
  }
  return out;
}

}  // namespace

QString collectionAbandonRecordText(const CollectionAbandonRecord& record,
                                    const QDateTime& abandonedAt, const QString& oldEnvelope) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = 1;
  out["abandoned_at"] = toUtf8String(posFormatIso8601(abandonedAt.toUTC()));
  out["cashier_staff_no"] = toUtf8String(record.cashierStaffNo);
  out["manager_staff_no"] = toUtf8String(record.managerStaffNo);
  out["reason"] = toUtf8String(record.reason);
  // Embedded as one JSON string rather than as a nested object, so the old text is kept even when
  // it is not valid JSON.
  out["sealed_request"] = toUtf8String(oldEnvelope);
  return fromUtf8String(posCompactJson(out));
}

// The record's message is the failure's message key, not a display text.
CollectionRefusalRecord collectionRefusalRecordOf(const QString& staffNo,
                                                  const CheckoutFailure& failure) {
  return CollectionRefusalRecord{staffNo, failure.code(), failure.messageKey(),
                                 failure.httpStatus()};
}

// The "outcome" member sets this text apart from an abandon record, which has none, although both
// end up in the sealed_request column.
QString collectionRefusalRecordText(const CollectionRefusalRecord& record,
                                    const QDateTime& refusedAt) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = 1;
  out["outcome"] = "refused";
  out["refused_at"] = toUtf8String(posFormatIso8601(refusedAt.toUTC()));
  out["staff_no"] = toUtf8String(record.staffNo);
  out["code"] = toUtf8String(record.code);
  out["message"] = toUtf8String(record.message);
  // Left out, not written as null, when no HTTP status is known.
  if (record.httpStatus) out["status"] = *record.httpStatus;
  return fromUtf8String(posCompactJson(out));
}

SqlCollectionCommandJournal::SqlCollectionCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                                         std::function<QDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  // With a default in place, the methods can call clock_ without testing it.
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Every statement's task is named before it is awaited (GCC 12 destroys a temporary inside a
// co_await expression twice).

QCoro::Task<CollectionCommand> SqlCollectionCommandJournal::prepare(CollectionCommand command) {
  // Runs before the database is touched, so an invalid command never reaches the table.
  validateCollectionCommand(command);
  auto database = database_;
  const QDateTime createdAt = journalSeconds(clock_());
  // Captures copies, so the step does not depend on the coroutine's own variables.
  std::function<CollectionCommand(PosSqlConnection&)> step = [command,
                                                              createdAt](PosSqlConnection& c) {
    // A clash on a unique key or slot is not an error here: the row already present stays, and the
    // lookup below finds out which command stands. If key A is unresolved for order 7, preparing
    // key B for order 7 inserts nothing and returns A.
    c.insert(insertion(command, createdAt), PosInsertMode::OrIgnore);
    // An order command is looked up by its order slot alone, a bill command by its order or its
    // bill.
    const QList<qint64> bills = command.targetType == CollectionTargetType::order
                                    ? QList<qint64>()
                                    : QList<qint64>{command.billId};
    const auto found = readUnresolved(c, command.orderId, command.scope, bills);
    // Neither a new nor an older unresolved row exists, so the insert was ignored because of a row
    // that has already been resolved.
    if (!found) throw PosStateError(QStringLiteral("Collection command already resolved"));
    // Only a reused key is compared: the same key with another intent must not pass as a repeat. A
    // different key is returned as it is, and the caller has to compare keys to notice.
    if (found->key == command.key && !sameCollectionIntent(*found, command))
      throw PosStateError(QStringLiteral("Collection command key body conflict"));
    return *found;
  };
  // Insert and lookup share one write step, so the returned command is the one standing right
  // after the insert.
  QCoro::Task<CollectionCommand> transaction = posJournalWriteStep(database, std::move(step));
  CollectionCommand stored = co_await transaction;
  co_return stored;
}

// Passes readUnresolved, the reader prepare also uses, to the shared helper, so both follow the
// same matching and validation.
QCoro::Task<std::optional<CollectionCommand>> SqlCollectionCommandJournal::findUnresolved(
    qint64 orderId, QString scopeKey, QList<qint64> billIds) {
  return posJournalFindUnresolved<CollectionCommand>(database_, &readUnresolved, orderId,
                                                     std::move(scopeKey), std::move(billIds));
}

QCoro::Task<> SqlCollectionCommandJournal::acknowledge(QString scopeKey, QString key) {
  auto database = database_;
  const qint64 now = clock_().toSecsSinceEpoch();
  std::function<void(PosSqlConnection&)> step = [scopeKey, key, now](PosSqlConnection& c) {
    // The condition on the slots makes a repeated call change nothing, so the first
    // acknowledged_at survives. An unknown key is likewise no error.
    c.execute(QStringLiteral("UPDATE pos_collection_commands SET acknowledged_at=?, "
                             "active_bill=NULL, active_order=NULL, sealed_request='' "
                             "WHERE scope_key=? AND command_key=? AND "
                             "(active_order IS NOT NULL OR active_bill IS NOT NULL)"),
              SqlArgs{now, scopeKey, key});
  };
  QCoro::Task<> running = database->run(std::move(step));
  co_await running;
}

QCoro::Task<std::optional<UnresolvedCollectionRow>> SqlCollectionCommandJournal::findUnresolvedRow(
    qint64 orderId, QString scopeKey, QList<qint64> billIds) {
  auto database = database_;
  std::function<std::optional<UnresolvedCollectionRow>(PosSqlConnection&)> step =
      [orderId, scopeKey, billIds](PosSqlConnection& c) -> std::optional<UnresolvedCollectionRow> {
    SqlArgs args;
    // Shares its condition, order and limit with readUnresolved, so both pick the same row; only
    // the way of reading it differs.
    const QString where = unresolvedWhere(scopeKey, orderId, billIds, args);
    const auto rows = c.select(QString::fromLatin1(kLooseColumns) + where, args);
    if (rows.empty()) return std::nullopt;
    return looseRow(c, rows.front());
  };
  QCoro::Task<std::optional<UnresolvedCollectionRow>> running = database->run(std::move(step));
  std::optional<UnresolvedCollectionRow> found = co_await running;
  co_return found;
}

QCoro::Task<QList<UnresolvedCollectionRow>> SqlCollectionCommandJournal::findUnresolvedOfShift(
    QString scopeKey, qint64 shiftId) {
  auto database = database_;
  std::function<QList<UnresolvedCollectionRow>(PosSqlConnection&)> step =
      [scopeKey, shiftId](PosSqlConnection& c) {
        // The active slots begin with the scope key: a range of their unique indexes holds
        // exactly the scope's unresolved rows, however long the history.
        const QString from = scopeKey + QLatin1Char(':');
        // The semicolon directly follows the colon in ASCII, so the range from "s:" up to "s;"
        // holds "s:7" and "s:12" but not "s2:7". The separate scope_key test still matters: a
        // scope named "s:x" would have the slot "s:x:7" inside this range.
        const QString to = scopeKey + QLatin1Char(';');
        const auto rows = c.select(
            QString::fromLatin1(kLooseColumns) +
                QStringLiteral("WHERE ((active_order >= ? AND active_order < ?) OR "
                               "(active_bill >= ? AND active_bill < ?)) AND +scope_key = ? AND "
                               "shift_id = ? ORDER BY created_at ASC, rowid ASC"),
            SqlArgs{from, to, from, to, scopeKey, shiftId});
        QList<UnresolvedCollectionRow> out;
        // Each row costs one more query, the typed read in looseRow.
        for (const PosResultRow& raw : rows) out.append(looseRow(c, raw));
        return out;
      };
  QCoro::Task<QList<UnresolvedCollectionRow>> running = database->run(std::move(step));
  QList<UnresolvedCollectionRow> found = co_await running;
  co_return found;
}

QCoro::Task<> SqlCollectionCommandJournal::refuse(QString scopeKey, QString key,
                                                  CollectionRefusalRecord record) {
  auto database = database_;
  const QDateTime now = journalSeconds(clock_());
  // This text overwrites the envelope in the row, so a caller that still needs the envelope's key
  // reference must take it from its own copy of the command.
  const QString text = collectionRefusalRecordText(record, now);
  std::function<void(PosSqlConnection&)> step = [scopeKey, key, now, text](PosSqlConnection& c) {
    // As in acknowledge, a row that is already resolved or does not exist is left alone without an
    // error.
    c.execute(QStringLiteral("UPDATE pos_collection_commands SET acknowledged_at=?, "
                             "active_bill=NULL, active_order=NULL, sealed_request=? "
                             "WHERE scope_key=? AND command_key=? AND "
                             "(active_order IS NOT NULL OR active_bill IS NOT NULL)"),
              SqlArgs{now.toSecsSinceEpoch(), text, scopeKey, key});
  };
  QCoro::Task<> running = posJournalWriteStep(database, std::move(step));
  co_await running;
}

QCoro::Task<> SqlCollectionCommandJournal::abandon(QString scopeKey, QString key,
                                                   CollectionAbandonRecord record) {
  // The trimmed copies serve the checks only; the record is stored as it was passed in.
  const QString cashier = posTrim(record.cashierStaffNo);
  const QString manager = posTrim(record.managerStaffNo);
  if (cashier.isEmpty() || manager.isEmpty() || posTrim(record.reason).isEmpty())
    throw PosArgumentError(QStringLiteral("An abandon needs both staff numbers and a reason"));
  // Case and surrounding spaces do not make two people: "ab1 " and "AB1" are refused as the same
  // staff number.
  if (cashier.toUpper() == manager.toUpper())
    throw PosArgumentError(QStringLiteral("An abandon needs a manager other than the cashier"));
  auto database = database_;
  const QDateTime now = journalSeconds(clock_());
  std::function<void(PosSqlConnection&)> step = [scopeKey, key, record, now](PosSqlConnection& c) {
    // Reads the old envelope and the unresolved flag in the same step as the update, because the
    // new text has to wrap what the row holds at that moment.
    const auto rows = c.select(
        QStringLiteral("SELECT sealed_request, active_order IS NOT NULL OR active_bill IS NOT "
                       "NULL FROM pos_collection_commands WHERE command_key=? AND scope_key=?"),
        SqlArgs{key, scopeKey});
    if (rows.empty())
      throw PosStateError(QStringLiteral("Unresolved collection command not found"));
    // Unlike acknowledge and refuse, an abandon reports a missing or already resolved row, so a
    // second abandon cannot wrap the first record again.
    if (looseInteger(rows.front().at(1)).value_or(0) == 0)
      throw PosStateError(QStringLiteral("Collection command already resolved"));
    // Read loosely, so an envelope cell of an unexpected type does not block the abandon.
    const QString text = collectionAbandonRecordText(record, now, looseText(rows.front().at(0)));
    c.execute(QStringLiteral("UPDATE pos_collection_commands SET acknowledged_at=?, "
                             "active_bill=NULL, active_order=NULL, sealed_request=? "
                             "WHERE command_key=? AND scope_key=?"),
              SqlArgs{now.toSecsSinceEpoch(), text, key, scopeKey});
  };
  QCoro::Task<> transaction = posJournalWriteStep(database, std::move(step));
  co_await transaction;
}

}  // namespace pos
