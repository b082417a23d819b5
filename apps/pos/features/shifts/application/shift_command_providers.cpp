/*
 * Derives from a session the scope key its shift commands are journalled under and the identity
 * that decides whether a controller can be kept, and builds the SQL journal over a shared
 * database.
 */
#include "apps/pos/features/shifts/application/shift_command_providers.h"

#include "apps/pos/features/shifts/data/shift_command_journal.h"
#include "apps/pos/shared/data/api/pos_api_client.h"

namespace pos {

std::optional<QString> shiftCommandScope(const PosSessionState& session) {
  if (session.phase != PosSessionPhase::authenticated) return std::nullopt;
  const QString key = shiftCommandScopeKey(session.baseUrl, session.restaurantId,
                                           session.terminalId, session.staffNo);
  // An empty key becomes none, so that callers have one condition to test.
  if (key.isEmpty()) return std::nullopt;
  return key;
}

std::shared_ptr<ShiftCommandJournal> shiftCommandJournalFor(
    std::shared_ptr<POSLocalDatabase> database) {
  return std::make_shared<SqlShiftCommandJournal>(std::move(database));
}

ShiftSessionIdentity ShiftSessionIdentity::of(const PosSessionState& session,
                                              const PosApiClient* client) {
  return {PosSessionIdentity::of(session, client), session.currency};
}

}  // namespace pos
