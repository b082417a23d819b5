// Canonical fiscal JSON, its fingerprint, fiscal references and the fiscal scope: the forms in
// which the terminal, the native core, its own rows and the service compare fiscal values.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace pos {

inline constexpr qint64 kFiscalDefaultBudget = 65536;

// The canonical text of a value: keys sorted by UTF-16 code units at every level, no white space,
// only null, booleans, signed 64-bit integers, strings (generalised UTF-8, see fiscalUtf8), lists
// and objects, at most 12 levels below the top. PosStateError "Fiscal snapshot nesting exceeds
// budget", "Fiscal snapshot requires integer monetary values" (a real number, even an integral
// one, an unsigned integer above 2^63 - 1, a string that is not text), or "Fiscal snapshot exceeds
// budget" when the UTF-8 text is longer than `maxBytes`. The budget has no cap of its own.
std::string fiscalCanonicalJsonUtf8(const nlohmann::ordered_json& value,
                                    qint64 maxBytes = kFiscalDefaultBudget);
QString fiscalCanonicalJson(const nlohmann::ordered_json& value,
                            qint64 maxBytes = kFiscalDefaultBudget);

// 64 lower-case hexadecimal digits of the SHA-256 of the canonical text, after its budget check.
QString fiscalSnapshotFingerprint(const nlohmann::ordered_json& value,
                                  qint64 maxBytes = kFiscalDefaultBudget);

// The compact text of a value with its keys in their stored order: the canonical writer's
// escaping, no white space, integers in decimal and real numbers as well (2.0 stays "2.0"), no
// budget. PosStateError "Fiscal snapshot requires integer monetary values" for a string that is
// not text.
std::string fiscalOrderedJson(const nlohmann::ordered_json& value);

// 64 lower-case hexadecimal digits of the SHA-256 of some bytes.
QString fiscalSha256Hex(std::string_view bytes);

// PosStateError "Invalid local fiscal reference" unless the whole text matches
// [A-Za-z0-9:_-]{1,100}.
void validateFiscalReference(const QString& reference);

// The environment as the native core sees it; its name is the word a request writes.
enum class FiscalCoreEnvironment { test, production };
QString fiscalCoreEnvironmentName(FiscalCoreEnvironment environment);

// The one fiscal installation a fiscal value belongs to. The constructor checks nothing;
// whoever builds or receives a scope calls validate (fromJson does).
class LocalFiscalScope {
 public:
  LocalFiscalScope(QString serverOrigin, QString merchantNo, QString restaurantNo,
                   QString terminalNo, QString installationGeneration, QString installationNo,
                   QString issuerTaxIdentifier, QString environment);

  // A stored scope: exactly the eight keys, each a string, else PosFormatError "Invalid saved
  // fiscal scope"; then validate.
  static LocalFiscalScope fromJson(const nlohmann::ordered_json& map);

  // The eight keys in their written order.
  nlohmann::ordered_json toJson() const;
  // PosStateError "Invalid fiscal installation scope" (origin, environment, tax identifier, in
  // that order), then "Invalid local fiscal reference" for the first bad number.
  void validate() const;

  QString canonicalJson() const;
  // The fingerprint of toJson: the scope_key of local rows.
  QString scopeKey() const;
  // `test` for the test environment, `production` for every other.
  FiscalCoreEnvironment coreEnvironment() const;

  const QString& serverOrigin() const { return serverOrigin_; }
  const QString& merchantNo() const { return merchantNo_; }
  const QString& restaurantNo() const { return restaurantNo_; }
  const QString& terminalNo() const { return terminalNo_; }
  const QString& installationGeneration() const { return installationGeneration_; }
  const QString& installationNo() const { return installationNo_; }
  const QString& issuerTaxIdentifier() const { return issuerTaxIdentifier_; }
  const QString& environment() const { return environment_; }

  // Scopes are the same when their canonical texts are.
  friend bool operator==(const LocalFiscalScope& a, const LocalFiscalScope& b);

 private:
  QString serverOrigin_;
  QString merchantNo_;
  QString restaurantNo_;
  QString terminalNo_;
  QString installationGeneration_;
  QString installationNo_;
  QString issuerTaxIdentifier_;
  QString environment_;
};

}  // namespace pos
