/*
 * Turns typed cash text into a state and derives change, shortfall and suggested amounts, all in
 * minor units. fromInput parses the text and picks the status by comparing the result with the due
 * amount; exact goes through the same path with text it has formatted itself. The change and
 * shortfall are worked out on demand from the two stored amounts.
 */
#include "apps/pos/features/checkout/domain/cash_tender.h"

#include "apps/pos/shared/format/pos_money.h"

namespace pos {

CashTenderState CashTenderState::fromInput(qint64 dueMinor, const QString& inputText,
                                           const QString& currency) {
  CashTenderState state;
  state.dueMinor = dueMinor;
  state.inputText = inputText;
  state.receivedMinor = parseCashTenderMinor(inputText, currency);
  if (!state.receivedMinor) {
    state.status = CashTenderStatus::invalid;
  } else if (*state.receivedMinor < dueMinor) {
    state.status = CashTenderStatus::insufficient;
  } else if (*state.receivedMinor == dueMinor) {
    state.status = CashTenderStatus::exact;
  } else {
    state.status = CashTenderStatus::changeDue;
  }
  return state;
}

CashTenderState CashTenderState::exact(qint64 dueMinor, const QString& currency) {
  return fromInput(dueMinor, formatCashTenderInput(dueMinor, currency), currency);
}

qint64 CashTenderState::changeMinor() const {
  if (!receivedMinor) return 0;
  return *receivedMinor > dueMinor ? *receivedMinor - dueMinor : 0;
}

qint64 CashTenderState::shortfallMinor() const {
  if (!receivedMinor) return qMax<qint64>(dueMinor, 0);
  return dueMinor > *receivedMinor ? dueMinor - *receivedMinor : 0;
}

QString formatCashTenderInput(qint64 amountMinor, const QString& currency,
                              const QString& decimalSeparator) {
  QString text = minorToMajorString(qMax<qint64>(amountMinor, 0), currency);
  if (decimalSeparator != QLatin1String(".")) text.replace(QLatin1Char('.'), decimalSeparator);
  return text;
}

std::optional<qint64> parseCashTenderMinor(const QString& text, const QString& currency) {
  return tryParseMajorToMinor(text, currency, false);
}

QList<qint64> cashTenderQuickAmounts(qint64 dueMinor, const QString& currency) {
  QList<qint64> amounts;
  // Nothing due gives an empty list, without even the due amount.
  if (dueMinor < 1) return amounts;
  amounts.append(dueMinor);
  // A factor of 1 means a currency without minor units, which gets its own, larger note values.
  const qint64 factor = currencyMinorFactor(currency);
  const QList<qint64> notes =
      factor == 1 ? QList<qint64>{500, 1000, 2000, 5000, 10000}
                  : QList<qint64>{5 * factor, 10 * factor, 20 * factor, 50 * factor, 100 * factor};
  for (qint64 note : notes) {
    if (amounts.size() >= 4) break;
    // With 1250 due and a factor of 100, the 500 note gives 1500 and the 1000 note 2000; the 2000
    // note gives 2000 again and is skipped, the 5000 note gives 5000, and the list is full at
    // four.
    const qint64 above = (dueMinor / note + 1) * note;  // strictly above the due amount
    if (!amounts.contains(above)) amounts.append(above);
  }
  return amounts;
}

}  // namespace pos
