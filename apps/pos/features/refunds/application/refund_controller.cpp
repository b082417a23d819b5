/*
 * Takes a refund from the loaded order to a proven outcome: the command is journaled, sent, and
 * marked settled once an answer shows what happened. New commands run from submit or
 * completeManualRefund through prepareAndDispatch and dispatch to accept, while load and reconcile
 * first ask the service, through lookup, what became of an open one. The work is asynchronous, so
 * a Run taken at the start is compared after waiting, before results touch the state. State is
 * replaced whole through publish. While pending_ holds an unproven command, the phase
 * reconciliationRequired keeps a different refund from starting.
 */
#include "apps/pos/features/refunds/application/refund_controller.h"

#include <QPointer>
#include <QStringList>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/refunds/data/refund_command_journal.h"
#include "apps/pos/features/refunds/domain/refund_money.h"
#include "apps/pos/features/refunds/domain/refund_refusals.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {
namespace {

CheckoutFailure refundLocalFailure(const char* code, const char* messageKey,
                                   CheckoutFailureKind kind = CheckoutFailureKind::validation) {
  return CheckoutFailure(kind, QString::fromLatin1(code), QString::fromLatin1(messageKey));
}

CheckoutFailure refundStatusUnknown() {
  return refundLocalFailure("REFUND_STATUS_UNKNOWN", "refund.status_unknown");
}

CheckoutFailure refundPermissionMissing() {
  return refundLocalFailure("PERMISSION_DENIED", "error.permission",
                            CheckoutFailureKind::forbidden);
}

bool isAttributionContract(const QString& contract) {
  return contract == QLatin1String("bill_items_v1") ||
         contract == QLatin1String("bill_items_partial_v1");
}

// An answer that proves the service did not act (`kRefundRefusals`); one the repository already
// found open stays open.
bool isDefiniteRefusal(const CheckoutFailure& failure) {
  // Comes before the list, so a refusal code cannot close a command that the repository has
  // already judged open.
  if (failure.kind() == CheckoutFailureKind::reconciliationRequired) return false;
  return posRefusedForGood(failure.httpStatus().value_or(0), failure.code(), kRefundRefusals);
}

// An answer that leaves the outcome open, whatever kind the repository gave it.
bool leavesOutcomeOpen(const CheckoutFailure& failure) {
  if (failure.kind() == CheckoutFailureKind::reconciliationRequired) return true;
  const int status = failure.httpStatus().value_or(0);
  // For example, 408 and 503 leave the outcome open, and so does a 409 whose code is not a listed
  // refusal; a 409 with a listed code does not. A failure without a status counts as 0 and is open
  // only through its kind.
  return status == 408 || status >= 500 ||
         ((status == 409 || status == 422) && !isDefiniteRefusal(failure));
}

std::optional<CheckoutPaymentFact> lastFactOf(const std::optional<CheckoutOrder>& order,
                                              qint64 paymentId) {
  std::optional<CheckoutPaymentFact> found;
  if (!order) return found;
  // The loop runs to the end, so when an id occurs twice the later fact wins.
  for (const CheckoutPaymentFact& fact : order->paymentFacts)
    if (fact.id == paymentId) found = fact;
  return found;
}

// The comparison ignores case. A status outside this list makes accept treat the answer as
// unproven.
bool isKnownStatus(const QString& status) {
  static const QStringList known{"pending", "requested", "approved", "processing",
                                 "queued",  "succeeded", "failed",   "cancelled"};
  return known.contains(status.toLower());
}

}  // namespace

// What a piece of work started with: it applies its results only while these still hold.
struct RefundController::Run {
  // Becomes null when the controller is destroyed, which can happen while a coroutine is waiting.
  QPointer<RefundController> self;
  qint64 generation = 0;
  std::shared_ptr<CheckoutRepository> repository;
  // Held here so that an answer arriving late can still settle its row.
  std::shared_ptr<RefundCommandJournal> journal;
};

// Either mark is enough. A payment with a bill id but no contract name therefore counts as needing
// items, and loadSource then refuses it instead of letting it pass as a plain refund.
bool RefundState::needsAttribution() const {
  return selectedPayment && (selectedPayment->refundAttributionBillId >= 1 ||
                             !selectedPayment->refundAttributionContract.isEmpty());
}

// Amounts of 500 and 300 give 800, no entries give 0, and one negative entry makes the whole
// result -1, so a bad entry cannot be hidden by the others.
qint64 RefundState::selectedMealMinor() const {
  qint64 total = 0;
  for (qint64 amount : itemAmounts) {
    if (amount < 0) return -1;
    total += amount;
  }
  return total;
}

// While this is true load does nothing, so code that wants a reload publishes the idle phase
// first.
bool RefundState::holdsRefund() const {
  return phase == RefundPhase::submitting || phase == RefundPhase::reconciliationRequired;
}

RefundController::RefundController(RefundControllerOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  repository_ = currentRepository();
}

RefundController::~RefundController() { dispose(); }

void RefundController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Outdates the Runs handed out so far, so work that resumes later stops at isCurrent.
  ++generation_;
}

// Compares by identity, so a call with the same repository changes nothing. With a new one the
// order and the command in memory are dropped, but the journal row is not touched and a later load
// can find it.
void RefundController::repositoryChanged() {
  auto now = currentRepository();
  if (now == repository_) return;
  repository_ = std::move(now);
  ++generation_;
  pending_.reset();
  lastAccepted_.reset();
  orderId_ = 0;
  publish(RefundState{});
}

// Must be taken before the first wait, and after any raise of the generation that belongs to the
// same work.
RefundController::Run RefundController::currentRun() {
  return Run{QPointer<RefundController>(this), generation_, currentRepository(), options_.journal};
}

// Asks the provider again instead of reading repository_, so a replaced repository outdates the
// run even before repositoryChanged is called.
bool RefundController::isCurrent(const Run& run) {
  const RefundController* self = run.self.data();
  if (!self || self->disposed_ || run.generation != self->generation_) return false;
  const auto now = self->currentRepository();
  return now == run.repository;
}

std::shared_ptr<const RefundCommandContext> RefundController::currentContext() const {
  return options_.context ? options_.context() : nullptr;
}

std::shared_ptr<CheckoutRepository> RefundController::currentRepository() const {
  return options_.repository ? options_.repository() : nullptr;
}

// Keeps the selection and the command and clears only the old error. Called before waiting, it
// also stops a second submit, which needs the ready phase.
void RefundController::showSubmitting() {
  RefundState submitting = state_;
  submitting.phase = RefundPhase::submitting;
  submitting.error.reset();
  publish(std::move(submitting));
}

// Reads the session anew on each call, so a right withdrawn meanwhile counts at the next send. No
// session means no right.
bool RefundController::mayRefund() const {
  const auto session = options_.session ? options_.session() : nullptr;
  return session && session->permissions.contains(QLatin1String(kRefundPermission));
}

// The state is stored before the observer and the signal run, so both find the new one when they
// read it.
void RefundController::publish(RefundState state) {
  state_ = std::move(state);
  if (options_.phaseObserver) options_.phaseObserver(state_.phase);
  Q_EMIT changed();
}

void RefundController::fail(const CheckoutFailure& failure, RefundPhase phase) {
  RefundState next = state_;
  next.phase = phase;
  next.error = failure;
  publish(std::move(next));
}

// Shows the failure first and reports the ended session last, so that nothing the handler changes
// is overwritten by this failure.
void RefundController::handleFailure(const CheckoutFailure& failure, RefundPhase fallback) {
  fail(failure, fallback);
  if (failure.kind() == CheckoutFailureKind::unauthenticated && options_.handleUnauthorized)
    options_.handleUnauthorized(failure.sessionScope());
}

void RefundController::requireReconciliation(const CheckoutFailure& failure) {
  handleFailure(failure, RefundPhase::reconciliationRequired);
}

// The journal could not be read or written, so an open refund may exist that nobody can see; the
// phase therefore blocks a new one. With a known row key the row can be abandoned, and without one
// an earlier abandonable key stays.
void RefundController::storageFailure(const std::optional<QString>& unreadableKey) {
  RefundState next = state_;
  next.phase = RefundPhase::reconciliationRequired;
  next.error = refundLocalFailure("REFUND_STORAGE_UNAVAILABLE", "refund.storage_unavailable");
  if (unreadableKey) next.abandonableKey = unreadableKey;
  publish(std::move(next));
}

// Starts from an empty state, so item amounts, the bill source and an old result do not survive
// beside the restored command. The selected payment stays empty when no order is loaded or the
// order does not list it.
void RefundController::restore(const RefundCommand& command) {
  pending_ = command;
  RefundState next;
  next.phase = RefundPhase::reconciliationRequired;
  next.order = state_.order;
  next.payments = state_.payments;
  next.selectedPayment = lastFactOf(state_.order, command.paymentId);
  next.error = refundStatusUnknown();
  next.commandCurrency = command.currency;
  next.restored = true;
  next.command = command;
  publish(std::move(next));
}

// Ends either ready for a new refund or with an unresolved command restored and looked up. Opening
// an order never sends a command by itself.
QCoro::Task<> RefundController::load(qint64 orderId) {
  if (state_.holdsRefund()) co_return;
  // Raised before the Run is taken: earlier loads become outdated while this one carries the new
  // number.
  ++generation_;
  orderId_ = orderId;
  pending_.reset();
  lastAccepted_.reset();
  const Run run = currentRun();
  const auto context = currentContext();
  if (!run.repository || !context || !run.journal) {
    fail(refundLocalFailure("AUTH_REQUIRED", "refund.login_expired"));
    co_return;
  }
  const QString scope = context->scope();
  RefundState loading;
  loading.phase = RefundPhase::loading;
  publish(std::move(loading));
  try {
    std::optional<RefundCommand> unresolved;
    try {
      // The journal is asked before the network and without payment ids, so an open command is
      // found even when the order cannot be fetched.
      QCoro::Task<std::optional<RefundCommand>> first =
          run.journal->findUnresolved(orderId, scope, {});
      unresolved = co_await first;
    } catch (const RefundCommandUnreadable& error) {
      if (isCurrent(run)) storageFailure(error.commandKey());
      co_return;
    }
    if (!isCurrent(run)) co_return;
    QCoro::Task<CheckoutResult<CheckoutOrder>> fetch = run.repository->getOrder(orderId);
    const CheckoutResult<CheckoutOrder> order = co_await fetch;
    if (!isCurrent(run)) co_return;
    if (order.isSuccess()) {
      // Searches again now that the order's payment ids are known. This is skipped when the first
      // search already found a command.
      if (!unresolved) {
        QList<qint64> paymentIds;
        for (const CheckoutPaymentFact& fact : order.value().paymentFacts)
          paymentIds.append(fact.id);
        try {
          QCoro::Task<std::optional<RefundCommand>> second =
              run.journal->findUnresolved(orderId, scope, paymentIds);
          unresolved = co_await second;
        } catch (const RefundCommandUnreadable& error) {
          if (isCurrent(run)) storageFailure(error.commandKey());
          co_return;
        }
        if (!isCurrent(run)) co_return;
      }
      RefundState ready;
      ready.phase = RefundPhase::ready;
      ready.order = order.value();
      // Only refundable payments are offered, but the order keeps all its facts, so restore can
      // still find a payment that has nothing left to refund.
      for (const CheckoutPaymentFact& fact : order.value().paymentFacts)
        if (fact.canRefund()) ready.payments.append(fact);
      if (ready.payments.size() == 1) ready.selectedPayment = ready.payments.front();
      publish(std::move(ready));
    } else if (order.failure()->kind() == CheckoutFailureKind::unauthenticated || !unresolved) {
      // Without an open command, a failed fetch ends the load. With one, the failure is passed
      // over and the command is still looked up, unless the session has ended.
      handleFailure(*order.failure());
      co_return;
    }
    if (!unresolved) {
      if (state_.selectedPayment) {
        QCoro::Task<> source = loadSource(*state_.selectedPayment);
        co_await source;
      }
      co_return;
    }
    // Sets pending_ before asking, so that if the lookup fails or finds nothing, reconcile still
    // has the command and its key.
    restore(*unresolved);
    QCoro::Task<bool> looked = lookup(run, *unresolved, false);
    co_await looked;
  } catch (...) {
    if (isCurrent(run)) storageFailure();
  }
}

QCoro::Task<> RefundController::select(CheckoutPaymentFact payment) {
  if (state_.phase != RefundPhase::ready) co_return;
  // Only the id is compared, and a payment that is not among those offered is ignored.
  bool member = false;
  for (const CheckoutPaymentFact& fact : state_.payments) member |= fact.id == payment.id;
  if (!member) co_return;
  pending_.reset();
  lastAccepted_.reset();
  RefundState next;
  next.phase = RefundPhase::ready;
  next.order = state_.order;
  next.payments = state_.payments;
  next.selectedPayment = payment;
  publish(std::move(next));
  QCoro::Task<> source = loadSource(payment);
  co_await source;
}

QCoro::Task<> RefundController::loadSource(CheckoutPaymentFact payment) {
  // Selecting another payment does not raise the generation, so this counter outdates the earlier
  // answer. It is raised even for a payment that needs no items, since an older request may still
  // be waiting.
  const qint64 request = ++sourceRequest_;
  if (!state_.needsAttribution()) co_return;
  if (!isAttributionContract(payment.refundAttributionContract) ||
      payment.refundAttributionBillId <= 0) {
    fail(refundLocalFailure("CLIENT_UPGRADE_REQUIRED", "refund.upgrade_required"));
    co_return;
  }
  const Run run = currentRun();
  if (!run.repository || !state_.order) co_return;
  RefundState loading = state_;
  loading.sourceLoading = true;
  loading.error.reset();
  publish(std::move(loading));
  // Copied before the wait, because the answer must be compared with the currency that was asked
  // for.
  const QString currency = state_.order->currency;
  QCoro::Task<CheckoutResult<RefundBillSource>> fetch =
      run.repository->getRefundBillSource(payment.refundAttributionBillId, currency);
  const CheckoutResult<RefundBillSource> source = co_await fetch;
  if (!isCurrent(run) || request != sourceRequest_ || !state_.selectedPayment ||
      state_.selectedPayment->id != payment.id || state_.phase != RefundPhase::ready)
    co_return;
  const CheckoutFailure unavailable =
      refundLocalFailure("REFUND_ITEMS_UNAVAILABLE", "refund.items_unavailable");
  RefundState next = state_;
  next.sourceLoading = false;
  // An answer for another bill or currency is treated like a failed one.
  if (source.isSuccess() && source.value().billId == payment.refundAttributionBillId &&
      source.value().currency == currency) {
    const RefundBillSource& bill = source.value();
    // Items with 1200, 800 and 0 left count as 2. If refundSourceRemaining gives 2000 and the
    // payment can still refund 2000 of the meal, the amounts start as 1200, 800 and 0. If the
    // payment can refund only 1500, all start at 0 and the cashier must enter them.
    qsizetype withRemaining = 0;
    for (const RefundAttributionItem& item : bill.items) withRemaining += item.amountMinor > 0;
    const bool prefill =
        withRemaining <= 200 && refundSourceRemaining(bill) == payment.mealRefundableMinor();
    QMap<qint64, qint64> amounts;
    for (const RefundAttributionItem& item : bill.items)
      amounts.insert(item.billItemId, prefill ? item.amountMinor : 0);
    next.refundSource = bill;
    next.itemAmounts = amounts;
    publish(std::move(next));
  } else if (!source.isSuccess() &&
             source.failure()->kind() == CheckoutFailureKind::unauthenticated) {
    publish(std::move(next));
    handleFailure(*source.failure());
  } else {
    // Published before fail, which copies the current state and would otherwise keep sourceLoading
    // set.
    publish(std::move(next));
    fail(unavailable);
  }
}

// Takes amounts only for items of the loaded bill. The value itself is not checked here, so a
// negative entry is kept and makes selectedMealMinor return -1.
void RefundController::setItemAmount(qint64 billItemId, qint64 amountMinor) {
  if (state_.phase != RefundPhase::ready || state_.sourceLoading || !state_.refundSource) return;
  bool known = false;
  for (const RefundAttributionItem& item : state_.refundSource->items)
    known |= item.billItemId == billItemId;
  if (!known) return;
  RefundState next = state_;
  next.itemAmounts.insert(billItemId, amountMinor);
  next.error.reset();
  publish(std::move(next));
}

QCoro::Task<> RefundController::submit(qint64 amountMinor, QString reason,
                                       std::optional<qint64> tipAmountMinor) {
  const QString trimmed = posTrim(reason);
  if (state_.phase == RefundPhase::reconciliationRequired && pending_) {
    // The same amount, tip and reason count as a retry of the pending create under its old key.
    // Other values are ignored, so no second refund starts while the first is open.
    if (pending_->action == QLatin1String("create") && pending_->amountMinor == amountMinor &&
        pending_->tipAmountMinor == tipAmountMinor && pending_->reason == trimmed) {
      QCoro::Task<> again = reconcile();
      co_await again;
    }
    co_return;
  }
  const auto context = currentContext();
  const auto repository = currentRepository();
  if (state_.phase != RefundPhase::ready || !repository || !state_.order ||
      !state_.selectedPayment || !context)
    co_return;
  if (!mayRefund()) {
    fail(refundPermissionMissing());
    co_return;
  }
  const CheckoutPaymentFact payment = *state_.selectedPayment;
  const CheckoutFailure amountInvalid =
      refundLocalFailure("REFUND_AMOUNT_INVALID", "refund.amount_invalid");
  if (trimmed.isEmpty()) {
    fail(refundLocalFailure("REFUND_REASON_REQUIRED", "refund.reason_required"));
    co_return;
  }
  if (!validRefundSelection(payment, amountMinor, state_.order->currency, tipAmountMinor)) {
    fail(amountInvalid);
    co_return;
  }
  std::optional<RefundBillAttribution> attribution;
  if (state_.needsAttribution()) {
    if (state_.sourceLoading || !state_.refundSource ||
        !isAttributionContract(payment.refundAttributionContract)) {
      fail(refundLocalFailure("REFUND_ITEMS_UNAVAILABLE", "refund.items_unavailable"));
      co_return;
    }
    try {
      attribution = refundSourceSelection(*state_.refundSource, state_.itemAmounts);
    } catch (const std::exception&) {
      fail(amountInvalid);
      co_return;
    }
    // The items must cover exactly the part that is not tip: a refund of 2300 with a tip of 300
    // needs items worth 2000. No attribution counts as 0, which fits a refund of the tip alone.
    const qint64 attributed = attribution ? refundAttributionAmount(*attribution) : 0;
    if (attributed != amountMinor - tipAmountMinor.value_or(0)) {
      fail(amountInvalid);
      co_return;
    }
  }
  if (context->shiftId() <= 0) {
    fail(refundLocalFailure("SHIFT_NOT_OPEN", "settlement.open_shift_required"));
    co_return;
  }
  RefundCommand command;
  command.key = createPosIdempotencyKey(QStringLiteral("refund-") + QString::number(payment.id));
  command.scopeKey = context->scope();
  command.orderId = state_.order->id;
  command.paymentId = payment.id;
  // Stored with the command because dispatch sends it only while this same shift is current.
  command.shiftId = context->shiftId();
  command.amountMinor = amountMinor;
  command.currency = state_.order->currency;
  command.reason = trimmed;
  command.action = QStringLiteral("create");
  // The contract name also matters later: for a manual task under it, accept fetches the order if
  // the payment's provider is not known.
  if (payment.tipAmountMinor >= 1) {
    command.tipAmountMinor = tipAmountMinor;
    command.moneyContract = QStringLiteral("tips_v1");
  }
  command.attribution = attribution;
  QCoro::Task<> sent = prepareAndDispatch(command);
  co_await sent;
}

// Journals first and sends second, so if the terminal stops in between or the answer is lost, a
// row with the key remains for load to find.
QCoro::Task<> RefundController::prepareAndDispatch(RefundCommand command) {
  const Run run = currentRun();
  showSubmitting();
  try {
    QCoro::Task<RefundCommand> preparing = run.journal->prepare(command);
    const RefundCommand stored = co_await preparing;
    if (!isCurrent(run)) co_return;
    pending_ = stored;
    RefundState next = state_;
    next.command = stored;
    publish(std::move(next));
    // A different key means the journal answered with another stored command. The new one is not
    // sent; the stored one is shown and looked up instead.
    if (stored.key != command.key) {
      restore(stored);
      QCoro::Task<bool> looked = lookup(run, stored, false);
      co_await looked;
      co_return;
    }
    QCoro::Task<> sent = dispatch(run, stored, false);
    co_await sent;
  } catch (const RefundCommandUnreadable& error) {
    if (isCurrent(run)) storageFailure(error.commandKey());
  } catch (...) {
    if (isCurrent(run)) storageFailure();
  }
}

// A replay is a sending after a lookup found no record. It uses the same key and passes through
// the same checks as the first sending.
QCoro::Task<> RefundController::dispatch(Run run, RefundCommand command, bool replay) {
  if (!supportedRefundCommand(command)) {
    requireReconciliation(refundLocalFailure("CLIENT_UPGRADE_REQUIRED", "refund.upgrade_required"));
    co_return;
  }
  const auto context = currentContext();
  // A command goes out only in the scope and shift it was made in: one made in shift 7 is not sent
  // from shift 8.
  if (!context || context->scope() != command.scopeKey || context->shiftId() <= 0 ||
      context->shiftId() != command.shiftId) {
    requireReconciliation(
        refundLocalFailure("REFUND_ORIGINAL_SHIFT_REQUIRED", "refund.original_shift_required"));
    // After a lookup without record the command can neither be proven nor sent again.
    if (replay) {
      RefundState next = state_;
      next.abandonableKey = command.key;
      publish(std::move(next));
    }
    co_return;
  }
  showSubmitting();
  const bool complete = command.action == QLatin1String("complete");
  std::optional<CheckoutResult<CheckoutRefundResult>> answer;
  try {
    if (complete) {
      QCoro::Task<CheckoutResult<CheckoutRefundResult>> sending =
          run.repository->completeManualRefund(command.key, command.refundId.value_or(0));
      answer = co_await sending;
    } else {
      QCoro::Task<CheckoutResult<CheckoutRefundResult>> sending = run.repository->createRefund(
          command.amountMinor, command.attribution, command.key, command.moneyContract,
          command.paymentId, command.reason, command.tipAmountMinor);
      answer = co_await sending;
    }
  } catch (...) {
    // An exception does not tell whether the request reached the service, so the outcome stays
    // open.
    if (isCurrent(run)) requireReconciliation(refundStatusUnknown());
    co_return;
  }
  // Handled before the isCurrent check, because a proven answer must settle the journal row even
  // if the cashier has moved on.
  if (answer->isSuccess()) {
    QCoro::Task<> accepting = accept(run, command, answer->value(), false);
    co_await accepting;
    co_return;
  }
  if (!isCurrent(run)) co_return;
  const CheckoutFailure failure = *answer->failure();
  if (leavesOutcomeOpen(failure)) {
    requireReconciliation(failure);
    co_return;
  }
  // Stricter than a first create, since an earlier sending may have worked. A 403 that is not a
  // listed refusal closes a first create, but leaves a replay or a completion open.
  if (replay || complete) {
    if (!isDefiniteRefusal(failure)) {
      requireReconciliation(failure);
      co_return;
    }
    // Settled in the journal before pending_ is dropped. If this throws, the caller reports a
    // storage failure and the command is still there to reconcile.
    QCoro::Task<> acknowledging = run.journal->acknowledge(command.scopeKey, command.key);
    co_await acknowledging;
    if (!isCurrent(run)) co_return;
    pending_.reset();
    QCoro::Task<> reloading = reloadShowing(run, failure);
    co_await reloading;
    co_return;
  }
  // The first sending was turned down, so its row is closed and the cashier can correct the entry;
  // the next submit gets a new key.
  QCoro::Task<> acknowledging = run.journal->acknowledge(command.scopeKey, command.key);
  co_await acknowledging;
  if (!isCurrent(run)) co_return;
  pending_.reset();
  handleFailure(failure, RefundPhase::ready);
}

QCoro::Task<> RefundController::reloadShowing(Run run, CheckoutFailure failure) {
  RefundState idle = state_;
  idle.phase = RefundPhase::idle;
  idle.abandonableKey.reset();
  publish(std::move(idle));
  QCoro::Task<> loading = load(orderId_);
  co_await loading;
  // load has raised the generation, so isCurrent would always fail here; only the controller's
  // life is checked.
  if (!run.self || disposed_) co_return;
  // Puts the refusal over the freshly loaded order. If load ended with an open command, that
  // command's own message stays.
  if (state_.phase == RefundPhase::ready || state_.phase == RefundPhase::failed)
    fail(failure, state_.phase);
}

// Returns false only when the service answered that it has no record. True means the caller has
// nothing left to do, whether the command was accepted, the question failed or the run is
// outdated.
QCoro::Task<bool> RefundController::lookup(Run run, RefundCommand command, bool retryOnMiss) {
  if (!supportedRefundCommand(command)) {
    requireReconciliation(refundLocalFailure("CLIENT_UPGRADE_REQUIRED", "refund.upgrade_required"));
    co_return true;
  }
  const auto context = currentContext();
  if (!context || context->scope() != command.scopeKey) co_return true;
  showSubmitting();
  QCoro::Task<CheckoutResult<std::optional<CheckoutRefundResult>>> asking =
      run.repository->getRefundCommand(command.action, command.key, command.paymentId);
  const CheckoutResult<std::optional<CheckoutRefundResult>> found = co_await asking;
  if (!isCurrent(run)) co_return true;
  // A failed question is not a miss: returning false here would let reconcile send the command
  // again without knowing its fate.
  if (!found.isSuccess()) {
    requireReconciliation(*found.failure());
    co_return true;
  }
  if (!found.value()) {
    // When the caller will retry, the phase stays submitting, because reconcile goes straight on
    // to send.
    if (!retryOnMiss) requireReconciliation(refundStatusUnknown());
    co_return false;
  }
  QCoro::Task<> accepting = accept(run, command, *found.value(), true);
  co_await accepting;
  co_return true;
}

// Checks an answer against its command before believing it, both after sending and after a lookup.
// It reaches the controller through run.self, which may be null by now.
QCoro::Task<> RefundController::accept(Run run, RefundCommand command, CheckoutRefundResult result,
                                       bool fromLookup) {
  std::optional<QString> provider;
  if (isCurrent(run)) {
    if (const auto fact = lastFactOf(run.self->state_.order, command.paymentId))
      provider = fact->provider;
  }
  // The money check takes the provider into account, so the order is fetched when the state does
  // not give one. If that fetch fails, the check runs without a provider.
  if (!provider && command.moneyContract == QLatin1String("tips_v1") &&
      result.refundMethod == QLatin1String("manual_task")) {
    QCoro::Task<CheckoutResult<CheckoutOrder>> fetch = run.repository->getOrder(command.orderId);
    const CheckoutResult<CheckoutOrder> order = co_await fetch;
    if (!isCurrent(run)) co_return;
    if (order.isSuccess()) {
      if (const auto fact = lastFactOf(order.value(), command.paymentId)) provider = fact->provider;
      RefundState next = run.self->state_;
      next.order = order.value();
      run.self->publish(std::move(next));
    }
  }
  // An answer of 2000 for a command of 2300, a blank refund number or an unknown status leaves the
  // refund unproven, although the service reported success.
  bool accepted = result.id > 0 && !posTrim(result.refundNo).isEmpty() &&
                  result.amountMinor == command.amountMinor &&
                  matchesRefundMoney(command, result, provider) && isKnownStatus(result.status);
  // A completion must also name the very refund it was made for, by id and by number.
  if (command.action == QLatin1String("complete"))
    accepted = accepted && command.refundId == result.id && command.refundNo == result.refundNo;
  if (!accepted) {
    if (!isCurrent(run)) co_return;
    RefundController& self = *run.self;
    self.requireReconciliation(refundStatusUnknown());
    // A record the checks refuse cannot be proven, and must not be sent again.
    if (fromLookup) {
      RefundState next = self.state_;
      next.abandonableKey = command.key;
      self.publish(std::move(next));
    }
    co_return;
  }
  // The answer proves the outcome: the row is settled even when nobody shows it any more.
  QCoro::Task<> acknowledging = run.journal->acknowledge(command.scopeKey, command.key);
  co_await acknowledging;
  if (!isCurrent(run)) co_return;
  RefundController& self = *run.self;
  self.pending_.reset();
  // Kept because a later manual completion takes its order, payment, currency and money contract
  // from here.
  self.lastAccepted_ = command;
  RefundState next = self.state_;
  next.phase = RefundPhase::succeeded;
  next.result = result;
  next.commandCurrency = command.currency;
  next.error.reset();
  next.abandonableKey.reset();
  self.publish(std::move(next));
}

// Looks the command up first and sends it again, under the same key, only when the service has no
// record of it.
QCoro::Task<> RefundController::reconcile() {
  const Run run = currentRun();
  if (state_.phase != RefundPhase::reconciliationRequired || !run.repository) co_return;
  // Without a command in memory, as after a journal failure, there is nothing to look up, so the
  // order is loaded again and the journal with it.
  if (!pending_) {
    if (orderId_ <= 0) co_return;
    RefundState idle = state_;
    idle.phase = RefundPhase::idle;
    publish(std::move(idle));
    QCoro::Task<> loading = load(orderId_);
    co_await loading;
    co_return;
  }
  // Copied because pending_ can be reset while the lookup or the sending is waiting.
  const RefundCommand command = *pending_;
  showSubmitting();
  try {
    QCoro::Task<bool> looked = lookup(run, command, true);
    const bool settled = co_await looked;
    if (settled || !isCurrent(run)) co_return;
    // Checked only now: asking about a refund does not need the right, but sending one does.
    if (!mayRefund()) {
      requireReconciliation(refundPermissionMissing());
      co_return;
    }
    QCoro::Task<> sent = dispatch(run, command, true);
    co_await sent;
  } catch (const RefundCommandUnreadable& error) {
    if (isCurrent(run)) storageFailure(error.commandKey());
  } catch (...) {
    if (isCurrent(run)) storageFailure();
  }
}

// Completes an accepted refund with a second command that has its own key and journal row. While
// something is unproven, it only retries a pending completion and leaves a pending create alone.
QCoro::Task<> RefundController::completeManualRefund() {
  if (state_.phase == RefundPhase::reconciliationRequired) {
    if (pending_ && pending_->action == QLatin1String("complete")) {
      QCoro::Task<> again = reconcile();
      co_await again;
    }
    co_return;
  }
  const auto context = currentContext();
  const auto repository = currentRepository();
  if (state_.phase != RefundPhase::succeeded || !repository || !state_.result ||
      !canCompleteManually(*state_.result) || state_.result->id <= 0 || !context || !lastAccepted_)
    co_return;
  if (!mayRefund()) {
    // The phase stays succeeded, so the accepted refund remains on show and the completion can be
    // tried again.
    fail(refundPermissionMissing(), RefundPhase::succeeded);
    co_return;
  }
  if (context->shiftId() <= 0) {
    fail(refundLocalFailure("SHIFT_NOT_OPEN", "settlement.open_shift_required"),
         RefundPhase::succeeded);
    co_return;
  }
  // This refers into state_, so it must not be read after the next publish.
  const CheckoutRefundResult& answer = *state_.result;
  RefundCommand command;
  command.key =
      createPosIdempotencyKey(QStringLiteral("refund-complete-") + QString::number(answer.id));
  command.scopeKey = context->scope();
  command.shiftId = context->shiftId();
  command.orderId = lastAccepted_->orderId;
  command.paymentId = lastAccepted_->paymentId;
  command.currency = lastAccepted_->currency;
  command.moneyContract = lastAccepted_->moneyContract;
  command.amountMinor = answer.amountMinor;
  command.action = QStringLiteral("complete");
  command.refundId = answer.id;
  command.refundNo = answer.refundNo;
  if (command.moneyContract == QLatin1String("tips_v1"))
    command.tipAmountMinor = answer.tipAmountMinor;
  QCoro::Task<> sent = prepareAndDispatch(command);
  co_await sent;
}

QCoro::Task<> RefundController::abandon(QString managerStaffNo, QString pin) {
  const auto context = currentContext();
  if (!state_.abandonableKey || !options_.managerCheck || !context ||
      state_.phase != RefundPhase::reconciliationRequired)
    co_return;
  const Run run = currentRun();
  PosManagerCheckRequest request{managerStaffNo, pin, QString::fromLatin1(kRefundPermission)};
  auto check = options_.managerCheck;
  QCoro::Task<PosManagerCheckResult> verifying = check->verify(request);
  const PosManagerCheckResult verified = co_await verifying;
  request.pin.fill(QLatin1Char('0'));
  pin.fill(QLatin1Char('0'));
  if (!isCurrent(run)) co_return;
  if (!verified.verified()) {
    // The same staff member or a missing right is shown as a plain permission error, whatever the
    // check reported. Other failures keep their own code and message, with the permission texts
    // filling in for empty ones.
    const bool refusedRight = verified.failure == PosManagerCheckFailure::sameStaff ||
                              verified.failure == PosManagerCheckFailure::permissionMissing;
    const QString code = refusedRight || verified.code.isEmpty()
                             ? QStringLiteral("PERMISSION_DENIED")
                             : verified.code;
    const QString message = refusedRight || verified.message.isEmpty()
                                ? QStringLiteral("error.permission")
                                : verified.message;
    // Keeps the phase and the abandonable key, so another manager can try.
    fail(CheckoutFailure(CheckoutFailureKind::forbidden, code, message),
         RefundPhase::reconciliationRequired);
    co_return;
  }
  QCoro::Task<> abandoning = abandonVerified(*verified.manager);
  co_await abandoning;
}

// Can be entered with a manager who has already been verified, so the refund right is tested again
// here.
QCoro::Task<> RefundController::abandonVerified(PosVerifiedManager manager) {
  const auto context = currentContext();
  if (!state_.abandonableKey || !context || state_.phase != RefundPhase::reconciliationRequired ||
      !manager.permissions.contains(QLatin1String(kRefundPermission)))
    co_return;
  const Run run = currentRun();
  // Key and scope are copied before waiting, so the journal gets the row that was on show when the
  // manager agreed.
  const QString key = *state_.abandonableKey;
  const QString scope = context->scope();
  const auto session = options_.session ? options_.session() : nullptr;
  // The row is given both the cashier's and the manager's staff number; the cashier's is empty
  // when there is no session.
  const QString cashier = session ? session->staffNo : QString();
  try {
    QCoro::Task<> abandoning = run.journal->abandon(scope, key, cashier, manager.staffNo);
    co_await abandoning;
  } catch (...) {
    if (isCurrent(run)) storageFailure();
    co_return;
  }
  if (!isCurrent(run)) co_return;
  // Dropped only after the journal took the change. The reload then reads the journal again, so
  // another open command of this order comes up before a new refund can start.
  pending_.reset();
  RefundState idle = state_;
  idle.phase = RefundPhase::idle;
  idle.abandonableKey.reset();
  publish(std::move(idle));
  QCoro::Task<> loading = load(orderId_);
  co_await loading;
}

}  // namespace pos

#include "moc_refund_controller.cpp"
