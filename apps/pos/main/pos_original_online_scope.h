// The online scope of a signed-in session, spelt as the journals spell their own rows: the
// submission recovery scope, the command scope key of the money journals and the shift
// journal's origin. Built here because only the composition root may reach all three features.
#pragma once

#include "apps/pos/shared/business/data/original_online_command_barrier.h"

namespace pos {

class PosApiClient;
struct PosSessionState;

// The scope of `session` on `client`: submissionRecoveryScope of the client, the command scope
// key of the session's base URL, restaurant and terminal, and the origin shiftServerOrigin
// writes for that base URL. Not validated here (the barrier does); PosStateError "Original
// submission terminal scope unavailable" as submissionRecoveryScope throws it.
OriginalBusinessOnlineScope originalOnlineScopeFor(const PosApiClient& client,
                                                   const PosSessionState& session);

}  // namespace pos
