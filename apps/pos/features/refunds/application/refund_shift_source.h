// The open shift as the command scope reads it, from the shift controller.
#pragma once

#include <QPointer>

#include "apps/pos/features/checkout/application/command_scope_context_provider.h"

namespace pos {

class ShiftController;

class ShiftControllerShiftSource : public CheckoutShiftSource {
 public:
  explicit ShiftControllerShiftSource(ShiftController* controller);
  // The shift id 0 once the controller is gone.
  CheckoutShiftState shiftState() const override;

 private:
  QPointer<ShiftController> controller_;
};

}  // namespace pos
