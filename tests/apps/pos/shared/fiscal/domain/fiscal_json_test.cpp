// The one reader of fiscal JSON.
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"

#include <cmath>
#include <string>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {
namespace {

const QString kMalformed = QStringLiteral("PosFormatError: Malformed fiscal JSON");

TEST(FiscalJsonReader, KeepsIntegersBeyondDoublePrecision) {
  const Json value = readFiscalJson(QByteArrayLiteral(
      R"({"a":9007199254740993,"b":-9223372036854775808,"c":9223372036854775807})"));
  ASSERT_TRUE(value["a"].is_number_integer());
  EXPECT_EQ(value["a"].get<std::int64_t>(), 9007199254740993LL);
  EXPECT_EQ(value["b"].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(value["c"].get<std::int64_t>(), INT64_MAX);
  // Read and written again, byte for byte.
  EXPECT_EQ(fiscalCanonicalJsonUtf8(value),
            R"({"a":9007199254740993,"b":-9223372036854775808,"c":9223372036854775807})");
  // 2.0 stays a real number, "2" a text.
  EXPECT_TRUE(readFiscalJson(QByteArrayLiteral("2.0")).is_number_float());
  EXPECT_TRUE(readFiscalJson(QByteArrayLiteral(R"("2")")).is_string());
  // Beyond 63 bits the writer refuses what the reader kept.
  const Json big = readFiscalJson(QByteArrayLiteral("9223372036854775808"));
  EXPECT_EQ(raised([&] { fiscalCanonicalJsonUtf8(big); }),
            QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values"));
}

// A text that begins with U+FEFF keeps it, written raw or escaped, also after an unpaired
// surrogate, so the trim and equality rules see what was sent.
TEST(FiscalJsonReader, TextsKeepALeadingByteOrderMark) {
  const std::pair<const char*, std::u16string_view> cases[] = {
      {"\"\xef\xbb\xbf"
       "Europe/Madrid\"",
       u"\ufeffEurope/Madrid"},
      {R"("\ufeffEurope/Madrid")", u"\ufeffEurope/Madrid"},
      {R"("\ufeff\ufeff")", u"\ufeff\ufeff"},
      {R"("a\ufeff")", u"a\ufeff"},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    const Json value = readFiscalJson(QByteArray(json));
    EXPECT_EQ(fiscalText(value.get_ref<const std::string&>()), QStringView(expected).toString());
  }
  // The generalised form of an unpaired surrogate, then the mark.
  EXPECT_EQ(fiscalText("\xed\xa0\x80\xef\xbb\xbf"
                       "a"),
            QString::fromUtf16(u"\xd800\ufeffa"));
  EXPECT_EQ(fiscalText(fiscalUtf8(QString::fromUtf16(u"\ufeffa"))), QString::fromUtf16(u"\ufeffa"));
  // Invalid UTF-8 is still refused by the reader.
  EXPECT_EQ(raised([] { readFiscalJson(QByteArray("\"\xef\xbb\xbf\xc3\"")); }), kMalformed);
}

TEST(FiscalJsonReader, ReadsTextsAndEscapes) {
  const Json value = readFiscalJson(QStringLiteral(u"{\"k\":\"\\u00e9\u20ac\\ud83d\\ude00\"}"));
  EXPECT_EQ(value["k"].get<std::string>(), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(readFiscalJson(QByteArrayLiteral(" [1, {\"a\" : null}] ")),
            parsed(R"([1,{"a":null}])"));
}

TEST(FiscalJsonReader, RefusesMalformedTexts) {
  struct Case {
    const char* name;
    QByteArray text;
  };
  QByteArray deep(kFiscalJsonMaxDepth + 1, '[');
  deep += QByteArray(kFiscalJsonMaxDepth + 1, ']');
  const Case cases[] = {
      {"empty", ""},
      {"not JSON", "hello"},
      {"trailing text", "{} x"},
      {"two values", "1 2"},
      {"unterminated", "{\"a\":"},
      {"single quotes", "{'a':1}"},
      {"trailing comma", "[1,]"},
      {"comment", "[1/*x*/]"},
      {"repeated key", R"({"a":1,"a":1})"},
      {"repeated key nested", R"({"x":[{"b":1,"c":2,"b":3}]})"},
      {"lone high surrogate escape", R"("\ud800")"},
      {"lone low surrogate escape", R"("\udc00")"},
      {"high surrogate before a letter", R"("\ud800\u0041")"},
      {"invalid UTF-8", "\"\xff\""},
      {"a raw lone surrogate", "\"\xed\xa0\x80\""},
      {"nesting too deep", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { readFiscalJson(c.text); }), kMalformed);
    EXPECT_EQ(raised([&] {
                readFiscalJsonOutline(std::string_view(c.text.constData(), c.text.size()), {"d"});
              }),
              kMalformed);
  }
  // The same keys in different objects are fine, and so is the deepest allowed nesting.
  EXPECT_NO_THROW(readFiscalJson(QByteArrayLiteral(R"([{"a":1},{"a":2,"b":{"a":3}}])")));
  QByteArray deepest(kFiscalJsonMaxDepth, '[');
  deepest += QByteArray(kFiscalJsonMaxDepth, ']');
  EXPECT_NO_THROW(readFiscalJson(deepest));
}

// A QString holding an unpaired surrogate is not JSON text.
TEST(FiscalJsonReader, RefusesUnpairedSurrogatesInAText) {
  QString text = QStringLiteral("\"a");
  text += QChar(0xDC00);
  text += u'"';
  EXPECT_EQ(raised([&] { readFiscalJson(text); }), kMalformed);
}

// Kind for kind and value for value at every level: nlohmann compares 5 and 5u, or 1 and 1.0, as
// equal, and the fiscal rules do not.
bool sameFiscalJson(const Json& a, const Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !sameFiscalJson(*x, *y)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (!sameFiscalJson(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) {
    return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  }
  return a == b;
}

// The outline keeps the plain members of the top object and of its holders, and still checks
// every value it drops, wherever it lies.
TEST(FiscalJsonReader, OutlineKeepsPlainMembersAndChecksTheRest) {
  const QString text = QStringLiteral(
      R"({"operation":"issue","n":-5,"lines":[{"a":1}],"document":{"type":"receipt",)"
      R"("total":0,"lines":[1,2],"basis":{"a":"b"},"ok":true},"other":{"type":"x"}})");
  EXPECT_TRUE(sameFiscalJson(
      readFiscalJsonOutline(text, {"document"}),
      parsed(R"({"operation":"issue","n":-5,"document":{"type":"receipt","total":0,"ok":true}})")));
  EXPECT_TRUE(readFiscalJsonOutline(QStringLiteral("[1,{\"a\":2}]"), {"document"}).is_null());
  EXPECT_EQ(readFiscalJsonOutline(QStringLiteral("\"a\""), {}).get<std::string>(), "a");
  QByteArray deep(kFiscalJsonMaxDepth, '[');
  deep += QByteArray(kFiscalJsonMaxDepth, ']');
  const QByteArray dropped[] = {
      R"({"lines":[{"b":1,"b":2}]})",  R"({"document":{"lines":{"b":1,"b":2}}})",
      R"({"other":{"t":"\ud800"}})",   "{\"lines\":[\"\xff\"]}",
      R"({"document":{"x":[1e999]}})", R"({"lines":[1,]})",
      "{\"lines\":" + deep + "}",
  };
  for (const QByteArray& bad : dropped) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(raised([&] { readFiscalJson(bad); }), kMalformed);
    EXPECT_EQ(raised([&] {
                readFiscalJsonOutline(std::string_view(bad.constData(), bad.size()), {"document"});
              }),
              kMalformed);
  }
}

// Everything but a repeated key and nesting beyond the limit reads as nlohmann's own reader reads
// it, and is refused where it refuses.
TEST(FiscalJsonReader, ReadsAsNlohmannReads) {
  // clang-format off
  const char* const texts[] = {
      // Numbers.
      "0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "9223372036854775807",
      "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "1.5", "-1.5e3", "1E+2", "1e-2", "0.0", "-0.0", "2.0",
      "1e308", "1.7976931348623157e308", "1.7976931348623159e308", "1e400", "-1e400", "0.1e400",
      "1e-400", "-1e-400", "4.9e-324", "2.4e-324", "0.000001e-330", "1e99999999999999999999",
      "1e-99999999999999999999", "01", "-01", "1.", ".5", "-", "+1", "1e", "1e+", "--1", "0x10",
      "1.0e-", "Infinity", "NaN", "-Infinity", "1 ", " -2",
      // Texts.
      R"("")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u00E9")",
      R"("\ud83d\ude00")", R"("\uD83D\uDE00")", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")",
      R"("\ud83d\")", R"("\ud83dx")", R"("\x")", R"("\u12")", R"("\u12g4")", R"("\U0041")",
      "\"\t\"", "\"\x1f\"", "\"\x7f\"", "\"\xc3\xa9\"", "\"\xc3\"", "\"\xc0\x80\"", "\"\xc1\xbf\"",
      "\"\xe0\x80\x80\"", "\"\xe0\xa0\x80\"", "\"\xed\x9f\xbf\"", "\"\xed\xa0\x80\"",
      "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf0\x9f\x98\x80\"", "\"\xf4\x8f\xbf\xbf\"",
      "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\x80\"", "\"\xe2\x82\"", "\"abc",
      "\"abc\\", "\"\xef\xbb\xbf\"",
      // Structures, literals and what lies around them.
      "[]", "{}", " [ 1 , 2 ] ", "[1,]", "[,1]", "[1 2]", "[[[]]]", R"({"a":1,})", R"({"a" 1})",
      R"({"a":})", "{1:2}", R"({"b":1,"a":[{"c":null,"d":true,"e":false}]})", R"({"":0})", "true",
      "false", "null", "tru", "nul", "True", "true false", "[true,null]", "\xef\xbb\xbf[1]",
      "\xef\xbb[1]", " \xef\xbb\xbf[1]", "\xef\xbb\xbf", "", " ", "\n[1]\r\n", "\f[1]", "[1/*x*/]",
      "[1]//",
  };
  // clang-format on
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Json expected = Json::parse(text, nullptr, false);
    if (expected.is_discarded()) {
      EXPECT_EQ(raised([&] { readFiscalJson(std::string_view(text)); }), kMalformed);
    } else {
      Json read;
      EXPECT_EQ(raised([&] { read = readFiscalJson(std::string_view(text)); }),
                QStringLiteral("no error"));
      EXPECT_TRUE(sameFiscalJson(read, expected));
    }
  }
  // nlohmann stops reading at a NUL byte; here it is a character where none may stand.
  EXPECT_EQ(raised([] { readFiscalJson(std::string("[1]\0x", 5)); }), kMalformed);
  EXPECT_EQ(raised([] { readFiscalJson(std::string("[\0]", 3)); }), kMalformed);
  // Every kind in a long list of objects, and a big object.
  std::string list = "[";
  std::string object = "{";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    const std::string comma = i ? "," : "";
    list += comma + R"({"k":")" + n + R"(\u00e9","n":-)" + n + R"(,"r":)" + n + ".5}";
    object += comma + '"' + n + R"(":[)" + n + ",true,null]";
  }
  list += "]";
  object += "}";
  for (const std::string& text : {list, object}) {
    EXPECT_TRUE(sameFiscalJson(readFiscalJson(text), Json::parse(text)));
  }
  EXPECT_EQ(raised([&] { readFiscalJson(object.substr(0, object.size() - 1) + R"(,"2999":1})"); }),
            kMalformed);
}

// The error never carries the input (nlohmann's messages quote it unescaped).
TEST(FiscalJsonReader, ErrorsCarryNoInput) {
  try {
    readFiscalJson(QByteArrayLiteral("{\"secret-token\": oops}"));
    FAIL() << "no error";
  } catch (const PosFormatError& error) {
    EXPECT_EQ(std::string(error.what()), "Malformed fiscal JSON");
  }
}

}  // namespace
}  // namespace pos::test
