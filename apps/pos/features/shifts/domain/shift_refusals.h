// The refusal tables of the shift and cash drawer commands: only 400, 403, 404, 422 and a 409
// with a named code end them; every other answer leaves the outcome open.
#pragma once

#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

namespace pos {

inline constexpr PosStatusRefusal kShiftRefusalStatuses[] = {
    {400, 400, PosStatusRule::refused},
    {403, 404, PosStatusRule::refused},
    {422, 422, PosStatusRule::refused},
    {409, 409, PosStatusRule::refusedIfNamed},
    {kPosAnyStatusFirst, kPosAnyStatusLast, PosStatusRule::open},
};

inline constexpr PosRefusalTable kShiftRefusals{
    .statuses = kShiftRefusalStatuses,
};

// The drawer reads a bare "CONFLICT" as no named refusal.
inline constexpr std::string_view kCashDrawerUnnamedCodes[] = {"CONFLICT"};
inline constexpr PosRefusalTable kCashDrawerRefusals{
    .statuses = kShiftRefusalStatuses,
    .unnamedCodes = kCashDrawerUnnamedCodes,
};

}  // namespace pos
