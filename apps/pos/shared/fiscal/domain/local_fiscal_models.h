// Canonical fiscal JSON, its fingerprint, fiscal references and the fiscal scope: the forms in
// which the terminal, the native core, its own rows and the service compare fiscal values.
#pragma once

#include <QMap>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <array>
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

// Appends a text as the canonical writer writes a string value: quoted, escaped and in
// generalised UTF-8, so a writer of a fixed canonical shape can skip the tree.
void appendFiscalCanonicalString(std::string& out, QStringView text);
// The same for a text given as well-formed UTF-8 (isFiscalStrictUtf8), written as its bytes.
void appendFiscalCanonicalUtf8(std::string& out, std::string_view utf8);

// The same escaping and value rules, but every object written in its own key order: for texts
// whose key order is fixed by their writer. Nesting is bounded as the fiscal reader bounds it
// (kFiscalJsonMaxDepth), and there is no budget.
std::string fiscalOrderedJsonUtf8(const nlohmann::ordered_json& value);
QString fiscalOrderedJson(const nlohmann::ordered_json& value);

// 64 lower-case hexadecimal digits of the SHA-256 of the canonical text, after its budget check.
QString fiscalSnapshotFingerprint(const nlohmann::ordered_json& value,
                                  qint64 maxBytes = kFiscalDefaultBudget);

// 64 lower-case hexadecimal digits of the SHA-256 of some bytes.
QString fiscalSha256Hex(std::string_view bytes);
// The SHA-256 of some bytes as its 32 bytes.
std::array<unsigned char, 32> fiscalSha256(std::string_view bytes);

// PosStateError "Invalid local fiscal reference" unless the whole text matches
// [A-Za-z0-9:_-]{1,100}.
void validateFiscalReference(const QString& reference);

// A bare https origin: a host, a port at most, no user information (not even an empty one),
// query or fragment, and an empty path or "/".
bool isBareHttpsOrigin(const QString& text);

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

inline constexpr qint64 kFiscalInvoiceSnapshotBudget = 262144;
inline constexpr qint64 kFiscalCommandFingerprintBudget = 524288;

// The installation's registration as the core confirms it inside a verified grant. Built by the
// core, never read from JSON here; the JSON parts are kept canonical and handed out as copies.
class LocalFiscalRegistration {
 public:
  // `systemIdentity` must be an object and `issuerAddressSnapshot` an object of texts, else
  // PosTypeError; either over the default budget fails as the canonical writer does.
  LocalFiscalRegistration(LocalFiscalScope scope, QString issuerLegalName, QString issueTimezone,
                          const nlohmann::ordered_json& systemIdentity,
                          const nlohmann::ordered_json& issuerAddressSnapshot,
                          QMap<QString, QString> seriesByDocumentType);

  // scope, issuer_legal_name, issue_timezone, issuer_address_snapshot (only when it has an
  // entry), system_identity, series_by_document_type.
  nlohmann::ordered_json toJson() const;
  // The canonical text of toJson: the form the registration is stored and compared in.
  QString encode() const;

  const LocalFiscalScope& scope() const { return scope_; }
  const QString& issuerLegalName() const { return issuerLegalName_; }
  const QString& issueTimezone() const { return issueTimezone_; }
  nlohmann::ordered_json systemIdentity() const;
  nlohmann::ordered_json issuerAddressSnapshot() const;
  // Document type to invoice series code.
  const QMap<QString, QString>& seriesByDocumentType() const { return seriesByDocumentType_; }

 private:
  LocalFiscalScope scope_;
  QString issuerLegalName_;
  QString issueTimezone_;
  std::string systemIdentity_;  // canonical
  std::string issuerAddress_;   // canonical
  QMap<QString, QString> seriesByDocumentType_;
};

// The document facts the repository itself puts in an issued record, from the installation, the
// issue time, the series number and the chain: a command never names them, and two plans of one
// record may differ in these alone.
inline constexpr std::array<const char*, 14> kLocalFiscalIssuanceFacts{
    "system_identity",
    "issuer_tax_identifier_snapshot",
    "issuer_legal_name_snapshot",
    "fiscal_document_no",
    "document_number_text",
    "issued_at",
    "issued_date_snapshot",
    "fiscal_record_hash",
    "previous_fiscal_record_hash",
    "previous_issuer_tax_identifier",
    "previous_document_number_text",
    "previous_issued_at",
    "previous_issued_date_snapshot",
    "sif_mode_snapshot"};

// Every key of a stored business operation's body, in its canonical order; an order mutation's
// body has exactly these.
inline constexpr std::array<std::string_view, 12> kLocalFiscalOperationBodyKeys{
    "version",
    "scope",
    "operation_key",
    "operation_sequence",
    "previous_operation_key",
    "operation_type",
    "staff_no",
    "occurred_at_utc",
    "authorization_fingerprint",
    "offline_authorization",
    "request_fingerprint",
    "facts"};

// The request to issue one local fiscal record for one business fact. Only a fully checked
// command exists; its parts are kept canonical and every getter decodes a fresh copy.
class LocalFiscalCommand {
 public:
  // In this order: facts (an object) and tax summaries (a list of objects) within 65536 bytes,
  // the invoice snapshot (an object) within 262144, each as the canonical writer refuses it
  // (a value of the wrong kind is a PosTypeError); then both references, PosStateError
  // "Invalid local fiscal reference".
  LocalFiscalCommand(const nlohmann::ordered_json& facts,
                     const nlohmann::ordered_json& invoiceSnapshot, QString operationKey,
                     QString sourceFactReference, const nlohmann::ordered_json& taxSummaries);

  const QString& operationKey() const { return operationKey_; }
  const QString& sourceFactReference() const { return sourceFactReference_; }
  // Always "issue".
  QString operation() const;
  nlohmann::ordered_json facts() const;
  nlohmann::ordered_json taxSummaries() const;
  nlohmann::ordered_json invoiceSnapshot() const;

  // The fingerprint of {scope, operation_key, source_fact_reference, operation, facts,
  // tax_summaries, invoice_snapshot} within 524288 bytes.
  QString fingerprint(const LocalFiscalScope& scope) const;

 private:
  QString operationKey_;
  QString sourceFactReference_;
  std::string facts_;            // canonical
  std::string taxSummaries_;     // canonical
  std::string invoiceSnapshot_;  // canonical
};

}  // namespace pos
