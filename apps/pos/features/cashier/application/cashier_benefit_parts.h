// The benefit parts the composition root gives every cashier controller.
#pragma once

#include "apps/pos/features/cashier/application/cashier_benefit_states.h"

namespace pos {

// The previews and the benefits applied at submission; the loaded-order benefit commands
// are not among them yet.
CashierBenefitParts cashierBenefitParts(CashierController& controller);

}  // namespace pos
