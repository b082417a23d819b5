#include "apps/pos/features/cashier/application/cashier_loaded_order_benefits.h"

#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_benefits_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

QList<qint64> cashierCouponIdsFromError(const PosApiException& error, qint64 memberCouponId) {
  const Json* details = error.details();
  const Json* ids =
      details && details->is_object() ? CashierJson::field(*details, "coupon_ids") : nullptr;
  QList<qint64> coupons;
  if (ids && ids->is_array()) {
    for (const Json& id : *ids) {
      const qint64 coupon = id.is_number() ? CashierJson::truncate(id) : 0;
      if (coupon > 0) coupons.append(coupon);
    }
    return coupons;
  }
  if (memberCouponId >= 1) coupons.append(memberCouponId);
  return coupons;
}

CashierLoadedBenefitRecoveryState* CashierLoadedOrderBenefits::engine() const {
  return controller().benefitParts().loadedBenefitRecovery.get();
}

QCoro::Task<Json> CashierLoadedOrderBenefits::submitLoadedManualBenefit(
    LoadedManualBenefitCommand command, QString key) {
  Json payload;
  try {
    payload = LoadedManualBenefitCommand::parse(command.payload()).payload();
  } catch (const PosFormatError&) {
    throw PosApiException(400, QStringLiteral("VALIDATION_ERROR"),
                          QStringLiteral("Invalid discount, gift or reversal details"));
  }
  CashierLoadedBenefitRecoveryState* loaded = engine();
  if (!loaded) throw CashierManualBenefitRecoveryRequired();
  QCoro::Task<bool> preparing = loaded->prepareLoadedCouponOperation(payload, key);
  const bool confirmed = co_await preparing;
  const std::shared_ptr<const Json> order =
      confirmed ? loaded->lastConfirmedManualOrder() : nullptr;
  if (!order) throw CashierManualBenefitRecoveryRequired();
  Json snapshot = *order;
  co_return snapshot;
}

QCoro::Task<bool> CashierLoadedOrderBenefits::prepareLoadedPromotionCode(qint64 orderId,
                                                                         QString promotionCode) {
  const LoadedPromotionCodeCommand command{orderId, controller().state().currency,
                                           std::move(promotionCode)};
  CashierLoadedBenefitRecoveryState* loaded = engine();
  if (!loaded) return []() -> QCoro::Task<bool> { co_return false; }();
  return loaded->prepareLoadedCouponOperation(
      command.payload(), createPosIdempotencyKey(QStringLiteral("loaded-promotion-code")));
}

QCoro::Task<bool> CashierLoadedOrderBenefits::prepareLoadedMembership(QString approvalToken,
                                                                      QString key, qint64 memberId,
                                                                      qint64 orderId) {
  const LoadedMembershipCommand command{orderId, controller().state().currency, memberId,
                                        std::move(approvalToken)};
  CashierLoadedBenefitRecoveryState* loaded = engine();
  if (!loaded) return []() -> QCoro::Task<bool> { co_return false; }();
  return loaded->prepareLoadedCouponOperation(command.payload(), std::move(key));
}

QCoro::Task<> CashierLoadedOrderBenefits::voidMemberCoupons(
    std::shared_ptr<CashierBenefitsController> benefits, QList<qint64> couponIds, qint64 orderId) {
  QPointer<CashierController> owner(&controller());
  QList<qint64> seen;
  for (const qint64 couponId : couponIds) {
    if (couponId < 1 || seen.contains(couponId)) continue;
    seen.append(couponId);
    const qint64 priceLineId = owner->state().loadedCouponPriceLineIds.value(couponId, 0);
    if (priceLineId < 1) {
      const QString code = QStringLiteral("ORDER_PRICE_CHANGED");
      throw PosApiException(409, code, posApiErrorText(owner->state().langCode, code, QString()));
    }
    const LoadedCouponVoidCommand command{orderId, couponId, priceLineId, owner->state().currency};
    CashierLoadedBenefitRecoveryState* loaded = engine();
    if (!loaded) throw CashierCouponVoidRecoveryRequired();
    const QString key = createPosIdempotencyKey(QStringLiteral("loaded-coupon-void"));
    QCoro::Task<bool> voiding = loaded->prepareLoadedCouponOperation(command.payload(), key);
    const bool voided = co_await voiding;
    if (!voided) throw CashierCouponVoidRecoveryRequired();
    if (!owner || !isCurrentLoadedBenefitOrder(benefits.get(), orderId))
      throw CashierBenefitApprovalCancelled();
    owner->publish(owner->state().copyWith({.submitting = true}));
  }
}

QCoro::Task<bool> CashierLoadedOrderBenefits::updateMembershipWithCouponRecovery(
    std::shared_ptr<CashierBenefitsController> benefits, QString approvalToken,
    CashierCouponVoidConfirm confirmCouponVoid, QString key, qint64 memberId, qint64 orderId) {
  QPointer<CashierController> owner(&controller());
  std::optional<PosApiException> voidsRequired;
  try {
    QCoro::Task<bool> first = prepareLoadedMembership(approvalToken, key, memberId, orderId);
    const bool done = co_await first;
    co_return done;
  } catch (const PosApiException& error) {
    if (error.code() != QLatin1String("MEMBER_COUPON_VOID_REQUIRED")) throw;
    voidsRequired = error;
  }
  if (!owner) throw CashierBenefitApprovalCancelled();
  const QList<qint64> coupons =
      cashierCouponIdsFromError(*voidsRequired, owner->state().memberCouponId);
  bool agreed = false;
  if (confirmCouponVoid) {
    QCoro::Task<bool> confirming = confirmCouponVoid(coupons);
    agreed = co_await confirming;
  }
  if (!agreed || !owner || !isCurrentLoadedBenefitOrder(benefits.get(), orderId))
    throw CashierBenefitApprovalCancelled();
  QCoro::Task<> voiding = voidMemberCoupons(benefits, coupons, orderId);
  co_await voiding;
  QCoro::Task<bool> again = prepareLoadedMembership(approvalToken, key, memberId, orderId);
  const bool done = co_await again;
  co_return done;
}

QCoro::Task<CashierBenefitsPreview> CashierLoadedOrderBenefits::previewExistingOrder(
    std::shared_ptr<CashierBenefitsController> benefits, QString promotionCode, qint64 memberId) {
  const std::optional<QString> code =
      promotionCode.isEmpty() ? std::nullopt : std::optional<QString>(promotionCode);
  return benefits->repository().previewExistingOrder(memberId, controller().state().appendOrderId,
                                                     code);
}

}  // namespace pos
