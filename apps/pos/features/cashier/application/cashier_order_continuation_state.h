// The controller's part for continuing a loaded order: appending items to it or starting a
// new order on its table party, after the order has been read again from the service.
#pragma once

#include <QCoroTask>

#include "apps/pos/features/cashier/domain/order_continuation.h"

namespace pos {

class CashierController;

class CashierOrderContinuationState {
 public:
  explicit CashierOrderContinuationState(CashierController& controller) : controller_(controller) {}

  // True when the loaded order, read again, still allows `continuation` (and, for a new order
  // on the same table, its party is still open). Refuses (false) while the ticket is locked,
  // without a loaded order or with unsent lines; without the staff's permission it shows
  // ticket.append_permission_required; without a client error.network.
  QCoro::Task<bool> prepareOrderContinuation(OrderContinuation continuation);
  // True when the ticket was emptied for a new order on the loaded order's table party.
  QCoro::Task<bool> startNewOrderOnSameTable();
  // After a refused append: the order read again, its submitted lines followed by the
  // cashier's unsent ones, still in append mode. Every failure leaves the ticket as it was.
  QCoro::Task<> refreshAppendFactsAfterConflict();

 private:
  CashierController& controller_;
};

}  // namespace pos
