// What the ticket's state says of its name and of the loaded-order change it still waits for.
#pragma once

#include <QString>

#include "apps/pos/shared/presentation/cashier_ticket_notices.h"

namespace pos {

struct CashierState;

// The short name of the current ticket: the loaded order's ticket number, else "new".
QString cashierTicketLabel(const CashierState& state);

CashierLoadedRecoveryKind cashierLoadedRecoveryKind(const CashierState& state);
QString cashierLoadedRecoveryNotice(const CashierState& state, QStringView langCode);

}  // namespace pos
