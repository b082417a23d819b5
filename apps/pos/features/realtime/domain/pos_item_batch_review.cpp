/*
 * Reads one add-on batch out of the service's order JSON, either as a tree of review lines or as a
 * plain count and total, and derives a repeatable event id for a batch. The tree and the totals
 * both start from batchItems(), so they look at the same items. Those items are pointers into the
 * order, which must stay alive and unchanged while they are used. Nothing is kept between calls.
 */
#include "apps/pos/features/realtime/domain/pos_item_batch_review.h"

#include <QLocale>
#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/features/realtime/domain/pos_realtime_event.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

// A missing key, a value of another type and a parent that is no object all give the same empty
// array, so callers can loop without checks.
const ordered_json& listAt(const ordered_json& object, const char* key) {
  static const ordered_json empty = ordered_json::array();
  if (!object.is_object()) return empty;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

// The objects of the order's items that belong to the batch and are still under review.
QList<const ordered_json*> batchItems(const ordered_json& order, const QString& batchNo) {
  QList<const ordered_json*> items;
  for (const ordered_json& item : listAt(order, "items")) {
    if (!item.is_object() || posRealtimeFirstText(item, {"add_batch_no"}) != batchNo) continue;
    const QString status = posRealtimeFirstText(item, {"status"});
    if (status == QLatin1String("pending_acceptance") || status == QLatin1String("active"))
      items.append(&item);
  }
  return items;
}

qint64 itemId(const ordered_json& item) {
  return posRealtimeFirstInt(item, {"id", "order_item_id"});
}

// One review line; `visited` keeps an item that reaches itself through its parents (a cycle
// or a repeated id) from being walked twice.
PosItemBatchReviewLine lineOf(const QList<const ordered_json*>& items, qsizetype index,
                              const QSet<qint64>& ids, QSet<qsizetype>& visited) {
  visited.insert(index);
  const ordered_json& item = *items[index];
  PosItemBatchReviewLine line;
  line.name = posRealtimeFirstText(item, {"name"});
  line.quantity = posItemQuantityText(item);
  line.optionsText = posRealtimeFirstText(item, {"options_text"});
  line.note = posRealtimeFirstText(item, {"note"});
  line.comboGroupName = posRealtimeFirstText(item, {"combo_group_name"});
  line.totalMinor = posRealtimeFirstInt(item, {"total_minor"});
  const qint64 id = itemId(item);
  // An item without a usable id reads as 0 and takes no children.
  if (id > 0) {
    for (qsizetype i = 0; i < items.size(); ++i) {
      const qint64 parent = posRealtimeFirstInt(*items[i], {"parent_order_item_id"});
      if (visited.contains(i) || parent != id || !ids.contains(parent)) continue;
      line.children.append(lineOf(items, i, ids, visited));
      // The child's total already holds those of its own children. An item of 1000 with a child of
      // 200 that has a child of 50 gets 250 from the child and ends at 1250.
      line.totalMinor += line.children.last().totalMinor;
    }
  }
  return line;
}

}  // namespace

// The result starts as notFound and moves on as checks pass: a batch whose status is not
// "submitted" is decided, one without review lines is empty, and only found carries a filled
// review.
PosItemBatchReviewResult posBuildItemBatchReview(const ordered_json& order,
                                                 const PosRealtimeNotice& notice) {
  PosItemBatchReviewResult result;
  const ordered_json* batch = nullptr;
  for (const ordered_json& candidate : listAt(order, "item_batches")) {
    if (candidate.is_object() && posRealtimeFirstText(candidate, {"batch_no"}) == notice.batchNo) {
      batch = &candidate;
      break;
    }
  }
  if (!batch) return result;
  if (posRealtimeFirstText(*batch, {"status"}) != QLatin1String("submitted")) {
    result.kind = PosItemBatchReviewResult::Kind::decided;
    return result;
  }
  const QList<const ordered_json*> items = batchItems(order, notice.batchNo);
  QSet<qint64> ids;
  for (const ordered_json* item : items) {
    if (const qint64 id = itemId(*item); id != 0) ids.insert(id);
  }
  PosItemBatchReview& review = result.review;
  QSet<qsizetype> visited;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const qint64 parent = posRealtimeFirstInt(*items[i], {"parent_order_item_id"});
    // An item is left to its parent only when that parent is in this batch too. If the parent is
    // elsewhere in the order or no longer under review, the item becomes a top line, so it is not
    // lost from the review.
    if (parent >= 1 && ids.contains(parent)) continue;
    if (visited.contains(i)) continue;
    review.lines.append(lineOf(items, i, ids, visited));
  }
  // Also the outcome when items only name each other as parents: with 5 under 6 and 6 under 5,
  // neither starts a line.
  if (review.lines.isEmpty()) {
    result.kind = PosItemBatchReviewResult::Kind::empty;
    return result;
  }
  review.batchSequence = posRealtimeFirstInt(*batch, {"batch_sequence", "sequence"});
  // For the table the notice wins and the order fills in; for the currency below it is the other
  // way round.
  review.tableName = notice.tableName.isEmpty()
                         ? posRealtimeFirstText(order, {"table_code", "table_name"})
                         : notice.tableName;
  review.orderLabel = notice.orderLabel;
  const QString currency = posRealtimeFirstText(order, {"currency"});
  review.currency = currency.isEmpty() ? notice.currency : currency;
  review.batchTotalMinor = notice.batchTotalMinor;
  // A total of 0 counts as not given. The top lines are enough for the sum, as their totals
  // include the children.
  if (review.batchTotalMinor == 0) {
    for (const PosItemBatchReviewLine& line : review.lines)
      review.batchTotalMinor += line.totalMinor;
  }
  review.orderTotalMinor = posRealtimeFirstInt(order, {"total_minor"});
  result.kind = PosItemBatchReviewResult::Kind::found;
  return result;
}

// Adds the items' own totals flat, so children count in the money but not in the number. An item
// of 1000, its child of 200 and a price line of -100 give a count of 1 and a total of 1100.
ordered_json posRecoveredBatchFacts(const ordered_json& order, const QString& batchNo) {
  qint64 count = 0;
  qint64 total = 0;
  for (const ordered_json* item : batchItems(order, batchNo)) {
    if (posRealtimeFirstInt(*item, {"parent_order_item_id"}) == 0) ++count;
    total += posRealtimeFirstInt(*item, {"total_minor"});
  }
  for (const ordered_json& line : listAt(order, "price_lines")) {
    if (line.is_object() && posRealtimeFirstText(line, {"add_batch_no"}) == batchNo)
      total += posRealtimeFirstInt(line, {"amount_minor"});
  }
  return ordered_json{{"item_count", count}, {"batch_total_minor", total}};
}

qint64 posRebuiltBatchEventId(qint64 orderId, const QString& batchNo) {
  // FNV-1a over the order id and the batch number, kept to 31 bits.
  const QByteArray text = QByteArray::number(orderId) + ':' + batchNo.toUtf8();
  quint32 hash = 2166136261u;
  for (char c : text) {
    // Without the cast, bytes above 127 would be sign-extended where char is signed, and the id
    // would differ between platforms.
    hash ^= static_cast<quint8>(c);
    hash *= 16777619u;
  }
  // Adding 1 before negating keeps a hash of 0 from giving event id 0, which stands for no id
  // elsewhere. The results run from -1 down to -2147483648.
  return -(qint64(hash & 0x7fffffffu) + 1);
}

}  // namespace pos
