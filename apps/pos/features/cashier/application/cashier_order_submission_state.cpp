#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"

#include "apps/pos/features/cashier/application/cashier_controller.h"

namespace pos {

QCoro::Task<> CashierOrderSubmissionState::restoreOriginalSubmission() {
  const CashierState& state = controller_.state();
  if (state.submitting) controller_.publish(state.copyWith({.submitting = false}));
  co_return;
}

}  // namespace pos
