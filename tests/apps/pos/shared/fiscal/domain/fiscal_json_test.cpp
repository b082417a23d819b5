// The one reader of fiscal JSON.
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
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
