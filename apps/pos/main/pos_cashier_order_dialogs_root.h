// How the root builds the cashier's order dialogs over the session, its scope and the cashier.
#pragma once

#include <QPointer>
#include <memory>

#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"
#include "apps/pos/features/cashier/presentation/dialogs/member_lookup_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/open_orders_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_continuation_flow.h"

namespace pos {

class CashierController;
class CashierOrderDialogs;
class PosSessionController;
class PosSessionScope;

// The ticket panel's dialogs; the open shift entry is the scope's shift screens, manager
// approval asks the session's approval service.
std::shared_ptr<CashierOrderDialogs> posCashierOrderDialogs(CashierController* cashier,
                                                            PosSessionController* session,
                                                            PosSessionScope* scope,
                                                            CashierChannelFeature channel);

// What an open orders dialog is built with over the session; `entries` as below.
OpenOrdersDialogServices posOpenOrdersDialogServices(CashierController* cashier,
                                                     PosSessionController* session,
                                                     CashierDialogs* dialogs,
                                                     OpenOrdersEntryPoints entries);

// The open orders dialog the table grid opens for one table session; `entries` are the
// dialogs its rows hand an order to (an empty one shows its action disabled).
CashierOpenOrdersDialog posTableOpenOrdersDialog(CashierController* cashier,
                                                 PosSessionController* session,
                                                 CashierDialogs* dialogs,
                                                 OpenOrdersEntryPoints entries = {});

// The member dialog's approval goes to the dialogs' manager approval.
MemberLookupApplyHooks posMemberLookupHooks(std::shared_ptr<CashierOrderDialogs> dialogs,
                                            QPointer<CashierController> cashier);

}  // namespace pos
