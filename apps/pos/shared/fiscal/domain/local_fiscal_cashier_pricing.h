// The cashier's side of signed pricing: the grant's policy (FiscalCashierPricingPolicy, kept
// with the grant) and the policy source each priced mutation of an original order names.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"

namespace pos {

// Exactly {"subject_type", "policy_version"}, else PosFormatError "Invalid original cashier policy
// shape". "system_default" with "absent", or "staff", "role" or "restaurant_default" with the
// 64 lower-case hexadecimal digits of the applied policy; anything else is PosFormatError "Exact
// original cashier policy source required".
void validateFiscalCashierPolicySource(const nlohmann::ordered_json& value);

}  // namespace pos
