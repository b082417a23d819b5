// The refusal tables of the bill adjustment and bill merge commands; a throttle ends both.
#pragma once

#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

namespace pos {

inline constexpr PosStatusRefusal kBillCommandRefusalStatuses[] = {
    {429, 429, PosStatusRule::refused},
};

// A demand for a manager's approval keeps the command for its resend with the token under the
// same key.
inline constexpr PosCodeRefusal kBillAdjustmentRefusalCodes[] = {
    {"APPROVAL_TOKEN_REQUIRED", PosRefusalVerdict::open},
};
inline constexpr PosRefusalTable kBillAdjustmentRefusals{
    .codes = kBillAdjustmentRefusalCodes,
    .statuses = kBillCommandRefusalStatuses,
};

// "BILL_NOT_PAYABLE" ends a merge whatever the status.
inline constexpr PosCodeRefusal kBillMergeRefusalCodes[] = {
    {"BILL_NOT_PAYABLE", PosRefusalVerdict::refusedForGood},
};
inline constexpr PosRefusalTable kBillMergeRefusals{
    .codes = kBillMergeRefusalCodes,
    .statuses = kBillCommandRefusalStatuses,
};

}  // namespace pos
