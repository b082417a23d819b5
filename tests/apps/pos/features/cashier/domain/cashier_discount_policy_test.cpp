/*
 * Discount policies are read from JSON, then used to format rates and money and to word the
 * message shown when a limit is exceeded. policyJson supplies a valid policy, and the tests change
 * a field at a time so that a refusal can be traced to that field. Parsing reports failure through
 * an empty optional, while the text functions work on policies that have already been accepted.
 * The last test joins both halves, taking the policy out of an API error's details.
 */
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Other tests rely on these numbers: the limits of 500 and 20 appear as €5.00 and €0.20 in the
// expected messages, and 1500 basis points as 15%.
Json policyJson() {
  return Json::parse(R"({"restaurant_id": 7, "staff_id": 3, "currency": "EUR",
    "currency_minor_unit": 2, "max_discount_rate_basis_points": 1500,
    "max_discount_amount_minor": 500, "max_rounding_amount_minor": 20,
    "can_discount": true, "can_rounding": false})");
}

// Replaces one field and parses again. value() throws if the policy is refused, so this helper is
// only for values that must be accepted.
CashierDiscountPolicy policyWith(const char* key, const Json& value) {
  Json json = policyJson();
  json[key] = value;
  return CashierDiscountPolicy::tryParse(json).value();
}

TEST(CashierDiscountPolicyTest, ReadsEveryFieldOfAValidPolicy) {
  const auto policy = CashierDiscountPolicy::tryParse(policyJson());
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->restaurantId, 7);
  EXPECT_EQ(policy->currency, "EUR");
  EXPECT_EQ(policy->currencyMinorUnit, 2);
  EXPECT_EQ(policy->maxDiscountRateBasisPoints, 1500);
  EXPECT_EQ(policy->maxDiscountAmountMinor, 500);
  EXPECT_EQ(policy->maxRoundingAmountMinor, 20);
  EXPECT_TRUE(policy->canDiscount);
  EXPECT_FALSE(policy->canRounding);
  // The upper bounds themselves are accepted.
  EXPECT_EQ(policyWith("max_discount_rate_basis_points", 10000).maxDiscountRateBasisPoints, 10000);
  // 3 is the largest accepted minor unit; the next test refuses 4, just as it refuses a rate of
  // 10001.
  EXPECT_EQ(policyWith("currency_minor_unit", 3).currencyMinorUnit, 3);
}

// One invalid field refuses the whole policy; no default or clamped value takes its place. Amounts
// must be JSON integers, so 12.0 fails although it is whole, and flags must be booleans, so
// neither "true" nor 1 will do.
TEST(CashierDiscountPolicyTest, RefusesAnyFieldOutOfTypeOrRange) {
  struct Case {
    const char* name;
    const char* key;
    // Held as JSON so that the cases can mix numbers, text and null; null is a marker telling the
    // loop to remove the key.
    Json value;
  };
  const Case cases[] = {
      {"minor unit 4", "currency_minor_unit", 4},
      {"rate 10001", "max_discount_rate_basis_points", 10001},
      {"lower-case currency", "currency", "eur"},
      {"four-letter currency", "currency", "EURO"},
      {"staff 0", "staff_id", 0},
      {"restaurant 0", "restaurant_id", 0},
      {"integer as 12.0", "max_discount_amount_minor", 12.0},
      {"negative amount", "max_rounding_amount_minor", -1},
      {"flag as text", "can_discount", "true"},
      {"flag as number", "can_rounding", 1},
      {"missing staff", "staff_id", nullptr},
  };
  for (const auto& c : cases) {
    Json json = policyJson();
    if (c.value.is_null())
      json.erase(c.key);
    else
      json[c.key] = c.value;
    EXPECT_FALSE(CashierDiscountPolicy::tryParse(json)) << c.name;
  }
  // A root that is no object gives an empty result too, not an exception.
  EXPECT_FALSE(CashierDiscountPolicy::tryParse(Json::array()));
  EXPECT_FALSE(CashierDiscountPolicy::tryParse(Json("policy")));
}

TEST(CashierDiscountPolicyTest, ReadsALimitExceededRecordOnlyWhenComplete) {
  Json details = {
      {"limit_kind", "rounding_amount"}, {"policy", policyJson()}, {"amount_minor", 35}};
  const auto limit = CashierDiscountLimitExceeded::tryParse(details);
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->limitKind, "rounding_amount");
  EXPECT_EQ(limit->amountMinor, 35);
  EXPECT_EQ(limit->policy.restaurantId, 7);

  // Copies keep the valid record intact, so every variant has a single defect: an unknown kind, a
  // fractional amount, or a nested policy that would fail on its own.
  Json badKind = details;
  badKind["limit_kind"] = "tip";
  Json badAmount = details;
  badAmount["amount_minor"] = 3.5;
  Json badPolicy = details;
  badPolicy["policy"]["currency"] = "eur";
  for (const Json& bad : {badKind, badAmount, badPolicy, Json::array()})
    EXPECT_FALSE(CashierDiscountLimitExceeded::tryParse(bad)) << bad.dump();
}

TEST(CashierDiscountPolicyTest, FormatsRatesAndMoneyInTheLanguagesLocale) {
  // Some app languages are mapped to another locale for numbers: Māori uses New Zealand English,
  // and zh-TW the traditional Chinese locale. German is passed through unchanged.
  EXPECT_EQ(discountPolicyNumericLocale(u"mi"), "en_NZ");
  EXPECT_EQ(discountPolicyNumericLocale(u"zh-TW"), "zh_Hant");
  EXPECT_EQ(discountPolicyNumericLocale(u"zh-CN"), "zh");
  EXPECT_EQ(discountPolicyNumericLocale(u"de"), "de");

  // One percent is 100 basis points, so 1500 gives 15%. Whole rates are shown without decimals and
  // others with two: 1250 gives 12.50%.
  EXPECT_EQ(discountPolicyRate(policyWith("max_discount_rate_basis_points", 1500), u"en"), "15%");
  EXPECT_EQ(discountPolicyRate(policyWith("max_discount_rate_basis_points", 1250), u"en"),
            "12.50%");
  // German puts a no-break space before the percent sign, and before the euro sign further down;
  // an ordinary space in the expected text would not match.
  EXPECT_EQ(discountPolicyRate(policyWith("max_discount_rate_basis_points", 1250), u"de"),
            QString::fromUtf8("12,50\u00a0%"));

  // The minor unit sets where the decimal point goes: with 2, 123456 becomes 1,234.56 and 5 is
  // padded to 0.05.
  const auto euro = CashierDiscountPolicy::tryParse(policyJson()).value();
  EXPECT_EQ(discountPolicyMoney(euro, 123456, u"en"), QString::fromUtf8("€1,234.56"));
  EXPECT_EQ(discountPolicyMoney(euro, 5, u"en"), QString::fromUtf8("€0.05"));
  EXPECT_EQ(discountPolicyMoney(euro, 123456, u"de"), QString::fromUtf8("1.234,56\u00a0€"));

  Json yen = policyJson();
  yen["currency"] = "JPY";
  // With a minor unit of 0 the amount is not divided, so 1500 stays 1,500 and no decimals are
  // shown.
  yen["currency_minor_unit"] = 0;
  EXPECT_EQ(discountPolicyMoney(CashierDiscountPolicy::tryParse(yen).value(), 1500, u"en"),
            QString::fromUtf8("¥1,500"));
}

// The kind selects both the sentence and the limit quoted. Rounding uses its own limit, 20 or
// €0.20, and a fixed discount uses 500 or €5.00. A percentage discount names the rate limit and
// the amount limit together, since either may be the one that was exceeded.
TEST(CashierDiscountPolicyTest, WordsTheLimitFromTheKindThatWasExceeded) {
  const auto policy = CashierDiscountPolicy::tryParse(policyJson()).value();
  EXPECT_EQ(discountPolicyLimitMessage(u"en", {"rounding_amount", policy, 35}),
            QString::fromUtf8("Rounding €0.35 exceeds the approval-free limit of €0.20. Manager "
                              "approval is required."));
  EXPECT_EQ(discountPolicyLimitMessage(u"en", {"discount_amount", policy, 900}),
            QString::fromUtf8("Discount €9.00 exceeds the approval-free limit of €5.00. Manager "
                              "approval is required."));
  EXPECT_EQ(discountPolicyLimitMessage(u"en", {"discount_percentage", policy, 900}),
            QString::fromUtf8("This percentage discount of €9.00 requires approval: at most 15% "
                              "and no more than €5.00 off."));
}

TEST(CashierDiscountPolicyTest, ErrorTextUsesThePolicyOnlyWhenTheDetailsCarryOne) {
  const auto details = std::make_shared<const Json>(
      Json{{"limit_kind", "discount_amount"}, {"policy", policyJson()}, {"amount_minor", 900}});
  const PosApiException withPolicy(403, "APPROVAL_TOKEN_REQUIRED", "approval needed", details);
  // Only the start is compared; the full sentence is covered by the previous test.
  EXPECT_TRUE(cashierDiscountPolicyErrorText(u"en", withPolicy).startsWith("Discount €9.00"));

  const auto noPolicy = std::make_shared<const Json>(Json{{"limit_kind", "discount_amount"}});
  // In these cases the general error text is used: details without a policy, no details at all,
  // and a different error code even though its details are complete. Both the code and a readable
  // limit record are therefore needed for the specific message.
  for (const PosApiException& error :
       {PosApiException(403, "APPROVAL_TOKEN_REQUIRED", "approval needed", noPolicy),
        PosApiException(403, "APPROVAL_TOKEN_REQUIRED", "approval needed"),
        PosApiException(409, "ORDER_PRICE_CHANGED", "changed", details)})
    EXPECT_EQ(cashierDiscountPolicyErrorText(u"en", error),
              posApiErrorText(u"en", error.code(), error.message()));
}

}  // namespace
}  // namespace pos
