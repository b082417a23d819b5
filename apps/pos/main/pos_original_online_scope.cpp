/*
 * Derives one scope value from a client and a session with a helper from each of three features,
 * and keeps no state.
 */
#include "apps/pos/main/pos_original_online_scope.h"

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/cashier/data/submission_recovery_owner.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/shifts/domain/shift_command.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

OriginalBusinessOnlineScope originalOnlineScopeFor(const PosApiClient& client,
                                                   const PosSessionState& session) {
  // The first part is read from the client and the others from the session, so both must belong to
  // the same sign-in.
  return OriginalBusinessOnlineScope(
      submissionRecoveryScope(client, session.restaurantId),
      RefundCommandContext::scopeKeyFor(session.baseUrl, session.restaurantId, session.terminalId),
      shiftServerOrigin(session.baseUrl), session.restaurantId, session.terminalId);
}

}  // namespace pos
