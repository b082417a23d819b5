/*
 * Pins down how text typed by a cashier becomes whole minor units or basis points, and how a
 * percentage of an amount is rounded. Unusable text gives an empty optional and not zero, so a
 * typed "0" stays apart from a typing error. The discount function instead takes numbers already
 * parsed and answers out-of-range ones with 0 or the full base.
 */
#include "apps/pos/features/cashier/domain/cashier_benefit_input.h"

#include <gtest/gtest.h>

#include <limits>

namespace pos {
namespace {

constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();

// A comma is the decimal sign only when no point is present, and blanks between digits are
// dropped, non-breaking ones too. Decimals may not exceed the currency's own: "1.234" fails in EUR
// but is 1234 in KWD. The largest value accepted here is 9007199254740991, or 2^53 - 1.
TEST(CashierBenefitInputTest, ReadsMoneyAsTypedInAnyLocale) {
  struct Case {
    const char* text;
    const char* currency;
    std::optional<qint64> minor;
  };
  const Case cases[] = {
      {"12,50", "EUR", 1250},
      {"12.5", "EUR", 1250},
      {" 1 234,5 ", "EUR", 123450},
      {"1\u00a0234,50", "EUR", 123450},
      {"0", "EUR", 0},
      {"1.234,50", "EUR", std::nullopt},  // a point is present, so the comma is not a decimal
      {"-3", "EUR", std::nullopt},
      {"1.234", "EUR", std::nullopt},
      {"1.234", "KWD", 1234},
      {"12,5", "JPY", std::nullopt},
      {"1500", "JPY", 1500},
      {"", "EUR", std::nullopt},
      {"12a", "EUR", std::nullopt},
      {"90071992547409.91", "EUR", 9007199254740991},
      {"90071992547409.92", "EUR", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseCashierMoneyMinor(QString::fromUtf8(c.text), QString::fromUtf8(c.currency)),
              c.minor)
        << c.text << " " << c.currency;
  }
}

// One percent is 100 basis points, so "12,5" gives 1250. Zero is refused here although it is valid
// as money, and so is a blank between digits.
TEST(CashierBenefitInputTest, ReadsPercentagesAsBasisPointsUpToTheWholeAmount) {
  struct Case {
    const char* text;
    std::optional<qint64> basisPoints;
  };
  const Case cases[] = {
      {"12,5", 1250},
      {"12.", 1200},
      {"100", 10000},
      {" 7 ", 700},
      {"0.01", 1},
      {"12,50", 1250},
      {"100.01", std::nullopt},
      {"0", std::nullopt},
      {"0.00", std::nullopt},
      {"150", std::nullopt},
      {"1.234", std::nullopt},
      {".5", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"\uff11\uff12", std::nullopt},  // full-width digits
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseCashierPercentageBasisPoints(QString::fromUtf8(c.text)), c.basisPoints)
        << c.text;
  }
}

// The explicit digit count overrides the currency's: "12.5" with 3 digits is 12500 even in EUR.
// This form reaches the full 64-bit range. A count of 19 is refused even for "1", as 10^19 does
// not fit in a qint64.
TEST(CashierBenefitInputTest, ScalesADecimalByItsFractionDigitCount) {
  struct Case {
    const char* text;
    int fractionDigits;
    std::optional<qint64> value;
  };
  const Case cases[] = {
      {"12.5", 3, 12500},
      {"12", 0, 12},
      {"1.5", 0, std::nullopt},
      {"5", -1, std::nullopt},
      {"9223372036854775807", 0, kInt64Max},
      {"9223372036854775808", 0, std::nullopt},
      {"92233720368547758.07", 2, kInt64Max},
      {"92233720368547758.08", 2, std::nullopt},
      {"1", 19, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        parseCashierMoneyMinor(QString::fromUtf8(c.text), QStringLiteral("EUR"), c.fractionDigits),
        c.value)
        << c.text << " at " << c.fractionDigits;
  }
}

// The discount is base * basisPoints / 10000: 1999 at 1250 is 249.875 and becomes 250. Negative
// input gives 0, and 20000 basis points are held to the base.
TEST(CashierBenefitInputTest, PercentageDiscountRoundsHalfUpAndNeverPassesTheBase) {
  struct Case {
    qint64 base;
    qint64 basisPoints;
    qint64 discount;
  };
  const Case cases[] = {
      {1995, 1000, 200},  // 199.5 rounds up
      {1994, 1000, 199},
      {1999, 1250, 250},
      {0, 1000, 0},
      {1995, 0, 0},
      {-100, 1000, 0},
      {100, -5, 0},
      {1995, 20000, 1995},
      {kInt64Max, 10000, kInt64Max},  // the product only fits in 128 bits
      {kInt64Max, 9999, 9222449699651090329},
      {kInt64Max, 5000, 4611686018427387904},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentageDiscountMinor(c.base, c.basisPoints), c.discount)
        << c.base << " at " << c.basisPoints;
  }
}

}  // namespace
}  // namespace pos
