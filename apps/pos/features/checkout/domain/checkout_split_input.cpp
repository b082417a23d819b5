/*
 * Gives the split modes their wire names and writes a quantity in thousandths as decimal text,
 * with integer arithmetic throughout so that no rounding enters.
 */
#include "apps/pos/features/checkout/domain/checkout_split_input.h"

namespace pos {

QString splitCheckoutModeWireName(SplitCheckoutMode mode) {
  switch (mode) {
    case SplitCheckoutMode::equal:
      return QStringLiteral("by_payer");
    case SplitCheckoutMode::amount:
      return QStringLiteral("by_amount");
    case SplitCheckoutMode::byItem:
      return QStringLiteral("by_item");
    case SplitCheckoutMode::byOrderer:
      return QStringLiteral("by_orderer");
  }
  return QStringLiteral("by_payer");
}

QString CheckoutSplitGroupItemInput::quantityText() const {
  const bool negative = quantityMilli < 0;
  // Whole and remainder from the magnitude, so the lowest value does not overflow.
  const quint64 magnitude = negative ? quint64(0) - static_cast<quint64>(quantityMilli)
                                     : static_cast<quint64>(quantityMilli);
  // The sign is written apart from the digits because the whole part can be 0: -500 gives "-0"
  // here and "-0.5" in the end.
  const QString whole =
      (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 1000);
  const quint64 remainder = magnitude % 1000;
  if (remainder == 0) return whole;
  // Padding to three digits keeps the place value: 1050 leaves 50, which becomes "050", then "05",
  // giving "1.05". The remainder is not 0 here, so the trimming stops at a nonzero digit.
  QString fraction = QStringLiteral("%1").arg(remainder, 3, 10, QLatin1Char('0'));
  while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
  return whole + QLatin1Char('.') + fraction;
}

}  // namespace pos
