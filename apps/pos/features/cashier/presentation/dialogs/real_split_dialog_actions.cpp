// Preparing and restoring a split, and the payer shares of an equal or by-amount split.
#include <QHash>
#include <memory>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/bill_adjustment/domain/bill_merge_command.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/checkout/application/command_scope_context_provider.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"

namespace pos {
namespace {

// The bills read during one restore, in reading order.
struct SplitBillReads {
  // The hash has no dependable order, so the list below keeps the order of reading;
  // restoreExistingBill picks the first bill that fits by it.
  QHash<qint64, CheckoutBill> byId;
  QList<qint64> order;
};

// Merges two id lists, the first taking precedence, and drops duplicates and ids below 1: {7, 3}
// and {3, 0, 9} give {7, 3, 9}.
QList<qint64> uniquePositive(const QList<qint64>& first, const QList<qint64>& second) {
  QList<qint64> out;
  for (const QList<qint64>* list : {&first, &second})
    for (qint64 id : *list)
      if (id > 0 && !out.contains(id)) out.append(id);
  return out;
}

// Reads a bill once per restore.
QCoro::Task<CheckoutResult<CheckoutBill>> readSplitBill(
    std::shared_ptr<SplitBillReads> reads, std::shared_ptr<CheckoutRepository> repository,
    qint64 billId) {
  // Only successful reads are remembered, so a failed bill would be asked for again.
  if (reads->byId.contains(billId))
    co_return CheckoutSuccess<CheckoutBill>{reads->byId.value(billId)};
  auto reading = repository->getBill(billId);
  CheckoutResult<CheckoutBill> bill = co_await std::move(reading);
  if (bill.isSuccess()) {
    reads->byId.insert(billId, bill.value());
    reads->order.append(billId);
  }
  co_return bill;
}

// The statuses that let a bill count as a share of a family; a voided bill is left out, and so is
// any status not named here.
bool splitFamilyStatus(const QString& status) {
  return status == QLatin1String("open") || status == QLatin1String("locked") ||
         status == QLatin1String("paid") || status == QLatin1String("refunded");
}

}  // namespace

void RealSplitDialog::prepareAgain() {
  if (closed_) return;
  // Done before the state is reset, so the old amount fields and their uids go together with the
  // shares they belong to.
  replaceShares({});
  itemPicker_.reset();
  state_ = RealSplitState{};
  // What the split is finished under is what it is prepared under now.
  scopeKey_.reset();
  shiftId_.reset();
  if (const auto context = commandContext()) {
    scopeKey_ = context->scope();
    shiftId_ = context->shiftId();
  }
  render();
  QPointer<RealSplitDialog> self(this);
  cashierStartDetached(prepare(self));
}

// Runs the steps and turns whatever they throw into the error view, so no exception leaves this
// detached task. The Run is taken once here and handed through the steps, which makes a change of
// session at any later point visible to live.
QCoro::Task<> RealSplitDialog::prepare(QPointer<RealSplitDialog> self) {
  if (!self || self->closed_) co_return;
  const Run run = self->currentRun();
  if (!run.repository) {
    self->fail(self->text("settlement.login_expired"));
    co_return;
  }
  QString problem;
  try {
    auto steps = prepareSteps(self, run);
    co_await std::move(steps);
  } catch (const PosError& error) {
    problem = error.message();
  } catch (const CheckoutFailure& failure) {
    // The text lookup needs the dialog's language, so it is skipped when the dialog is gone.
    if (self) problem = self->failureText(failure);
  } catch (const std::exception& error) {
    problem = QString::fromUtf8(error.what());
  } catch (...) {
    problem = QStringLiteral("Split preparation failed");
  }
  if (!problem.isEmpty() && self) self->fail(problem);
}

// Works down a fixed order: saved payment attempt, open shift, order, saved attempt again by bill,
// existing or new bill, agreement of the figures, fiscal policy, payment methods, and finally the
// view to begin with. Each result is stored in the state as soon as it is known, and a step whose
// result is already there is skipped.
QCoro::Task<> RealSplitDialog::prepareSteps(QPointer<RealSplitDialog> self, Run run) {
  // A step that finds the dialog closed stops; one that finds the session or scope changed
  // stops too, and the preparing view then offers Close.
  const auto stillHere = [&self, &run]() {
    // A closed dialog has nothing left to show, while a changed session leaves a visible dialog
    // that must be marked as abandoned.
    if (!self || self->closed_) return false;
    if (self->live(run)) return true;
    self->mutate([](RealSplitState& s) { s.preparationAbandoned = true; });
    return false;
  };
  const SettlementControllerOptions& options = self->services_.settlement.controller;
  const std::shared_ptr<CheckoutRepository> repository = run.repository;
  qint64 orderId = self->orderId_;

  // Searched before the shift is checked, so an unresolved payment is offered for recovery even
  // when no shift is open. A ticket not yet submitted has no order id to search by.
  if (orderId > 0) {
    auto finding = findSavedCollection(self, run, orderId, {});
    if (co_await std::move(finding)) co_return;
  }
  if (!stillHere()) co_return;

  const CheckoutShiftState shift =
      options.shift ? options.shift->shiftState() : CheckoutShiftState{};
  if (!shift.isOpen()) {
    self->fail(self->text("settlement.open_shift_required"));
    co_return;
  }

  if (!self->state_.order) {
    if (orderId <= 0) {
      self->mutate([&](RealSplitState& s) { s.progressText = self->text("split.submit_order"); });
      const std::shared_ptr<SettlementDraftSubmitter> drafts = options.draftSubmitter;
      const std::shared_ptr<SettlementCashier> cashier = options.cashier;
      if (!drafts) {
        self->fail(self->text("settlement.submit_failed"));
        co_return;
      }
      // Taken before submission, because contextForSubmittedDraft needs the ticket as it was then
      // to tie it to the new order.
      const SettlementTicketSnapshot before =
          cashier ? cashier->snapshot() : SettlementTicketSnapshot{};
      QPointer<RealSplitDialog> dialog = self;
      SettlementDraftCallbacks callbacks =
          settlementDraftCallbacksFor(self, self->services_.settlement,
                                      [dialog] { return dialog ? dialog->langCode() : QString(); });
      auto submitting = drafts->createOrderReferenceForSettlement(std::move(callbacks));
      const std::optional<SettlementOrderReference> reference = co_await std::move(submitting);
      // Checks only for closing here; the session check follows once the new order's ticket
      // context has been taken over.
      if (!self || self->closed_) co_return;
      if (!reference || reference->orderId <= 0) {
        // The submitter's own explanation is preferred, with the general text used when it gives
        // none.
        const QString error = drafts->submissionErrorText();
        self->fail(error.isEmpty() ? self->text("settlement.submit_failed") : error);
        co_return;
      }
      orderId = reference->orderId;
      if (cashier) {
        std::optional<SettlementTicketContext> context =
            cashier->contextForSubmittedDraft(orderId, before);
        self->ticketContext_ =
            context ? std::make_shared<const SettlementTicketContext>(std::move(*context))
                    : nullptr;
      }
      if (!stillHere()) co_return;
    }
    auto reading = repository->getOrder(orderId);
    const CheckoutResult<CheckoutOrder> order = co_await std::move(reading);
    if (!stillHere()) co_return;
    if (!order.isSuccess()) {
      self->fail(self->failureText(*order.failure()));
      co_return;
    }
    self->mutate([&](RealSplitState& s) { s.order = order.value(); });
  }

  // The search is repeated now that the order names its bills, so an attempt that is found only
  // through a bill id also stops the preparation before any new bill is made.
  const QList<qint64> billIds =
      uniquePositive(self->state_.order->billIds, self->state_.order->activeBillIds);
  {
    auto finding = findSavedCollection(self, run, orderId, billIds);
    if (co_await std::move(finding)) co_return;
  }
  if (!stillHere()) co_return;

  if (!self->state_.bill) {
    auto restoring = restoreExistingBill(self, run);
    co_await std::move(restoring);
    // The return value of the restore is not needed: a failure shows in the phase, and a missing
    // bill leads to the creation below.
    if (!stillHere() || self->state_.phase == RealSplitPhase::error) co_return;
  }

  if (!self->state_.bill) {
    self->mutate([&](RealSplitState& s) { s.progressText = self->text("split.creating_bill"); });
    const QString key = createPosIdempotencyKey(QStringLiteral("split-bill-%1").arg(orderId));
    const qint64 party = self->state_.order->tableSessionPartyId;
    // An id below 1 means that the order has no table party, and none is sent.
    const std::optional<qint64> partyId = party >= 1 ? std::optional<qint64>(party) : std::nullopt;
    auto creating = repository->createBill(key, orderId, partyId);
    const CheckoutResult<CheckoutBill> created = co_await std::move(creating);
    if (!stillHere()) co_return;
    if (!created.isSuccess()) {
      self->fail(self->failureText(*created.failure()));
      co_return;
    }
    self->mutate([&](RealSplitState& s) { s.bill = created.value(); });
  }

  const RealSplitState& prepared = self->state_;
  // Checked before any share is worked out or collected, so a split is never built on an order and
  // a bill that contradict each other.
  if (!checkoutFiguresAgree(prepared.order ? &*prepared.order : nullptr,
                            prepared.bill ? &*prepared.bill : nullptr)) {
    self->fail(self->text("settlement.bill_figures_disagree"));
    co_return;
  }
  self->rebuildSplitLines();
  if (self->state_.usesBillFamily()) {
    auto checking = restoreReturnEditAttempt(self, run);
    // False means that the check has already shown its error or that the dialog is no longer live.
    if (!co_await std::move(checking)) co_return;
    if (!stillHere()) co_return;
  }

  if (!self->state_.fiscalPolicy) {
    self->mutate([&](RealSplitState& s) {
      s.progressText = self->text("settlement.loading_fiscal_policy");
    });
    // The policy is asked for the total being split, which is why the bill must be settled first.
    auto reading = repository->getFiscalPolicy(self->state_.totalMinor());
    const CheckoutResult<CheckoutFiscalPolicy> policy = co_await std::move(reading);
    if (!stillHere()) co_return;
    if (!policy.isSuccess()) {
      self->fail(self->failureText(*policy.failure()));
      co_return;
    }
    self->mutate([&](RealSplitState& s) { s.fiscalPolicy = policy.value(); });
  }

  if (self->state_.methods.isEmpty()) {
    self->mutate([&](RealSplitState& s) { s.progressText = self->text("split.loading_methods"); });
    auto reading = repository->listPaymentMethods();
    const CheckoutResult<QList<CheckoutPaymentMethod>> methods = co_await std::move(reading);
    if (!stillHere()) co_return;
    if (!methods.isSuccess()) {
      self->fail(self->failureText(*methods.failure()));
      co_return;
    }
    // An empty list is treated as a failure, since no share could be collected without a method.
    if (methods.value().isEmpty()) {
      self->fail(self->text("settlement.no_methods"));
      co_return;
    }
    self->mutate([&](RealSplitState& s) { s.methods = methods.value(); });
  }

  if (self->restorePayersFromBill()) {
    // The restore changes the state directly and not through mutate, so the redraw has to be asked
    // for here.
    self->render();
    self->scheduleLoadedBillPublish();
    co_return;
  }
  const CheckoutBill& bill = *self->state_.bill;
  // Part of this bill was paid without a split, say 500 of 2000, so the dialog offers to continue
  // it as it is instead of dividing it.
  if (bill.splitMode == QLatin1String("none") && bill.parentBillId == 0 && bill.paidMinor > 0 &&
      bill.canContinue()) {
    self->mutate([](RealSplitState& s) { s.phase = RealSplitPhase::resumeUnsplit; });
    self->scheduleLoadedBillPublish();
    co_return;
  }
  self->mutate([&](RealSplitState& s) {
    // Done inside the same mutate as the phase, so the configuration view is drawn once, with its
    // shares already in place.
    self->rebuildEqualShares();
    s.phase = RealSplitPhase::configure;
  });
  self->scheduleLoadedBillPublish();
}

// Answers true when preparation must stop, either because a recovery view is now shown or because
// the dialog is closed or out of date, and false when no unresolved attempt exists.
QCoro::Task<bool> RealSplitDialog::findSavedCollection(QPointer<RealSplitDialog> self, Run run,
                                                       qint64 orderId, QList<qint64> billIds) {
  const std::shared_ptr<const RefundCommandContext> context = self->commandContext();
  const std::shared_ptr<CollectionCommandJournal> journal =
      self->services_.settlement.controller.journal;
  // Without a scope or journal it cannot be known whether a payment is pending, so preparation
  // fails here instead of going on; prepare shows the text.
  if (!context || !journal) throw PosStateError(QStringLiteral("Collection context unavailable"));
  const QString scope = context->scope();
  std::optional<CollectionCommand> found;
  // The exception is kept for later because a coroutine cannot await inside a catch block.
  std::exception_ptr unreadable;
  try {
    auto finding = journal->findUnresolved(orderId, scope, billIds);
    found = co_await std::move(finding);
  } catch (...) {
    unreadable = std::current_exception();
  }
  // A row that no longer reads as a command can be neither proven nor sent: only a manager's
  // abandon ends it. Any other failure goes to the caller.
  std::optional<UnresolvedCollectionRow> row;
  if (unreadable) {
    try {
      auto reading = journal->findUnresolvedRow(orderId, scope, billIds);
      row = co_await std::move(reading);
    } catch (...) {
      row.reset();
    }
    // The first failure goes on to the caller when no row is found, or when the row does read as a
    // command and the trouble therefore lay elsewhere.
    if (self && !self->closed_ && (!row || row->command)) std::rethrow_exception(unreadable);
  }
  if (!self || self->closed_) co_return true;
  const auto now = self->commandContext();
  // The journal was searched under the earlier scope, so its answer is of no use once the scope
  // has changed.
  if (!now || now->scope() != scope || !self->live(run)) {
    self->mutate([](RealSplitState& s) { s.preparationAbandoned = true; });
    co_return true;
  }
  if (row) {
    const QString key = row->key;
    self->mutate([&](RealSplitState& s) {
      // No command can be offered for such a row; its key alone is kept, to name what is to be
      // abandoned.
      s.collectionCommand.reset();
      s.abandonableKey = key;
      s.phase = RealSplitPhase::recovery;
    });
    co_return true;
  }
  if (!found) co_return false;
  self->mutate([&](RealSplitState& s) {
    s.collectionCommand = found;
    s.phase = RealSplitPhase::recovery;
  });
  co_return true;
}

// True means the search ended, with a bill, an error or a dialog no longer live; false means that
// nothing was found to resume and a bill may be created. An order just submitted from a draft
// takes the false path, because orderId_ is still 0.
QCoro::Task<bool> RealSplitDialog::restoreExistingBill(QPointer<RealSplitDialog> self, Run run) {
  if (self->orderId_ <= 0 || self->state_.bill || !self->state_.order) co_return false;
  // Active bills come first and are therefore preferred: active {12} with all bills {10, 12} are
  // read as 12, then 10.
  const QList<qint64> candidates =
      uniquePositive(self->state_.order->activeBillIds, self->state_.order->billIds);
  if (candidates.isEmpty()) co_return false;
  self->mutate([&](RealSplitState& s) { s.progressText = self->text("split.preparing"); });

  auto reads = std::make_shared<SplitBillReads>();
  const std::shared_ptr<CheckoutRepository> repository = run.repository;
  // All candidates are read before one is chosen, since a family needs its paid members too. One
  // failed read ends the restore, so a share is not silently missing.
  for (qint64 id : candidates) {
    auto reading = readSplitBill(reads, repository, id);
    const CheckoutResult<CheckoutBill> bill = co_await std::move(reading);
    if (!self || !self->live(run)) co_return true;
    if (!bill.isSuccess()) {
      self->fail(self->failureText(*bill.failure()));
      co_return true;
    }
  }
  std::optional<CheckoutBill> continuable;
  for (qint64 id : reads->order) {
    const CheckoutBill& bill = reads->byId[id];
    if (bill.canContinue()) {
      continuable = bill;
      break;
    }
  }
  if (!continuable) co_return false;
  std::optional<CheckoutBill> root = continuable;
  // A bill with a parent is one share of a split, and the parent holds the split mode, so the
  // decision below is made on the parent.
  if (continuable->parentBillId >= 1) {
    auto reading = readSplitBill(reads, repository, continuable->parentBillId);
    const CheckoutResult<CheckoutBill> parent = co_await std::move(reading);
    if (!self || !self->live(run)) co_return true;
    if (!parent.isSuccess()) {
      self->fail(self->failureText(*parent.failure()));
      co_return true;
    }
    root = parent.value();
  }
  // Stops with an error instead of falling through, which would have created a second bill for the
  // order.
  if (root->status == QLatin1String("voided")) {
    const CheckoutFailure voided(CheckoutFailureKind::validation,
                                 QStringLiteral("BILL_NOT_PAYABLE"),
                                 QStringLiteral("error.bill_not_payable"));
    self->fail(self->failureText(voided));
    co_return true;
  }
  if (root->splitMode == QLatin1String("by_item") ||
      root->splitMode == QLatin1String("by_orderer")) {
    QList<CheckoutBill> family;
    for (qint64 id : reads->order) {
      const CheckoutBill& bill = reads->byId[id];
      // The root counts as a share only if it still has an amount of its own; a root whose total
      // went entirely to its children is left out.
      if ((bill.id == root->id || bill.parentBillId == root->id) && bill.totalMinor >= 1 &&
          splitFamilyStatus(bill.status))
        family.append(bill);
    }
    const QString original = self->text("split.original_bill");
    self->mutate([&](RealSplitState& s) {
      s.mode = root->splitMode == QLatin1String("by_orderer") ? SplitCheckoutMode::byOrderer
                                                              : SplitCheckoutMode::byItem;
      s.bill = root;
      s.rootBillId = root->id;
      self->replaceShares(splitSharesFromFamily(family, root->id, original));
      // Summed from the members, not taken from the root: bills of 1200 and 800 make a family
      // total of 2000.
      qint64 total = 0;
      for (const CheckoutBill& bill : family) total += bill.totalMinor;
      s.familyTotalMinor = total;
      s.familyPaidMinor = splitFamilyPaidMinor(family);
    });
    co_return true;
  }
  // Outside an item or orderer family the continuable bill itself is kept, not its parent.
  self->mutate([&](RealSplitState& s) { s.bill = continuable; });
  auto acknowledging = self->acknowledgeCommittedReturnEdit(*continuable);
  co_await std::move(acknowledging);
  co_return true;
}

// Picks the view from what is already paid and returns false when the bill holds no split to
// resume, so that the caller starts a new one. It writes to the state without redrawing.
bool RealSplitDialog::restorePayersFromBill() {
  RealSplitState& s = state_;
  // A family with shares already has them from its bills; the payer list matters only for equal
  // and by-amount splits.
  if (!s.usesBillFamily() || s.shares.isEmpty()) {
    const QString mode = s.bill ? s.bill->splitMode : QString();
    if (!s.bill || s.bill->payers.isEmpty() ||
        (mode != QLatin1String("by_payer") && mode != QLatin1String("by_amount")))
      return false;
    replaceShares(splitSharesFromPayers(*s.bill));
    s.mode =
        mode == QLatin1String("by_payer") ? SplitCheckoutMode::equal : SplitCheckoutMode::amount;
    s.payerCount = static_cast<int>(s.shares.size());
    // Either sign is enough: no unpaid share is left, or the paid sum covers the total.
    if (s.firstUnpaidIndex() < 0 || s.paidMinor() >= s.totalMinor()) {
      s.phase = RealSplitPhase::done;
      s.currentIndex = -1;
      return true;
    }
    bool anyPaid = false;
    for (const SplitPayerShare& share : s.shares) anyPaid = anyPaid || share.paid;
    // With nothing collected yet the plan can still be changed, so the cashier returns to the
    // configuration with the saved shares filled in.
    if (!anyPaid) {
      s.phase = RealSplitPhase::configure;
      s.currentIndex = -1;
      return true;
    }
  } else if (s.firstUnpaidIndex() < 0 || s.paidMinor() >= s.totalMinor()) {
    s.phase = RealSplitPhase::done;
    s.currentIndex = -1;
    return true;
  }
  s.phase = RealSplitPhase::collecting;
  // With the first of three shares paid, collecting resumes at index 1.
  s.currentIndex = s.firstUnpaidIndex();
  syncReceivedInput();
  return true;
}

// Looks for an unresolved return to edit before a bill family may be collected. True lets
// preparation go on, whether or not an attempt was found; every path that cannot settle the
// question returns false.
QCoro::Task<bool> RealSplitDialog::restoreReturnEditAttempt(QPointer<RealSplitDialog> self,
                                                            Run run) {
  const QString unconfirmed = self->text("settlement.collection_unconfirmed");
  const std::shared_ptr<const RefundCommandContext> context = self->commandContext();
  const qint64 orderId = self->state_.order ? self->state_.order->id : 0;
  // Without a means to look, a pending attempt cannot be ruled out, so preparation stops with the
  // unconfirmed text.
  if (!context || orderId < 1 || !self->services_.pendingMerge) {
    self->fail(unconfirmed);
    co_return false;
  }
  const QString scope = context->scope();
  QList<qint64> targets;
  if (self->state_.rootBillId > 0) targets.append(self->state_.rootBillId);
  std::optional<BillMergeCommand> found;
  try {
    auto finding = self->services_.pendingMerge(orderId, scope, targets);
    found = co_await std::move(finding);
  } catch (...) {
    if (self) self->fail(unconfirmed);
    co_return false;
  }
  if (!self || !self->live(run)) co_return false;
  // A merge pending for another reason is not this dialog's to resume, and it blocks the split.
  if (found && found->reason() != kBillMergeReasonSplitReturn) {
    self->fail(unconfirmed);
    co_return false;
  }
  if (found) self->useReturnEditCommand(*found);
  co_return true;
}

// --- Payer shares

void RealSplitDialog::submitPayers() {
  RealSplitState& s = state_;
  const std::shared_ptr<CheckoutRepository> repo = repository();
  // The flags keep a second tap from sending the plan twice while a request or a payment is
  // running.
  if (closed_ || s.submitting || s.paying || !repo || !s.bill || s.bill->id <= 0) return;
  for (const SplitPayerShare& share : s.shares) {
    // Also catches fields whose text did not parse, as those hold 0.
    if (share.amountMinor < 1) {
      mutate([&](RealSplitState& st) { st.errorText = text("split.amount_positive"); });
      return;
    }
  }
  // The shares must cover the total exactly: 1000 and 999 against 2000 are refused, with both sums
  // named in the message.
  if (s.sharesTotal() != s.totalMinor()) {
    const QString share = formatMoneyMinor(s.sharesTotal(), currency());
    const QString total = formatMoneyMinor(s.totalMinor(), currency());
    mutate([&](RealSplitState& st) {
      st.errorText = text("split.total_mismatch", {{"share", share}, {"total", total}});
    });
    return;
  }
  QList<SplitPayerInput> inputs;
  for (const SplitPayerShare& share : s.shares) inputs.append({share.label, share.amountMinor});
  const QString modeWord = splitCheckoutModeWireName(s.mode);
  // When the service already holds this very plan, the bill is only read again and the payers are
  // not replaced.
  const bool matched = splitBillMatchesPayerPlan(*s.bill, modeWord, currency(), inputs);
  const qint64 billId = s.bill->id;
  // Set before the task starts, so the guard above already holds when a further call comes in.
  mutate([](RealSplitState& st) {
    st.submitting = true;
    st.errorText.clear();
  });
  cashierStartDetached(submitPayersSteps(this, currentRun(), inputs, modeWord, matched, billId));
}

// Works on copies of the plan taken at submission, so the answer can be compared with both what
// was sent and what the dialog shows now.
QCoro::Task<> RealSplitDialog::submitPayersSteps(QPointer<RealSplitDialog> self, Run run,
                                                 QList<SplitPayerInput> inputs, QString modeWord,
                                                 bool matched, qint64 billId) {
  const std::shared_ptr<CheckoutRepository> repository = run.repository;
  std::optional<CheckoutResult<CheckoutBill>> answer;
  if (matched) {
    auto reading = repository->getBill(billId);
    answer.emplace(co_await std::move(reading));
  } else {
    const QString key = createPosIdempotencyKey(QStringLiteral("split-payers-%1").arg(billId));
    auto replacing = repository->replacePayers(billId, key, inputs, modeWord);
    answer.emplace(co_await std::move(replacing));
  }
  // An answer for another session, repository or shift is dropped; the next opening restores
  // what the service holds. Only the busy flag goes, so the cashier is not left stuck.
  if (!self || self->closed_) co_return;
  if (!self->live(run)) {
    self->mutate([](RealSplitState& s) { s.submitting = false; });
    co_return;
  }
  // The shares and the phase stay as they are, so the cashier can correct or resend from the same
  // view.
  if (!answer->isSuccess()) {
    const QString message = self->failureText(*answer->failure());
    self->mutate([&](RealSplitState& s) {
      s.submitting = false;
      s.errorText = message;
    });
    co_return;
  }
  const CheckoutBill& bill = answer->value();
  const RealSplitState& now = self->state_;
  // A successful answer is still not enough: it must be the same bill, in a usable status,
  // carrying the plan that was sent, and the dialog must still show that plan. If a share was
  // edited from 1000 to 1200 while waiting, the answer no longer fits.
  bool accepted = bill.id == billId &&
                  (bill.status == QLatin1String("open") || bill.status == QLatin1String("locked") ||
                   bill.status == QLatin1String("paid")) &&
                  splitBillMatchesPayerPlan(bill, modeWord, self->currency(), inputs) &&
                  splitCheckoutModeWireName(now.mode) == modeWord &&
                  now.shares.size() == inputs.size();
  // Compared position by position, so the same shares in another order do not count as equal.
  for (qsizetype i = 0; accepted && i < inputs.size(); ++i)
    accepted = now.shares[i].label == inputs[i].payerLabel &&
               now.shares[i].amountMinor == inputs[i].payerAmountMinor;
  if (!accepted) {
    const QString changed = self->text("tipping.changed");
    self->mutate([&](RealSplitState& s) {
      s.submitting = false;
      s.errorText = changed;
    });
    co_return;
  }
  self->mutate([&](RealSplitState& s) {
    s.bill = bill;
    // The shares are rebuilt from the bill, so from here on they carry what the service recorded,
    // payments included.
    self->replaceShares(splitSharesFromPayers(bill));
    s.submitting = false;
    // Must follow the replacement, as the index refers to the new shares; a negative one means
    // that nothing is left to collect.
    s.currentIndex = s.firstUnpaidIndex();
    s.phase = s.currentIndex < 0 ? RealSplitPhase::done : RealSplitPhase::collecting;
  });
  self->syncReceivedInput();
}

}  // namespace pos
