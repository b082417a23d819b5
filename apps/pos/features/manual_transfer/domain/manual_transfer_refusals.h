// The manual transfer's refusal table: 403, 404 and 422 end it whatever the code, any other 4xx
// but 401 and 408 only with a named code.
#pragma once

#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

namespace pos {

inline constexpr PosStatusRefusal kManualTransferRefusalStatuses[] = {
    {403, 404, PosStatusRule::refused},        {422, 422, PosStatusRule::refused},
    {401, 401, PosStatusRule::open},           {408, 408, PosStatusRule::open},
    {400, 499, PosStatusRule::refusedIfNamed},
};
inline constexpr PosRefusalTable kManualTransferRefusals{
    .statuses = kManualTransferRefusalStatuses,
};

}  // namespace pos
