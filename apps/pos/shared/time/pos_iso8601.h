// The one ISO 8601 reader and writer of the terminal.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace pos {

// "2024-05-01T10:00:00Z", "2024-05-01 10:00:00.123456+02:00", "20240501T1000", "2024-05-01".
// An offset or "Z" makes an instant (returned in UTC); no zone means local time. Fractions
// of any length are read to the millisecond (the rest is dropped). Nothing for any other
// text, including impossible dates and times.
std::optional<QDateTime> posParseIso8601(const QString& text);

// The same reading over the extended form only: "2024-05-01", or "2024-05-01T10:00" with
// optional seconds and fraction and an optional "Z" or "±hh:mm" (no zone: local time). For
// fields whose other forms must be refused rather than guessed at.
std::optional<QDateTime> posParseIso8601Extended(const QString& text);

// "2024-05-01T10:00:00.000Z" for a UTC time or one with an offset (written in UTC),
// "2024-05-01T10:00:00.000" for a local time. Empty for an invalid time.
QString posFormatIso8601(const QDateTime& time);

}  // namespace pos
