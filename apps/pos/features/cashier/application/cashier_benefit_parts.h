// The benefit parts the composition root gives every cashier controller.
#pragma once

#include "apps/pos/features/cashier/application/cashier_benefit_states.h"

namespace pos {

// The previews, the benefits applied at submission and the engine of the loaded-order benefit
// commands; the loaded-order member, discount and promotion operations are not among them yet.
CashierBenefitParts cashierBenefitParts(CashierController& controller);

}  // namespace pos
