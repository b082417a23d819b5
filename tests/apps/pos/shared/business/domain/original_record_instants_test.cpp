// The instant rules of the original record codecs.
#include "apps/pos/shared/business/domain/original_record_instants.h"

#include <QDateTime>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Two texts keep the refusals apart. "Required" answers a value that is no string or has the wrong
// shape; "invalid" answers a well-shaped text whose calendar or clock fields are out of range.
// Swapping them in a rule call changes which failure each case sees.
constexpr auto kInstantRequired = OriginalRuleFailure::format(u"Instant required");
constexpr auto kInstantInvalid = OriginalRuleFailure::format(u"Instant invalid");
// What raised() gives for the two failures above: the error kind, a colon and the text. A
// comparison with these therefore checks the kind as well as the wording.
const QString kRequired = QStringLiteral("PosFormatError: Instant required");
const QString kInvalid = QStringLiteral("PosFormatError: Instant invalid");

// An independent reading of whole seconds since 1970.
qint64 isoMicros(const char* isoSeconds, qint64 extraMicros = 0) {
  // The trailing Z makes Qt read the text as UTC, so the result does not depend on the machine's
  // time zone.
  const QDateTime at = QDateTime::fromString(QString::fromLatin1(isoSeconds), Qt::ISODate);
  EXPECT_TRUE(at.isValid()) << isoSeconds;
  // Milliseconds become microseconds, and the fraction is added as a plain number, so the expected
  // value never relies on Qt's reading of fractions. With 123456 extra, 2024-01-01T00:00:00Z gives
  // 1704067200000 * 1000 + 123456 = 1704067200123456.
  return at.toMSecsSinceEpoch() * 1000 + extraMicros;
}

// 0000-01-01T00:00:00Z: 719528 days before 1970.
constexpr qint64 kYearZeroMicros = -719528LL * 86400 * 1000000;

// One row of a rule's table. An accepted text sets `micros` and leaves `failure` empty; a refused
// text does the reverse.
struct InstantCase {
  const char* text;
  std::optional<qint64> micros;  // nothing: refused with `failure`
  QString failure;
};

using InstantRule = TestFunction<FiscalInstant(const Json&)>;

// Runs one rule over its table. The rule comes in as a callable that already holds its failure
// texts, so rules with one or two failures share this loop.
void expectInstants(const InstantRule& rule, std::initializer_list<InstantCase> cases) {
  for (const InstantCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = fiscalUtf8(QString::fromUtf8(c.text));
    // This asks whether a value is present, not whether it is nonzero: an expected instant of 0,
    // the epoch itself, would still count as accepted.
    if (c.micros) {
      // Called outside raised(), so a text refused by mistake throws out of the loop and the later
      // rows do not run.
      const FiscalInstant read = rule(value);
      EXPECT_TRUE(read.isUtc());
      EXPECT_EQ(read.microsecondsSinceEpoch(), *c.micros);
    } else {
      EXPECT_EQ(raised([&] { rule(value); }), c.failure);
    }
  }
}

// The shape is judged before the fields: "2024-01-01T24:00:00Z" is well shaped and so "invalid",
// while a lower-case z is "required". The fraction may have one to nine digits, and those past the
// sixth are dropped, so .123456789 gives 123456 microseconds. Year 0 has the right shape but is
// refused. The last literal is split because a hex escape takes in every hex digit that follows,
// and would otherwise swallow the 024.
TEST(OriginalRecordInstants, StrictUtcInstant) {
  expectInstants(
      [](const Json& v) { return requireStrictUtcInstant(v, kInstantRequired, kInstantInvalid); },
      {
          {"2024-02-29T23:59:59Z", isoMicros("2024-02-29T23:59:59Z"), {}},
          {"2024-01-01T00:00:00.123456789Z", isoMicros("2024-01-01T00:00:00Z", 123456), {}},
          {"2024-01-01T00:00:00.123456Z", isoMicros("2024-01-01T00:00:00Z", 123456), {}},
          {"2024-01-01T00:00:00.1Z", isoMicros("2024-01-01T00:00:00Z", 100000), {}},
          {"0001-01-01T00:00:00Z", isoMicros("0001-01-01T00:00:00Z"), {}},
          {"9999-12-31T23:59:59.999999Z", isoMicros("9999-12-31T23:59:59Z", 999999), {}},
          {"2023-02-29T00:00:00Z", {}, kInvalid},
          {"2024-01-01T24:00:00Z", {}, kInvalid},
          {"2024-01-01T00:60:00Z", {}, kInvalid},
          {"2024-01-01T00:00:60Z", {}, kInvalid},
          {"2024-00-01T00:00:00Z", {}, kInvalid},
          {"2024-13-01T00:00:00Z", {}, kInvalid},
          {"2024-04-31T00:00:00Z", {}, kInvalid},
          {"2024-01-00T00:00:00Z", {}, kInvalid},
          {"0000-01-01T00:00:00Z", {}, kInvalid},
          {"2024-01-01T00:00:00z", {}, kRequired},
          {"2024-01-01T00:00:00+00:00", {}, kRequired},
          {"2024-01-01 00:00:00Z", {}, kRequired},
          {"2024-01-01t00:00:00Z", {}, kRequired},
          {"2024-01-01T00:00:00.1234567891Z", {}, kRequired},
          {"2024-01-01T00:00:00.Z", {}, kRequired},
          {"2024-01-01T00:00:00Z\n", {}, kRequired},
          {"2024-01-01T00:00Z", {}, kRequired},
          {"+2024-01-01T00:00:00Z", {}, kRequired},
          {"\xd9\xa2"
           "024-01-01T00:00:00Z",
           {},
           kRequired},
      });
  // A number, and the null value below, must end in the codec's own text and not in a type error
  // from the JSON library.
  EXPECT_EQ(raised([] { requireStrictUtcInstant(Json(1), kInstantRequired, kInstantInvalid); }),
            kRequired);
  EXPECT_EQ(raised([] { requireStrictUtcInstant(Json(), kInstantRequired, kInstantInvalid); }),
            kRequired);
}

// This rule takes a single failure, so an impossible date such as 2023-02-29 is refused with the
// same text as a bad shape. At most three fraction digits pass, and they are scaled as a decimal
// fraction: .5 is 500000 microseconds, not 5 milliseconds.
TEST(OriginalRecordInstants, MillisecondUtcInstant) {
  expectInstants([](const Json& v) { return requireMillisecondUtcInstant(v, kInstantRequired); },
                 {
                     {"2024-02-29T23:59:59Z", isoMicros("2024-02-29T23:59:59Z"), {}},
                     {"2024-01-01T00:00:00.123Z", isoMicros("2024-01-01T00:00:00Z", 123000), {}},
                     {"2024-01-01T00:00:00.5Z", isoMicros("2024-01-01T00:00:00Z", 500000), {}},
                     {"2024-01-01T00:00:00.123456789Z", {}, kRequired},
                     {"2024-01-01T00:00:00.1234Z", {}, kRequired},
                     {"2023-02-29T00:00:00Z", {}, kRequired},
                     {"2024-01-01T24:00:00Z", {}, kRequired},
                     {"0000-01-01T00:00:00Z", {}, kRequired},
                     {"2024-01-01 00:00:00Z", {}, kRequired},
                 });
  EXPECT_EQ(raised([] { requireMillisecondUtcInstant(Json(1), kInstantRequired); }), kRequired);

  EXPECT_TRUE(matchesMillisecondUtcPattern(Json("2024-01-01T00:00:00.123Z")));
  // The pattern alone: the calendar is the strict rule's to check.
  EXPECT_TRUE(matchesMillisecondUtcPattern(Json("2023-02-29T00:00:00Z")));
  EXPECT_FALSE(matchesMillisecondUtcPattern(Json("2024-01-01T00:00:00.1234Z")));
  // The pattern check answers false for a number and does not throw, unlike the rules that read an
  // instant.
  EXPECT_FALSE(matchesMillisecondUtcPattern(Json(1)));
}

// Year 0 is accepted here, while impossible fields are still refused. Its expected values come
// from the day count because QDate has no year 0. January has 31 days and 28 days of February
// follow, so February 29 lies 59 days after January 1.
TEST(OriginalRecordInstants, FieldComparedUtcInstantHasNoYearTest) {
  expectInstants(
      [](const Json& v) {
        return requireFieldComparedUtcInstant(v, kInstantRequired, kInstantInvalid);
      },
      {
          {"0000-01-01T00:00:00Z", kYearZeroMicros, {}},
          // Year 0 is a leap year.
          {"0000-02-29T00:00:00Z", kYearZeroMicros + 59LL * 86400 * 1000000, {}},
          {"2024-01-01T00:00:00.123456789Z", isoMicros("2024-01-01T00:00:00Z", 123456), {}},
          {"2023-02-29T00:00:00Z", {}, kInvalid},
          {"2024-01-01T00:00:60Z", {}, kInvalid},
          {"2024-01-01 00:00:00Z", {}, kRequired},
      });
}

// Out-of-range fields carry into their neighbours: day 0 of January is December 31, and second 60
// adds a minute, so 2024-01-00T00:00:60Z is 2023-12-31T00:01:00Z. The whole-millisecond test comes
// after the fraction is cut to six digits: .1230009 becomes 123000 and passes, .1234 becomes
// 123400 and is refused.
TEST(OriginalRecordInstants, LenientUtcInstant) {
  expectInstants(
      [](const Json& v) { return requireLenientUtcInstant(v, kInstantRequired); },
      {
          {"2024-05-01T10:00:00.123Z", isoMicros("2024-05-01T10:00:00Z", 123000), {}},
          {"2024-05-01T10:00:00Z", isoMicros("2024-05-01T10:00:00Z"), {}},
          // Fields roll over.
          {"2024-13-01T00:00:00Z", isoMicros("2025-01-01T00:00:00Z"), {}},
          {"2024-02-30T00:00:00Z", isoMicros("2024-03-01T00:00:00Z"), {}},
          {"2024-01-01T24:00:00Z", isoMicros("2024-01-02T00:00:00Z"), {}},
          {"2024-01-00T00:00:60Z", isoMicros("2023-12-31T00:01:00Z"), {}},
          {"2024-00-01T00:00:00Z", isoMicros("2023-12-01T00:00:00Z"), {}},
          // The wide forms.
          {"20240501T100000Z", isoMicros("2024-05-01T10:00:00Z"), {}},
          {"2024-05-01 10:00:00,5Z", isoMicros("2024-05-01T10:00:00Z", 500000), {}},
          {"2024-05-01T10Z", isoMicros("2024-05-01T10:00:00Z"), {}},
          {"2024-05-01T10:30Z", isoMicros("2024-05-01T10:30:00Z"), {}},
          {"+002024-05-01T10:00:00Z", isoMicros("2024-05-01T10:00:00Z"), {}},
          {"2024-05-01T10:00:00.1230009Z", isoMicros("2024-05-01T10:00:00Z", 123000), {}},
          {"0000-01-01T00:00:00Z", kYearZeroMicros, {}},
          // Not a whole millisecond, not Z, not a date and time.
          {"2024-05-01T10:00:00.1234Z", {}, kRequired},
          {"2024-05-01T10:00:00+00:00", {}, kRequired},
          {"2024-05-01T10:00:00z", {}, kRequired},
          {"2024-05-01T10:00:00", {}, kRequired},
          {"2024-05-01", {}, kRequired},
          {"2024-05-01T10:00:00Z ", {}, kRequired},
          {"2024-05-01T10:00:00 Z", {}, kRequired},
          {"24-05-01T10:00:00Z", {}, kRequired},
          {"999999-01-01T00:00:00Z", {}, kRequired},
      });
  EXPECT_EQ(raised([] { requireLenientUtcInstant(Json(1), kInstantRequired); }), kRequired);

  // Offsets are read for the codecs that take them; the instant is in UTC.
  struct OffsetCase {
    const char* text;
    qint64 micros;
  };
  // Four spellings of one instant. A positive offset is subtracted and a negative one added: 12:00
  // at +02:00 and 08:30 at -01:30 are both 10:00 UTC.
  const OffsetCase offsets[] = {
      {"2024-05-01T12:00:00+02:00", isoMicros("2024-05-01T10:00:00Z")},
      {"2024-05-01T12:00:00+0200", isoMicros("2024-05-01T10:00:00Z")},
      {"2024-05-01T12:00:00+02", isoMicros("2024-05-01T10:00:00Z")},
      {"2024-05-01T08:30:00-01:30", isoMicros("2024-05-01T10:00:00Z")},
  };
  for (const OffsetCase& c : offsets) {
    SCOPED_TRACE(c.text);
    // The reader is called directly because the lenient rule refuses a text with an offset, even
    // +00:00.
    const std::optional<OriginalIsoInstant> read = readWideIsoInstant(QString::fromLatin1(c.text));
    // Fatal, since the next lines dereference the optional.
    ASSERT_TRUE(read.has_value());
    // The flag tells a text written with Z from one with an offset, which the instant alone no
    // longer shows.
    EXPECT_FALSE(read->zulu);
    EXPECT_EQ(read->instant.microsecondsSinceEpoch(), c.micros);
  }
}

TEST(OriginalRecordInstants, InstantOrderComparesPointsInTime) {
  const auto strict = [](const char* text) {
    return requireStrictUtcInstant(Json(text), kInstantRequired, kInstantInvalid);
  };
  constexpr auto reversed = OriginalRuleFailure::state(u"Instants reversed");
  const FiscalInstant whole = strict("2024-01-01T00:00:00Z");
  // Written differently from `whole` but the same point in time, so it shows that the comparisons
  // ignore the spelling.
  const FiscalInstant withFraction = strict("2024-01-01T00:00:00.000Z");
  const FiscalInstant later = strict("2024-01-01T00:00:00.000001Z");
  EXPECT_EQ(whole, withFraction);
  // The seventh to ninth digits are gone once the text is read, so two texts that differ only
  // there compare equal.
  EXPECT_EQ(strict("2024-01-01T00:00:00.123456789Z"), strict("2024-01-01T00:00:00.123456Z"));
  // The first argument is the one that must not be earlier. Equal instants pass.
  EXPECT_EQ(raised([&] { requireInstantNotBefore(withFraction, whole, reversed); }),
            kBusinessPassed);
  EXPECT_EQ(raised([&] { requireInstantNotBefore(later, whole, reversed); }), kBusinessPassed);
  EXPECT_EQ(raised([&] { requireInstantNotBefore(whole, later, reversed); }),
            QStringLiteral("PosStateError: Instants reversed"));
  EXPECT_EQ(raised([&] { requireSameInstant(whole, withFraction, reversed); }), kBusinessPassed);
  // One microsecond is enough to make two instants differ.
  EXPECT_EQ(raised([&] { requireSameInstant(whole, later, reversed); }),
            QStringLiteral("PosStateError: Instants reversed"));
}

}  // namespace
}  // namespace pos::test
