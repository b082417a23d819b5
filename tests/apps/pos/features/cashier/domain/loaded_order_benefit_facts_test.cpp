// The benefits of a loaded order read out of its adjustments and price lines.
#include "apps/pos/features/cashier/domain/loaded_order_benefit_facts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Malformed text throws out of Json::parse before the reader runs, so a typo in a literal fails
// the test and is not mistaken for an order without benefits.
LoadedOrderBenefitFacts factsOf(const char* text) {
  return loadedOrderBenefitFactsFromOrder(Json::parse(text));
}

// Both arrays may be absent, and every fact then keeps its default. The adjustment type defaults
// to "fixed" and not to empty text, with a rate of 0.
TEST(LoadedOrderBenefitFactsTest, AnOrderWithoutBenefitsHasNone) {
  const LoadedOrderBenefitFacts facts = factsOf(R"({"id":1})");
  EXPECT_TRUE(facts.itemFacts.isEmpty());
  EXPECT_TRUE(facts.orderAdjustmentIds.isEmpty());
  EXPECT_EQ(facts.orderAdjustmentMinor, 0);
  EXPECT_EQ(facts.orderAdjustmentType, "fixed");
  EXPECT_EQ(facts.orderAdjustmentRateBps, 0);
  EXPECT_TRUE(facts.orderAdjustmentReason.isEmpty());
  EXPECT_TRUE(facts.promotionCode.isEmpty());
  EXPECT_EQ(facts.promotionDiscountMinor, 0);
  EXPECT_EQ(facts.promotionCount, 0);
  EXPECT_EQ(facts.memberCouponId, 0);
  EXPECT_EQ(facts.memberCouponDiscountMinor, 0);
  EXPECT_TRUE(facts.couponDiscountLineIds.isEmpty());
}

TEST(LoadedOrderBenefitFactsTest, ItemBenefitsAndTheOrderAdjustment) {
  // Adjustment 8 voids 7 by id, so the 100 is gone from the order total; 9 names no target and
  // voids nothing. Id 0 and amount 0 are dropped, which leaves 5 and 6 as order adjustments. The
  // type "ITEM_DISCOUNT " still counts as a discount, so case and outer blanks do not matter
  // there.
  const LoadedOrderBenefitFacts facts = factsOf(R"({
    "adjustments":[
      {"id":1,"adjustment_type":"gift","amount_minor":-900,"reason":" Birthday "},
      {"id":2,"adjustment_type":"ITEM_DISCOUNT ","amount_minor":-150,"reason":"Cold"},
      {"id":3,"adjustment_type":"item_discount","amount_minor":-50},
      {"id":4,"adjustment_type":"Adjustment_void","amount_minor":50,"metadata":{"voids_adjustment_id":2}},
      {"id":5,"adjustment_type":"fixed","amount_minor":-300,"reason":"Regular"},
      {"id":6,"adjustment_type":"percentage","amount_minor":-200},
      {"id":7,"adjustment_type":"fixed","amount_minor":-100},
      {"id":8,"adjustment_type":"adjustment_void","amount_minor":100,"metadata":{"voids_adjustment_id":7}},
      {"id":9,"adjustment_type":"adjustment_void","amount_minor":10},
      {"id":0,"adjustment_type":"fixed","amount_minor":-999},
      {"id":10,"adjustment_type":"fixed","amount_minor":0},
      {"id":11,"adjustment_type":"item_discount","amount_minor":-70}
    ],
    "price_lines":[
      {"id":20,"amount_minor":-900,"order_item_id":31,"metadata":{"order_adjustment_id":1}},
      {"id":21,"amount_minor":-150,"order_item_id":31,"metadata":{"order_adjustment_id":2}},
      {"id":22,"amount_minor":-50,"order_item_id":32,"metadata":{"order_adjustment_id":3}},
      {"id":23,"amount_minor":-50,"order_item_id":33,"metadata":{"order_adjustment_id":3}},
      {"id":24,"amount_minor":-200,"line_type":" Percentage","rate_basis_points":1250}
    ]})");
  // A void written with a capital voids nothing: item 31 holds its gift and its discount.
  // Adjustment 3 is on item 33, its later line; 11 has no line and counts nowhere.
  ASSERT_EQ(facts.itemFacts.size(), 2);
  // The item comes from the price line whose order_adjustment_id names the adjustment; the
  // adjustment itself carries no item id. Amounts are negative in the order and positive in the
  // facts: -900 becomes 900. Reasons are trimmed.
  const LoadedOrderItemBenefitFact both = facts.itemFact(31);
  EXPECT_EQ(both.giftAdjustmentId, 1);
  EXPECT_EQ(both.giftMinor, 900);
  EXPECT_EQ(both.giftReason, "Birthday");
  EXPECT_EQ(both.discountAdjustmentId, 2);
  EXPECT_EQ(both.discountMinor, 150);
  EXPECT_EQ(both.discountReason, "Cold");
  // With only two items in the map, item 32 has no fact at all: the later line replaces the
  // earlier one, and the 50 is neither split nor counted twice.
  EXPECT_EQ(facts.itemFact(33).discountAdjustmentId, 3);
  EXPECT_EQ(facts.itemFact(33).discountMinor, 50);
  // 300 fixed with a reason, then 200 percentage found by amount and type.
  EXPECT_EQ(facts.orderAdjustmentIds, (QList<qint64>{5, 6}));
  EXPECT_EQ(facts.orderAdjustmentMinor, 500);
  EXPECT_EQ(facts.orderAdjustmentType, "percentage");
  EXPECT_EQ(facts.orderAdjustmentRateBps, 1250);
  EXPECT_EQ(facts.orderAdjustmentReason, "Regular");
}

TEST(LoadedOrderBenefitFactsTest, PromotionsCouponsAndTheCode) {
  const LoadedOrderBenefitFacts facts = factsOf(R"({
    "adjustments":[
      {"id":1,"adjustment_type":"promotion_code_update","amount_minor":0,"metadata":{"promotion_code":"OLD"}},
      {"id":2,"adjustment_type":"promotion_code_update","amount_minor":0,"metadata":{"promotion_code":" spring10"}}
    ],
    "price_lines":[
      {"id":40,"amount_minor":-120,"label":"Happy hour","metadata":{"promotion_id":7}},
      {"id":41,"amount_minor":-80,"label":"Happy hour","metadata":{"promotion_id":7}},
      {"id":42,"amount_minor":-60,"label":"Lunch","metadata":{"promotion_type":"auto"}},
      {"id":43,"amount_minor":-99,"label":"Adjusted","metadata":{"order_adjustment_id":5,"promotion_id":8}},
      {"id":50,"amount_minor":-500,"label":"Gone","metadata":{"member_coupon_id":3}},
      {"id":51,"amount_minor":500,"metadata":{"member_coupon_id":3}},
      {"id":60,"amount_minor":-300,"label":"Coffee","metadata":{"member_coupon_id":4,"coupon_code":"C4"}},
      {"id":70,"amount_minor":-150,"label":"","metadata":{"member_coupon_id":5}},
      {"id":71,"amount_minor":-50,"label":"Cake","metadata":{"member_coupon_id":5,"coupon_code":" C5 "}}
    ]})");
  // The later update wins, and its code is trimmed and put in upper case. An amount of 0 does not
  // drop these entries as it drops a fixed adjustment.
  EXPECT_EQ(facts.promotionCode, "SPRING10");
  // 120 + 80 + 60. The two lines of promotion 7 count as one promotion and give one label; the
  // line with only a promotion_type is the second.
  EXPECT_EQ(facts.promotionDiscountMinor, 260);
  EXPECT_EQ(facts.promotionLabel, "Happy hour + Lunch");
  EXPECT_EQ(facts.promotionCount, 2);
  EXPECT_EQ(facts.memberCouponDiscountMinor, 500);
  EXPECT_EQ(facts.memberCouponId, 5);
  EXPECT_EQ(facts.memberCouponName, "Cake");
  EXPECT_EQ(facts.memberCouponCode, "C5");
  // One line id is kept per coupon, the later one: 71 and not 70 for coupon 5.
  EXPECT_EQ(facts.couponDiscountLineIds, (QHash<qint64, qint64>{{4, 60}, {5, 71}}));

  // The latest change with an empty code clears it.
  EXPECT_TRUE(factsOf(R"({"adjustments":[
      {"id":1,"adjustment_type":"promotion_code_update","metadata":{"promotion_code":"A"}},
      {"id":2,"adjustment_type":"promotion_code_update","metadata":{}}]})")
                  .promotionCode.isEmpty());
}

TEST(LoadedOrderBenefitFactsTest, ValuesOfTheWrongKindAreTypeErrors) {
  for (const char* order : {R"({"adjustments":{"id":1}})", R"({"price_lines":"none"})",
                            R"({"adjustments":[{"id":"5","amount_minor":-1}]})",
                            R"({"price_lines":[{"id":1,"amount_minor":true}]})"}) {
    // The text "5" is not read as the number 5, and true is not read as 1. A wrong container is an
    // error too, whereas a missing one is an empty list.
    EXPECT_THROW(factsOf(order), PosFormatError) << order;
  }
  // Elements that are not objects are skipped; a fraction is cut toward zero.
  const LoadedOrderBenefitFacts facts = factsOf(
      R"({"adjustments":[3,null,{"id":5.9,"adjustment_type":"fixed","amount_minor":-10.7}]})");
  // 5.9 becomes 5, and -10.7 becomes -10 and then 10. Rounding down would have given 11.
  EXPECT_EQ(facts.orderAdjustmentIds, QList<qint64>{5});
  EXPECT_EQ(facts.orderAdjustmentMinor, 10);
}

}  // namespace
}  // namespace pos
