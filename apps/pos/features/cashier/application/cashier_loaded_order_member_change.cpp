/*
 * Takes a member change on a loaded order through its whole course: guard, manager approval,
 * repricing, coupon voids, the membership command and, when asked for, a coupon redemption. The
 * steps run in static coroutines that hold a QPointer to the controller, and they check after
 * waiting that the ticket is still the one they began with. Service failures end in one shared
 * routine, which decides by status whether the idempotency key is dropped or kept for a retry.
 * That key and its description are the state the steps share.
 */
#include "apps/pos/features/cashier/application/cashier_loaded_order_member_change.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_benefits_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_loaded_benefit_engine.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

CashierLoadedOrderMemberChange::CashierLoadedOrderMemberChange(CashierController& controller)
    : controller_(controller) {}

CashierLoadedOrderMemberChange::~CashierLoadedOrderMemberChange() = default;

// The description identifies the change. Asking twice for "membership-7-12" gives one key, while
// "membership-7-13" replaces both text and key. The empty-key test makes sure a key is created
// even when the description equals the cleared text.
QString CashierLoadedOrderMemberChange::loadedMutationKey(const QString& description) {
  if (description != mutationText_ || mutationKey_.isEmpty()) {
    mutationText_ = description;
    mutationKey_ = createPosIdempotencyKey(description);
  }
  return mutationKey_;
}

// Call this once the outcome is settled: the next request then gets a new key, even for the same
// description.
void CashierLoadedOrderMemberChange::completeLoadedMutation() {
  mutationText_.clear();
  mutationKey_.clear();
}

bool CashierLoadedOrderMemberChange::canStartLoadedPriceMutation(
    const CashierBenefitsController* benefits, qint64 orderId) {
  const CashierState& state = controller_.state();
  if (benefits && orderId > 0 && state.canMutateLoadedOrderPrice()) return true;
  // A missing benefits controller or order id is reported as a refused ticket unless the price is
  // locked, which has its own text.
  const QString reason =
      state.loadedOrderPriceLocked()
          ? posApiErrorText(state.langCode, QStringLiteral("ORDER_PRICE_LOCKED"), QString())
          : CashierLoadedBenefitEngine::ticketRefusedText(state.langCode);
  controller_.publish(state.copyWith({.submitError = reason}));
  return false;
}

bool CashierLoadedOrderMemberChange::isCurrentLoadedBenefitOrder(
    const CashierBenefitsController* benefits, qint64 orderId) const {
  CashierLoadedBenefitRecoveryState* engine =
      controller_.benefitParts().loadedBenefitRecovery.get();
  if (!engine || controller_.state().appendOrderId != orderId) return false;
  // Asking does not make a new controller while the client is the same.
  return engine->benefitsController().get() == benefits;
}

// The coroutine gets its arguments by value, so they live in its frame and do not depend on the
// caller's variables while it waits.
QCoro::Task<bool> CashierLoadedOrderMemberChange::updateLoadedOrderMember(
    CashierCouponVoidConfirm confirmCouponVoid, qint64 couponId, qint64 memberId,
    CashierMemberChangeApproval requestApproval) {
  return runUpdate(&controller_, this, std::move(confirmCouponVoid), couponId, memberId,
                   std::move(requestApproval));
}

QCoro::Task<bool> CashierLoadedOrderMemberChange::finishLoadedMutationError(
    PosApiException error, std::shared_ptr<CashierBenefitsController> benefits, qint64 orderId) {
  return runFinish(&controller_, this, std::move(error), std::move(benefits), orderId);
}

QCoro::Task<bool> CashierLoadedOrderMemberChange::runUpdate(
    QPointer<CashierController> owner, CashierLoadedOrderMemberChange* self,
    CashierCouponVoidConfirm confirmCouponVoid, qint64 couponId, qint64 memberId,
    CashierMemberChangeApproval requestApproval) {
  CashierLoadedBenefitRecoveryState* engine =
      owner ? owner->benefitParts().loadedBenefitRecovery.get() : nullptr;
  // Holding the shared pointer for the whole run keeps the object alive, so the address comparison
  // in the later checks cannot match a new controller at a reused address.
  const std::shared_ptr<CashierBenefitsController> benefits =
      engine ? engine->benefitsController() : nullptr;
  const qint64 orderId = owner ? owner->state().appendOrderId : 0;
  if (!owner || !self->canStartLoadedPriceMutation(benefits.get(), orderId)) co_return false;
  // `owner` is tested first because the second check reads through the controller reference, which
  // is invalid once the controller is destroyed.
  const auto current = [&] {
    return owner && self->isCurrentLoadedBenefitOrder(benefits.get(), orderId);
  };

  QString token;
  const qint64 currentMember = owner->state().memberId;
  // With member 5 bound by another source, changing to 9 or to 0 needs approval. Keeping 5,
  // starting without a member, or replacing one bound by "pos_staff" does not.
  const bool needsApproval =
      currentMember >= 1 && memberId != currentMember &&
      posTrim(owner->state().memberBindingSource) != QLatin1String("pos_staff");
  if (needsApproval) {
    if (!requestApproval) co_return false;
    QCoro::Task<std::optional<QString>> asking = requestApproval(currentMember, memberId);
    const std::optional<QString> approved = co_await asking;
    // No answer and a blank token both count as a refusal. `submitting` is not raised yet, so
    // returning leaves nothing to reset.
    token = approved ? posTrim(*approved) : QString();
    if (token.isEmpty()) co_return false;
  }
  if (!current()) co_return false;
  owner->publish(owner->state().copyWith({.submitting = true, .submitError = QString()}));

  std::exception_ptr failure;
  try {
    const QString code = owner->state().promotionCode;
    QCoro::Task<CashierBenefitsPreview> previewing =
        self->previewExistingOrder(benefits, code, memberId);
    const CashierBenefitsPreview preview = co_await previewing;
    if (!current()) co_return false;
    if (preview.requiresCouponVoid) {
      QList<qint64> coupons;
      if (owner->state().memberCouponId >= 1) coupons.append(owner->state().memberCouponId);
      // Without a confirm callback the answer stays no, so coupons are not voided unasked.
      bool agreed = false;
      if (confirmCouponVoid) {
        QCoro::Task<bool> confirming = confirmCouponVoid(coupons);
        agreed = co_await confirming;
      }
      // Just the controller's life is checked here, so that a refusal still lowers `submitting`.
      if (!owner) co_return false;
      if (!agreed) {
        owner->publish(owner->state().copyWith({.submitting = false}));
        co_return false;
      }
      if (!current()) co_return false;
      QCoro::Task<> voiding = self->voidMemberCoupons(benefits, coupons, orderId);
      co_await voiding;
    }
    // Order 7 and member 12 give "membership-7-12". The coupon is not part of the text, so it does
    // not affect the key of the membership command.
    const QString key =
        self->loadedMutationKey(QStringLiteral("membership-%1-%2").arg(orderId).arg(memberId));
    QCoro::Task<bool> changing = self->updateMembershipWithCouponRecovery(
        benefits, token, confirmCouponVoid, key, memberId, orderId);
    const bool changed = co_await changing;
    // A false result returns before the key is dropped, so trying the same change again reuses it.
    if (!current() || !changed) co_return false;
    self->completeLoadedMutation();
    // Redemption comes after the member change because it is prepared for the new member. If it
    // fails, the member change is not undone here.
    if (couponId > 0) {
      QCoro::Task<bool> redeeming =
          engine->prepareLoadedCouponRedemption(couponId, memberId, orderId);
      const bool redeemed = co_await redeeming;
      if (!redeemed) co_return false;
      if (!current()) co_return false;
    }
    self->completeLoadedMutation();
    owner->publish(owner->state().copyWith({.submitting = false, .submitError = QString()}));
    co_return true;
  } catch (...) {
    // C++ does not allow `co_await` inside a catch handler, so the exception is stored here and
    // sorted below, where the failure path can wait.
    failure = std::current_exception();
  }
  std::optional<PosApiException> apiError;
  try {
    std::rethrow_exception(failure);
  } catch (const PosApiException& error) {
    apiError = error;
  } catch (const CashierCouponVoidRecoveryRequired&) {
    co_return false;
  } catch (const CashierBenefitApprovalCancelled&) {
    if (current()) owner->publish(owner->state().copyWith({.submitting = false}));
    co_return false;
  } catch (...) {
    // Passed on, with nothing left spinning.
    if (current()) owner->publish(owner->state().copyWith({.submitting = false}));
    throw;
  }
  QCoro::Task<bool> finishing = runFinish(owner, self, *apiError, benefits, orderId);
  co_await finishing;
  co_return false;
}

// Ends with false on every path, since it handles failures; callers learn the details from the
// state.
QCoro::Task<bool> CashierLoadedOrderMemberChange::runFinish(
    QPointer<CashierController> owner, CashierLoadedOrderMemberChange* self, PosApiException error,
    std::shared_ptr<CashierBenefitsController> benefits, qint64 orderId) {
  const auto current = [&] {
    return owner && self->isCurrentLoadedBenefitOrder(benefits.get(), orderId);
  };
  if (!current()) co_return false;
  const int status = error.statusCode();
  // Returns before the key is dropped, and leaves the session to the controller's own handling.
  if (status == 401) {
    owner->publish(owner->state().copyWith({.submitting = false}));
    owner->handleUnauthorized(error);
    co_return false;
  }
  // A 409 is a definite refusal, so the next attempt needs a new key. Status 0 or 500 does not
  // tell whether the command took effect.
  if (status >= 1 && status <= 499) {
    self->completeLoadedMutation();
  } else if (benefits) {
    // The outcome is unknown: the key is kept and the ticket shows the order as it is now.
    std::optional<nlohmann::ordered_json> order;
    // A failed read is swallowed so that the user sees the original error instead of this one.
    try {
      QCoro::Task<nlohmann::ordered_json> reading = benefits->repository().getOrder(orderId);
      order = co_await reading;
    } catch (const PosApiException&) {
    }
    if (!current()) co_return false;
    if (order) owner->memberAndBill().applyLoadedOrderSnapshot(*order);
  }
  // The error text must be published after the snapshot, because applying a snapshot clears
  // `submitError`.
  if (current()) {
    const QString text = cashierDiscountPolicyErrorText(owner->state().langCode, error);
    owner->publish(owner->state().copyWith({.submitting = false, .submitError = text}));
  }
  co_return false;
}

}  // namespace pos
