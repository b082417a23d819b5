/*
 * Serves pages of an employee's orders from sorted positions held in memory instead of sorting the
 * tables for each page. Order rows and "order.create" journal rows are remembered by rowid, and
 * relistOrderPage derives the positions of each touched order number from them. The three public
 * functions all start at orderPageIndex, which returns the kept index, follows it by the rowids
 * written since, or makes it anew. Following has a fixed order: forget the written rows, read them
 * again, then relist their numbers, because the reading functions only add. An index that has been
 * kept is not changed afterwards; following works on a copy.
 */
#include "apps/pos/shared/business/data/original_order_page_index.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <algorithm>
#include <memory>
#include <set>

#include "apps/pos/shared/fiscal/data/fiscal_kept_shards.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

// Kept in read transactions too: the workspace reads its page in one after every act, and would
// otherwise index every order of the history again for each read.
constexpr FiscalKeptWatch kOrderPageOrdersWatch{"order_pages_orders", "pos_business_orders", "", "",
                                                true};
// The condition names the operation type that kOrderPageCreations selects. The two must agree, or
// a followed index and a newly made one could differ.
constexpr FiscalKeptWatch kOrderPageSourcesWatch{"order_pages_sources", "pos_business_operations",
                                                 "%1.operation_type = 'order.create'", "", true};

// One listed position. An order number with two creations has two of these, and one without a
// creation has a single entry at sequence 0.
struct OrderPageEntry {
  qint64 sequence = 0;
  QByteArray bytes;  // compared byte for byte, as the column's collation does
  QString orderNo;
};

// Higher sequences come first, so 0 sorts behind each positive one: 9, 4 and 0 are listed in that
// order. Paging relies on this being a total order, since upper_bound finds the place after a
// given position with it.
struct OrderPageBefore {
  bool operator()(const OrderPageEntry& one, const OrderPageEntry& other) const {
    if (one.sequence != other.sequence) return one.sequence > other.sequence;
    if (one.bytes != other.bytes) return one.bytes < other.bytes;
    return one.orderNo < other.orderNo;  // texts that read back as the same bytes stay apart
  }
};

// What a creation row said when it was read. Once the row is changed or deleted the table can no
// longer tell, and these values are needed to withdraw it.
struct OrderPageCreation {
  qint64 sequence = 0;
  QString orderNo;
};

// The employee's order rows and the scope's creations by rowid, and the positions they make.
// Followed by a copy for each write, so its parts are shared until written.
struct OrderPageIndex {
  // The number each row held when read, needed to undo its count after the row was rewritten.
  FiscalKeptShards<qint64, QString> orderOf;
  FiscalKeptShards<QString, qint64> orderRows;  // how many of the employee's rows hold each number
  FiscalKeptShards<qint64, OrderPageCreation> creationOf;
  // One element per creation row of the whole scope, including numbers the employee has no order
  // row for.
  FiscalKeptShards<QString, QList<qint64>> sequencesOf;
  FiscalKeptShards<QString, QList<qint64>> listed;  // the sequences each number is listed at
  // Derived from the maps above and changed by relistOrderPage alone.
  FiscalKeptOrdered<OrderPageEntry, OrderPageBefore> positions;
};

// The member as the join's TEXT column compares it: a number or an object by its text.
// `%1` is empty for every row, or names the rows written; those are read by their rowids alone
// (the scope's index would otherwise lead and read every row of the scope).
const char* const kOrderPageCreations =
    "SELECT rowid, operation_sequence, CAST(CASE WHEN json_valid(payload_json) THEN "
    "json_extract(payload_json,'$.facts.order_no') END AS TEXT) FROM pos_business_operations "
    "%1 scope_key=? AND operation_type='order.create'";
// A row that moved to another employee or scope no longer matches here, so after it is forgotten
// it simply does not come back.
const char* const kOrderPageOrders =
    "SELECT rowid, order_no FROM pos_business_orders %1 scope_key=? AND staff_no=?";
// Both fillings of `%1` must end so that "scope_key=?" can follow directly.
const char* const kOrderPageEvery = "WHERE";
// Adds a parameter ahead of the scope key, so the rowid list has to be the first argument.
const char* const kOrderPageWritten =
    "NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?)) AND";

// Replaces all positions of one number by what the maps say now. With order A present and
// creations at 4 and 9 it lists (9, A) and (4, A); once both creations are forgotten it lists (0,
// A).
void relistOrderPage(OrderPageIndex& index, const QString& orderNo) {
  const QByteArray bytes = orderNo.toUtf8();
  if (const QList<qint64>* listed = index.listed.find(orderNo)) {
    // The positions are erased by the sequences they were listed at, since sequencesOf may already
    // hold different ones.
    for (qint64 sequence : *listed) index.positions.erase(OrderPageEntry{sequence, bytes, orderNo});
    index.listed.remove(orderNo);
  }
  // Without an order row of this employee the number stays unlisted, even when the scope has
  // creations for it.
  if (!index.orderRows.contains(orderNo)) return;
  const QList<qint64>* found = index.sequencesOf.find(orderNo);
  const QList<qint64> sequences = !found || found->isEmpty() ? QList<qint64>{0} : *found;
  for (qint64 sequence : sequences)
    index.positions.insert(OrderPageEntry{sequence, bytes, orderNo});
  index.listed[orderNo] = sequences;
}

// Adds to the index without looking for an earlier reading of the same row. A rowid already
// present must be forgotten first, or its number would be counted twice.
void readOrderPageOrders(PosSqlConnection& c, OrderPageIndex& index, const QString& sql,
                         const std::vector<PosSqlValue>& args, QSet<QString>& touched) {
  c.selectEach(sql, args, [&](const PosResultRow& row) {
    const auto* rowid = std::get_if<qint64>(&row.at(0));
    const auto* text = std::get_if<QString>(&row.at(1));
    if (!rowid || !text) return;
    index.orderOf[*rowid] = *text;
    ++index.orderRows[*text];
    touched.insert(*text);
  });
}

void readOrderPageCreations(PosSqlConnection& c, OrderPageIndex& index, const QString& sql,
                            const std::vector<PosSqlValue>& args, QSet<QString>& touched) {
  c.selectEach(sql, args, [&](const PosResultRow& row) {
    const auto* rowid = std::get_if<qint64>(&row.at(0));
    const auto* sequence = std::get_if<qint64>(&row.at(1));
    const auto* text = std::get_if<QString>(&row.at(2));
    // Invalid JSON or a missing order number gives a null text, and such a creation lists nothing.
    if (!rowid || !sequence || !text) return;
    index.creationOf[*rowid] = OrderPageCreation{*sequence, *text};
    index.sequencesOf[*text].append(*sequence);
    touched.insert(*text);
  });
}

// A rowid the index does not know, such as that of a newly inserted row, is no error and leaves
// everything as it is.
void forgetOrderPageOrder(OrderPageIndex& index, qint64 rowid, QSet<QString>& touched) {
  const QString* found = index.orderOf.find(rowid);
  if (!found) return;
  // Copied because the entry `found` points into is removed below.
  const QString orderNo = *found;
  // The number disappears from the map with its last row, because relistOrderPage asks whether it
  // is contained and not how large the count is.
  if (index.orderRows.contains(orderNo) && --index.orderRows[orderNo] <= 0)
    index.orderRows.remove(orderNo);
  touched.insert(orderNo);
  index.orderOf.remove(rowid);
}

void forgetOrderPageCreation(OrderPageIndex& index, qint64 rowid, QSet<QString>& touched) {
  const OrderPageCreation* found = index.creationOf.find(rowid);
  if (!found) return;
  const OrderPageCreation creation = *found;
  if (index.sequencesOf.contains(creation.orderNo)) {
    QList<qint64>& sequences = index.sequencesOf[creation.orderNo];
    // Takes out a single occurrence, so another creation row with the same sequence keeps its own.
    sequences.removeOne(creation.sequence);
    if (sequences.isEmpty()) index.sequencesOf.remove(creation.orderNo);
  }
  touched.insert(creation.orderNo);
  index.creationOf.remove(rowid);
}

std::shared_ptr<const OrderPageIndex> madeOrderPageIndex(PosSqlConnection& c,
                                                         const QString& scopeKey,
                                                         const QString& staffNo) {
  auto index = std::make_shared<OrderPageIndex>();
  QSet<QString> touched;
  const QString every = QString::fromLatin1(kOrderPageEvery);
  readOrderPageCreations(c, *index, QString::fromLatin1(kOrderPageCreations).arg(every), {scopeKey},
                         touched);
  readOrderPageOrders(c, *index, QString::fromLatin1(kOrderPageOrders).arg(every),
                      {scopeKey, staffNo}, touched);
  // Relisting waits until both tables are read, because a position needs the order row and its
  // creations together.
  for (const QString& orderNo : touched) relistOrderPage(*index, orderNo);
  return index;
}

// The kept index with the rows this connection wrote since read again.
std::shared_ptr<const OrderPageIndex> followedOrderPageIndex(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const std::shared_ptr<const OrderPageIndex>& kept, const std::vector<qint64>& orders,
    const std::vector<qint64>& creations) {
  // Handing back the same pointer tells orderPageIndex that nothing has to be kept again.
  if (orders.empty() && creations.empty()) return kept;
  auto index = std::make_shared<OrderPageIndex>(*kept);
  QSet<QString> touched;
  // If row 7 was renumbered from A to B, forgetting it touches A and reading it again touches B,
  // so both numbers are relisted below.
  for (qint64 rowid : orders) forgetOrderPageOrder(*index, rowid, touched);
  for (qint64 rowid : creations) forgetOrderPageCreation(*index, rowid, touched);
  const QString written = QString::fromLatin1(kOrderPageWritten);
  if (!creations.empty()) {
    readOrderPageCreations(c, *index, QString::fromLatin1(kOrderPageCreations).arg(written),
                           {fiscalRowidList(creations), scopeKey}, touched);
  }
  if (!orders.empty()) {
    readOrderPageOrders(c, *index, QString::fromLatin1(kOrderPageOrders).arg(written),
                        {fiscalRowidList(orders), scopeKey, staffNo}, touched);
  }
  for (const QString& orderNo : touched) relistOrderPage(*index, orderNo);
  return index;
}

std::shared_ptr<const OrderPageIndex> orderPageIndex(PosSqlConnection& c, const QString& scopeKey,
                                                     const QString& staffNo) {
  // The stamps are taken before any row is read, and the index is later kept under these same
  // stamps.
  const FiscalKeptStamp orders = fiscalKeptStamp(c, kOrderPageOrdersWatch);
  const FiscalKeptStamp sources = fiscalKeptStamp(c, kOrderPageSourcesWatch);
  // The separator keeps pairs apart that would otherwise join to one text, such as "ab" with "c"
  // and "a" with "bc".
  const std::string key = (scopeKey + QChar(0x1f) + staffNo).toStdString();
  const auto keptOrders = fiscalKept<OrderPageIndex>(c, kOrderPageOrdersWatch, orders, key);
  const auto keptSources = fiscalKept<OrderPageIndex>(c, kOrderPageSourcesWatch, sources, key);
  std::shared_ptr<const OrderPageIndex> index;
  // Both watches must hold the very same index. Two different ones would mean that the two lists
  // of written rows start from different states, so the index is made whole again.
  if (keptOrders && keptSources && keptOrders->value == keptSources->value) {
    index = followedOrderPageIndex(c, scopeKey, staffNo, keptOrders->value, keptOrders->written,
                                   keptSources->written);
    if (index == keptOrders->value) return index;
  } else {
    index = madeOrderPageIndex(c, scopeKey, staffNo);
  }
  // Kept under both watches: a write to either table is followed.
  keepFiscalValue(c, kOrderPageOrdersWatch, orders, key, index);
  keepFiscalValue(c, kOrderPageSourcesWatch, sources, key, index);
  return index;
}

}  // namespace

// With a filter the walk continues over further batches until the page is full or the positions
// end, so a short page means there are no more. A limit of 0 returns nothing.
std::vector<OriginalOrderPagePosition> originalOrderPagePositions(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const std::optional<OriginalOrderPagePosition>& after, size_t limit,
    const OriginalOrderPageFilter& filter) {
  const std::shared_ptr<const OrderPageIndex> index = orderPageIndex(c, scopeKey, staffNo);
  auto next = index->positions.begin();
  if (after) {
    // Starts strictly behind `after` by comparison, so paging goes on correctly even when that
    // position itself has since been removed.
    next = index->positions.upper_bound(
        OrderPageEntry{after->sequence, after->orderNo.toUtf8(), after->orderNo});
  }
  std::vector<OriginalOrderPagePosition> out;
  // A filtered page asks for its numbers a batch at a time.
  const size_t batch = filter ? std::max<size_t>(limit, 256) : limit;
  while (out.size() < limit && next != index->positions.end()) {
    std::vector<const OrderPageEntry*> taken;
    QStringList numbers;
    for (; taken.size() < batch && next != index->positions.end(); ++next) {
      taken.push_back(&*next);
      numbers << next->orderNo;
    }
    // Asked once per batch. With a limit of 50 a batch has up to 256 numbers, which spares a call
    // for each order.
    const QSet<QString> kept = filter ? filter(numbers) : QSet<QString>();
    for (const OrderPageEntry* entry : taken) {
      // The rest of the batch is dropped without loss, since the next page starts from the last
      // position returned and not from `next`.
      if (out.size() == limit) break;
      if (!filter || kept.contains(entry->orderNo))
        out.push_back(OriginalOrderPagePosition{entry->sequence, entry->orderNo});
    }
  }
  return out;
}

// Counts positions and not orders: an order with two creations counts twice.
size_t originalOrderPageCount(PosSqlConnection& c, const QString& scopeKey,
                              const QString& staffNo) {
  return orderPageIndex(c, scopeKey, staffNo)->positions.size();
}

std::vector<OriginalOrderPagePosition> originalOrderPagePositionsOf(PosSqlConnection& c,
                                                                    const QString& scopeKey,
                                                                    const QString& staffNo,
                                                                    const QSet<QString>& numbers) {
  const std::shared_ptr<const OrderPageIndex> index = orderPageIndex(c, scopeKey, staffNo);
  // `numbers` has no order of its own, so the set brings the positions back into page order.
  std::set<OrderPageEntry, OrderPageBefore> named;
  for (const QString& orderNo : numbers) {
    const QList<qint64>* listed = index->listed.find(orderNo);
    // A number the employee has no order row for is left out without an error.
    if (!listed) continue;
    for (qint64 sequence : *listed)
      named.insert(OrderPageEntry{sequence, orderNo.toUtf8(), orderNo});
  }
  std::vector<OriginalOrderPagePosition> out;
  for (const OrderPageEntry& entry : named)
    out.push_back(OriginalOrderPagePosition{entry.sequence, entry.orderNo});
  return out;
}

}  // namespace pos
