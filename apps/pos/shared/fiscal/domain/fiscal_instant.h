// Instants of the fiscal model, to the microsecond (QDateTime stops at milliseconds), and the
// one home of their text forms: the request form, the strict receipt instant and the core's
// exact time form.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <compare>
#include <optional>

namespace pos {

// Microseconds since 1970-01-01T00:00:00Z, and whether the value was made as UTC; a local value
// names the same moment but is refused wherever UTC is required.
class FiscalInstant {
 public:
  static FiscalInstant utc(qint64 microsecondsSinceEpoch) { return {microsecondsSinceEpoch, true}; }
  static FiscalInstant local(qint64 microsecondsSinceEpoch) {
    return {microsecondsSinceEpoch, false};
  }
  // UTC when the value's time spec is UTC or an offset of zero seconds.
  static FiscalInstant fromDateTime(const QDateTime& dateTime);

  qint64 microsecondsSinceEpoch() const { return microseconds_; }
  bool isUtc() const { return utc_; }
  bool hasWholeMilliseconds() const { return microseconds_ % 1000 == 0; }
  // To the millisecond below.
  QDateTime toDateTime() const;

  friend bool operator==(const FiscalInstant&, const FiscalInstant&) = default;

 private:
  FiscalInstant(qint64 microseconds, bool utc) : microseconds_(microseconds), utc_(utc) {}
  qint64 microseconds_;
  bool utc_;
};

// The request form, 2025-01-02T03:04:05.120Z: four-digit year, exactly three fraction digits and
// Z. Nothing for a local value, one with a microsecond part or a year outside 0000..9999; the
// caller raises its own error.
std::optional<QString> fiscalRequestInstantText(const FiscalInstant& instant);

// A strict receipt instant: YYYY-MM-DDTHH:MM:SS with an optional fraction of one to three digits
// and Z, a year of at least 1, and a calendar date and time that do not roll over (no 30
// February, no hour 24, no second 60). Nothing otherwise; the caller raises its own error.
std::optional<FiscalInstant> readFiscalReceiptInstant(const QString& text);

// An instant with its zone: YYYY-MM-DDTHH:MM:SS with an optional fraction of one to nine digits,
// then Z or an offset +HH:MM / -HH:MM, naming a real date and time; to the microsecond below, as
// UTC. Nothing otherwise (no zone is no instant); the caller raises its own error.
std::optional<FiscalInstant> readFiscalZonedInstant(const QString& text);

// The exact time form in which the native core writes instants: the seconds part, then "." and
// the fraction without trailing zeros when a digit remains, then "Z" for "+00:00" and "-00:00"
// or the offset as written. PosFormatError "Exact original RFC3339 time required" for a text
// not of the form YYYY-MM-DDTHH:MM:SS[.1-9 digits](Z|+HH:MM|-HH:MM) naming a real date and time.
QString normalizeOriginalTime(const QString& text);
// Null gives null.
std::optional<QString> normalizeOriginalTime(const std::optional<QString>& text);

}  // namespace pos
