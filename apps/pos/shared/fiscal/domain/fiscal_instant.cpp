/*
 * Converts between microsecond counts and calendar texts with its own integer date arithmetic, so
 * dates before 1970 work as well. The readers match a pattern, let matchedCivilSeconds turn groups
 * 1 to 6 into seconds, then add the fraction and take off any offset. The writer runs the other
 * way, splitting a count into days, seconds and milliseconds by floor division.
 * normalizeOriginalTime stays apart from this: it checks a text and rewrites it without computing
 * an instant, so the written offset and up to nine fraction digits survive.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

constexpr qint64 kMicrosPerSecond = 1000000;
constexpr qint64 kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (year 0 is 1 BC).
qint64 daysFromCivil(qint64 year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the year before. For 1970-01-01 the year becomes 1969, era 4, year 369 of the era and day 306
  // of the year; that gives 584388 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted by 399 first: year -1 falls in
  // era -1 as its year 399.
  const qint64 era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<qint64>(dayOfEra) - 719468;
}

struct CivilDate {
  qint64 year;
  unsigned month;
  unsigned day;
};

// The inverse of daysFromCivil, with the same March-based years and 400-year eras of 146097 days.
CivilDate civilFromDays(qint64 days) {
  days += 719468;
  const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<qint64>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(qint64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(qint64 year, unsigned month) {
  static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// The month range is tested before daysInMonth, which uses the month as an array index. Hour,
// minute and second have no lower bound check because the callers pass unsigned digit groups.
bool isCivilDateTime(qint64 year, int month, int day, int hour, int minute, int second) {
  return month >= 1 && month <= 12 && day >= 1 &&
         static_cast<unsigned>(day) <= daysInMonth(year, static_cast<unsigned>(month)) &&
         hour <= 23 && minute <= 59 && second <= 59;
}

// Rounds toward minus infinity, where plain division rounds toward zero: floorDiv(-1, 1000) is -1,
// not 0. Remainders taken from it are therefore not negative for a positive divisor.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

QString padded(qint64 number, int width) {
  return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

int groupInt(const QRegularExpressionMatch& match, int group) {
  return match.capturedView(group).toInt();
}

// Seconds since the epoch of the date and time in groups 1 to 6 of a match, read as UTC; none
// when there is no match, the year is below `minYear` or the date or time would roll over.
std::optional<qint64> matchedCivilSeconds(const QRegularExpressionMatch& match, qint64 minYear) {
  if (!match.hasMatch()) return std::nullopt;
  const qint64 year = groupInt(match, 1);
  const int month = groupInt(match, 2);
  const int day = groupInt(match, 3);
  const int hour = groupInt(match, 4);
  const int minute = groupInt(match, 5);
  const int second = groupInt(match, 6);
  if (year < minYear || !isCivilDateTime(year, month, day, hour, minute, second)) {
    return std::nullopt;
  }
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
             kSecondsPerDay +
         hour * 3600 + minute * 60 + second;
}

}  // namespace

FiscalInstant FiscalInstant::fromDateTime(const QDateTime& dateTime) {
  const qint64 micros = dateTime.toMSecsSinceEpoch() * 1000;
  // A local time stays local even where its zone happens to be at offset zero.
  const bool utc = dateTime.timeSpec() == Qt::UTC ||
                   (dateTime.timeSpec() == Qt::OffsetFromUTC && dateTime.offsetFromUtc() == 0);
  return {micros, utc};
}

QDateTime FiscalInstant::toDateTime() const {
  const qint64 millis = floorDiv(microseconds_, 1000);
  return utc_ ? QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC)
              : QDateTime::fromMSecsSinceEpoch(millis);
}

std::optional<QString> fiscalRequestInstantText(const FiscalInstant& instant) {
  if (!instant.isUtc() || !instant.hasWholeMilliseconds()) return std::nullopt;
  const qint64 micros = instant.microsecondsSinceEpoch();
  // Floors keep times before 1970 right: -1000 microseconds become second -1 with 999
  // milliseconds, then day -1 with second 86399, written 1969-12-31T23:59:59.999Z.
  const qint64 seconds = floorDiv(micros, kMicrosPerSecond);
  const qint64 millis = (micros - seconds * kMicrosPerSecond) / 1000;
  const qint64 days = floorDiv(seconds, kSecondsPerDay);
  const qint64 secondOfDay = seconds - days * kSecondsPerDay;
  const CivilDate date = civilFromDays(days);
  if (date.year < 0 || date.year > 9999) return std::nullopt;
  return padded(date.year, 4) + u'-' + padded(date.month, 2) + u'-' + padded(date.day, 2) + u'T' +
         padded(secondOfDay / 3600, 2) + u':' + padded(secondOfDay / 60 % 60, 2) + u':' +
         padded(secondOfDay % 60, 2) + u'.' + padded(millis, 3) + u'Z';
}

std::optional<FiscalInstant> readFiscalReceiptInstant(const QString& text) {
  static const FiscalPattern pattern(kFiscalReceiptInstantPattern);
  const QRegularExpressionMatch match = pattern.match(text);
  const std::optional<qint64> seconds = matchedCivilSeconds(match, 1);
  if (!seconds) return std::nullopt;
  // Padded on the right because the digits are a fraction: "5" means 500 milliseconds, and an
  // absent fraction becomes "000".
  const QString fraction = match.captured(7).leftJustified(3, u'0');
  return FiscalInstant::utc(*seconds * kMicrosPerSecond + fraction.toLongLong() * 1000);
}

std::optional<FiscalInstant> readFiscalZonedInstant(const QString& text) {
  static const FiscalPattern pattern(
      u"([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
      u"(?:\\.([0-9]{1,9}))?(Z|([+-])([0-9]{2}):([0-9]{2}))");
  const QRegularExpressionMatch match = pattern.match(text);
  const std::optional<qint64> seconds = matchedCivilSeconds(match, 0);
  if (!seconds) return std::nullopt;
  qint64 offsetSeconds = 0;
  if (match.captured(8) != QLatin1String("Z")) {
    const int offsetHours = groupInt(match, 10);
    const int offsetMinutes = groupInt(match, 11);
    // The pattern takes any two digits, so an offset such as +24:00 or +05:60 is turned away here.
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) *
                    (match.capturedView(9) == QLatin1String("-") ? -1 : 1);
  }
  // Digits past the sixth are cut, not rounded: "1234567" gives 123456 microseconds and "5" gives
  // 500000.
  const QString micros = match.captured(7).left(6).leftJustified(6, u'0');
  // The offset is subtracted because the text shows local time: 10:00 at +02:00 is 08:00 UTC.
  return FiscalInstant::utc((*seconds - offsetSeconds) * kMicrosPerSecond + micros.toLongLong());
}

QString normalizeOriginalTime(const QString& text) {
  // Group 1 wraps the whole seconds part so it can be copied out as written. This moves the date
  // groups to 2 to 7, so matchedCivilSeconds, which reads groups 1 to 6, does not fit this
  // pattern.
  static const FiscalPattern pattern(
      u"(([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2}))"
      u"(?:\\.([0-9]{1,9}))?(Z|[+-]([0-9]{2}):([0-9]{2}))");
  const QRegularExpressionMatch match = pattern.match(text);
  const auto invalid = [] {
    return PosFormatError(QStringLiteral("Exact original RFC3339 time required"));
  };
  if (!match.hasMatch()) throw invalid();
  if (!isCivilDateTime(groupInt(match, 2), groupInt(match, 3), groupInt(match, 4),
                       groupInt(match, 5), groupInt(match, 6), groupInt(match, 7))) {
    throw invalid();
  }
  const QString zone = match.captured(9);
  if (zone != QLatin1String("Z") && (groupInt(match, 10) > 23 || groupInt(match, 11) > 59)) {
    throw invalid();
  }
  // "120" becomes "12", and "000" becomes empty, in which case the point is dropped too. So
  // 2025-01-02T03:04:05.120+00:00 turns into 2025-01-02T03:04:05.12Z.
  QString fraction = match.captured(8);
  while (fraction.endsWith(u'0')) fraction.chop(1);
  QString out = match.captured(1);
  if (!fraction.isEmpty()) out += u'.' + fraction;
  out += zone == QLatin1String("+00:00") || zone == QLatin1String("-00:00") ? QStringLiteral("Z")
                                                                            : zone;
  return out;
}

std::optional<QString> normalizeOriginalTime(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return normalizeOriginalTime(*text);
}

}  // namespace pos
