// The employee's orders in the order of the workspace's pages (newest "order.create" first, orders
// without one last, ties by order number byte for byte), kept with the connection so that a page
// costs what it returns: the index is made once and then follows this connection's writes to the
// orders and the journal row by row, and is made again whole on any doubt (see
// fiscal_kept_states.h). Runs on the connection's worker.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace pos {

class PosSqlConnection;

struct OriginalOrderPagePosition {
  qint64 sequence = 0;  // of the creation naming the order, 0 without one
  QString orderNo;
};

// The order numbers among `numbers` a filtered page keeps; none given, every order is kept.
using OriginalOrderPageFilter = std::function<QSet<QString>(const QStringList& numbers)>;

// Up to `limit` positions after `after` (from the first without one) that `filter` keeps; an order
// with two creations is listed at each.
std::vector<OriginalOrderPagePosition> originalOrderPagePositions(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const std::optional<OriginalOrderPagePosition>& after, size_t limit,
    const OriginalOrderPageFilter& filter);
// How many positions the unfiltered pages list.
size_t originalOrderPageCount(PosSqlConnection& c, const QString& scopeKey, const QString& staffNo);
// The positions of the orders `numbers` names, in the pages' order.
std::vector<OriginalOrderPagePosition> originalOrderPagePositionsOf(PosSqlConnection& c,
                                                                    const QString& scopeKey,
                                                                    const QString& staffNo,
                                                                    const QSet<QString>& numbers);

}  // namespace pos
