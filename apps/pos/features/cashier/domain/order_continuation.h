// How a loaded order may be continued: items appended to it, a new order on the same table
// party, or neither.
#pragma once

#include <QString>
#include <QStringList>

namespace pos {

enum class OrderContinuation { append, newSameTable, blocked };

// "OrderContinuation.append", "OrderContinuation.newSameTable", "OrderContinuation.blocked".
QString orderContinuationText(OrderContinuation continuation);

// `orderStatus` is compared exactly as sent.
OrderContinuation resolveOrderContinuation(bool financiallyLocked, bool partyOpen,
                                           const QString& orderStatus);

// The demo session may do anything; otherwise appending needs "order.add_items" or
// "order.update" and a new order on the table needs "order.create".
bool canContinueOrder(OrderContinuation continuation, const QStringList& permissions,
                      bool demoSession);

}  // namespace pos
