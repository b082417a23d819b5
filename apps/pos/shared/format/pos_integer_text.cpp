/*
 * Reads the trimmed text in one pass: sign, base prefix, then digits, with the range checked
 * before each step.
 */
#include "apps/pos/shared/format/pos_integer_text.h"

#include <QString>
#include <limits>

#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

int digitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  int value = -1;
  if (u >= u'0' && u <= u'9') value = u - u'0';
  if (u >= u'a' && u <= u'f') value = 10 + (u - u'a');
  if (u >= u'A' && u <= u'F') value = 10 + (u - u'A');
  return value < base ? value : -1;
}

}  // namespace

std::optional<qint64> posParseIntegerText(QStringView text) {
  const QString trimmed = posTrim(text.toString());
  QStringView rest(trimmed);
  bool negative = false;
  if (!rest.isEmpty() && (rest.front() == u'+' || rest.front() == u'-')) {
    negative = rest.front() == u'-';
    rest = rest.mid(1);
  }
  int base = 10;
  // Requires a character after the prefix, so "0x" alone stays decimal and is refused at its "x".
  if (rest.size() > 2 && rest.front() == u'0' && (rest.at(1) == u'x' || rest.at(1) == u'X')) {
    base = 16;
    rest = rest.mid(2);
  }
  if (rest.isEmpty()) return std::nullopt;
  // Accumulated as a negative number, which reaches the lowest value too.
  const qint64 lowest = std::numeric_limits<qint64>::min();
  qint64 value = 0;
  for (QChar c : rest) {
    const int digit = digitValue(c, base);
    if (digit < 0) return std::nullopt;
    // Tests the next step without overflowing: at -922337203685477580 a digit 8 still fits and
    // reaches the lowest value, while 9 is refused.
    if (value < (lowest + digit) / base) return std::nullopt;
    value = value * base - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart, so 9223372036854775808 is accepted only with a
  // minus.
  if (value == lowest) return std::nullopt;
  return -value;
}

}  // namespace pos
