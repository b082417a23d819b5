/*
 * Reads the last profile answer for the rest of the feature and builds the states it passes
 * through. Every accessor goes through profileMember, which gives null when there is no answer or
 * it is not an object.
 */
#include "apps/pos/features/profile/application/pos_profile_state.h"

#include <nlohmann/json.hpp>

namespace pos {

namespace {

using nlohmann::ordered_json;

const ordered_json* profileMember(const POSProfileState& state, const char* key) {
  if (!state.profile || !state.profile->is_object()) return nullptr;
  const auto it = state.profile->find(key);
  return it == state.profile->end() ? nullptr : &*it;
}

// Returns a copy, so the result stays good after the state and its answer are gone.
ordered_json asMap(const ordered_json* value) {
  return value && value->is_object() ? *value : ordered_json::object();
}

std::optional<ordered_json> asNullableMap(const ordered_json* value) {
  if (!value || value->is_null()) return std::nullopt;
  return asMap(value);
}

}  // namespace

POSProfileState POSProfileState::signedOut() { return {}; }

// Only `loading` is set: with no profile held yet, there is nothing to refresh.
POSProfileState POSProfileState::firstAuthenticated() {
  POSProfileState state;
  state.loading = true;
  return state;
}

POSProfileState POSProfileState::copyWith(QString nextError, bool nextLoading,
                                          bool nextRefreshing) const {
  // The copy shares the same constant answer object, so no JSON is duplicated.
  POSProfileState next = *this;
  next.error = std::move(nextError);
  next.loading = nextLoading;
  next.refreshing = nextRefreshing;
  return next;
}

ordered_json POSProfileState::terminal() const { return asMap(profileMember(*this, "terminal")); }

ordered_json POSProfileState::staff() const { return asMap(profileMember(*this, "staff")); }

std::optional<ordered_json> POSProfileState::shift() const {
  return asNullableMap(profileMember(*this, "shift"));
}

std::optional<ordered_json> POSProfileState::xReport() const {
  return asNullableMap(profileMember(*this, "x_report"));
}

// "pos-kestrin-1.4.2" gives "1.4.2"; a text without the prefix comes back unchanged.
QString posProfileVersionLabel(QString appVersion) {
  const QLatin1String prefix("pos-kestrin-");
  const qsizetype at = appVersion.indexOf(prefix);
  if (at >= 0) appVersion.remove(at, prefix.size());
  return appVersion;
}

}  // namespace pos
