// What the transfer controllers read of the session: its published state object (compared by
// identity) and the client of that state, none while not signed in.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/auth/application/pos_session_state.h"

namespace pos {

class PosApiClient;

struct ManualTransferSession {
  std::shared_ptr<const PosSessionState> state;
  std::shared_ptr<const PosApiClient> client;

  bool authenticated() const { return state && state->phase == PosSessionPhase::authenticated; }
  bool has(const QString& permission) const {
    return state && state->permissions.contains(permission);
  }
  PosSessionIdentity identity() const {
    return state ? PosSessionIdentity::of(*state, client.get()) : PosSessionIdentity{};
  }
  QStringList permissions() const { return state ? state->permissions : QStringList(); }
};

using ManualTransferSessionSource = std::function<ManualTransferSession()>;
// The session's handling of a 401: true when it signed the staff member out.
using ManualTransferUnauthorized = std::function<bool(const std::optional<QString>& scope)>;

}  // namespace pos
