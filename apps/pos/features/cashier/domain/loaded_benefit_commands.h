// The durable commands that change the benefits of an order already submitted: a member
// coupon redeemed or voided, the promotion code, the member, and a manual discount, gift or
// reversal. Each is written as a payload (keys in a fixed order: the recovery store compares
// payloads by their JSON text), read back by a strict parser that never repairs, and proven by
// a receipt the service leaves on the order element the command produced.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace pos {

// The payload modes.
inline constexpr char kLoadedCouponRedeemMode[] = "loaded-coupon-redeem";
inline constexpr char kLoadedCouponVoidMode[] = "loaded-coupon-void";
inline constexpr char kLoadedPromotionCodeMode[] = "loaded-promotion-code";
inline constexpr char kLoadedMembershipMode[] = "loaded-membership";
inline constexpr char kLoadedManualBenefitMode[] = "loaded-manual-benefit";

// Lower-case hex SHA-256 of the UTF-8 of `action`, "\n" and `idempotencyKey`.
QString loadedBenefitKeyHash(const QString& action, const QString& idempotencyKey);

// The `mode` text of a payload; empty when it has none.
QString loadedBenefitMode(const nlohmann::ordered_json& payload);

// Parsers throw PosFormatError with the message of their kind.
struct LoadedCouponRedeemCommand {
  static constexpr char kAction[] = "membership.member_coupon.redeem";
  qint64 orderId = 0;
  qint64 couponId = 0;
  qint64 membershipId = 0;
  QString currency;

  static LoadedCouponRedeemCommand parse(const nlohmann::ordered_json& payload);
  nlohmann::ordered_json payload() const;
  bool confirmsOriginalReceipt(const nlohmann::ordered_json& order,
                               const QString& idempotencyKey) const;
};

// Proven by the order's price lines, not by a receipt.
struct LoadedCouponVoidCommand {
  static constexpr char kReason[] = "membership_changed_before_payment";
  qint64 orderId = 0;
  qint64 couponId = 0;
  qint64 expectedPriceLineId = 0;
  QString currency;

  static LoadedCouponVoidCommand parse(const nlohmann::ordered_json& payload);
  nlohmann::ordered_json payload() const;
  // The redemption line is still listed and the coupon no longer applies through it.
  bool confirmedBy(const nlohmann::ordered_json& order) const;
};

struct LoadedPromotionCodeCommand {
  static constexpr char kAction[] = "pos.order_promotion_code.update";
  qint64 orderId = 0;
  QString currency;
  QString promotionCode;  // empty clears the order's code

  static LoadedPromotionCodeCommand parse(const nlohmann::ordered_json& payload);
  nlohmann::ordered_json payload() const;
  bool confirmsOriginalReceipt(const nlohmann::ordered_json& order, const QString& idempotencyKey,
                               qint64 restaurantId, qint64 terminalId) const;
};

struct LoadedMembershipCommand {
  static constexpr char kAction[] = "pos.order_membership.update";
  qint64 orderId = 0;
  QString currency;
  qint64 membershipId = 0;  // 0 removes the member
  QString approvalToken;    // empty when no manager approved

  static LoadedMembershipCommand parse(const nlohmann::ordered_json& payload);
  nlohmann::ordered_json payload() const;
  bool confirmsOriginalReceipt(const nlohmann::ordered_json& order, const QString& idempotencyKey,
                               qint64 restaurantId, qint64 terminalId) const;
};

// `operation` "discount", "gift" or "void"; `body` as the loaded-order operations build it.
struct LoadedManualBenefitCommand {
  qint64 orderId = 0;
  QString currency;
  QString operation;
  std::shared_ptr<const nlohmann::ordered_json> body;

  static LoadedManualBenefitCommand parse(const nlohmann::ordered_json& payload);
  nlohmann::ordered_json payload() const;
  bool confirmsOriginalReceipt(const nlohmann::ordered_json& order, const QString& idempotencyKey,
                               qint64 restaurantId, qint64 terminalId) const;

  // "pos.order_discount", "pos.order_gift" or "pos.order_adjustment.void".
  QString action() const;
  QString approvalToken() const;                // empty when the body has none
  nlohmann::ordered_json businessBody() const;  // the body without `approval_token`
};

// What every kind says of itself, 0 where a kind has no such value: coupon and member for a
// redemption, coupon and expected redemption line for a void.
struct LoadedCouponOperation {
  qint64 couponId = 0;
  QString currency;
  qint64 membershipId = 0;
  qint64 orderId = 0;
  qint64 priceLineId = 0;
};

// Parses with the parser of the payload's mode; any other mode is read as a coupon void.
LoadedCouponOperation parseLoadedCouponOperation(const nlohmann::ordered_json& payload);

}  // namespace pos
