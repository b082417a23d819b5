// Puts the item dialogs where the cashier screens open them: the item options dialog behind
// the menu grid, and the item adjustment, blocked and split preview dialogs behind the ticket
// panel's lines and action bar. Everything else in the context and commands is left as it is.
#pragma once

#include <QPointer>

namespace pos {

class CashierController;
struct CashierTicketCommands;
struct CashierWorkspaceContext;

void installCashierItemSpecDialog(CashierWorkspaceContext& context);
// The dialogs read the cashier's language and currency and the session's date, time and
// business-day settings when they open.
void installCashierItemDialogCommands(CashierTicketCommands& commands,
                                      QPointer<CashierController> cashier);

}  // namespace pos
