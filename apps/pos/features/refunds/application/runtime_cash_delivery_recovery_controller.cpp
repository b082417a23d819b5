/*
 * Holds the state of a supervisor's cash delivery recovery and runs its reads and actions as
 * coroutines against the runtime that the source provides. A public method checks its guard and
 * then starts a RecoveryControllerWork task, which publishes its steps as state transitions; an
 * action that succeeds ends in a refresh that reads the lists again. A new build or the end of the
 * source starts a new generation, which drops the pending confirmation and stops older work. While
 * a confirmation is pending under its key, selecting, authorizing, archiving, restoring and
 * syncing are refused; refreshing and repeating that confirmation are not.
 */
#include "apps/pos/features/refunds/application/runtime_cash_delivery_recovery_controller.h"

#include <chrono>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"
#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"

namespace pos {

// The session and client seen at the last rebuild, against which isCurrent compares the present
// ones. Holding the client here keeps its address from being reused, so comparing pointers is
// enough to notice a new client.
struct RuntimeCashDeliveryRecoveryController::Watched {
  std::shared_ptr<const PosSessionState> session;
  std::shared_ptr<const PosApiClient> client;
};

namespace {

using Controller = RuntimeCashDeliveryRecoveryController;
using Views = QList<OriginalCashDeliveryView>;

// The next state: the lists, the selection, the authorization and the refund upload's issue
// stay unless given; `loading`, `busy` and `failed` are false unless given, so every transition
// ends a running read or action and clears a failure.
struct RecoveryTransition {
  // An empty list counts as given: refresh passes Views() to blank a list, while nullopt keeps the
  // old one.
  std::optional<Views> sources = std::nullopt;
  std::optional<Views> archiveSources = std::nullopt;
  std::optional<QStringList> historyKeys = std::nullopt;
  std::optional<QMap<QString, CashDeliveryArchiveStatus>> archiveStatuses = std::nullopt;
  std::optional<OriginalCashDeliveryView> selected = std::nullopt;
  // A transition can replace the authorization but not remove it; rebuild does that by starting
  // from a fresh state.
  std::optional<CashDeliveryRecoveryStatus> authorization = std::nullopt;
  std::optional<QString> refundSyncIssue = std::nullopt;
  // Only beside an issue.
  std::optional<OriginalCashRefundBlocker> refundSyncBlocker = std::nullopt;
  bool clearSelection = false;        // wins over `selected`
  bool clearRefundSyncIssue = false;  // wins over `refundSyncIssue`
  bool loading = false;
  bool busy = false;
  bool failed = false;
};

// Works on a copy, so fields without a counterpart in the transition, such as pendingConfirmation,
// carry over. For example, {.busy = true} on a state that is loading and failed keeps its lists
// and selection but turns both of those flags off.
CashDeliveryRecoveryState transition(const CashDeliveryRecoveryState& now, RecoveryTransition t) {
  CashDeliveryRecoveryState next = now;
  if (t.sources) next.sources = std::move(*t.sources);
  if (t.archiveSources) next.archiveSources = std::move(*t.archiveSources);
  if (t.historyKeys) next.historyKeys = std::move(*t.historyKeys);
  if (t.archiveStatuses) next.archiveStatuses = std::move(*t.archiveStatuses);
  if (t.clearSelection)
    next.selected.reset();
  else if (t.selected)
    next.selected = std::move(t.selected);
  if (t.authorization) next.authorization = std::move(t.authorization);
  // Issue and blocker change together: a new issue given without a blocker also removes the
  // blocker of the issue before it.
  if (t.clearRefundSyncIssue) {
    next.refundSyncIssue.reset();
    next.refundSyncBlocker.reset();
  } else if (t.refundSyncIssue) {
    next.refundSyncIssue = std::move(t.refundSyncIssue);
    next.refundSyncBlocker = std::move(t.refundSyncBlocker);
  }
  next.loading = t.loading;
  next.busy = t.busy;
  next.failed = t.failed;
  return next;
}

bool holdsAll(const QStringList& permissions, std::initializer_list<const char*> wanted) {
  for (const char* permission : wanted)
    if (!permissions.contains(QLatin1String(permission))) return false;
  return true;
}

// The only shape of delivery canConfirm accepts. An unknown delivery at revision 1 or 3 is
// refused, as is one at revision 2 without an attempt key; a view with no action gives false
// before anything is dereferenced.
bool isUnknownAtTwo(const OriginalCashDeliveryView& view) {
  const std::optional<OriginalCashDeliveryAction>& action = view.action();
  return action && action->state() == OriginalCashDeliveryState::unknown &&
         action->revision() == 2 && action->activeAttemptKey();
}

bool isConfirmed(const OriginalCashDeliveryView& view) {
  return view.action() && view.action()->state() == OriginalCashDeliveryState::confirmed;
}

// The same delivery as last shown: source, attempt and revision.
bool sameDelivery(const OriginalCashDeliveryView& one, const OriginalCashDeliveryView& other) {
  // False when either view lacks an action, so two views without one do not count as the same
  // delivery.
  return one.source().scopeKey() == other.source().scopeKey() &&
         one.source().operationKey() == other.source().operationKey() &&
         one.source().originalPayloadSha256() == other.source().originalPayloadSha256() &&
         one.action() && other.action() &&
         one.action()->activeAttemptKey() == other.action()->activeAttemptKey() &&
         one.action()->revision() == other.action()->revision();
}

// A confirmation that failed for good: the confirm is one transaction, so it recorded nothing,
// and a retry under the same key can only fail again.
bool confirmationFailedForGood(const QString& message) {
  // The whole message must be equal, so these texts have to stay in step with those the runtime
  // throws. Any other message gives false, and the command is then kept for a retry under its key.
  for (const char* text :
       {"Independent signed recovery authority required",
        "Exact independent original recovery source required",
        "Original delivery changed before confirmation",
        "Original confirmed supervisor command differs",
        "Signed cash recovery authority is not active", "Cash recovery time cannot be established",
        "Cash recovery authorization expired"})
    if (message == QLatin1String(text)) return true;
  return false;
}

// Thrown inside the tasks' try blocks, so a missing runtime ends as an ordinary failed state or
// sync issue. The texts passed here are not in the list above, so a confirm that finds no runtime
// keeps its command.
[[noreturn]] void unavailable(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

}  // namespace

// The reads and actions: each carries the generation it started under and, after every await,
// touches nothing once the controller is gone or that generation is no longer current.
struct RecoveryControllerWork {
  using Self = QPointer<Controller>;

  // The QPointer is tested first because the controller may be destroyed while a task waits;
  // isCurrent may only be called on a living one.
  static bool live(const Self& self, qint64 generation) {
    return self && self->isCurrent(generation);
  }
  // This and move dereference the controller unchecked, so a task has to test it again after each
  // await before using either.
  static const CashDeliveryRecoveryState& now(const Self& self) { return self->state_; }
  static void move(const Self& self, RecoveryTransition t) {
    self->setState(transition(self->state_, std::move(t)));
  }

  // The runtime the source holds, once its composition has ended.
  static QCoro::Task<std::shared_ptr<OriginalCashDeliveryRecoveryRuntime>> runtime(
      Self self, qint64 generation, const char* missing) {
    for (;;) {
      if (!live(self, generation)) unavailable(missing);
      // Read again on each round, since the source may go away during the wait. It is not null
      // here: isCurrent, called through live, has just required it.
      CashDeliveryRecoveryRuntimeSource* source = self->options_.source.data();
      if (!source->composing()) {
        std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> found = source->read();
        if (!found) unavailable(missing);
        co_return found;
      }
      // Woken by the end of the composition; a new one rebuilds this controller first.
      auto waiting = posSignalOrTimeout(source, &CashDeliveryRecoveryRuntimeSource::changed,
                                        std::chrono::minutes(1));
      // Ends on the signal or after a minute. A timeout is no failure: the loop tests the
      // generation and the composition again and waits once more if need be.
      co_await waiting;
    }
  }

  static QCoro::Task<> refresh(Self self, qint64 generation) {
    // Does nothing while an action is busy. That is why the actions publish a state without `busy`
    // before they call this for their closing refresh.
    if (!live(self, generation) || now(self).busy) co_return;
    // The delivery of a pending confirmation takes precedence over the selection, so that its
    // outcome is read again even if something else, or nothing, is selected.
    const std::optional<OriginalCashDeliveryView> target =
        self->pending_ ? std::optional<OriginalCashDeliveryView>(self->pending_->view)
                       : now(self).selected;
    // The delivery lists and the selection go at once, while history keys, archive statuses and
    // authorization stay visible until the new ones arrive.
    move(self, {.sources = Views(),
                .archiveSources = Views(),
                .clearSelection = true,
                .clearRefundSyncIssue = true,
                .loading = true});
    bool failed = false;
    try {
      auto composing = runtime(self, generation, "Current supervisor recovery unavailable");
      const std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> r = co_await composing;
      auto reading = r->readHistory();
      QStringList keys = co_await reading;
      if (!live(self, generation)) co_return;
      // The keys are shown before their statuses are known. `loading` has to be repeated in each
      // step, because a transition that leaves it out ends the read. The keys are copied, as the
      // final state below needs them too.
      move(self, {.historyKeys = keys, .loading = true});
      QMap<QString, CashDeliveryArchiveStatus> statuses;
      for (const QString& key : keys) {
        auto asking = r->archiveStatus(key);
        CashDeliveryArchiveStatus status = co_await asking;
        if (!live(self, generation)) co_return;
        statuses.insert(key, std::move(status));
      }
      move(self, {.archiveStatuses = statuses, .loading = true});
      // The reads from here on are checked once, after the last of them: their results stay in
      // locals until then, and `r` keeps the runtime alive.
      auto archiving = r->archivePending();
      Views archiveSources = co_await archiving;
      auto listing = r->pending();
      Views sources = co_await listing;
      auto authorizing = r->authorizationStatus();
      const CashDeliveryRecoveryStatus authorization = co_await authorizing;
      std::optional<OriginalCashDeliveryView> fresh;
      if (target) {
        // Only the operation key of the old view is used; the selection shown afterwards is what
        // the runtime answers now.
        auto rereading = r->read(target->source().operationKey());
        fresh.emplace(co_await rereading);
      }
      if (!live(self, generation)) co_return;
      // A confirmation may have been recorded although its answer was lost. The delivery then
      // reads as confirmed here, and the command kept for a retry is dropped.
      if (fresh && isConfirmed(*fresh)) self->setPending(std::nullopt);
      // Built afresh instead of by transition, so without a target there is no selection
      // afterwards, and pendingConfirmation has to be carried over by hand. It is copied after
      // setPending above, which may just have cleared it.
      CashDeliveryRecoveryState next;
      next.sources = std::move(sources);
      next.archiveSources = std::move(archiveSources);
      next.historyKeys = std::move(keys);
      next.archiveStatuses = std::move(statuses);
      next.selected = std::move(fresh);
      next.authorization = authorization;
      next.pendingConfirmation = now(self).pendingConfirmation;
      self->setState(std::move(next));
    } catch (...) {
      failed = true;
    }
    // The lists and selection blanked at the start stay empty, but a pending confirmation
    // survives, so the next refresh targets its delivery again.
    if (failed && live(self, generation)) move(self, {.failed = true});
  }

  static QCoro::Task<> select(Self self, qint64 generation, OriginalCashDeliveryView view) {
    // The earlier selection stays until the read succeeds, and also remains if it fails.
    move(self, {.clearRefundSyncIssue = true, .loading = true});
    bool failed = false;
    try {
      auto composing = runtime(self, generation, "Current supervisor recovery unavailable");
      const std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> r = co_await composing;
      auto reading = r->read(view.source().operationKey());
      OriginalCashDeliveryView read = co_await reading;
      auto authorizing = r->authorizationStatus();
      CashDeliveryRecoveryStatus authorization = co_await authorizing;
      if (!live(self, generation)) co_return;
      move(self, {.selected = std::move(read), .authorization = std::move(authorization)});
    } catch (...) {
      failed = true;
    }
    if (failed && live(self, generation)) move(self, {.failed = true});
  }

  // After an act that changed the journal: `failed` when it failed, else a refresh.
  static QCoro::Task<> settle(Self self, qint64 generation, bool failed) {
    // A failed act gets no refresh: that would clear `failed` with its first transition and hide
    // the failure.
    if (failed) {
      if (live(self, generation)) move(self, {.failed = true});
      co_return;
    }
    auto refreshing = refresh(self, generation);
    co_await refreshing;
  }

  static QCoro::Task<> authorize(Self self, qint64 generation) {
    move(self, {.busy = true});
    bool failed = false;
    try {
      auto composing = runtime(self, generation, "Current supervisor recovery unavailable");
      const std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> r = co_await composing;
      auto authorizing = r->authorize();
      co_await authorizing;
      if (!live(self, generation)) co_return;
      // Ends `busy` before settle; otherwise its refresh would return at once and the controller
      // would stay busy.
      move(self, {});
    } catch (...) {
      // The handler only notes the failure, because C++ allows no co_await inside a catch block
      // and settle has to be awaited.
      failed = true;
    }
    auto settling = settle(self, generation, failed);
    co_await settling;
  }

  static QCoro::Task<> confirm(Self self, qint64 generation, OriginalCashDeliveryView view,
                               Controller::PendingConfirmation command) {
    move(self, {.selected = view, .busy = true});
    bool failed = false;
    bool forGood = false;
    try {
      auto composing = runtime(self, generation, "Current supervisor recovery unavailable");
      const std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> r = co_await composing;
      // Sends the view, key and reason stored with the command, not the view just passed in, so a
      // repeat sends the same command as the first attempt. `view` serves only for display.
      auto confirming = r->confirm(command.view, command.commandKey, command.reason);
      OriginalCashDeliveryView answered = co_await confirming;
      if (!live(self, generation)) co_return;
      move(self, {.selected = std::move(answered)});
    } catch (const PosStateError& error) {
      failed = true;
      // Only a PosStateError with a listed message ends the command. After any other exception the
      // delivery may or may not have been confirmed, so the command and its key stay.
      forGood = confirmationFailedForGood(error.message());
    } catch (...) {
      failed = true;
    }
    if (failed) {
      if (!live(self, generation)) co_return;
      // Kept, the next confirm of the same delivery and reason repeats it under its key.
      if (forGood) self->setPending(std::nullopt);
      // Publishes the dropped command as well, since setPending does not emit. As canConfirm
      // refuses a failed state, a repeat needs a refresh first, which clears `failed` and reads
      // the delivery again.
      move(self, {.selected = view, .failed = true});
      co_return;
    }
    auto refreshing = refresh(self, generation);
    co_await refreshing;
  }

  using Step =
      std::function<QCoro::Task<OriginalCashDeliveryView>(OriginalCashDeliveryRecoveryRuntime&)>;

  // An archive or restore, once its busy state is shown: the answered view selected, then a
  // refresh; a failure is `failed`.
  static QCoro::Task<> act(Self self, qint64 generation, const char* missing, Step step) {
    bool failed = false;
    try {
      auto composing = runtime(self, generation, missing);
      const std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> r = co_await composing;
      // The step with its captured values and the runtime are both held by this coroutine, so they
      // outlive the wait below.
      auto acting = step(*r);
      OriginalCashDeliveryView answered = co_await acting;
      if (!live(self, generation)) co_return;
      move(self, {.selected = std::move(answered)});
    } catch (...) {
      failed = true;
    }
    auto settling = settle(self, generation, failed);
    co_await settling;
  }

  // A failure leaves the issue's key, never `failed`: the refund and its delivery stay saved.
  static QCoro::Task<> sync(Self self, qint64 generation, OriginalCashDeliveryView view) {
    move(self, {.selected = view, .clearRefundSyncIssue = true, .busy = true});
    std::optional<QString> issue;
    std::optional<OriginalCashRefundBlocker> blocker;
    try {
      auto composing = runtime(self, generation, "Current supervisor recovery unavailable");
      const std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> r = co_await composing;
      // Checked again because permissions may have changed while the runtime was being composed,
      // and isCurrent does not compare them.
      if (!self || !self->hasRefundSyncPermission(generation))
        unavailable("Current supervisor refund transfer unavailable");
      auto syncing = r->syncOriginalRefund(view);
      OriginalCashDeliveryView answered = co_await syncing;
      if (!self || !self->hasRefundSyncPermission(generation)) co_return;
      move(self, {.selected = std::move(answered)});
    } catch (const POSOriginalDependencyPending& pending) {
      const bool ofRefunds =
          pending.kind() ==
          POSOriginalDependencyPending::Kind::OriginalCashRefundDependenciesPending;
      issue = ofRefunds ? QStringLiteral("refund_sync_dependencies")
                        : QStringLiteral("refund_sync_failed");
      // The kind alone sets the issue; the blocker is known only if the exception is of this
      // derived type, so a dependency issue can appear without one.
      if (const auto* named = dynamic_cast<const OriginalCashRefundDependenciesPending*>(&pending))
        blocker = named->blocker();
    } catch (...) {
      issue = QStringLiteral("refund_sync_failed");
    }
    if (issue) {
      // Leaves `failed` false and skips the refresh, whose first transition would clear the issue
      // again.
      if (live(self, generation))
        move(self, {.refundSyncIssue = std::move(issue), .refundSyncBlocker = std::move(blocker)});
      co_return;
    }
    auto refreshing = refresh(self, generation);
    co_await refreshing;
  }
};

RuntimeCashDeliveryRecoveryController::RuntimeCashDeliveryRecoveryController(Options options,
                                                                             QObject* parent)
    : CashDeliveryRecoveryController(parent), options_(std::move(options)) {
  if (options_.source) {
    connect(options_.source, &CashDeliveryRecoveryRuntimeSource::changed, this,
            &RuntimeCashDeliveryRecoveryController::sourceChanged);
    // Without its source the controller falls back to an unavailable state, and the new generation
    // stops tasks still running.
    connect(options_.source, &QObject::destroyed, this,
            &RuntimeCashDeliveryRecoveryController::rebuild);
  }
  rebuild();
}

RuntimeCashDeliveryRecoveryController::~RuntimeCashDeliveryRecoveryController() = default;

void RuntimeCashDeliveryRecoveryController::sourceChanged() {
  // The end of a composition settles the runtime watched; only a new one is a change of it.
  if (options_.source && options_.source->builds() != sourceBuilds_) rebuild();
}

void RuntimeCashDeliveryRecoveryController::rebuild() {
  // Work started under the old number fails isCurrent from here on.
  ++generation_;
  // Reset directly instead of through setPending, as the whole state, including its
  // pendingConfirmation, is replaced below.
  pending_.reset();
  auto watched = std::make_shared<Watched>();
  watched->session = options_.session ? options_.session() : nullptr;
  watched->client = options_.client ? options_.client() : nullptr;
  watched_ = std::move(watched);
  // Remembered so that sourceChanged can tell a new build from the mere end of a composition; -1
  // stands for no source.
  sourceBuilds_ = options_.source ? options_.source->builds() : -1;
  // A client is required only if a client getter was given: without the getter a null client is
  // accepted, with it a null client makes recovery unavailable.
  const bool available = options_.enabled && options_.source && watched_->session &&
                         (!options_.client || watched_->client) &&
                         cashDeliveryRecoverySessionAvailable(*watched_->session);
  CashDeliveryRecoveryState fresh;
  fresh.loading = available;
  state_ = std::move(fresh);
  if (available) {
    const qint64 generation = generation_;
    // Queued, so the refresh starts from the event loop after this method has returned, and is
    // dropped if the controller is destroyed first. The captured generation covers quick rebuilds:
    // after numbers 5 and 6, the call queued for 5 finds 6 and does nothing.
    QMetaObject::invokeMethod(
        this, [this, generation] { refresh(generation); }, Qt::QueuedConnection);
  }
  emit changed();
}

void RuntimeCashDeliveryRecoveryController::setState(CashDeliveryRecoveryState state) {
  state_ = std::move(state);
  emit changed();
}

// Keeps the command and its public summary in state_ in step, without emitting changed. Each
// caller publishes a state right after it.
void RuntimeCashDeliveryRecoveryController::setPending(std::optional<PendingConfirmation> pending) {
  pending_ = std::move(pending);
  state_.pendingConfirmation.reset();
  if (pending_)
    state_.pendingConfirmation.emplace(
        CashDeliveryPendingConfirmation{pending_->view.source().operationKey(), pending_->reason});
}

bool RuntimeCashDeliveryRecoveryController::isCurrent(qint64 generation) const {
  if (generation != generation_ || !watched_ || !watched_->session || !options_.enabled ||
      !options_.source)
    return false;
  // Compared by identity: another client object ends the generation even if it is set up the same
  // way.
  if (options_.client && options_.client().get() != watched_->client.get()) return false;
  const std::shared_ptr<const PosSessionState> session =
      options_.session ? options_.session() : nullptr;
  if (!session || !cashDeliveryRecoverySessionAvailable(*session)) return false;
  const PosSessionState& then = *watched_->session;
  // Only staff member, restaurant and terminal count. A new session object for the same three, for
  // instance with other permissions, leaves running work current.
  return session->staffNo == then.staffNo && session->restaurantId == then.restaurantId &&
         session->terminalId == then.terminalId;
}

bool RuntimeCashDeliveryRecoveryController::hasRefundSyncPermission(qint64 generation) const {
  if (!isCurrent(generation)) return false;
  // Reads the permissions of the session as it is now. The dereference relies on isCurrent, which
  // has just obtained a session from the same getter.
  return holdsAll(options_.session()->permissions,
                  {"order.read", "cashier.shift.read", "payment.refund", "pos.approval.approve",
                   "offline_sync.upload", "bill.checkout"});
}

bool RuntimeCashDeliveryRecoveryController::canConfirm(const OriginalCashDeliveryView& view,
                                                       qint64 generation) const {
  // isCurrent has to come first, because the own-refund test at the end dereferences the session.
  // That test keeps staff from confirming the delivery of their own refund.
  return isCurrent(generation) && !state_.loading && !state_.busy && !state_.failed &&
         state_.authorization && state_.authorization->usable() && isUnknownAtTwo(view) &&
         !cashDeliveryIsOwnRefund(options_.session()->staffNo, view);
}

bool RuntimeCashDeliveryRecoveryController::canArchive(const OriginalCashDeliveryView& view,
                                                       qint64 generation) const {
  if (!isCurrent(generation) || state_.loading || state_.busy || !isConfirmed(view)) return false;
  const auto status = state_.archiveStatuses.constFind(view.source().operationKey());
  // A delivery without a status from the last refresh cannot be archived. The refund must be
  // accepted, the opposite of what canSyncOriginalRefund asks, so no delivery qualifies for both
  // at once.
  return status != state_.archiveStatuses.constEnd() &&
         status->status() == QLatin1String("pending_archive") && status->refundAccepted() &&
         !status->archived();
}

bool RuntimeCashDeliveryRecoveryController::canSyncOriginalRefund(
    const OriginalCashDeliveryView& view, qint64 generation) const {
  if (!hasRefundSyncPermission(generation) || state_.loading || state_.busy || pending_ ||
      !isConfirmed(view))
    return false;
  // isConfirmed above has proved that there is an action.
  const OriginalCashDeliveryAction& action = *view.action();
  // Revision 3 follows the revision 2 that canConfirm requires, and the last event must carry a
  // recovery. A delivery confirmed at revision 2, or at 3 without a recovery in its last event, is
  // refused. The empty test must precede last(), which needs an element.
  if (action.revision() != 3 || !action.activeAttemptKey() || action.events().isEmpty() ||
      !action.events().last().recovery() ||
      cashDeliveryIsOwnRefund(options_.session()->staffNo, view))
    return false;
  const auto status = state_.archiveStatuses.constFind(view.source().operationKey());
  return status != state_.archiveStatuses.constEnd() && !status->refundAccepted() &&
         status->status() == QLatin1String("source_pending");
}

bool RuntimeCashDeliveryRecoveryController::canRestore(const QString& historyKey,
                                                       qint64 generation) const {
  // Takes a key instead of a view, and only one listed in the history by the last refresh.
  if (!isCurrent(generation) || state_.loading || state_.busy ||
      !state_.historyKeys.contains(historyKey))
    return false;
  const auto status = state_.archiveStatuses.constFind(historyKey);
  return status != state_.archiveStatuses.constEnd() && status->refundAccepted();
}

void RuntimeCashDeliveryRecoveryController::refresh(qint64 generation) {
  // The task is not awaited: it runs to its first suspension here and continues from the event
  // loop. Its outcome shows only in the state, which is why the tasks catch their exceptions
  // themselves.
  RecoveryControllerWork::refresh(this, generation);
}

void RuntimeCashDeliveryRecoveryController::select(const OriginalCashDeliveryView& view,
                                                   qint64 generation) {
  // Refused while a confirmation is pending, so the selection cannot move away from its delivery.
  if (!isCurrent(generation) || state_.loading || state_.busy || pending_) return;
  RecoveryControllerWork::select(this, generation, view);
}

void RuntimeCashDeliveryRecoveryController::authorize(qint64 generation) {
  if (!isCurrent(generation) || state_.loading || state_.busy || pending_) return;
  RecoveryControllerWork::authorize(this, generation);
}

void RuntimeCashDeliveryRecoveryController::confirm(const OriginalCashDeliveryView& view,
                                                    const QString& reason, qint64 generation) {
  const QString trimmed = posTrim(reason);
  if (!canConfirm(view, generation) || !cashDeliveryReasonIsValid(trimmed)) return;
  if (pending_) {
    // An open command can only be repeated, not changed. With "Till counted" pending, " Till
    // counted " is trimmed to the same reason and goes out under the same key, while "Wrong till"
    // is ignored.
    if (!sameDelivery(pending_->view, view) || pending_->reason != trimmed) return;
  } else {
    // The key is created once per command and stored before anything is sent, so a retry after a
    // lost answer reuses it.
    setPending(PendingConfirmation{
        view, createPosIdempotencyKey(QStringLiteral("cash-recovery-confirm")), trimmed});
  }
  // The command is passed by value, so clearing pending_ while the task runs does not affect it.
  RecoveryControllerWork::confirm(this, generation, view, *pending_);
}

void RuntimeCashDeliveryRecoveryController::archive(const OriginalCashDeliveryView& view,
                                                    qint64 generation) {
  if (!canArchive(view, generation) || pending_) return;
  // Set here because act does not show `busy` itself; it also makes the guards refuse a second
  // action at once.
  setState(transition(state_, {.selected = view, .busy = true}));
  RecoveryControllerWork::act(
      this, generation, "Current original archive unavailable",
      [view](OriginalCashDeliveryRecoveryRuntime& r) { return r.archive(view); });
}

void RuntimeCashDeliveryRecoveryController::syncOriginalRefund(const OriginalCashDeliveryView& view,
                                                               qint64 generation) {
  if (!canSyncOriginalRefund(view, generation)) return;
  RecoveryControllerWork::sync(this, generation, view);
}

void RuntimeCashDeliveryRecoveryController::restore(const QString& historyKey, qint64 generation) {
  if (!canRestore(historyKey, generation) || pending_) return;
  setState(transition(state_, {.busy = true}));
  RecoveryControllerWork::act(
      this, generation, "Current original archive restoration unavailable",
      [historyKey](OriginalCashDeliveryRecoveryRuntime& r) { return r.restore(historyKey); });
}

}  // namespace pos

#include "moc_runtime_cash_delivery_recovery_controller.cpp"
