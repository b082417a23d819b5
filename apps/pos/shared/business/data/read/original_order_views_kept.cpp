/*
 * Remembers order views that were already proven, so that a later read on the same connection can
 * hand them back without proving them again. A read opens with a start that notes the kept rows
 * and views, asks for each order's view against that start, and ends by keeping or dropping what
 * it has. The same start and key must go through the whole read, because the kept views are held
 * by the start's rows.
 */
#include "apps/pos/shared/business/data/read/original_order_views_kept.h"

#include <utility>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

// Views kept at most: past them only the last page read is kept.
constexpr size_t kOrderViewsKeptLimit = 512;

}  // namespace

OriginalOrderViewsStart originalOrderViewsStart(PosSqlConnection& c, const std::string& key,
                                                const QString& scopeKey) {
  OriginalOrderViewsStart start;
  start.rows = originalOrderRowsStart(c, key, scopeKey);
  start.kept = originalOrderRowsKept<OriginalKeptOrderViews>(start.rows);
  return start;
}

std::optional<OriginalBusinessOrderView> originalKeptOrderView(const OriginalOrderViewsStart& start,
                                                               const POSBusinessOrder& order) {
  // An order number in `again` is treated as not kept, even though its old view is still in the
  // map.
  if (!start.kept || start.rows.again.contains(order.orderNo)) return std::nullopt;
  const auto found = start.kept->orders.find(order.orderNo);
  if (found == start.kept->orders.end() || !(found->second.order == order)) return std::nullopt;
  return found->second.view;
}

void keepOriginalOrderViews(PosSqlConnection& c, const std::string& key,
                            const OriginalOrderViewsStart& start,
                            std::vector<OriginalKeptOrderView> proven) {
  auto views = std::make_shared<OriginalKeptOrderViews>();
  // Both sizes are added before repeats are dropped: 500 kept and 12 proven carry over, 500 and 13
  // leave the 13 alone.
  if (start.kept && start.kept->orders.size() + proven.size() <= kOrderViewsKeptLimit) {
    for (const auto& [orderNo, view] : start.kept->orders) {
      if (!start.rows.again.contains(orderNo)) views->orders.emplace(orderNo, view);
    }
  }
  for (OriginalKeptOrderView& view : proven) {
    // Copied first, since the move below empties the view that holds it.
    const QString orderNo = view.order.orderNo;
    views->orders.insert_or_assign(orderNo, std::move(view));
  }
  keepOriginalOrderRows(c, key, start.rows, std::move(views));
}

void dropOriginalOrderViews(PosSqlConnection& c, const std::string& key,
                            const OriginalOrderViewsStart& start) {
  dropOriginalOrderRows(c, key, start.rows);
}

}  // namespace pos
