// The supervisor's cash delivery reconciliation as the profile page opens it: a controller over
// the session scope's recovery runtime, one per opening, and the dialog over it.
#pragma once

class QObject;
class QWidget;

namespace pos {

class CashDeliveryRecoveryController;
class PosSessionController;
class PosSessionScope;

// The controller over the scope's recovery runtime and its session, behind the scope's gate.
CashDeliveryRecoveryController* makeCashDeliveryRecoveryController(PosSessionScope& scope,
                                                                   QObject* parent);

// The dialog over a new controller it owns; a tap outside keeps it open.
void openCashDeliveryRecoveryDialog(QWidget* context, PosSessionScope& scope,
                                    PosSessionController* session);

// The session may hold a fiscal runtime (its gate is open) but the original business or the cash
// recovery source has none, or only a failure.
bool posFiscalRuntimeMissing(const PosSessionScope& scope);

}  // namespace pos
