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

// QString::fromUtf8 drops a leading byte order mark; the terminal's decoding keeps every character
// and turns what is not UTF-8 into U+FFFD as before.
TEST(PosTextFromUtf8, KeepsEveryCharacter) {
  const std::pair<std::string_view, std::u16string_view> cases[] = {
      {"\xef\xbb\xbf"
       "code",
       u"\ufeffcode"},
      {"\xef\xbb\xbf\xef\xbb\xbf", u"\ufeff\ufeff"},
      {"a\xef\xbb\xbf", u"a\ufeff"},
      {"\xef\xbb\xbf", u"\ufeff"},
      {"", u""},
      {"\xc3\xa9\xf0\x9f\x8d\x95", u"\u00e9\U0001F355"},
      {"a\xc3", u"a\ufffd"},
      {"\xef\xbb\xbf\xff", u"\ufeff\ufffd"},
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
  };
  for (const auto& [utf8, expected] : cases) {
    SCOPED_TRACE(std::string(utf8));
    EXPECT_EQ(posTextFromUtf8(utf8), QStringView(expected).toString());
    EXPECT_EQ(fromUtf8String(std::string(utf8)), QStringView(expected).toString());
  }
  // Without the mark it decodes as Qt does.
  EXPECT_EQ(posTextFromUtf8("a\xc3"), QString::fromUtf8("a\xc3"));
}

TEST(PosTruncateUtf16, NeverSplitsASurrogatePair) {
  const QString pizza = QString::fromUtf8("ab\xf0\x9f\x8d\x95");  // 'a' 'b' + a pair
  EXPECT_EQ(posTruncateUtf16(pizza, 3), "ab");
  EXPECT_EQ(posTruncateUtf16(pizza, 4), pizza);
  EXPECT_EQ(posTruncateUtf16(pizza, 0), "");
}

}  // namespace
}  // namespace pos
