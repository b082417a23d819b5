#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"

#include <unicode/ucurr.h>
#include <unicode/ustring.h>

#include <QHash>
#include <QLocale>

namespace pos {
namespace {

// The locale's standard short symbol of a currency ("$", "CA$", "€"); the ISO code when the
// locale data has none.
QString currencySymbol(const QString& code, const QLocale& locale) {
  if (code == QLatin1String("IDR")) return code;
  UChar iso[4];
  const std::string ascii = code.toStdString();
  u_charsToUChars(ascii.c_str(), iso, 4);
  UErrorCode status = U_ZERO_ERROR;
  UBool isChoiceFormat = false;
  int32_t length = 0;
  const QByteArray localeName = locale.name().toLatin1();
  const UChar* name = ucurr_getName(iso, localeName.constData(), UCURR_SYMBOL_NAME, &isChoiceFormat,
                                    &length, &status);
  if (U_FAILURE(status) || name == nullptr || length <= 0) return code;
  return QString(reinterpret_cast<const QChar*>(name), length);
}

// What a formatter keeps: the text around the number and the locale for its digits.
struct CurrencyFormatter {
  QLocale locale;
  QString prefix;
  QString suffix;
  QString decimalPoint;
  QString negativeSign;
  QString digits[10];
  int minorDigits = 2;
};

CurrencyFormatter makeFormatter(const QString& code, const QLocale& locale) {
  CurrencyFormatter f;
  f.locale = locale;
  f.minorDigits = currencyMinorUnit(code);
  f.decimalPoint = locale.decimalPoint();
  f.negativeSign = locale.negativeSign();
  for (int d = 0; d < 10; ++d) f.digits[d] = locale.toString(d);
  // The locale's currency pattern around a placeholder amount of one.
  const QString pattern = locale.toCurrencyString(qlonglong(1), currencySymbol(code, locale));
  const QString one = f.digits[1];
  const qsizetype at = pattern.indexOf(one);
  if (at < 0) {
    f.suffix = currencySymbol(code, locale);
  } else {
    f.prefix = pattern.left(at);
    f.suffix = pattern.mid(at + one.size());
  }
  // A letter symbol never touches the digits ("RSD\u00a0123.45", not "RSD123.45").
  const QChar noBreakSpace(0x00A0);
  if (!f.prefix.isEmpty() && f.prefix.back().isLetter()) f.prefix += noBreakSpace;
  if (!f.suffix.isEmpty() && f.suffix.front().isLetter()) f.suffix.prepend(noBreakSpace);
  return f;
}

// Built on first use, never cleared. The key holds the locale too, so a change of the
// terminal's language is shown at once.
QHash<QString, CurrencyFormatter>& currencyFormatters() {
  static QHash<QString, CurrencyFormatter> cache;
  return cache;
}

}  // namespace

QString normalizeCurrencyCode(const QString& code, const QString& fallback) {
  // Full Unicode upper-casing first, so the core sees what QString::toUpper would give.
  return QString::fromStdString(
      normalizeCurrencyCode(toUtf8String(code.toUpper()), toUtf8String(fallback.toUpper())));
}

CurrencyMetadata currencyMetadata(const QString& currencyCode) {
  return currencyMetadata(toUtf8String(normalizeCurrencyCode(currencyCode)));
}

int currencyMinorUnit(const QString& currencyCode) {
  return currencyMetadata(currencyCode).minorUnit;
}

qint64 currencyMinorFactor(const QString& currencyCode) {
  return currencyMinorFactor(toUtf8String(normalizeCurrencyCode(currencyCode)));
}

QString minorToMajorString(qint64 amountMinor, const QString& currencyCode) {
  return QString::fromStdString(
      minorToMajorString(amountMinor, toUtf8String(normalizeCurrencyCode(currencyCode))));
}

std::optional<qint64> tryParseMajorToMinor(const QString& text, const QString& currencyCode,
                                           bool allowNegative) {
  return tryParseMajorToMinor(toUtf8String(text), toUtf8String(normalizeCurrencyCode(currencyCode)),
                              allowNegative);
}

std::optional<qint64> parseMoneyInput(const QString& text, const QString& currencyCode) {
  return tryParseMajorToMinor(text, currencyCode, false);
}

QString formatMoneyMinor(qint64 amountMinor, const QString& currencyCode) {
  return formatMoneyMinor(amountMinor, currencyCode, QLocale());
}

QString formatMoneyMinor(qint64 amountMinor, const QString& currencyCode, const QLocale& locale) {
  const QString code = normalizeCurrencyCode(currencyCode);
  const QString key = locale.name() + QLatin1Char(':') + code;
  auto& cache = currencyFormatters();
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.insert(key, makeFormatter(code, locale));
  const CurrencyFormatter& f = *it;

  const bool negative = amountMinor < 0;
  const quint64 magnitude =
      negative ? 0 - static_cast<quint64>(amountMinor) : static_cast<quint64>(amountMinor);
  quint64 factor = 1;
  for (int i = 0; i < f.minorDigits; ++i) factor *= 10;

  QString number = f.locale.toString(static_cast<qulonglong>(magnitude / factor));
  if (f.minorDigits > 0) {
    number += f.decimalPoint;
    quint64 fraction = magnitude % factor;
    QString fractionText;
    for (int i = 0; i < f.minorDigits; ++i) {
      fractionText.prepend(f.digits[fraction % 10]);
      fraction /= 10;
    }
    number += fractionText;
  }
  // A plain leading minus rather than the accounting parentheses some locales carry.
  QString text = f.prefix + number + f.suffix;
  return negative ? f.negativeSign + text : text;
}

QString formatMoney(qint64 amountMinor, const QString& currency) {
  return formatMoneyMinor(amountMinor, currency);
}

}  // namespace pos
