// How far the signed-in staff member may discount or round without a manager, as the service
// states it. The terminal only explains; the service decides every discount.
#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

class PosApiException;

struct CashierDiscountPolicy {
  qint64 restaurantId = 0;
  QString currency;
  int currencyMinorUnit = 0;
  int maxDiscountRateBasisPoints = 0;
  qint64 maxDiscountAmountMinor = 0;
  qint64 maxRoundingAmountMinor = 0;
  bool canDiscount = false;
  bool canRounding = false;

  // Nothing unless every field is present with its exact type and range (an integer sent as
  // 12.0 is refused); `staff_id` must be above 0 but is not kept.
  static std::optional<CashierDiscountPolicy> tryParse(const nlohmann::ordered_json& value);

  friend bool operator==(const CashierDiscountPolicy&, const CashierDiscountPolicy&) = default;
};

struct CashierDiscountLimitExceeded {
  QString limitKind;  // "discount_percentage", "discount_amount" or "rounding_amount"
  CashierDiscountPolicy policy;
  qint64 amountMinor = 0;

  // Read from the details of a service error; nothing when any part is missing or invalid.
  static std::optional<CashierDiscountLimitExceeded> tryParse(
      const nlohmann::ordered_json& details);

  friend bool operator==(const CashierDiscountLimitExceeded&,
                         const CashierDiscountLimitExceeded&) = default;
};

// The locale name numbers are formatted in: "mi" is "en_NZ", "zh-TW" is "zh_Hant".
QString discountPolicyNumericLocale(QStringView langCode);
// The maximum rate as a percentage: 1500 -> "15%", 1250 -> "12.50%" in the locale's form.
QString discountPolicyRate(const CashierDiscountPolicy& policy, QStringView langCode);
// An amount in the policy's currency with exactly its minor unit of fraction digits.
QString discountPolicyMoney(const CashierDiscountPolicy& policy, qint64 amountMinor,
                            QStringView langCode);
// Why an approval is needed, worded from the limit that was exceeded.
QString discountPolicyLimitMessage(QStringView langCode, const CashierDiscountLimitExceeded& limit);
// The text shown for a failed benefit call: the limit message when the service asked for an
// approval and sent its policy, the service's own wording otherwise.
QString cashierDiscountPolicyErrorText(QStringView langCode, const PosApiException& error);

}  // namespace pos
