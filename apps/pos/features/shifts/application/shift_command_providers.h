// What ties shift commands to a session: the command scope of a session state, the journal over
// the process's database, and when a session change must rebuild the shift controller.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_session_identity.h"
#include "apps/pos/features/auth/application/pos_session_state.h"

namespace pos {

class POSLocalDatabase;
class PosApiClient;
class ShiftCommandJournal;

// None unless the session is authenticated with a restaurant and terminal above 0, a staff
// number and a base URL with an origin; else the compact JSON array [origin, restaurant id,
// terminal id, staff number].
std::optional<QString> shiftCommandScope(const PosSessionState& session);

// The journal the shift controller of every session uses.
std::shared_ptr<ShiftCommandJournal> shiftCommandJournalFor(
    std::shared_ptr<POSLocalDatabase> database);

// What a shift controller is built for. Two sessions with the same identity share a controller;
// any other change builds a new one (its state starts again and commands under way stop
// changing it). The client's request scope stands for the credentials.
struct ShiftSessionIdentity {
  PosSessionIdentity session;
  QString currency;  // shift amounts are kept in it

  static ShiftSessionIdentity of(const PosSessionState& session, const PosApiClient* client);
  friend bool operator==(const ShiftSessionIdentity&, const ShiftSessionIdentity&) = default;
};

}  // namespace pos
