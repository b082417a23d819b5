/*
 * Reads the adjustments and price lines of one order in passes over two lists of pointers into it.
 * Voided ids are gathered first, then the remaining adjustments give the item facts and the
 * order-level adjustment, the latest code update gives the promotion code, and the price lines
 * give the coupon and promotion discounts. Reductions are negative amounts in the order and come
 * out positive. The pointers need the order alive and unchanged during the call; none of them
 * leaves in the result.
 */
#include "apps/pos/features/cashier/domain/loaded_order_benefit_facts.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

const Json& emptyFactsObject() {
  static const Json empty = Json::object();
  return empty;
}

// The object entries of a list key; absent or null is an empty list, anything else a type error.
std::vector<const Json*> factEntries(const Json& order, const char* key) {
  std::vector<const Json*> entries;
  const Json* list = CashierJson::field(order, key);
  if (!list) return entries;
  if (!list->is_array()) CashierJson::wrongType(key);
  for (const Json& entry : *list)
    if (entry.is_object()) entries.push_back(&entry);
  return entries;
}

// Metadata that is absent, null or not an object reads as an empty object, so callers need no
// check of their own.
const Json& factMetadata(const Json& entry) {
  const Json* metadata = CashierJson::field(entry, "metadata");
  return metadata && metadata->is_object() ? *metadata : emptyFactsObject();
}

qint64 factInt(const Json& entry, const char* key) { return CashierJson::integer(entry, key); }

// Any value in its text form, as sent (not trimmed); empty when absent or null.
QString factRawText(const Json& entry, const char* key) {
  return CashierJson::anyText(entry, key).value_or(QString());
}

QString factText(const Json& entry, const char* key) { return posTrim(factRawText(entry, key)); }

// Searches from the end, so the latest match wins. A line naming the adjustment's id is looked for
// in the whole list before the second pass accepts one of equal amount and type. `type` must come
// trimmed and lower-cased, as the line's own type is made before comparing. Null when neither pass
// matches.
const Json* priceLineForAdjustment(const std::vector<const Json*>& lines, qint64 adjustmentId,
                                   const QString& type, qint64 amount) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const Json& metadata = factMetadata(**it);
    if (CashierJson::field(metadata, "order_adjustment_id") &&
        factInt(metadata, "order_adjustment_id") == adjustmentId)
      return *it;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (factInt(**it, "amount_minor") == amount && factText(**it, "line_type").toLower() == type)
      return *it;
  }
  return nullptr;
}

struct CouponTally {
  qint64 id = 0;
  qint64 net = 0;
  qint64 lineId = 0;
  QString name;
  QString code;
};

}  // namespace

LoadedOrderBenefitFacts loadedOrderBenefitFactsFromOrder(const Json& order) {
  LoadedOrderBenefitFacts facts;
  const std::vector<const Json*> adjustments = factEntries(order, "adjustments");
  const std::vector<const Json*> lines = factEntries(order, "price_lines");

  // Voids get a pass of their own, so an adjustment is dropped whether its void stands before or
  // after it.
  QSet<qint64> voided;
  for (const Json* adjustment : adjustments) {
    if (factRawText(*adjustment, "adjustment_type") == QLatin1String("adjustment_void"))
      voided.insert(factInt(factMetadata(*adjustment), "voids_adjustment_id"));
  }
  voided.remove(0);

  for (const Json* adjustment : adjustments) {
    const qint64 id = factInt(*adjustment, "id");
    const qint64 amount = factInt(*adjustment, "amount_minor");
    // An amount of zero or more reduces nothing and is skipped, which keeps the negated values
    // below positive: -500 becomes a gift of 500.
    if (id < 1 || amount >= 0 || voided.contains(id)) continue;
    const QString type = factText(*adjustment, "adjustment_type").toLower();
    const QString reason = factText(*adjustment, "reason");
    const Json* line = priceLineForAdjustment(lines, id, type, amount);
    // The item is known from the price line alone. A gift or item discount whose line is not
    // found, or names no item, leaves no fact.
    const qint64 itemId = line ? factInt(*line, "order_item_id") : 0;
    if (itemId >= 1 && (type == QLatin1String("gift") || type == QLatin1String("item_discount"))) {
      // Starting from the stored fact lets a gift and a discount on one item share an entry. A
      // second adjustment of the same kind replaces the first; amounts are not added.
      LoadedOrderItemBenefitFact fact = facts.itemFacts.value(itemId);
      if (type == QLatin1String("gift")) {
        fact.giftAdjustmentId = id;
        fact.giftMinor = -amount;
        fact.giftReason = reason;
      } else {
        fact.discountAdjustmentId = id;
        fact.discountMinor = -amount;
        fact.discountReason = reason;
      }
      facts.itemFacts.insert(itemId, fact);
    } else if (type == QLatin1String("fixed") || type == QLatin1String("percentage") ||
               type == QLatin1String("rounding")) {
      facts.orderAdjustmentIds.append(id);
      // Amounts add up, while type and rate come from the last such adjustment and the reason from
      // the last that has one.
      facts.orderAdjustmentMinor = saturatingAdd(facts.orderAdjustmentMinor, -amount);
      facts.orderAdjustmentType = type;
      facts.orderAdjustmentRateBps = line ? factInt(*line, "rate_basis_points") : 0;
      if (!reason.isEmpty()) facts.orderAdjustmentReason = reason;
    }
  }

  // The latest update decides even when its code is empty, so a cleared code does not bring back
  // an earlier one.
  for (auto it = adjustments.rbegin(); it != adjustments.rend(); ++it) {
    if (factRawText(**it, "adjustment_type") != QLatin1String("promotion_code_update")) continue;
    facts.promotionCode = factText(factMetadata(**it), "promotion_code").toUpper();
    break;
  }

  std::vector<CouponTally> coupons;  // in the order first met
  std::vector<qint64> keptOrder;     // coupon ids in the order a line id was first kept
  QStringList labels;
  QSet<QString> promotionKeys;
  for (const Json* line : lines) {
    const Json& metadata = factMetadata(*line);
    const qint64 amount = factInt(*line, "amount_minor");
    const qint64 couponId = factInt(metadata, "member_coupon_id");
    if (couponId >= 1) {
      auto tally = std::find_if(coupons.begin(), coupons.end(),
                                [couponId](const CouponTally& t) { return t.id == couponId; });
      if (tally == coupons.end()) {
        CouponTally fresh;
        fresh.id = couponId;
        coupons.push_back(fresh);
        // push_back may move the vector's storage, so the iterator is taken again.
        tally = coupons.end() - 1;
      }
      // A positive line cancels an earlier discount: -300 and +300 leave a net of 0, and the
      // coupon is left out below.
      tally->net = saturatingAdd(tally->net, -amount);
      if (amount < 0) {
        const qint64 lineId = factInt(*line, "id");
        if (lineId > 0 && lineId > tally->lineId) {
          if (tally->lineId == 0) keptOrder.push_back(couponId);
          tally->lineId = lineId;
        }
        const QString label = factText(*line, "label");
        if (!label.isEmpty()) tally->name = label;
        const QString code = factText(metadata, "coupon_code");
        if (!code.isEmpty()) tally->code = code;
      }
    } else if (amount < 0 && factInt(metadata, "order_adjustment_id") < 1) {
      // Lines that name an order adjustment are left to the adjustment pass and do not count as
      // promotions too.
      const qint64 promotionId = factInt(metadata, "promotion_id");
      const QString promotionType = factText(metadata, "promotion_type");
      if (promotionId > 0 || !promotionType.isEmpty()) {
        const QString label = factText(*line, "label");
        if (!label.isEmpty() && !labels.contains(label)) labels.append(label);
        // Two lines with promotion id 7 share the key "id:7" and count once. The prefixes keep an
        // id apart from a type of the same text.
        promotionKeys.insert(promotionId >= 1 ? QStringLiteral("id:%1").arg(promotionId)
                                              : QStringLiteral("type:") + promotionType);
        facts.promotionDiscountMinor = saturatingAdd(facts.promotionDiscountMinor, -amount);
      }
    }
  }

  for (const CouponTally& coupon : coupons) {
    // The discount sums the coupons with a positive net, while id, name and code are those of the
    // last one.
    if (coupon.net <= 0) continue;
    facts.memberCouponDiscountMinor = saturatingAdd(facts.memberCouponDiscountMinor, coupon.net);
    facts.memberCouponId = coupon.id;
    facts.memberCouponName = coupon.name;
    facts.memberCouponCode = coupon.code;
  }
  for (const qint64 couponId : keptOrder) {
    // The search cannot fail, because an id enters keptOrder after its tally exists.
    const auto tally = std::find_if(coupons.begin(), coupons.end(),
                                    [couponId](const CouponTally& t) { return t.id == couponId; });
    if (tally->net > 0) facts.couponDiscountLineIds.insert(couponId, tally->lineId);
  }
  facts.promotionLabel = labels.join(QStringLiteral(" + "));
  facts.promotionCount = promotionKeys.size();
  return facts;
}

}  // namespace pos
