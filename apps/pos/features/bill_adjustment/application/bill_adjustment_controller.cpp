/*
 * Carries one bill adjustment from loading the bill to a proven outcome. Loading looks in the
 * journal first: an unresolved command leads to recovery, otherwise the bill opens for editing
 * once no other money command is pending. Confirming builds a command with a new key, and sending
 * puts it through the journal before the service is asked, with a second run when an approval
 * token is needed. Work that outlives an await compares the generation, repository and context it
 * started with and drops its result when they differ. State is replaced as a whole, with a signal
 * after each replacement.
 */
#include "apps/pos/features/bill_adjustment/application/bill_adjustment_controller.h"

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_refusals.h"
#include "apps/pos/features/checkout/data/api_checkout_repository.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {
namespace {

using Phase = BillAdjustmentPhase;

// Read by both the snapshot and `canAdjust()`, so losing the permission counts as a context change
// and also blocks sending.
const QString kAdjustPermission = QStringLiteral("bill.adjust");

// The kind marks the outcome as open, so `adjustmentRefusedForGood` can never take one of these
// for a final refusal. Callers vary the code while the message key stays the same.
CheckoutFailure adjustmentControllerFailure(const char* code) {
  return CheckoutFailure(CheckoutFailureKind::reconciliationRequired, QString::fromLatin1(code),
                         QStringLiteral("bill_adjustment.unconfirmed"));
}

// Differs from `adjustmentControllerFailure` in its message key; it is used for failures that
// arise inside a run.
CheckoutFailure runFailure(const char* code) {
  return CheckoutFailure(CheckoutFailureKind::reconciliationRequired, QString::fromLatin1(code),
                         QStringLiteral("settlement.collection_unconfirmed"));
}

// A refusal that proves the service did not adjust the bill (`kBillAdjustmentRefusals`); one the
// repository already found open stays open.
bool adjustmentRefusedForGood(const CheckoutFailure& failure) {
  // This test comes before the code is looked up, so a listed code cannot close a command whose
  // outcome is still open. A failure without an HTTP status is judged as status 0.
  if (failure.kind() == CheckoutFailureKind::reconciliationRequired) return false;
  return posRefusedForGood(failure.httpStatus().value_or(0), failure.code(),
                           kBillAdjustmentRefusals);
}

// Returned as a result and not thrown, so `send` goes on to ask the journal what is still
// unresolved and shows that.
CheckoutResult<CheckoutBill> runUnconfirmed() {
  return CheckoutFailureResult{runFailure("BILL_ADJUSTMENT_UNCONFIRMED")};
}

// Starts from a default state, so whatever a caller leaves out is cleared: publishing `loading`
// with only an order drops the previous bill, command and error.
BillAdjustmentState stateOf(Phase phase, qint64 orderId,
                            std::optional<CheckoutBill> bill = std::nullopt,
                            std::optional<BillAdjustmentCommand> command = std::nullopt,
                            std::optional<CheckoutFailure> error = std::nullopt) {
  BillAdjustmentState state;
  state.phase = phase;
  state.orderId = orderId;
  state.bill = std::move(bill);
  state.command = std::move(command);
  state.error = std::move(error);
  return state;
}

// The bill must be untouched by payments, in its total and in its payers. With `paidMinor` 0 but
// one payer holding transaction 7, the answer is false.
bool billMayBeAdjusted(const CheckoutBill& bill, const CheckoutOrder& order, qint64 billId) {
  if (bill.id != billId || bill.currency != order.currency || !bill.canContinue() ||
      bill.paidMinor != 0)
    return false;
  for (const CheckoutBillPayer& payer : bill.payers)
    if (payer.paymentTransactionId != 0) return false;
  return true;
}

}  // namespace

// What the controller's authority rests on, compared as a whole in `sourcesChanged`. The
// repository is kept as a bare address for comparison and is not dereferenced through this
// pointer. An absent context or session leaves the defaults, so its disappearance also shows up as
// a change.
struct BillAdjustmentController::Snapshot {
  const CheckoutRepository* repository = nullptr;
  std::optional<QString> scope;
  qint64 shiftId = 0;
  std::optional<PosSessionPhase> phase;
  QString staffNo;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  QString currency;
  bool mayAdjust = false;

  // The defaulted comparison covers each field, so a field added here takes part in change
  // detection without further code.
  bool operator==(const Snapshot&) const = default;
};

// One send: its journal, repository and freshness test, and the flag that keeps its two runs
// (without and with an approval token) from overlapping.
struct BillAdjustmentController::Run {
  std::shared_ptr<CheckoutRepository> repository;
  std::shared_ptr<BillAdjustmentCommandJournal> journal;
  std::function<bool()> fresh;
  bool running = false;
};

namespace {

// One attempt to send the command: prepare it in the journal, send it, then acknowledge it once
// the answer is conclusive. Exceptions from these steps are turned into an unconfirmed result. An
// empty token means no approval has been given yet.
QCoro::Task<CheckoutResult<CheckoutBill>> runOriginalAdjustment(
    std::shared_ptr<BillAdjustmentController::Run> run, BillAdjustmentCommand command,
    QString approvalToken) {
  // Returns before the flag is set, so a rejected overlapping call does not clear the flag of the
  // run that is under way.
  if (run->running || !run->fresh()) co_return runUnconfirmed();
  run->running = true;
  std::optional<CheckoutResult<CheckoutBill>> answer;
  try {
    // Preparing comes before the request, and from here on the prepared command is used for
    // sending and acknowledging, so the key sent is the one the journal returned.
    QCoro::Task<BillAdjustmentCommand> preparing = run->journal->prepare(command);
    const BillAdjustmentCommand prepared = co_await preparing;
    // The context may have changed while the journal worked; stopping here means nothing is sent
    // under a session or shift that no longer applies.
    if (!run->fresh()) {
      answer = runUnconfirmed();
    } else if (!sameBillAdjustmentIntent(prepared, command)) {
      // The journal returned a command with a different intent. Sending the new input would bypass
      // that original, so the run ends without a request.
      answer = CheckoutFailureResult{runFailure("BILL_ADJUSTMENT_ORIGINAL_REQUIRED")};
    } else {
      CheckoutTask<CheckoutBill> sending = run->repository->adjustBill(prepared, approvalToken);
      CheckoutResult<CheckoutBill> result = co_await sending;
      // A stale run does not acknowledge, even if the service reported success. The command stays
      // unresolved and a later load can recover it.
      if (!run->fresh()) {
        answer = runUnconfirmed();
      } else if (result.isSuccess()) {
        const CheckoutBill& bill = result.value();
        // Success alone is not enough: the returned bill must be the same one, in the same
        // currency, with a positive total and an adjustment on it. A success with total 0 is
        // therefore reported as unconfirmed and the command stays open.
        if (bill.id != prepared.billId() || bill.currency != prepared.currency() ||
            bill.totalMinor <= 0 || !bill.hasAdjustments) {
          answer = runUnconfirmed();
        } else {
          QCoro::Task<> acknowledging =
              run->journal->acknowledge(prepared.scopeKey(), prepared.idempotencyKey());
          co_await acknowledging;
          // The journal entry is already closed here, but a caller whose context has changed still
          // gets unconfirmed and not a bill.
          answer = run->fresh() ? result : runUnconfirmed();
        }
      } else {
        // A definite refusal ends the command: the service did not act on it, the row is kept
        // and the order and bill are free again. Every other failure leaves it unresolved.
        if (adjustmentRefusedForGood(*result.failure())) {
          QCoro::Task<> acknowledging =
              run->journal->acknowledge(prepared.scopeKey(), prepared.idempotencyKey());
          co_await acknowledging;
        }
        answer = result;
      }
    }
  } catch (...) {
    // An exception says nothing about whether the service acted, so it must not be read as a
    // refusal.
    answer = runUnconfirmed();
  }
  // Reached after success, refusal and exception alike, since the catch above swallows everything.
  // The second run with a token depends on it.
  run->running = false;
  CheckoutResult<CheckoutBill> out = *answer;
  co_return out;
}

// The three lookups run at once; every one is awaited.
QCoro::Task<> requireNoPendingMoney(BillAdjustmentControllerSources sources,
                                    RefundCommandContext context, qint64 orderId, qint64 billId) {
  const QString scope = context.scope();
  std::vector<QCoro::Task<bool>> lookups;
  bool missing = false;
  for (const auto* lookup : {&sources.collections, &sources.merges, &sources.refunds}) {
    // A missing lookup is noted and not thrown at once, so the lookups already started are still
    // awaited below.
    if (*lookup)
      lookups.push_back((*lookup)(orderId, scope, billId));
    else
      missing = true;
  }
  bool pending = false;
  std::exception_ptr failure;
  for (QCoro::Task<bool>& lookup : lookups) {
    try {
      // The await stands left of `||` on purpose: with the operands swapped, a first true would
      // short-circuit and leave later lookups unawaited.
      pending = (co_await lookup) || pending;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // The order sets which problem is reported: a failed lookup first, then a missing one, then
  // pending money. If one lookup throws and another answers true, the caller sees the exception.
  if (failure) std::rethrow_exception(failure);
  if (missing) throw PosStateError(QStringLiteral("A money journal cannot be asked"));
  if (pending) throw adjustmentControllerFailure("BILL_ADJUSTMENT_PENDING_MONEY");
}

// The journal's unresolved command of the order and bill must still be this one.
QCoro::Task<> requireOriginal(std::shared_ptr<BillAdjustmentCommandJournal> journal,
                              BillAdjustmentCommand command) {
  // Both key and intent are compared. The same key with another amount, or the same intent under
  // another key, is not the original. An empty answer fails as well, since the command may have
  // been resolved elsewhere.
  QCoro::Task<std::optional<BillAdjustmentCommand>> finding =
      journal->findUnresolved(command.orderId(), command.scopeKey(), command.billIds());
  const std::optional<BillAdjustmentCommand> found = co_await finding;
  if (!found || found->idempotencyKey() != command.idempotencyKey() ||
      !sameBillAdjustmentIntent(*found, command))
    throw adjustmentControllerFailure("BILL_ADJUSTMENT_ORIGINAL_UNAVAILABLE");
}

// The journal is taken by value, so the coroutine frame owns a share of it and it outlives the
// awaited search.
QCoro::Task<bool> mergePending(std::shared_ptr<BillMergeCommandJournal> journal, qint64 orderId,
                               QString scopeKey, qint64 billId) {
  QCoro::Task<std::optional<BillMergeCommand>> finding =
      journal->findUnresolved(orderId, scopeKey, QList<qint64>{billId});
  const std::optional<BillMergeCommand> found = co_await finding;
  co_return found.has_value();
}

QCoro::Task<bool> collectionPending(std::shared_ptr<CollectionCommandJournal> journal,
                                    qint64 orderId, QString scopeKey, qint64 billId) {
  QCoro::Task<std::optional<CollectionCommand>> finding =
      journal->findUnresolved(orderId, scopeKey, QList<qint64>{billId});
  const std::optional<CollectionCommand> found = co_await finding;
  co_return found.has_value();
}

}  // namespace

// Without a journal the result is an empty function, which `requireNoPendingMoney` counts as
// missing and refuses, so a forgotten journal blocks adjustments instead of passing as nothing
// pending.
BillAdjustmentPendingMoneyLookup collectionPendingMoneyLookup(
    std::shared_ptr<CollectionCommandJournal> journal) {
  if (!journal) return {};
  // The lambda is not a coroutine itself; it passes its capture to one as an argument. A coroutine
  // lambda would read `journal` from the closure, which may be gone by the time it resumes.
  return [journal](qint64 orderId, QString scopeKey, qint64 billId) {
    return collectionPending(journal, orderId, scopeKey, billId);
  };
}

BillAdjustmentPendingMoneyLookup mergePendingMoneyLookup(
    std::shared_ptr<BillMergeCommandJournal> journal) {
  if (!journal) return {};
  return [journal](qint64 orderId, QString scopeKey, qint64 billId) {
    return mergePending(journal, orderId, scopeKey, billId);
  };
}

BillAdjustmentController::BillAdjustmentController(BillAdjustmentControllerSources sources,
                                                   QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {
  // The three money lookups are not demanded here. A controller without them can be built, but the
  // pending money check then fails on each load that finds no command and on each send.
  if (!sources_.journal || !sources_.repository || !sources_.context || !sources_.session)
    throw PosArgumentError(QStringLiteral("The bill adjustment controller lacks a source"));
  if (!sources_.keyFactory) sources_.keyFactory = createPosIdempotencyKey;
  // The baseline for `sourcesChanged`: a first call with unchanged sources publishes nothing.
  seen_ = std::make_shared<const Snapshot>(snapshot());
}

BillAdjustmentController::Snapshot BillAdjustmentController::snapshot() const {
  Snapshot now;
  now.repository = sources_.repository().get();
  if (const auto context = sources_.context()) {
    now.scope = context->scope();
    now.shiftId = context->shiftId();
  }
  if (const auto session = sources_.session()) {
    now.phase = session->phase;
    now.staffNo = session->staffNo;
    now.restaurantId = session->restaurantId;
    now.terminalId = session->terminalId;
    now.currency = session->currency;
    now.mayAdjust = session->permissions.contains(kAdjustPermission);
  }
  return now;
}

// Asks the live session on each call and not `seen_`, so a withdrawn permission counts even before
// the owner reports the change.
bool BillAdjustmentController::canAdjust() const {
  const auto session = sources_.session();
  return session && session->phase == PosSessionPhase::authenticated &&
         session->permissions.contains(kAdjustPermission);
}

// A resend needs the shift in which the command was made: one built in shift 12 cannot be sent
// again in shift 13. Looking it up or stopping it in `resolveOriginal` does not compare the shift.
bool BillAdjustmentController::canRetryOriginal() const {
  const auto context = sources_.context();
  const auto session = sources_.session();
  return canAdjust() && state_.command && context && context->shiftId() > 0 &&
         context->shiftId() == state_.command->shiftId() &&
         state_.command->scopeKey() == context->scope() && session &&
         state_.command->currency() == session->currency;
}

void BillAdjustmentController::sourcesChanged() {
  if (disposed_) return;
  const Snapshot now = snapshot();
  // Owners may call this on any suspicion of change; an equal snapshot leaves state and running
  // work alone.
  if (*seen_ == now) return;
  seen_ = std::make_shared<const Snapshot>(now);
  // Invalidates coroutines that are waiting: a load started as generation 4 finds 5 and drops its
  // result. The command leaves the state below, but its journal entry is not touched, so loading
  // the bill again can bring it back.
  ++generation_;
  publish(stateOf(Phase::idle, 0, std::nullopt, std::nullopt,
                  adjustmentControllerFailure("BILL_ADJUSTMENT_CONTEXT_CHANGED")));
}

// Emits nothing. The flag stops new work, and the new generation makes waiting work see itself as
// outdated.
void BillAdjustmentController::dispose() {
  disposed_ = true;
  ++generation_;
}

// The shared test after an await. The repository is compared by identity, the context by scope and
// shift. Permission is left out, so callers that need it add `canAdjust()`.
bool BillAdjustmentController::current(qint64 generation,
                                       const std::shared_ptr<CheckoutRepository>& repository,
                                       const RefundCommandContext& context) const {
  if (disposed_ || generation != generation_ || sources_.repository() != repository) return false;
  const auto now = sources_.context();
  return now && now->scope() == context.scope() && now->shiftId() == context.shiftId();
}

// Handlers connected directly to the signal run before this returns and can call back into the
// controller, so the state is complete before it is emitted.
void BillAdjustmentController::publish(BillAdjustmentState state) {
  state_ = std::move(state);
  Q_EMIT changed();
}

// Every coroutine below keeps a guard of the controller: after each await it touches nothing
// once the dialog and its controller are gone.

QCoro::Task<> BillAdjustmentController::load(qint64 billId, qint64 orderId,
                                             std::optional<BillAdjustmentCommand> recoveryCommand) {
  if (disposed_ || state_.busy()) co_return;
  const auto repository = sources_.repository();
  const auto context = sources_.context();
  // Ids start at 1; a zero or negative id is treated like a lost context and no request is made.
  if (!repository || !context || orderId < 1 || billId < 1) {
    publish(stateOf(Phase::idle, 0, std::nullopt, std::nullopt,
                    adjustmentControllerFailure("BILL_ADJUSTMENT_CONTEXT_CHANGED")));
    co_return;
  }
  // Raised before `loading` is published, so a handler of that signal already reads this load's
  // generation.
  const qint64 generation = ++generation_;
  publish(stateOf(Phase::loading, orderId));
  // Becomes null when the controller is destroyed. `fresh` tests it first, and the journal and
  // sources are copied into locals, so a resumed coroutine need not read members of a dead object.
  QPointer<BillAdjustmentController> self(this);
  const auto fresh = [&] { return self && self->current(generation, repository, *context); };
  auto journal = sources_.journal;
  auto sources = sources_;
  std::optional<CheckoutFailure> failure;
  try {
    // The journal is asked before the service, because an unresolved command must be settled
    // before a new one can be entered.
    QCoro::Task<std::optional<BillAdjustmentCommand>> finding =
        journal->findUnresolved(orderId, context->scope(), QList<qint64>{billId});
    const std::optional<BillAdjustmentCommand> found = co_await finding;
    if (!fresh()) co_return;
    // A caller that names a command to recover must get exactly that one. If it brings key B while
    // the journal holds key A, or nothing, the load fails and does not show a different command.
    if (recoveryCommand &&
        (recoveryCommand->scopeKey() != context->scope() || recoveryCommand->orderId() != orderId ||
         recoveryCommand->billId() != billId || !found ||
         found->idempotencyKey() != recoveryCommand->idempotencyKey() ||
         !sameBillAdjustmentIntent(*found, *recoveryCommand)))
      throw adjustmentControllerFailure("BILL_ADJUSTMENT_ORIGINAL_UNAVAILABLE");
    if (found) {
      publish(stateOf(Phase::recovery, found->orderId(), std::nullopt, found));
      co_return;
    }
    // Reached when this journal holds nothing; a collection, merge or refund still open on the
    // order or bill would make its total unreliable.
    QCoro::Task<> checking = requireNoPendingMoney(sources, *context, orderId, billId);
    co_await checking;
    if (!fresh()) co_return;
    CheckoutTask<CheckoutOrder> ordering = repository->getOrder(orderId);
    const CheckoutResult<CheckoutOrder> order = co_await ordering;
    if (!fresh()) co_return;
    if (!order.isSuccess()) throw *order.failure();
    // The bill may have been merged, split or closed since the dialog was asked for, so the order
    // must still list it as active.
    if (order.value().id != orderId || !order.value().activeBillIds.contains(billId))
      throw adjustmentControllerFailure("BILL_ADJUSTMENT_TARGET_CHANGED");
    CheckoutTask<CheckoutBill> billing = repository->getBill(billId);
    const CheckoutResult<CheckoutBill> bill = co_await billing;
    if (!fresh()) co_return;
    if (!bill.isSuccess()) throw *bill.failure();
    if (!billMayBeAdjusted(bill.value(), order.value(), billId))
      throw adjustmentControllerFailure("BILL_NOT_PAYABLE");
    publish(stateOf(Phase::editing, orderId, bill.value()));
    co_return;
  } catch (const CheckoutFailure& error) {
    failure = error;
  } catch (...) {
    failure = adjustmentControllerFailure("BILL_ADJUSTMENT_STORAGE_UNAVAILABLE");
  }
  if (!fresh()) co_return;
  // Recovery without a command: `retryOriginal` and `checkOriginal` do nothing in this state, so a
  // new load is the way on.
  publish(stateOf(Phase::recovery, orderId, std::nullopt, std::nullopt, failure));
}

QCoro::Task<> BillAdjustmentController::confirm(QString adjustmentType, qint64 amountMinor,
                                                QString reason, BillAdjustmentApprove approve) {
  const auto context = sources_.context();
  if (disposed_ || state_.phase != Phase::editing || !context || !state_.bill) co_return;
  // Copied because publishing replaces `state_`, and with it the bill this method goes on using.
  const CheckoutBill bill = *state_.bill;
  const qint64 orderId = state_.orderId;
  std::optional<BillAdjustmentCommand> command;
  // Each confirmation gets its own key, built with the bill id, as in "bill-adjust-42" for bill
  // 42. It stands outside the try block, so a failing factory reaches the caller.
  const QString key =
      sources_.keyFactory(QStringLiteral("bill-adjust-") + QString::number(bill.id));
  try {
    BillAdjustmentCommand::Fields fields;
    fields.idempotencyKey = key;
    fields.scopeKey = context->scope();
    fields.orderId = orderId;
    fields.billId = bill.id;
    fields.shiftId = context->shiftId();
    // The total the cashier saw when entering the amount goes along with the command.
    fields.expectedTotalMinor = bill.totalMinor;
    fields.amountMinor = amountMinor;
    fields.currency = bill.currency;
    fields.adjustmentType = adjustmentType;
    fields.reason = posTrim(reason);
    command.emplace(std::move(fields));
  } catch (const PosFormatError&) {
    // Just the format error counts as invalid input. The state returns to editing with the same
    // bill, so the cashier can correct the entry; nothing has been journalled or sent.
    command.reset();
  }
  if (!command) {
    publish(stateOf(
        Phase::editing, orderId, bill, std::nullopt,
        CheckoutFailure(CheckoutFailureKind::validation, QStringLiteral("INVALID_BILL_ADJUSTMENT"),
                        QStringLiteral("bill_adjustment.invalid"))));
    co_return;
  }
  QCoro::Task<> sending = send(*command, std::move(approve));
  co_await sending;
}

QCoro::Task<> BillAdjustmentController::retryOriginal(BillAdjustmentApprove approve) {
  if (disposed_ || state_.phase != Phase::recovery || !state_.command) co_return;
  // The stored command goes out again under its original key; a new key would make it a second
  // adjustment.
  const BillAdjustmentCommand command = *state_.command;
  QCoro::Task<> sending = send(command, std::move(approve));
  co_await sending;
}

QCoro::Task<> BillAdjustmentController::send(BillAdjustmentCommand command,
                                             BillAdjustmentApprove approve) {
  const auto repository = sources_.repository();
  const auto context = sources_.context();
  const auto session = sources_.session();
  if (disposed_ || !repository || !context) co_return;
  // Checked against the live session immediately before sending. A refusal copies the current
  // state, so the bill and command stay visible: a retry falls back to recovery, a first
  // confirmation to editing.
  if (!canAdjust() || context->shiftId() <= 0 || context->shiftId() != command.shiftId() ||
      command.scopeKey() != context->scope() || !session ||
      command.currency() != session->currency) {
    BillAdjustmentState refused = state_;
    refused.phase = state_.command ? Phase::recovery : Phase::editing;
    refused.error = CheckoutFailure(CheckoutFailureKind::forbidden,
                                    QStringLiteral("BILL_ADJUSTMENT_NOT_AUTHORIZED"),
                                    QStringLiteral("approval.permission_denied"));
    publish(std::move(refused));
    co_return;
  }
  const qint64 generation = ++generation_;
  const std::optional<CheckoutBill> bill = state_.bill;
  const qint64 orderId = command.orderId();
  publish(stateOf(Phase::submitting, orderId, bill, command));
  QPointer<BillAdjustmentController> self(this);
  // Captures by value because the run stores it and calls it from another coroutine. It includes
  // the permission, while `stillCurrent` does not: losing the permission alone stops the sending,
  // yet the outcome can still be published.
  const std::function<bool()> fresh = [self, generation, repository, context] {
    return self && self->current(generation, repository, *context) && self->canAdjust();
  };
  const auto stillCurrent = [&] { return self && self->current(generation, repository, *context); };
  auto run = std::make_shared<Run>();
  run->repository = repository;
  run->journal = sources_.journal;
  run->fresh = fresh;
  auto journal = sources_.journal;
  auto sources = sources_;
  std::optional<CheckoutFailure> failure;
  try {
    // Asked again although `load` did so, since another money command may have been started while
    // the cashier was typing.
    QCoro::Task<> checking = requireNoPendingMoney(sources, *context, orderId, command.billId());
    co_await checking;
    if (!stillCurrent()) co_return;
    QCoro::Task<CheckoutResult<CheckoutBill>> first =
        runOriginalAdjustment(run, command, QString());
    CheckoutResult<CheckoutBill> result = co_await first;
    if (!stillCurrent()) co_return;
    // The service decides whether approval is needed; the first run finds out by sending without a
    // token.
    if (!result.isSuccess() &&
        result.failure()->code() == QLatin1String("APPROVAL_TOKEN_REQUIRED")) {
      publish(stateOf(Phase::approval, orderId, bill, command));
      BillAdjustmentApprovalRequest request;
      request.approvalType = QStringLiteral("bill_adjustment");
      request.targetType = QStringLiteral("settlement_bill");
      request.targetId = command.billId();
      request.amountMinor = command.amountMinor();
      request.currency = command.currency();
      request.reason = command.reason();
      std::optional<QString> token;
      if (approve) {
        QCoro::Task<std::optional<QString>> asking = approve(request);
        token = co_await asking;
      }
      // A missing dialog function, a declined approval and a blank token all end up empty here.
      // The second run is then skipped and the first refusal stands as the result.
      const QString trimmed = posTrim(token.value_or(QString()));
      if (!stillCurrent()) co_return;
      if (!trimmed.isEmpty()) {
        publish(stateOf(Phase::submitting, orderId, bill, command));
        // Same run and same command, so the key does not change between the attempts; the token is
        // the one difference.
        QCoro::Task<CheckoutResult<CheckoutBill>> second =
            runOriginalAdjustment(run, command, trimmed);
        result = co_await second;
        if (!stillCurrent()) co_return;
      }
    }
    if (result.isSuccess()) {
      publish(stateOf(Phase::done, orderId, result.value()));
      co_return;
    }
    const CheckoutFailure refused = *result.failure();
    // The journal decides what can be recovered. After a definite refusal the run has acknowledged
    // the command, so none is found and the refusal is shown without a retry; an open outcome
    // still returns its command.
    QCoro::Task<std::optional<BillAdjustmentCommand>> finding =
        journal->findUnresolved(orderId, context->scope(), command.billIds());
    const std::optional<BillAdjustmentCommand> found = co_await finding;
    if (!stillCurrent()) co_return;
    publish(stateOf(Phase::recovery, found ? found->orderId() : orderId, bill, found, refused));
    co_return;
  } catch (const CheckoutFailure& error) {
    failure = error;
  } catch (...) {
    failure = adjustmentControllerFailure("BILL_ADJUSTMENT_UNCONFIRMED");
  }
  if (!stillCurrent()) co_return;
  // Also reached before anything was sent, for instance when other money is pending. The command
  // stays in the state, so a retry uses the same key.
  publish(stateOf(Phase::recovery, orderId, std::nullopt, command, failure));
}

QCoro::Task<> BillAdjustmentController::checkOriginal() {
  if (disposed_ || state_.phase != Phase::recovery || !state_.command) co_return;
  const BillAdjustmentCommand command = *state_.command;
  QCoro::Task<> resolving = resolveOriginal(command, false);
  co_await resolving;
}

// The caller passes the generation it displayed. If it showed 7 and a lookup has since raised it
// to 8, the stop does nothing, so a confirmation given for an older view cannot stop what is on
// screen now.
QCoro::Task<> BillAdjustmentController::stopOriginal(BillAdjustmentCommand command,
                                                     qint64 generation) {
  if (disposed_ || generation != generation_ || state_.phase != Phase::recovery ||
      !state_.command || state_.command->idempotencyKey() != command.idempotencyKey() ||
      !sameBillAdjustmentIntent(*state_.command, command))
    co_return;
  const BillAdjustmentCommand shown = *state_.command;
  QCoro::Task<> resolving = resolveOriginal(shown, true);
  co_await resolving;
}

// A lookup (or a stop) of the command in recovery; only a proven receipt resolves it.
QCoro::Task<> BillAdjustmentController::resolveOriginal(BillAdjustmentCommand command, bool stop) {
  const auto repository = sources_.repository();
  const auto context = sources_.context();
  const auto session = sources_.session();
  const qint64 orderId = command.orderId();
  const auto unconfirmed = [&] {
    return stateOf(Phase::recovery, orderId, std::nullopt, command,
                   adjustmentControllerFailure("BILL_ADJUSTMENT_UNCONFIRMED"));
  };
  // Lookup and stop are accepted only from the API repository, since a receipt has to come from
  // the service. Any other mismatch of scope, currency or permission likewise leaves the command
  // in recovery.
  if (!std::dynamic_pointer_cast<ApiCheckoutRepository>(repository) || !context || !canAdjust() ||
      command.scopeKey() != context->scope() || !session ||
      command.currency() != session->currency) {
    publish(unconfirmed());
    co_return;
  }
  const qint64 generation = ++generation_;
  publish(stateOf(Phase::submitting, orderId, std::nullopt, command));
  QPointer<BillAdjustmentController> self(this);
  const auto stillCurrent = [&] { return self && self->current(generation, repository, *context); };
  const auto mayGoOn = [&] { return stillCurrent() && self->canAdjust(); };
  auto journal = sources_.journal;
  try {
    QCoro::Task<> requiring = requireOriginal(journal, command);
    co_await requiring;
    if (!mayGoOn()) co_return;
    std::optional<CheckoutBill> adjusted;
    if (stop) {
      CheckoutTask<bool> stopping = repository->stopBillAdjustment(command, *context);
      const CheckoutResult<bool> stopped = co_await stopping;
      if (!mayGoOn()) co_return;
      if (!stopped.isSuccess()) throw *stopped.failure();
      // A stop that was answered but not granted is no proof, so it takes the same way out as a
      // failure.
      if (!stopped.value()) throw adjustmentControllerFailure("BILL_ADJUSTMENT_UNCONFIRMED");
    } else {
      CheckoutTask<CheckoutBill> looking = repository->lookupBillAdjustment(command, *context);
      const CheckoutResult<CheckoutBill> receipt = co_await looking;
      if (!mayGoOn()) co_return;
      if (!receipt.isSuccess()) throw *receipt.failure();
      adjusted = receipt.value();
    }
    // The journal is read again because the command may have been resolved or replaced while the
    // service was answering; acknowledging without this could close the wrong state of affairs.
    QCoro::Task<> again = requireOriginal(journal, command);
    co_await again;
    if (!mayGoOn()) co_return;
    QCoro::Task<> acknowledging =
        journal->acknowledge(command.scopeKey(), command.idempotencyKey());
    co_await acknowledging;
    if (!mayGoOn()) co_return;
    // Published after the acknowledgement, so a finished dialog does not leave an unresolved entry
    // behind. A stop carries no bill, a lookup carries the adjusted one.
    publish(stop ? stateOf(Phase::stopped, orderId) : stateOf(Phase::done, orderId, adjusted));
    co_return;
  } catch (...) {
    // Whatever the service or the journal said, the outcome stays unknown.
  }
  if (!stillCurrent()) co_return;
  publish(unconfirmed());
}

}  // namespace pos

#include "moc_bill_adjustment_controller.cpp"
