// The refusal tables of the refund commands.
#pragma once

#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

namespace pos {

// A refund: a throttle ends it too.
inline constexpr PosStatusRefusal kRefundRefusalStatuses[] = {
    {429, 429, PosStatusRule::refused},
};
inline constexpr PosRefusalTable kRefundRefusals{
    .statuses = kRefundRefusalStatuses,
};

// A historical refund's attribution: the service keeps no refusal under the key, so any 4xx
// but 401, 408 and 409 can only have refused this very request.
inline constexpr PosStatusRefusal kHistoricalRefundRefusalStatuses[] = {
    {409, 409, PosStatusRule::open},
    {429, 429, PosStatusRule::refused},
};
inline constexpr PosRefusalTable kHistoricalRefundRefusals{
    .statuses = kHistoricalRefundRefusalStatuses,
};

}  // namespace pos
