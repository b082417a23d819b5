/*
 * Stores each refund command as a row that holds an active slot for its payment until the command
 * is acknowledged or abandoned. Preparing inserts the row or returns the one already open for the
 * payment; a lookup brings the oldest open one back; acknowledging and abandoning both clear the
 * slot and set acknowledged_at. Rows become commands again through one strict routine, which
 * refuses a row whose slot or state does not fit. Abandoning bypasses that routine, so a row that
 * no longer rebuilds can still be closed. Writes are steps handed to posJournalWriteStep with
 * their inputs captured by value.
 */
#include "apps/pos/features/refunds/data/refund_command_journal.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_journal_steps.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

using SqlArgs = std::vector<PosSqlValue>;

// Marks the stored contract of a row that carries an attribution. refundStoredMoneyContract adds
// it and rebuildCommand demands and strips it, so both depend on the same text.
const QString kGuardPrefix = QStringLiteral("bill_items_v1/");
// The outer parentheses let the condition follow an AND despite its OR. isUnresolved states the
// same rule for a row already read; the two have to change together.
const QString kUnresolved = QStringLiteral("(active_slot IS NOT NULL OR acknowledged_at IS NULL)");

// Cuts a time to whole seconds in UTC: 12:00:05.900 becomes 12:00:05. An abandon thus writes the
// same second into its record text and into acknowledged_at.
QDateTime refundJournalSeconds(const QDateTime& time) {
  return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC);
}

// Succeeds only for a row that is fully open. The contract is restored first, without its guard
// when there is an attribution, because the validation and the slot comparison work on the
// finished command.
RefundCommand rebuildCommand(const POSRefundCommand& row) {
  RefundCommand command;
  command.key = row.commandKey;
  command.scopeKey = row.scopeKey;
  command.orderId = row.orderId;
  command.paymentId = row.paymentId;
  command.shiftId = row.shiftId;
  command.amountMinor = row.amountMinor;
  command.tipAmountMinor = row.tipAmountMinor;
  command.currency = row.currency;
  command.reason = row.reason;
  command.action = row.action;
  command.refundId = row.refundId;
  command.refundNo = row.refundNo;
  if (!row.billAttributionJson) {
    command.moneyContract = row.moneyContract;
  } else {
    if (!row.moneyContract.startsWith(kGuardPrefix))
      throw PosFormatError(QStringLiteral("Missing local refund protocol guard"));
    command.moneyContract = row.moneyContract.mid(kGuardPrefix.size());
    const auto parsed = posParseJson(row.billAttributionJson->toUtf8());
    if (!parsed) throw PosFormatError(QStringLiteral("Unsupported refund attribution"));
    command.attribution = refundAttributionFromLocalJson(*parsed);
  }
  validateBrowserRefundCommand(command);
  // kUnresolved also selects half-resolved rows, such as one with a slot and an acknowledgement
  // time. They fail here, so they surface as an error instead of passing for a usable command.
  if (row.activeSlot != std::optional<QString>(command.activeSlot()) || row.acknowledgedAt)
    throw PosStateError(QStringLiteral("Refund storage scope or state mismatch"));
  return command;
}

// Rebuilds the row, naming it by its key when it does not rebuild.
RefundCommand readRow(const POSRefundCommand& row) {
  try {
    return rebuildCommand(row);
  } catch (const PosError& error) {
    // The key goes into the exception because the command itself is not available; abandon needs
    // no more than the scope and this key to find the row.
    throw RefundCommandUnreadable(row.commandKey, error.message());
  } catch (const std::exception& error) {
    throw RefundCommandUnreadable(row.commandKey, QString::fromUtf8(error.what()));
  }
}

// The order's unresolved rows come through the (scope, order) index and the payments' through
// the unique active slot, so resolved rows of the scope are never read.
std::optional<RefundCommand> readUnresolved(PosSqlConnection& c, qint64 orderId,
                                            const QString& scopeKey,
                                            const QList<qint64>& paymentIds) {
  // The values must follow the order of the question marks. For scope s, order 3 and payments 7
  // and 9 they are s, 3, s:7, s:9, s.
  SqlArgs args{scopeKey, orderId};
  QString where = QStringLiteral(
                      "WHERE rowid IN (SELECT rowid FROM pos_refund_commands WHERE scope_key = ? "
                      "AND order_id = ? AND ") +
                  kUnresolved;
  // Without payment ids only the order is searched. With them, UNION drops duplicates, so a row
  // found both by order and by slot counts once.
  if (!paymentIds.isEmpty()) {
    QStringList marks;
    for (qint64 paymentId : paymentIds) {
      marks << QStringLiteral("?");
      // This text has to equal what activeSlot() gave when the row was inserted, or the payment's
      // open command is missed.
      args.push_back(scopeKey + QLatin1Char(':') + QString::number(paymentId));
    }
    where += QStringLiteral(" UNION SELECT rowid FROM pos_refund_commands WHERE active_slot IN (") +
             marks.join(',') + QStringLiteral(") AND scope_key = ?");
    args.push_back(scopeKey);
  }
  where += QStringLiteral(") ORDER BY created_at ASC, rowid ASC LIMIT 1");
  // The oldest row wins, and rowid decides between rows created in the same second, which
  // whole-second times make possible.
  const auto rows = c.selectRows<POSRefundCommand>(where, args);
  if (rows.empty()) return std::nullopt;
  // If the oldest row does not rebuild, this throws; a later readable row is not returned in its
  // place.
  return readRow(rows.front());
}

// A cell of a row that may not rebuild, read whatever its type; NULL is none.
std::optional<QString> looseText(const PosSqlValue& value) {
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  if (const auto* number = std::get_if<qint64>(&value)) return QString::number(*number);
  if (const auto* real = std::get_if<double>(&value)) return QString::number(*real);
  // fromUtf8 replaces invalid bytes instead of failing, so a damaged cell still yields text that
  // can go into the abandon record.
  if (const auto* bytes = std::get_if<QByteArray>(&value)) return QString::fromUtf8(*bytes);
  return std::nullopt;
}

// The row starts open: the slot is taken and the acknowledgement time is explicitly NULL, which is
// the state rebuildCommand requires.
POSRefundCommandsCompanion insertion(const RefundCommand& command, const QDateTime& createdAt) {
  auto row = POSRefundCommandsCompanion::insert(
      command.key, command.scopeKey, command.orderId, command.paymentId, command.shiftId,
      command.amountMinor, command.currency, command.reason, command.action, createdAt);
  // The slot is unique, so while it is set a second command for the same scope and payment cannot
  // be inserted.
  row.activeSlot = std::optional<QString>(command.activeSlot());
  row.tipAmountMinor = command.tipAmountMinor;
  row.moneyContract = refundStoredMoneyContract(command);
  row.refundId = command.refundId;
  row.refundNo = command.refundNo;
  row.billAttributionJson =
      command.attribution ? std::optional<QString>(fromUtf8String(
                                posCompactJson(refundAttributionLocalJson(*command.attribution))))
                          : std::optional<QString>();
  row.acknowledgedAt = std::optional<QDateTime>();
  return row;
}

std::optional<POSRefundCommand> rowByKey(PosSqlConnection& c, const QString& scopeKey,
                                         const QString& commandKey) {
  const auto rows = c.selectRows<POSRefundCommand>(
      QStringLiteral("WHERE scope_key = ? AND command_key = ?"), SqlArgs{scopeKey, commandKey});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

bool isUnresolved(const POSRefundCommand& row) {
  return row.activeSlot.has_value() || !row.acknowledgedAt.has_value();
}

}  // namespace

// The inverse of the prefix handling in rebuildCommand: a contract c is stored as bill_items_v1/c
// with an attribution and as c without one.
QString refundStoredMoneyContract(const RefundCommand& command) {
  return command.attribution ? kGuardPrefix + command.moneyContract : command.moneyContract;
}

SqlRefundCommandJournal::SqlRefundCommandJournal(std::shared_ptr<POSLocalDatabase> database,
                                                 std::function<QDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  // An empty clock falls back to the system time, so the methods can call clock_ unchecked.
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Every statement's task is named before it is awaited (GCC 12 destroys a temporary inside a
// co_await expression twice).

QCoro::Task<RefundCommand> SqlRefundCommandJournal::prepare(RefundCommand command) {
  validateBrowserRefundCommand(command);
  auto database = database_;
  const QDateTime createdAt = refundJournalSeconds(clock_());
  std::function<RefundCommand(PosSqlConnection&)> step = [command, createdAt](PosSqlConnection& c) {
    // A conflict is ignored here and sorted out by the query below, which reads whichever row is
    // open for the payment, new or old.
    c.insert(insertion(command, createdAt), PosInsertMode::OrIgnore);
    const auto rows = c.selectRows<POSRefundCommand>(
        QStringLiteral("WHERE scope_key = ? AND payment_id = ? AND ") + kUnresolved,
        SqlArgs{command.scopeKey, command.paymentId});
    // Nothing open after the insert means that the insert was ignored and the conflicting row is
    // already closed, so a finished key cannot be started again.
    if (rows.empty()) throw PosStateError(QStringLiteral("Refund command already acknowledged"));
    // Two open rows are possible when one lost its slot without being acknowledged. Neither is
    // chosen; the error names the first.
    if (rows.size() > 1)
      throw RefundCommandUnreadable(rows.front().commandKey,
                                    QStringLiteral("Refund storage scope or state mismatch"));
    RefundCommand stored = readRow(rows.front());
    // The same key with another body, say a different amount, is refused. A different key is no
    // conflict and yields the earlier command.
    if (stored.key == command.key && !sameRefundCommand(stored, command))
      throw PosStateError(QStringLiteral("Refund command key body conflict"));
    return stored;
  };
  QCoro::Task<RefundCommand> transaction = posJournalWriteStep(database, std::move(step));
  RefundCommand stored = co_await transaction;
  co_return stored;
}

QCoro::Task<std::optional<RefundCommand>> SqlRefundCommandJournal::findUnresolved(
    qint64 orderId, QString scopeKey, QList<qint64> paymentIds) {
  return posJournalFindUnresolved<RefundCommand>(database_, &readUnresolved, orderId,
                                                 std::move(scopeKey), std::move(paymentIds));
}

// An unknown or already closed command is left alone without an error, so a repeated
// acknowledgement changes nothing.
QCoro::Task<> SqlRefundCommandJournal::acknowledge(QString scopeKey, QString commandKey) {
  auto database = database_;
  const QDateTime now = refundJournalSeconds(clock_());
  std::function<void(PosSqlConnection&)> step = [scopeKey, commandKey, now](PosSqlConnection& c) {
    const auto row = rowByKey(c, scopeKey, commandKey);
    if (!row || !isUnresolved(*row)) return;
    // Called only for its exception: a row that does not rebuild stays open, since the update
    // below is then not reached.
    readRow(*row);
    // Clearing the slot frees the payment for a new command; NULLs do not collide in a unique
    // index, so any number of closed rows can coexist. The reason is erased here, whereas an
    // abandon keeps it.
    c.execute(QStringLiteral("UPDATE pos_refund_commands SET active_slot = NULL, reason = '', "
                             "acknowledged_at = ? WHERE scope_key = ? AND command_key = ? AND "
                             "active_slot IS NOT NULL"),
              SqlArgs{now.toSecsSinceEpoch(), scopeKey, commandKey});
  };
  QCoro::Task<> transaction = posJournalWriteStep(database, std::move(step));
  co_await transaction;
}

// Closes a command on a manager's word. The staff numbers are checked before the database is
// touched, and a command that is missing or already closed is an error here, unlike in
// acknowledge, so a second abandon cannot overwrite the first record.
QCoro::Task<> SqlRefundCommandJournal::abandon(QString scopeKey, QString commandKey,
                                               QString cashierStaffNo, QString managerStaffNo) {
  const QString cashier = posTrim(cashierStaffNo);
  const QString manager = posTrim(managerStaffNo);
  if (manager.isEmpty())
    throw PosArgumentError(QStringLiteral("An abandon needs the manager's staff number"));
  if (cashier.isEmpty())
    throw PosArgumentError(QStringLiteral("An abandon needs the cashier's staff number"));
  // Compared after trimming and without regard to case, so "ab12" and " AB12" count as one person
  // and are refused.
  if (cashier.toUpper() == manager.toUpper())
    throw PosArgumentError(QStringLiteral("An abandon needs a manager other than the cashier"));
  auto database = database_;
  const QDateTime now = refundJournalSeconds(clock_());
  std::function<void(PosSqlConnection&)> step = [scopeKey, commandKey, cashier, manager,
                                                 now](PosSqlConnection& c) {
    // Reads the single cell raw instead of going through readRow, which would throw on the very
    // rows that can be closed no other way.
    const auto rows = c.select(QStringLiteral("SELECT bill_attribution_json FROM "
                                              "pos_refund_commands WHERE scope_key = ? AND "
                                              "command_key = ? AND ") +
                                   kUnresolved,
                               SqlArgs{scopeKey, commandKey});
    if (rows.empty()) throw PosStateError(QStringLiteral("Unresolved refund command not found"));
    // The reason and every other column stay as the cashier left them; the abandon goes into
    // the row's one free-form text, which keeps what it held before.
    const std::optional<QString> attribution = looseText(rows.front().at(0));
    const QString record = refundAbandonRecordText(cashier, manager, now, attribution);
    // The update needs no open-row condition of its own, because the select in the same step has
    // just established it.
    c.execute(QStringLiteral("UPDATE pos_refund_commands SET active_slot = NULL, "
                             "bill_attribution_json = ?, acknowledged_at = ? "
                             "WHERE scope_key = ? AND command_key = ?"),
              SqlArgs{record, now.toSecsSinceEpoch(), scopeKey, commandKey});
  };
  QCoro::Task<> transaction = posJournalWriteStep(database, std::move(step));
  co_await transaction;
}

// The earlier text is nested as a JSON string and not parsed, so even text that is not valid JSON
// is kept in full. No earlier text gives null, which stays distinct from an empty string.
QString refundAbandonRecordText(const QString& cashierStaffNo, const QString& managerStaffNo,
                                const QDateTime& abandonedAt,
                                const std::optional<QString>& billAttributionJson) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = 1;
  out["abandoned_at"] = toUtf8String(posFormatIso8601(abandonedAt.toUTC()));
  out["cashier_staff_no"] = toUtf8String(cashierStaffNo);
  out["manager_staff_no"] = toUtf8String(managerStaffNo);
  out["bill_attribution_json"] = billAttributionJson
                                     ? nlohmann::ordered_json(toUtf8String(*billAttributionJson))
                                     : nlohmann::ordered_json();
  return fromUtf8String(posCompactJson(out));
}

}  // namespace pos
