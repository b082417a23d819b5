#include "apps/pos/shared/business/data/original_business_locator.h"

#include <QHash>
#include <QList>
#include <algorithm>
#include <optional>
#include <utility>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

constexpr QChar kLocatorSeparator(0x1f);

[[noreturn]] void refuseSelector() {
  throw PosStateError(QStringLiteral("Invalid bounded original source selector"));
}

// The facts members a lookup may select by; each names a fixed JSON path.
QString selectorPath(const QString& field) {
  static const QStringList fields{"order_no", "shift_no", "payment_no",
                                  "source_order_operation_key", "refund_no"};
  if (!fields.contains(field)) refuseSelector();
  return QStringLiteral("'$.facts.") + field + QLatin1Char('\'');
}

// The order numbers of the scope's "order.create" rows with their sequences: the member as the
// join's TEXT column compares it (a number or an object by its text), a row without one under
// no number.
const PosRowMirror& orderSourcesOf(PosSqlConnection& c, const QString& scopeKey) {
  const std::string name = "business-order-sources " + scopeKey.toStdString();
  return c.mirror(
      name.c_str(), "pos_business_operations",
      QStringLiteral("CAST(operation_sequence AS TEXT) || char(31) || CAST(CASE WHEN "
                     "json_valid(payload_json) THEN json_extract(payload_json,'$.facts.order_no') "
                     "END AS TEXT)"),
      QStringLiteral("scope_key = ") + posSqlTextLiteral(scopeKey) +
          QStringLiteral(
              " AND operation_type = 'order.create' AND CASE WHEN json_valid(payload_json) "
              "THEN "
              "json_extract(payload_json,'$.facts.order_no') END IS NOT NULL"));
}

// The scope's rows keyed by type and a text member of their facts.
const PosRowMirror& selectorsOf(PosSqlConnection& c, const QString& scopeKey,
                                const QString& field) {
  const QString path = selectorPath(field);
  const std::string name =
      "business-selectors " + field.toStdString() + ' ' + scopeKey.toStdString();
  return c.mirror(name.c_str(), "pos_business_operations",
                  QStringLiteral("operation_type || char(31) || json_extract(payload_json,") +
                      path + QLatin1Char(')'),
                  QStringLiteral("scope_key = ") + posSqlTextLiteral(scopeKey) +
                      QStringLiteral(" AND CASE WHEN json_valid(payload_json) THEN "
                                     "json_type(payload_json,") +
                      path + QStringLiteral(") = 'text' ELSE 0 END"),
                  true);
}

QString jsonList(const QStringList& texts) {
  QStringList quoted;
  for (QString text : texts) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    quoted << QLatin1Char('"') + text + QLatin1Char('"');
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

struct PagePosition {
  qint64 sequence = 0;
  QByteArray orderNo;  // compared byte for byte, as the column's collation does
  QString text;
};

bool before(const PagePosition& one, const PagePosition& other) {
  if (one.sequence != other.sequence) return one.sequence > other.sequence;
  return one.orderNo < other.orderNo;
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
  QHash<QString, QList<qint64>> sources;
  const PosRowMirror& located = orderSourcesOf(c, scopeKey);
  for (auto it = located.keys.cbegin(); it != located.keys.cend(); ++it) {
    const qsizetype cut = it.value().indexOf(kLocatorSeparator);
    bool whole = false;
    const qint64 sequence = it.value().left(cut).toLongLong(&whole);
    if (cut < 0 || !whole) return selectOriginalOrderPageBySql(c, scopeKey, staffNo, cursor);
    sources[it.value().mid(cut + 1)].append(sequence);
  }

  std::optional<PagePosition> after;
  if (cursor.afterOrderNo && cursor.afterSourceSequence) {
    after = PagePosition{*cursor.afterSourceSequence, cursor.afterOrderNo->toUtf8(), {}};
  }
  std::vector<PagePosition> positions;
  c.selectEach(QStringLiteral("SELECT o.order_no FROM pos_business_orders o WHERE o.scope_key=? "
                              "AND o.staff_no=? ") +
                   orderFilters(cursor),
               {scopeKey, staffNo}, [&](const PosResultRow& row) {
                 const auto* text = std::get_if<QString>(&row.values.at(0));
                 if (!text) return;
                 const auto found = sources.constFind(*text);
                 const QList<qint64> sequences =
                     found == sources.constEnd() ? QList<qint64>{0} : *found;
                 for (qint64 sequence : sequences) {
                   PagePosition position{sequence, text->toUtf8(), *text};
                   if (!after || before(*after, position)) positions.push_back(position);
                 }
               });
  const size_t wanted =
      std::min(positions.size(), static_cast<size_t>(kOriginalBusinessPageSize + 1));
  std::partial_sort(positions.begin(), positions.begin() + static_cast<qsizetype>(wanted),
                    positions.end(), before);
  positions.resize(wanted);

  QStringList numbers;
  for (const PagePosition& position : positions) numbers << position.text;
  QHash<QString, POSBusinessOrder> orders;
  for (POSBusinessOrder& order : c.selectRows<POSBusinessOrder>(
           QStringLiteral("WHERE scope_key = ? AND order_no IN (SELECT value FROM json_each(?))"),
           {scopeKey, jsonList(numbers)})) {
    orders.insert(order.orderNo, std::move(order));
  }
  std::vector<OriginalBusinessPagedOrder> rows;
  for (const PagePosition& position : positions) {
    const auto found = orders.constFind(position.text);
    // Outside a transaction a row may go between the two reads: the join answers then.
    if (found == orders.constEnd())
      return selectOriginalOrderPageBySql(c, scopeKey, staffNo, cursor);
    rows.push_back(OriginalBusinessPagedOrder{*found, position.sequence});
  }
  return rows;
}

std::vector<POSBusinessOperation> selectOriginalOperationsBySql(PosSqlConnection& c,
                                                                const QString& scopeKey,
                                                                const QStringList& types,
                                                                const QString& field,
                                                                const QString& value, int limit) {
  const QString path = selectorPath(field);
  if (types.isEmpty() || limit < 1 || limit > 3) refuseSelector();
  std::vector<PosSqlValue> args{scopeKey, jsonList(types), value, qint64{limit}};
  return c.selectRows<POSBusinessOperation>(
      QStringLiteral("WHERE scope_key = ? AND operation_type IN (SELECT value FROM json_each(?)) "
                     "AND CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, ") +
          path + QStringLiteral(") END = ? ORDER BY operation_sequence LIMIT ?"),
      args);
}

std::vector<POSBusinessOperation> locateOriginalOperations(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const QStringList& types,
                                                           const QString& field,
                                                           const QString& value, int limit) {
  if (types.isEmpty() || limit < 1 || limit > 3) refuseSelector();
  const PosRowMirror& selectors = selectorsOf(c, scopeKey, field);
  QStringList rowids;
  for (const QString& type : types) {
    const auto found = selectors.rowids.constFind(type + kLocatorSeparator + value);
    if (found == selectors.rowids.constEnd()) continue;
    for (qint64 rowid : *found) rowids << QString::number(rowid);
  }
  if (rowids.isEmpty()) return {};
  return c.selectRows<POSBusinessOperation>(
      QStringLiteral("WHERE rowid IN (SELECT value FROM json_each(?)) ORDER BY operation_sequence "
                     "LIMIT ?"),
      {QLatin1Char('[') + rowids.join(QLatin1Char(',')) + QLatin1Char(']'), qint64{limit}});
}

}  // namespace pos
