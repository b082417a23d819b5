// The ticket as the settlement screens show it.
#pragma once

#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/checkout/application/settlement_ticket.h"

namespace pos {

class CashierController;

SettlementTicket settlementTicketOf(const CashierState& state);

// The controller's ticket, re-read on each of its changes; one per controller, living as long
// as it. None without a controller.
SettlementTicketSource* cashierSettlementTicketSource(CashierController* controller);

}  // namespace pos
