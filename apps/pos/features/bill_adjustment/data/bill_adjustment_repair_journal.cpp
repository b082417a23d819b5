// The journal's part of a repair: the repair view of a row and the three guarded writes.
#include <QDateTime>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

using RepairRowJson = nlohmann::ordered_json;

// repairViewOf reads these columns by position, so the order here and its indexes 0 to 10 must
// change together. The trailing space lets a WHERE clause be appended directly.
const char* const kRepairViewColumns =
    "SELECT command_key, scope_key, command_json, order_id, bill_id, active_order, active_bill, "
    "created_at, acknowledged_at, sealed_recovery, repair_history "
    "FROM pos_bill_adjustment_commands ";

// A damaged row may hold an unexpected type, so the cell is converted rather than refused: the
// integer 42 becomes "42", bytes are taken as they are, and anything else, such as NULL, becomes
// null.
RepairRowJson repairCellText(const PosSqlValue& value) {
  if (const auto* text = std::get_if<QString>(&value)) return toUtf8String(*text);
  if (const auto* bytes = std::get_if<QByteArray>(&value)) return bytes->toStdString();
  if (const auto* number = std::get_if<qint64>(&value)) return std::to_string(*number);
  return nullptr;
}

// Strict on purpose of the view: text such as "12" in an integer column becomes null, not 12.
RepairRowJson repairCellInteger(const PosSqlValue& value) {
  if (const auto* number = std::get_if<qint64>(&value)) return *number;
  return nullptr;
}

// Every revision depends on this one form: UTC, milliseconds, "Z".
RepairRowJson repairCellTime(const PosSqlValue& value) {
  // An integer is read as whole seconds since the epoch, so 0 gives midnight at the start of 1970
  // in UTC.
  if (const auto* seconds = std::get_if<qint64>(&value))
    return toUtf8String(posFormatIso8601(QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC)));
  // Text that parses is brought to UTC, so 02:00 at offset +02:00 and 00:00Z give the same value.
  // Text that does not parse is kept as it stands, which leaves the damage visible in the view.
  if (const auto* text = std::get_if<QString>(&value)) {
    if (const auto parsed = posParseIso8601(*text))
      return toUtf8String(posFormatIso8601(parsed->toUTC()));
    return toUtf8String(*text);
  }
  return nullptr;
}

// The eleven keys of a repair view, in their order.
RepairRowJson repairViewOf(const PosResultRow& raw) {
  // The snapshot and its revision are built from this object, both for a preview and inside the
  // write. Key names, their order and the cell conversions must therefore stay the same on both
  // paths.
  RepairRowJson view = RepairRowJson::object();
  view["key"] = repairCellText(raw.at(0));
  view["scope"] = repairCellText(raw.at(1));
  view["command"] = repairCellText(raw.at(2));
  view["order"] = repairCellInteger(raw.at(3));
  view["bill"] = repairCellInteger(raw.at(4));
  // The two slots are read as text, unlike the order and bill numbers above, and the active_bill
  // column appears under the name "activeTarget".
  view["activeOrder"] = repairCellText(raw.at(5));
  view["activeTarget"] = repairCellText(raw.at(6));
  view["createdAt"] = repairCellTime(raw.at(7));
  view["acknowledgedAt"] = repairCellTime(raw.at(8));
  view["sealedRecovery"] = repairCellText(raw.at(9));
  view["repairHistory"] = repairCellText(raw.at(10));
  return view;
}

// A row acknowledged since the snapshot was taken no longer matches, so the caller sees nothing
// and reports the record as changed.
std::optional<RepairRowJson> unresolvedRepairView(PosSqlConnection& c, const QString& scopeKey,
                                                  const QString& commandKey) {
  const auto rows = c.select(QString::fromLatin1(kRepairViewColumns) +
                                 QStringLiteral("WHERE command_key = ? AND scope_key = ? AND "
                                                "acknowledged_at IS NULL"),
                             std::vector<PosSqlValue>{commandKey, scopeKey});
  if (rows.empty()) return std::nullopt;
  return repairViewOf(rows.front());
}

// Decides which columns an update touches: restore rewrites the command and its slots, acknowledge
// clears the slots and closes the row, and historyOnly changes nothing but the audit history.
enum class RepairWriteKind { restore, acknowledge, historyOnly };

// Everything one guarded write needs, held by value so that it can travel through the
// transaction's callbacks. The command belongs to a restore and the time to an acknowledgement;
// the two texts are the errors for lost authority and for a changed row.
struct RepairWrite {
  RepairWriteKind kind = RepairWriteKind::historyOnly;
  QString notAuthorized;
  QString changed;
  bool reserve = false;
  RepairRowJson entry;
  BillAdjustmentRepairSnapshot snapshot;
  std::function<bool()> stillCurrent;
  std::optional<BillAdjustmentCommand> command;
  qint64 now = 0;
};

// A missing callback counts as lost authority, so a write cannot go through without one.
void requireRepairCurrent(const RepairWrite& write, const QString& text) {
  if (!write.stillCurrent || !write.stillCurrent()) throw PosStateError(text);
}

// Makes no checks of its own: it relies on runRepairTransaction having found the row unresolved
// and unchanged in the same transaction.
void applyRepairWrite(PosSqlConnection& c, const RepairWrite& write, const std::string& history) {
  const QString key = write.snapshot.idempotencyKey;
  const QString scope = write.snapshot.scopeKey;
  const QString text = fromUtf8String(history);
  if (write.kind == RepairWriteKind::restore) {
    // The dereference holds because the comparison before a restore fails when no command is set.
    const BillAdjustmentCommand& command = *write.command;
    // Order, bill and slots are taken from the command again, not from the damaged columns. The
    // acknowledgement time is not touched, so the restored row remains unresolved and goes on
    // holding its order and bill.
    c.execute(QStringLiteral("UPDATE pos_bill_adjustment_commands SET active_order = ?, "
                             "active_bill = ?, order_id = ?, bill_id = ?, command_json = ?, "
                             "repair_history = ? WHERE command_key = ? AND scope_key = ?"),
              {command.activeOrderSlot(), command.activeBillSlot(), command.orderId(),
               command.billId(), fromUtf8String(command.toCompactJson()), text, key, scope});
  } else if (write.kind == RepairWriteKind::acknowledge) {
    // Both slots are cleared in the same statement that sets the time, so the row cannot be closed
    // while still holding its order or bill. The command text and the sealed recovery stay.
    c.execute(QStringLiteral("UPDATE pos_bill_adjustment_commands SET active_order = NULL, "
                             "active_bill = NULL, repair_history = ?, acknowledged_at = ? "
                             "WHERE command_key = ? AND scope_key = ?"),
              {text, write.now, key, scope});
  } else {
    c.execute(QStringLiteral("UPDATE pos_bill_adjustment_commands SET repair_history = ? "
                             "WHERE command_key = ? AND scope_key = ?"),
              {text, key, scope});
  }
}

// Asks for authority, re-reads the row, compares it, appends the audit to the history just read,
// writes, and asks for authority once more. Any throw on the way leaves through the transaction,
// before it can commit.
QCoro::Task<> runRepairTransaction(PosTransaction& tx, RepairWrite write) {
  requireRepairCurrent(write, write.notAuthorized);
  const QString key = write.snapshot.idempotencyKey;
  const QString scope = write.snapshot.scopeKey;
  std::function<std::optional<RepairRowJson>(PosSqlConnection&)> reading =
      [scope, key](PosSqlConnection& c) { return unresolvedRepairView(c, scope, key); };
  QCoro::Task<std::optional<RepairRowJson>> read = tx.run(std::move(reading));
  const std::optional<RepairRowJson> view = co_await read;
  if (!view) throw PosStateError(write.changed);
  // The revision is rebuilt from the current row by the function that made the snapshot. A
  // snapshot taken before a stop intent was appended, for example, no longer matches and is
  // refused.
  const BillAdjustmentRepairSnapshot rebuilt = adjustmentRepairSnapshot(*view);
  bool same = rebuilt.revision == write.snapshot.revision;
  // A restore also replaces the command, so the command must carry this row's key, scope and
  // backup, and the audit must name the same revision. An entry without a revision yields an empty
  // text here and does not match.
  if (write.kind == RepairWriteKind::restore) {
    same = same && write.command && write.command->idempotencyKey() == key &&
           write.command->scopeKey() == scope &&
           write.command->sealedRecovery() == write.snapshot.sealedRecovery &&
           write.entry.value("revision", std::string()) == toUtf8String(write.snapshot.revision);
  }
  // Authority may have ended while the row was being read, so it is asked again before anything is
  // written.
  requireRepairCurrent(write, write.changed);
  if (!same) throw PosStateError(write.changed);
  if (write.command) validateBillAdjustmentCommand(*write.command);
  // The audit is added to the history read in this transaction, not to one the caller brought
  // along.
  const std::string history = posCompactJson(
      appendAdjustmentRepairAudit(view->at("repairHistory"), write.entry, write.reserve));
  std::function<void(PosSqlConnection&)> writing = [write, history](PosSqlConnection& c) {
    applyRepairWrite(c, write, history);
  };
  QCoro::Task<> written = tx.run(std::move(writing));
  co_await written;
  // Authority lost while the row was written: the transaction rolls back.
  requireRepairCurrent(write, write.notAuthorized);
}

QCoro::Task<> runRepairWrite(std::shared_ptr<POSLocalDatabase> database, RepairWrite write) {
  // This lambda is not a coroutine itself: it copies the write into the coroutine's own parameter,
  // so the running transaction does not depend on the lambda's captures.
  std::function<QCoro::Task<void>(PosTransaction&)> body = [write](PosTransaction& tx) {
    return runRepairTransaction(tx, write);
  };
  QCoro::Task<> transaction = database->transaction(std::move(body), PosTransactionKind::Write);
  co_await transaction;
}

}  // namespace

// The caller knows just the hash of the key, so candidate rows are read and their keys hashed one
// by one until one matches. Without a match the result is empty, not an error.
QCoro::Task<std::optional<BillAdjustmentRepairSnapshot>>
SqlBillAdjustmentCommandJournal::readRepairSnapshot(QString scopeKey, QString keyHash) {
  validateRepairReference(scopeKey, keyHash);
  auto database = database_;
  std::function<std::optional<RepairRowJson>(PosSqlConnection&)> step =
      [scopeKey, keyHash](PosSqlConnection& c) -> std::optional<RepairRowJson> {
    std::vector<PosSqlValue> args;
    // This call adds its own bind values first, so the scope key must be appended afterwards to
    // line up with the placeholders.
    const QString maybeUnresolved = posMaybeUnresolvedAdjustmentRows(c, args);
    args.push_back(scopeKey);
    // The unary plus keeps SQLite from using an index on scope_key, leaving the choice to the
    // other conditions.
    const auto rows = c.select(
        QString::fromLatin1(kRepairViewColumns) + QStringLiteral("WHERE ") + maybeUnresolved +
            QStringLiteral(" AND +scope_key = ? AND acknowledged_at IS NULL"),
        args);
    for (const PosResultRow& raw : rows) {
      RepairRowJson view = repairViewOf(raw);
      const RepairRowJson& key = view.at("key");
      // A row whose key cell became null cannot be hashed and is passed over.
      if (key.is_string() &&
          billAdjustmentOriginalKeyHash(fromUtf8String(key.get<std::string>())) == keyHash)
        return view;
    }
    return std::nullopt;
  };
  QCoro::Task<std::optional<RepairRowJson>> running = database->run(std::move(step));
  const std::optional<RepairRowJson> view = co_await running;
  if (!view) co_return std::nullopt;
  co_return adjustmentRepairSnapshot(*view);
}

// Takes no time from the clock, because the row is not closed. The audit's revision is checked
// inside the transaction, together with the command.
QCoro::Task<> SqlBillAdjustmentCommandJournal::restoreOriginal(
    nlohmann::ordered_json entry, BillAdjustmentRepairSnapshot snapshot,
    std::function<bool()> stillCurrent, BillAdjustmentCommand command) {
  RepairWrite write;
  write.kind = RepairWriteKind::restore;
  write.notAuthorized = QStringLiteral("Adjustment repair no longer authorized");
  write.changed = QStringLiteral("Adjustment repair preview changed");
  write.entry = std::move(entry);
  write.snapshot = std::move(snapshot);
  write.stillCurrent = std::move(stillCurrent);
  write.command = std::move(command);
  QCoro::Task<> running = runRepairWrite(database_, std::move(write));
  co_await running;
}

QCoro::Task<> SqlBillAdjustmentCommandJournal::completeVerifiedReconciliation(
    nlohmann::ordered_json entry, BillAdjustmentRepairSnapshot snapshot,
    std::function<bool()> stillCurrent) {
  // Runs before the transaction is opened, so an audit that does not fit the snapshot never
  // reaches the database.
  validateReconciliationAudit(entry, snapshot);
  RepairWrite write;
  write.kind = RepairWriteKind::acknowledge;
  write.notAuthorized = QStringLiteral("Reconciliation no longer authorized");
  write.changed = QStringLiteral("Reconciliation record changed");
  write.entry = std::move(entry);
  write.snapshot = std::move(snapshot);
  write.stillCurrent = std::move(stillCurrent);
  // Whole seconds, the unit repairCellTime reads back; 1500 ms after the epoch is stored as 1.
  write.now = clock_().toSecsSinceEpoch();
  QCoro::Task<> running = runRepairWrite(database_, std::move(write));
  co_await running;
}

// The row stays unresolved, but its longer history gives it a new revision, so the caller has to
// read it again before the closing step.
QCoro::Task<> SqlBillAdjustmentCommandJournal::appendVerifiedStopIntent(
    nlohmann::ordered_json entry, BillAdjustmentRepairSnapshot snapshot,
    std::function<bool()> stillCurrent) {
  validateUnrecordedStopIntentAudit(entry, snapshot);
  RepairWrite write;
  write.kind = RepairWriteKind::historyOnly;
  write.notAuthorized = QStringLiteral("Original stop no longer authorized");
  write.changed = QStringLiteral("Original stop intent changed");
  // Without the reserved place an intent could fill the history, and the audit that closes the row
  // would no longer fit.
  write.reserve = true;
  write.entry = std::move(entry);
  write.snapshot = std::move(snapshot);
  write.stillCurrent = std::move(stillCurrent);
  QCoro::Task<> running = runRepairWrite(database_, std::move(write));
  co_await running;
}

}  // namespace pos
