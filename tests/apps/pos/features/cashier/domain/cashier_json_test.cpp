/*
 * Checks how CashierJson turns loosely typed JSON and text into numbers, from lenient to strict.
 * One reading takes decimal text, another truncates and clamps a JSON number to 64 bits, and the
 * strictest refuses what is not an exact whole number. Missing or null members give the caller's
 * fallback, while a member of the wrong type ends in a format error.
 */
#include "apps/pos/features/cashier/domain/cashier_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/apps/pos/features/cashier/domain/cashier_test_json.h"

namespace pos {
namespace {

using test::json;
using test::Json;

// An empty value means the text is refused. "1e400" is well formed but too large for a double, so
// it is refused and does not become infinity; blanks around a number are not trimmed.
TEST(CashierJsonTest, DecimalTextsArePlainDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"2", 2},          {"2.5", 2.5},   {"-3", -3},    {"+4", 4},   {".5", 0.5}, {"5.", 5},
      {"1e2", 100},      {"1E-2", 0.01}, {"007", 7},    {"nan", {}}, {"NaN", {}}, {"inf", {}},
      {"-Infinity", {}}, {"0x10", {}},   {"0x1p3", {}}, {"", {}},    {" 2", {}},  {"2 ", {}},
      {"1,5", {}},       {"1e400", {}},  {"e5", {}},    {".", {}},   {"٣", {}},   {"2.5.1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CashierJson::decimal(QString::fromUtf8(c.text)), c.value);
  }
}

// The fraction is cut towards zero: 12.9 gives 12 and -12.9 gives -12. 18446744073709551615 fits
// only an unsigned 64-bit integer, so a plain cast would turn it into -1; it has to end at
// INT64_MAX.
TEST(CashierJsonTest, NumbersTruncateAndClampToSixtyFourBits) {
  struct Case {
    const char* value;
    qint64 integer;
  } cases[] = {
      {"12", 12},
      {"12.9", 12},
      {"-12.9", -12},
      {"1e300", INT64_MAX},
      {"-1e300", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"18446744073709551615", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808.0", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Json object = {{"n", json(c.value)}};
    EXPECT_EQ(CashierJson::integer(object, "n"), c.integer);
  }
  // Halves move away from zero on both sides, and NaN, which has no nearest integer, gives 0.
  EXPECT_EQ(CashierJson::roundHalfAway(2.5), 3);
  EXPECT_EQ(CashierJson::roundHalfAway(-2.5), -3);
  EXPECT_EQ(CashierJson::roundHalfAway(std::nan("")), 0);
  EXPECT_EQ(saturatingAdd(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(saturatingAdd(INT64_MIN, -1), INT64_MIN);

  const Json object = json(R"({"a":null,"t":"x","n":1})");
  EXPECT_EQ(CashierJson::integer(object, "a", 7), 7);
  EXPECT_EQ(CashierJson::text(object, "missing", "d"), QStringLiteral("d"));
  EXPECT_EQ(test::formatErrorOf([&] { CashierJson::integer(object, "t"); }),
            QStringLiteral("Unexpected JSON type for \"t\""));
  EXPECT_FALSE(test::formatErrorOf([&] { CashierJson::text(object, "n"); }).isEmpty());
}

// 9007199254740991 is 2^53 - 1. From 2^53 on, neighbouring integers share one double, so both
// signs stop there. "2.0" and "1e2" are whole in value but parse as floating point, and are
// refused.
TEST(CashierJsonTest, StrictIntegersStayWithinTwoToTheFiftyThree) {
  struct Case {
    const char* value;
    std::optional<qint64> integer;
  } cases[] = {
      {"9007199254740991", 9007199254740991},
      {"-9007199254740991", -9007199254740991},
      {"9007199254740992", {}},
      {"-9007199254740992", {}},
      {"18446744073709551615", {}},
      {"2.0", {}},
      {"1e2", {}},
      {"\"2\"", {}},
      {"true", {}},
      {"0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CashierJson::strictInteger(json(c.value)), c.integer);
  }
}

}  // namespace
}  // namespace pos
