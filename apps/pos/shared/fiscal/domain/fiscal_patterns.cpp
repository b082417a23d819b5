/*
 * Implements whole-text matching and the named checks built on it; each check compiles its pattern
 * once, in a function-local static.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"

namespace pos {

FiscalPattern::FiscalPattern(QStringView body)
    : expression_(QRegularExpression::anchoredPattern(body.toString())) {
  // Bodies are fixed in code, so an invalid one is a programming error, caught in debug builds
  // only.
  Q_ASSERT(expression_.isValid());
}

bool FiscalPattern::matches(const QString& text) const { return match(text).hasMatch(); }

QRegularExpressionMatch FiscalPattern::match(const QString& text) const {
  return expression_.match(text);
}

bool isFiscalReference(const QString& text) {
  static const FiscalPattern pattern(kFiscalReferencePattern);
  return pattern.matches(text);
}

bool isFiscalUlid(const QString& text) {
  static const FiscalPattern pattern(kFiscalUlidPattern);
  return pattern.matches(text);
}

bool isFiscalFingerprint(const QString& text) {
  static const FiscalPattern pattern(kFiscalFingerprintPattern);
  return pattern.matches(text);
}

bool isFiscalRecordHash(const QString& text) {
  static const FiscalPattern pattern(kFiscalRecordHashPattern);
  return pattern.matches(text);
}

std::optional<qint64> fiscalWholeQuantity(const QString& text) {
  // "12.00" gives 12; "0", "012" and "1.5" give nothing. Eight digits at most, so the conversion
  // below cannot overflow.
  static const FiscalPattern pattern(u"([1-9][0-9]{0,7})(?:\\.0{1,4})?");
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return match.capturedView(1).toLongLong();
}

}  // namespace pos
