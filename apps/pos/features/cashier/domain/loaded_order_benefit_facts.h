// The benefit facts of a loaded order: what was given free or discounted per order item, the
// order-level adjustment, the promotion and the member coupon, read from the order's
// adjustments and price lines; the order mapping takes them as given.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

namespace pos {

struct LoadedOrderItemBenefitFact {
  qint64 giftAdjustmentId = 0;
  qint64 giftMinor = 0;
  QString giftReason;
  qint64 discountAdjustmentId = 0;
  qint64 discountMinor = 0;
  QString discountReason;
};

struct LoadedOrderBenefitFacts {
  QHash<qint64, LoadedOrderItemBenefitFact> itemFacts;  // by order item id
  QList<qint64> orderAdjustmentIds;  // "fixed", "percentage" and "rounding" adjustments
  qint64 orderAdjustmentMinor = 0;
  QString orderAdjustmentType = QStringLiteral("fixed");
  qint64 orderAdjustmentRateBps = 0;
  QString orderAdjustmentReason;
  QString promotionCode;  // upper case
  qint64 promotionDiscountMinor = 0;
  QString promotionLabel;  // the promotions' labels joined with " + "
  qint64 promotionCount = 0;
  qint64 memberCouponId = 0;
  QString memberCouponName;
  QString memberCouponCode;
  qint64 memberCouponDiscountMinor = 0;
  QHash<qint64, qint64> couponDiscountLineIds;  // coupon id -> its latest discount price line

  // The fact of one order item; an empty fact for an item without one.
  LoadedOrderItemBenefitFact itemFact(qint64 orderItemId) const {
    return itemFacts.value(orderItemId);
  }
};

// Reads the facts out of an order as the service sends it. Reads nothing else and keeps
// nothing. Throws PosFormatError when `adjustments` or `price_lines` is present but not a list,
// or a number is read from a value that is not one.
LoadedOrderBenefitFacts loadedOrderBenefitFactsFromOrder(const nlohmann::ordered_json& order);

}  // namespace pos
