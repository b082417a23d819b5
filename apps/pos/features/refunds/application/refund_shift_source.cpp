/*
 * Passes on the shift controller's loading flag and shift id, or a value-initialized state once
 * the QPointer to that controller is null.
 */
#include "apps/pos/features/refunds/application/refund_shift_source.h"

#include "apps/pos/features/shifts/application/shift_controller.h"

namespace pos {

ShiftControllerShiftSource::ShiftControllerShiftSource(ShiftController* controller)
    : controller_(controller) {}

CheckoutShiftState ShiftControllerShiftSource::shiftState() const {
  if (!controller_) return {};
  return {controller_->state().loading, controller_->state().shiftId()};
}

}  // namespace pos
