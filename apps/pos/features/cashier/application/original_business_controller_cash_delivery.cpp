// The controller's own cash deliveries and own cash archive: the delivery dialog's context, the
// read of a refund's delivery, the two drawer steps and the archive and restore of the cashier's
// own confirmed decisions. Each step sets `busy` without touching the workspace's failure and
// releases it on every ending; a failure is swallowed into none or false, because the dialog
// reads the delivery again and shows what the journal holds.
#include <QScopeGuard>
#include <utility>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {
namespace {

inline constexpr const char* kCashDeliveryStartChangedText =
    "Original cash delivery start changed; read the original attempt";

// Restaurant, terminal and staff member must all agree; a login by another cashier on the same
// terminal is already a mismatch.
bool sessionMatchesRuntime(const FiscalSetupSessionView& session,
                           const OriginalBusinessRuntime& runtime) {
  return session.restaurantId == runtime.pairing().restaurantId() &&
         session.terminalId == runtime.pairing().terminalId() &&
         runtime.staffNo() == session.staffNo;
}

bool holdsReadPermissions(const FiscalSetupSessionView& session) {
  return session.permissions.contains(QStringLiteral("order.read")) &&
         session.permissions.contains(QStringLiteral("cashier.shift.read"));
}

// The same refund of the same source: what a step's answer must still be.
bool sameDelivery(const OriginalCashDeliveryView& a, const OriginalCashDeliveryView& b) {
  return a.source() == b.source() && a.refund().staffNo == b.refund().staffNo &&
         a.refund().refundNo == b.refund().refundNo;
}

// The start, once a fresh read shows the delivery as the dialog read it: a second reader may have
// started it since.
QCoro::Task<OriginalCashDeliveryView> beginUnchangedDelivery(
    std::shared_ptr<OriginalBusinessRuntime> runtime, QString attemptKey, qint64 revision,
    OriginalCashDeliverySource source) {
  // The read goes to the runtime again instead of relying on the dialog's view, which may have
  // been open for a while.
  auto reading = runtime->readCashDelivery(source.operationKey());
  const OriginalCashDeliveryView again = co_await reading;
  // State, revision and payload hash must all be as the dialog saw them. If one differs, the throw
  // comes before the start is recorded, and cashDeliveryCommand turns it into no result.
  if (!again.action() || again.action()->state() != OriginalCashDeliveryState::notStarted ||
      again.action()->revision() != revision ||
      again.source().originalPayloadSha256() != source.originalPayloadSha256())
    throw PosStateError(QString::fromLatin1(kCashDeliveryStartChangedText));
  // The revision passed on is the one just compared, so the start refers to exactly the state that
  // was checked.
  auto beginning = runtime->beginCashDelivery(attemptKey, revision, source.operationKey());
  OriginalCashDeliveryView begun = co_await beginning;
  co_return begun;
}

}  // namespace

// Shared condition of the read and both drawer steps. Callers rely on a true answer to dereference
// `state_.snapshot` without a test of their own, so the snapshot check must stay.
bool OriginalBusinessController::isCashDeliveryContextCurrent(const QString& refundOperationKey,
                                                              qint64 generation,
                                                              bool requireRefundPermission) const {
  if (!isRevisionCurrent(generation) || !state_.snapshot || !options_.session) return false;
  const FiscalSetupSessionView session = options_.session();
  if (!session.authenticated || session.staffNo != state_.snapshot->staffNo()) return false;
  // Reading passes false here, so a delivery can be looked at without the refund permission.
  if (requireRefundPermission && !session.permissions.contains(QStringLiteral("payment.refund")))
    return false;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !runtime->isCurrent()) return false;
  if (runtime->scope().scopeKey() != state_.snapshot->scope().scopeKey()) return false;
  if (!sessionMatchesRuntime(session, *runtime) || !holdsReadPermissions(session)) return false;
  // The refund must also be found under its key; a valid session alone is not enough.
  return cashRefundView(refundOperationKey).has_value();
}

QCoro::Task<std::optional<OriginalCashDeliveryView>> OriginalBusinessController::readCashDelivery(
    QString refundOperationKey, qint64 generation) {
  std::optional<OriginalCashDeliveryView> none;
  const QPointer<OriginalBusinessController> self(this);
  // The lambda captures by reference, which holds because the parameters and `self` live in the
  // coroutine frame as long as it does. `self` is tested first, so a destroyed controller is not
  // called.
  const auto holds = [&] {
    return self && isCashDeliveryContextCurrent(refundOperationKey, generation, false);
  };
  try {
    if (!holds()) co_return none;
    const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
    if (!runtime || !holds()) co_return none;
    auto reading = runtime->readCashDelivery(refundOperationKey);
    OriginalCashDeliveryView view = co_await reading;
    // While the read was suspended the controller may have been destroyed or the session changed,
    // so the context is checked again before `state_` is touched.
    if (!holds()) co_return none;
    // The answer has to belong to the scope, the refund and the cashier that were asked about;
    // otherwise the dialog would show someone else's delivery.
    if (view.source().scopeKey() != state_.snapshot->scope().scopeKey() ||
        view.source().operationKey() != refundOperationKey ||
        view.refund().staffNo != state_.snapshot->staffNo())
      co_return none;
    co_return view;
  } catch (...) {
  }
  co_return none;
}

bool OriginalBusinessController::canBeginCashDelivery(const OriginalCashDeliveryView& view,
                                                      qint64 generation) const {
  // This comes first because it guarantees the snapshot that is dereferenced below.
  if (!isCashDeliveryContextCurrent(view.source().operationKey(), generation)) return false;
  // Unlike confirming, a start also needs a workspace that is not blocked for recovery and a
  // loaded catalog.
  if (state_.busy || state_.loading || state_.pageLoading || state_.pageFailure ||
      state_.recoveryBlocked || !state_.catalog)
    return false;
  const OriginalBusinessSnapshot& snapshot = *state_.snapshot;
  if (snapshot.scope().scopeKey() != view.source().scopeKey() ||
      snapshot.staffNo() != view.refund().staffNo)
    return false;
  const std::optional<POSBusinessShift>& shift = snapshot.shift();
  // The open shift must be the very shift of the refund; a later open shift of the same cashier
  // does not do.
  if (!shift || shift->status != QLatin1String("open") || shift->shiftNo != view.refund().shiftNo)
    return false;
  return view.action() && view.action()->state() == OriginalCashDeliveryState::notStarted;
}

bool OriginalBusinessController::canConfirmCashDelivery(const OriginalCashDeliveryView& view,
                                                        qint64 generation) const {
  // As for the start, this check has to precede the dereference of the snapshot.
  if (!isCashDeliveryContextCurrent(view.source().operationKey(), generation)) return false;
  // A blocked workspace may still confirm: the cash has left the drawer already.
  if (state_.busy || state_.loading || state_.pageLoading || state_.pageFailure) return false;
  const OriginalBusinessSnapshot& snapshot = *state_.snapshot;
  if (snapshot.scope().scopeKey() != view.source().scopeKey() ||
      snapshot.staffNo() != view.refund().staffNo)
    return false;
  // The shift is not asked: a delivery started in a shift may be confirmed after it closed.
  return view.action() && view.action()->state() == OriginalCashDeliveryState::unknown &&
         view.action()->activeAttemptKey().has_value();
}

QCoro::Task<std::optional<OriginalCashDeliveryView>> OriginalBusinessController::beginCashDelivery(
    OriginalCashDeliveryView view, qint64 generation) {
  if (!canBeginCashDelivery(view, generation)) co_return std::nullopt;
  // Each start gets a fresh key, not one derived from the refund. What stops a second start is the
  // state and revision check in beginUnchangedDelivery, not the key.
  const QString attemptKey = createPosIdempotencyKey(QStringLiteral("cash-delivery"));
  // Revision and source are copied out before `view` is moved into the command below.
  const qint64 revision = view.action()->revision();
  const OriginalCashDeliverySource source = view.source();
  CashDeliveryAction action = [attemptKey, revision,
                               source](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return beginUnchangedDelivery(std::move(runtime), attemptKey, revision, source);
  };
  auto commanding = cashDeliveryCommand(std::move(view), generation, std::move(action));
  std::optional<OriginalCashDeliveryView> begun = co_await commanding;
  // The start counts only if the answer shows this attempt: state unknown, revision 2 and the key
  // created above. A delivery held by another attempt gives no result.
  if (!begun || !begun->action() ||
      begun->action()->state() != OriginalCashDeliveryState::unknown ||
      begun->action()->revision() != 2 || begun->action()->activeAttemptKey() != attemptKey)
    co_return std::nullopt;
  co_return begun;
}

QCoro::Task<std::optional<OriginalCashDeliveryView>>
OriginalBusinessController::confirmCashDelivery(OriginalCashDeliveryView view, qint64 generation) {
  if (!canConfirmCashDelivery(view, generation)) co_return std::nullopt;
  // canConfirmCashDelivery has proved that the action and its attempt key exist, so both can be
  // dereferenced.
  const QString attemptKey = *view.action()->activeAttemptKey();
  const qint64 revision = view.action()->revision();
  const QString key = view.source().operationKey();
  // Confirming carries the key of the attempt that was started, which ties the confirmation to
  // that handover of cash and not to a new one.
  CashDeliveryAction action = [attemptKey, revision,
                               key](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return runtime->confirmCashDelivery(attemptKey, revision, key);
  };
  auto commanding = cashDeliveryCommand(std::move(view), generation, std::move(action));
  std::optional<OriginalCashDeliveryView> confirmed = co_await commanding;
  // The key must still be the one confirmed. The revision is not compared here, unlike after a
  // start.
  if (!confirmed || !confirmed->action() ||
      confirmed->action()->state() != OriginalCashDeliveryState::confirmed ||
      confirmed->action()->activeAttemptKey() != attemptKey)
    co_return std::nullopt;
  co_return confirmed;
}

void OriginalBusinessController::setDeliveryBusy(bool busy, qint64 generation) {
  // An unchanged flag publishes nothing, so the release after a successful step, which already
  // published `busy` as false, causes no second state. An outdated generation leaves the newer
  // state alone.
  if (!current(generation) || state_.busy == busy) return;
  publish(state_.copy({.busy = busy, .failure = state_.failure}));
}

// Common path of both drawer steps: check, mark busy, act, reload the pages and publish them. No
// result does not prove that nothing was recorded, since the reload or a context check can fail
// after the step itself went through.
QCoro::Task<std::optional<OriginalCashDeliveryView>>
OriginalBusinessController::cashDeliveryCommand(OriginalCashDeliveryView view, qint64 generation,
                                                CashDeliveryAction action) {
  std::optional<OriginalCashDeliveryView> none;
  const QString key = view.source().operationKey();
  if (state_.busy || state_.loading || state_.pageLoading || state_.pageFailure ||
      !isCashDeliveryContextCurrent(key, generation))
    co_return none;
  // The refund is searched in the loaded orders because the reload after the step needs the number
  // of the order that owns it.
  std::optional<QString> orderNo;
  for (const OriginalBusinessOrderView& order : state_.snapshot->views()) {
    for (const OriginalBusinessRefundView& refund : order.refunds()) {
      if (refund.refundOperationKey == key) orderNo = order.orderNo();
    }
  }
  if (!orderNo) co_return none;
  const QPointer<OriginalBusinessController> self(this);
  const auto holds = [&] { return self && isCashDeliveryContextCurrent(key, generation); };
  // Nothing is awaited between the busy test above and this line, so a second tap finds the flag
  // set and is turned away.
  setDeliveryBusy(true, generation);
  // The guard clears the flag on every return and on an exception. It holds a guarded pointer
  // because the controller may not outlive the awaited work.
  const auto release = qScopeGuard([self, generation] {
    if (self) self->setDeliveryBusy(false, generation);
  });
  try {
    const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
    if (!runtime || !holds()) co_return none;
    auto acting = action(runtime);
    OriginalCashDeliveryView answered = co_await acting;
    // An answer about another refund, source or cashier is dropped before the pages are read
    // again.
    if (!holds() || !sameDelivery(answered, view)) co_return none;
    auto walking = snapshotAfterCommand(runtime, orderNo);
    OriginalBusinessCommandPages pages = co_await walking;
    if (!holds()) co_return none;
    // The page requests and the published snapshot come from the same walk and are replaced
    // without an await in between, so the page number below always fits the orders shown.
    pageRequests_ = pages.requests;
    OriginalBusinessStateChange change;
    change.busy = false;
    // The present failure is handed over explicitly, so this step neither clears nor sets it.
    change.failure = state_.failure;
    change.orderPageNumber = int(pageRequests_.size());
    change.pageFailure = false;
    change.pageChanged = false;
    change.snapshot = std::make_shared<const OriginalBusinessSnapshot>(std::move(pages.snapshot));
    publish(state_.copy(change));
    co_return answered;
  } catch (...) {
  }
  co_return none;
}

// The archive has its own condition: the key must be among the archive keys, and no loaded
// snapshot is required. The refund permission is needed even for reading.
bool OriginalBusinessController::isCashArchiveContextCurrent(const QString& refundOperationKey,
                                                             qint64 generation) const {
  if (!current(generation) || !state_.cashArchiveKeys.contains(refundOperationKey)) return false;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !runtime->isCurrent() || !options_.session) return false;
  const FiscalSetupSessionView session = options_.session();
  return session.authenticated && sessionMatchesRuntime(session, *runtime) &&
         holdsReadPermissions(session) &&
         session.permissions.contains(QStringLiteral("payment.refund"));
}

QCoro::Task<std::optional<OriginalCashDeliveryView>> OriginalBusinessController::readOwnCashArchive(
    QString refundOperationKey, qint64 generation) {
  std::optional<OriginalCashDeliveryView> none;
  const QPointer<OriginalBusinessController> self(this);
  const auto holds = [&] {
    return self && isCashArchiveContextCurrent(refundOperationKey, generation);
  };
  try {
    if (!holds()) co_return none;
    const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
    if (!runtime || !holds()) co_return none;
    auto reading = runtime->readCashDelivery(refundOperationKey);
    OriginalCashDeliveryView view = co_await reading;
    if (!holds()) co_return none;
    // Scope and cashier are compared with the runtime, not with the snapshot, because the check
    // above does not promise that a snapshot exists.
    if (view.source().scopeKey() != runtime->scope().scopeKey() ||
        view.source().operationKey() != refundOperationKey ||
        view.refund().staffNo != runtime->staffNo())
      co_return none;
    co_return view;
  } catch (...) {
  }
  co_return none;
}

QCoro::Task<bool> OriginalBusinessController::archiveOwnCashDelivery(QString refundOperationKey,
                                                                     qint64 generation) {
  return ownCashArchiveCommand(std::move(refundOperationKey), generation, false);
}

QCoro::Task<bool> OriginalBusinessController::restoreOwnCashDelivery(QString refundOperationKey,
                                                                     qint64 generation) {
  return ownCashArchiveCommand(std::move(refundOperationKey), generation, true);
}

// Archive and restore share this body and differ only in the status they accept and the runtime
// call they make.
QCoro::Task<bool> OriginalBusinessController::ownCashArchiveCommand(QString refundOperationKey,
                                                                    qint64 generation,
                                                                    bool restore) {
  if (state_.busy || state_.loading || state_.pageLoading || state_.pageFailure ||
      !isCashArchiveContextCurrent(refundOperationKey, generation))
    co_return false;
  // Only a refund whose status is already loaded and marked accepted goes further; an unknown key
  // is refused without asking the runtime.
  const auto known = state_.cashArchiveStatuses.constFind(refundOperationKey);
  if (known == state_.cashArchiveStatuses.constEnd() || !known->refundAccepted()) co_return false;
  // Archiving starts from pending_archive alone, while a restore takes any status that passed the
  // check above.
  if (!restore && known->status() != QLatin1String("pending_archive")) co_return false;
  // The local pointer keeps the client alive over the awaits below, even if the controller is
  // given another one meanwhile.
  const std::shared_ptr<const PosApiClient> client = options_.client ? options_.client() : nullptr;
  if (!client) co_return false;
  const QPointer<OriginalBusinessController> self(this);
  const auto holds = [&] {
    return self && isCashArchiveContextCurrent(refundOperationKey, generation);
  };
  setDeliveryBusy(true, generation);
  bool done = false;
  {
    // The inner block ends the guard's life before the refresh further down, so `busy` is already
    // released when the refresh starts.
    const auto release = qScopeGuard([self, generation] {
      if (self) self->setDeliveryBusy(false, generation);
    });
    try {
      const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
      if (!runtime || !holds()) co_return false;
      auto acting = restore ? runtime->restoreCashDelivery(*client, refundOperationKey)
                            : runtime->archiveCashDelivery(*client, refundOperationKey);
      co_await acting;
      if (!holds()) co_return false;
      // The outcome is read back instead of being inferred from the step having returned without
      // an exception.
      auto reading = runtime->cashDeliveryArchiveStatus(*client, refundOperationKey);
      const CashDeliveryArchiveStatus status = co_await reading;
      if (!holds() || !status.archived()) co_return false;
      // The map is copied, changed and published as a whole, so the entries of other refunds are
      // kept and the current state is not edited in place.
      QMap<QString, CashDeliveryArchiveStatus> statuses = state_.cashArchiveStatuses;
      statuses.insert(refundOperationKey, status);
      publish(state_.copy(
          {.busy = false, .cashArchiveStatuses = std::move(statuses), .failure = state_.failure}));
      done = true;
    } catch (...) {
    }
  }
  // An exception in the block leaves `done` false and ends here without a refresh.
  if (!done || !self || !current(generation)) co_return false;
  auto refreshing = refresh();
  co_await refreshing;
  // The context is checked once more after the refresh, so false can also be returned when the
  // step itself succeeded.
  co_return self&& isCashArchiveContextCurrent(refundOperationKey, generation);
}

}  // namespace pos
