/*
 * Keeps the profile state of the current session and announces each change of it. A new session
 * identity runs build(), which drops the old timers, queues a cache restore and, when signed in,
 * starts a first fetch and a periodic one. Timers and refresh() all end in fetch(), which lets one
 * request run at a time and postpones the rest through armDeferred(). Every build and every fetch
 * takes a new generation number, and an answer is used only while its number is still the latest.
 */
#include "apps/pos/features/profile/application/pos_profile_controller.h"

#include <QTimer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/profile/application/pos_feature_access.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/time/pos_scheduler.h"

namespace pos {

// A null session throws before anything is connected or scheduled. Without a scheduler in the
// options the system one is used.
POSProfileController::POSProfileController(POSProfileControllerOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      session_(options_.session),
      features_(options_.features),
      scheduler_(options_.scheduler ? options_.scheduler : PosScheduler::system()) {
  if (!session_) throw PosArgumentError(QStringLiteral("The profile needs a session"));
  connect(session_, &PosSessionController::changed, this, &POSProfileController::sessionChanged);
  build();
}

POSProfileController::~POSProfileController() = default;

// The state is stored before the signal, so a listener that reads it back sees the new one.
void POSProfileController::publish(POSProfileState state) {
  state_ = std::move(state);
  emit changed();
}

void POSProfileController::sessionChanged() {
  // A publish of busy, error, permissions or names alone is the same session: the profile,
  // its timers and a fetch under way stay.
  if (session_ && PosSessionIdentity::current(*session_) != identity_) build();
}

void POSProfileController::build() {
  // Dropping the handles ends the previous session's timers. The flag can be cleared with a
  // request still under way, because the new generation below makes that request's answer void and
  // keeps its finish() from touching the flag.
  deferred_.reset();
  periodic_.reset();
  inFlight_ = false;
  identity_ = PosSessionIdentity::current(*session_);
  const qint64 generation = ++generation_;
  QPointer<POSProfileController> self(this);
  // The cache is restored before the first fetch is sent.
  QTimer::singleShot(0, this, [self, generation] { runRestore(self, generation); });
  if (identity_.phase != PosSessionPhase::authenticated) {
    publish(POSProfileState::signedOut());
    return;
  }
  periodic_ = scheduler_->every(options_.refreshInterval, [self] { runRefresh(self, true); });
  // Queued after the restore on purpose: fetch() raises the generation, and a restore that started
  // later would find its number outdated and give up.
  QTimer::singleShot(0, this, [self] { runRefresh(self, false); });
  publish(POSProfileState::firstAuthenticated());
}

// Nothing of the controller is touched after the await, so it may be destroyed while the cache is
// being read.
QCoro::Task<> POSProfileController::runRestore(QPointer<POSProfileController> self,
                                               qint64 generation) {
  try {
    if (!self || self->generation_ != generation || !self->features_ || !self->session_) co_return;
    const QPointer<POSFeatureAvailabilityController> features = self->features_;
    const std::optional<POSFeatureScope> scope = posFeatureScope(self->session_->state());
    co_await features->restore(scope);
  } catch (...) {
    // The cache is a convenience; the next answer replaces it.
  }
}

QCoro::Task<> POSProfileController::runRefresh(QPointer<POSProfileController> self, bool ifStale) {
  try {
    co_await fetch(self, ifStale);
  } catch (...) {
    // Started from a timer: nothing may leave it; the fetch cleared its flags.
  }
}

void POSProfileController::armDeferred(std::chrono::milliseconds delay) {
  // One deferred fetch at most: further requests are absorbed by the pending one and do not move
  // its time. It later runs with ifStale false, so the age is not checked again.
  if (deferred_) return;
  QPointer<POSProfileController> self(this);
  deferred_ = scheduler_->after(delay, [self] {
    if (!self) return;
    self->deferred_.reset();
    runRefresh(self, false);
  });
}

// An answer counts only if no build or fetch came after it, the client still has the session scope
// it was asked under, and the feature scope is unchanged.
bool POSProfileController::resultCounts(qint64 generation, const QString& clientScope,
                                        const std::optional<POSFeatureScope>& scope) const {
  if (!session_ || generation != generation_) return false;
  const std::shared_ptr<const PosApiClient> client = session_->apiClient();
  if (!client || client->requestSessionScope() != clientScope) return false;
  return posFeatureScope(session_->state()) == scope;
}

// A PosApiException ends up in the published state, not with the awaiting caller; other exceptions
// do reach the caller.
QCoro::Task<> POSProfileController::refresh(bool ifStale) {
  return fetch(QPointer<POSProfileController>(this), ifStale);
}

QCoro::Task<> POSProfileController::fetch(QPointer<POSProfileController> self, bool ifStale) {
  using std::chrono::milliseconds;
  if (!self || !self->session_) co_return;
  const milliseconds minimumAge = self->options_.minimumAge;
  // With nothing loaded yet the age equals the minimum, so even an ifStale call fetches at once.
  const milliseconds age =
      self->state_.loadedAt ? milliseconds(self->state_.loadedAt->msecsTo(self->scheduler_->now()))
                            : minimumAge;
  // With a minimum age of 10 s and a profile 4 s old, an ifStale call is postponed by 6 s. If the
  // clock went back 3 s, the age is -3 s and the 13 s result is clamped to 10 s.
  if (self->inFlight_ || (ifStale && age < minimumAge)) {
    // A clock set back never defers a fetch for longer than the minimum age.
    self->armDeferred(self->inFlight_ ? minimumAge
                                      : std::clamp(minimumAge - age, milliseconds(0), minimumAge));
    co_return;
  }
  // The fetch starting now also serves whoever was waiting for the deferred one.
  self->deferred_.reset();
  const std::shared_ptr<const PosApiClient> client = self->session_->apiClient();
  if (!client) co_return;
  self->inFlight_ = true;
  const qint64 generation = ++self->generation_;
  const QString clientScope = client->requestSessionScope();
  const std::optional<POSFeatureScope> scope = posFeatureScope(self->session_->state());
  // Exactly one of the two flags goes up: the first when there is no profile to show yet, the
  // second when one is already held.
  const bool held = self->state_.profile != nullptr;
  self->publish(self->state_.copyWith(QString(), !held, held));
  // Clears the in-flight flag on every path, while this fetch is still the latest.
  const auto finish = [&] {
    if (self && self->generation_ == generation) self->inFlight_ = false;
  };
  try {
    nlohmann::ordered_json answer = co_await client->getProfile(1);
    // Checked again after each await, since the controller may be gone or the session replaced by
    // then.
    if (!self || !self->resultCounts(generation, clientScope, scope)) {
      finish();
      co_return;
    }
    if (scope && self->features_) {
      const QPointer<POSFeatureAvailabilityController> features = self->features_;
      // Has to come before the answer is moved into the loaded state below.
      co_await features->observe(*scope, answer);
      if (!self || !self->resultCounts(generation, clientScope, scope)) {
        finish();
        co_return;
      }
    }
    POSProfileState loaded;
    loaded.profile = std::make_shared<const nlohmann::ordered_json>(std::move(answer));
    loaded.loadedAt = self->scheduler_->now();
    self->publish(std::move(loaded));
  } catch (const PosApiException& error) {
    // An error of an outdated request is dropped without a publish, so it cannot show up in the
    // next session.
    if (self && self->resultCounts(generation, clientScope, scope)) {
      if (scope && self->features_) self->features_->failed(*scope, error.statusCode() == 0);
      if (error.statusCode() == 401) {
        // The session decides; its sign-out rebuilds this controller.
        self->session_->handleUnauthorized(error.sessionScope());
      } else {
        self->publish(self->state_.copyWith(error.message(), false, false));
      }
    }
  } catch (...) {
    // Lowers both flags but keeps the earlier error text, then passes the exception on;
    // runRefresh() swallows it for the timers.
    if (self && self->generation_ == generation)
      self->publish(self->state_.copyWith(self->state_.error, false, false));
    finish();
    throw;
  }
  finish();
}

}  // namespace pos

#include "moc_pos_profile_controller.cpp"
