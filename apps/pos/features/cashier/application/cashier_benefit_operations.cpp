/*
 * Changes the discounts, gift, bill adjustment and promotion code of the open ticket by copying
 * its current state or line, altering the copy and handing it back to the controller, which owns
 * the result. Line edits go through `replaceLine`, whole-ticket edits through `publish`. Promotion
 * codes split by ticket: a loaded order uses the price state found by `cashierLoadedOrderPrices`,
 * a new one the preview state. The asynchronous methods keep their own `QPointer` to the
 * controller, because the object they were called on may be gone before they resume.
 */
#include "apps/pos/features/cashier/application/cashier_benefit_operations.h"

#include <algorithm>

#include "apps/pos/features/cashier/application/cashier_benefit_preview_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

// Null both when the part was not given and when it is of another type, since a `dynamic_cast` of
// a null pointer is null too; callers test the result before using it.
CashierLoadedOrderPriceState* cashierLoadedOrderPrices(const CashierController& controller) {
  return dynamic_cast<CashierLoadedOrderPriceState*>(
      controller.benefitParts().loadedOrderBenefits.get());
}

namespace {

// The selected draft line's index, or -1 (no selection, or a line of the loaded order).
qsizetype selectedDraftIndex(const CashierController& controller) {
  // Relies on the controller's index being negative or inside `lines`, as the list is read without
  // a bounds check. With lines [submitted, draft], index 0 gives -1 and index 1 gives 1.
  const qsizetype index = controller.selectedIndex();
  if (index < 0 || controller.state().lines[index].isSubmittedSnapshot) return -1;
  return index;
}

// Takes the `QPointer` by value so the coroutine's frame owns it: the caller drops the returned
// task at once, and the work goes on without the operations object.
QCoro::Task<> clearLoadedCode(QPointer<CashierController> controller) {
  CashierLoadedOrderPriceState* prices =
      controller ? cashierLoadedOrderPrices(*controller) : nullptr;
  if (!prices) co_return;
  // Started from a plain call: nothing may leave this task.
  try {
    QCoro::Task<> clearing = prices->clearLoadedOrderPromotionCode();
    co_await std::move(clearing);
  } catch (...) {
    // A failed removal must not leave `submitting` set, because both preview runs a screen can ask
    // for are refused while it is. The controller is tested again since it may have been destroyed
    // during the await.
    if (controller && controller->state().submitting)
      controller->publish(controller->state().copyWith({.submitting = false}));
  }
}

}  // namespace

void CashierBenefitOperations::applySelectedLineDiscount(qint64 amountMinor,
                                                         const QString& reason) {
  if (!controller_) return;
  const qsizetype index = selectedDraftIndex(*controller_);
  if (index < 0) return;
  const TicketLine& line = controller_->state().lines[index];
  if (line.isGift) return;
  // The inner `max` keeps the upper bound from falling below 0, which `std::clamp` requires. For a
  // subtotal of 1200, 1500 becomes 1200 and -50 becomes 0; with a negative subtotal the result is
  // 0.
  const qint64 amount =
      std::clamp<qint64>(amountMinor, 0, std::max<qint64>(0, line.subtotalMinor()));
  // An amount clamped to 0 removes the discount together with its reason, so no reason stays
  // behind on an undiscounted line.
  TicketLine next =
      amount > 0 ? line.copyWith({.discountMinor = amount, .discountReason = posTrim(reason)})
                 : line.copyWith({.discountMinor = 0, .clearDiscountReason = true});
  controller_->replaceLine(index, next);
}

void CashierBenefitOperations::clearSelectedLineDiscount() {
  if (!controller_) return;
  const qsizetype index = selectedDraftIndex(*controller_);
  if (index < 0) return;
  controller_->replaceLine(index, controller_->state().lines[index].copyWith(
                                      {.discountMinor = 0, .clearDiscountReason = true}));
}

// Making a line a gift drops its discount and reason, and `applySelectedLineDiscount` refuses gift
// lines, so the two calls keep discount and gift apart. A dropped discount is not remembered:
// clearing the gift later does not bring it back.
bool CashierBenefitOperations::applySelectedLineGift(const QString& reason,
                                                     const QString& reasonCode) {
  if (!controller_ || controller_->state().ticketEditLocked()) return false;
  const qsizetype index = selectedDraftIndex(*controller_);
  const QString trimmed = posTrim(reason);
  // Only the reason text is mandatory; a blank reason code passes. A code " VIP " is stored as
  // "vip", while the reason keeps its case.
  if (index < 0 || trimmed.isEmpty()) return false;
  controller_->replaceLine(index, controller_->state().lines[index].copyWith(
                                      {.discountMinor = 0,
                                       .clearDiscountReason = true,
                                       .isGift = true,
                                       .giftReasonCode = posTrim(reasonCode).toLower(),
                                       .giftReason = trimmed}));
  return true;
}

void CashierBenefitOperations::clearSelectedLineGift() {
  if (!controller_) return;
  const qsizetype index = selectedDraftIndex(*controller_);
  if (index < 0) return;
  controller_->replaceLine(index, controller_->state().lines[index].copyWith(
                                      {.isGift = false, .clearGiftReason = true}));
}

// With 5000 billable, an amount of 8000 is stored as 5000. The rate is recorded as passed, and the
// amount is not computed from it here, so the caller supplies both.
void CashierBenefitOperations::applyBillAdjustment(qint64 amountMinor, const QString& type,
                                                   qint64 rateBasisPoints,
                                                   const std::optional<QString>& reason) {
  if (!controller_) return;
  const CashierState& state = controller_->state();
  if (state.ticketEditLocked()) return;
  const qint64 amount =
      std::clamp<qint64>(amountMinor, 0, std::max<qint64>(0, state.billableMinor()));
  CashierStateChange change{.billAdjustmentMinor = amount};
  // Tests the clamped amount, so a negative request, or any request on a ticket with nothing
  // billable, also resets type, rate and reason.
  if (amount == 0) {
    change.billAdjustmentType = QStringLiteral("fixed");
    change.billAdjustmentRateBasisPoints = 0;
    change.clearBillAdjustmentReason = true;
  } else {
    change.billAdjustmentType = type;
    change.billAdjustmentRateBasisPoints = rateBasisPoints;
    if (reason)
      change.billAdjustmentReason = *reason;
    else
      change.clearBillAdjustmentReason = true;
  }
  // Read before publishing, because `state` refers to the controller's state as it was before the
  // change and should not be relied on once `publish` has run.
  const bool loaded = state.isLoaded();
  controller_->publish(state.copyWith(change));
  if (!loaded) controller_->invalidateCashierBenefits();
}

void CashierBenefitOperations::clearBillAdjustment() {
  if (!controller_) return;
  const CashierState& state = controller_->state();
  if (state.ticketEditLocked()) return;
  const bool loaded = state.isLoaded();
  // Stores the same values as `applyBillAdjustment` does for an amount of 0; keep the two in step.
  controller_->publish(state.copyWith({.billAdjustmentMinor = 0,
                                       .billAdjustmentType = QStringLiteral("fixed"),
                                       .billAdjustmentRateBasisPoints = 0,
                                       .clearBillAdjustmentReason = true}));
  if (!loaded) controller_->invalidateCashierBenefits();
}

// Chooses among four paths: a loaded order's command, clearing for a blank code, a preview for a
// ticket with draft lines, and a stored refusal for a ticket without them. The code is taken by
// value so it outlives the caller's string across the awaits.
QCoro::Task<bool> CashierBenefitOperations::validateAndApplyPromotionCode(QString code) {
  const QPointer<CashierController> controller = controller_;
  if (!controller || controller->state().ticketEditLocked()) co_return false;
  if (controller->state().isLoaded()) {
    CashierLoadedOrderPriceState* prices = cashierLoadedOrderPrices(*controller);
    if (!prices) co_return false;
    // The code is passed on as typed: the trimming, upper-casing and blank test below apply to new
    // tickets only.
    QCoro::Task<bool> applying = prices->validateAndApplyLoadedOrderPromotionCode(code);
    const bool applied = co_await std::move(applying);
    co_return applied;
  }
  const QString normalised = posTrim(code).toUpper();
  if (normalised.isEmpty()) {
    // Built anew from the local pointer rather than called on `this`, in keeping with the rest of
    // the coroutine, which does not use the member after its first line.
    CashierBenefitOperations(controller.data()).clearPromotionCode();
    co_return true;
  }
  if (controller->state().hasPendingLine()) {
    auto* previews = dynamic_cast<CashierBenefitPreviewState*>(controller->benefits());
    if (!previews) co_return false;
    // The code goes along as a candidate; the preview run itself stores it in the ticket, also
    // when it is refused, so nothing needs publishing here.
    QCoro::Task<bool> previewing = previews->refreshNewOrderPreview(normalised);
    const bool valid = co_await std::move(previewing);
    co_return valid;
  }
  const QString lang = controller->state().langCode;
  // Nothing can be priced without items, so no request is made. The code is still stored, and a
  // later preview run without a candidate picks it up from the ticket.
  controller->publish(controller->state().copyWith(
      {.submitError = QString(),
       .promotionCode = normalised,
       .promotionPreviewStatus = CashierPromotionPreviewStatus::invalid,
       .promotionPreviewDiscountMinor = 0,
       .promotionPreviewLabel = QString(),
       .promotionPreviewError = posAdhocTextForLang(
           lang, QStringLiteral("Add items before validating a promotion code."),
           QStringLiteral("Agrega productos antes de validar un código promocional."),
           QStringLiteral("请先添加商品，再验证优惠码。"),
           {.zhTW = QStringLiteral("請先新增商品，再驗證優惠碼。")}),
       .promotionPreviewCount = 0}));
  co_return false;
}

void CashierBenefitOperations::clearPromotionCode() {
  if (!controller_) return;
  const CashierState& state = controller_->state();
  if (state.ticketEditLocked()) return;
  if (state.isLoaded()) {
    // The task is dropped on purpose: a QCoro task starts running when called and carries on
    // without its handle. Its errors are dealt with inside `clearLoadedCode`.
    clearLoadedCode(controller_);
    return;
  }
  // The preview generation moves on first, so an answer still in flight is dropped.
  if (CashierBenefitsState* previews = controller_->benefits())
    previews->disposeCashierBenefitsState();
  controller_->publish(controller_->state().copyWith(
      {.submitError = QString(), .clearPromotionCode = true, .clearPromotionPreview = true}));
  // Comes after the publish so the invalidation starts from a ticket that no longer holds the
  // code.
  controller_->invalidateCashierBenefits();
}

QCoro::Task<bool> CashierBenefitOperations::refreshNewOrderPreview() {
  const QPointer<CashierController> controller = controller_;
  if (!controller) co_return false;
  const CashierState& state = controller->state();
  // Checked here because the preview run does not itself test `submitting` or the session phase.
  if (state.isLoaded() || !state.hasPendingLine() || state.submitting ||
      controller->sessionPhase() != PosSessionPhase::authenticated)
    co_return false;
  auto* previews = dynamic_cast<CashierBenefitPreviewState*>(controller->benefits());
  if (!previews) co_return false;
  // Passing no candidate makes the run use the code already stored in the ticket, if there is one.
  QCoro::Task<bool> previewing = previews->refreshNewOrderPreview();
  const bool valid = co_await std::move(previewing);
  co_return valid;
}

}  // namespace pos
