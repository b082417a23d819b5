/*
 * Runs a table of texts through `posParseIntegerText` and compares the optional result, where an
 * empty optional means the text was refused.
 */
#include <gtest/gtest.h>

#include "apps/pos/shared/format/pos_integer_text.h"

namespace pos {
namespace {

TEST(PosIntegerText, ReadsSignsBlanksAndHexadecimalAndRefusesTheRest) {
  struct Case {
    const char16_t* text;
    std::optional<qint64> expected;
  };
  // Both ends of the 64-bit range are read and one past the maximum is refused. 0x8000000000000000
  // is that same value, 2^63, and must not wrap to the minimum. Leading zeros stay decimal: 007 is
  // 7.
  const Case cases[] = {
      {u"42", 42},
      {u"  -7 ", -7},
      {u"+15", 15},
      {u"\u00A0 9\t", 9},
      {u"0x1F", 31},
      {u"0XfF", 255},
      {u"-0x10", -16},
      {u"0", 0},
      {u"007", 7},
      {u"9223372036854775807", std::numeric_limits<qint64>::max()},
      {u"-9223372036854775808", std::numeric_limits<qint64>::min()},
      {u"9223372036854775808", std::nullopt},
      {u"0x8000000000000000", std::nullopt},
      {u"", std::nullopt},
      {u"  ", std::nullopt},
      {u"-", std::nullopt},
      {u"0x", std::nullopt},
      {u"1.5", std::nullopt},
      {u"1e3", std::nullopt},
      {u"12a", std::nullopt},
      {u"0x1G", std::nullopt},
      {u"+-1", std::nullopt},
      {u"1 2", std::nullopt},
      {u"\u0663", std::nullopt},  // an Arabic-Indic digit is not ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posParseIntegerText(QString::fromUtf16(c.text)), c.expected)
        << QString::fromUtf16(c.text).toStdString();
  }
}

}  // namespace
}  // namespace pos
