/*
 * Runs tables of ISO 8601 texts through two readers, a lenient one and a strict one for the
 * extended form, and checks what the writer makes of the results. Both tables go through one
 * helper, which compares a time by its time spec and by the text posFormatIso8601 gives for it.
 * The reader tests therefore lean on the writer too, and the last test pins the writer by fixed
 * texts and a round trip.
 */
#include "apps/pos/shared/time/pos_iso8601.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

// The field instant is true for a text with Z or an offset, which must be read as UTC, and false
// for one read as local time. It is not looked at when written is null.
struct ReadCase {
  const char* text;
  const char* written;  // nullptr: unreadable
  bool instant;
};

// N is deduced from the array, so a table can grow without a count to keep in step.
template <size_t N>
void expectReadings(const ReadCase (&cases)[N], std::optional<QDateTime> (*read)(const QString&)) {
  for (const ReadCase& c : cases) {
    // The rows share the same checks, so the trace is what tells which text failed.
    SCOPED_TRACE(c.text);
    const std::optional<QDateTime> time = read(QString::fromUtf8(c.text));
    if (!c.written) {
      EXPECT_FALSE(time.has_value());
      continue;
    }
    // A failure here leaves the helper, so the rows after it are not checked.
    ASSERT_TRUE(time.has_value());
    // The writer turns offset times into UTC, so the text alone would not show a reader that kept
    // Qt::OffsetFromUTC; the spec does.
    EXPECT_EQ(time->timeSpec(), c.instant ? Qt::UTC : Qt::LocalTime);
    EXPECT_EQ(posFormatIso8601(*time), QString::fromUtf8(c.written));
  }
}

TEST(PosIso8601Test, ReadsInstantsAndLocalTimesAndRefusesTheRest) {
  // An offset is subtracted to reach UTC: 10:00:00,25+02:00 gives 08:00:00.250Z, while
  // 00:30:00-0130 moves forward to 02:00. The row 23:30-01:00 on 31 December carries into the next
  // year. Digits past the milliseconds are accepted but not kept, and a fraction with no digits is
  // refused.
  const ReadCase cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000Z", true},
      {"2024-05-01t10:00:00z", "2024-05-01T10:00:00.000Z", true},
      {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.500Z", true},
      {"2024-05-01T10:00:00.123456789Z", "2024-05-01T10:00:00.123Z", true},
      {"2024-05-01 10:00:00,25+02:00", "2024-05-01T08:00:00.250Z", true},
      {"2024-05-01T00:30:00-0130", "2024-05-01T02:00:00.000Z", true},
      {"2024-05-01T10:00+05", "2024-05-01T05:00:00.000Z", true},
      {"20240501T100000Z", "2024-05-01T10:00:00.000Z", true},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00.000Z", true},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00.000", false},
      {"2024-05-01T10:00:00.123456", "2024-05-01T10:00:00.123", false},
      {"2024-05-01", "2024-05-01T00:00:00.000", false},
      {"2024-02-29T10:00:00Z", "2024-02-29T10:00:00.000Z", true},
      {"2023-02-29T10:00:00Z", nullptr, false},
      {"2024-13-01T10:00:00Z", nullptr, false},
      {"2024-05-01T24:00:00Z", nullptr, false},
      {"2024-05-01T10:60:00Z", nullptr, false},
      {"2024-05-01T10:00:00+24:00", nullptr, false},
      {"2024-05-01T10:00:00Z\n", nullptr, false},
      {" 2024-05-01T10:00:00Z", nullptr, false},
      {"2024-05-01T10:00:00.Z", nullptr, false},
      {"２０２４-05-01T10:00:00Z", nullptr, false},
      {"0000-01-01T00:00:00Z", nullptr, false},
      {"yesterday", nullptr, false},
      {"", nullptr, false},
  };
  expectReadings(cases, posParseIso8601);
}

TEST(PosIso8601Test, TheExtendedFormReadsItsSetAndRefusesEveryOtherForm) {
  const ReadCase cases[] = {
      {"2024-05-01", "2024-05-01T00:00:00.000", false},
      {"2024-05-01T10:00", "2024-05-01T10:00:00.000", false},
      {"2024-05-01T10:00:30", "2024-05-01T10:00:30.000", false},
      {"2024-05-01T10:00:30.25", "2024-05-01T10:00:30.250", false},
      {"2024-05-01T10:00Z", "2024-05-01T10:00:00.000Z", true},
      {"2024-05-01T10:00:30.123456Z", "2024-05-01T10:00:30.123Z", true},
      {"2024-05-01T10:00+02:00", "2024-05-01T08:00:00.000Z", true},
      {"2024-05-01T00:30:00-01:30", "2024-05-01T02:00:00.000Z", true},
      // Forms the lenient reader (and QDateTime::fromString) take, refused here.
      {"20240501", nullptr, false},
      {"20240501T100000Z", nullptr, false},
      {"2024-05-01 10:00:00Z", nullptr, false},
      {"2024-05-01t10:00:00Z", nullptr, false},
      {"2024-05-01T10:00:00z", nullptr, false},
      {"2024-05-01T10", nullptr, false},
      {"2024-05-01T1000", nullptr, false},
      {"2024-05-01T10:00:00,5Z", nullptr, false},
      {"2024-05-01T10:00:00+02", nullptr, false},
      {"2024-05-01T10:00:00+0200", nullptr, false},
      {"2024-05-01Z", nullptr, false},
      {"2024-05-01T10:00:00.Z", nullptr, false},
      {"2024-5-1", nullptr, false},
      {"Wed May 1 10:00:00 2024", nullptr, false},
      {"2024-02-30", nullptr, false},
      {"2024-05-01T10:00:00+24:00", nullptr, false},
      {"", nullptr, false},
  };
  expectReadings(cases, posParseIso8601Extended);
}

TEST(PosIso8601Test, WritesOffsetTimesInUtcAndNothingForAnInvalidTime) {
  // The offset is in seconds: 7200 is two hours, so 12:00 is written as 10:00Z, with 7 ms padded
  // to .007.
  const QDateTime offset(QDate(2024, 5, 1), QTime(12, 0, 0, 7), Qt::OffsetFromUTC, 7200);
  EXPECT_EQ(posFormatIso8601(offset), QStringLiteral("2024-05-01T10:00:00.007Z"));
  EXPECT_EQ(posFormatIso8601(QDateTime()), QString());
  // What the writer gives, the reader takes back as the same time.
  const QDateTime local(QDate(2024, 5, 1), QTime(9, 8, 7, 654), Qt::LocalTime);
  // A local time is written without a zone, so it comes back equal because both steps use the same
  // machine zone.
  EXPECT_EQ(posParseIso8601(posFormatIso8601(local)), local);
}

}  // namespace
}  // namespace pos
