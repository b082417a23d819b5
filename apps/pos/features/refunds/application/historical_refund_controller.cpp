/*
 * Loads a bill's refund history, lets one listed refund be attributed to bill items and registers
 * that attribution. The access provider supplies repository, context and rights; the controller's
 * coroutines hold a Run snapshot and stop publishing once isCurrent fails. A submitted command
 * goes into the journal first, then to the service through send, and lookup then searches the bill
 * for it. What the bill shows, not a successful reply, makes a command done. A command left open
 * in the journal is picked up by a later load. New states go through publish, which informs the
 * phase observer before it emits changed().
 */
#include "apps/pos/features/refunds/application/historical_refund_controller.h"

#include <QPointer>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/refunds/data/historical_refund_repository.h"
#include "apps/pos/features/refunds/data/refund_command_journal.h"
#include "apps/pos/features/refunds/domain/refund_money.h"
#include "apps/pos/features/refunds/domain/refund_refusals.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {
namespace {

const QString kHistoryPending = QStringLiteral("history.pending");
const QString kHistoryUnavailable = QStringLiteral("history.unavailable");

// A refusal that proves the service did not record the attribution: it keeps no refusal
// under the key, so it can only have refused this very request.
bool historyDefinitelyRefused(std::exception_ptr error) {
  // The error arrives as an exception_ptr, so rethrowing is the way to see its type. A failure
  // without an HTTP status is judged as status 0, and other exception types count as undecided.
  // False therefore means that the attribution may have been recorded.
  try {
    std::rethrow_exception(error);
  } catch (const CheckoutFailure& failure) {
    return posRefusedForGood(failure.httpStatus().value_or(0), failure.code(),
                             kHistoricalRefundRefusals);
  } catch (...) {
    return false;
  }
}

}  // namespace

HistoricalRefundAccessProvider::HistoricalRefundAccessProvider(Sources sources)
    : sources_(std::move(sources)) {}

// Hands out the same object while its inputs stay equal, because the controller compares these
// pointers to notice a change. A new object for equal inputs would block the controller and make
// its running work stale.
std::shared_ptr<const HistoricalRefundAccess> HistoricalRefundAccessProvider::current() const {
  auto client = sources_.client ? sources_.client() : nullptr;
  auto context = sources_.context ? sources_.context() : nullptr;
  const auto session = sources_.session ? sources_.session() : nullptr;
  // Joined in list order, so the same permissions in another order count as a change. The session
  // object itself is not compared: a new one with equal permissions and staff number keeps the
  // access.
  const QString permissions = session ? session->permissions.join(QLatin1Char('\n')) : QString();
  const QString staffNo = session ? session->staffNo : QString();
  if (made_ && client == madeForClient_ && context == madeForContext_ &&
      permissions == madeForPermissions_ && staffNo == madeForStaffNo_)
    return access_;
  made_ = true;
  madeForClient_ = client;
  madeForContext_ = context;
  madeForPermissions_ = permissions;
  madeForStaffNo_ = staffNo;
  // Cleared before the checks, so losing the client, the context or the read permission yields
  // null and not the earlier access. made_ is already set, so that null is reused as well.
  access_.reset();
  const QStringList granted = session ? session->permissions : QStringList();
  if (!client || !context || !granted.contains(QLatin1String(kHistoricalReadPermission)))
    return access_;
  auto access = std::make_shared<HistoricalRefundAccess>();
  access->repository = sources_.repository
                           ? sources_.repository(client)
                           : std::make_shared<ApiHistoricalRefundRepository>(client);
  access->context = context;
  access->mayRegister = granted.contains(QLatin1String(kHistoricalRegisterPermission));
  access->staffNo = staffNo;
  access_ = std::move(access);
  return access_;
}

bool historicalRefundInFlight(HistoricalRefundPhase phase) {
  // Pending counts as in flight although busy() leaves it out: the command is still open, but
  // check() and retry() have to be possible.
  return phase == HistoricalRefundPhase::saving || phase == HistoricalRefundPhase::loading ||
         phase == HistoricalRefundPhase::pending;
}

// What a piece of work started with: its results count only while all of it still holds.
struct HistoricalRefundController::Run {
  // Becomes null when the controller is destroyed, while the shared pointers below keep access and
  // journal alive. A coroutine that resumes after that can still settle a journal row.
  QPointer<HistoricalRefundController> self;
  qint64 generation = 0;
  std::shared_ptr<const HistoricalRefundAccess> access;
  std::shared_ptr<RefundCommandJournal> journal;
};

HistoricalRefundController::HistoricalRefundController(HistoricalRefundControllerOptions options,
                                                       QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // Remembers the access at the start, so an accessChanged() call without a real change does
  // nothing.
  seenAccess_ = access();
}

HistoricalRefundController::~HistoricalRefundController() { dispose(); }

std::shared_ptr<const HistoricalRefundAccess> HistoricalRefundController::access() const {
  return options_.access ? options_.access->current() : nullptr;
}

bool HistoricalRefundController::busy() const {
  return state_.phase == HistoricalRefundPhase::loading ||
         state_.phase == HistoricalRefundPhase::saving;
}

void HistoricalRefundController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Makes the runs taken so far stale. The observer is told idle directly; state_ keeps its
  // content and changed() is not emitted.
  ++generation_;
  if (options_.phaseObserver) options_.phaseObserver(HistoricalRefundPhase::idle);
}

void HistoricalRefundController::accessChanged() {
  if (disposed_) return;
  auto now = access();
  if (now == seenAccess_) return;
  seenAccess_ = std::move(now);
  // Work begun under the former access may no longer publish. The new state carries neither review
  // nor command, but the journal is not touched here, so an open command can still be found by
  // load().
  ++generation_;
  HistoricalRefundState next;
  next.phase = HistoricalRefundPhase::blocked;
  next.message = kHistoryUnavailable;
  publish(std::move(next));
}

HistoricalRefundController::Run HistoricalRefundController::currentRun() const {
  return Run{QPointer<HistoricalRefundController>(const_cast<HistoricalRefundController*>(this)),
             generation_, access(), options_.journal};
}

// Goes through run.self, since the controller may be gone when a coroutine resumes. The access is
// asked for anew, so a change counts even before accessChanged() was called. A run without access
// is not current, which lets callers use run.access after a true result.
bool HistoricalRefundController::isCurrent(const Run& run) {
  const HistoricalRefundController* self = run.self.data();
  return self && !self->disposed_ && run.generation == self->generation_ && run.access &&
         self->access() == run.access;
}

void HistoricalRefundController::publish(HistoricalRefundState state) {
  state_ = std::move(state);
  if (options_.phaseObserver) options_.phaseObserver(state_.phase);
  Q_EMIT changed();
}

bool HistoricalRefundController::mayRegister(const HistoricalRefundAccess& access) const {
  // submit() copies the shift id into the command, so the right to register is of no use without a
  // shift id of at least 1.
  return access.mayRegister && access.context && access.context->shiftId() >= 1;
}

bool HistoricalRefundController::supported(const RefundCommand& command,
                                           const HistoricalRefundAccess& access) const {
  // Validation reports by throwing, which becomes false here. A command made under another scope
  // is refused too, so it is neither looked up nor sent with the present access.
  try {
    validateBrowserRefundCommand(command);
  } catch (...) {
    return false;
  }
  return command.action == QLatin1String("attribute") && access.context &&
         command.scopeKey == access.context->scope();
}

void HistoricalRefundController::showCommand(HistoricalRefundPhase phase,
                                             const std::optional<RefundCommand>& command,
                                             const QString& message) {
  // Starts from a fresh state, so review, candidate, amounts and retry are not carried over. A
  // caller that still needs them has to copy them first, as submit() does.
  HistoricalRefundState next;
  next.phase = phase;
  next.command = command;
  next.message = message;
  publish(std::move(next));
}

void HistoricalRefundController::blocked(const std::optional<RefundCommand>& command) {
  showCommand(HistoricalRefundPhase::blocked, command, kHistoryUnavailable);
}

void HistoricalRefundController::failed(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CheckoutFailure& failure) {
    // The failure's own session scope is handed over, so the handler can tell which session was
    // turned down.
    if (failure.kind() == CheckoutFailureKind::unauthenticated && options_.handleUnauthorized)
      options_.handleUnauthorized(failure.sessionScope());
  } catch (...) {
  }
  HistoricalRefundState next;
  // With a command in the state the outcome is open, so it stays pending and check() can ask
  // again. Without one there is nothing to follow up.
  next.phase = state_.command ? HistoricalRefundPhase::pending : HistoricalRefundPhase::blocked;
  next.command = state_.command;
  next.message = kHistoryUnavailable;
  publish(std::move(next));
}

QCoro::Task<> HistoricalRefundController::load(qint64 billId, QString currency, qint64 orderId,
                                               QList<qint64> paymentIds) {
  // A command in the state stops a load whatever its phase, so a fresh review cannot push it
  // aside.
  if (disposed_ || busy() || state_.command) co_return;
  const Run run = currentRun();
  if (!run.access || !run.journal) {
    blocked(std::nullopt);
    co_return;
  }
  // Raised before the second snapshot is taken: earlier runs become stale, while loading carries
  // the new number.
  ++generation_;
  Run loading = currentRun();
  orderId_ = orderId;
  HistoricalRefundState next;
  next.phase = HistoricalRefundPhase::loading;
  publish(std::move(next));
  try {
    std::optional<RefundCommand> unresolved;
    try {
      QCoro::Task<std::optional<RefundCommand>> finding =
          loading.journal->findUnresolved(orderId, loading.access->context->scope(), paymentIds);
      unresolved = co_await finding;
    } catch (const RefundCommandUnreadable& error) {
      // A row that no longer reads as a command can be neither checked nor sent again.
      if (!isCurrent(loading)) co_return;
      HistoricalRefundState dead;
      dead.phase = HistoricalRefundPhase::blocked;
      dead.message = kHistoryUnavailable;
      // The key is what abandonVerified() needs to give up the row. No command is set, so a later
      // load() is not held back.
      dead.abandonableKey = error.commandKey();
      publish(std::move(dead));
      co_return;
    }
    if (!isCurrent(loading)) co_return;
    // An open command comes before the review. The bill is not offered for a new attribution while
    // an earlier one for this order is unsettled.
    if (unresolved) {
      showCommand(HistoricalRefundPhase::pending, unresolved, kHistoryPending);
      QCoro::Task<bool> looking = lookup(loading, *unresolved);
      co_await looking;
      co_return;
    }
    QCoro::Task<HistoricalRefundReview> reading =
        loading.access->repository->review(billId, currency);
    const HistoricalRefundReview review = co_await reading;
    if (!isCurrent(loading)) co_return;
    HistoricalRefundState ready;
    ready.phase = HistoricalRefundPhase::ready;
    ready.review = review;
    publish(std::move(ready));
  } catch (...) {
    if (isCurrent(loading)) failed(std::current_exception());
  }
}

void HistoricalRefundController::select(const HistoricalRefundCandidate& candidate) {
  // A candidate the current review does not list is ignored without a message. The amounts are not
  // copied below, so choosing a refund starts its distribution afresh.
  if (state_.phase != HistoricalRefundPhase::ready || !state_.review || !state_.review->isReady() ||
      !state_.review->lists(candidate))
    return;
  HistoricalRefundState next;
  next.phase = HistoricalRefundPhase::ready;
  next.review = state_.review;
  next.candidate = candidate;
  publish(std::move(next));
}

void HistoricalRefundController::setAmount(qint64 billItemId, qint64 amountMinor) {
  if (state_.phase != HistoricalRefundPhase::ready || !state_.review || !state_.candidate) return;
  bool known = false;
  try {
    // An item that is not in the candidate's source changes nothing, and neither does a source
    // that cannot be built. The amount is not judged here; submit() compares the whole
    // attribution.
    for (const RefundAttributionItem& item : state_.review->sourceFor(*state_.candidate).items)
      known |= item.billItemId == billItemId;
  } catch (...) {
    return;
  }
  if (!known) return;
  HistoricalRefundState next;
  next.phase = HistoricalRefundPhase::ready;
  next.review = state_.review;
  next.candidate = state_.candidate;
  next.amounts = state_.amounts;
  next.amounts.insert(billItemId, amountMinor);
  publish(std::move(next));
}

QCoro::Task<> HistoricalRefundController::submit(QString reason) {
  const Run run = currentRun();
  if (disposed_ || state_.phase != HistoricalRefundPhase::ready || !run.access ||
      !mayRegister(*run.access) || !state_.review || !state_.candidate || !run.journal)
    co_return;
  // Copied because showCommand() below replaces state_ with one that has neither review nor
  // candidate.
  const HistoricalRefundReview review = *state_.review;
  const HistoricalRefundCandidate candidate = *state_.candidate;
  try {
    const std::optional<RefundBillAttribution> attribution =
        refundSourceSelection(review.sourceFor(candidate), state_.amounts);
    const QString trimmed = posTrim(reason);
    const qsizetype reasonBytes = trimmed.toUtf8().size();
    // The reason is limited in UTF-8 bytes: 85 Chinese characters of three bytes make 255 and
    // pass, 86 make 258 and fail. The attributed amount must equal the refund's meal amount
    // exactly: for 1250, an attribution of 1200 is turned down.
    const bool accepted = attribution && attribution->items.size() <= 100 && reasonBytes >= 1 &&
                          reasonBytes <= 255 &&
                          refundAttributionAmount(*attribution) == candidate.mealAmountMinor;
    if (!accepted) {
      // Copies the whole state and changes just the message, so candidate and amounts stay for
      // correction.
      HistoricalRefundState next = state_;
      next.message = QStringLiteral("refund.amount_invalid");
      publish(std::move(next));
      co_return;
    }
    RefundCommand command;
    command.key = createPosIdempotencyKey(QStringLiteral("refund-attribution"));
    command.scopeKey = run.access->context->scope();
    command.orderId = orderId_;
    command.paymentId = candidate.paymentId;
    command.shiftId = run.access->context->shiftId();
    command.amountMinor = candidate.mealAmountMinor;
    command.currency = review.currency;
    command.reason = trimmed;
    command.action = QStringLiteral("attribute");
    command.refundId = candidate.id;
    command.refundNo = candidate.refundNo;
    command.tipAmountMinor = 0;
    command.moneyContract = QStringLiteral("historical_attribution_v1");
    command.attribution = attribution;
    // Runs before anything is stored or shown. If it throws, the state has no command yet, so
    // failed() ends in blocked and not in pending.
    validateBrowserRefundCommand(command);
    showCommand(HistoricalRefundPhase::saving, command);
    // Stored before it is sent, so a lost reply still leaves a command that load() can find.
    QCoro::Task<RefundCommand> preparing = run.journal->prepare(command);
    const RefundCommand stored = co_await preparing;
    if (!isCurrent(run)) co_return;
    showCommand(HistoricalRefundPhase::pending, stored, kHistoryPending);
    // Another key means the journal answered with a different command. That one may have been sent
    // before, so it is looked up in the bill and not transmitted.
    if (stored.key == command.key) {
      QCoro::Task<> sending = send(run, stored);
      co_await sending;
    } else {
      QCoro::Task<bool> looking = lookup(run, stored);
      co_await looking;
    }
  } catch (...) {
    if (isCurrent(run)) failed(std::current_exception());
  }
}

QCoro::Task<> HistoricalRefundController::send(Run run, RefundCommand command) {
  if (!isCurrent(run) || !mayRegister(*run.access) || !supported(command, *run.access)) co_return;
  showCommand(HistoricalRefundPhase::saving, command);
  std::exception_ptr refusal;
  try {
    QCoro::Task<> registering =
        run.access->repository->registerAttribution(command, *run.access->context);
    co_await registering;
  } catch (...) {
    refusal = std::current_exception();
  }
  if (!isCurrent(run)) co_return;
  // Without a certain refusal the attribution may have been recorded. The command stays pending
  // under its key, and its journal row is not acknowledged.
  if (refusal && !historyDefinitelyRefused(refusal)) {
    failed(refusal);
    co_return;
  }
  try {
    QCoro::Task<bool> looking = lookup(run, command);
    const bool matched = co_await looking;
    // A match has already been published as done. Without a refusal there is nothing to end here,
    // so the state stays as lookup() left it.
    if (matched || !refusal || !isCurrent(run)) co_return;
    // Refused, and not in the bill's history: the command ends here, its row kept.
    QCoro::Task<> ending = run.journal->acknowledge(command.scopeKey, command.key);
    co_await ending;
    if (isCurrent(run)) blocked(command);
  } catch (...) {
    if (isCurrent(run)) failed(std::current_exception());
  }
}

QCoro::Task<bool> HistoricalRefundController::lookup(Run run, RefundCommand command) {
  if (!supported(command, *run.access)) {
    blocked(command);
    co_return false;
  }
  // The loading phase makes busy() true, which keeps load(), check() and retry() out while the
  // bill is read.
  showCommand(HistoricalRefundPhase::loading, command);
  try {
    QCoro::Task<bool> finding = run.access->repository->matches(command);
    const bool matched = co_await finding;
    if (matched) {
      // The bill proves it: the row is settled even when nobody shows it any more.
      QCoro::Task<> settling = run.journal->acknowledge(command.scopeKey, command.key);
      co_await settling;
      // After an await the controller may be gone, so from here on it is reached through run.self,
      // and only once the run has proved current.
      if (!isCurrent(run)) co_return true;
      run.self->showCommand(HistoricalRefundPhase::done, command);
      co_return true;
    }
    if (!isCurrent(run)) co_return false;
    HistoricalRefundState pending;
    pending.phase = HistoricalRefundPhase::pending;
    pending.command = command;
    pending.message = kHistoryPending;
    // Offered only after the bill was read without finding the command, and only to someone who
    // may register.
    pending.retry = run.self->mayRegister(*run.access);
    run.self->publish(std::move(pending));
    co_return false;
  } catch (...) {
    if (isCurrent(run)) run.self->failed(std::current_exception());
    co_return false;
  }
}

QCoro::Task<> HistoricalRefundController::check() {
  const Run run = currentRun();
  if (disposed_ || busy() || !run.access || !state_.command) co_return;
  const RefundCommand command = *state_.command;
  QCoro::Task<bool> looking = lookup(run, command);
  co_await looking;
}

QCoro::Task<> HistoricalRefundController::retry() {
  const Run run = currentRun();
  if (disposed_ || busy() || !state_.retry || !run.access || !state_.command || !run.journal)
    co_return;
  const RefundCommand command = *state_.command;
  // The bill is searched before anything is sent again, because the earlier attempt may have
  // arrived without its reply getting back.
  QCoro::Task<bool> looking = lookup(run, command);
  if (co_await looking) co_return;
  // The states that failed() and blocked() publish do not carry retry over, so a lookup that could
  // not be completed does not lead to another transmission.
  if (!isCurrent(run) || !state_.retry) co_return;
  try {
    showCommand(HistoricalRefundPhase::saving, command);
    QCoro::Task<RefundCommand> preparing = run.journal->prepare(command);
    const RefundCommand stored = co_await preparing;
    if (!isCurrent(run)) co_return;
    // With an unchanged key the same command is sent again under that key. Another key means the
    // journal holds a different command, which is only looked up.
    if (stored.key != command.key) {
      showCommand(HistoricalRefundPhase::pending, stored);
      QCoro::Task<bool> again = lookup(run, stored);
      co_await again;
      co_return;
    }
    QCoro::Task<> sending = send(run, stored);
    co_await sending;
  } catch (...) {
    if (isCurrent(run)) failed(std::current_exception());
  }
}

QCoro::Task<> HistoricalRefundController::abandonVerified(PosVerifiedManager manager) {
  const Run run = currentRun();
  // The register permission is required of the verified manager, not of the signed-in staff
  // member. Both staff numbers are passed to the journal.
  if (disposed_ || busy() || !state_.abandonableKey || !run.access || !run.journal ||
      !manager.permissions.contains(QLatin1String(kHistoricalRegisterPermission)))
    co_return;
  const QString key = *state_.abandonableKey;
  try {
    QCoro::Task<> abandoning = run.journal->abandon(run.access->context->scope(), key,
                                                    run.access->staffNo, manager.staffNo);
    co_await abandoning;
  } catch (...) {
    if (isCurrent(run)) failed(std::current_exception());
    co_return;
  }
  // The row is already given up at this point, even for a stale run; what is skipped is the reset,
  // which would wipe a newer state.
  if (!isCurrent(run)) co_return;
  // The row is kept, marked; the next load reads the review again.
  publish(HistoricalRefundState{});
}

}  // namespace pos

#include "moc_historical_refund_controller.cpp"
