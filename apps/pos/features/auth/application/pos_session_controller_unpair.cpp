// Taking a terminal binding away again: the user's unpair and the identity-choice marker.
// Nothing here tells the service; only a signed-in staff session is logged out.
#include <QPointer>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/application/pos_session_controller_guard.h"
#include "apps/pos/features/auth/data/guarded_identity_preferences.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

using namespace pos_session_keys;

namespace {

using session_guard::requireAlive;
using session_guard::Self;

// Removed when the last terminal goes; the business-day cut-over stays.
constexpr const char* kTerminalTexts[] = {"restaurant_name",
                                          "terminal_name",
                                          "currency",
                                          "timezone",
                                          "date_format_preference",
                                          "time_format_preference",
                                          "effective_date_format",
                                          "effective_time_format"};

}  // namespace

// Stores a fresh marker and reads it back. Called from unpair inside an identity operation, before
// anything is removed.
QCoro::Task<> PosSessionController::recordIdentityChoice() {
  Self self(this);
  auto secrets = secrets_;
  const QString key = secure("identity_choice_v1");
  const QString marker = createPosIdempotencyKey(QStringLiteral("identity-choice"));
  // The permission to write is checked before the write and again after each await, since it may
  // end while the store is working.
  checkIdentityWrite();
  co_await secrets->write(key, marker);
  requireAlive(self);
  checkIdentityWrite();
  const auto readBack = co_await readIdentityCredential(key);
  requireAlive(self);
  checkIdentityWrite();
  // Differs if the write was not kept, or if another marker replaced it before it was read back.
  if (readBack != marker) throw PosStateError(QStringLiteral("Identity choice could not be saved"));
}

// Removes the current terminal if the page's session scope still matches. The store work runs in
// one identity operation with three outcomes: the selection had changed, a step failed, or the
// terminal is gone and either the next saved one or the activation page follows.
QCoro::Task<> PosSessionController::unpair(std::optional<QString> sessionScope, QString langCode) {
  Self self(this);
  if (disposed_ || state_->busy || state_->restoreFailed) co_return;
  language_ = normalizePOSLocale(langCode);
  // Stays false when no scope is given or when building the client throws; both end in the
  // "selection changed" message with nothing removed.
  bool sameSelection = false;
  try {
    sameSelection = sessionScope && *sessionScope == buildClient().requestSessionScope();
  } catch (...) {
  }
  if (!sameSelection) {
    publish(state_->copyWith({.error = posLoginText(language_, PosLoginText::selectionChanged)}));
    co_return;
  }

  const qint64 generation = ++identityGeneration_;
  // A snapshot of what the page showed. The state is published anew several times below, and the
  // later steps still need the original terminal id and saved login.
  const PosSessionState start = *state_;
  const QString memoryTerminalToken = terminalToken_;
  const QString memoryStaffToken = staffSessionToken_;
  // Staff tokens this controller knows: its own, the live and restored ones, and the one
  // whose logout it holds.
  QStringList knownStaffTokens{memoryStaffToken};
  if (const QString held = heldLogoutStaffToken(); !held.isEmpty()) knownStaffTokens.append(held);
  if (liveSession_) knownStaffTokens.append(liveSession_->staffSessionToken);
  if (restoredLockedSession_)
    knownStaffTokens.append(restoredLockedSession_->session.staffSessionToken);
  publish(state_->copyWith({.busy = true, .error = QString()}));

  bool selectionChanged = false;
  std::exception_ptr failure;
  try {
    co_await writeIdentity([&]() -> QCoro::Task<> {
      if (!isCurrentIdentity(generation)) co_return;
      // 1. The stored identity must still be the one the page showed.
      if (start.terminalId > 0) {
        // The store is read inside the operation because another identity write may have finished
        // while this one waited.
        const auto storedId = co_await prefs_->getInt(pref("terminal_id"));
        const QString storedBase =
            options_.baseUrls.normalize(co_await prefs_->getString(pref("base_url")));
        requireAlive(self);
        const QString storedToken =
            (co_await readIdentityCredential(secure("terminal_token"))).value_or(QString());
        requireAlive(self);
        const QString storedStaff =
            (co_await readIdentityCredential(secure("staff_session_token"))).value_or(QString());
        requireAlive(self);
        // An empty stored staff token is accepted, an unknown one is not. If the page showed
        // terminal 7 and the store now holds 9, nothing is deleted.
        if (storedId.value_or(0) != start.terminalId || storedBase != start.baseUrl ||
            storedToken != memoryTerminalToken ||
            (!storedStaff.isEmpty() && !knownStaffTokens.contains(storedStaff))) {
          // A flag instead of an exception keeps this case apart from storage failures, which are
          // reported differently at the end.
          selectionChanged = true;
          co_return;
        }
      }
      if (!isCurrentIdentity(generation)) co_return;
      // 2.
      QList<PosRestaurantAccess> saved = start.savedRestaurants;
      if (start.terminalId > 0) {
        // The stored registry replaces the snapshot's list, so entries saved since the page was
        // shown are not lost when the list is written back.
        saved = co_await loadSavedRestaurants();
        requireAlive(self);
      }
      if (!isCurrentIdentity(generation)) co_return;
      // 3., 4., 5. The staff member is signed out locally first.
      co_await recordIdentityChoice();
      // Had the marker not been saved, the exception would have ended the operation here with the
      // staff session and the registry untouched.
      requireAlive(self);
      if (options_.hooks.requestLocalLogout) options_.hooks.requestLocalLogout(*this);
      staffSessionToken_.clear();
      publish(state_->withoutStaff().copyWith({
          .phase = PosSessionPhase::locked,
      }));
      if (options_.hooks.finishLocalLogout) {
        co_await options_.hooks.finishLocalLogout(*this);
        requireAlive(self);
      }
      if (!isCurrentIdentity(generation)) co_return;
      // 6.
      QList<PosRestaurantAccess> remaining;
      // Every entry with this id is dropped: from 7, 9 and 12, unpairing 7 leaves 9 and 12 in
      // their order, and 9 becomes current.
      for (const auto& entry : saved) {
        if (entry.terminalId != start.terminalId) remaining.append(entry);
      }
      if (start.terminalId > 0) {
        co_await deleteCredential(secureRestaurantToken(start.terminalId));
        requireAlive(self);
      }
      co_await saveSavedRestaurants(remaining);
      requireAlive(self);
      if (remaining.isEmpty()) {
        // 7. Nothing left: back to the activation page.
        co_await prefs_->remove(pref("terminal_id"));
        requireAlive(self);
        co_await deleteCredential(secure("terminal_token"), pref("terminal_token"));
        requireAlive(self);
        co_await prefs_->remove(pref("restaurant_id"));
        for (const char* name : kTerminalTexts) co_await prefs_->remove(pref(name));
        requireAlive(self);
        // Memory and the published state change only if no newer identity change has begun during
        // the removals.
        if (!isCurrentIdentity(generation)) co_return;
        terminalToken_.clear();
        // Starting from the initial state drops the terminal and staff fields without naming them;
        // just the base URL and the remembered login are carried over.
        PosSessionState next = PosSessionState::initial(start.baseUrl);
        next.phase = PosSessionPhase::unpaired;
        next.savedLoginId = start.savedLoginId;
        next.savedPassword = start.savedPassword;
        next.rememberPassword = start.rememberPassword;
        publish(next);
        co_return;
      }
      // 8. The next saved terminal becomes current.
      const PosRestaurantAccess next = remaining.first();
      // Uses the same two-phase write as a manual switch. It replaces the removed terminal's token
      // under `terminal_token`, so this branch needs no separate deletion of it.
      co_await persistSelectedRestaurant(state_->baseUrl, next);
      requireAlive(self);
      if (!isCurrentIdentity(generation)) co_return;
      terminalToken_ = next.terminalToken;
      // The state still describes the removed terminal here, so its fields are replaced one by one
      // with those of the next.
      publish(state_->withoutStaff().copyWith({
          .phase = PosSessionPhase::locked,
          .terminalId = next.terminalId,
          .restaurantId = next.restaurantId,
          .restaurantName = next.restaurantName,
          .terminalName = next.terminalName,
          .currency = next.currency,
          .timezone = next.timezone,
          .businessDayCutoverTime = next.businessDayCutoverTime,
          .dateFormatPreference = next.dateFormatPreference,
          .timeFormatPreference = next.timeFormatPreference,
          .effectiveDateFormat = next.effectiveDateFormat,
          .effectiveTimeFormat = next.effectiveTimeFormat,
          .pendingRestaurants = QList<PosRestaurantAccess>(),
          .savedRestaurants = remaining,
          .busy = false,
          .error = QString(),
      }));
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (selectionChanged && !failure) {
    // `busy` is released only by the attempt that still owns the generation, so it cannot clear
    // the flag of a newer change.
    if (isCurrentIdentity(generation))
      publish(state_->copyWith(
          {.busy = false, .error = posLoginText(language_, PosLoginText::selectionChanged)}));
    co_return;
  }
  // Runs after success and after a failed step, but not when the selection had changed, as that
  // path has already returned.
  runDetachedRetry(self);
  if (failure) {
    // A failure may come after the staff member was signed out; this publish changes nothing but
    // `busy`. The storage issue is reported even when a newer identity has taken over.
    if (isCurrentIdentity(generation)) publish(state_->copyWith({.busy = false}));
    reportLocalStorageIssue();
  }
}

}  // namespace pos
