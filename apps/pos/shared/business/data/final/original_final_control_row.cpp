// The final-consumption control rows read with every column as stored, so that a reader refuses
// a touched row instead of reading a converted one.
#include "apps/pos/shared/business/data/final/original_final_control_row.h"

#include <functional>
#include <utility>
#include <variant>

#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {
namespace {

// Reads control rows out of `pos_local_queue_items` and sets one open row aside through a guarded
// update. Each reader adds its own condition to the shared column list, runs it on the caller's
// transaction and hands the raw result to `finalControlRowsOf`. That function fills the struct by
// position, so the column order here and the indexes there must change together. The abandon
// helpers share one text format in `last_error`, which they write, recognise and check.
const QString kFinalControlColumns = QStringLiteral(
    "SELECT queue_type, status, dedupe_key, entity_type, entity_id, event_id, payload_json, "
    "priority, attempts, last_error, available_at, created_at, updated_at, id FROM "
    "pos_local_queue_items ");
const QString kFinalControlSelect = kFinalControlColumns + QStringLiteral("WHERE ");

std::vector<OriginalFinalControlRow> finalControlRowsOf(const std::vector<PosResultRow>& rows) {
  std::vector<OriginalFinalControlRow> out;
  out.reserve(rows.size());
  for (const PosResultRow& row : rows) {
    out.push_back(OriginalFinalControlRow{row.at(0), row.at(1), row.at(2), row.at(3), row.at(4),
                                          row.at(5), row.at(6), row.at(7), row.at(8), row.at(9),
                                          row.at(10), row.at(11), row.at(12)});
    // The key is the one column converted here; a value that is not an integer leaves `id` at 0.
    if (const qint64* id = std::get_if<qint64>(&row.at(13))) out.back().id = *id;
  }
  return out;
}

}  // namespace

// The variant itself must hold text: an SQL NULL or a number never matches, so a stored integer 7
// is not the text "7".
bool isOriginalControlText(const PosSqlValue& value, const QString& text) {
  const QString* held = std::get_if<QString>(&value);
  return held && *held == text;
}

bool isOriginalControlInteger(const PosSqlValue& value, qint64 expected) {
  const qint64* held = std::get_if<qint64>(&value);
  return held && *held == expected;
}

QString originalAbandonMark(const QString& requester, const QString& manager) {
  return QStringLiteral("abandoned:") + requester + QLatin1Char(':') + manager;
}

bool isOriginalAbandonMark(const PosSqlValue& value, const QString& owner) {
  if (!isOriginalAbandonClaim(value)) return false;
  // Ten characters is the length of "abandoned:", so "abandoned:12:34" leaves "12:34". The claim
  // check above has already settled that the value is text, without which `std::get` would throw.
  const QString pair = std::get<QString>(value).mid(10);
  // Staff numbers may hold ':' themselves: any split that gives two fitting numbers will do.
  for (qsizetype at = pair.indexOf(u':'); at >= 0; at = pair.indexOf(u':', at + 1)) {
    // For "a:b:c" the tries are "a" with "b:c", then "a:b" with "c"; a pair without ':' gets no
    // try and the answer is false.
    const QString requester = pair.left(at);
    const QString manager = pair.mid(at + 1);
    if (isFiscalReference(requester) && isFiscalReference(manager) && manager != requester &&
        manager != owner) {
      return true;
    }
  }
  return false;
}

bool isOriginalAbandonClaim(const PosSqlValue& value) {
  const QString* held = std::get_if<QString>(&value);
  return held && held->startsWith(QLatin1String("abandoned:"));
}

OriginalFinalControlRow originalOpenControlOf(const OriginalFinalControlRow& abandoned) {
  OriginalFinalControlRow open = abandoned;
  open.status = QStringLiteral("uncertain");
  open.lastError = QString();
  // The abandon overwrote `updated_at` with its own second, so the creation time takes the place
  // of the lost value.
  open.updatedAt = abandoned.createdAt;
  return open;
}

QCoro::Task<bool> abandonOriginalFinalControl(PosTransaction& transaction, QString dedupeKey,
                                              QString queueType, QString payload, QString mark,
                                              qint64 seconds) {
  std::function<int(PosSqlConnection&)> marking = [dedupeKey, queueType, payload, mark,
                                                   seconds](PosSqlConnection& c) {
    // The WHERE clause is the guard: a row that has left 'uncertain' or carries another payload
    // matches nothing, so a second abandon changes 0 rows and gives false instead of writing a new
    // mark over the old one.
    return c.execute(
        QStringLiteral("UPDATE pos_local_queue_items SET status = 'failed', last_error = ?, "
                       "updated_at = ? WHERE dedupe_key = ? AND queue_type = ? AND status = "
                       "'uncertain' AND payload_json = ?"),
        {mark, seconds, dedupeKey, queueType, payload});
  };
  auto updating = transaction.run(std::move(marking));
  co_return co_await updating == 1;
}

QCoro::Task<std::vector<OriginalFinalControlRow>> originalFinalControlByDedupe(
    PosTransaction& transaction, QString dedupeKey) {
  std::function<std::vector<PosResultRow>(PosSqlConnection&)> select = [dedupeKey](
                                                                           PosSqlConnection& c) {
    // LIMIT 2 lets a second match show in the result, where LIMIT 1 would hide it; no match gives
    // an empty list.
    return c.select(kFinalControlSelect + QStringLiteral("dedupe_key = ? LIMIT 2"), {dedupeKey});
  };
  auto reading = transaction.run(std::move(select));
  const std::vector<PosResultRow> rows = co_await reading;
  co_return finalControlRowsOf(rows);
}

QCoro::Task<std::vector<OriginalFinalControlRow>> originalFinalControlsOfScope(
    PosTransaction& transaction, LocalFiscalScope scope, QStringList queueTypes,
    std::optional<QString> openUnless, std::optional<std::vector<qint64>> ids) {
  // The queue type leads the entity index; the scope's rows are those of its fingerprint. Rows
  // named by key are read by their keys alone: the entity index would read every control.
  QString sql = kFinalControlSelect;
  // Values must be appended in the order their `?` appear in the text: key list, queue types, the
  // two range ends, then `openUnless`.
  std::vector<PosSqlValue> args;
  if (ids) {
    sql = kFinalControlColumns +
          QStringLiteral("NOT INDEXED WHERE id IN (SELECT value FROM json_each(?)) AND ");
    args.emplace_back(fiscalRowidList(*ids));
  }
  sql += QStringLiteral("queue_type IN (");
  // A key list may already be bound, so the first type is told by this offset: with one, the sizes
  // run 1, 2 and the texts are "?" and ", ?".
  const size_t typesFrom = args.size();
  for (const QString& type : queueTypes) {
    sql += args.size() == typesFrom ? QStringLiteral("?") : QStringLiteral(", ?");
    args.emplace_back(type);
  }
  // The range works because ';' is the character right after ':': "S1:7" lies between "S1:" and
  // "S1;", while "S10:7" sorts below "S1:" since '0' comes before ':'.
  sql += QLatin1Char(')') + kFinalControlsOfScopeRange;
  for (PosSqlValue& bound : finalControlsOfScopeRange(scope.scopeKey()))
    args.push_back(std::move(bound));
  if (openUnless) {
    // The parentheses keep the OR inside the conditions before it; without them rows of that type
    // from other scopes would match too.
    sql += QStringLiteral(" AND (status = 'uncertain' OR queue_type = ?)");
    args.emplace_back(*openUnless);
  }
  sql += QStringLiteral(" ORDER BY id");
  std::function<std::vector<PosResultRow>(PosSqlConnection&)> select =
      [sql, args](PosSqlConnection& c) { return c.select(sql, args); };
  auto reading = transaction.run(std::move(select));
  const std::vector<PosResultRow> rows = co_await reading;
  co_return finalControlRowsOf(rows);
}

QCoro::Task<std::vector<OriginalFinalControlRow>> originalFinalControlsOfEntity(
    PosTransaction& transaction, QString queueType, QString entityId, QString status, int limit) {
  std::function<std::vector<PosResultRow>(PosSqlConnection&)> select =
      [queueType, entityId, status, limit](PosSqlConnection& c) {
        // Ascending ids make a limited read return the lowest keys; SQLite takes a negative limit
        // as none.
        return c.select(kFinalControlSelect + QStringLiteral("queue_type = ? AND entity_id = ? AND "
                                                             "status = ? ORDER BY id LIMIT ?"),
                        {queueType, entityId, status, qint64{limit}});
      };
  auto reading = transaction.run(std::move(select));
  const std::vector<PosResultRow> rows = co_await reading;
  co_return finalControlRowsOf(rows);
}

}  // namespace pos
