// Returning an unpaid bill family to edit: a durable merge of the children back into the root,
// kept under one key until its outcome is known, and settled at a later opening when the
// service already carried it out.
#include <QHBoxLayout>

#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/bill_adjustment/domain/bill_merge_command.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"

namespace pos {
namespace {

// Tells whether a source bill still stands on its own. The match is exact and case-sensitive, and
// any status outside these three counts as no longer open, which acknowledgeCommittedReturnEdit
// takes as a sign that the merge went through.
bool mergeStillOpen(const QString& status) {
  return status == QLatin1String("open") || status == QLatin1String("locked") ||
         status == QLatin1String("paid");
}

}  // namespace

// All four values come from one command, so a later send repeats the journalled key and bill list
// even if the shares on screen have changed since.
void RealSplitDialog::useReturnEditCommand(const BillMergeCommand& command) {
  mutate([&](RealSplitState& s) {
    s.returnEditKey = command.key();
    s.returnEditScopeKey = command.scopeKey();
    s.returnEditTargetBillId = command.targetBillId();
    s.returnEditSourceBillIds = command.sourceBillIds();
  });
}

// Writes state_ directly instead of going through mutate(), so it can run inside a mutate()
// callback. A caller outside one has to render afterwards, as sendReturnEdit does.
void RealSplitDialog::clearReturnEditAttempt() {
  state_.returnEditKey.clear();
  state_.returnEditScopeKey.clear();
  state_.returnEditTargetBillId = 0;
  state_.returnEditSourceBillIds.clear();
}

// A single paid minor unit in the family rules the return out, and so does a submission or payment
// under way.
bool RealSplitDialog::canReturnToEdit() const {
  return !closed_ && state_.usesBillFamily() && state_.paidMinor() < 1 && !state_.submitting &&
         !state_.paying && repository() != nullptr;
}

// False means the journal may still hold the command: there is no journal, or the write threw. The
// arguments are taken by value and the journal is held by a local pointer, so both outlast the
// suspension.
QCoro::Task<bool> RealSplitDialog::acknowledgeReturnEditAttempt(QString scopeKey,
                                                                QString commandKey) {
  const std::shared_ptr<BillMergeCommandJournal> journal = services_.merges;
  if (!journal) co_return false;
  try {
    auto acknowledging = journal->acknowledge(scopeKey, commandKey);
    co_await std::move(acknowledging);
  } catch (...) {
    co_return false;
  }
  co_return true;
}

// The check is repeated here because the button's enabled state dates from the last time the row
// was built.
void RealSplitDialog::returnBillFamilyToEdit() {
  if (!canReturnToEdit()) return;
  cashierStartDetached(returnEditSteps(this, currentRun()));
}

// Without a held key, this records a new command in the journal and adopts it before sending. With
// one, it goes straight to sending, so a retry reuses the same key and bills.
QCoro::Task<> RealSplitDialog::returnEditSteps(QPointer<RealSplitDialog> self, Run run) {
  const QString unconfirmed = self->text("settlement.collection_unconfirmed");
  const auto failWith = [&self](const QString& message) {
    if (self) self->mutate([&](RealSplitState& s) { s.errorText = message; });
  };
  if (self->state_.returnEditKey.isEmpty()) {
    const RealSplitState& s = self->state_;
    // With rootBillId 40 and shares on bills 40, 41, 42 and 41, the target is 40 and the sources
    // are 41 and 42. Without a root id the loaded bill is the target.
    const qint64 target = s.rootBillId >= 1 ? s.rootBillId : (s.bill ? s.bill->id : 0);
    QList<qint64> sources;
    for (const SplitPayerShare& share : s.shares)
      if (share.billId >= 1 && share.billId != target && !sources.contains(share.billId))
        sources.append(share.billId);
    if (target < 1 || sources.isEmpty()) co_return;
    const std::shared_ptr<const RefundCommandContext> context = self->commandContext();
    const qint64 orderId = s.order ? s.order->id : 0;
    const std::shared_ptr<BillMergeCommandJournal> journal = self->services_.merges;
    // Nothing is sent unless the command can first be written to the journal with its scope, order
    // and shift.
    if (!context || context->shiftId() < 1 || orderId < 1 || !journal) {
      failWith(unconfirmed);
      co_return;
    }
    std::optional<BillMergeCommand> prepared;
    try {
      // Building the command sits inside the try too, so a throw from the key, the command or the
      // journal ends here with nothing sent.
      BillMergeCommand command(
          createPosIdempotencyKey(QStringLiteral("split-return-edit-%1").arg(target)),
          context->scope(), orderId, target, sources, context->shiftId(),
          kBillMergeReasonSplitReturn);
      auto preparing = journal->prepare(command);
      prepared = co_await std::move(preparing);
    } catch (...) {
      failWith(unconfirmed);
      co_return;
    }
    // The dialog may be gone or on another run after the wait. The command is then left in the
    // journal unsent.
    if (!self || !self->live(run)) co_return;
    if (prepared->reason() != kBillMergeReasonSplitReturn) {
      // An ordinary merge of this order or these bills is still unresolved.
      failWith(unconfirmed);
      co_return;
    }
    // Adopts what the journal returned rather than the command built above, since prepare() can
    // answer with an earlier one.
    self->useReturnEditCommand(*prepared);
  }
  auto sending = sendReturnEdit(self, run);
  co_await std::move(sending);
}

QCoro::Task<> RealSplitDialog::sendReturnEdit(QPointer<RealSplitDialog> self, Run run) {
  const QString unconfirmed = self->text("settlement.collection_unconfirmed");
  // Copies are taken before the first wait, so both sends and the acknowledgement use the same key
  // and bills whatever happens to the state meanwhile.
  const QString key = self->state_.returnEditKey;
  const QString scope = self->state_.returnEditScopeKey;
  const qint64 target = self->state_.returnEditTargetBillId;
  const QList<qint64> sources = self->state_.returnEditSourceBillIds;
  if (target < 1 || sources.isEmpty() || key.isEmpty() || scope.isEmpty()) {
    self->clearReturnEditAttempt();
    self->render();
    co_return;
  }
  // A command recorded under another scope is not sent under this one. The attempt stays held and
  // only the message changes.
  if (run.scopeKey != scope) {
    self->mutate([&](RealSplitState& s) { s.errorText = unconfirmed; });
    co_return;
  }
  self->mutate([](RealSplitState& s) {
    s.submitting = true;
    s.errorText.clear();
  });
  const std::shared_ptr<CheckoutRepository> repository = run.repository;
  auto merging = repository->mergeBills(key, kBillMergeReasonSplitReturn, sources, target);
  CheckoutResult<CheckoutBill> answer = co_await std::move(merging);
  // An unknown outcome is asked about once more at once, under the same key and with the same
  // bills. If the second answer is no clearer, the failure branch below keeps the attempt.
  if (!answer.isSuccess() &&
      answer.failure()->kind() == CheckoutFailureKind::reconciliationRequired && self &&
      self->live(run)) {
    auto again = repository->mergeBills(key, kBillMergeReasonSplitReturn, sources, target);
    answer = co_await std::move(again);
  }
  // An answer for another session or scope touches nothing; the journal keeps the command.
  if (!self || self->closed_) co_return;
  // The dialog is open but has moved to another run, so only the submitting flag is lifted.
  if (!self->live(run)) {
    self->mutate([](RealSplitState& s) { s.submitting = false; });
    co_return;
  }
  if (!answer.isSuccess()) {
    const CheckoutFailure failure = *answer.failure();
    // Pending means the attempt must keep its key. An unknown outcome stays pending; any other
    // failure stops being so once the journal has acknowledged it, and the next click then
    // prepares a new command.
    bool pending = true;
    if (failure.kind() != CheckoutFailureKind::reconciliationRequired) {
      auto acknowledging = self->acknowledgeReturnEditAttempt(scope, key);
      pending = !co_await std::move(acknowledging);
      if (!self || self->closed_) co_return;
    }
    const QString message = pending && failure.kind() != CheckoutFailureKind::reconciliationRequired
                                ? unconfirmed
                                : self->failureText(failure);
    self->mutate([&](RealSplitState& s) {
      // The key is compared again because the state may have taken up another attempt during the
      // wait.
      if (!pending && s.returnEditKey == key) self->clearReturnEditAttempt();
      s.submitting = false;
      s.errorText = message;
    });
    co_return;
  }
  const CheckoutBill merged = answer.value();
  // The result is not checked, because the merge is already done. If this write fails,
  // acknowledgeCommittedReturnEdit can settle the command at a later opening.
  auto acknowledging = self->acknowledgeReturnEditAttempt(scope, key);
  co_await std::move(acknowledging);
  if (!self || self->closed_ || self->repository() != run.repository) co_return;
  // With the family total at 0, totalMinor() falls back to the merged bill's own total, and with
  // rootBillId at 0 a later return takes its target from that bill.
  self->mutate([&](RealSplitState& s) {
    self->clearReturnEditAttempt();
    s.bill = merged;
    self->replaceShares({});
    s.rootBillId = 0;
    s.familyTotalMinor = 0;
    s.familyPaidMinor = 0;
    s.currentIndex = -1;
    s.submitting = false;
    s.phase = RealSplitPhase::configure;
    s.errorText.clear();
    self->rebuildSplitLines();
  });
  self->scheduleLoadedBillPublish();
}

// Settles a return whose answer was never recorded, without sending it again. Any doubt, such as a
// failed read or a source still open, ends early and leaves the command unresolved.
QCoro::Task<> RealSplitDialog::acknowledgeCommittedReturnEdit(const CheckoutBill& bill) {
  const std::shared_ptr<const RefundCommandContext> context = commandContext();
  const std::shared_ptr<BillMergeCommandJournal> journal = services_.merges;
  const std::optional<CheckoutOrder> order = state_.order;
  if (!context || !journal || !order || order->id < 1 || bill.id <= 0 ||
      bill.splitMode == QLatin1String("by_item") || bill.splitMode == QLatin1String("by_orderer"))
    co_return;
  QPointer<RealSplitDialog> self(this);
  const Run run = currentRun();
  try {
    auto finding = journal->findUnresolved(order->id, context->scope(), {bill.id});
    const std::optional<BillMergeCommand> found = co_await std::move(finding);
    if (!self || !found || found->reason() != kBillMergeReasonSplitReturn ||
        found->targetBillId() != bill.id)
      co_return;
    // The loaded order is consulted first, so a source it still lists as active ends the check
    // before any bill is read.
    for (qint64 source : found->sourceBillIds())
      if (order->activeBillIds.contains(source)) co_return;
    for (qint64 source : found->sourceBillIds()) {
      auto reading = run.repository->getBill(source);
      const CheckoutResult<CheckoutBill> read = co_await std::move(reading);
      if (!self || !read.isSuccess() || mergeStillOpen(read.value().status)) co_return;
    }
    // The reads may have taken a while, so the run and scope are compared once more before the
    // journal is changed.
    if (!self || !self->live(run) || run.scopeKey != found->scopeKey()) co_return;
    auto acknowledging = journal->acknowledge(found->scopeKey(), found->key());
    co_await std::move(acknowledging);
  } catch (...) {
    // The command stays unresolved; the next opening looks again.
  }
}

// The enabled state is worked out once, while the row is built, so a change in payments or
// submission shows only after the row is built again.
QWidget* RealSplitDialog::buildReturnToEdit() {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("split-return-edit-row"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* button = new PosButton(PosButton::Look::outlined, text("split.return_to_edit"), row);
  button->setObjectName(QStringLiteral("split-return-to-edit"));
  button->setPosIcon(PosIcon::refresh);
  button->setEnabled(canReturnToEdit());
  QPointer<RealSplitDialog> self(this);
  connect(button, &QAbstractButton::clicked, this, [self] {
    if (self) self->returnBillFamilyToEdit();
  });
  layout->addWidget(button);
  layout->addStretch(1);
  return row;
}

}  // namespace pos
