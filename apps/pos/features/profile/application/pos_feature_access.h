// Per-feature answers for the screens, from the session and the optional-feature state: the
// demo session sees every feature enabled, a session that is not signed in sees them unknown.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "apps/pos/shared/features/pos_feature_availability_controller.h"

namespace pos {

struct PosSessionState;

// None unless the session is `authenticated`.
std::optional<POSFeatureScope> posFeatureScope(const PosSessionState& session);

// The shown availability came from the cache (or was kept after a fetch without an answer).
bool posFeaturesCached(const PosSessionState& session, const POSFeatureAvailability& availability);

// "dine_in", "takeaway", "delivery", in this order, each with its state.
QList<QPair<QString, POSFeatureState>> posChannelFeatures(
    const PosSessionState& session, const POSFeatureAvailability& availability);

POSFeatureState posMembershipFeature(const PosSessionState& session,
                                     const POSFeatureAvailability& availability);

}  // namespace pos
