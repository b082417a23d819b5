#include "apps/pos/shared/time/pos_iso8601.h"

#include <QRegularExpression>

namespace pos {

namespace {

// Date, optional time, optional zone; the separators are optional as in the basic format.
const QRegularExpression& isoPattern() {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9]{4})-?([0-9]{2})-?([0-9]{2})"
                     "(?:[Tt ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
                     " ?(?:([Zz])|([+-])([0-9]{2})(?::?([0-9]{2}))?)?)?")));
  return pattern;
}

const QRegularExpression& extendedPattern() {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})"
                     "(?:T([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]+))?)?"
                     "(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))?)?")));
  return pattern;
}

// A group left out reads as 0, as an empty text converts. A group holds at most four digits, so
// the wide conversion is exact and needs no narrowing check of its own.
int number(const QRegularExpressionMatch& match, int group) {
  return static_cast<int>(match.capturedView(group).toLongLong());
}

// Both patterns number their groups alike: date, time, fraction, "Z", sign, offset.
std::optional<QDateTime> fromMatch(const QRegularExpressionMatch& match) {
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(number(match, 1), number(match, 2), number(match, 3));
  if (!date.isValid()) return std::nullopt;
  // The fraction's first three digits, padded with zeros: no text made for it.
  const QStringView fraction = match.capturedView(7);
  int millis = 0;
  for (qsizetype i = 0; i < 3; ++i)
    millis = millis * 10 + (i < fraction.size() ? fraction[i].digitValue() : 0);
  const QTime time(number(match, 4), number(match, 5), number(match, 6), millis);
  if (!time.isValid()) return std::nullopt;
  if (!match.capturedView(8).isEmpty()) return QDateTime(date, time, Qt::UTC);
  if (!match.capturedView(9).isEmpty()) {
    const int hours = number(match, 10);
    const int minutes = number(match, 11);
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int sign = match.capturedView(9) == u"-" ? -1 : 1;
    const QDateTime instant(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
    if (!instant.isValid()) return std::nullopt;
    return instant.toUTC();
  }
  const QDateTime local(date, time, Qt::LocalTime);
  if (!local.isValid()) return std::nullopt;
  return local;
}

}  // namespace

std::optional<QDateTime> posParseIso8601(const QString& text) {
  return fromMatch(isoPattern().match(text));
}

std::optional<QDateTime> posParseIso8601Extended(const QString& text) {
  return fromMatch(extendedPattern().match(text));
}

QString posFormatIso8601(const QDateTime& time) {
  if (!time.isValid()) return {};
  static const QString pattern = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
  if (time.timeSpec() == Qt::LocalTime) return time.toString(pattern);
  return time.toUTC().toString(pattern) + u'Z';
}

}  // namespace pos
