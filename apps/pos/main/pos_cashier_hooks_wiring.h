// What the root hands the cashier engine and its screens beyond their own dialogs: the
// membership feature as the profile's feature access tells it, the claim and print of the jobs
// an item adjustment queued (its void ticket), the manager approval a void asks for, the
// restore to sale of a sold-out item and the retries of a loaded order's unconfirmed amounts.
#pragma once

#include <QPointer>
#include <functional>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/domain/cashier_catalog.h"

namespace pos {

class POSFeatureAvailabilityController;
class POSServerPrintDispatcher;
class PosSessionController;
struct CashierTicketCommands;

// The membership feature of the session as it is at each call; unknown while there is no
// feature state to read.
CashierMembershipFeature posCashierMembershipFeature(
    QPointer<PosSessionController> session,
    std::function<POSFeatureAvailabilityController*()> features);

// Claims and prints what the service queued for this terminal; true when a job needs attention
// or nothing could be claimed.
CashierPrintDispatch posCashierPrintDispatch(std::function<POSServerPrintDispatcher*()> dispatcher);

// The ticket panel's manager approval (a void without "order.void_item") through the approval
// dialog of the session, and the retries of the loaded order's benefit command and facts.
void posInstallCashierRootCommands(CashierTicketCommands& commands,
                                   QPointer<PosSessionController> session,
                                   QPointer<CashierController> cashier);

// The menu cards' restore to sale, through the engine.
std::function<QCoro::Task<>(MenuItem item)> posCashierRestoreMenuItem(
    QPointer<CashierController> cashier);

}  // namespace pos
