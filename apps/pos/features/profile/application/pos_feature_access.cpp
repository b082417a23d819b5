/*
 * Answers feature questions from two inputs, the session's phase and the availability state passed
 * in. posFeatureScope() turns a signed-in session into a scope, and the other functions read the
 * availability through that scope.
 */
#include "apps/pos/features/profile/application/pos_feature_access.h"

#include "apps/pos/features/auth/application/pos_session_state.h"

namespace pos {

std::optional<POSFeatureScope> posFeatureScope(const PosSessionState& session) {
  if (session.phase != PosSessionPhase::authenticated) return std::nullopt;
  return POSFeatureScope{session.baseUrl, session.restaurantId, session.terminalId};
}

// False without a scope, even when availability.cached is set, and false when the availability
// belongs to a different scope.
bool posFeaturesCached(const PosSessionState& session, const POSFeatureAvailability& availability) {
  const std::optional<POSFeatureScope> scope = posFeatureScope(session);
  return scope && availability.scope == scope && availability.cached;
}

QList<QPair<QString, POSFeatureState>> posChannelFeatures(
    const PosSessionState& session, const POSFeatureAvailability& availability) {
  const std::optional<POSFeatureScope> scope = posFeatureScope(session);
  QList<QPair<QString, POSFeatureState>> channels;
  for (const QString& orderType : POSChannelAvailability::orderTypes()) {
    POSFeatureState state = POSFeatureState::unknown;
    // Demo is tested by phase ahead of the scope: a demo session has no scope, so its channels
    // would otherwise stay unknown.
    if (session.phase == PosSessionPhase::demo)
      state = POSFeatureState::enabled;
    else if (scope)
      state = availability.channelStateFor(*scope, orderType);
    channels.append({orderType, state});
  }
  return channels;
}

POSFeatureState posMembershipFeature(const PosSessionState& session,
                                     const POSFeatureAvailability& availability) {
  if (session.phase == PosSessionPhase::demo) return POSFeatureState::enabled;
  const std::optional<POSFeatureScope> scope = posFeatureScope(session);
  return scope ? availability.stateFor(*scope) : POSFeatureState::unknown;
}

}  // namespace pos
