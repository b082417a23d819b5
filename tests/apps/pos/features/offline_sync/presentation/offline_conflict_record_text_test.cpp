// The records' display text against written-out vectors: indentation, key order, escapes and
// empty containers, where the length limit falls (in UTF-16 units, never inside a pair), the
// same cut as the whole text gives for any record, however large, and which values count as
// the service's markers.
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_record_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

OfflineConflictRecord record(const char* json) {
  return OfflineConflictRecord::fromJson(ordered_json::parse(json));
}

// The whole indented text, as the JSON library writes it.
QString wholeRecordText(const OfflineConflictRecord& r) {
  if (r.isEmpty()) return QStringLiteral("{}");
  return QString::fromStdString(
      r.json().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The cut made from the whole text: what the screen showed before it wrote only the start.
FormattedRecord cutOfWholeText(const OfflineConflictRecord& r) {
  QString text = wholeRecordText(r);
  if (text.size() <= kRecordDisplayLimit) return {false, text};
  qsizetype end = kRecordDisplayLimit;
  if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) --end;
  return {true, text.left(end) + u'\n' + QChar(0x2026)};
}

// `inner` under `depth` objects of one key each.
ordered_json nestedRecord(int depth, ordered_json inner) {
  for (int i = 0; i < depth; ++i) inner = ordered_json{{"level", std::move(inner)}};
  return inner;
}

// {"k": <filler>}: the indented text is 13 units longer than the filler.
OfflineConflictRecord filled(const QString& filler) {
  return OfflineConflictRecord::fromJson(ordered_json{{"k", filler.toStdString()}});
}

TEST(OfflineConflictRecordText, IndentedAsWritten) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},  // not an object: the reader keeps an empty one
      {R"({"z":1,"a":2})", "{\n  \"z\": 1,\n  \"a\": 2\n}"},
      {R"({"b":[],"c":{},"n":null,"t":true})",
       "{\n  \"b\": [],\n  \"c\": {},\n  \"n\": null,\n  \"t\": true\n}"},
      {R"({"l":[{"x":-5},"y"]})",
       "{\n  \"l\": [\n    {\n      \"x\": -5\n    },\n    \"y\"\n  ]\n}"},
      {R"({"s":"é € /\n\t\"\\\u001f"})", "{\n  \"s\": \"é € /\\n\\t\\\"\\\\\\u001f\"\n}"},
      {R"({"emoji 😀":"中文"})", "{\n  \"emoji 😀\": \"中文\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const FormattedRecord formatted = formatRecord(record(c.json));
    EXPECT_FALSE(formatted.cut);
    EXPECT_EQ(formatted.text, QString::fromUtf8(c.text));
    EXPECT_FALSE(recordExceedsDisplayLimit(record(c.json)));
  }
}

TEST(OfflineConflictRecordText, TheLimitFallsAtSixThousandUnits) {
  const QChar euro(0x20AC);
  const QString emoji = QString::fromUtf8("😀");
  const struct {
    const char* name;
    QString filler;
    qsizetype kept;  // units of the text before the cut; 0: whole
  } cases[] = {
      {"6000 units", QString(5987, u'a'), 0},
      // Three UTF-8 bytes each, one unit each.
      {"6000 units of euro signs", QString(5987, euro), 0},
      {"6001 units", QString(5988, u'a'), 6000},
      // The pair would straddle the cut at 6000: it goes whole to the part left out.
      {"a pair across the cut", QString(5989, u'a') + emoji, 5999},
      {"a pair ending at the cut", QString(5988, u'a') + emoji + u'b', 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OfflineConflictRecord r = filled(c.filler);
    const QString whole = wholeRecordText(r);
    ASSERT_EQ(whole.size(), c.filler.size() + 13);
    const FormattedRecord formatted = formatRecord(r);
    EXPECT_EQ(formatted.cut, c.kept > 0);
    EXPECT_EQ(recordExceedsDisplayLimit(r), c.kept > 0);
    if (c.kept == 0) {
      EXPECT_EQ(formatted.text, whole);
      continue;
    }
    EXPECT_EQ(formatted.text, whole.left(c.kept) + u'\n' + QChar(0x2026));
    EXPECT_FALSE(formatted.text.at(c.kept - 1).isHighSurrogate());
  }
}

TEST(OfflineConflictRecordText, TheCutIsTheOneTheWholeTextGives) {
  const std::string kPiece(4096, 'a');  // the writer escapes texts in pieces of this many bytes
  const std::string bom = "\xEF\xBB\xBF";
  ordered_json lines = ordered_json::array();
  for (int i = 0; i < 300; ++i)
    lines.push_back({{"line", i}, {"name", "plato número " + std::to_string(i)}, {"q", 1.5}});
  const struct {
    const char* name;
    ordered_json json;
  } cases[] = {
      {"numbers", ordered_json::parse(R"({"n":[0,-0.0,1.5,0.1,1e300,-2.5e-300,18446744073709551615,
                           -9223372036854775808,123456789012345678901234567890]})")},
      {"escapes and letters",
       ordered_json::parse(R"({"\u0001k\"":"\b\f\n\r\t\\/ é 中 😀 \u007f"})")},
      {"a leading byte-order mark", ordered_json{{bom + "key", bom + "text"}}},
      {"a byte-order mark where a piece starts", ordered_json{{"k", kPiece + bom + "x"}}},
      {"a pair across pieces", ordered_json{{"k", kPiece.substr(1) + "😀" + kPiece}}},
      {"escapes across pieces", ordered_json{{"k", kPiece.substr(1) + "\n\"\x01" + kPiece}}},
      {"bad UTF-8", ordered_json{{"k", std::string("a\xE2\x82"
                                                   "b\xFF\x80\xF0\x9F\x98")}}},
      {"bad UTF-8 across pieces",
       ordered_json{{"k", kPiece.substr(2) + "\xE2\x82\x80\x80\x80\x80\x80" + kPiece}}},
      {"empty containers", ordered_json::parse(R"({"a":{},"b":[],"c":[{},[]],"d":""})")},
      {"many lines", ordered_json{{"lines", lines}}},
      {"a long text", ordered_json{{"k", std::string(20000, 'x')}, {"after", true}}},
      {"deep", nestedRecord(40, ordered_json::array({std::string(5000, 'y'), nullptr}))},
      {"very deep", nestedRecord(200, ordered_json::array({1}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OfflineConflictRecord r = OfflineConflictRecord::fromJson(c.json);
    const FormattedRecord expected = cutOfWholeText(r);
    const FormattedRecord formatted = formatRecord(r);
    EXPECT_EQ(formatted.cut, expected.cut);
    EXPECT_EQ(formatted.text, expected.text);
    EXPECT_EQ(recordExceedsDisplayLimit(r), expected.cut);
  }
}

// An answer of 8 MB nested 62 levels deep: its whole indented text would be over 500 MB. Only
// its start is written, and that start is the one a small record of the same shape gives.
TEST(OfflineConflictRecordText, AHugeDeepRecordIsCutLikeItsStart) {
  ordered_json::array_t many(4'000'000, ordered_json(7));
  const OfflineConflictRecord huge =
      OfflineConflictRecord::fromJson(nestedRecord(62, ordered_json(std::move(many))));
  const OfflineConflictRecord start = OfflineConflictRecord::fromJson(
      nestedRecord(62, ordered_json(ordered_json::array_t(100, ordered_json(7)))));
  ASSERT_GT(wholeRecordText(start).size(), kRecordDisplayLimit + 1);
  const FormattedRecord expected = cutOfWholeText(start);
  const FormattedRecord formatted = formatRecord(huge);
  EXPECT_TRUE(formatted.cut);
  EXPECT_EQ(formatted.text, expected.text);
  EXPECT_EQ(formatted.text.size(), kRecordDisplayLimit + 2);
  EXPECT_TRUE(recordExceedsDisplayLimit(huge));
}

TEST(OfflineConflictRecordText, OnlyWholeValuesAreMarkers) {
  std::string deep = R"("[truncated]")";
  for (int i = 0; i < 60; ++i) deep = (i % 2 ? "[" : R"({"k":)") + deep + (i % 2 ? "]" : "}");
  const struct {
    std::string json;
    std::string_view marker;
    bool found;
  } cases[] = {
      {R"("[redacted]")", kRedactedMarker, true},
      {R"({"a":"[redacted]"})", kRedactedMarker, true},
      {R"({"a":"[redacted]"})", kTruncatedMarker, false},
      {R"({"[redacted]":"plain"})", kRedactedMarker, false},
      {R"([{"a":["x","[redacted]"]}])", kRedactedMarker, true},
      {R"({"a":[{"b":{"c":[1,"[truncated]"]}}]})", kTruncatedMarker, true},
      {R"({"a":"see [redacted] here"})", kRedactedMarker, false},
      {R"({"a":" [redacted]"})", kRedactedMarker, false},
      {R"({"a":"[REDACTED]"})", kRedactedMarker, false},
      {R"({"a":["[redacted"]})", kRedactedMarker, false},
      {R"([null,true,10,1.5,{}])", kRedactedMarker, false},
      {deep, kTruncatedMarker, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(containsSafetyMarker(ordered_json::parse(c.json), c.marker), c.found);
  }
}

}  // namespace
}  // namespace pos
