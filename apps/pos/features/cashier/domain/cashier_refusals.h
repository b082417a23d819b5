// The refusal tables of the cashier's own commands.
#pragma once

#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

namespace pos {

// An order's submission: a bare conflict names no refusal either.
inline constexpr std::string_view kCashierSubmissionUnnamedCodes[] = {"UNKNOWN_ERROR", "CONFLICT"};
inline constexpr PosRefusalTable kCashierSubmissionRefusals{
    .unnamedCodes = kCashierSubmissionUnnamedCodes,
};

// A loaded order's benefit command: any 409 ends it.
inline constexpr PosStatusRefusal kCashierLoadedBenefitStatuses[] = {
    {409, 409, PosStatusRule::refused},
};
inline constexpr PosRefusalTable kCashierLoadedBenefitRefusals{
    .statuses = kCashierLoadedBenefitStatuses,
};

// An item adjustment: only no answer, a time-out and a server failure leave it open (the
// session's 401 is handled before the verdict).
inline constexpr PosStatusRefusal kCashierItemAdjustmentStatuses[] = {
    {0, 0, PosStatusRule::open},
    {408, 408, PosStatusRule::open},
    {500, kPosAnyStatusLast, PosStatusRule::open},
    {kPosAnyStatusFirst, kPosAnyStatusLast, PosStatusRule::refused},
};
inline constexpr PosRefusalTable kCashierItemAdjustmentRefusals{
    .statuses = kCashierItemAdjustmentStatuses,
};

}  // namespace pos
