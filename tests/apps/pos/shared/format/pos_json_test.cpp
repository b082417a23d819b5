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
  EXPECT_FALSE(posParseJson("{").has_value());
  EXPECT_FALSE(posParseJson("").has_value());
  ASSERT_TRUE(posParseJson("[1]").has_value());
}

}  // namespace
}  // namespace pos
