/*
 * Turns JSON texts into microsecond instants at several degrees of strictness and raises the
 * caller's failure when a text does not fit. Two pattern readers do most of the work: one takes a
 * fixed form and refuses fields out of range, the other takes many forms and rolls such fields
 * over. The public checks wrap one of these, or the fiscal receipt reader, and add their own
 * conditions. Since `raise()` does not return, code after a failed check can rely on the condition
 * it tested.
 */
#include "apps/pos/shared/business/domain/original_record_instants.h"

#include <QDate>
#include <QRegularExpressionMatch>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kInstantMicrosPerSecond = 1000000;
constexpr qint64 kInstantSecondsPerDay = 86400;
constexpr qint64 kInstantJulianDayOf1970 = 2440588;
// 100,000,000 days either side of 1970, the range an ISO date-time value holds.
constexpr qint64 kInstantMaxSeconds = 100000000 * kInstantSecondsPerDay;

// Rounds towards minus infinity where plain division rounds towards zero: -1 by 12 gives 0
// remainder -1, the signs differ, so the result is -1. Month arithmetic on years up to 0 depends
// on this.
qint64 instantFloorDiv(qint64 a, qint64 b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Days from 1970-01-01 to a proleptic Gregorian date whose year counts 0 as the year before 1;
// nothing for a date that does not exist. QDate has no year 0, so years up to 0 move down by one.
std::optional<qint64> instantCivilDays(qint64 year, int month, int day) {
  const QDate date(static_cast<int>(year <= 0 ? year - 1 : year), month, day);
  if (!date.isValid()) return std::nullopt;
  return date.toJulianDay() - kInstantJulianDayOf1970;
}

// Up to six fraction digits, the rest cut.
qint64 instantFractionMicros(QStringView digits) {
  // Padding on the right keeps the place value: "5" becomes "500000", half a second. An absent
  // fraction is an empty view and gives 0.
  return digits.left(6).toString().leftJustified(6, u'0').toLongLong();
}

// An optional group that took no part in the match is an empty view, for which `toInt()` gives 0,
// so left-out minutes, seconds and offset minutes count as zero.
int instantGroup(const QRegularExpressionMatch& match, int group) {
  return match.capturedView(group).toInt();
}

// The steps of the one-to-nine-digit forms: the pattern (`required`), then a calendar date and
// time that exist, with the year above 0 when asked (`invalid`).
FiscalInstant readNineDigitUtcInstant(const Json& value, const OriginalRuleFailure& required,
                                      const OriginalRuleFailure& invalid, bool yearAboveZero) {
  static const FiscalPattern pattern(
      u"([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,9}))?Z");
  if (!value.is_string()) required.raise();
  const QRegularExpressionMatch match =
      pattern.match(fiscalText(value.get_ref<const std::string&>()));
  if (!match.hasMatch()) required.raise();
  const qint64 year = instantGroup(match, 1);
  const int hour = instantGroup(match, 4);
  const int minute = instantGroup(match, 5);
  const int second = instantGroup(match, 6);
  const std::optional<qint64> days =
      instantCivilDays(year, instantGroup(match, 2), instantGroup(match, 3));
  // The pattern accepts any two digits per field, so hour 24 and second 60 get this far and are
  // refused here. The test on `days` must also come before it is dereferenced below.
  if ((yearAboveZero && year < 1) || !days || hour > 23 || minute > 59 || second > 59) {
    invalid.raise();
  }
  // 1970-01-02T00:00:01.5Z gives 1 day, so 86,401 seconds and 86,401,500,000 microseconds.
  const qint64 seconds = *days * kInstantSecondsPerDay + hour * 3600 + minute * 60 + second;
  return FiscalInstant::utc(seconds * kInstantMicrosPerSecond +
                            instantFractionMicros(match.capturedView(7)));
}

}  // namespace

FiscalInstant requireStrictUtcInstant(const Json& value, const OriginalRuleFailure& required,
                                      const OriginalRuleFailure& invalid) {
  return readNineDigitUtcInstant(value, required, invalid, true);
}

// Without the year test 0000-02-29 is accepted: year 0 becomes QDate's year -1, which is a leap
// year.
FiscalInstant requireFieldComparedUtcInstant(const Json& value, const OriginalRuleFailure& required,
                                             const OriginalRuleFailure& invalid) {
  return readNineDigitUtcInstant(value, required, invalid, false);
}

FiscalInstant requireMillisecondUtcInstant(const Json& value, const OriginalRuleFailure& failure) {
  if (!value.is_string()) failure.raise();
  const std::optional<FiscalInstant> read =
      readFiscalReceiptInstant(fiscalText(value.get_ref<const std::string&>()));
  if (!read) failure.raise();
  return *read;
}

// Looks at digits and separators only, so 2024-13-45T99:99:99Z matches although no such time
// exists.
bool matchesMillisecondUtcPattern(const Json& value) {
  static const FiscalPattern pattern(
      u"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]{1,3})?Z");
  return value.is_string() && pattern.matches(fiscalText(value.get_ref<const std::string&>()));
}

std::optional<OriginalIsoInstant> readWideIsoInstant(const QString& text) {
  static const FiscalPattern pattern(
      u"([+-]?)([0-9]{4,6})-?([0-9]{2})-?([0-9]{2})[T ]([0-9]{2})"
      u"(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
      u"(Z|([+-])([0-9]{2})(?::?([0-9]{2}))?)");
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const qint64 digits = match.capturedView(2).toLongLong();
  const qint64 year = match.capturedView(1) == u"-" ? -digits : digits;
  // Counts months from January of year 0 so that month 13 or 00 carries into the year. 2024-13
  // gives 24300, which is month 1 of 2025; 2024-00 gives 24287, which is month 12 of 2023.
  const qint64 months = year * 12 + instantGroup(match, 3) - 1;
  const qint64 normalizedYear = instantFloorDiv(months, 12);
  const auto normalizedMonth = static_cast<int>(months - normalizedYear * 12 + 1);
  // Only the first of the month goes through QDate, which would refuse a day that does not exist.
  // The written day is added afterwards as a plain count, so 2024-02-31 is 1 February plus 30
  // days, 2 March.
  const std::optional<qint64> firstOfMonth = instantCivilDays(normalizedYear, normalizedMonth, 1);
  if (!firstOfMonth) return std::nullopt;
  const bool zulu = match.capturedView(9) == u"Z";
  qint64 offsetSeconds = 0;
  if (!zulu) {
    offsetSeconds = instantGroup(match, 11) * 3600 + instantGroup(match, 12) * 60;
    // The sign covers hours and minutes together: -05:30 is -19,800 seconds. Subtracting the
    // offset below turns 12:00+02:00 into 10:00 UTC.
    if (match.capturedView(10) == u"-") offsetSeconds = -offsetSeconds;
  }
  const qint64 seconds = (*firstOfMonth + instantGroup(match, 4) - 1) * kInstantSecondsPerDay +
                         instantGroup(match, 5) * 3600 + instantGroup(match, 6) * 60 +
                         instantGroup(match, 7) - offsetSeconds;
  // The limit also keeps the multiplication below within 64 bits: 8,640,000,000,000 seconds times
  // 1,000,000 is 8.64e18, under the maximum of about 9.22e18.
  if (seconds > kInstantMaxSeconds || seconds < -kInstantMaxSeconds) return std::nullopt;
  return OriginalIsoInstant{FiscalInstant::utc(seconds * kInstantMicrosPerSecond +
                                               instantFractionMicros(match.capturedView(8))),
                            zulu};
}

FiscalInstant requireLenientUtcInstant(const Json& value, const OriginalRuleFailure& failure) {
  if (!value.is_string()) failure.raise();
  const std::optional<OriginalIsoInstant> read =
      readWideIsoInstant(fiscalText(value.get_ref<const std::string&>()));
  // `read` is tested first because the other two conditions dereference it. An offset of +00:00
  // fails even though it names the same instant as "Z", while rolled-over fields pass.
  if (!read || !read->zulu || !read->instant.hasWholeMilliseconds()) failure.raise();
  return read->instant;
}

FiscalInstant requireExactMillisecondUtcInstant(const Json& value,
                                                const OriginalRuleFailure& notText,
                                                const OriginalRuleFailure& notExact) {
  if (!value.is_string()) notText.raise();
  const QString text = fiscalText(value.get_ref<const std::string&>());
  const std::optional<OriginalIsoInstant> read = readWideIsoInstant(text);
  // The wide reader accepts far more than the one allowed spelling; the comparison with the
  // written text narrows it. 2024-02-30T00:00:00.000Z is read as 1 March, is written as such and
  // so differs from the input.
  if (!read || !read->instant.hasWholeMilliseconds()) notExact.raise();
  // Writing the instant back rules out offsets, other fraction lengths and rolled-over fields.
  const std::optional<QString> written = fiscalRequestInstantText(read->instant);
  if (!written || *written != text) notExact.raise();
  return read->instant;
}

void requireInstantNotBefore(const FiscalInstant& later, const FiscalInstant& earlier,
                             const OriginalRuleFailure& failure) {
  if (later.microsecondsSinceEpoch() < earlier.microsecondsSinceEpoch()) failure.raise();
}

void requireSameInstant(const FiscalInstant& a, const FiscalInstant& b,
                        const OriginalRuleFailure& failure) {
  // Instants that the wide reader took from 12:00+02:00 and 10:00Z on the same date hold the same
  // count and pass.
  if (a.microsecondsSinceEpoch() != b.microsecondsSinceEpoch()) failure.raise();
}

}  // namespace pos
