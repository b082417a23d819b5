// The cashier ticket and tables as the settlement reaches them.
#pragma once

#include <memory>

#include "apps/pos/features/checkout/application/settlement_ports.h"

namespace pos {

class CashierController;

// Over the cashier controller; does nothing once the controller is gone.
std::shared_ptr<SettlementCashier> settlementCashierOf(CashierController* controller);

}  // namespace pos
