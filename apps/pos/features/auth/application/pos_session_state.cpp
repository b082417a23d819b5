/*
 * Derives new session states from old ones: withAccess, withoutStaff and copyWith change a copy
 * and return it, so a state already handed out stays as it was. The first state comes from
 * initial, and a phase can be turned into text.
 */
#include "apps/pos/features/auth/application/pos_session_state.h"

namespace pos {

QString posSessionPhaseText(PosSessionPhase phase) {
  // The order must follow the enum, because the phase's number is the index: locked is 2 and gives
  // "PosSessionPhase.locked".
  static const char* const kNames[] = {"loading",       "unpaired", "locked", "selectingRestaurant",
                                       "authenticated", "demo"};
  return QStringLiteral("PosSessionPhase.") + QLatin1String(kNames[int(phase)]);
}

PosSessionState PosSessionState::initial(const QString& baseUrl) {
  PosSessionState state;
  state.baseUrl = baseUrl;
  return state;
}

PosSessionState PosSessionState::withAccess(const PosRestaurantAccess& access) const {
  // The phase, the endpoint and the staff fields stay, so a caller that needs those changed too
  // has to do it separately.
  PosSessionState s = *this;
  s.terminalId = access.terminalId;
  s.restaurantId = access.restaurantId;
  s.restaurantName = access.restaurantName;
  s.terminalName = access.terminalName;
  s.currency = access.currency;
  s.timezone = access.timezone;
  s.businessDayCutoverTime = access.businessDayCutoverTime;
  s.dateFormatPreference = access.dateFormatPreference;
  s.timeFormatPreference = access.timeFormatPreference;
  s.effectiveDateFormat = access.effectiveDateFormat;
  s.effectiveTimeFormat = access.effectiveTimeFormat;
  return s;
}

PosSessionState PosSessionState::withoutStaff() const {
  PosSessionState s = *this;
  s.staffName.clear();
  s.staffNo.clear();
  s.permissions.clear();
  return s;
}

PosSessionState PosSessionState::copyWith(const PosSessionStateChange& c) const {
  PosSessionState s = *this;
  // The test asks whether the optional is set, not what it holds: busy set to false or error set
  // to an empty text still overwrites the field. A field added to the change needs its own line
  // below, or it has no effect.
  auto take = [](auto& field, const auto& value) {
    if (value) field = *value;
  };
  take(s.phase, c.phase);
  take(s.baseUrl, c.baseUrl);
  take(s.terminalId, c.terminalId);
  take(s.restaurantId, c.restaurantId);
  take(s.restaurantName, c.restaurantName);
  take(s.terminalName, c.terminalName);
  take(s.currency, c.currency);
  take(s.timezone, c.timezone);
  take(s.businessDayCutoverTime, c.businessDayCutoverTime);
  take(s.dateFormatPreference, c.dateFormatPreference);
  take(s.timeFormatPreference, c.timeFormatPreference);
  take(s.effectiveDateFormat, c.effectiveDateFormat);
  take(s.effectiveTimeFormat, c.effectiveTimeFormat);
  take(s.staffName, c.staffName);
  take(s.staffNo, c.staffNo);
  take(s.permissions, c.permissions);
  take(s.pendingRestaurants, c.pendingRestaurants);
  take(s.savedRestaurants, c.savedRestaurants);
  take(s.savedLoginId, c.savedLoginId);
  take(s.savedPassword, c.savedPassword);
  take(s.rememberPassword, c.rememberPassword);
  take(s.busy, c.busy);
  take(s.restoreFailed, c.restoreFailed);
  take(s.error, c.error);
  take(s.errorField, c.errorField);
  return s;
}

}  // namespace pos
