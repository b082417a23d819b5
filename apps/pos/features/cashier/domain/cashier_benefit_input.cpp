/*
 * Turns typed text into whole minor units or basis points and works out the discount a rate gives.
 * With a digit count given, the text is split at its decimal mark, both halves are read as
 * integers and scaled together, and text that breaks a rule gives no value rather than a rounded
 * one. Percentages take that same path with two digits, so 12.5 becomes 1250 basis points.
 */
#include "apps/pos/features/cashier/domain/cashier_benefit_input.h"

#include <limits>

#include "apps/pos/shared/format/pos_money.h"

namespace pos {

namespace {

constexpr qint64 kFullRateBasisPoints = 10000;

// Stricter than QChar::isDigit, which also accepts digits of other scripts; readDigits subtracts
// '0' and so needs ASCII.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Digits only, read as a non-negative value that must fit in 64 bits; an empty text is 0.
std::optional<__int128> readDigits(QStringView digits) {
  __int128 value = 0;
  for (const QChar c : digits) {
    value = value * 10 + (c.unicode() - u'0');
    // Tested after each digit, so a very long text stops here before the 128-bit value can
    // overflow.
    if (value > std::numeric_limits<qint64>::max()) return std::nullopt;
  }
  return value;
}

std::optional<qint64> parseScaledDecimal(const QString& text, int fractionDigits) {
  if (fractionDigits < 0) return std::nullopt;
  QString clean = text.trimmed();
  // Both marks become a point, so "1,234.50" ends up with two and fails the digit check on its
  // fraction.
  clean.replace(QLatin1Char(','), QLatin1Char('.'));
  if (clean.isEmpty()) return std::nullopt;

  const qsizetype point = clean.indexOf(QLatin1Char('.'));
  const QStringView whole = point < 0 ? QStringView(clean) : QStringView(clean).left(point);
  const QStringView fraction = point < 0 ? QStringView() : QStringView(clean).mid(point + 1);
  // ".5" is refused, while "5." passes with an empty fraction.
  if (whole.isEmpty()) return std::nullopt;
  for (const QChar c : whole)
    if (!isAsciiDigit(c)) return std::nullopt;
  for (const QChar c : fraction)
    if (!isAsciiDigit(c)) return std::nullopt;
  if (fraction.size() > fractionDigits) return std::nullopt;

  const auto wholeValue = readDigits(whole);
  const auto fractionValue = readDigits(fraction);
  if (!wholeValue || !fractionValue) return std::nullopt;

  // Scale by 10^fractionDigits, not a fixed 100, so the count means what it says; stop as soon
  // as the value leaves 64 bits.
  __int128 scaled = *wholeValue;
  __int128 fractionScaled = *fractionValue;
  for (int i = 0; i < fractionDigits; ++i) {
    scaled *= 10;
    if (scaled > std::numeric_limits<qint64>::max()) return std::nullopt;
    // Pads a short fraction: for 12.5 with two digits, 5 becomes 50 and joins 1200 to give 1250.
    if (i >= fraction.size()) fractionScaled *= 10;
  }
  const __int128 result = scaled + fractionScaled;
  if (result > std::numeric_limits<qint64>::max()) return std::nullopt;
  return static_cast<qint64>(result);
}

}  // namespace

std::optional<qint64> parseCashierMoneyMinor(const QString& text, const QString& currency,
                                             std::optional<int> fractionDigits) {
  if (fractionDigits) return parseScaledDecimal(text, *fractionDigits);
  return tryParseMajorToMinor(text, currency, false);
}

std::optional<qint64> parseCashierPercentageBasisPoints(const QString& text) {
  const auto basisPoints = parseCashierMoneyMinor(text, QStringLiteral("EUR"), 2);
  // "100" gives 10000 and passes; "100.01" gives 10001 and is refused, as is "0".
  if (!basisPoints || *basisPoints <= 0 || *basisPoints > kFullRateBasisPoints) return std::nullopt;
  return basisPoints;
}

qint64 percentageDiscountMinor(qint64 baseMinor, qint64 basisPoints) {
  if (baseMinor <= 0 || basisPoints <= 0) return 0;
  const qint64 rate = qMin(basisPoints, kFullRateBasisPoints);
  // Adding half the divisor first rounds the truncating division: 999 at 1250 gives (1248750 +
  // 5000) / 10000 = 125.
  const __int128 discount =
      (static_cast<__int128>(baseMinor) * rate + kFullRateBasisPoints / 2) / kFullRateBasisPoints;
  // Never above the base once the rate is capped; saturate rather than wrap all the same.
  if (discount > std::numeric_limits<qint64>::max()) return std::numeric_limits<qint64>::max();
  return static_cast<qint64>(discount);
}

}  // namespace pos
