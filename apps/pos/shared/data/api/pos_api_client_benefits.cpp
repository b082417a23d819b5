// Discount policy, approval tokens, discounts and gifts, member coupons,
// memberships, promotion codes and order benefit previews.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using namespace api_detail;

namespace {

// The tail must bring its own leading slash: coupon 7 with "/redeem" gives
// "/v2/pos/member-coupons/7/redeem".
QString couponPath(qint64 couponId, const QString& tail) {
  return QStringLiteral("/v2/pos/member-coupons/") + seg(couponId) + tail;
}

}  // namespace

PosApiTask PosApiClient::getDiscountPolicy() const {
  // This copy keeps the shared state alive until the answer arrives, even if the client object is
  // gone by then. The methods below do the same. They also read their reference parameters before
  // the first co_await, and a new method should keep to that, because the referenced values may
  // not last beyond it.
  auto d = d_;
  co_return co_await getRecord(d, QStringLiteral("/v2/pos/terminals/discount-policy"));
}

// Type, target type and target id are sent in every case. The other members appear only when they
// hold something, so the server sees an absent member instead of a zero or an empty string.
PosApiTask PosApiClient::createApprovalToken(qint64 amountMinor, const QString& approvalType,
                                             const ordered_json& context, const QString& currency,
                                             const PosOptionalKey& idempotencyKey,
                                             const QString& reason, qint64 targetId,
                                             const QString& targetType) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["approval_type"] = u8(approvalType);
  body["target_type"] = u8(targetType);
  body["target_id"] = targetId;
  // An amount of 0 or below is dropped without an error, so a caller that needs an amount must
  // check it beforehand.
  if (amountMinor > 0) body["amount_minor"] = amountMinor;
  if (!currency.isEmpty()) body["currency"] = u8(currency);
  if (!reason.isEmpty()) body["reason"] = u8(reason);
  // The object test screens out arrays, strings and numbers, for which empty() can be false too. A
  // null or {} context is likewise not sent.
  if (context.is_object() && !context.empty()) body["context"] = context;
  co_return co_await postRecord(d, QStringLiteral("/v2/pos/approval-tokens"), std::move(body),
                                QStringLiteral("approval-create"), idempotencyKey);
}

// Builds its request by hand because the staff token must be the approver's, while writeRequest
// would send the identity headers of the session held in the client. The terminal stays the same,
// so one staff member can approve on a terminal where another is logged in.
PosApiTask PosApiClient::approveApprovalToken(qint64 approvalTokenId,
                                              const QString& approverStaffSessionToken,
                                              const PosOptionalKey& idempotencyKey,
                                              const QString& reason) const {
  auto d = d_;
  ordered_json body = emptyObject();
  if (!reason.isEmpty()) body["reason"] = u8(reason);
  PosHttpRequest request;
  request.method = "POST";
  request.path = QStringLiteral("/v2/pos/approval-tokens/") + seg(approvalTokenId) +
                 QStringLiteral("/approve");
  // The key comes from keyFor, as for the other writes: the caller's key unchanged, or a fresh
  // one. The approver token is sent even when empty, whereas identityHeaders leaves an empty staff
  // token out.
  request.headers = {{"X-Terminal-Id", headerValue(d->terminalId)},
                     {"X-Terminal-Token", headerValue(d->terminalToken)},
                     {"X-POS-Staff-Session-Token", headerValue(approverStaffSessionToken)},
                     {"Idempotency-Key",
                      headerValue(d->keyFor(QStringLiteral("approval-approve"), idempotencyKey))}};
  request.jsonBody = jsonBody(body);
  co_return co_await guardedRecord(d, std::move(request));
}

// Amount and rate are not checked against the discount type. Each is sent when positive, so
// passing both sends both, and the caller has to pick the one that fits the type.
PosApiTask PosApiClient::applyOrderDiscount(qint64 amountMinor, const QString& approvalToken,
                                            const PosOptionalKey& idempotencyKey, qint64 orderId,
                                            const QString& reason, const QString& discountType,
                                            qint64 orderItemId, qint64 rateBasisPoints) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["discount_type"] = u8(discountType);
  if (amountMinor > 0) body["amount_minor"] = amountMinor;
  // A basis point is a hundredth of a percent, so 1250 stands for 12.5 %.
  if (rateBasisPoints > 0) body["rate_basis_points"] = rateBasisPoints;
  if (orderItemId > 0) body["order_item_id"] = orderItemId;
  // Sent even when empty, unlike the reason of an approval token.
  body["reason"] = u8(reason);
  if (!approvalToken.isEmpty()) body["approval_token"] = u8(approvalToken);
  co_return co_await postRecord(d, orderPath(orderId, QStringLiteral("/discounts")),
                                std::move(body), QStringLiteral("order-discount"), idempotencyKey);
}

PosApiTask PosApiClient::giftOrderItem(const QString& approvalToken,
                                       const PosOptionalKey& idempotencyKey, qint64 orderId,
                                       qint64 orderItemId, const QString& reason,
                                       const QString& reasonCode) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["reason_code"] = u8(reasonCode);
  body["reason"] = u8(reason);
  if (!approvalToken.isEmpty()) body["approval_token"] = u8(approvalToken);
  // Both ids travel in the path and not in the body: order 12 and item 3 give
  // "/v2/pos/orders/12/items/3/gift".
  co_return co_await postRecord(
      d, orderPath(orderId, QStringLiteral("/items/") + seg(orderItemId) + QStringLiteral("/gift")),
      std::move(body), QStringLiteral("order-gift"), idempotencyKey);
}

PosApiTask PosApiClient::redeemMemberCoupon(qint64 couponId, const PosOptionalKey& idempotencyKey,
                                            qint64 orderId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["order_id"] = orderId;
  // The operation name holds both ids, so coupon 7 on order 12 becomes
  // "member-coupon-redeem-7-12". It matters only without a caller's key. A retry that must count
  // as the same redemption has to pass the key of the first attempt, as otherwise a fresh one is
  // made.
  co_return co_await postRecord(
      d, couponPath(couponId, QStringLiteral("/redeem")), std::move(body),
      QStringLiteral("member-coupon-redeem-%1-%2").arg(couponId).arg(orderId), idempotencyKey);
}

PosApiTask PosApiClient::voidMemberCouponRedemption(qint64 couponId, qint64 expectedOrderId,
                                                    qint64 expectedPriceLineId,
                                                    const PosOptionalKey& idempotencyKey) const {
  auto d = d_;
  ordered_json body = emptyObject();
  // The reason is a constant, so this method fits just the one case it names. A void for another
  // cause would need its own reason.
  body["reason"] = "membership_changed_before_payment";
  // The order and price line the caller believes the redemption belongs to go along with the
  // coupon id, and neither is filtered, so a 0 would be sent as 0.
  body["expected_order_id"] = expectedOrderId;
  body["expected_price_line_id"] = expectedPriceLineId;
  co_return co_await postRecord(
      d, couponPath(couponId, QStringLiteral("/redemption/void")), std::move(body),
      QStringLiteral("member-coupon-void-") + QString::number(couponId), idempotencyKey);
}

PosApiTask PosApiClient::getMembership(qint64 membershipId) const {
  auto d = d_;
  co_return co_await getRecord(d, QStringLiteral("/v2/pos/memberships/") + seg(membershipId));
}

PosApiTask PosApiClient::searchMemberships(const QString& searchText, qint64 restaurantId) const {
  auto d = d_;
  // Asks for the first 20 active memberships and no further page, so a caller with more matches
  // has to narrow the text. A blank search is not stopped here and goes out as an empty q.
  PosHttpQuery query{{QStringLiteral("q"), posTrim(searchText)},
                     {QStringLiteral("status"), QStringLiteral("active")},
                     {QStringLiteral("page"), QStringLiteral("1")},
                     {QStringLiteral("page_size"), QStringLiteral("20")}};
  co_return co_await getRecord(d,
                               QStringLiteral("/v2/pos/restaurants/") + seg(restaurantId) +
                                   QStringLiteral("/memberships/search"),
                               std::move(query));
}

PosApiTask PosApiClient::updateOrderMembership(const QString& approvalToken,
                                               const PosOptionalKey& idempotencyKey,
                                               qint64 membershipId, qint64 orderId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["membership_id"] = membershipId;
  if (!approvalToken.isEmpty()) body["approval_token"] = u8(approvalToken);
  // Here the order id comes first in the operation name: order 12 and membership 5 give
  // "order-membership-12-5".
  co_return co_await putRecord(
      d, orderPath(orderId, QStringLiteral("/membership")), std::move(body),
      QStringLiteral("order-membership-%1-%2").arg(orderId).arg(membershipId), idempotencyKey);
}

PosApiTask PosApiClient::updateOrderPromotionCode(const PosOptionalKey& idempotencyKey,
                                                  qint64 orderId,
                                                  const QString& promotionCode) const {
  auto d = d_;
  ordered_json body = emptyObject();
  // The code is sent as typed, neither trimmed nor left out when empty.
  body["promotion_code"] = u8(promotionCode);
  // The operation name holds the order id but not the code, so two codes tried on one order share
  // it. They are told apart by the fresh key made for each call, and a caller with its own keys
  // must not reuse one for a different code.
  co_return co_await putRecord(
      d, orderPath(orderId, QStringLiteral("/promotion-code")), std::move(body),
      QStringLiteral("order-promotion-code-") + QString::number(orderId), idempotencyKey);
}

PosApiTask PosApiClient::previewExistingOrderBenefits(
    std::optional<qint64> membershipId, qint64 orderId,
    const std::optional<QString>& promotionCode) const {
  auto d = d_;
  ordered_json body = emptyObject();
  // Both members are present in every preview, with null for an absent value. An empty but present
  // code stays "" and is not turned into null. Each branch is wrapped in ordered_json because a
  // number or string and nullptr have no common type for the conditional.
  body["membership_id"] = membershipId ? ordered_json(*membershipId) : ordered_json(nullptr);
  body["promotion_code"] = promotionCode ? ordered_json(u8(*promotionCode)) : ordered_json(nullptr);
  // No caller's key is accepted, so each preview gets a fresh one and is not taken for a repeat of
  // an earlier preview of the same order.
  co_return co_await postRecord(
      d, orderPath(orderId, QStringLiteral("/benefit-previews")), std::move(body),
      QStringLiteral("order-benefit-preview-") + QString::number(orderId), std::nullopt);
}

PosApiTask PosApiClient::voidOrderAdjustment(qint64 adjustmentId,
                                             const PosOptionalKey& idempotencyKey, qint64 orderId,
                                             const QString& reason) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["reason"] = u8(reason);
  // Order 12 and adjustment 4 give "/v2/pos/orders/12/adjustments/4/void", while the operation
  // name uses the adjustment id alone: "order-adjustment-void-4".
  co_return co_await postRecord(
      d,
      orderPath(orderId,
                QStringLiteral("/adjustments/") + seg(adjustmentId) + QStringLiteral("/void")),
      std::move(body), QStringLiteral("order-adjustment-void-") + QString::number(adjustmentId),
      idempotencyKey);
}

}  // namespace pos
