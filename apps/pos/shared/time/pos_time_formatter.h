// Restaurant-local date and clock texts, and the business day's cut-over.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace pos {

// Filled by callers from the restaurant's settings.
struct PosDateTimePreferences {
  QString timeZone;    // IANA name such as "Europe/Madrid", or empty
  QString dateFormat;  // "dd_mm_yyyy", "mm_dd_yyyy" or "yyyy_mm_dd"
  QString timeFormat;  // "hour_12" or "hour_24"
};

class PosTimeFormatter {
 public:
  PosTimeFormatter() = delete;

  // The instant in the restaurant's zone, or in the machine's when the name is empty or
  // unknown.
  static QDateTime restaurantTime(const QDateTime& instant, const QString& timeZone);

  static QString date(const QDateTime& instant, const PosDateTimePreferences& preferences);
  // "" for nothing (or an invalid instant).
  static QString clock(const std::optional<QDateTime>& instant,
                       const PosDateTimePreferences& preferences);
  // The clock with its seconds, for what a person checks again within a minute.
  static QString clockWithSeconds(const std::optional<QDateTime>& instant,
                                  const PosDateTimePreferences& preferences);
  static QString fullDateTime(const std::optional<QDateTime>& instant,
                              const PosDateTimePreferences& preferences);

  // The next cut-over ("04:00", "6:30:15") strictly after `now`, in UTC. Pieces that are not
  // integers count as 0 and are clamped to a time of day. A cut-over that falls in a
  // daylight-saving gap happens when the gap ends (the clock jumps past it); one that falls
  // in a repeated hour happens at its first occurrence.
  static QDateTime nextBusinessDayCutoverUtc(const QString& cutover, const QDateTime& now,
                                             const QString& timeZone);

 private:
  static std::optional<QTimeZone> location(const QString& timeZone);
};

}  // namespace pos
