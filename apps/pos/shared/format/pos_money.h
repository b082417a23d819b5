// Money rules for application code: the QString face of quorvane_core's money, plus the
// localised currency text, which needs the locale data of Qt and ICU.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "quorvane_core/src/money.h"

class QLocale;

namespace pos {

QString normalizeCurrencyCode(const QString& code, const QString& fallback = QStringLiteral("EUR"));
CurrencyMetadata currencyMetadata(const QString& currencyCode);
int currencyMinorUnit(const QString& currencyCode);
qint64 currencyMinorFactor(const QString& currencyCode);
QString minorToMajorString(qint64 amountMinor, const QString& currencyCode);
std::optional<qint64> tryParseMajorToMinor(const QString& text, const QString& currencyCode,
                                           bool allowNegative = false);
std::optional<qint64> parseMoneyInput(const QString& text, const QString& currencyCode);

// Localised currency text in the current default QLocale: the locale's grouping, decimal
// mark and symbol position, the currency's own short symbol ("IDR" shows its ISO code), and
// exactly the currency table's number of decimals, formatted from the integer.
QString formatMoneyMinor(qint64 amountMinor, const QString& currencyCode);
// The same in the given locale, whatever the default: a text whose language is fixed (a legal
// receipt) never follows the terminal's.
QString formatMoneyMinor(qint64 amountMinor, const QString& currencyCode, const QLocale& locale);
QString formatMoney(qint64 amountMinor, const QString& currency = QStringLiteral("EUR"));

// String literals pick these, so a call never has to choose between QString and UTF-8.
inline QString normalizeCurrencyCode(const char* code, const char* fallback = "EUR") {
  return normalizeCurrencyCode(QString::fromUtf8(code), QString::fromUtf8(fallback));
}
inline CurrencyMetadata currencyMetadata(const char* code) {
  return currencyMetadata(QString::fromUtf8(code));
}
inline int currencyMinorUnit(const char* code) {
  return currencyMinorUnit(QString::fromUtf8(code));
}
inline qint64 currencyMinorFactor(const char* code) {
  return currencyMinorFactor(QString::fromUtf8(code));
}
inline QString minorToMajorString(qint64 amountMinor, const char* code) {
  return minorToMajorString(amountMinor, QString::fromUtf8(code));
}
inline std::optional<qint64> tryParseMajorToMinor(const char* text, const char* code,
                                                  bool allowNegative = false) {
  return tryParseMajorToMinor(QString::fromUtf8(text), QString::fromUtf8(code), allowNegative);
}
inline std::optional<qint64> parseMoneyInput(const char* text, const char* code) {
  return parseMoneyInput(QString::fromUtf8(text), QString::fromUtf8(code));
}

}  // namespace pos
