/*
 * Stores drawer openings as rows of the shared local queue table and moves them through their
 * outcomes. A row starts as 'uncertain' and leaves that status either by deletion in acknowledge
 * or by becoming 'failed' in refuse. Every lookup and change here matches 'uncertain' only, so a
 * refused row is out of reach of all four methods. The command is held twice, in the row's columns
 * and in its JSON payload, and reading a row back requires the two to agree.
 */
#include "apps/pos/features/shifts/data/cash_drawer_open_journal.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

namespace {

using Args = std::vector<PosSqlValue>;
using nlohmann::ordered_json;

// The prefix is part of what is stored: key "k1" becomes "cash_drawer_open:k1", and commandOf
// rebuilds the same text to check a row. Changing it would orphan the rows already written.
QString dedupeKeyOf(const QString& commandKey) {
  return QStringLiteral("cash_drawer_open:") + commandKey;
}

// The request body goes in as a string, not as a nested object, so that commandOf can compare it
// character for character.
QString payloadOf(const CashDrawerOpenCommand& command) {
  const ordered_json payload{{"command_key", toUtf8String(command.commandKey)},
                             {"scope_key", toUtf8String(command.scopeKey)},
                             {"shift_id", command.shiftId},
                             {"request_json", toUtf8String(CashDrawerOpenCommand::requestJson())}};
  return fromUtf8String(posCompactJson(payload));
}

// A row as it was written by this terminal, else none.
std::optional<CashDrawerOpenCommand> commandOf(const POSLocalQueueItem& row) {
  // Parsing yields no value for unreadable text, so a broken payload ends as "no command" and not
  // as an exception inside the database step.
  const auto payload = posParseJson(row.payloadJson.toUtf8());
  if (!payload || !payload->is_object()) return std::nullopt;
  const auto text = [&payload](const char* name) -> std::optional<QString> {
    const auto it = payload->find(name);
    if (it == payload->end() || !it->is_string()) return std::nullopt;
    return fromUtf8String(it->get<std::string>());
  };
  const auto key = text("command_key");
  const auto scope = text("scope_key");
  const auto request = text("request_json");
  const auto shift = payload->find("shift_id");
  // The payload must name the same key and scope as the row's columns, and its body must equal the
  // one this build sends. A row failing any check is treated as unreadable.
  if (!key || key->isEmpty() || !scope || scope->isEmpty() || !request ||
      *request != CashDrawerOpenCommand::requestJson() || shift == payload->end() ||
      !shift->is_number_integer() || row.dedupeKey != dedupeKeyOf(*key) || row.entityId != *scope)
    return std::nullopt;
  return CashDrawerOpenCommand{*key, *scope, shift->get<qint64>()};
}

}  // namespace

// Stored rows are compared with this exact text. After an edit, even of spacing or member order,
// rows written earlier no longer read back: unresolved leaves them out and prepare throws for
// their keys.
QString CashDrawerOpenCommand::requestJson() {
  return QStringLiteral(R"({"event_type":"drawer_open","reason":"manual_pos_cash_drawer_open"})");
}

SqlCashDrawerOpenJournal::SqlCashDrawerOpenJournal(std::shared_ptr<POSLocalDatabase> database,
                                                   std::function<QDateTime()> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
  if (!database_) throw PosArgumentError(QStringLiteral("A local database is required"));
  if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

// Every statement's task is named before it is awaited (GCC 12, see the working notes).

QCoro::Task<CashDrawerOpenCommand> SqlCashDrawerOpenJournal::prepare(
    CashDrawerOpenCommand command) {
  // The local copy keeps the database alive while the coroutine is suspended, and nothing after
  // the await touches a member, so the journal itself may be gone by then.
  auto database = database_;
  const qint64 now = clock_().toSecsSinceEpoch();
  std::function<std::optional<CashDrawerOpenCommand>(PosSqlConnection&)> step =
      [command, now](PosSqlConnection& c) -> std::optional<CashDrawerOpenCommand> {
    // A row that breaks a constraint is skipped without an error, which is why the insert's
    // success is not taken for granted and the row is selected again in the same step.
    c.execute(QStringLiteral("INSERT OR IGNORE INTO pos_local_queue_items (queue_type, status, "
                             "dedupe_key, entity_type, entity_id, payload_json, priority, "
                             "available_at, created_at, updated_at) VALUES (?, 'uncertain', ?, "
                             "'cash_drawer', ?, ?, 0, ?, ?, ?)"),
              Args{QString::fromLatin1(kCashDrawerOpenControl), dedupeKeyOf(command.commandKey),
                   command.scopeKey, payloadOf(command), now, now, now});
    const auto rows = c.selectRows<POSLocalQueueItem>(
        QStringLiteral("WHERE queue_type = ? AND dedupe_key = ? AND status = 'uncertain'"),
        Args{QString::fromLatin1(kCashDrawerOpenControl), dedupeKeyOf(command.commandKey)});
    if (rows.empty()) return std::nullopt;
    return commandOf(rows.front());
  };
  QCoro::Task<std::optional<CashDrawerOpenCommand>> running = database->run(std::move(step));
  const std::optional<CashDrawerOpenCommand> stored = co_await running;
  // Suppose the key is already stored with shift 7 and now arrives with shift 8: if the insert is
  // ignored, the read-back gives 7 and this throws. A key whose row was refused is not found as
  // 'uncertain' and throws too.
  if (!stored || *stored != command)
    throw PosStateError(QStringLiteral("Cash drawer opening unavailable"));
  co_return *stored;
}

QCoro::Task<QList<CashDrawerOpenCommand>> SqlCashDrawerOpenJournal::unresolved(QString scopeKey) {
  auto database = database_;
  std::function<QList<CashDrawerOpenCommand>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) {
        const auto rows = c.selectRows<POSLocalQueueItem>(
            QStringLiteral("WHERE queue_type = ? AND status = 'uncertain' AND entity_id = ? "
                           "ORDER BY id"),
            Args{QString::fromLatin1(kCashDrawerOpenControl), scopeKey});
        QList<CashDrawerOpenCommand> out;
        // Skipped rows are not deleted or marked; they stay in the table as they are.
        for (const POSLocalQueueItem& row : rows)
          if (const auto command = commandOf(row)) out.append(*command);
        return out;
      };
  QCoro::Task<QList<CashDrawerOpenCommand>> running = database->run(std::move(step));
  co_return co_await running;
}

// Repeating this is harmless, since a missing row simply matches nothing, and the status condition
// keeps the record of a refusal from being deleted.
QCoro::Task<> SqlCashDrawerOpenJournal::acknowledge(CashDrawerOpenCommand command) {
  auto database = database_;
  std::function<void(PosSqlConnection&)> step = [command](PosSqlConnection& c) {
    c.execute(QStringLiteral("DELETE FROM pos_local_queue_items WHERE queue_type = ? AND "
                             "dedupe_key = ? AND status = 'uncertain'"),
              Args{QString::fromLatin1(kCashDrawerOpenControl), dedupeKeyOf(command.commandKey)});
  };
  QCoro::Task<> running = database->run(std::move(step));
  co_await running;
}

QCoro::Task<> SqlCashDrawerOpenJournal::refuse(CashDrawerOpenCommand command, QString code,
                                               QString message) {
  auto database = database_;
  const qint64 now = clock_().toSecsSinceEpoch();
  // With code "E1" and message "no" the row records "E1: no"; without a code it records just "no".
  const QString error = code.isEmpty() ? message : code + QStringLiteral(": ") + message;
  std::function<void(PosSqlConnection&)> step = [command, error, now](PosSqlConnection& c) {
    // The payload is left as it was, so the record still shows which command was refused. A second
    // refusal changes nothing, because the row is no longer 'uncertain'.
    c.execute(QStringLiteral("UPDATE pos_local_queue_items SET status = 'failed', last_error = ?, "
                             "updated_at = ? WHERE queue_type = ? AND dedupe_key = ? AND "
                             "status = 'uncertain'"),
              Args{error, now, QString::fromLatin1(kCashDrawerOpenControl),
                   dedupeKeyOf(command.commandKey)});
  };
  QCoro::Task<> running = database->run(std::move(step));
  co_await running;
}

}  // namespace pos
