#include "apps/pos/features/cashier/application/cashier_order_continuation_state.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"

namespace pos {

QCoro::Task<bool> CashierOrderContinuationState::prepareOrderContinuation(
    OrderContinuation continuation) {
  const CashierState& state = controller_.state();
  if (state.ticketEditLocked() || state.appendOrderId <= 0 || state.hasPendingLine())
    co_return false;
  PosSessionController* session = controller_.session();
  const bool demo = controller_.sessionPhase() == PosSessionPhase::demo;
  if (!session || !canContinueOrder(continuation, session->state().permissions, demo)) {
    controller_.publish(
        state.copyWith({.submitError = controller_.text("ticket.append_permission_required")}));
    co_return false;
  }
  // The order is read again through the continuation repository, which comes with the order
  // continuation; without it the order cannot be checked, as without a client.
  controller_.publish(state.copyWith({.submitError = controller_.text("error.network")}));
  co_return false;
}

void CashierController::enterAppendMode() {
  const CashierState& current = state();
  if (current.canAppendLoadedOrder() && staffMayAppend()) {
    publish(current.copyWith({.rightMode = CashierRightMode::menu,
                              .lastOrderNo = QString(),
                              .submitError = QString(),
                              .appendModeActive = true,
                              .clearOrderContextIntent = true}));
    return;
  }
  const char* key = current.orderContinuation() == OrderContinuation::append
                        ? "ticket.append_permission_required"
                        : "ticket.append_target_changed";
  publish(current.copyWith({.submitError = text(key)}));
}

}  // namespace pos
