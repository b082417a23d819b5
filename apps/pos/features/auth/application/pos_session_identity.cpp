/*
 * Builds the identity from a state and an optional client, and tests whether another client object
 * carries the same request session scope.
 */
#include "apps/pos/features/auth/application/pos_session_identity.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

PosSessionIdentity PosSessionIdentity::of(const PosSessionState& state,
                                          const PosApiClient* client) {
  return {state.phase,      state.baseUrl, state.restaurantId,
          state.terminalId, state.staffNo, client ? client->requestSessionScope() : QString()};
}

PosSessionIdentity PosSessionIdentity::current(PosSessionController& session) {
  const std::shared_ptr<const PosApiClient> client = session.apiClient();
  return of(session.state(), client.get());
}

bool PosSessionIdentity::isClientOf(const PosApiClient* client) const {
  // An empty scope matches nothing: an identity built without a client has one, and two empty
  // texts would otherwise compare equal.
  return client && !requestSessionScope.isEmpty() &&
         client->requestSessionScope() == requestSessionScope;
}

}  // namespace pos
