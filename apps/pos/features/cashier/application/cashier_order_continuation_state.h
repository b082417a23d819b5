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

  // True when the loaded order still allows `continuation`. Refuses (false) while the
  // ticket is locked, without a loaded order or with unsent lines; without the staff's
  // permission it shows ticket.append_permission_required; without a way to read the order
  // again error.network.
  QCoro::Task<bool> prepareOrderContinuation(OrderContinuation continuation);

 private:
  CashierController& controller_;
};

}  // namespace pos
