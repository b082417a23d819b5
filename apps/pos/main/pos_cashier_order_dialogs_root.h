// How the root builds the cashier's order dialogs over the session, its scope and the cashier.
#pragma once

#include <memory>

#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_continuation_flow.h"

namespace pos {

class CashierController;
class CashierOrderDialogs;
class PosSessionController;
class PosSessionScope;

// The ticket panel's dialogs; the open shift entry is the scope's shift screens.
std::shared_ptr<CashierOrderDialogs> posCashierOrderDialogs(CashierController* cashier,
                                                            PosSessionScope* scope,
                                                            CashierChannelFeature channel);

// The open orders dialog the table grid opens for one table session.
CashierOpenOrdersDialog posTableOpenOrdersDialog(CashierController* cashier,
                                                 PosSessionController* session,
                                                 CashierDialogs* dialogs);

}  // namespace pos
