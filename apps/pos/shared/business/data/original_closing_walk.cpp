/*
 * Lets a shift closing resume from an earlier proof instead of walking the whole journal. A walk
 * first reads its start: one stamp per watched table and, if all of them still hold the same
 * proof, the rows written since. The resumption then gathers the journal rows to check again with
 * their neighbours, and a further query turns those and the newer rows into orders to prove again.
 * Keeping the new proof needs the stamps of that same start. Where the evidence for resuming is
 * incomplete, the result is empty and the walk is whole.
 */
#include "apps/pos/shared/business/data/original_closing_walk.h"

#include <array>
#include <string>
#include <string_view>

#include "apps/pos/shared/business/data/original_order_page_index.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {

namespace {

// The journal first; then the rows an order's view is read from, each naming its order.
constexpr std::array<FiscalKeptWatch, 5> kClosingWalkWatches{{
    {"closing_walk_journal", "pos_business_operations", ""},
    {"closing_walk_orders", "pos_business_orders", ""},
    {"closing_walk_bills", "pos_business_bills", ""},
    {"closing_walk_payments", "pos_business_payments", ""},
    {"closing_walk_refunds", "pos_business_refunds", ""},
}};

// Positions in kClosingWalkWatches, used to pick out the written payment and refund rows;
// reordering the watches without changing these fails to compile.
constexpr size_t kClosingWalkPayments = 3;
constexpr size_t kClosingWalkRefunds = 4;
static_assert(std::string_view(kClosingWalkWatches[kClosingWalkPayments].table) ==
              "pos_business_payments");
static_assert(std::string_view(kClosingWalkWatches[kClosingWalkRefunds].table) ==
              "pos_business_refunds");

// Rows the walked proofs read and no order names: a row that was there when the walk was kept,
// written again, makes the next walk whole; rows added since are read by the rows added with them.
constexpr std::array<FiscalKeptWatch, 2> kClosingWalkHeldWatches{{
    {"closing_walk_records", "pos_fiscal_records", ""},
    {"closing_walk_cash_events", "pos_business_cash_events", ""},
}};

// The max(rowid) of an empty table is NULL, which becomes 0 here, so the first row added later
// lies above the mark.
qint64 closingWalkHighestRowid(PosSqlConnection& c, const char* table) {
  const auto value = c.scalar(QStringLiteral("SELECT max(rowid) FROM ") + QLatin1String(table));
  const qint64* rowid = value ? std::get_if<qint64>(&*value) : nullptr;
  return rowid ? *rowid : 0;
}

// The separator keeps apart pairs that would otherwise join to the same text, such as "a" with
// "bc" and "ab" with "c".
std::string closingWalkKey(const QString& scopeKey, const QString& staffNo) {
  return (scopeKey + QChar(0x1f) + staffNo).toStdString();
}

// The order numbers of the written rows of the scope; none when a written row is gone.
std::optional<QSet<QString>> closingWalkOrdersOf(PosSqlConnection& c, const char* table,
                                                 const QString& scopeKey,
                                                 const std::vector<qint64>& written) {
  QSet<QString> numbers;
  if (written.empty()) return numbers;
  const QString list = fiscalRowidList(written);
  qint64 found = 0;
  // NOT INDEXED still lets SQLite look rows up by rowid. Rows of other scopes count as found
  // without giving a number, so the count falls short when a rowid has no row left: 3 listed and 2
  // found gives none.
  c.selectEach(QStringLiteral("SELECT scope_key, order_no FROM ") + QLatin1String(table) +
                   QStringLiteral(" NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?))"),
               {list}, [&](const PosResultRow& row) {
                 ++found;
                 const auto* scope = std::get_if<QString>(&row.at(0));
                 const auto* number = std::get_if<QString>(&row.at(1));
                 if (scope && *scope == scopeKey && number) numbers.insert(*number);
               });
  const auto listed =
      std::get<qint64>(*c.scalar(QStringLiteral("SELECT count(*) FROM json_each(?)"), {list}));
  if (found != listed) return std::nullopt;
  return numbers;
}

}  // namespace

OriginalClosingWalkStart originalClosingWalkStart(PosSqlConnection& c, const QString& scopeKey,
                                                  const QString& staffNo) {
  OriginalClosingWalkStart start;
  const std::string key = closingWalkKey(scopeKey, staffNo);
  std::vector<std::optional<FiscalKept<OriginalClosingWalkProof>>> kept;
  for (const FiscalKeptWatch& watch : kClosingWalkWatches) {
    start.stamps.push_back(fiscalKeptStamp(c, watch));
    kept.push_back(fiscalKept<OriginalClosingWalkProof>(c, watch, start.stamps.back(), key));
  }
  for (const FiscalKeptWatch& watch : kClosingWalkHeldWatches) {
    start.stamps.push_back(fiscalKeptStamp(c, watch));
    kept.push_back(fiscalKept<OriginalClosingWalkProof>(c, watch, start.stamps.back(), key));
  }
  // Keeping stores one shared object under all seven watches, so pointers are compared, not
  // contents. A missing or different one returns the start without a proof but with all its
  // stamps, which a whole walk needs to keep its own.
  for (const auto& one : kept) {
    if (!one || one->value != kept.front()->value) return start;
  }
  const OriginalClosingWalkProof& proof = *kept.front()->value;
  if (proof.heldRowids.size() != kClosingWalkHeldWatches.size()) return start;
  // The held watches follow the walk's own in kept, hence the offset. With a mark of 40, a written
  // rowid 41 is an addition and passes, while 40 or 12 is an older row written again and rules out
  // resuming.
  for (size_t i = 0; i < kClosingWalkHeldWatches.size(); ++i) {
    for (qint64 rowid : kept[kClosingWalkWatches.size() + i]->written) {
      if (rowid <= proof.heldRowids[i]) return start;
    }
  }
  // Begins at 1 because journal rows are handed on by rowid, not by order. A return from inside
  // the loop can leave some numbers in ordersWritten, so kept must be tested before the other
  // members are used.
  for (size_t i = 1; i < kClosingWalkWatches.size(); ++i) {
    const std::optional<QSet<QString>> numbers =
        closingWalkOrdersOf(c, kClosingWalkWatches[i].table, scopeKey, kept[i]->written);
    if (!numbers) return start;
    start.ordersWritten.unite(*numbers);
  }
  start.journalWritten = kept.front()->written;
  start.paymentsWritten = kept[kClosingWalkPayments]->written;
  start.refundsWritten = kept[kClosingWalkRefunds]->written;
  start.kept = kept.front()->value;
  return start;
}

// With a mark of 120, a written journal row 121 leaves the short list usable, but row 118 asks for
// every row again. An unknown type also gets none, while an empty list means no row needs
// checking.
std::optional<std::vector<qint64>> originalClosingProjectionsAgain(
    const OriginalClosingWalkStart& start, const QString& type) {
  if (!start.kept || !start.kept->projectionsCheckedTo) return std::nullopt;
  // A journal row there when the close checked, written again, may no longer name its row.
  for (qint64 rowid : start.journalWritten) {
    if (rowid <= *start.kept->projectionsCheckedTo) return std::nullopt;
  }
  if (type == QLatin1String("payment.cash")) return start.paymentsWritten;
  if (type == QLatin1String("refund.cash")) return start.refundsWritten;
  return std::nullopt;
}

void keepOriginalClosingWalk(PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
                             const OriginalClosingWalkStart& start,
                             const OriginalClosingWalkProof& proof, bool projectionsChecked) {
  const std::string key = closingWalkKey(scopeKey, staffNo);
  // Both marks are taken fresh from the tables, whatever the caller's proof carries, because they
  // must describe the rows present when the proof is kept.
  OriginalClosingWalkProof held = proof;
  held.heldRowids.clear();
  held.projectionsCheckedTo.reset();
  if (projectionsChecked)
    held.projectionsCheckedTo = closingWalkHighestRowid(c, kClosingWalkWatches.front().table);
  for (const FiscalKeptWatch& watch : kClosingWalkHeldWatches)
    held.heldRowids.push_back(closingWalkHighestRowid(c, watch.table));
  const auto value = std::make_shared<const OriginalClosingWalkProof>(std::move(held));
  std::vector<const FiscalKeptWatch*> watches;
  for (const FiscalKeptWatch& watch : kClosingWalkWatches) watches.push_back(&watch);
  for (const FiscalKeptWatch& watch : kClosingWalkHeldWatches) watches.push_back(&watch);
  // Stamps pair with watches by position, so this list must follow the order in which the start
  // read them. A start without stamps keeps nothing.
  for (size_t i = 0; i < watches.size() && i < start.stamps.size(); ++i)
    keepFiscalValue(c, *watches[i], start.stamps[i], key, value);
}

std::optional<QString> OriginalClosingResumption::keyAt(qint64 at) const {
  const auto found = rows.find(at);
  if (found == rows.end()) return std::nullopt;
  return found->second.operationKey;
}

// Example with a kept point of 10 and row 7 written again: again gets 7, and rows gets 6, 8 and
// 10. Row 1 has no predecessor to fetch, and row 10 asks for no successor, as 11 lies above the
// kept point.
std::optional<OriginalClosingResumption> originalClosingResumption(
    PosSqlConnection& c, const QString& scopeKey, const OriginalClosingWalkProof& kept,
    const std::vector<qint64>& written) {
  OriginalClosingResumption out;
  out.sequence = kept.sequence;
  std::vector<qint64> needed;
  if (kept.sequence > 0) needed.push_back(kept.sequence);
  if (!written.empty()) {
    const QString list = fiscalRowidList(written);
    const std::vector<POSBusinessOperation> rows = c.selectRows<POSBusinessOperation>(
        // By their rowids alone: the sequence index would otherwise lead and read every row.
        QStringLiteral("NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?)) ORDER BY "
                       "scope_key, operation_sequence"),
        {list});
    const auto listed =
        std::get<qint64>(*c.scalar(QStringLiteral("SELECT count(*) FROM json_each(?)"), {list}));
    if (static_cast<qint64>(rows.size()) != listed) return std::nullopt;
    for (const POSBusinessOperation& row : rows) {
      if (row.scopeKey != scopeKey || row.operationSequence > kept.sequence) continue;
      out.again.push_back(row);
      if (row.operationSequence > 1) needed.push_back(row.operationSequence - 1);
      if (row.operationSequence < kept.sequence) needed.push_back(row.operationSequence + 1);
    }
  }
  for (POSBusinessOperation& row : c.selectRows<POSBusinessOperation>(
           QStringLiteral("WHERE scope_key = ? AND operation_sequence IN (SELECT value FROM "
                          "json_each(?))"),
           {scopeKey, fiscalRowidList(needed)})) {
    const qint64 sequence = row.operationSequence;
    out.rows.emplace(sequence, std::move(row));
  }
  // A sequence can be needed twice, as 7 is when 6 and 8 were both written; the map holds it once,
  // so presence is tested per sequence rather than by count.
  for (qint64 sequence : needed) {
    if (!out.rows.count(sequence)) return std::nullopt;
  }
  return out;
}

namespace {

// Conditions are appended as text and must use the alias o; the scope key is the first bound
// value.
const QString kClosingNamedOrders = QStringLiteral("SELECT ") +
                                    QLatin1String(kOriginalJournalRowOrders) +
                                    QStringLiteral(
                                        " FROM pos_business_operations o WHERE "
                                        "o.scope_key=? AND ");

void addClosingNamedOrders(PosSqlConnection& c, const QString& condition,
                           const std::vector<PosSqlValue>& args, QSet<QString>& named) {
  c.selectEach(kClosingNamedOrders + condition, args, [&](const PosResultRow& row) {
    for (const PosSqlValue& value : row.values) {
      if (const auto* text = std::get_if<QString>(&value)) named.insert(*text);
    }
  });
}

}  // namespace

OriginalClosingOrdersAgain originalClosingOrdersAgain(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo, qint64 walkedFrom,
    const std::vector<POSBusinessOperation>& again, const QSet<QString>& written) {
  // A set, so an order named by several rows is looked up once. The listed count below does not
  // depend on it and can exceed the orders returned.
  QSet<QString> named = written;
  addClosingNamedOrders(c, QStringLiteral("o.operation_sequence > ?"), {scopeKey, walkedFrom},
                        named);
  if (!again.empty()) {
    std::vector<qint64> sequences;
    for (const POSBusinessOperation& row : again) sequences.push_back(row.operationSequence);
    addClosingNamedOrders(
        c, QStringLiteral("o.operation_sequence IN (SELECT value FROM json_each(?))"),
        {scopeKey, fiscalRowidList(sequences)}, named);
  }
  OriginalClosingOrdersAgain out;
  out.listed = static_cast<qint64>(originalOrderPageCount(c, scopeKey, staffNo));
  for (const OriginalOrderPagePosition& position :
       originalOrderPagePositionsOf(c, scopeKey, staffNo, named)) {
    std::vector<POSBusinessOrder> rows = c.selectRows<POSBusinessOrder>(
        QStringLiteral("WHERE scope_key = ? AND order_no = ?"), {scopeKey, position.orderNo});
    if (rows.empty()) continue;
    out.orders.push_back(OriginalBusinessPagedOrder{std::move(rows.front()), position.sequence});
  }
  return out;
}

}  // namespace pos
