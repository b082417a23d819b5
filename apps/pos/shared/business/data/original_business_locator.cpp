#include "apps/pos/shared/business/data/original_business_locator.h"

#include <QHash>
#include <QList>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "apps/pos/shared/business/data/original_order_page_index.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

constexpr QChar kLocatorSeparator(0x1f);

[[noreturn]] void refuseSelector() {
  throw PosStateError(QStringLiteral("Invalid bounded original source selector"));
}

// The facts members a lookup may select by; each names a fixed JSON path.
bool isSelector(const QString& field) {
  static const QStringList fields{
      "order_no", "shift_no", "payment_no", "source_order_operation_key", "refund_no", "bill_no"};
  return fields.contains(field);
}
QString selectorPath(const QString& field) {
  if (!isSelector(field)) refuseSelector();
  return QStringLiteral("'$.facts.") + field + QLatin1Char('\'');
}

// The scope's rows keyed by type and a facts member whose value SQLite reads as text (a JSON
// text, object or array): only those can equal a bound text.
const PosRowMirror& selectorsOf(PosSqlConnection& c, const QString& scopeKey,
                                const QString& field) {
  const QString path = selectorPath(field);
  const std::string name =
      "business-selectors " + field.toStdString() + ' ' + scopeKey.toStdString();
  return c.mirror(name.c_str(), "pos_business_operations",
                  QStringLiteral("operation_type || char(31) || json_extract(payload_json,") +
                      path + QLatin1Char(')'),
                  QStringLiteral("scope_key = ") + posSqlTextLiteral(scopeKey) +
                      QStringLiteral(" AND typeof(CASE WHEN json_valid(payload_json) THEN "
                                     "json_extract(payload_json,") +
                      path + QStringLiteral(") END) = 'text'"),
                  true);
}

// The scope's rows of one type keyed by a facts member as a TEXT column compares it (a number
// by its text), rows without the member left out.
const PosRowMirror& textSelectorsOf(PosSqlConnection& c, const QString& scopeKey,
                                    const QString& type, const QString& field) {
  const QString path = selectorPath(field);
  const QString member =
      QStringLiteral("CASE WHEN json_valid(payload_json) THEN json_extract(payload_json,") + path +
      QStringLiteral(") END");
  const std::string name = "business-text-selectors " + type.toStdString() + ' ' +
                           field.toStdString() + ' ' + scopeKey.toStdString();
  return c.mirror(name.c_str(), "pos_business_operations",
                  QStringLiteral("CAST(") + member + QStringLiteral(" AS TEXT)"),
                  QStringLiteral("scope_key = ") + posSqlTextLiteral(scopeKey) +
                      QStringLiteral(" AND operation_type = ") + posSqlTextLiteral(type) +
                      QStringLiteral(" AND ") + member + QStringLiteral(" IS NOT NULL"));
}

// A text as SQLite holds it once bound (UTF-8) and as a mirror reads it back.
QString asStored(const QString& text) { return posTextFromUtf8(text.toStdString()); }

QString rowidList(const QList<qint64>& rowids) {
  QString list = QStringLiteral("[");
  for (qint64 rowid : rowids) {
    if (list.size() > 1) list += QLatin1Char(',');
    list += QString::number(rowid);
  }
  return list + QLatin1Char(']');
}

// The rows of `types` whose key `value` the mirror lists: every row the plain condition can
// match, and perhaps more (texts that are not UTF-8 read back alike), so the condition decides.
QList<qint64> selectorCandidates(const PosRowMirror& selectors, const QStringList& types,
                                 const QString& value) {
  QList<qint64> rowids;
  const QString stored = asStored(value);
  for (const QString& type : types) {
    const auto found = selectors.rowids.constFind(asStored(type) + kLocatorSeparator + stored);
    if (found != selectors.rowids.constEnd()) rowids += *found;
  }
  return rowids;
}

// The plain lookup's condition: one placeholder per type, then the value.
QString lookupCondition(const QString& field, const QStringList& types,
                        std::vector<PosSqlValue>& args) {
  const QString path = selectorPath(field);
  QStringList marks;
  for (const QString& type : types) {
    marks << QStringLiteral("?");
    args.emplace_back(type);
  }
  return QStringLiteral("operation_type IN (") + marks.join(QLatin1Char(',')) +
         QStringLiteral(
             ") AND CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, ") +
         path + QStringLiteral(") END = ?");
}

QString jsonList(const QStringList& texts) {
  QStringList quoted;
  for (const QString& text : texts) {
    QString escaped;
    for (const QChar ch : text) {
      if (ch == QLatin1Char('\\') || ch == QLatin1Char('"')) {
        escaped += QLatin1Char('\\');
        escaped += ch;
      } else if (ch.unicode() < 0x20) {
        // A control character is no JSON text as it stands.
        escaped += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
      } else {
        escaped += ch;
      }
    }
    quoted << QLatin1Char('"') + escaped + QLatin1Char('"');
  }
  return QLatin1Char('[') + quoted.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The filters of the page over the order rows alone.
QString orderFilters(const OriginalBusinessPageCursor& cursor) {
  QString sql;
  if (cursor.hidePaid) sql += QStringLiteral("AND o.status<>'paid' ");
  if (cursor.pendingDeliveryOnly) {
    sql += QStringLiteral(
        "AND EXISTS (SELECT 1 FROM pos_business_refunds r LEFT JOIN pos_cash_delivery_actions a ON "
        "a.scope_key=r.scope_key AND a.refund_operation_key=r.operation_key WHERE "
        "r.scope_key=o.scope_key AND r.order_no=o.order_no AND (a.state IS NULL OR "
        "a.state<>'confirmed')) ");
  }
  return sql;
}

}  // namespace

std::vector<OriginalBusinessPagedOrder> selectOriginalOrderPageBySql(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const OriginalBusinessPageCursor& cursor) {
  QString sql = QStringLiteral(
      "SELECT o.*, COALESCE(s.operation_sequence,0) AS source_sequence FROM pos_business_orders o "
      "LEFT JOIN pos_business_operations s ON s.scope_key=o.scope_key AND "
      "s.operation_type='order.create' AND CASE WHEN json_valid(s.payload_json) THEN "
      "json_extract(s.payload_json,'$.facts.order_no') END=o.order_no WHERE o.scope_key=? AND "
      "o.staff_no=? ");
  sql += orderFilters(cursor);
  std::vector<PosSqlValue> args{scopeKey, staffNo};
  if (cursor.afterOrderNo && cursor.afterSourceSequence) {
    sql += QStringLiteral(
        "AND (COALESCE(s.operation_sequence,0)<? OR (COALESCE(s.operation_sequence,0)=? AND "
        "o.order_no>?)) ");
    args.emplace_back(*cursor.afterSourceSequence);
    args.emplace_back(*cursor.afterSourceSequence);
    args.emplace_back(*cursor.afterOrderNo);
  }
  sql += QStringLiteral("ORDER BY source_sequence DESC, o.order_no ASC LIMIT ?");
  args.emplace_back(qint64{kOriginalBusinessPageSize + 1});
  std::vector<OriginalBusinessPagedOrder> rows;
  for (const PosResultRow& row : c.select(sql, args)) {
    const PosSqlValue* sequence = row.find(QStringLiteral("source_sequence"));
    const auto* number = sequence ? std::get_if<qint64>(sequence) : nullptr;
    rows.push_back(OriginalBusinessPagedOrder{
        POSBusinessOrder::fromCells(posMapRow(POSBusinessOrder::table(), row, {})),
        number ? *number : 0});
  }
  return rows;
}

std::vector<OriginalBusinessPagedOrder> locateOriginalOrderPage(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const OriginalBusinessPageCursor& cursor) {
  std::optional<OriginalOrderPagePosition> after;
  if (cursor.afterOrderNo && cursor.afterSourceSequence) {
    after = OriginalOrderPagePosition{*cursor.afterSourceSequence, *cursor.afterOrderNo};
  }
  OriginalOrderPageFilter filter;
  const QString filters = orderFilters(cursor);
  if (!filters.isEmpty()) {
    filter = [&](const QStringList& numbers) {
      QSet<QString> kept;
      c.selectEach(QStringLiteral("SELECT o.order_no FROM pos_business_orders o WHERE "
                                  "o.scope_key=? AND o.staff_no=? AND o.order_no IN (SELECT value "
                                  "FROM json_each(?)) ") +
                       filters,
                   {scopeKey, staffNo, jsonList(numbers)}, [&](const PosResultRow& row) {
                     if (const auto* text = std::get_if<QString>(&row.at(0))) kept.insert(*text);
                   });
      return kept;
    };
  }
  const std::vector<OriginalOrderPagePosition> positions = originalOrderPagePositions(
      c, scopeKey, staffNo, after, static_cast<size_t>(kOriginalBusinessPageSize + 1), filter);

  QStringList numbers;
  for (const OriginalOrderPagePosition& position : positions) numbers << position.orderNo;
  QHash<QString, POSBusinessOrder> orders;
  for (POSBusinessOrder& order : c.selectRows<POSBusinessOrder>(
           QStringLiteral("WHERE scope_key = ? AND order_no IN (SELECT value FROM json_each(?))"),
           {scopeKey, jsonList(numbers)})) {
    orders.insert(order.orderNo, std::move(order));
  }
  std::vector<OriginalBusinessPagedOrder> rows;
  for (const OriginalOrderPagePosition& position : positions) {
    const auto found = orders.constFind(position.orderNo);
    // Outside a transaction a row may go between the two reads: the join answers then.
    if (found == orders.constEnd())
      return selectOriginalOrderPageBySql(c, scopeKey, staffNo, cursor);
    rows.push_back(OriginalBusinessPagedOrder{*found, position.sequence});
  }
  return rows;
}

bool isOriginalOperationSelector(const QString& field) {
  // The read model's paged lookups select by five members; the bill's number is the acts' own.
  return isSelector(field) && field != QLatin1String("bill_no");
}

namespace {

// The plain query's condition and order after the scope (and the candidates), its arguments
// appended.
QString lookupTail(const OriginalOperationLookup& lookup, std::vector<PosSqlValue>& args) {
  const bool every = lookup.limit == kOriginalLookupEvery;
  if (lookup.types.isEmpty() ||
      (!every && (lookup.limit < 1 || lookup.limit > kOriginalLookupBound)))
    refuseSelector();
  QString tail = lookupCondition(lookup.field, lookup.types, args);
  args.emplace_back(lookup.value);
  if (!lookup.also.isEmpty()) {
    tail += QStringLiteral(" AND (") + lookup.also + QLatin1Char(')');
    args.insert(args.end(), lookup.alsoArgs.begin(), lookup.alsoArgs.end());
  }
  tail += QStringLiteral(" ORDER BY operation_sequence ASC");
  if (!every) {
    tail += QStringLiteral(" LIMIT ?");
    args.emplace_back(qint64{lookup.limit});
  }
  return tail;
}

}  // namespace

std::vector<POSBusinessOperation> selectOriginalOperationsBySql(
    PosSqlConnection& c, const QString& scopeKey, const OriginalOperationLookup& lookup) {
  std::vector<PosSqlValue> args{scopeKey};
  const QString tail = lookupTail(lookup, args);
  return c.selectRows<POSBusinessOperation>(QStringLiteral("WHERE scope_key = ? AND ") + tail,
                                            args);
}

std::vector<POSBusinessOperation> locateOriginalOperations(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const OriginalOperationLookup& lookup) {
  std::vector<PosSqlValue> args{QString(), scopeKey};
  const QString tail = lookupTail(lookup, args);
  const QList<qint64> rowids =
      selectorCandidates(selectorsOf(c, scopeKey, lookup.field), lookup.types, lookup.value);
  if (rowids.isEmpty()) return {};
  args.front() = rowidList(rowids);
  // By the candidates' rowids alone: the scope's index would walk the scope's every row.
  return c.selectRows<POSBusinessOperation>(
      QStringLiteral("NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?)) AND scope_key = "
                     "? AND ") +
          tail,
      args);
}

OriginalOperationLookup originalOrderRoundingLookup(const QString& orderNo) {
  return OriginalOperationLookup{
      {QStringLiteral("prepayment.apply")},
      QStringLiteral("order_no"),
      orderNo,
      2,
      QStringLiteral("CASE WHEN json_valid(payload_json) THEN "
                     "json_extract(payload_json,'$.facts.kind') END = ?"),
      {QStringLiteral("prepayment_rounding_adjustment")}};
}

std::vector<POSBusinessOperation> selectOriginalOperationsBySql(PosSqlConnection& c,
                                                                const QString& scopeKey,
                                                                const QStringList& types,
                                                                const QString& field,
                                                                const QString& value, int limit) {
  return selectOriginalOperationsBySql(c, scopeKey,
                                       OriginalOperationLookup{types, field, value, limit, {}, {}});
}

std::vector<POSBusinessOperation> locateOriginalOperations(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const QStringList& types,
                                                           const QString& field,
                                                           const QString& value, int limit) {
  return locateOriginalOperations(c, scopeKey,
                                  OriginalOperationLookup{types, field, value, limit, {}, {}});
}

std::vector<POSBusinessOperation> selectOrderRefundOperationsBySql(
    PosSqlConnection& c, const QString& scopeKey, const QString& orderNo, const QString& billNo,
    const QStringList& paymentNos, int limit) {
  if (limit < 1 || limit > kOriginalLookupBound) refuseSelector();
  return c.selectRows<POSBusinessOperation>(
      QStringLiteral(
          "WHERE scope_key=? AND operation_type='refund.cash' AND (CASE WHEN "
          "json_valid(payload_json) THEN json_extract(payload_json,'$.facts.order_no') END=? OR "
          "CASE WHEN json_valid(payload_json) THEN json_extract(payload_json,'$.facts.bill_no') "
          "END=? OR CASE WHEN json_valid(payload_json) THEN "
          "json_extract(payload_json,'$.facts.payment_no') END IN (SELECT value FROM "
          "json_each(?))) ORDER BY operation_sequence LIMIT ?"),
      {scopeKey, orderNo, billNo, jsonList(paymentNos), qint64{limit}});
}

std::vector<POSBusinessOperation> locateOrderRefundOperations(
    PosSqlConnection& c, const QString& scopeKey, const QString& orderNo, const QString& billNo,
    const QStringList& paymentNos, int limit) {
  if (limit < 1 || limit > kOriginalLookupBound) refuseSelector();
  // Each member's first `limit` rows hold the first `limit` rows of their union.
  const QStringList types{QStringLiteral("refund.cash")};
  std::vector<std::pair<QString, QString>> members{{QStringLiteral("order_no"), orderNo},
                                                   {QStringLiteral("bill_no"), billNo}};
  for (const QString& paymentNo : paymentNos)
    members.emplace_back(QStringLiteral("payment_no"), paymentNo);
  std::map<qint64, POSBusinessOperation> found;
  for (const auto& [field, value] : members) {
    for (POSBusinessOperation& row : locateOriginalOperations(
             c, scopeKey, OriginalOperationLookup{types, field, value, limit, {}, {}})) {
      const qint64 sequence = row.operationSequence;
      found.emplace(sequence, std::move(row));
    }
  }
  std::vector<POSBusinessOperation> rows;
  for (auto& [sequence, row] : found) {
    if (rows.size() == static_cast<size_t>(limit)) break;
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// The scope's "shift.open" rows by sequence and shift number, the member as the join's TEXT column
// compares it (a number by its text).
const PosRowMirror& shiftSourcesOf(PosSqlConnection& c, const QString& scopeKey) {
  const QString member = QStringLiteral(
      "CASE WHEN json_valid(payload_json) THEN json_extract(payload_json,'$.facts.shift_no') END");
  const std::string name = "business-shift-sources " + scopeKey.toStdString();
  return c.mirror(name.c_str(), "pos_business_operations",
                  QStringLiteral("CAST(operation_sequence AS TEXT) || char(31) || CAST(") + member +
                      QStringLiteral(" AS TEXT)"),
                  QStringLiteral("scope_key = ") + posSqlTextLiteral(scopeKey) +
                      QStringLiteral(" AND operation_type = 'shift.open' AND ") + member +
                      QStringLiteral(" IS NOT NULL"));
}

std::optional<PosResultRow> shiftRowAt(PosSqlConnection& c, qint64 rowid) {
  std::vector<PosResultRow> rows =
      c.select(QStringLiteral("SELECT * FROM pos_business_shifts WHERE rowid = ?"), {rowid});
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace

std::optional<PosResultRow> selectLatestOriginalShiftBySql(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const QString& staffNo) {
  std::vector<PosResultRow> rows = c.select(
      QStringLiteral(
          "SELECT s.* FROM pos_business_shifts s LEFT JOIN pos_business_operations o ON "
          "o.scope_key=s.scope_key AND o.operation_type='shift.open' AND CASE WHEN "
          "json_valid(o.payload_json) THEN json_extract(o.payload_json,'$.facts.shift_no') "
          "END=s.shift_no WHERE s.scope_key=? AND s.staff_no=? ORDER BY "
          "COALESCE(o.operation_sequence,0) DESC, s.shift_no ASC LIMIT 1"),
      {scopeKey, staffNo});
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<PosResultRow> locateLatestOriginalShift(PosSqlConnection& c, const QString& scopeKey,
                                                      const QString& staffNo) {
  // The newest opening of each shift number.
  QHash<QString, qint64> newest;
  const PosRowMirror& opened = shiftSourcesOf(c, scopeKey);
  for (auto it = opened.keys.cbegin(); it != opened.keys.cend(); ++it) {
    const qsizetype cut = it.value().indexOf(kLocatorSeparator);
    bool whole = false;
    const qint64 sequence = it.value().left(cut).toLongLong(&whole);
    if (cut < 0 || !whole) return selectLatestOriginalShiftBySql(c, scopeKey, staffNo);
    qint64& kept = newest[it.value().mid(cut + 1)];
    kept = std::max(kept, sequence);
  }
  // The candidates in the join's order: the newest opening, then the shift number byte for byte.
  std::optional<qint64> best;
  qint64 bestSequence = 0;
  QByteArray bestNumber;
  bool plain = false;
  c.selectEach(
      QStringLiteral("SELECT rowid, shift_no FROM pos_business_shifts WHERE scope_key=? AND "
                     "staff_no=?"),
      {scopeKey, staffNo}, [&](const PosResultRow& row) {
        const auto* rowid = std::get_if<qint64>(&row.at(0));
        const auto* number = std::get_if<QString>(&row.at(1));
        if (!rowid || !number || number->contains(QChar::ReplacementCharacter)) {
          plain = true;  // no text, or bytes that read back alike: the join decides
          return;
        }
        const qint64 sequence = newest.value(*number, 0);
        const QByteArray bytes = number->toUtf8();
        if (!best || sequence > bestSequence || (sequence == bestSequence && bytes < bestNumber)) {
          best = *rowid;
          bestSequence = sequence;
          bestNumber = bytes;
        }
      });
  if (plain) return selectLatestOriginalShiftBySql(c, scopeKey, staffNo);
  if (!best) return std::nullopt;
  std::optional<PosResultRow> row = shiftRowAt(c, *best);
  // Outside a transaction the row may go between the two reads: the join answers then.
  if (!row) return selectLatestOriginalShiftBySql(c, scopeKey, staffNo);
  return row;
}

namespace {

// The cash events of a shift after a position, each with the sequence of every journal row of
// its type naming it (its payment or its refund), 0 without one. `%1` is the journal rows the
// events may meet.
const char* const kClosingCashPage =
    "SELECT e.event_no, e.payment_no, e.staff_no, e.currency, e.amount_minor, e.event_type, "
    "e.refund_no, COALESCE(o.operation_sequence,0) AS source_sequence FROM "
    "pos_business_cash_events e LEFT JOIN %1 o ON o.scope_key=e.scope_key "
    "AND o.operation_type=e.event_type AND %2=CASE WHEN e.event_type='payment.cash' THEN "
    "e.payment_no ELSE e.refund_no END WHERE e.scope_key=? AND e.shift_no=? AND "
    "(COALESCE(o.operation_sequence,0)>? OR (COALESCE(o.operation_sequence,0)=? AND "
    "e.event_no>?)) ORDER BY source_sequence ASC, e.event_no ASC LIMIT 50";

// Every extract sits behind json_valid, so a malformed body reads as no match.
const char* const kClosingCashFact =
    "CASE WHEN json_valid(o.payload_json) THEN json_extract(o.payload_json, CASE WHEN "
    "e.event_type='payment.cash' THEN '$.facts.payment_no' ELSE '$.facts.refund_no' END) END";

std::vector<PosSqlValue> closingCashArgs(const QString& scopeKey, const QString& shiftNo,
                                         qint64 afterSequence, const QString& afterEvent) {
  return {scopeKey, shiftNo, afterSequence, afterSequence, afterEvent};
}

struct ClosingProjectionSql {
  const char* table;
  const char* column;
  const char* type;
};
constexpr ClosingProjectionSql kProjections[] = {
    {"pos_business_payments", "payment_no", "payment.cash"},
    {"pos_business_refunds", "refund_no", "refund.cash"}};

const ClosingProjectionSql& projectionOf(const QString& type) {
  for (const ClosingProjectionSql& projection : kProjections) {
    if (type == QLatin1String(projection.type)) return projection;
  }
  refuseSelector();
}

// The employee's projection rows of the type whose journal row is missing; `%1` narrows them.
QString orphanStatement(const ClosingProjectionSql& projection) {
  const QString table = QString::fromLatin1(projection.table);
  const QString column = QString::fromLatin1(projection.column);
  return QStringLiteral("SELECT 1 FROM ") + table +
         QStringLiteral(
             " p WHERE p.scope_key=? AND p.staff_no=? %1AND NOT EXISTS (SELECT 1 FROM "
             "pos_business_operations o WHERE o.scope_key=p.scope_key AND "
             "o.operation_type=? AND CASE WHEN json_valid(o.payload_json) THEN "
             "json_extract(o.payload_json,'$.facts.") +
         column + QStringLiteral("') END=p.") + column + QStringLiteral(") LIMIT 1");
}

}  // namespace

std::vector<PosResultRow> selectClosingCashPageBySql(PosSqlConnection& c, const QString& scopeKey,
                                                     const QString& shiftNo, qint64 afterSequence,
                                                     const QString& afterEvent) {
  return c.select(
      QString::fromLatin1(kClosingCashPage)
          .arg(QStringLiteral("pos_business_operations"), QString::fromLatin1(kClosingCashFact)),
      closingCashArgs(scopeKey, shiftNo, afterSequence, afterEvent));
}

std::vector<PosResultRow> locateClosingCashPage(PosSqlConnection& c, const QString& scopeKey,
                                                const QString& shiftNo, qint64 afterSequence,
                                                const QString& afterEvent) {
  const QString payment = QStringLiteral("payment.cash");
  QList<qint64> rowids;
  const std::vector<PosResultRow> events = c.select(
      QStringLiteral("SELECT event_type, payment_no, refund_no FROM pos_business_cash_events "
                     "WHERE scope_key=? AND shift_no=?"),
      {scopeKey, shiftNo});
  for (const PosResultRow& event : events) {
    const auto* type = std::get_if<QString>(&event.at(0));
    if (!type) return selectClosingCashPageBySql(c, scopeKey, shiftNo, afterSequence, afterEvent);
    const bool paid = *type == payment;
    const auto* value = std::get_if<QString>(&event.at(paid ? 1 : 2));
    if (!value) continue;  // no text, no match
    rowids += selectorCandidates(
        selectorsOf(c, scopeKey, paid ? QStringLiteral("payment_no") : QStringLiteral("refund_no")),
        {*type}, *value);
  }
  // The join meets only the rows that can name an event, each fact read once.
  const QString candidates = QStringLiteral(
      "(SELECT scope_key, operation_type, operation_sequence, CASE WHEN json_valid(payload_json) "
      "THEN json_extract(payload_json, CASE WHEN operation_type='payment.cash' THEN "
      "'$.facts.payment_no' ELSE '$.facts.refund_no' END) END AS fact FROM "
      "pos_business_operations NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?)))");
  std::vector<PosSqlValue> args{rowidList(rowids)};
  for (PosSqlValue& arg : closingCashArgs(scopeKey, shiftNo, afterSequence, afterEvent))
    args.push_back(std::move(arg));
  return c.select(QStringLiteral("WITH candidates AS MATERIALIZED ") + candidates +
                      QLatin1Char(' ') +
                      QString::fromLatin1(kClosingCashPage)
                          .arg(QStringLiteral("candidates"), QStringLiteral("o.fact")),
                  args);
}

std::vector<POSBusinessPayment> locateOrderPayments(PosSqlConnection& c, const QString& scopeKey,
                                                    const QString& orderNo, qint64 limit) {
  return c.selectRows<POSBusinessPayment>(
      QStringLiteral("INDEXED BY idx_pos_business_payment_order WHERE scope_key = ? AND order_no = "
                     "? ORDER BY bill_no, rowid LIMIT ?"),
      {scopeKey, orderNo, limit});
}

bool selectOrphanedProjectionBySql(PosSqlConnection& c, const QString& scopeKey,
                                   const QString& staffNo, const QString& type) {
  return !c.select(orphanStatement(projectionOf(type)).arg(QString()), {scopeKey, staffNo, type})
              .empty();
}

bool locateOrphanedProjection(PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
                              const QString& type, const std::vector<qint64>* among) {
  const ClosingProjectionSql& projection = projectionOf(type);
  const QString column = QString::fromLatin1(projection.column);
  const PosRowMirror& named = textSelectorsOf(c, scopeKey, type, column);
  QList<qint64> unsure;
  bool orphaned = false;
  QString rows = QStringLiteral("SELECT rowid, ") + column + QStringLiteral(" FROM ") +
                 QString::fromLatin1(projection.table);
  std::vector<PosSqlValue> args;
  if (among) {
    // By their rowids alone: the scope's index would read every row of the scope.
    rows += QStringLiteral(" NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?)) AND");
    args.emplace_back(fiscalRowidList(*among));
  } else {
    rows += QStringLiteral(" WHERE");
  }
  args.emplace_back(scopeKey);
  args.emplace_back(staffNo);
  c.selectEach(rows + QStringLiteral(" scope_key=? AND staff_no=?"), args,
               [&](const PosResultRow& row) {
                 const auto* value = std::get_if<QString>(&row.at(1));
                 if (!value || !named.counts.contains(*value)) {
                   orphaned = true;  // no text, or no journal row reads back as it
                 } else if (value->contains(QChar::ReplacementCharacter)) {
                   // Bytes that are not UTF-8 read back alike: the plain query decides.
                   unsure << std::get<qint64>(row.at(0));
                 }
               });
  if (orphaned || unsure.isEmpty()) return orphaned;
  return !c.select(orphanStatement(projection)
                       .arg(QStringLiteral("AND p.rowid IN (SELECT value FROM json_each(?)) ")),
                   {scopeKey, staffNo, rowidList(unsure), type})
              .empty();
}

std::optional<qint64> selectRefundEntryWithoutRowBySql(PosSqlConnection& c, const QString& scopeKey,
                                                       qint64 beforeSequence) {
  const std::vector<PosResultRow> rows = c.select(
      QStringLiteral("SELECT MIN(o.operation_sequence) FROM pos_business_operations o WHERE "
                     "o.scope_key=? AND o.operation_type='refund.cash' AND o.operation_sequence<? "
                     "AND NOT EXISTS (SELECT 1 FROM pos_business_refunds r WHERE "
                     "r.scope_key=o.scope_key AND r.operation_key=o.operation_key)"),
      {scopeKey, beforeSequence});
  const auto* sequence = rows.empty() ? nullptr : std::get_if<qint64>(&rows.front().at(0));
  if (!sequence) return std::nullopt;
  return *sequence;
}

namespace {

// Kept in read transactions too, as the order pages are: every refund's proof asks, and would
// otherwise read each refund entry of the history again. An entry's own columns alone: the
// journal's other updates change no answer.
constexpr FiscalKeptWatch kRefundEntriesWatch{
    "refund_entries_without_row", "pos_business_operations", "%1.operation_type = 'refund.cash'",
    "scope_key, operation_key, operation_sequence, operation_type", true};
constexpr FiscalKeptWatch kRefundRowsWatch{"refund_rows_of_entries", "pos_business_refunds", "",
                                           "scope_key, operation_key", true};

// The scope's refund entries that lack their refund row, by sequence, and the last rowid of each
// table when they were read: a row written since above it was inserted since, one at or below it
// was updated or deleted, and only an insert is followed row by row.
struct RefundEntriesWithoutRow {
  std::set<std::pair<qint64, qint64>> missing;  // (sequence, rowid)
  qint64 lastEntry = 0;
  qint64 lastRefund = 0;
};

// `%1` is "WHERE" for every entry of the scope, or names the entries written.
const char* const kEntriesWithoutRow =
    "SELECT o.rowid, o.operation_sequence FROM pos_business_operations o %1 o.scope_key=? AND "
    "o.operation_type='refund.cash' AND NOT EXISTS (SELECT 1 FROM pos_business_refunds r WHERE "
    "r.scope_key=o.scope_key AND r.operation_key=o.operation_key)";
const char* const kEntriesWritten =
    "NOT INDEXED WHERE o.rowid IN (SELECT value FROM json_each(?)) AND";

// False when an entry's sequence is not an integer: the plain query answers then.
bool readEntriesWithoutRow(PosSqlConnection& c, const QString& sql,
                           const std::vector<PosSqlValue>& args, RefundEntriesWithoutRow& into) {
  bool integral = true;
  c.selectEach(sql, args, [&](const PosResultRow& row) {
    const auto* sequence = std::get_if<qint64>(&row.at(1));
    if (!sequence) {
      integral = false;
      return;
    }
    into.missing.insert({*sequence, std::get<qint64>(row.at(0))});
  });
  return integral;
}

qint64 lastRowid(PosSqlConnection& c, const char* table) {
  const std::optional<PosSqlValue> last =
      c.scalar(QStringLiteral("SELECT max(rowid) FROM ") + QLatin1String(table));
  const auto* rowid = last ? std::get_if<qint64>(&*last) : nullptr;
  return rowid ? *rowid : 0;
}

std::shared_ptr<const RefundEntriesWithoutRow> madeEntriesWithoutRow(PosSqlConnection& c,
                                                                     const QString& scopeKey) {
  auto made = std::make_shared<RefundEntriesWithoutRow>();
  made->lastEntry = lastRowid(c, "pos_business_operations");
  made->lastRefund = lastRowid(c, "pos_business_refunds");
  if (!readEntriesWithoutRow(c,
                             QString::fromLatin1(kEntriesWithoutRow).arg(QStringLiteral("WHERE")),
                             {scopeKey}, *made)) {
    return nullptr;
  }
  return made;
}

// The kept entries with the rows this connection inserted since read again; none when a row
// was updated or deleted, or a sequence is not an integer.
std::shared_ptr<const RefundEntriesWithoutRow> followedEntriesWithoutRow(
    PosSqlConnection& c, const QString& scopeKey,
    const std::shared_ptr<const RefundEntriesWithoutRow>& kept, const std::vector<qint64>& entries,
    const std::vector<qint64>& refunds) {
  if (entries.empty() && refunds.empty()) return kept;
  const auto inserted = [](const std::vector<qint64>& written, qint64 last) {
    return std::all_of(written.begin(), written.end(),
                       [last](qint64 rowid) { return rowid > last; });
  };
  if (!inserted(entries, kept->lastEntry) || !inserted(refunds, kept->lastRefund)) return nullptr;
  auto followed = std::make_shared<RefundEntriesWithoutRow>(*kept);
  if (!entries.empty()) {
    // An entry inserted since lacks its row or not as the rows stand now.
    if (!readEntriesWithoutRow(
            c, QString::fromLatin1(kEntriesWithoutRow).arg(QLatin1String(kEntriesWritten)),
            {fiscalRowidList(entries), scopeKey}, *followed)) {
      return nullptr;
    }
    followed->lastEntry = std::max(followed->lastEntry, entries.back());
  }
  if (!refunds.empty()) {
    // A refund row inserted since gives its entry a row.
    c.selectEach(QStringLiteral(
                     "SELECT o.rowid, o.operation_sequence FROM pos_business_refunds r CROSS JOIN "
                     "pos_business_operations o ON o.scope_key = r.scope_key AND "
                     "o.operation_key = r.operation_key WHERE r.rowid IN (SELECT value FROM "
                     "json_each(?)) AND r.scope_key = ? AND o.operation_type = 'refund.cash'"),
                 {fiscalRowidList(refunds), scopeKey}, [&](const PosResultRow& row) {
                   const auto* sequence = std::get_if<qint64>(&row.at(1));
                   if (sequence) followed->missing.erase({*sequence, std::get<qint64>(row.at(0))});
                 });
    followed->lastRefund = std::max(followed->lastRefund, refunds.back());
  }
  return followed;
}

std::optional<qint64> firstWithoutRowBefore(const RefundEntriesWithoutRow& entries,
                                            qint64 beforeSequence) {
  if (entries.missing.empty() || entries.missing.begin()->first >= beforeSequence)
    return std::nullopt;
  return entries.missing.begin()->first;
}

}  // namespace

namespace {

// Kept in read transactions too: every workspace read counts, and each of an employee's orders
// would be read again for it. Only the columns the counts rest on.
constexpr FiscalKeptWatch kEmployeeOrdersWatch{"employee_order_counts", "pos_business_orders", "",
                                               "scope_key, staff_no, status", true};

// 0: counted in the total alone; 1: open; 2: awaiting review. As the plain query sums them: a
// status that is NULL is neither open nor awaiting review.
const char* const kOrderCountClass =
    "CASE WHEN status = 'open' THEN 1 WHEN status NOT IN ('open', 'paid', 'cancelled') THEN 2 "
    "ELSE 0 END";

// The class of each order counted, the orders rewritten since their base was read apart (none:
// no longer the employee's, or gone), folded into a new base once that grows, so that a write
// costs what it changed.
struct EmployeeOrderClasses {
  std::unordered_map<qint64, char> classes;
};
struct EmployeeOrderCounts {
  std::shared_ptr<const EmployeeOrderClasses> base;
  std::unordered_map<qint64, std::optional<char>> changed;
  OriginalOrderCounts counts;
};

constexpr size_t kEmployeeOrdersChanged = 1024;

void countOrderClass(OriginalOrderCounts& counts, char orderClass, qint64 by) {
  counts.total += by;
  if (orderClass == 1) counts.unpaid += by;
  if (orderClass == 2) counts.review += by;
}

std::optional<char> countedOrderClass(const EmployeeOrderCounts& kept, qint64 rowid) {
  const auto changed = kept.changed.find(rowid);
  if (changed != kept.changed.end()) return changed->second;
  const auto found = kept.base->classes.find(rowid);
  if (found == kept.base->classes.end()) return std::nullopt;
  return found->second;
}

void selectOrderClasses(PosSqlConnection& c, const QString& where,
                        const std::vector<PosSqlValue>& args,
                        const std::function<void(qint64, char)>& each) {
  c.selectEach(QStringLiteral("SELECT rowid, ") + QLatin1String(kOrderCountClass) +
                   QStringLiteral(" FROM pos_business_orders ") + where,
               args, [&](const PosResultRow& row) {
                 each(std::get<qint64>(row.at(0)), static_cast<char>(std::get<qint64>(row.at(1))));
               });
}

std::shared_ptr<const EmployeeOrderCounts> madeEmployeeOrderCounts(PosSqlConnection& c,
                                                                   const QString& scopeKey,
                                                                   const QString& staffNo) {
  auto base = std::make_shared<EmployeeOrderClasses>();
  auto made = std::make_shared<EmployeeOrderCounts>();
  selectOrderClasses(c, QStringLiteral("WHERE scope_key = ? AND staff_no = ?"), {scopeKey, staffNo},
                     [&](qint64 rowid, char orderClass) {
                       base->classes[rowid] = orderClass;
                       countOrderClass(made->counts, orderClass, 1);
                     });
  made->base = std::move(base);
  return made;
}

// The kept counts with the order rows written since moved to their class now.
std::shared_ptr<const EmployeeOrderCounts> followedEmployeeOrderCounts(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const std::shared_ptr<const EmployeeOrderCounts>& kept, const std::vector<qint64>& written) {
  if (written.empty()) return kept;
  auto followed = std::make_shared<EmployeeOrderCounts>(*kept);
  for (qint64 rowid : written) {
    if (const std::optional<char> was = countedOrderClass(*followed, rowid)) {
      countOrderClass(followed->counts, *was, -1);
    }
    followed->changed[rowid] = std::nullopt;
  }
  selectOrderClasses(c,
                     QStringLiteral("NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?)) "
                                    "AND scope_key = ? AND staff_no = ?"),
                     {fiscalRowidList(written), scopeKey, staffNo},
                     [&](qint64 rowid, char orderClass) {
                       followed->changed[rowid] = orderClass;
                       countOrderClass(followed->counts, orderClass, 1);
                     });
  if (followed->changed.size() > kEmployeeOrdersChanged) {
    auto folded = std::make_shared<EmployeeOrderClasses>(*followed->base);
    for (const auto& [rowid, orderClass] : followed->changed) {
      if (orderClass) {
        folded->classes[rowid] = *orderClass;
      } else {
        folded->classes.erase(rowid);
      }
    }
    followed->base = std::move(folded);
    followed->changed.clear();
  }
  return followed;
}

}  // namespace

OriginalOrderCounts locateEmployeeOrderCounts(PosSqlConnection& c, const QString& scopeKey,
                                              const QString& staffNo) {
  const FiscalKeptStamp stamp = fiscalKeptStamp(c, kEmployeeOrdersWatch);
  if (!stamp.keeps) return selectEmployeeOrderCountsBySql(c, scopeKey, staffNo);
  const std::string key = (scopeKey + QChar(0x1f) + staffNo).toStdString();
  std::shared_ptr<const EmployeeOrderCounts> counts;
  if (auto kept = fiscalKept<EmployeeOrderCounts>(c, kEmployeeOrdersWatch, stamp, key)) {
    counts = followedEmployeeOrderCounts(c, scopeKey, staffNo, kept->value, kept->written);
  } else {
    counts = madeEmployeeOrderCounts(c, scopeKey, staffNo);
  }
  keepFiscalValue(c, kEmployeeOrdersWatch, stamp, key, counts);
  return counts->counts;
}

QString originalOrderCountsSelect() {
  // Counted in the employee's own index, which holds each order's status: no order row is read.
  return QStringLiteral(
      "SELECT COUNT(*) AS total, COALESCE(SUM(status='open'),0) AS unpaid, "
      "COALESCE(SUM(status NOT IN ('open','paid','cancelled')),0) AS review FROM "
      "pos_business_orders WHERE scope_key=?1 AND staff_no=?2");
}

OriginalOrderCounts selectEmployeeOrderCountsBySql(PosSqlConnection& c, const QString& scopeKey,
                                                   const QString& staffNo) {
  const PosResultRow row = c.select(originalOrderCountsSelect(), {scopeKey, staffNo}).front();
  const auto count = [&row](const char* name) {
    return std::get<qint64>(*row.find(QString::fromLatin1(name)));
  };
  return OriginalOrderCounts{count("total"), count("unpaid"), count("review")};
}

std::optional<qint64> locateRefundEntryWithoutRow(PosSqlConnection& c, const QString& scopeKey,
                                                  qint64 beforeSequence) {
  const FiscalKeptStamp entries = fiscalKeptStamp(c, kRefundEntriesWatch);
  const FiscalKeptStamp refunds = fiscalKeptStamp(c, kRefundRowsWatch);
  const std::string key = scopeKey.toStdString();
  const auto keptEntries =
      fiscalKept<RefundEntriesWithoutRow>(c, kRefundEntriesWatch, entries, key);
  const auto keptRefunds = fiscalKept<RefundEntriesWithoutRow>(c, kRefundRowsWatch, refunds, key);
  std::shared_ptr<const RefundEntriesWithoutRow> found;
  if (keptEntries && keptRefunds && keptEntries->value == keptRefunds->value) {
    found = followedEntriesWithoutRow(c, scopeKey, keptEntries->value, keptEntries->written,
                                      keptRefunds->written);
    if (found == keptEntries->value) return firstWithoutRowBefore(*found, beforeSequence);
  }
  if (!found) found = madeEntriesWithoutRow(c, scopeKey);
  if (!found) {
    dropFiscalValue(c, kRefundEntriesWatch, key);
    dropFiscalValue(c, kRefundRowsWatch, key);
    return selectRefundEntryWithoutRowBySql(c, scopeKey, beforeSequence);
  }
  // Kept under both watches: a write to either table is followed.
  keepFiscalValue(c, kRefundEntriesWatch, entries, key, found);
  keepFiscalValue(c, kRefundRowsWatch, refunds, key, found);
  return firstWithoutRowBefore(*found, beforeSequence);
}

void warmOriginalBusinessLocator(PosSqlConnection& c, const QString& scopeKey) {
  selectorsOf(c, scopeKey, QStringLiteral("order_no"));
  selectorsOf(c, scopeKey, QStringLiteral("source_order_operation_key"));
  // An advance's reduction finds its payment by number: read here, not by the day's first one.
  selectorsOf(c, scopeKey, QStringLiteral("payment_no"));
  // The workspace's first page finds its shift's opening and closing rows by number.
  selectorsOf(c, scopeKey, QStringLiteral("shift_no"));
}

}  // namespace pos
