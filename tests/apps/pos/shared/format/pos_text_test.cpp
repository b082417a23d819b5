#include "apps/pos/shared/format/pos_text.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(PosTrim, StripsUnicodeSpaceAndByteOrderMark) {
  const std::pair<QString, QString> cases[] = {
      {"  a b  ", "a b"},
      {QString::fromUtf8("\xef\xbb\xbf"
                         "code\xc2\xa0"),
       "code"},
      {QString::fromUtf8("\xe3\x80\x80x\xe2\x80\xaf"), "x"},
      {"\t\n", ""},
      {"", ""},
      {"inner\xef\xbb\xbfkept", "inner\xef\xbb\xbfkept"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(posTrim(input), expected) << input.toStdString();
}

TEST(PosTruncateUtf16, NeverSplitsASurrogatePair) {
  const QString pizza = QString::fromUtf8("ab\xf0\x9f\x8d\x95");  // 'a' 'b' + a pair
  EXPECT_EQ(posTruncateUtf16(pizza, 3), "ab");
  EXPECT_EQ(posTruncateUtf16(pizza, 4), pizza);
  EXPECT_EQ(posTruncateUtf16(pizza, 0), "");
}

}  // namespace
}  // namespace pos
