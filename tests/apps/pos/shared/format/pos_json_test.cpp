#include "apps/pos/shared/format/pos_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

using nlohmann::ordered_json;

TEST(PosCompactJson, WritesTheOneCompactForm) {
  ordered_json v;
  v["z"] = 2.0;
  v["a"] = "caf\xc3\xa9 \"q\" \\ \x01\n";
  v["n"] = 7;
  EXPECT_EQ(posCompactJson(v),
            "{\"z\":2.0,\"a\":\"caf\xc3\xa9 \\\"q\\\" \\\\ \\u0001\\n\",\"n\":7}");
}

TEST(PosCanonicalJson, SortsKeysByUtf16CodeUnits) {
  ordered_json v;
  // By UTF-16 code units U+1F600 (0xD83D 0xDE00) sorts before U+FF21.
  v["\xef\xbc\xa1"] = 1;      // U+FF21
  v["\xf0\x9f\x98\x80"] = 2;  // U+1F600, stored as 0xD83D 0xDE00
  v["b"] = ordered_json::array({ordered_json{{"y", 1}, {"x", true}}});
  v["a"] = nullptr;
  EXPECT_EQ(posCanonicalJson(v),
            "{\"a\":null,\"b\":[{\"x\":true,\"y\":1}],\"\xf0\x9f\x98\x80\":2,\"\xef\xbc\xa1\":1}");
}

TEST(PosCanonicalJson, RefusesNonIntegralNumbers) {
  EXPECT_FALSE(posCanonicalJson(ordered_json{{"a", 1.5}}).has_value());
  EXPECT_FALSE(posCanonicalJson(ordered_json::array({2.0})).has_value());
}

TEST(PosParseJson, ReturnsNothingForBrokenText) {
  struct Case {
    const char* name;
    QByteArray text;
    bool parses;
  } cases[] = {
      {"an open object", "{", false},
      {"nothing", "", false},
      {"a list", "[1]", true},
      // The JSON library stops reading at a NUL byte; what follows must not be ignored.
      {"a second value after a NUL byte", QByteArray("{\"a\":1}\0{\"a\":2}", 15), false},
      {"a trailing NUL byte", QByteArray("[1]\0", 4), false},
      {"a NUL byte inside a text", QByteArray("[\"a\0\"]", 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(posParseJson(c.text).has_value(), c.parses);
  }
}

// `levels` containers around a scalar: arrays, objects or both in turn.
QByteArray nested(int levels, const char* kinds) {
  QByteArray open;
  QByteArray close;
  for (int i = 0; i < levels; ++i) {
    const bool object = kinds[i % qstrlen(kinds)] == 'o';
    open += object ? "{\"k\":" : "[";
    close.prepend(object ? '}' : ']');
  }
  return open + "1" + close;
}

TEST(PosParseJson, RefusesNestingDeeperThanAnswersNeed) {
  struct Case {
    const char* name;
    QByteArray text;
    bool parses;
  } cases[] = {
      {"arrays at the limit", nested(kPosJsonMaxDepth, "a"), true},
      {"arrays one past it", nested(kPosJsonMaxDepth + 1, "a"), false},
      {"objects at the limit", nested(kPosJsonMaxDepth, "o"), true},
      {"objects one past it", nested(kPosJsonMaxDepth + 1, "o"), false},
      {"mixed one past it", nested(kPosJsonMaxDepth + 1, "ao"), false},
      // Two megabytes of nesting: it parses, but writing it out again overflows the stack.
      {"two megabytes deep", nested(1024 * 1024, "a"), false},
      {"wide, not deep", "[" + QByteArray("[1],").repeated(100000) + "[1]]", true},
      // Brackets inside texts are no nesting, escaped quotes do not end a text.
      {"brackets in a text", "{\"a\":\"" + QByteArray("[{").repeated(200) + "\\\"[\"}", true},
      {"deep after a text with an escaped backslash",
       "[\"\\\\\"," + nested(kPosJsonMaxDepth, "a") + "]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = posParseJson(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses);
    // Whatever parses may be written out again.
    if (parsed) {
      EXPECT_FALSE(posCompactJson(*parsed).empty());
    }
  }
}

}  // namespace
}  // namespace pos
