/*
 * Parses a staff member's discount policy strictly, all or nothing, and words it for the cashier.
 * For a failed call, cashierDiscountPolicyErrorText reads the error details, which nest a policy,
 * and discountPolicyLimitMessage fills a translated sentence with the money and rate texts.
 * Amounts stay integers until decimalText writes them as an exact decimal, which ICU then formats
 * for the language.
 */
#include "apps/pos/features/cashier/domain/cashier_discount_policy.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// An integer of 0 or more; a float such as 12.0, a negative or any other type counts as absent.
std::optional<qint64> policyCount(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned is tested first because is_number_integer is true for unsigned values as well. A
  // value above the qint64 maximum is refused here; reading it as signed would wrap.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(value);
  }
  // Signed storage does not mean negative: a value built in code from an int is stored this way
  // too, so 0 and above are still accepted.
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<qint64>(value);
  }
  return std::nullopt;
}

// A missing flag stays distinct from false, which lets tryParse refuse an incomplete policy. Null,
// 0 and "true" count as missing.
std::optional<bool> policyFlag(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Checks the form only, three ASCII capitals: "EUR" passes, "eur" and "EURO" do not. Whether such
// a currency exists is not checked.
bool isCurrencyCode(const std::string& text) {
  if (text.size() != 3) return false;
  for (const char c : text)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// "1234" with 2 digits -> "12.34": the exact decimal, so nothing passes through a double.
std::string decimalText(qint64 units, int fractionDigits) {
  const bool negative = units < 0;
  // Through unsigned so the most negative value has a magnitude too.
  const auto magnitude = negative ? 0ULL - static_cast<unsigned long long>(units)
                                  : static_cast<unsigned long long>(units);
  // With 2 fraction digits, 5 is padded from "5" to "005" and split into "0.05"; -5 gives "-0.05".
  // With 0 fraction digits the number stays whole, without a point.
  std::string digits = std::to_string(magnitude);
  if (fractionDigits > 0) {
    const std::size_t fraction = static_cast<std::size_t>(fractionDigits);
    // Padded to at least one whole digit; `fraction` is at most a few digits.
    while (digits.size() <= fraction) digits = '0' + digits;
    digits =
        digits.substr(0, digits.size() - fraction) + '.' + digits.substr(digits.size() - fraction);
  }
  return negative ? "-" + digits : digits;
}

// Deleter for the unique_ptr in icuFormat, so the ICU handle is closed on each return path.
struct NumberFormatCloser {
  void operator()(UNumberFormat* format) const { unum_close(format); }
};

// Formats `decimal` in `style` for the language; an ICU failure falls back to the plain decimal.
QString icuFormat(UNumberFormatStyle style, const std::string& decimal, int fractionDigits,
                  QStringView langCode, const QString& currency = {}) {
  const QByteArray locale = discountPolicyNumericLocale(langCode).toUtf8();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UNumberFormat, NumberFormatCloser> format(
      unum_open(style, nullptr, 0, locale.constData(), nullptr, &status));
  if (U_FAILURE(status) || !format) return QString::fromStdString(decimal);
  if (!currency.isEmpty()) {
    const std::u16string code = currency.toStdU16String();
    unum_setTextAttribute(format.get(), UNUM_CURRENCY_CODE,
                          reinterpret_cast<const UChar*>(code.data()),
                          static_cast<int32_t>(code.size()), &status);
  }
  // Set after the currency, with minimum and maximum equal, so the caller's digit count decides
  // and not the number of digits ICU associates with the currency.
  unum_setAttribute(format.get(), UNUM_MIN_FRACTION_DIGITS, fractionDigits);
  unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, fractionDigits);
  UChar buffer[128];
  // `status` is shared with the currency call above: ICU functions return at once when it already
  // holds a failure, so an error there is also caught by the check below. The decimal is passed as
  // text, which avoids binary rounding.
  const int32_t length =
      unum_formatDecimal(format.get(), decimal.data(), static_cast<int32_t>(decimal.size()), buffer,
                         static_cast<int32_t>(std::size(buffer)), nullptr, &status);
  // A result longer than the buffer sets a failure status. One that fills it exactly only lacks
  // the terminating zero, which is harmless because the string is built from `length`.
  if (U_FAILURE(status) || length < 0 || length > static_cast<int32_t>(std::size(buffer)))
    return QString::fromStdString(decimal);
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}

}  // namespace

std::optional<CashierDiscountPolicy> CashierDiscountPolicy::tryParse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto restaurantId = policyCount(value, "restaurant_id");
  const auto staffId = policyCount(value, "staff_id");
  const auto minorUnit = policyCount(value, "currency_minor_unit");
  const auto rate = policyCount(value, "max_discount_rate_basis_points");
  const auto discountAmount = policyCount(value, "max_discount_amount_minor");
  const auto roundingAmount = policyCount(value, "max_rounding_amount_minor");
  const auto canDiscount = policyFlag(value, "can_discount");
  const auto canRounding = policyFlag(value, "can_rounding");
  const auto currency = value.find("currency");
  // The fields are judged together, so no partly filled policy can leave this method. The minor
  // unit may be 0 to 3 and the rate 0 to 10000 basis points, that is up to 100%; these bounds also
  // make the casts to int below lossless. Limits of 0 are valid.
  if (!restaurantId || *restaurantId == 0 || !staffId || *staffId == 0 || !minorUnit ||
      *minorUnit > 3 || !rate || *rate > 10000 || !discountAmount || !roundingAmount ||
      !canDiscount || !canRounding || currency == value.end() || !currency->is_string() ||
      !isCurrencyCode(currency->get_ref<const std::string&>()))
    return std::nullopt;
  CashierDiscountPolicy policy;
  policy.restaurantId = *restaurantId;
  policy.currency = QString::fromStdString(currency->get_ref<const std::string&>());
  policy.currencyMinorUnit = static_cast<int>(*minorUnit);
  policy.maxDiscountRateBasisPoints = static_cast<int>(*rate);
  policy.maxDiscountAmountMinor = *discountAmount;
  policy.maxRoundingAmountMinor = *roundingAmount;
  policy.canDiscount = *canDiscount;
  policy.canRounding = *canRounding;
  return policy;
}

std::optional<CashierDiscountLimitExceeded> CashierDiscountLimitExceeded::tryParse(
    const Json& details) {
  if (!details.is_object()) return std::nullopt;
  const auto policyIt = details.find("policy");
  if (policyIt == details.end()) return std::nullopt;
  auto policy = CashierDiscountPolicy::tryParse(*policyIt);
  const auto amount = policyCount(details, "amount_minor");
  const auto kindIt = details.find("limit_kind");
  if (!policy || !amount || kindIt == details.end() || !kindIt->is_string()) return std::nullopt;
  const auto& kind = kindIt->get_ref<const std::string&>();
  // An unknown kind must stop here, because discountPolicyLimitMessage words whatever is neither a
  // percentage nor a rounding limit as a discount amount.
  if (kind != "discount_percentage" && kind != "discount_amount" && kind != "rounding_amount")
    return std::nullopt;
  return CashierDiscountLimitExceeded{QString::fromStdString(kind), std::move(*policy), *amount};
}

QString discountPolicyNumericLocale(QStringView langCode) {
  if (normalizePOSLocale(langCode) == u"mi") return QStringLiteral("en_NZ");
  return posLocaleFromCode(langCode).name().replace(u'-', u'_');
}

QString discountPolicyRate(const CashierDiscountPolicy& policy, QStringView langCode) {
  const int basisPoints = policy.maxDiscountRateBasisPoints;
  // A basis point is a hundredth of a percent, so a remainder means the percentage has decimals.
  // For 1250 the remainder is 50: decimalText gives "0.1250", shown with two digits. For 1500 it
  // is 0 and no decimals are shown.
  const int fractionDigits = basisPoints % 100 == 0 ? 0 : 2;
  // The percent style multiplies by 100, so the fraction is basis points over 10000.
  return icuFormat(UNUM_PERCENT, decimalText(basisPoints, 4), fractionDigits, langCode);
}

QString discountPolicyMoney(const CashierDiscountPolicy& policy, qint64 amountMinor,
                            QStringView langCode) {
  // The minor unit is used twice, to place the point and to fix the digits shown, and the two must
  // agree: 1250 is "12.50" with a unit of 2 and "1250" with 0.
  return icuFormat(UNUM_CURRENCY, decimalText(amountMinor, policy.currencyMinorUnit),
                   policy.currencyMinorUnit, langCode, policy.currency);
}

QString discountPolicyLimitMessage(QStringView langCode,
                                   const CashierDiscountLimitExceeded& limit) {
  const bool rounding = limit.limitKind == u"rounding_amount";
  const char* key = limit.limitKind == u"discount_percentage"
                        ? "discount_policy.approval_percentage"
                    : rounding ? "discount_policy.approval_rounding"
                               : "discount_policy.approval_amount";
  // A percentage limit takes the discount amount as its allowance too, so that sentence can state
  // both the rate and the amount.
  const qint64 allowance =
      rounding ? limit.policy.maxRoundingAmountMinor : limit.policy.maxDiscountAmountMinor;
  return posT(langCode, key,
              {{"requested", discountPolicyMoney(limit.policy, limit.amountMinor, langCode)},
               {"amount", discountPolicyMoney(limit.policy, allowance, langCode)},
               {"rate", discountPolicyRate(limit.policy, langCode)}});
}

QString cashierDiscountPolicyErrorText(QStringView langCode, const PosApiException& error) {
  // Details that do not parse fall through to the general error text, so a malformed policy still
  // leaves the cashier with a message.
  if (error.code() == u"APPROVAL_TOKEN_REQUIRED" && error.details()) {
    if (const auto limit = CashierDiscountLimitExceeded::tryParse(*error.details()))
      return discountPolicyLimitMessage(langCode, *limit);
  }
  return posApiErrorText(langCode, error.code(), error.message());
}

}  // namespace pos
