// Fiscal instants: the request form, the strict receipt instant and the core's exact time form.
#include <QDateTime>
#include <QRegularExpression>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {
namespace {

// Turns a UTC text in whole seconds into microseconds since the epoch; the fraction is added as a
// number. "2025-01-02T03:04:05Z" with 120000 is the instant 03:04:05.120.
qint64 utcMicros(const char* isoSeconds, qint64 extraMicros = 0) {
  const QDateTime at = QDateTime::fromString(QString::fromLatin1(isoSeconds), Qt::ISODate);
  // An EXPECT and not an ASSERT, because a fatal assertion can't be used in a function that
  // returns a value.
  EXPECT_TRUE(at.isValid()) << isoSeconds;
  return at.toMSecsSinceEpoch() * 1000 + extraMicros;
}

// An instant that the request form can't state exactly gives no text instead of a rounded one.
TEST(FiscalInstant, RequestFormHasThreeFractionDigitsAndZ) {
  struct Case {
    FiscalInstant instant;
    std::optional<QString> expected;
  };
  // The negative values show the limit: -1000 µs is a whole millisecond before the epoch and gives
  // .999 of the last second of 1969, while -1 µs falls between milliseconds and is refused. One
  // second past the end of 9999 needs a fifth year digit.
  const Case cases[] = {
      {FiscalInstant::utc(utcMicros("2025-01-02T03:04:05Z", 120000)),
       QStringLiteral("2025-01-02T03:04:05.120Z")},
      {FiscalInstant::utc(0), QStringLiteral("1970-01-01T00:00:00.000Z")},
      {FiscalInstant::utc(-1000), QStringLiteral("1969-12-31T23:59:59.999Z")},
      {FiscalInstant::utc(utcMicros("2024-02-29T23:59:59Z", 999000)),
       QStringLiteral("2024-02-29T23:59:59.999Z")},
      {FiscalInstant::utc(utcMicros("9999-12-31T23:59:59Z")),
       QStringLiteral("9999-12-31T23:59:59.000Z")},
      {FiscalInstant::utc(utcMicros("0001-01-01T00:00:00Z")),
       QStringLiteral("0001-01-01T00:00:00.000Z")},
      // A microsecond part, a local value, a five-digit year: not a request instant.
      {FiscalInstant::utc(utcMicros("2025-01-02T03:04:05Z", 1)), std::nullopt},
      {FiscalInstant::utc(-1), std::nullopt},
      {FiscalInstant::local(utcMicros("2025-01-02T03:04:05Z")), std::nullopt},
      {FiscalInstant::utc(utcMicros("9999-12-31T23:59:59Z") + 1000000), std::nullopt},
  };
  for (const Case& c : cases) {
    // Traces the raw number, since the refused instants have no text to show.
    SCOPED_TRACE(c.instant.microsecondsSinceEpoch());
    EXPECT_EQ(fiscalRequestInstantText(c.instant), c.expected);
  }
}

// The flag follows how the QDateTime states its time, not just which moment it names.
TEST(FiscalInstant, FromDateTimeKeepsTheUtcFlag) {
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC);
  EXPECT_EQ(FiscalInstant::fromDateTime(utc), FiscalInstant::utc(1500000));
  // A fixed offset of zero counts as UTC.
  EXPECT_EQ(FiscalInstant::fromDateTime(QDateTime::fromMSecsSinceEpoch(1500, Qt::OffsetFromUTC, 0)),
            FiscalInstant::utc(1500000));
  // Without a time spec Qt makes a local time. It must not count as UTC, even on a machine whose
  // zone happens to be UTC.
  EXPECT_FALSE(FiscalInstant::fromDateTime(QDateTime::fromMSecsSinceEpoch(1500)).isUtc());
  EXPECT_FALSE(
      FiscalInstant::fromDateTime(QDateTime::fromMSecsSinceEpoch(1500, Qt::OffsetFromUTC, 3600))
          .isUtc());
  // QDateTime holds milliseconds, so the last 999 µs are dropped and 1500 ms remain.
  EXPECT_EQ(FiscalInstant::utc(1500999).toDateTime(), utc);
}

// The accepted form has a capital T and Z and either no fraction or one to three digits. The
// digits are a decimal fraction: ".1" is 100000 µs, not one millisecond. Dates must exist, so 29
// February passes in 2024 and fails in 2023.
TEST(FiscalInstant, StrictReceiptInstants) {
  struct Case {
    const char* text;
    std::optional<qint64> micros;
  };
  const Case cases[] = {
      {"2025-03-01T10:15:00Z", utcMicros("2025-03-01T10:15:00Z")},
      {"2025-03-01T10:15:00.1Z", utcMicros("2025-03-01T10:15:00Z", 100000)},
      {"2025-03-01T10:15:00.12Z", utcMicros("2025-03-01T10:15:00Z", 120000)},
      {"2025-03-01T10:15:00.123Z", utcMicros("2025-03-01T10:15:00Z", 123000)},
      {"2024-02-29T23:59:59.999Z", utcMicros("2024-02-29T23:59:59Z", 999000)},
      {"0001-01-01T00:00:00Z", utcMicros("0001-01-01T00:00:00Z")},
      {"2025-03-01T10:15:00.1234Z", std::nullopt},
      {"2025-03-01T10:15:00+00:00", std::nullopt},
      {"2025-03-01T10:15:00", std::nullopt},
      {"2025-03-01 10:15:00Z", std::nullopt},
      {"2025-03-01T10:15:00Z\n", std::nullopt},
      {"2025-03-01T10:15:00z", std::nullopt},
      {"2025-02-30T10:15:00Z", std::nullopt},
      {"2023-02-29T10:15:00Z", std::nullopt},
      {"2025-13-01T10:15:00Z", std::nullopt},
      {"2025-00-01T10:15:00Z", std::nullopt},
      {"2025-01-00T10:15:00Z", std::nullopt},
      {"2025-01-01T24:00:00Z", std::nullopt},
      {"2025-01-01T23:60:00Z", std::nullopt},
      {"2025-01-01T23:59:60Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"+2025-01-01T00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<FiscalInstant> read = readFiscalReceiptInstant(QString::fromLatin1(c.text));
    // Has to be fatal: if a refused text were read after all, the lines below would dereference an
    // empty expectation.
    ASSERT_EQ(read.has_value(), c.micros.has_value());
    if (read) {
      EXPECT_TRUE(read->isUtc());
      EXPECT_EQ(read->microsecondsSinceEpoch(), *c.micros);
    }
  }
  // Digits other than ASCII never count as digits.
  EXPECT_FALSE(readFiscalReceiptInstant(QStringLiteral(u"\u0662025-03-01T10:15:00Z")));
}

// An independent reading of an exact time: seconds through QDateTime, the fraction as digits.
std::pair<qint64, qint64> exactInstant(const QString& text) {
  // Splits the text into date and time, fraction digits and zone. Being anchored, it must match
  // the whole text; being static, it is compiled once.
  static const QRegularExpression parts(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9-]+T[0-9:]+)(?:\\.([0-9]+))?(Z|[+-][0-9:]+)")));
  const QRegularExpressionMatch match = parts.match(text);
  EXPECT_TRUE(match.hasMatch()) << text.toStdString();
  // The fraction is left out and the zone is joined straight to the seconds, so Qt's own reader
  // settles the offset.
  const QDateTime seconds =
      QDateTime::fromString(match.captured(1) + match.captured(3), Qt::ISODate);
  EXPECT_TRUE(seconds.isValid()) << text.toStdString();
  // Padding to nine digits turns the fraction into nanoseconds, so "12" and "120000" both become
  // 120000000 and a missing fraction becomes 0. This lets texts of different length compare equal.
  return {seconds.toSecsSinceEpoch(), match.captured(2).leftJustified(9, u'0').toLongLong()};
}

// Normalizing drops trailing zeros of the fraction, and the point too when nothing is left, and
// writes a zero offset of either sign as Z. Other offsets stay as they are; the time is not
// converted to UTC.
TEST(FiscalInstant, NormalizesTheCoreTimeForm) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"2025-01-02T03:04:05.120000+01:00", "2025-01-02T03:04:05.12+01:00"},
      {"2025-01-02T03:04:05.000Z", "2025-01-02T03:04:05Z"},
      {"2025-01-02T03:04:05-00:00", "2025-01-02T03:04:05Z"},
      {"2025-01-02T03:04:05+00:00", "2025-01-02T03:04:05Z"},
      {"2025-01-02T03:04:05Z", "2025-01-02T03:04:05Z"},
      {"2025-01-02T03:04:05.123456789Z", "2025-01-02T03:04:05.123456789Z"},
      {"2025-01-02T03:04:05.000000001-05:30", "2025-01-02T03:04:05.000000001-05:30"},
      {"2025-01-02T03:04:05.5-23:59", "2025-01-02T03:04:05.5-23:59"},
      {"2024-02-29T23:59:59.900+14:00", "2024-02-29T23:59:59.9+14:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString input = QString::fromLatin1(c.text);
    const QString normalized = normalizeOriginalTime(input);
    EXPECT_EQ(normalized, QString::fromLatin1(c.expected));
    // The new text must still name the same moment. Comparing nanoseconds matters here, because a
    // FiscalInstant in microseconds would not notice a lost ninth digit.
    EXPECT_EQ(exactInstant(normalized), exactInstant(input));
    EXPECT_EQ(normalizeOriginalTime(normalized), normalized);  // already normal
  }
  // The overload for optional times passes an absent time through without an error, and normalizes
  // a present one like the plain overload.
  EXPECT_EQ(normalizeOriginalTime(std::optional<QString>()), std::nullopt);
  EXPECT_EQ(
      normalizeOriginalTime(std::optional<QString>(QStringLiteral("2025-01-02T03:04:05.10Z"))),
      QStringLiteral("2025-01-02T03:04:05.1Z"));
}

// Malformed forms and impossible dates or times end in the same error text, so a caller can't tell
// from it which rule was broken.
TEST(FiscalInstant, RefusesMalformedCoreTimes) {
  const char* const cases[] = {
      "2025-01-02T03:04:05",              // no zone
      "2025-01-02 03:04:05Z",             // a blank for T
      "2025-01-02T03:04:05.Z",            // an empty fraction
      "2025-01-02T03:04:05.1234567890Z",  // ten fraction digits
      "2025-01-02T03:04:05+0100",         // an offset without colon
      "2025-01-02T03:04:05+01",           //
      "2025-01-02T03:04Z",                // no seconds
      "2025-01-02T03:04:05Z\n",           // a final line feed
      "2025-01-02t03:04:05Z",             //
      "2025-02-30T03:04:05Z",             // no such day
      "2025-01-02T24:00:00Z",             // hour 24
      "2025-01-02T03:60:00Z",             //
      "2025-01-02T03:04:60Z",             //
      "2025-01-02T03:04:05+24:00",        // offset hours
      "2025-01-02T03:04:05+01:60",        // offset minutes
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // The returned text is ignored. If a malformed time were accepted, raised would report that
    // there was no error, and the comparison would fail.
    EXPECT_EQ(raised([&] { normalizeOriginalTime(QString::fromLatin1(text)); }),
              QStringLiteral("PosFormatError: Exact original RFC3339 time required"));
  }
}

// This reader accepts offsets and up to nine fraction digits, unlike the strict receipt reader,
// and answers a bad text with no value where normalizeOriginalTime raises an error.
TEST(FiscalInstant, ZonedInstants) {
  struct Case {
    const char* text;
    std::optional<qint64> micros;
  };
  // The three offset forms name this one moment: 13:30 less 1:30 and 10:00 plus 2:00 are both
  // 12:00 UTC.
  const qint64 noon = utcMicros("2025-01-02T12:00:00Z");
  const Case cases[] = {
      {"2025-01-02T12:00:00Z", noon},
      {"2025-01-02T13:30:00+01:30", noon},
      {"2025-01-02T10:00:00-02:00", noon},
      {"2025-01-02T12:00:00.5Z", noon + 500000},
      {"2025-01-02T12:00:00.123456789Z", noon + 123456},  // to the microsecond below
      {"2025-01-01T23:59:59.999-00:00", utcMicros("2025-01-01T23:59:59Z", 999000)},
      {"2025-01-02T12:00:00", std::nullopt},  // no zone
      {"2025-01-02T12:00:00z", std::nullopt},
      {"2025-01-02T12:00:00+0100", std::nullopt},
      {"2025-01-02T12:00:00+24:00", std::nullopt},
      {"2025-01-02T12:00:00.1234567890Z", std::nullopt},
      {"2025-02-29T12:00:00Z", std::nullopt},
      {"2025-01-02T12:00:00Z\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<FiscalInstant> read = readFiscalZonedInstant(QString::fromLatin1(c.text));
    // Fatal for the same reason as in the receipt test: the expectation is dereferenced next.
    ASSERT_EQ(read.has_value(), c.micros.has_value());
    if (read) {
      // Compares with a UTC instant whatever offset the text had, so the offset itself is not kept
      // in the result.
      EXPECT_EQ(*read, FiscalInstant::utc(*c.micros));
    }
  }
}

}  // namespace
}  // namespace pos::test
