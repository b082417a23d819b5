/*
 * Checks the way from a typed amount to whole minor units and back, and the currency lookups both
 * directions rest on. The currency decides how many decimals are allowed, so one text can have
 * different answers: 12.345 is refused for EUR but is 12345 for BHD. An empty optional stands for
 * a refused text.
 */
#include "quorvane_core/src/money.h"

#include <gtest/gtest.h>

#include <string>

namespace pos {
namespace {

struct ParseCase {
  std::string text;
  std::string currency;
  bool allowNegative;
  std::optional<std::int64_t> expected;
};

TEST(TryParseMajorToMinor, FollowsTheTypedAmountRules) {
  // A single comma or point is the decimal mark; two marks are refused, even as thousands and
  // decimals, because only spaces may group digits. Digits are required before the mark but not
  // after it, so "5." is 500 and ".5" is nothing. The range ends at 9007199254740991 (2^53 - 1)
  // minor units on either side of zero: one cent more is refused, not cut down to the limit.
  const ParseCase cases[] = {
      {"1,5", "EUR", false, 150},
      {"1.5", "EUR", false, 150},
      {"1,50", "EUR", false, 150},
      {" 1 000,50 ", "EUR", false, 100050},
      {"1.000,50", "EUR", false, std::nullopt},
      {"1,000.50", "EUR", false, std::nullopt},
      {"1,2,3", "EUR", false, std::nullopt},
      {"5.", "EUR", false, 500},
      {".5", "EUR", false, std::nullopt},
      {"+5", "EUR", false, std::nullopt},
      {"", "EUR", false, std::nullopt},
      {" \t ", "EUR", false, std::nullopt},
      {"-3", "EUR", false, std::nullopt},
      {"-3", "EUR", true, -300},
      {"-0", "EUR", true, 0},
      {"-", "EUR", true, std::nullopt},
      {"--3", "EUR", true, std::nullopt},
      {"12.345", "EUR", false, std::nullopt},
      {"12.345", "BHD", false, 12345},
      {"12", "JPY", false, 12},
      {"12.0", "JPY", false, std::nullopt},
      {"12.", "JPY", false, 12},
      {"90071992547409.91", "EUR", false, 9007199254740991},
      {"90071992547409.92", "EUR", false, std::nullopt},
      {"-90071992547409.91", "EUR", true, -9007199254740991},
      {"-90071992547409.92", "EUR", true, std::nullopt},
      {"000000000000000000000000000001", "EUR", false, 100},
      // Digits far beyond 64 bits are refused, never wrapped.
      {std::string(400, '9'), "EUR", false, std::nullopt},
      {"18446744073709551616", "JPY", false, std::nullopt},
      {"1.2.3", "EUR", false, std::nullopt},
      {"€5", "EUR", false, std::nullopt},
      {"5 €", "EUR", false, std::nullopt},
      {"1e3", "EUR", false, std::nullopt},
      {"12.5", "XYZ", false, 1250},
      // Unicode space separators are white space; other digits are not digits.
      {"1\u00a0000,50", "EUR", false, 100050},
      {"1\u202f000", "EUR", false, 100000},
      {"\u30001\u3000", "EUR", false, 100},
      {"\ufeff7", "EUR", false, 700},
      {"\u0661\u0662", "EUR", false, std::nullopt},  // Arabic-Indic digits
      {"\uff11", "EUR", false, std::nullopt},        // full-width one
      {"1\u00850", "EUR", false, std::nullopt},
      {"\xff"
       "1",
       "EUR", false, std::nullopt},  // malformed UTF-8
  };
  for (const auto& c : cases)
    EXPECT_EQ(tryParseMajorToMinor(c.text, c.currency, c.allowNegative), c.expected)
        << "'" << c.text << "' " << c.currency << " negative=" << c.allowNegative;
}

TEST(ParseMoneyInput, NeverAcceptsNegatives) {
  EXPECT_EQ(parseMoneyInput("12,34", "EUR"), 1234);
  EXPECT_EQ(parseMoneyInput("-1", "EUR"), std::nullopt);
}

TEST(NormalizeCurrencyCode, KeepsThreeLettersOrFallsBack) {
  // Code and fallback are both trimmed and upper-cased, then have to be three letters from A to Z.
  // If neither fits, the answer is EUR, as for "EURO" with "xx". The length counts after
  // upper-casing, which is why two typed characters can become SSA.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {" eur ", "EUR", "EUR"},
      {"usd", "EUR", "USD"},
      {"EURO", "EUR", "EUR"},
      {"E1R", "EUR", "EUR"},
      {"", "EUR", "EUR"},
      {"", " gbp", "GBP"},
      {"EURO", "xx", "EUR"},
      {"XYZ", "EUR", "XYZ"},
      {"EURO", "chf", "CHF"},
      {"\u00e9ur", "EUR", "EUR"},
      // Full upper-case mapping: sharp s becomes SS.
      {"\u00dfa", "EUR", "SSA"},
  };
  for (const auto& [code, fallback, expected] : cases)
    EXPECT_EQ(normalizeCurrencyCode(code, fallback), expected) << code << " / " << fallback;
}

TEST(CurrencyMetadata, ComesFromTheTable) {
  // Fixes the size of the table, so adding or dropping a currency means changing this number too.
  EXPECT_EQ(currencyTableSize(), 153);
  const std::tuple<std::string, int, int, std::int64_t> cases[] = {
      {"EUR", 2, 1, 100}, {"jpy", 0, 1, 1},    {"BHD", 3, 1, 1000}, {"KWD", 3, 1, 1000},
      {"CAD", 2, 5, 100}, {"DKK", 2, 50, 100}, {"XYZ", 2, 1, 100},  {"", 2, 1, 100},
      {"LBP", 2, 1, 100}, {"IQD", 3, 1, 1000}, {"VUV", 0, 1, 1},    {"ZWG", 2, 1, 100},
  };
  // The factor is ten to the power of the minor unit: 0 gives 1, 2 gives 100 and 3 gives 1000.
  // Lower case is accepted, and even an empty code gets an answer, 2 and 1.
  for (const auto& [code, minor, secondary, factor] : cases) {
    EXPECT_EQ(currencyMetadata(code), (CurrencyMetadata{minor, secondary})) << code;
    EXPECT_EQ(currencyMinorUnit(code), minor) << code;
    EXPECT_EQ(currencyMinorFactor(code), factor) << code;
  }
}

TEST(MinorToMajorString, WritesPlainDecimals) {
  // Small amounts are padded with zeros behind the sign, so -5 becomes -0.05. INT64_MIN is
  // included because its positive counterpart does not fit in 64 bits, so simply negating it would
  // overflow.
  const std::tuple<std::int64_t, std::string, std::string> cases[] = {
      {12345, "EUR", "123.45"},
      {-5, "EUR", "-0.05"},
      {500, "JPY", "500"},
      {7, "JPY", "7"},
      {-7, "JPY", "-7"},
      {1500, "BHD", "1.500"},
      {7, "KWD", "0.007"},
      {0, "EUR", "0.00"},
      {123456789, "USD", "1234567.89"},
      {INT64_MIN, "EUR", "-92233720368547758.08"},
      {INT64_MAX, "JPY", "9223372036854775807"},
  };
  for (const auto& [amount, code, expected] : cases)
    EXPECT_EQ(minorToMajorString(amount, code), expected) << amount << " " << code;
}

// Negatives are allowed here for the sake of -42, and the largest amount is the last one the
// parser takes.
TEST(MinorToMajorString, RoundTripsThroughTheParser) {
  for (const char* code : {"EUR", "JPY", "BHD"})
    for (std::int64_t amount : {0LL, 1LL, 99LL, 100LL, 123456LL, -42LL, 9007199254740991LL})
      EXPECT_EQ(tryParseMajorToMinor(minorToMajorString(amount, code), code, true), amount)
          << amount << " " << code;
}

}  // namespace
}  // namespace pos
