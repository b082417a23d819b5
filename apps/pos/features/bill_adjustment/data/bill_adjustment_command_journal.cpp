/*
 * Holds bill adjustment commands from prepare until acknowledge, so that a repeated attempt on the
 * same order or bill within a scope gets the standing command back instead of adding a second one.
 * Both journals share the matching rule and the inspection records; one keeps its commands in a
 * SQLite table, the other in a list in memory. In the table, a row is unresolved while
 * acknowledged_at is NULL, and its columns must agree with the command decoded from its JSON. A
 * row that fails this check makes prepare, lookup and acknowledgement throw, while inspection
 * reports it as needing review.
 */
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/data/bill_adjustment_recovery_guard.h"
#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_journal_steps.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {
namespace {

using AdjustmentSqlArgs = std::vector<PosSqlValue>;
// Equals 2^53 - 1, up to which a double holds integers exactly. Ids above it are left out of
// inspection records.
constexpr qint64 kAdjustmentHintMax = 9007199254740991;

// The columns every read takes, in this order.
const char* const kAdjustmentColumns =
    "SELECT command_key, scope_key, active_order, active_bill, order_id, bill_id, command_json, "
    "sealed_recovery, acknowledged_at FROM pos_bill_adjustment_commands ";

// A row as read, before its JSON is checked. The ids and slots stay optional so that a NULL or
// wrongly typed cell shows up as a mismatch in decodeAdjustmentRow, and so that inspection can
// still describe a row that does not decode.
struct AdjustmentRow {
  QString commandKey;
  QString scopeKey;
  std::optional<QString> activeOrder;
  std::optional<QString> activeBill;
  std::optional<qint64> orderId;
  std::optional<qint64> billId;
  QString commandJson;
  std::optional<QString> sealedRecovery;
  // True while acknowledged_at is NULL.
  bool unresolved = true;
};

// Accepts text, UTF-8 bytes and integers, so a key stored as the number 42 reads as "42". NULL and
// other cell types give none.
std::optional<QString> adjustmentCellText(const PosSqlValue& value) {
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  if (const auto* bytes = std::get_if<QByteArray>(&value)) return QString::fromUtf8(*bytes);
  if (const auto* number = std::get_if<qint64>(&value)) return QString::number(*number);
  return std::nullopt;
}

// No conversion from text: a cell holding "42" gives none, and the row then fails the id
// comparison when decoded.
std::optional<qint64> adjustmentCellInteger(const PosSqlValue& value) {
  if (const auto* number = std::get_if<qint64>(&value)) return *number;
  return std::nullopt;
}

// Reads cells by position, so the indexes must change together with kAdjustmentColumns. Missing
// keys or JSON become empty strings here and are left for decodeAdjustmentRow to refuse.
AdjustmentRow adjustmentRowOf(const PosResultRow& raw) {
  AdjustmentRow row;
  row.commandKey = adjustmentCellText(raw.at(0)).value_or(QString());
  row.scopeKey = adjustmentCellText(raw.at(1)).value_or(QString());
  row.activeOrder = adjustmentCellText(raw.at(2));
  row.activeBill = adjustmentCellText(raw.at(3));
  row.orderId = adjustmentCellInteger(raw.at(4));
  row.billId = adjustmentCellInteger(raw.at(5));
  row.commandJson = adjustmentCellText(raw.at(6)).value_or(QString());
  row.sealedRecovery = adjustmentCellText(raw.at(7));
  row.unresolved = std::holds_alternative<std::monostate>(raw.at(8));
  return row;
}

// Rebuilds the command from its JSON and throws unless key, scope, order and bill equal the row's
// own columns. Lookups filter on columns while callers act on the JSON, so a disagreement could
// otherwise apply a command to the wrong target.
BillAdjustmentCommand decodeAdjustmentRow(const AdjustmentRow& row) {
  const auto json = posParseJson(row.commandJson.toUtf8());
  if (!json || !json->is_object())
    throw PosFormatError(QStringLiteral("Invalid original adjustment"));
  const BillAdjustmentCommand command = BillAdjustmentCommand::fromJson(*json);
  const QString mismatched = QStringLiteral("Mismatched original adjustment");
  if (command.idempotencyKey() != row.commandKey || command.scopeKey() != row.scopeKey ||
      row.orderId != command.orderId() || row.billId != command.billId())
    throw PosFormatError(mismatched);
  // Acknowledging sets both slots to NULL, so they can be compared only while the row is
  // unresolved.
  if (row.unresolved &&
      (row.activeOrder != command.activeOrderSlot() || row.activeBill != command.activeBillSlot()))
    throw PosFormatError(mismatched);
  // The sealed recovery comes from its own column, which acknowledging clears; NULL becomes an
  // empty string.
  return command.withSealedRecovery(row.sealedRecovery.value_or(QString()));
}

// Lists the scope's unresolved rows, oldest first. Creation times are whole seconds, so the
// command key settles ties and keeps the order stable. A limit of 0 means no limit.
std::vector<AdjustmentRow> unresolvedAdjustmentRows(PosSqlConnection& c, const QString& scopeKey,
                                                    int limit) {
  AdjustmentSqlArgs args;
  const QString maybeUnresolved = posMaybeUnresolvedAdjustmentRows(c, args);
  // Arguments are bound by position: those of the helper's condition come first, then the scope,
  // then the limit. The unary plus on scope_key changes no value; it keeps SQLite from choosing an
  // index for that term.
  args.push_back(scopeKey);
  QString sql = QString::fromLatin1(kAdjustmentColumns) + QStringLiteral("WHERE ") +
                maybeUnresolved +
                QStringLiteral(
                    " AND +scope_key = ? AND acknowledged_at IS NULL "
                    "ORDER BY created_at ASC, command_key ASC");
  if (limit > 0) {
    sql += QStringLiteral(" LIMIT ?");
    args.push_back(static_cast<qint64>(limit));
  }
  std::vector<AdjustmentRow> rows;
  for (const PosResultRow& raw : c.select(sql, args)) rows.push_back(adjustmentRowOf(raw));
  return rows;
}

// Returns the oldest unresolved command that matches. Rows are decoded before they are matched, so
// a damaged row ahead of the match throws even if it concerns another order; it is not skipped as
// though nothing were pending.
std::optional<BillAdjustmentCommand> findUnresolvedAdjustment(PosSqlConnection& c, qint64 orderId,
                                                              const QString& scopeKey,
                                                              const QList<qint64>& billIds) {
  for (const AdjustmentRow& row : unresolvedAdjustmentRows(c, scopeKey, 0)) {
    const BillAdjustmentCommand command = decodeAdjustmentRow(row);
    if (billAdjustmentMatches(command, orderId, billIds)) return command;
  }
  return std::nullopt;
}

// Expects callers to gather up to one record more than kMaxRecords. That extra record proves there
// are more and is cut off here, which saves a separate count.
BillAdjustmentInspection inspectionOf(const QString& scopeHash, const QString& storage,
                                      QList<BillAdjustmentInspectionRecord> records) {
  BillAdjustmentInspection out;
  out.scopeHash = scopeHash;
  out.storage = storage;
  out.hasMore = records.size() > BillAdjustmentInspection::kMaxRecords;
  if (out.hasMore) records.resize(BillAdjustmentInspection::kMaxRecords);
  out.records = std::move(records);
  return out;
}

// Drops the fraction of a second: 12:00:05.900 becomes 12:00:05 UTC.
QDateTime adjustmentSeconds(const QDateTime& time) {
  return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC);
}

}  // namespace

// A hint without a value is written as null, so the keys are the same for any record, and
// ordered_json keeps them in the order set here.
nlohmann::ordered_json BillAdjustmentInspectionRecord::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["original_key_hash"] = toUtf8String(originalKeyHash);
  out["local_body_sha256"] = toUtf8String(localBodySha256);
  out["local_body_bytes"] = localBodyBytes;
  out["local_integrity"] = validLocal ? "valid_local" : "needs_review";
  out["order_hint"] = orderHint ? nlohmann::ordered_json(*orderHint) : nlohmann::ordered_json();
  out["bill_hint"] = billHint ? nlohmann::ordered_json(*billHint) : nlohmann::ordered_json();
  return out;
}

// Describes a command by hashes, size and ids without including its key or body. The body is
// hashed as the text passed in, so one that does not decode can still be identified. Mind the
// argument order: the JSON comes before the key, and the two ids are far apart, yet swapping
// either pair would still compile.
BillAdjustmentInspectionRecord adjustmentInspectionRecord(qint64 billId, const QString& commandJson,
                                                          const QString& idempotencyKey,
                                                          qint64 orderId, bool decodes) {
  // Ids outside 1 to kAdjustmentHintMax give no hint. Callers pass 0 for a missing id, so it ends
  // up as null in the JSON.
  const auto hint = [](qint64 id) {
    return id >= 1 && id <= kAdjustmentHintMax ? std::optional<qint64>(id) : std::nullopt;
  };
  BillAdjustmentInspectionRecord record;
  record.originalKeyHash = billAdjustmentOriginalKeyHash(idempotencyKey);
  record.localBodySha256 = checkoutSha256Hex(commandJson);
  // Counts UTF-8 bytes, not QString characters: "é" adds 2.
  record.localBodyBytes = commandJson.toUtf8().size();
  record.validLocal = decodes;
  record.orderHint = hint(orderId);
  record.billHint = hint(billId);
  return record;
}

nlohmann::ordered_json BillAdjustmentInspection::toJson() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& record : records) list.push_back(record.toJson());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["contract"] = "bill_adjustment_local_inspection_v1";
  out["scope_hash"] = toUtf8String(scopeHash);
  out["storage"] = toUtf8String(storage);
  // Fixed text, since an inspection reads just the local journal and asks no server.
  out["server_outcome"] = "not_checked";
  out["records"] = std::move(list);
  out["has_more"] = hasMore;
  return out;
}

// Uppercase digits are refused rather than converted, because the value goes on unchanged to be
// compared with stored scope keys.
void validateAdjustmentInspectionScope(const QString& scopeHash) {
  if (!isCheckoutHexDigest(scopeHash) || scopeHash != scopeHash.toLower())
    throw PosFormatError(QStringLiteral("Invalid inspection scope"));
}

// Matches on the order or on the bill; either is enough. A command for order 7 and bill 31 matches
// (7, none) and (8, {31}) but not (8, {40}). Order 0 with no bills is the wildcard that accepts
// any command, whereas order 0 with {31} still looks for bill 31.
bool billAdjustmentMatches(const BillAdjustmentCommand& command, qint64 orderId,
                           const QList<qint64>& targetBillIds) {
  if (orderId == 0 && targetBillIds.isEmpty()) return true;
  return command.orderId() == orderId || targetBillIds.contains(command.billId());
}

// --- The database journal. Every statement's task is named before it is awaited.

SqlBillAdjustmentCommandJournal::SqlBillAdjustmentCommandJournal(
    std::shared_ptr<POSLocalDatabase> database, std::function<QDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
  // A null database is refused at construction, so the methods use database_ without checking it.
  // An empty clock falls back to the current UTC time.
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Stores the command or returns the one already standing for its order or bill. The result may
// therefore carry another key and body than the argument, and callers must continue with what is
// returned. The lookups and the insert run in one write step.
QCoro::Task<BillAdjustmentCommand> SqlBillAdjustmentCommandJournal::prepare(
    BillAdjustmentCommand command) {
  validateBillAdjustmentCommand(command);
  auto database = database_;
  const qint64 createdAt = adjustmentSeconds(clock_()).toSecsSinceEpoch();
  std::function<BillAdjustmentCommand(PosSqlConnection&)> step =
      [command, createdAt](PosSqlConnection& c) -> BillAdjustmentCommand {
    const auto same =
        c.select(QString::fromLatin1(kAdjustmentColumns) + QStringLiteral("WHERE command_key = ?"),
                 AdjustmentSqlArgs{command.idempotencyKey()});
    // The key is looked up across all scopes. An unresolved row with the same intent makes the
    // call a repeat and returns the stored command; a resolved row or a different intent throws,
    // so a key never stands for two adjustments.
    if (!same.empty()) {
      const AdjustmentRow row = adjustmentRowOf(same.front());
      const BillAdjustmentCommand stored = decodeAdjustmentRow(row);
      if (row.unresolved && sameBillAdjustmentIntent(stored, command)) return stored;
      throw PosStateError(QStringLiteral("Bill adjustment key already used"));
    }
    // The key is new, but an unresolved command may already hold the order or one of the bills. It
    // is returned and nothing is written.
    if (auto holder =
            findUnresolvedAdjustment(c, command.orderId(), command.scopeKey(), command.billIds()))
      return *holder;
    // An empty recovery is stored as NULL, which reads back as empty. The NULL in acknowledged_at
    // is what marks the new row unresolved.
    const QString sealed = command.sealedRecovery();
    c.execute(
        QStringLiteral("INSERT INTO pos_bill_adjustment_commands (command_key, "
                       "scope_key, active_order, active_bill, order_id, bill_id, "
                       "command_json, sealed_recovery, repair_history, created_at, "
                       "acknowledged_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, NULL)"),
        AdjustmentSqlArgs{command.idempotencyKey(), command.scopeKey(), command.activeOrderSlot(),
                          command.activeBillSlot(), command.orderId(), command.billId(),
                          fromUtf8String(command.toCompactJson()),
                          sealed.isEmpty() ? PosSqlValue() : PosSqlValue(sealed), createdAt});
    return command;
  };
  QCoro::Task<BillAdjustmentCommand> transaction = posJournalWriteStep(database, std::move(step));
  BillAdjustmentCommand stored = co_await transaction;
  co_return stored;
}

// Uses the same lookup as prepare, so it finds the command that would stand in the way of a new
// key. Order 0 with no bills asks for the oldest unresolved one of the scope.
QCoro::Task<std::optional<BillAdjustmentCommand>> SqlBillAdjustmentCommandJournal::findUnresolved(
    qint64 orderId, QString scopeKey, QList<qint64> targetBillIds) {
  return posJournalFindUnresolved<BillAdjustmentCommand>(
      database_, &findUnresolvedAdjustment, orderId, std::move(scopeKey), std::move(targetBillIds));
}

// Drops the returned recovery, so a caller who needs it must use acknowledgeTakingRecovery
// instead; the row no longer has it afterwards.
QCoro::Task<> SqlBillAdjustmentCommandJournal::acknowledge(QString scopeKey, QString commandKey) {
  QCoro::Task<std::optional<QString>> acknowledging =
      acknowledgeTakingRecovery(std::move(scopeKey), std::move(commandKey));
  co_await acknowledging;
}

// Resolves the command and hands over its sealed recovery in the same step. None means there was
// no unresolved row for this key and scope; an empty string means the row was resolved but held no
// recovery. Callers must tell the two apart.
QCoro::Task<std::optional<QString>> SqlBillAdjustmentCommandJournal::acknowledgeTakingRecovery(
    QString scopeKey, QString commandKey) {
  auto database = database_;
  const qint64 now = adjustmentSeconds(clock_()).toSecsSinceEpoch();
  std::function<std::optional<QString>(PosSqlConnection&)> step =
      [scopeKey, commandKey, now](PosSqlConnection& c) -> std::optional<QString> {
    const auto rows = c.select(QString::fromLatin1(kAdjustmentColumns) +
                                   QStringLiteral("WHERE command_key = ? AND scope_key = ?"),
                               AdjustmentSqlArgs{commandKey, scopeKey});
    if (rows.empty()) return std::nullopt;
    const AdjustmentRow row = adjustmentRowOf(rows.front());
    // A second acknowledgement changes nothing, so the first time stays recorded.
    if (!row.unresolved) return std::nullopt;
    (void)decodeAdjustmentRow(row);  // a damaged row is never resolved by an acknowledgement
    // Clearing the slots releases the order and bill, while the row itself remains and keeps its
    // key from being used again.
    c.execute(QStringLiteral("UPDATE pos_bill_adjustment_commands SET active_order = NULL, "
                             "active_bill = NULL, sealed_recovery = NULL, acknowledged_at = ? "
                             "WHERE command_key = ? AND scope_key = ?"),
              AdjustmentSqlArgs{now, commandKey, scopeKey});
    // Taken from the row as read before the update, which has since cleared the column.
    return row.sealedRecovery.value_or(QString());
  };
  QCoro::Task<std::optional<QString>> transaction = posJournalWriteStep(database, std::move(step));
  std::optional<QString> sealed = co_await transaction;
  co_return sealed;
}

// Reads the recovery without resolving the command. As with acknowledgeTakingRecovery, none means
// no unresolved row and an empty string means no recovery. The command JSON is not decoded, so
// damage there does not prevent the read.
QCoro::Task<std::optional<QString>> SqlBillAdjustmentCommandJournal::readSealedRecovery(
    QString scopeKey, QString commandKey) {
  auto database = database_;
  std::function<std::optional<QString>(PosSqlConnection&)> step =
      [scopeKey, commandKey](PosSqlConnection& c) -> std::optional<QString> {
    const auto rows =
        c.select(QStringLiteral("SELECT sealed_recovery FROM pos_bill_adjustment_commands WHERE "
                                "scope_key = ? AND command_key = ? AND acknowledged_at IS NULL"),
                 AdjustmentSqlArgs{scopeKey, commandKey});
    if (rows.empty()) return std::nullopt;
    return adjustmentCellText(rows.front().at(0)).value_or(QString());
  };
  QCoro::Task<std::optional<QString>> running = database->run(std::move(step));
  std::optional<QString> sealed = co_await running;
  co_return sealed;
}

// Reports on unresolved rows without changing them. A malformed scope hash throws before the
// database is touched.
QCoro::Task<BillAdjustmentInspection> SqlBillAdjustmentCommandJournal::inspectUnresolved(
    QString scopeHash) {
  validateAdjustmentInspectionScope(scopeHash);
  auto database = database_;
  std::function<QList<BillAdjustmentInspectionRecord>(PosSqlConnection&)> step =
      [scopeHash](PosSqlConnection& c) {
        QList<BillAdjustmentInspectionRecord> records;
        for (const AdjustmentRow& row :
             unresolvedAdjustmentRows(c, scopeHash, BillAdjustmentInspection::kMaxRecords + 1)) {
          // A decoding failure is a finding here, not an error: the row is listed as
          // "needs_review" and the loop goes on, so one damaged row does not hide the rest.
          bool decodes = true;
          try {
            (void)decodeAdjustmentRow(row);
          } catch (...) {
            decodes = false;
          }
          // Ids come from the columns rather than the JSON, so they are available even when the
          // body does not decode.
          records.push_back(adjustmentInspectionRecord(row.billId.value_or(0), row.commandJson,
                                                       row.commandKey, row.orderId.value_or(0),
                                                       decodes));
        }
        return records;
      };
  QCoro::Task<QList<BillAdjustmentInspectionRecord>> running = database->run(std::move(step));
  QList<BillAdjustmentInspectionRecord> records = co_await running;
  co_return inspectionOf(scopeHash, QStringLiteral("sqlite-utf8-v1"), std::move(records));
}

// --- The memory journal of the demo session.

std::optional<BillAdjustmentCommand> MemoryBillAdjustmentCommandJournal::lookup(
    qint64 orderId, const QString& scopeKey, const QList<qint64>& billIds) const {
  // Commands are appended as they are prepared, so the first match is the oldest, as in the
  // database journal. Acknowledged ones stay in the list and are passed over.
  for (const BillAdjustmentCommand& command : commands_) {
    if (command.scopeKey() != scopeKey || acknowledged_.contains(command.idempotencyKey()))
      continue;
    if (billAdjustmentMatches(command, orderId, billIds)) return command;
  }
  return std::nullopt;
}

// Follows the same contract as the database journal but checks for a standing command first and
// for a reused key second.
QCoro::Task<BillAdjustmentCommand> MemoryBillAdjustmentCommandJournal::prepare(
    BillAdjustmentCommand command) {
  validateBillAdjustmentCommand(command);
  const auto found = lookup(command.orderId(), command.scopeKey(), command.billIds());
  if (!found) {
    // Nothing unresolved matches, yet the key may still be known, for example from an acknowledged
    // command. The check spans all scopes because acknowledged_ records keys alone.
    for (const BillAdjustmentCommand& stored : commands_)
      if (stored.idempotencyKey() == command.idempotencyKey())
        throw PosStateError(QStringLiteral("Bill adjustment command already resolved"));
    commands_.push_back(command);
    co_return command;
  }
  // Under the same key the intent must be the same. Under a different key the standing command is
  // returned, whatever its intent.
  if (found->idempotencyKey() == command.idempotencyKey() &&
      !sameBillAdjustmentIntent(*found, command))
    throw PosStateError(QStringLiteral("Bill adjustment command key body conflict"));
  BillAdjustmentCommand standing = *found;
  co_return standing;
}

QCoro::Task<std::optional<BillAdjustmentCommand>>
MemoryBillAdjustmentCommandJournal::findUnresolved(qint64 orderId, QString scopeKey,
                                                   QList<qint64> targetBillIds) {
  std::optional<BillAdjustmentCommand> found = lookup(orderId, scopeKey, targetBillIds);
  co_return found;
}

// Marks the key as resolved and erases the recovery, but keeps the command so that prepare still
// recognises the key. An unknown key or another scope's key does nothing.
QCoro::Task<> MemoryBillAdjustmentCommandJournal::acknowledge(QString scopeKey,
                                                              QString commandKey) {
  for (BillAdjustmentCommand& stored : commands_) {
    if (stored.idempotencyKey() != commandKey || stored.scopeKey() != scopeKey) continue;
    acknowledged_.insert(commandKey);
    stored = stored.withSealedRecovery(QString());
  }
  co_return;
}

QCoro::Task<BillAdjustmentInspection> MemoryBillAdjustmentCommandJournal::inspectUnresolved(
    QString scopeHash) {
  validateAdjustmentInspectionScope(scopeHash);
  QList<BillAdjustmentInspectionRecord> records;
  for (const BillAdjustmentCommand& command : commands_) {
    // Stops once there are kMaxRecords + 1 records, the one extra that inspectionOf needs to set
    // hasMore.
    if (records.size() > BillAdjustmentInspection::kMaxRecords) break;
    if (command.scopeKey() != scopeHash || acknowledged_.contains(command.idempotencyKey()))
      continue;
    // Commands are held as objects, so there is no stored text that could fail to decode, and the
    // flag is simply true. The body that is hashed is serialised at this moment.
    records.push_back(
        adjustmentInspectionRecord(command.billId(), fromUtf8String(command.toCompactJson()),
                                   command.idempotencyKey(), command.orderId(), true));
  }
  // The storage label differs from the database journal's, so a reader can tell which kind of body
  // the hashes describe.
  co_return inspectionOf(scopeHash, QStringLiteral("memory-json-v1"), std::move(records));
}

}  // namespace pos
