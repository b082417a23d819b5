// Collecting each share of a split through the journalled collection path: the key of a share
// is made once and kept until its outcome is known, a lost answer is settled by that key, and
// a share confirmed paid stays paid.
#include <QPointer>
#include <chrono>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/checkout/application/original_collection_retry.h"
#include "apps/pos/features/checkout/application/tip_selection_controller.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/collection_request.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog_parts.h"
#include "apps/pos/features/checkout/presentation/tip_selection_dialog.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"

namespace pos {
namespace {

// Upper bound on how long collectSteps waits for the tip dialog. An empty result from that wait
// ends the press like a dismissed dialog: paying is cleared, no error is shown and nothing has
// been journalled.
constexpr auto kSplitTipWait = std::chrono::hours(24);

}  // namespace

// --- Small actions of the collecting view

bool RealSplitDialog::currentSharePending() const {
  // A share counts as pending while shareCollectionKeys holds a key under its identity, so the
  // answer follows the share and not its position. An index outside the list gives false, which
  // lets callers do their own range check afterwards.
  const int at = state_.currentIndex;
  if (at < 0 || at >= state_.shares.size()) return false;
  return state_.shareCollectionKeys.contains(splitShareIdentity(state_.shares[at]));
}

// Resets the tender to exactly the current share's amount, without any tip. It writes state_
// directly instead of going through mutate, and does nothing when no share is selected.
void RealSplitDialog::syncReceivedInput() {
  const int at = state_.currentIndex;
  if (at < 0 || at >= state_.shares.size()) return;
  state_.tender = CashTenderState::exact(state_.shares[at].amountMinor, currency());
}

void RealSplitDialog::selectShare(int index) {
  // While the current share has a key, its payment may already have gone through, so the cashier
  // cannot move to another share until that attempt is settled.
  if (closed_ || state_.paying || currentSharePending()) return;
  if (index < 0 || index >= state_.shares.size() || state_.shares[index].paid) return;
  mutate([&](RealSplitState& s) {
    s.currentIndex = index;
    // The method and tender were chosen for the previous share's amount, so carrying them over
    // could pass the cash check against the wrong sum.
    s.method.reset();
    s.tender.reset();
    s.finalChangeMinor = 0;
    s.errorText.clear();
  });
}

void RealSplitDialog::selectMethod(const CheckoutPaymentMethod& method) {
  // A pending share keeps the method it was sent with. Changing it here would make the view
  // disagree with the journalled command.
  if (closed_ || state_.paying || currentSharePending()) return;
  const int at = state_.currentIndex;
  if (at < 0 || at >= state_.shares.size()) return;
  const qint64 amount = state_.shares[at].amountMinor;
  const QString money = currency();
  mutate([&](RealSplitState& s) {
    s.method = method;
    // Cash starts as an exact tender, so the cashier can confirm without typing. Other methods
    // carry no tender, and collectSteps and the confirm button skip the cover check for them.
    s.tender = method.isCash()
                   ? std::optional<CashTenderState>(CashTenderState::exact(amount, money))
                   : std::nullopt;
    s.errorText.clear();
  });
}

void RealSplitDialog::updateCashInput(const QString& text) {
  if (closed_) return;
  const int at = state_.currentIndex;
  // An existing tender's due amount wins over the share's amount because collectSteps may have
  // raised it by a tip. With a share of 2000 and a tip of 300 the tender is due 2300, and typing
  // must keep measuring against 2300.
  const qint64 due = state_.tender                            ? state_.tender->dueMinor
                     : (at >= 0 && at < state_.shares.size()) ? state_.shares[at].amountMinor
                                                              : 0;
  // Read before the text is cleared: a visible error can only be taken away by a full render,
  // while ordinary typing takes the lighter path below.
  const bool hadError = !state_.errorText.isEmpty();
  state_.tender = CashTenderState::fromInput(due, text, currency());
  state_.errorText.clear();
  // Typing keeps the panel and its caret: only what depends on the tender is refreshed.
  if (hadError) {
    render();
    return;
  }
  if (auto* panel = view_ ? view_->findChild<CashTenderPanel*>("split-cash-tender") : nullptr)
    panel->setState(*state_.tender);
  // This repeats the confirm rule by hand because no render follows. A method is needed, no
  // payment may be running, returnEditKey must be empty, and cash must cover the amount due.
  if (auto* confirm = view_ ? view_->findChild<QAbstractButton*>("split-confirm-payment") : nullptr)
    confirm->setEnabled(state_.method && !state_.paying && state_.returnEditKey.isEmpty() &&
                        (!state_.method->isCash() || state_.tender->covers()));
}

// Starts the collection without waiting for it. Progress and errors come back through state_, and
// collectSteps repeats these guards before it sets paying.
void RealSplitDialog::collectCurrent() {
  if (closed_ || state_.paying) return;
  cashierStartDetached(collectSteps(this));
}

void RealSplitDialog::editFiscalRecipient() {
  // Without an invoice on offer there is no recipient to edit. The paying guard keeps the
  // recipient from changing while a request that carries it is being built or sent.
  if (closed_ || state_.paying || !state_.fiscalPolicy || !state_.fiscalPolicy->invoiceAvailable)
    return;
  cashierStartDetached(editRecipientSteps(this));
}

// Leaves the payment-complete view using what settleOutcome stored: splitFinished closes the
// dialog, a valid nextIndex opens that share for collecting, and an index outside the list moves
// to the done phase.
void RealSplitDialog::acknowledgeCurrentPayment() {
  if (closed_) return;
  if (state_.splitFinished) {
    closeWithoutResult();
    return;
  }
  mutate([](RealSplitState& s) {
    if (s.nextIndex < 0 || s.nextIndex >= s.shares.size()) {
      s.phase = RealSplitPhase::done;
      return;
    }
    s.currentIndex = s.nextIndex;
    s.nextIndex = -1;
    s.splitFinished = false;
    // Everything belonging to the share just paid is cleared before collecting resumes, including
    // its receipt and change, so the next share starts with no method chosen.
    s.method.reset();
    s.tender.reset();
    s.finalChangeMinor = 0;
    s.paidMethodName.clear();
    s.receipt.reset();
    s.phase = RealSplitPhase::collecting;
  });
}

// Passes retry as true, so the saved request may be sent again under its own key.
// checkSavedCollection below passes false and only looks the outcome up.
void RealSplitDialog::retryCurrentOriginal() {
  if (closed_ || state_.paying || !state_.collectionCommand) return;
  mutate([](RealSplitState& s) { s.phase = RealSplitPhase::recovery; });
  cashierStartDetached(checkSavedCollectionSteps(this, true));
}

void RealSplitDialog::checkSavedCollection() {
  if (closed_) return;
  cashierStartDetached(checkSavedCollectionSteps(this, false));
}

// Ends a step whose repository or run is no longer the dialog's. It releases the busy flags
// without an error text, since the result does not concern what is now on screen, and leaves keys
// and the held command untouched.
void RealSplitDialog::stopStaleStep() {
  mutate([](RealSplitState& s) {
    s.paying = false;
    s.submitting = false;
  });
}

// Ends a press with a message while staying in the current phase. Share keys are left as they are,
// so a pending share remains pending.
void RealSplitDialog::stopCollecting(const QString& message) {
  mutate([&](RealSplitState& s) {
    s.paying = false;
    s.errorText = message;
  });
}

// Tells whether the command is still the one this dialog holds: same repository, key, scope and
// sealed request, with the present context in that scope too. The shift is left out on purpose of
// this test, because looking up an outcome does not depend on it.
bool RealSplitDialog::heldCollection(const std::shared_ptr<CheckoutRepository>& repository,
                                     const CollectionCommand& command) const {
  if (closed_ || !repository || repository != this->repository()) return false;
  const std::optional<CollectionCommand>& held = state_.collectionCommand;
  if (!held || held->key != command.key || held->scope != command.scope ||
      held->sealedRequest != command.sealedRequest)
    return false;
  const auto context = commandContext();
  return context && context->scope() == command.scope;
}

// The stricter test for sending. On top of heldCollection it wants an open shift equal to the
// command's shift, the same session currency and, once the request has been opened, the same
// terminal. A null request skips only the terminal check.
bool RealSplitDialog::currentCollection(const std::shared_ptr<CheckoutRepository>& repository,
                                        const CollectionCommand& command,
                                        const CollectionRequest* request) const {
  if (!heldCollection(repository, command)) return false;
  const auto context = commandContext();
  if (!context || context->shiftId() < 1 || context->shiftId() != command.shiftId) return false;
  if (request && request->terminalId() != context->terminalId()) return false;
  const auto session =
      services_.settlement.controller.session ? services_.settlement.controller.session() : nullptr;
  return session && session->currency == command.currency;
}

OriginalCollectionRetry RealSplitDialog::collectionRetry(
    QPointer<RealSplitDialog> self, std::shared_ptr<CheckoutRepository> repository,
    const CollectionCommand& command) {
  // The two checks give the retry different rights: belongs covers a lookup, sendable covers
  // sending again. Both capture a QPointer and copies, so they answer false once the dialog is
  // gone instead of touching it.
  OriginalCollectionRetry::Checks checks;
  checks.belongs = [self, repository, command] {
    return self && self->heldCollection(repository, command);
  };
  checks.sendable = [self, repository, command](const CollectionRequest* request) {
    return self && self->currentCollection(repository, command, request);
  };
  return OriginalCollectionRetry(
      repository, self ? self->services_.settlement.controller.requestStore : nullptr,
      std::move(checks));
}

// Reports an expired sign-in together with the session scope the failure came from. The handler is
// outside code that may close the dialog, which is why callers test self and closed_ again right
// after this call.
void RealSplitDialog::noteUnauthorized(const std::optional<CheckoutFailure>& failure) const {
  const auto& unauthorized = services_.settlement.controller.handleUnauthorized;
  if (failure && failure->kind() == CheckoutFailureKind::unauthenticated && unauthorized)
    unauthorized(failure->sessionScope());
}

// --- The invoice recipient

QCoro::Task<bool> RealSplitDialog::ensureFiscalRecipient(QPointer<RealSplitDialog> self) {
  // Returns true when collecting may go on. Without an invoice on offer there is nothing to ask,
  // so the answer is true at once.
  const std::optional<CheckoutFiscalPolicy> policy = self->state_.fiscalPolicy;
  if (!policy || !policy->invoiceAvailable) co_return true;
  // An earlier confirmation is reused for later shares. If the policy requires an identity, a
  // confirmation without a recipient is not enough and the question is put again.
  if (self->state_.fiscalRecipientConfirmed &&
      (!policy->identityRequired || self->state_.fiscalRecipient))
    co_return true;
  const auto ask = self->services_.settlement.fiscalRecipient;
  if (!ask) {
    // No way to ask means the share cannot be collected. The reason is shown here because
    // collectSteps only clears paying when it gets false.
    const QString why =
        settlementUnavailableText(self->langCode(), SettlementNeighbour::fiscalRecipient);
    self->mutate([&](RealSplitState& s) { s.errorText = why; });
    co_return false;
  }
  const std::optional<CheckoutFiscalRecipient> initial = self->state_.fiscalRecipient;
  auto asking = ask(self.data(), self->langCode(), *policy, initial);
  const FiscalRecipientSelection selection = co_await std::move(asking);
  // The dialog may have been destroyed or closed while the question was open, so self is tested
  // before any state is touched. A dismissed question changes nothing.
  if (!self || self->closed_ || !selection.confirmed) co_return false;
  self->mutate([&](RealSplitState& s) {
    s.fiscalRecipientConfirmed = true;
    s.fiscalRecipient = selection.recipient;
  });
  // Confirming without a recipient is enough unless the policy requires an identity. In that case
  // collecting stops, although the confirmation itself has been recorded.
  co_return !policy->identityRequired || selection.recipient.has_value();
}

// Opens the recipient question even when one was confirmed before, starting from the stored
// recipient. Dismissing it keeps the old choice.
QCoro::Task<> RealSplitDialog::editRecipientSteps(QPointer<RealSplitDialog> self) {
  const auto ask = self->services_.settlement.fiscalRecipient;
  const std::optional<CheckoutFiscalPolicy> policy = self->state_.fiscalPolicy;
  if (!ask || !policy) co_return;
  const std::optional<CheckoutFiscalRecipient> initial = self->state_.fiscalRecipient;
  auto asking = ask(self.data(), self->langCode(), *policy, initial);
  const FiscalRecipientSelection selection = co_await std::move(asking);
  if (!self || self->closed_ || !selection.confirmed) co_return;
  self->mutate([&](RealSplitState& s) {
    s.fiscalRecipientConfirmed = true;
    s.fiscalRecipient = selection.recipient;
    s.errorText.clear();
  });
}

// --- Collecting the current share

QCoro::Task<> RealSplitDialog::collectSteps(QPointer<RealSplitDialog> self) {
  // Order matters from here on: recipient, pending check, tip, journal, then sending. Nothing is
  // sent before the request is in the journal, and a share that already has a key leaves at the
  // pending check.
  if (!self || self->closed_ || self->state_.paying) co_return;
  // The repository is pinned for the whole press. After a wait it is compared with the dialog's
  // present one, and a difference ends the step as stale.
  const std::shared_ptr<CheckoutRepository> repository = self->repository();
  const int index = self->state_.currentIndex;
  if (!repository || !self->state_.method || index < 0 || index >= self->state_.shares.size())
    co_return;
  // Copied, because state_.shares may change during the waits below while this press must keep
  // working on one amount and one payer.
  const SplitPayerShare share = self->state_.shares[index];
  // A share with its own bill is paid on that bill, otherwise on the dialog's bill. Zero means
  // there is no bill to pay, and the press ends.
  const qint64 billId =
      share.billId >= 1 ? share.billId : (self->state_.bill ? self->state_.bill->id : 0);
  if (billId == 0) co_return;
  const CheckoutPaymentMethod method = *self->state_.method;
  const QString money = self->currency();
  const auto shortOf = [&self, &money](qint64 amount) {
    return self->text("split.cash_insufficient", {{"amount", formatMoneyMinor(amount, money)}});
  };
  if (method.isCash()) {
    // This first cash check runs before paying is set and before any question is asked. It
    // measures the tender as it stands. Once the tip is known, the cash is checked again.
    const std::optional<CashTenderState>& tender = self->state_.tender;
    if (!tender || !tender->covers() || !tender->receivedMinor) {
      const QString message = shortOf(share.amountMinor);
      self->mutate([&](RealSplitState& s) { s.errorText = message; });
      co_return;
    }
  }
  // Set before the first co_await, so a second press while a question is open is turned away by
  // the guards.
  self->mutate([](RealSplitState& s) {
    s.paying = true;
    s.errorText.clear();
  });
  const Run run = self->currentRun();
  const auto stop = [&self](const QString& message) { self->stopCollecting(message); };
  {
    auto ensuring = ensureFiscalRecipient(self);
    const bool recipient = co_await std::move(ensuring);
    if (!self || self->closed_) co_return;
    if (!recipient) {
      // No message is set here: a missing recipient question has already written its own text, and
      // a dismissed one needs none.
      self->mutate([](RealSplitState& s) { s.paying = false; });
      co_return;
    }
    if (self->repository() != repository) {
      self->stopStaleStep();
      co_return;
    }
  }
  // A pending share must not get a second request. Its old key is asked about instead, and the
  // tip, key and journal steps below are skipped.
  if (self->currentSharePending()) {
    auto settling = querySavedShare(self, run, index, billId, method);
    co_await std::move(settling);
    co_return;
  }

  // The payer is named only when several payers share one bill. In a bill family the payment is
  // tied to the share's bill, so the payer stays empty.
  const std::optional<qint64> payerId = share.payerId >= 1 && !self->state_.usesBillFamily()
                                            ? std::optional<qint64>(share.payerId)
                                            : std::nullopt;
  const QString changed = self->text("tipping.changed");
  qint64 tip = 0;
  bool tipped = false;
  if (method.tippingAvailable && method.supportsTipCollection()) {
    const SettlementControllerOptions& options = self->services_.settlement.controller;
    // The scope and shift are remembered before the dialog opens, so that the same pair can be
    // demanded after the waits.
    const auto before = self->commandContext();
    if (!before || before->shiftId() < 1) {
      stop(changed);
      co_return;
    }
    TipSelectionTarget target;
    target.billId = billId;
    target.orderId = 0;
    target.payerId = payerId;
    target.method = method;
    // The tip is chosen on the share's own amount. It is added only after the preview has been
    // revalidated.
    target.mealAmountMinor = share.amountMinor;
    target.currency = money;
    target.scopeKey = before->scope();
    target.shiftId = before->shiftId();
    TipSelectionDialog* dialog = showTipSelectionDialog(self.data(), self->langCode(), target,
                                                        options.repository, options.context);
    auto waiting = posSignalOrTimeout(dialog, &TipSelectionDialog::chosen, kSplitTipWait);
    const auto chosen = co_await waiting;
    if (!self || self->closed_) co_return;
    if (self->repository() != repository) {
      self->stopStaleStep();
      co_return;
    }
    if (!chosen || !std::get<0>(*chosen)) {
      self->mutate([](RealSplitState& s) { s.paying = false; });
      co_return;
    }
    // The dialog may have been open for a long time, so its preview is checked again with the
    // repository and must still match this bill, currency, share amount, method and payer. The 0
    // is the same order id that the target was given.
    auto revalidating = revalidatePaymentPreview(repository, *std::get<0>(*chosen));
    const CheckoutResult<CheckoutPaymentPreview> revalidated = co_await std::move(revalidating);
    if (!self || self->closed_) co_return;
    if (self->repository() != repository) {
      self->stopStaleStep();
      co_return;
    }
    if (!revalidated.isSuccess() ||
        !revalidated.value().matchesTarget(billId, money, share.amountMinor, method, 0, payerId)) {
      stop(changed);
      co_return;
    }
    // A shift change or a different scope during the waits would book the payment in the wrong
    // place, so the press stops and the cashier starts again.
    const auto after = self->commandContext();
    if (!after || after->scope() != before->scope() || after->shiftId() != before->shiftId()) {
      stop(changed);
      co_return;
    }
    // The revalidated tip is used, not the one in the dialog's answer.
    tip = revalidated.value().tipAmountMinor;
    tipped = true;
  }
  // The sum charged is share plus tip: 2000 and 300 make 2300. The key text, the cash check and
  // the command below all use this sum.
  const qint64 amount = share.amountMinor + tip;
  std::optional<qint64> received;
  if (method.isCash()) {
    const QString input = self->state_.tender ? self->state_.tender->inputText : QString();
    // The typed text is measured again with the tip included. An input worth 2000 covers a share
    // of 2000 but not the 2300 due after a tip of 300, so the press stops with the shortfall text
    // and the raised tender stays on screen.
    const CashTenderState tender = CashTenderState::fromInput(amount, input, money);
    self->mutate([&](RealSplitState& s) { s.tender = tender; });
    if (!tender.covers()) {
      stop(shortOf(amount));
      co_return;
    }
    received = tender.receivedMinor;
  }
  const QString identity = splitShareIdentity(share);
  QString key = self->state_.shareCollectionKeys.value(identity);
  if (key.isEmpty()) {
    // A new key is made only when the share has none. For bill 41, method 3 and amount 2300 the
    // text handed over is split-payment-41-3-2300.
    key = createPosIdempotencyKey(
        QStringLiteral("split-payment-%1-%2-%3").arg(billId).arg(method.id).arg(amount));
    // From this line the share counts as pending. The key is taken back only where no attempt
    // stands behind it or its outcome is known.
    self->mutate([&](RealSplitState& s) { s.shareCollectionKeys.insert(identity, key); });
  }

  std::optional<CollectionCommand> stored;
  // A missing context, shift or store and a failed write all end the same way, as an empty stored
  // command. The request has not been sent at this point, so each of them can be answered with a
  // fresh start.
  try {
    const auto context = self->commandContext();
    const auto store = self->services_.settlement.controller.requestStore;
    if (!context || context->shiftId() < 1 || !store)
      throw PosStateError(QStringLiteral("Collection context unavailable"));
    CollectionCommand command;
    command.key = key;
    command.scope = context->scope();
    command.orderId = self->state_.order ? self->state_.order->id : 0;
    command.billId = billId;
    command.targetType = CollectionTargetType::settlementBill;
    command.shiftId = context->shiftId();
    command.method = method;
    command.amountMinor = amount;
    command.currency = money;
    command.settlementBillPayerId = payerId;
    command.receivedAmountMinor = received;
    command.tipAmountMinor = tip;
    // The contract is named whenever the tip step was passed, even with a chosen tip of zero.
    // Methods without that step leave the field alone.
    if (tipped) command.moneyContract = QStringLiteral("tips_v1");
    const CollectionRequest request =
        CollectionRequest::original(command, self->state_.fiscalRecipient, context->terminalId());
    // The request is journalled before it is sent. If the program stops between the two, the key
    // and the request can still be found and settled.
    auto preparing = store->prepare(request);
    stored = co_await std::move(preparing);
  } catch (...) {
    stored.reset();
  }
  if (!self || self->closed_) co_return;
  if (!stored) {
    // Nothing was written, so nothing is pending: the next press starts afresh.
    const QString notSaved = self->text("split.collection_not_saved");
    self->mutate([&](RealSplitState& s) {
      s.shareCollectionKeys.remove(identity);
      s.paying = false;
      s.errorText = notSaved;
    });
    co_return;
  }
  // The request is journalled but not sent. The share's key stays in place, so the attempt is not
  // forgotten.
  if (self->repository() != repository) {
    self->stopStaleStep();
    co_return;
  }
  // Held even when the journal returned another attempt, because the recovery view works on
  // collectionCommand and needs that older one to ask about.
  self->mutate([&](RealSplitState& s) { s.collectionCommand = stored; });
  // With the right key but a changed shift, scope or currency, the key is kept and the share stays
  // pending. Both cases go to recovery without sending.
  if (stored->key != key || !self->currentCollection(repository, *stored, nullptr)) {
    self->mutate([&](RealSplitState& s) {
      // The journal kept an older attempt and not this key: nothing stands behind it.
      if (stored->key != key) s.shareCollectionKeys.remove(identity);
      s.paying = false;
      s.phase = RealSplitPhase::recovery;
    });
    co_return;
  }
  auto sending = sendOriginal(self, run, index, billId, method);
  co_await std::move(sending);
}

// Sends the journalled request of a new attempt under its key.
QCoro::Task<> RealSplitDialog::sendOriginal(QPointer<RealSplitDialog> self, Run run, int index,
                                            qint64 billId, CheckoutPaymentMethod method) {
  const std::shared_ptr<CheckoutRepository> repository = run.repository;
  const QString unconfirmed = self->text("settlement.collection_unconfirmed");
  // An attempt that is no longer the dialog's own is never reported in place.
  const auto toRecovery = [&self, &repository, &unconfirmed](bool withText) {
    if (!self || self->closed_) return;
    if (self->repository() != repository) {
      self->stopStaleStep();
      return;
    }
    // Neither the key nor the held command is cleared, so recovery can still ask about the
    // attempt.
    self->mutate([&](RealSplitState& s) {
      s.paying = false;
      s.phase = RealSplitPhase::recovery;
      if (withText) s.errorText = unconfirmed;
    });
  };
  // Copied, so that the checks after each wait can compare what the dialog holds now with what
  // this step set out to send.
  const CollectionCommand command = *self->state_.collectionCommand;
  std::optional<CollectionRequest> request;
  try {
    // The request is read back from the store instead of being rebuilt, so what goes out is what
    // was journalled.
    const auto store = self->services_.settlement.controller.requestStore;
    auto opening = store->open(command);
    request = co_await std::move(opening);
  } catch (...) {
    request.reset();
  }
  if (!self || self->closed_) co_return;
  if (!request) {
    toRecovery(true);
    co_return;
  }
  // Last check before money can move. The opened request is passed in as well, which adds the
  // terminal comparison that collectSteps could not make with a null request.
  if (!self->currentCollection(repository, command, &*request)) {
    toRecovery(true);
    co_return;
  }
  auto paying = repository->createOriginalPayment(*request);
  const CheckoutResult<CheckoutPaymentReceipt> answer = co_await std::move(paying);
  if (!self || self->closed_) co_return;
  // An answer that arrives after the shift, scope or held command has changed is not shown here,
  // not even a success. The attempt stays journalled and recovery asks for its outcome.
  if (!self->currentCollection(repository, command, &*request)) {
    toRecovery(false);
    co_return;
  }
  std::optional<CheckoutPaymentReceipt> receipt;
  if (answer.isSuccess()) {
    receipt = answer.value();
  } else {
    const CheckoutFailure failure = *answer.failure();
    self->noteUnauthorized(failure);
    if (!self || self->closed_) co_return;
    // Every other failure leaves the outcome open: the key stays and is asked about next.
    if (!checkoutRefusedForGood(failure)) {
      // An empty receipt makes settleOutcome keep the key and show the unconfirmed text.
      auto settling = settleOutcome(self, run, index, billId, method, std::nullopt);
      co_await std::move(settling);
      co_return;
    }
    // The refusal is journalled before the key is dropped. If that write fails,
    // acknowledgeCollection moves to recovery with the key still in place, and this step ends.
    auto refusing = acknowledgeCollection(self, failure);
    const bool acknowledged = co_await std::move(refusing);
    if (!self || self->closed_ || !acknowledged) co_return;
    // Refused for good: the next attempt of this share gets a new key.
    const QString identity = splitShareIdentity(self->state_.shares.value(index));
    const QString message = self->failureText(failure);
    self->mutate([&](RealSplitState& s) {
      s.shareCollectionKeys.remove(identity);
      s.paying = false;
      s.errorText = message;
    });
    co_return;
  }
  auto settling = settleOutcome(self, run, index, billId, method, receipt);
  co_await std::move(settling);
}

// A share whose attempt is pending: only the service is asked, under the attempt's key.
QCoro::Task<> RealSplitDialog::querySavedShare(QPointer<RealSplitDialog> self, Run run, int index,
                                               qint64 billId, CheckoutPaymentMethod method) {
  const SplitPayerShare share = self->state_.shares[index];
  const QString key = self->state_.shareCollectionKeys.value(splitShareIdentity(share));
  const std::optional<CollectionCommand> held = self->state_.collectionCommand;
  // The key alone is not enough to ask with: the lookup needs the command saved under it. Without
  // a match the share stays pending and only the message is shown.
  if (!held || held->key != key) {
    self->stopCollecting(self->text("settlement.collection_unconfirmed"));
    co_return;
  }
  OriginalCollectionRetry original = collectionRetry(self, run.repository, *held);
  // Uses check and not run, so pressing the button on a pending share looks up the outcome without
  // sending the request again.
  auto asking = original.check(*held);
  const OriginalCollectionOutcome outcome = co_await std::move(asking);
  if (!self || self->closed_) co_return;
  if (!self->live(run)) {
    self->stopStaleStep();
    co_return;
  }
  self->noteUnauthorized(outcome.failure);
  if (!self || self->closed_) co_return;
  if (outcome.abandonable) {
    // Neither to be proven nor to be sent again from here: the recovery view offers the abandon.
    const QString unconfirmed = self->text("settlement.collection_unconfirmed");
    self->mutate([&](RealSplitState& s) {
      s.paying = false;
      s.errorText = unconfirmed;
      // Offering the key here is what allows askAbandon to go ahead.
      s.abandonableKey = held->key;
      s.phase = RealSplitPhase::recovery;
    });
    co_return;
  }
  auto settling = settleOutcome(self, run, index, billId, method, outcome.receipt);
  co_await std::move(settling);
}

QCoro::Task<> RealSplitDialog::settleOutcome(QPointer<RealSplitDialog> self, Run run, int index,
                                             qint64 billId, CheckoutPaymentMethod method,
                                             std::optional<CheckoutPaymentReceipt> receipt) {
  // This is a reference into state_, and acknowledgeCollection resets the optional behind it. It
  // must not be read after that call.
  const std::optional<CollectionCommand>& command = self->state_.collectionCommand;
  // A receipt counts only when it is confirmed and matches the held command, so an answer
  // belonging to another payment cannot mark this share paid.
  if (!receipt || !splitReceiptConfirmed(*receipt) || !command || !command->matches(*receipt)) {
    // The key stays: the next press asks the service again and never pays twice.
    self->stopCollecting(self->text("settlement.collection_unconfirmed"));
    co_return;
  }
  {
    // The journal must record the outcome before the share is marked. If it cannot, the share
    // stays unpaid with its key, and the dialog is already in recovery.
    auto acknowledging = acknowledgeCollection(self);
    if (!co_await std::move(acknowledging)) co_return;
  }
  if (!self || self->closed_ || index >= self->state_.shares.size()) co_return;
  const QString identity = splitShareIdentity(self->state_.shares[index]);
  // Dropping the key and marking the share paid happen in one mutate, so the share is not seen as
  // unpaid and free to collect in between.
  self->mutate([&](RealSplitState& s) {
    s.shareCollectionKeys.remove(identity);
    s.finalChangeMinor = method.isCash() ? receipt->changeDueMinor : 0;
    s.shares[index].paid = true;
    s.shares[index].paymentTransactionId = receipt->id;
  });
  const std::shared_ptr<CheckoutRepository> repository = run.repository;
  // Reads the bill again to refresh the totals. A failed read is tolerated: the receipt has
  // already settled the share.
  auto reading = repository->getBill(billId);
  const CheckoutResult<CheckoutBill> bill = co_await std::move(reading);
  if (!self || self->closed_) co_return;
  if (!self->sameRuntime(repository)) {
    self->stopStaleStep();
    co_return;
  }
  bool finished = false;
  int next = -1;
  self->mutate([&](RealSplitState& s) {
    if (bill.isSuccess()) {
      // A bill read back that does not show this payment yet leaves the share paid.
      if (!s.usesBillFamily()) s.bill = bill.value();
    }
    if (s.usesBillFamily()) {
      // The family total is counted from the shares themselves. With 3000 paid, 2000 unpaid and
      // 1500 paid it comes to 4500.
      qint64 paid = 0;
      for (const SplitPayerShare& share : s.shares) paid += share.paid ? share.amountMinor : 0;
      s.familyPaidMinor = paid;
    } else if (s.bill) {
      splitMarkSharesFromBillPayers(s.shares, *s.bill);
    }
    next = s.firstUnpaidIndex();
    // A family is finished when no share is left unpaid. A single bill is also finished once the
    // paid sum reaches its total, even if a share is still unmarked.
    finished = s.usesBillFamily() ? next == -1 : next == -1 || s.paidMinor() >= s.totalMinor();
  });
  if (finished) {
    auto finishing = finishPaidSplit(self, repository);
    co_await std::move(finishing);
    if (!self || self->closed_) co_return;
    if (!self->sameRuntime(repository)) {
      self->stopStaleStep();
      co_return;
    }
  } else {
    self->publishLoadedBill();
    // The table's card shows what is left to pay once the tables are read again.
    if (const std::shared_ptr<SettlementCashier> cashier =
            self->services_.settlement.controller.cashier)
      cashierStartDetached(cashier->refreshTables());
  }
  // Only now is paying cleared, after the closing or publishing work, so the next share cannot be
  // started while that work is running.
  self->mutate([&](RealSplitState& s) {
    s.paying = false;
    s.paidMethodName = method.name;
    s.receipt = receipt;
    s.nextIndex = next;
    s.splitFinished = finished;
    s.phase = RealSplitPhase::paymentComplete;
  });
}

QCoro::Task<bool> RealSplitDialog::acknowledgeCollection(QPointer<RealSplitDialog> self,
                                                         std::optional<CheckoutFailure> refusal) {
  // Records the outcome in the store, as a refusal when one is given and otherwise as a payment,
  // then lets go of the command. True means both happened. On false the caller must stop, because
  // the state has been handled here where needed.
  if (!self->state_.collectionCommand) co_return false;
  const CollectionCommand command = *self->state_.collectionCommand;
  bool acknowledged = true;
  try {
    const auto store = self->services_.settlement.controller.requestStore;
    if (!store) throw PosStateError(QStringLiteral("Collection store unavailable"));
    if (refusal) {
      const auto& read = self->services_.settlement.controller.session;
      // Without a session the staff number is left blank and the refusal is still recorded.
      const auto session = read ? read() : nullptr;
      CollectionRefusalRecord record =
          collectionRefusalRecordOf(session ? session->staffNo : QString(), *refusal);
      auto refusing = store->refuse(command, std::move(record));
      co_await std::move(refusing);
    } else {
      auto acknowledging = store->acknowledge(command);
      co_await std::move(acknowledging);
    }
  } catch (...) {
    acknowledged = false;
  }
  if (!self || self->closed_) co_return false;
  // The command stays held after a failed write, so recovery can settle the same attempt once
  // more.
  if (!acknowledged) {
    const QString unconfirmed = self->text("settlement.collection_unconfirmed");
    self->mutate([&](RealSplitState& s) {
      s.paying = false;
      s.phase = RealSplitPhase::recovery;
      s.errorText = unconfirmed;
    });
    co_return false;
  }
  // The record has been written, but the dialog now works in another scope, so its state is not
  // changed on the strength of this command.
  const auto context = self->commandContext();
  if (!context || context->scope() != command.scope) {
    self->stopStaleStep();
    co_return false;
  }
  // The abandon offer goes together with the command, since a settled attempt must not be
  // abandoned afterwards.
  self->mutate([](RealSplitState& s) {
    s.collectionCommand.reset();
    s.abandonableKey.reset();
  });
  co_return true;
}

// --- The saved attempt of the recovery view

QCoro::Task<> RealSplitDialog::checkSavedCollectionSteps(QPointer<RealSplitDialog> self,
                                                         bool retry) {
  if (!self || self->closed_ || self->state_.paying || !self->state_.collectionCommand) co_return;
  const std::shared_ptr<CheckoutRepository> repository = self->repository();
  const CollectionCommand command = *self->state_.collectionCommand;
  const auto context = self->commandContext();
  // A command from another scope is not asked about under the present sign-in.
  if (!repository || !context || context->scope() != command.scope) co_return;
  self->mutate([](RealSplitState& s) {
    s.paying = true;
    s.abandonFailureText.clear();
  });
  // Taken after paying is set. The run is compared after the wait, so an answer for an earlier run
  // is dropped.
  const Run run = self->currentRun();
  // The lookup proves a payment in any shift; only sending again needs the original one.
  OriginalCollectionRetry original = collectionRetry(self, repository, command);
  // The optional lets one variable hold the task from either branch. It is filled once and awaited
  // once.
  std::optional<QCoro::Task<OriginalCollectionOutcome>> asking;
  if (retry) {
    asking.emplace(original.run(command));
  } else {
    asking.emplace(original.check(command));
  }
  const OriginalCollectionOutcome outcome = co_await std::move(*asking);
  if (!self || self->closed_) co_return;
  if (!self->live(run)) {
    self->stopStaleStep();
    co_return;
  }
  self->noteUnauthorized(outcome.failure);
  if (!self || self->closed_) co_return;
  // A final refusal is an outcome too: it closes the attempt instead of leaving it open for
  // another check.
  if (outcome.refused && outcome.failure) {
    auto ending = endRefusedCollection(self, *outcome.failure);
    co_await std::move(ending);
    co_return;
  }
  if (!outcome.receipt || !splitReceiptConfirmed(*outcome.receipt)) {
    const QString unconfirmed = self->text("settlement.collection_unconfirmed");
    self->mutate([&](RealSplitState& s) {
      s.paying = false;
      s.errorText = unconfirmed;
      // Written on each unproven outcome, so an offer from an earlier check disappears when the
      // attempt can no longer be abandoned.
      s.abandonableKey = outcome.abandonable ? std::optional<QString>(command.key) : std::nullopt;
    });
    co_return;
  }
  {
    auto acknowledging = acknowledgeCollection(self);
    if (!co_await std::move(acknowledging)) co_return;
  }
  const CheckoutPaymentReceipt receipt = *outcome.receipt;
  // The method name comes from the saved command, because the recovery view may have no method
  // selected.
  self->mutate([&](RealSplitState& s) {
    s.paying = false;
    s.savedPaidMethodName = command.method.name;
    s.receipt = receipt;
  });
}

QCoro::Task<> RealSplitDialog::endRefusedCollection(QPointer<RealSplitDialog> self,
                                                    CheckoutFailure failure) {
  // Taken before acknowledgeCollection, which resets the command that holds it.
  const QString key =
      self->state_.collectionCommand ? self->state_.collectionCommand->key : QString();
  auto refusing = acknowledgeCollection(self, failure);
  if (!co_await std::move(refusing)) co_return;
  if (!self || self->closed_) co_return;
  // Ended: the next opening prepares the split afresh and a share takes a new key.
  const QString message = self->failureText(failure);
  self->mutate([&](RealSplitState& s) {
    // Searches by key because this step does not know which share the attempt belonged to. Taking
    // the iterator that erase returns keeps the loop valid after a removal.
    for (auto it = s.shareCollectionKeys.begin(); it != s.shareCollectionKeys.end();)
      it = it.value() == key ? s.shareCollectionKeys.erase(it) : std::next(it);
    s.paying = false;
  });
  // Comes last, when the refusal is journalled and the key is gone, so the failure view does not
  // leave a pending share behind.
  self->fail(message);
}

// --- The supervised abandon of a saved attempt with no other way out

void RealSplitDialog::askAbandon() {
  const auto check = services_.settlement.controller.managerCheck;
  if (closed_ || state_.paying || !state_.abandonableKey || !check) return;
  // The key is copied so that abandonSteps can tell whether the offer still concerns the same
  // attempt when the manager has been verified.
  const QString key = *state_.abandonableKey;
  QPointer<RealSplitDialog> self(this);
  showPosManagerCheckDialog(this, check, QString::fromLatin1(kCollectionAbandonPermission),
                            settlementAbandonText(langCode(), SettlementAbandonText::explanation),
                            [self, key](std::optional<PosVerifiedManager> manager) {
                              // The dialog may be gone by the time the check ends, and an empty
                              // manager means no approval. In both cases nothing is abandoned.
                              if (self && manager)
                                cashierStartDetached(abandonSteps(self, key, *manager));
                            });
}

QCoro::Task<> RealSplitDialog::abandonSteps(QPointer<RealSplitDialog> self, QString key,
                                            PosVerifiedManager manager) {
  // State may have moved on while the manager was being checked, so the offer is compared again,
  // and the verified manager must hold the abandon permission.
  if (!self || self->closed_ || self->state_.paying || self->state_.abandonableKey != key ||
      !manager.permissions.contains(QLatin1String(kCollectionAbandonPermission)))
    co_return;
  const SettlementControllerOptions& options = self->services_.settlement.controller;
  const auto context = self->commandContext();
  const std::shared_ptr<CollectionCommandJournal> journal = options.journal;
  const std::optional<CollectionCommand>& held = self->state_.collectionCommand;
  // The dialog may hold no command, and then the key alone names the attempt. A held command must
  // belong to the present scope.
  if (!context || !journal || (held && held->scope != context->scope())) co_return;
  const QString scope = context->scope();
  const auto session = options.session ? options.session() : nullptr;
  // The record names both the signed-in staff member and the approving manager, along with the
  // fixed reason.
  CollectionAbandonRecord record{session ? session->staffNo : QString(), manager.staffNo,
                                 QString::fromLatin1(kCollectionAbandonReason)};
  self->mutate([](RealSplitState& s) {
    s.paying = true;
    s.abandonFailureText.clear();
  });
  const Run run = self->currentRun();
  bool abandoned = true;
  try {
    auto abandoning = journal->abandon(scope, key, std::move(record));
    co_await std::move(abandoning);
  } catch (...) {
    abandoned = false;
  }
  if (!self || self->closed_) co_return;
  // A failed write leaves the attempt and its offer in place, so the abandon can be tried again.
  if (!abandoned) {
    const QString notSaved = self->text("split.collection_not_saved");
    self->mutate([&](RealSplitState& s) {
      s.paying = false;
      s.abandonFailureText = notSaved;
    });
    co_return;
  }
  if (!self->live(run)) {
    self->stopStaleStep();
    co_return;
  }
  // Reached only after the journal has accepted the abandon. Preparing earlier could meet the same
  // attempt again.
  self->prepareAgain();
}

QCoro::Task<> RealSplitDialog::handoffSteps(QPointer<RealSplitDialog> self,
                                            CollectionCommand command) {
  const auto handoff = self->services_.settlement.paymentHandoff;
  if (!handoff) co_return;
  auto showing = handoff(self.data(), command, self->langCode());
  // Completion of the handoff is not taken as proof of payment. It only starts a lookup, without
  // sending again, and that lookup decides the outcome.
  const bool completed = co_await std::move(showing);
  if (!self || self->closed_ || !completed) co_return;
  auto checking = checkSavedCollectionSteps(self, false);
  co_await std::move(checking);
}

}  // namespace pos
