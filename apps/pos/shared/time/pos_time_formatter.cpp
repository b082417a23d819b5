#include "apps/pos/shared/time/pos_time_formatter.h"

#include <QLocale>
#include <QStringList>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

QString datePattern(const QString& format) {
  if (format == QLatin1String("dd_mm_yyyy")) return QStringLiteral("dd/MM/yyyy");
  if (format == QLatin1String("mm_dd_yyyy")) return QStringLiteral("MM/dd/yyyy");
  return QStringLiteral("yyyy-MM-dd");
}

// "Ap" is the locale's own AM/PM text, as the locale writes it.
QString clockPattern(const QString& format, bool seconds = false) {
  if (format == QLatin1String("hour_12"))
    return seconds ? QStringLiteral("h:mm:ss Ap") : QStringLiteral("h:mm Ap");
  return seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
}

// An optional sign and ASCII digits; anything else counts as 0. Large values saturate, the
// clamp below does the rest.
int readPiece(const QStringList& pieces, int index) {
  if (index >= pieces.size()) return 0;
  const QString piece = posTrim(pieces.at(index));
  qsizetype at = 0;
  bool negative = false;
  if (at < piece.size() && (piece.at(at) == '-' || piece.at(at) == '+')) {
    negative = piece.at(at) == '-';
    ++at;
  }
  if (at >= piece.size()) return 0;
  qint64 value = 0;
  for (; at < piece.size(); ++at) {
    const QChar c = piece.at(at);
    if (c < '0' || c > '9') return 0;
    value = std::min<qint64>(value * 10 + (c.unicode() - '0'), 1000000);
  }
  return static_cast<int>(negative ? -value : value);
}

// The instant at which the zone's clock first reads `wall` on `day`, or, when that time is
// skipped by a daylight-saving gap, the end of the gap.
QDateTime firstInstantAt(const QDate& day, const QTime& wall, const QTimeZone& zone) {
  const QDateTime asUtc(day, wall, Qt::UTC);
  const qint64 wallSecs = asUtc.toSecsSinceEpoch();
  const int before = zone.offsetFromUtc(asUtc.addSecs(-86400));
  const int after = zone.offsetFromUtc(asUtc.addSecs(86400));
  std::optional<qint64> best;
  for (int offset : {before, after}) {
    const qint64 candidate = wallSecs - offset;
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(candidate, Qt::UTC);
    if (zone.offsetFromUtc(instant) == offset && (!best || candidate < *best)) best = candidate;
  }
  if (best) return QDateTime::fromSecsSinceEpoch(*best, Qt::UTC);
  // In a gap: the wall time read with the earlier offset lies just past the transition.
  const QDateTime past = QDateTime::fromSecsSinceEpoch(wallSecs - before, Qt::UTC);
  const QTimeZone::OffsetData transition = zone.previousTransition(past);
  if (transition.atUtc.isValid()) return transition.atUtc.toUTC();
  return past;
}

}  // namespace

std::optional<QTimeZone> PosTimeFormatter::location(const QString& timeZone) {
  const QString name = posTrim(timeZone);
  if (name.isEmpty()) return std::nullopt;
  QTimeZone zone(name.toUtf8());
  if (!zone.isValid()) return std::nullopt;
  return zone;
}

QDateTime PosTimeFormatter::restaurantTime(const QDateTime& instant, const QString& timeZone) {
  if (const auto zone = location(timeZone)) return instant.toUTC().toTimeZone(*zone);
  return instant.toLocalTime();
}

QString PosTimeFormatter::date(const QDateTime& instant,
                               const PosDateTimePreferences& preferences) {
  return QLocale().toString(restaurantTime(instant, preferences.timeZone),
                            datePattern(preferences.dateFormat));
}

QString PosTimeFormatter::clock(const std::optional<QDateTime>& instant,
                                const PosDateTimePreferences& preferences) {
  if (!instant || !instant->isValid()) return {};
  return QLocale().toString(restaurantTime(*instant, preferences.timeZone),
                            clockPattern(preferences.timeFormat));
}

QString PosTimeFormatter::clockWithSeconds(const std::optional<QDateTime>& instant,
                                           const PosDateTimePreferences& preferences) {
  if (!instant || !instant->isValid()) return {};
  return QLocale().toString(restaurantTime(*instant, preferences.timeZone),
                            clockPattern(preferences.timeFormat, true));
}

QString PosTimeFormatter::fullDateTime(const std::optional<QDateTime>& instant,
                                       const PosDateTimePreferences& preferences) {
  if (!instant || !instant->isValid()) return {};
  return date(*instant, preferences) + QLatin1Char(' ') + clock(instant, preferences);
}

QDateTime PosTimeFormatter::nextBusinessDayCutoverUtc(const QString& cutover, const QDateTime& now,
                                                      const QString& timeZone) {
  const std::optional<QTimeZone> zone = location(timeZone);
  const QTimeZone effective = zone ? *zone : QTimeZone::systemTimeZone();
  const QDateTime local = now.toUTC().toTimeZone(effective);

  const QStringList pieces = posTrim(cutover).split(QLatin1Char(':'));
  const int hour = std::clamp(readPiece(pieces, 0), 0, 23);
  const int minute = std::clamp(readPiece(pieces, 1), 0, 59);
  const int second = std::clamp(readPiece(pieces, 2), 0, 59);
  const QTime wall(hour, minute, second);

  const QDateTime candidate = firstInstantAt(local.date(), wall, effective);
  if (candidate > now) return candidate.toUTC();
  // With the restaurant's zone the wall-clock time holds across a daylight-saving change;
  // on the machine's own clock the business day is 24 elapsed hours.
  if (zone) return firstInstantAt(local.date().addDays(1), wall, effective).toUTC();
  return candidate.addSecs(86400).toUTC();
}

}  // namespace pos
