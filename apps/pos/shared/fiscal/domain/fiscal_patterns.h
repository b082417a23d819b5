// Whole-text patterns of the fiscal model. Every check goes through FiscalPattern, which wraps
// the body in \A(?:...)\z: a bare `$` would also match before a final line feed. Bodies spell
// digits as [0-9], never \d.
#pragma once

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace pos {

class FiscalPattern {
 public:
  explicit FiscalPattern(QStringView body);

  // Whether the whole text matches; a text that is not valid UTF-16 never does.
  bool matches(const QString& text) const;
  // The match of the whole text, for its groups; hasMatch() is false when it does not match.
  QRegularExpressionMatch match(const QString& text) const;

 private:
  QRegularExpression expression_;
};

// Fiscal reference: operation keys, fact references, staff numbers and the scope's numbers.
inline constexpr QStringView kFiscalReferencePattern = u"[A-Za-z0-9:_-]{1,100}";
// Identifier issued by the service: a ULID in its upper-case text form.
inline constexpr QStringView kFiscalUlidPattern = u"[0-7][0-9A-HJKMNP-TV-Z]{25}";
// SHA-256 fingerprint or digest.
inline constexpr QStringView kFiscalFingerprintPattern = u"[a-f0-9]{64}";
// Hash of a record in the fiscal record chain.
inline constexpr QStringView kFiscalRecordHashPattern = u"[A-F0-9]{64}";
// Tax identifier of the issuer.
inline constexpr QStringView kFiscalTaxIdentifierPattern = u"[A-Z0-9]{9}";

// The form of a strict receipt instant, its six numbers and fraction as groups; the calendar
// check is readFiscalReceiptInstant's.
inline constexpr QStringView kFiscalReceiptInstantPattern =
    u"([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,3}))?Z";

bool isFiscalReference(const QString& text);
bool isFiscalUlid(const QString& text);
bool isFiscalFingerprint(const QString& text);
bool isFiscalRecordHash(const QString& text);
// A quantity of whole units written as a number of up to eight digits with up to four zero
// decimals ("2", "2.0", "2.0000"): the number of units, else nothing.
std::optional<qint64> fiscalWholeQuantity(const QString& text);

}  // namespace pos
