/*
 * Prices one payment's tip by asking the repository for a preview and publishing each outcome as a
 * whole new state. Typed text only stores an amount and drops the shown preview; a review sends
 * the stored amount, and choosing no tip stores 0 and reviews at once. Each review takes a new
 * generation number and publishes its answer only while that number is still current, so a later
 * edit, review or disposal silences it.
 */
#include "apps/pos/features/checkout/application/tip_selection_controller.h"

#include <QPointer>
#include <QTimer>

#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/format/pos_money.h"

namespace pos {

bool TipSelectionTarget::matches(const CheckoutPaymentPreview& preview) const {
  return preview.matchesTarget(billId, currency, mealAmountMinor, method, orderId, payerId);
}

QCoro::Task<CheckoutResult<CheckoutPaymentPreview>> revalidatePaymentPreview(
    std::shared_ptr<CheckoutRepository> repository, CheckoutPaymentPreview preview) {
  QCoro::Task<CheckoutResult<CheckoutPaymentPreview>> asking =
      repository->previewPayment(preview.billId, preview.orderId, preview.settlementBillPayerId,
                                 preview.paymentMethodId, preview.tipAmountMinor);
  CheckoutResult<CheckoutPaymentPreview> fresh = co_await asking;
  if (fresh.isSuccess() && !fresh.value().sameMoney(preview))
    co_return CheckoutFailureResult{CheckoutFailure(CheckoutFailureKind::validation,
                                                    QStringLiteral("PAYMENT_PREVIEW_CHANGED"),
                                                    QStringLiteral("tipping.changed"))};
  co_return fresh;
}

TipSelectionController::TipSelectionController(
    TipSelectionTarget target, std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context, QObject* parent)
    : QObject(parent), target_(std::move(target)), repository_(std::move(repository)) {
  ++generation_;
  const auto scope = context ? context() : nullptr;
  // Decided once, at construction. The shift must be the one in the target and also positive: with
  // 0 on both sides the equality holds, and the last shift test is what refuses it.
  tipAllowed_ = scope && scope->scope() == target_.scopeKey &&
                scope->shiftId() == target_.shiftId && scope->shiftId() > 0 &&
                target_.method.supportsTipCollection() && target_.method.tippingAvailable;
  QPointer<TipSelectionController> self(this);
  const qint64 generation = generation_;
  // Waiting for the event loop lets the creator connect to `changed` first. The generation test
  // skips this review if another one has already begun.
  QTimer::singleShot(0, this, [self, generation] {
    if (!self || self->disposed_ || self->generation_ != generation) return;
    QCoro::Task<> reviewing = self->review();
    Q_UNUSED(reviewing);
  });
}

TipSelectionController::~TipSelectionController() { dispose(); }

void TipSelectionController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
}

void TipSelectionController::publish(TipSelectionState state) {
  state_ = std::move(state);
  Q_EMIT changed();
}

QCoro::Task<> TipSelectionController::review() {
  const qint64 generation = ++generation_;
  const auto repository = repository_ ? repository_() : nullptr;
  if (!tipAllowed_ || !repository || !tipAmountMinor_) {
    publish(TipSelectionState{std::nullopt, false, false, QStringLiteral("tipping.changed")});
    co_return;
  }
  // A busy state has `tipAvailable` false, so input() ignores text until an answer restores it.
  publish(TipSelectionState{std::nullopt, true, false, QString()});
  const qint64 tip = *tipAmountMinor_;
  QPointer<TipSelectionController> self(this);
  std::optional<CheckoutResult<CheckoutPaymentPreview>> answer;
  try {
    QCoro::Task<CheckoutResult<CheckoutPaymentPreview>> asking = repository->previewPayment(
        target_.billId, target_.orderId, target_.payerId, target_.method.id, tip);
    answer = co_await asking;
  } catch (...) {
    answer.reset();
  }
  // `self` is tested first because the controller may have been destroyed during the await, and
  // the other two tests read its members.
  if (!self || disposed_ || generation_ != generation) co_return;
  if (answer && answer->isSuccess() && target_.matches(answer->value()) &&
      answer->value().tipAmountMinor == tip) {
    const CheckoutPaymentPreview preview = answer->value();
    publish(TipSelectionState{preview, false, preview.tipAvailable, QString()});
    co_return;
  }
  publish(TipSelectionState{std::nullopt, false, false, QStringLiteral("tipping.changed")});
}

QCoro::Task<> TipSelectionController::withoutTip() {
  ++generation_;
  tipAmountMinor_ = 0;
  QCoro::Task<> reviewing = review();
  co_await reviewing;
}

void TipSelectionController::input(const QString& text) {
  if (!tipAllowed_ || !state_.tipAvailable) return;
  ++generation_;
  const std::optional<qint64> parsed = tryParseMajorToMinor(text, target_.currency);
  // The bound is written as a subtraction so that meal plus tip cannot overflow: for a meal of
  // 2500 the largest tip is kCheckoutSafeInteger - 2500.
  if (parsed && *parsed >= 0 && *parsed <= kCheckoutSafeInteger - target_.mealAmountMinor)
    tipAmountMinor_ = parsed;
  else
    tipAmountMinor_.reset();
  // Availability is carried over, or the next keystroke would be ignored. An unset amount makes
  // the next review end in `tipping.changed`.
  publish(TipSelectionState{std::nullopt, false, state_.tipAvailable, QString()});
}

}  // namespace pos

#include "moc_tip_selection_controller.cpp"
