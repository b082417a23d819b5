// Who the session is, as far as the work begun under it cares: a published session state with
// the same identity is the same session, whatever else it changed (busy, error, permissions,
// names). Every "same session" check of the features compares it, and "same client" compares
// the request session scope, because the session hands out a new client object per state.
#pragma once

#include <QString>
#include <QtGlobal>

#include "apps/pos/features/auth/application/pos_session_state.h"

namespace pos {

class PosApiClient;
class PosSessionController;

struct PosSessionIdentity {
  PosSessionPhase phase = PosSessionPhase::loading;
  QString baseUrl;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  QString staffNo;
  QString requestSessionScope;  // of the API client; empty without one

  static PosSessionIdentity of(const PosSessionState& state, const PosApiClient* client);
  // The identity of the session's current state and client.
  static PosSessionIdentity current(PosSessionController& session);

  // Whether `client` speaks for this identity's staff session.
  bool isClientOf(const PosApiClient* client) const;

  bool operator==(const PosSessionIdentity&) const = default;
};

}  // namespace pos
