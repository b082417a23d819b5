/*
 * Loads pages of open conflicts, fetches the selected one's detail and sends its resolution,
 * publishing progress by replacing one state value and emitting `changed`. `build` records the
 * session identity and permission, and later calls get a repository only while the current session
 * still matches them. Because the coroutines can resume after a rebuild or deletion, they check a
 * guarded pointer and a generation number before touching the state, and the list, detail and
 * resolve runs have counters of their own. The scope at the end owns the controller and replaces
 * it when the session identity changes.
 */
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/offline_sync/data/api_offline_conflict_repository.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

Q_LOGGING_CATEGORY(lcOfflineConflicts, "pos.offline_sync")

namespace {

// Only the error's own text: no key or token is ever part of one.
QCoro::Task<> runLogged(QCoro::Task<> call) {
  // The task is dropped by its caller, so an exception that got past this point would have nobody
  // to receive it. QCoro tasks start at once and run on after their handle is gone.
  try {
    co_await call;
  } catch (const std::exception& error) {
    qCWarning(lcOfflineConflicts, "An offline conflict call failed: %s", error.what());
  } catch (...) {
    qCWarning(lcOfflineConflicts, "An offline conflict call failed");
  }
}

// `done` is called after a failure too, with false, so a caller waiting to re-enable its controls
// gets an answer either way.
QCoro::Task<> runResolveLogged(QCoro::Task<bool> call, std::function<void(bool)> done) {
  bool accepted = false;
  try {
    accepted = co_await call;
  } catch (const std::exception& error) {
    qCWarning(lcOfflineConflicts, "An offline conflict resolution failed: %s", error.what());
  } catch (...) {
    qCWarning(lcOfflineConflicts, "An offline conflict resolution failed");
  }
  if (done) done(accepted);
}

// The session's client, none when it cannot be made: this is read from slots.
std::shared_ptr<const PosApiClient> clientOf(PosSessionController& session) {
  try {
    return session.apiClient();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Without a session this gives the default identity, which lets the scope compare a deleted
// session like any other value.
PosSessionIdentity identityOf(PosSessionController* session) {
  if (!session) return {};
  const std::shared_ptr<const PosApiClient> client = clientOf(*session);
  return PosSessionIdentity::of(session->state(), client.get());
}

QString attemptKeyOf(qint64 conflictId, OfflineConflictResolutionAction action) {
  return QString::number(conflictId) + u':' + offlineConflictWireValue(action);
}

}  // namespace

// --- State

qint64 OfflineConflictState::pageCount() const {
  // With a total of 41 and a page size of 20 this gives 2 + 1 = 3 pages; with a total of 40 it
  // gives 2.
  if (total <= 0 || pageSize <= 0) return 1;
  // Written so that a huge total cannot overflow.
  return total / pageSize + (total % pageSize != 0 ? 1 : 0);
}

// An unset field of the change keeps the current value, so "set to empty" and "leave alone" stay
// distinct. An empty `error` string that is set clears the message.
OfflineConflictState OfflineConflictState::copyWith(const OfflineConflictStateChange& c) const {
  OfflineConflictState next = *this;
  if (c.loading) next.loading = *c.loading;
  if (c.refreshing) next.refreshing = *c.refreshing;
  if (c.detailLoading) next.detailLoading = *c.detailLoading;
  if (c.busy) next.busy = *c.busy;
  if (c.items) next.items = *c.items;
  if (c.total) next.total = *c.total;
  if (c.page) next.page = *c.page;
  if (c.pageSize) next.pageSize = *c.pageSize;
  if (c.selectedId) next.selectedId = *c.selectedId;
  if (c.error) next.error = *c.error;
  if (c.actionError) next.actionError = *c.actionError;
  // Clearing wins when a change carries both `clearDetail` and a `detail`.
  if (c.clearDetail) {
    next.detail.reset();
  } else if (c.detail) {
    next.detail = *c.detail;
  }
  return next;
}

// --- Session

bool OfflineConflictSession::mayResolve() const {
  return authenticated() && state->permissions.contains(QLatin1String(kOfflineConflictPermission));
}

PosSessionIdentity OfflineConflictSession::identity() const {
  return state ? PosSessionIdentity::of(*state, client.get()) : PosSessionIdentity{};
}

OfflineConflictControllerSources offlineConflictSourcesOf(PosSessionController* session) {
  // The sources may outlive the session, so the lambdas hold a guarded pointer. Once it is null,
  // the session reads as empty, hence not authenticated, and the two handlers do nothing.
  QPointer<PosSessionController> guard(session);
  OfflineConflictControllerSources sources;
  sources.session = [guard]() -> OfflineConflictSession {
    if (!guard) return {};
    return {guard->stateObject(), clientOf(*guard)};
  };
  sources.handleUnauthorized = [guard](const std::optional<QString>& scope) {
    if (guard) guard->handleUnauthorized(scope);
  };
  sources.handlePermissionDenied = [guard](const std::optional<QString>& scope) {
    if (guard) guard->handlePermissionDenied(scope);
  };
  sources.keyFactory = createPosIdempotencyKey;
  return sources;
}

// --- Controller

OfflineConflictController::OfflineConflictController(OfflineConflictControllerSources sources,
                                                     QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {}

OfflineConflictController::~OfflineConflictController() = default;

OfflineConflictSession OfflineConflictController::currentSession() const {
  return sources_.session ? sources_.session() : OfflineConflictSession{};
}

// Returns null after `dispose`, and when the session is signed out, has a different identity than
// at `build`, or has no client and no repository source is set. The public calls treat null as "do
// nothing".
std::shared_ptr<OfflineConflictRepository> OfflineConflictController::currentRepository() const {
  if (disposed_) return nullptr;
  const OfflineConflictSession session = currentSession();
  // Work of this build speaks only for the session it was built for.
  if (!session.authenticated() || session.identity() != builtIdentity_) return nullptr;
  if (sources_.repository) return sources_.repository(session);
  if (!session.client) return nullptr;
  return std::make_shared<ApiOfflineConflictRepository>(session.client);
}

QString OfflineConflictController::newKey(const QString& operation) const {
  return sources_.keyFactory ? sources_.keyFactory(operation) : createPosIdempotencyKey(operation);
}

// The new state is in place before the signal, so a slot that reads `state()` sees the change it
// is told about.
void OfflineConflictController::apply(const OfflineConflictStateChange& change) {
  state_ = state_.copyWith(change);
  emit changed();
}

void OfflineConflictController::build() {
  if (disposed_) return;
  const OfflineConflictSession session = currentSession();
  built_ = true;
  builtIdentity_ = session.identity();
  builtMayResolve_ = session.mayResolve();
  // Outdates the answers still in flight for the previous build before its state is replaced.
  ++generation_;
  attemptKeys_.clear();
  rejectApprovalTokens_.clear();
  OfflineConflictState initial;
  initial.canResolve = builtMayResolve_;
  // Shows loading from the first signal on, since the load itself begins a turn later.
  initial.loading = builtMayResolve_;
  state_ = initial;
  emit changed();
  if (!builtMayResolve_) return;
  QPointer<OfflineConflictController> self(this);
  const qint64 generation = generation_;
  QTimer::singleShot(0, this, [self, generation] {
    // A second build or a `dispose` before the timer fires changes the generation, and this load
    // is then skipped.
    if (self && self->generation_ == generation) self->start(self->refresh());
  });
}

void OfflineConflictController::sessionChanged() {
  if (disposed_) return;
  const OfflineConflictSession session = currentSession();
  // `built_` is needed because the default identity and a false permission would match a
  // signed-out session before the first build, which would then never happen.
  if (built_ && session.identity() == builtIdentity_ && session.mayResolve() == builtMayResolve_)
    return;
  build();
}

void OfflineConflictController::dispose() {
  disposed_ = true;
  // Coroutines still waiting compare against this number, so their answers are dropped even though
  // the object may live on for a while.
  ++generation_;
  attemptKeys_.clear();
  rejectApprovalTokens_.clear();
}

bool OfflineConflictController::currentList(qint64 generation, qint64 request) const {
  return generation_ == generation && listRequest_ == request;
}

// The selection is compared as well because a list answer can reset `selectedId` to 0 without
// raising `detailRequest_`; the two counters alone would let the old detail back in.
bool OfflineConflictController::currentDetail(qint64 generation, qint64 request,
                                              qint64 conflictId) const {
  return generation_ == generation && detailRequest_ == request && state_.selectedId == conflictId;
}

QCoro::Task<> OfflineConflictController::refresh(std::optional<qint64> page, bool keepSelection) {
  const auto repository = currentRepository();
  if (!state_.canResolve || !repository) co_return;
  QPointer<OfflineConflictController> self(this);
  const qint64 generation = generation_;
  // Takes over from an earlier list load: if load 4 answers after load 5 has started,
  // `currentList` is false for 4.
  const qint64 request = ++listRequest_;
  const bool onScreen = !state_.items.isEmpty();
  apply(
      {.loading = !onScreen, .refreshing = onScreen, .error = QString(), .actionError = QString()});
  // Whatever ends this load, its flags end with it.
  const auto clearFlags = qScopeGuard([self, generation, request] {
    // On the normal paths the flags are already off here. This matters when another type of
    // exception leaves the coroutine; after an access failure the generation differs and the
    // disabled state stays untouched.
    if (!self || !self->currentList(generation, request)) return;
    if (self->state_.loading || self->state_.refreshing)
      self->apply({.loading = false, .refreshing = false});
  });
  // Keeps the request in range whatever the caller passes: page 0 becomes 1.
  const qint64 asked = std::clamp<qint64>(page.value_or(state_.page), 1, kOfflineConflictMaxPage);
  const int pageSize = int(std::clamp<qint64>(state_.pageSize, 1, kOfflineConflictMaxPageSize));
  OfflineConflictPage answer;
  try {
    auto listing = repository->listOpen(asked, pageSize);
    answer = co_await listing;
  } catch (const OfflineConflictFailure& failure) {
    if (!self || !self->currentList(generation, request)) co_return;
    if (self->handleAccessFailure(failure)) co_return;
    // The items of the last good load stay on screen.
    self->apply({.loading = false, .refreshing = false, .error = failure.message()});
    co_return;
  }
  // The pointer comes first: after the wait this object may be deleted, and `currentList` reads
  // its members.
  if (!self || !currentList(generation, request)) co_return;
  // The selection is read now, not when the load began, so a conflict selected meanwhile is kept
  // if the new page lists it. 0 means that nothing stays selected.
  qint64 kept = 0;
  if (keepSelection && state_.selectedId > 0) {
    for (const OfflineConflictSummary& item : answer.items)
      if (item.id == state_.selectedId) kept = item.id;
  }
  apply({.loading = false,
         .refreshing = false,
         .detailLoading = false,
         .items = answer.items,
         .total = answer.total,
         .page = answer.page,
         .pageSize = answer.pageSize,
         .selectedId = kept,
         .error = QString(),
         .clearDetail = kept == 0});
  // Started on its own, so the list load ends without waiting for the detail.
  if (kept > 0) start(select(kept));
}

QCoro::Task<> OfflineConflictController::select(qint64 conflictId) {
  const auto repository = currentRepository();
  if (!state_.canResolve || !repository || conflictId <= 0) co_return;
  QPointer<OfflineConflictController> self(this);
  const qint64 generation = generation_;
  const qint64 request = ++detailRequest_;
  // Reloading the conflict on screen leaves its detail visible; choosing another removes the old
  // detail at once, so it is not shown under the new selection.
  const bool sameOnScreen = state_.detail && state_.detail->summary.id == conflictId;
  apply({.detailLoading = true,
         .selectedId = conflictId,
         .actionError = QString(),
         .clearDetail = !sameOnScreen});
  const auto clearFlag = qScopeGuard([self, generation, request, conflictId] {
    if (!self || !self->currentDetail(generation, request, conflictId)) return;
    if (self->state_.detailLoading) self->apply({.detailLoading = false});
  });
  OfflineConflictDetail detail;
  try {
    auto loading = repository->getDetail(conflictId);
    detail = co_await loading;
  } catch (const OfflineConflictFailure& failure) {
    if (!self || !self->currentDetail(generation, request, conflictId)) co_return;
    if (self->handleAccessFailure(failure)) co_return;
    // The selection stays while the detail goes, and without a detail `resolve` refuses to run.
    self->apply({.detailLoading = false, .actionError = failure.message(), .clearDetail = true});
    co_return;
  }
  if (!self || !currentDetail(generation, request, conflictId)) co_return;
  apply({.detailLoading = false, .detail = detail, .actionError = QString()});
}

QCoro::Task<> OfflineConflictController::nextPage() {
  // On page 3 of 3 nothing is sent. Otherwise the selection is dropped along with the old page.
  if (state_.page >= state_.pageCount()) co_return;
  auto loading = refresh(state_.page + 1, false);
  co_await loading;
}

QCoro::Task<> OfflineConflictController::previousPage() {
  if (state_.page <= 1) co_return;
  auto loading = refresh(state_.page - 1, false);
  co_await loading;
}

// Returns true once the service has accepted the resolution and the list reload has been tried. A
// missing detail, a conflict no longer open, a running resolution or a rejection without a token
// returns false before anything is sent.
QCoro::Task<bool> OfflineConflictController::resolve(OfflineConflictResolutionAction action,
                                                     QString approvalToken) {
  const auto repository = currentRepository();
  if (!state_.canResolve || !repository || !state_.detail) co_return false;
  // A copy, because `apply` replaces the state that holds the original.
  const OfflineConflictSummary summary = state_.detail->summary;
  if (!summary.isOpen() || state_.busy) co_return false;
  const qint64 conflictId = summary.id;
  const bool rejection = action == OfflineConflictResolutionAction::rejectOperation;

  // One key per conflict and action while its outcome is unknown.
  const QString attempt = attemptKeyOf(conflictId, action);
  // Found when an earlier attempt ended without a definite answer; sending the same key marks this
  // one as its repetition.
  QString key = attemptKeys_.value(attempt);
  if (key.isEmpty()) {
    key = newKey(QStringLiteral("offline-conflict-") + offlineConflictWireValue(action));
    attemptKeys_.insert(attempt, key);
  }
  QString token = posTrim(approvalToken);
  if (rejection) {
    // A retry goes with the approval it was first sent with.
    const auto kept = rejectApprovalTokens_.constFind(conflictId);
    // The kept token replaces the one passed in, so a retry may come with an empty
    // `approvalToken`.
    if (kept != rejectApprovalTokens_.constEnd()) token = *kept;
    if (token.isEmpty()) co_return false;
    rejectApprovalTokens_.insert(conflictId, token);
  }

  QPointer<OfflineConflictController> self(this);
  const qint64 generation = generation_;
  // `busy` goes off before the reload below is awaited, so another resolution can start in the
  // meantime. Its higher run number stops this run's guard from clearing the newer `busy`.
  const qint64 run = ++resolveRun_;
  apply({.busy = true, .actionError = QString()});
  const auto clearBusy = qScopeGuard([self, generation, run] {
    if (!self || self->generation_ != generation || self->resolveRun_ != run) return;
    if (self->state_.busy) self->apply({.busy = false});
  });
  OfflineConflictDetail resolved;
  try {
    auto resolving = repository->resolve(action, token, conflictId, key);
    resolved = co_await resolving;
  } catch (const OfflineConflictFailure& failure) {
    if (!self || self->generation_ != generation) co_return false;
    if (self->handleAccessFailure(failure)) co_return false;
    // After a retryable failure the key and the token both stay for the next call.
    if (!failure.retryable()) {
      // The service answered and refused: a later attempt is a new one.
      self->attemptKeys_.remove(attempt);
      if (rejection) self->rejectApprovalTokens_.remove(conflictId);
    }
    self->apply({.busy = false, .actionError = failure.message()});
    co_return false;
  }
  if (!self || generation_ != generation) co_return false;
  clearAttempts(conflictId);
  apply({.busy = false, .detail = resolved, .actionError = QString()});
  // Resolving the last item of a page empties it: with one item on page 3, page 2 is loaded. On
  // page 1 the page stays.
  const qint64 reload = state_.items.size() == 1 && state_.page > 1 ? state_.page - 1 : state_.page;
  auto reloading = refresh(reload, false);
  co_await reloading;
  co_return true;
}

bool OfflineConflictController::hasPendingRejectAttempt(qint64 conflictId) const {
  // Also true while the first rejection is still running, since the token is stored before the
  // request goes out.
  return conflictId >= 1 && rejectApprovalTokens_.contains(conflictId);
}

void OfflineConflictController::clearAttempts(qint64 conflictId) {
  // The colon keeps ids apart: "4:" does not match a key that starts with "42:". Keys of every
  // action on this conflict go.
  const QString prefix = QString::number(conflictId) + u':';
  for (auto it = attemptKeys_.begin(); it != attemptKeys_.end();) {
    if (it.key().startsWith(prefix)) {
      it = attemptKeys_.erase(it);
    } else {
      ++it;
    }
  }
  rejectApprovalTokens_.remove(conflictId);
}

// True means that the failure was dealt with here and the caller must leave without touching the
// state. Other failures return false and change nothing.
bool OfflineConflictController::handleAccessFailure(const OfflineConflictFailure& failure) {
  if (!failure.unauthorized() && !failure.permissionDenied()) return false;
  // Raised first, so that other requests in flight cannot write into the disabled state. The
  // session is told last because its handler may lead to a rebuild.
  ++generation_;
  attemptKeys_.clear();
  rejectApprovalTokens_.clear();
  state_ = OfflineConflictState::disabled();
  emit changed();
  // The session acts only for its current client, and its change rebuilds this controller.
  if (failure.unauthorized()) {
    if (sources_.handleUnauthorized) sources_.handleUnauthorized(failure.sessionScope());
  } else if (sources_.handlePermissionDenied) {
    sources_.handlePermissionDenied(failure.sessionScope());
  }
  return true;
}

void OfflineConflictController::start(QCoro::Task<> call) { runLogged(std::move(call)); }

void OfflineConflictController::startResolve(OfflineConflictResolutionAction action,
                                             QString approvalToken,
                                             std::function<void(bool)> done) {
  runResolveLogged(resolve(action, std::move(approvalToken)), std::move(done));
}

// --- Scope

OfflineConflictControllerScope::OfflineConflictControllerScope(
    PosSessionController* session, QObject* parent,
    std::function<OfflineConflictControllerSources()> makeSources)
    : QObject(parent), session_(session), makeSources_(std::move(makeSources)) {
  if (!makeSources_) makeSources_ = [session] { return offlineConflictSourcesOf(session); };
  if (session_)
    connect(session_, &PosSessionController::changed, this,
            &OfflineConflictControllerScope::sessionChanged);
  // Gives the scope a built controller before its constructor returns.
  rebuild();
}

OfflineConflictControllerScope::~OfflineConflictControllerScope() {
  // The controller is a child and is deleted later, by the QObject destructor; until then its
  // pending work is already cut off.
  if (controller_) controller_->dispose();
}

void OfflineConflictControllerScope::sessionChanged() {
  // A changed identity needs a new controller. A change in permission alone goes to the existing
  // one, which rebuilds itself in place.
  if (identityOf(session_) != identity_) {
    rebuild();
    return;
  }
  if (controller_) controller_->sessionChanged();
}

void OfflineConflictControllerScope::rebuild() {
  identity_ = identityOf(session_);
  if (controller_) {
    controller_->dispose();
    // Deletion waits for the event loop because the old controller may be on the call stack: its
    // access failure handler calls the session, whose change signal can lead here.
    controller_->deleteLater();
  }
  controller_ = new OfflineConflictController(makeSources_(), this);
  // Built before the signal, so listeners find the new controller with its first state.
  controller_->build();
  emit controllerChanged();
}

}  // namespace pos

#include "moc_offline_conflict_controller.cpp"
