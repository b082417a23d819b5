// The records' display text against written-out vectors: indentation, key order, escapes and
// empty containers, where the length limit falls (in UTF-16 units, never inside a pair), and
// which values count as the service's markers.
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_record_text.h"

#include <gtest/gtest.h>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

OfflineConflictRecord record(const char* json) {
  return OfflineConflictRecord::fromJson(ordered_json::parse(json));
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
    const QString whole = indentedRecordText(r);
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
