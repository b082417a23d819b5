/*
 * Decides what the cashier may do next with an order already loaded. The order's lock, table party
 * and status are first reduced to one continuation, which is then checked against the staff
 * permissions.
 */
#include "apps/pos/features/cashier/domain/order_continuation.h"

namespace pos {

QString orderContinuationText(OrderContinuation continuation) {
  switch (continuation) {
    case OrderContinuation::append:
      return QStringLiteral("OrderContinuation.append");
    case OrderContinuation::newSameTable:
      return QStringLiteral("OrderContinuation.newSameTable");
    case OrderContinuation::blocked:
      break;
  }
  return QStringLiteral("OrderContinuation.blocked");
}

OrderContinuation resolveOrderContinuation(bool financiallyLocked, bool partyOpen,
                                           const QString& orderStatus) {
  // The lock outranks the status: a locked order in "preparing" with an open party gives
  // newSameTable, not append.
  if (financiallyLocked)
    return partyOpen ? OrderContinuation::newSameTable : OrderContinuation::blocked;
  if (orderStatus == QStringLiteral("submitted") || orderStatus == QStringLiteral("accepted") ||
      orderStatus == QStringLiteral("preparing") || orderStatus == QStringLiteral("ready"))
    return OrderContinuation::append;
  // A completed order whose party has closed ends up blocked, and so does any status text not
  // listed here.
  if (orderStatus == QStringLiteral("completed") && partyOpen)
    return OrderContinuation::newSameTable;
  return OrderContinuation::blocked;
}

bool canContinueOrder(OrderContinuation continuation, const QStringList& permissions,
                      bool demoSession) {
  // This comes before the switch, so a demo session gets true even for a blocked continuation.
  if (demoSession) return true;
  switch (continuation) {
    case OrderContinuation::append:
      return permissions.contains(QStringLiteral("order.add_items")) ||
             permissions.contains(QStringLiteral("order.update"));
    case OrderContinuation::newSameTable:
      return permissions.contains(QStringLiteral("order.create"));
    case OrderContinuation::blocked:
      break;
  }
  return false;
}

}  // namespace pos
