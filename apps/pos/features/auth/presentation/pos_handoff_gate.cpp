/*
 * Switches the recovery scope on or off as the session's phase changes, rereading the phase from
 * the controller at each change signal. The session gate is handed to the scope once, at
 * construction.
 */
#include "apps/pos/features/auth/presentation/pos_handoff_gate.h"

#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/presentation/pos_logout_recovery_scope.h"
#include "apps/pos/features/auth/presentation/session_gate.h"

namespace pos {

PosHandoffGate::PosHandoffGate(PosSessionController* session, SessionGate* gate, QWidget* parent)
    : QWidget(parent),
      session_(session),
      gate_(gate),
      scope_(new POSLogoutRecoveryScope(session, gate, this)) {
  setObjectName("pos-handoff-gate");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scope_);
  connect(session_, &PosSessionController::changed, this, &PosHandoffGate::refresh);
  // The signal covers only later changes, so the phase already in force has to be applied here.
  refresh();
}

void PosHandoffGate::refresh() {
  const PosSessionPhase phase = session_->state().phase;
  // The gate always sits in the scope; only these phases show the scope's strip.
  scope_->setActive(phase == PosSessionPhase::unpaired || phase == PosSessionPhase::demo);
}

}  // namespace pos

#include "moc_pos_handoff_gate.cpp"
