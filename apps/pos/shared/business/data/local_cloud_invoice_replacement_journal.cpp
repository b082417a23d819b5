#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/domain/cloud_replacement_command_keys.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 16> kCloudExpectedKeys = {"scope",
                                                                 "claim_no",
                                                                 "staff_no",
                                                                 "command_key",
                                                                 "request_fingerprint",
                                                                 "portable_plan_version",
                                                                 "source_fingerprint",
                                                                 "source_control_fingerprint",
                                                                 "archive_fingerprint",
                                                                 "acceptance_evidence_fingerprint",
                                                                 "recipient_fingerprint",
                                                                 "portable_plan_fingerprint",
                                                                 "original",
                                                                 "authority",
                                                                 "qualified_at_utc",
                                                                 "valid_until_utc"};
constexpr std::array<std::string_view, 10> kCloudOriginalKeys = {
    "document_no",     "issuer_tax_identifier", "invoice_number", "issued_date",
    "installation_no", "record_reference",      "record_hash",    "record_sequence",
    "subsanation",     "previous_rejection"};
constexpr std::array<std::string_view, 8> kCloudAuthorityKeys = {
    "credential_path",      "credential_revision", "mandate_no",   "mandate_revision",
    "evidence_fingerprint", "declaration_version", "core_version", "valid_until_utc"};

constexpr qint64 kCloudServerKeyBytes = 160;
constexpr qint64 kCloudEnvelopeBytes = 16384;
constexpr qint64 kCloudSourceTextBytes = 512;
constexpr qint64 kCloudQualificationMicros = 86400LL * 1000 * 1000;
constexpr const char* kCloudChanged = "Saved cloud replacement command changed";

[[noreturn]] void cloudRefuse(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

QString cloudMember(const Json& object, const char* key) {
  return fiscalText(object.at(key).get_ref<const std::string&>());
}

// A text of 1..maximum UTF-8 bytes (0..maximum when `mayBeEmpty`).
bool isCloudBoundedText(const Json& value, qint64 maximum, bool mayBeEmpty = false) {
  if (!value.is_string()) return false;
  const QString text = fiscalText(value.get_ref<const std::string&>());
  return (mayBeEmpty || !text.isEmpty()) && textUtf8Bytes(text) <= maximum;
}

bool isCloudOneOf(const Json& value, std::initializer_list<const char*> texts) {
  if (!value.is_string()) return false;
  for (const char* text : texts) {
    if (value.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

void validateCloudReferences(const Json& request) {
  constexpr OriginalRuleFailure missing =
      OriginalRuleFailure::state(u"Cloud replacement reference is missing");
  for (const char* key :
       {"command_key", "staff_no", "original_document_no", "replacement_fiscal_operation_key"})
    requireFiscalReference(request[key], missing);
  if (request["command_key"] == request["replacement_fiscal_operation_key"] ||
      request["original_document_no"] == request["replacement_fiscal_operation_key"])
    cloudRefuse("Cloud replacement requires independent local identities");
}

void validateCloudExpectedHead(const LocalFiscalScope& scope, const Json& request,
                               const Json& expected) {
  (void)fiscalCanonicalJson(expected, kCloudReplacementExpectedBudget);
  exactCloudFields(expected, kCloudExpectedKeys);
  if (!originalScopeMatches(expected["scope"], scope) ||
      expected["claim_no"] != request["claim_no"] || expected["staff_no"] != request["staff_no"] ||
      expected["command_key"] != request["server_command_key"] ||
      expected["request_fingerprint"] != request["server_request_fingerprint"] ||
      !isOriginalInteger(expected["portable_plan_version"], 1, 1))
    cloudRefuse("Cloud source differs from the saved independent command");
  for (const char* key :
       {"source_fingerprint", "source_control_fingerprint", "archive_fingerprint",
        "acceptance_evidence_fingerprint", "recipient_fingerprint", "portable_plan_fingerprint"})
    cloudDigest(expected[key]);
}

void validateCloudOriginal(const LocalFiscalScope& scope, const Json& request,
                           const Json& original) {
  if (!original.is_object()) cloudRefuse("Cloud source original identity is missing");
  exactCloudFields(original, kCloudOriginalKeys);
  const Json& hash = original["record_hash"];
  if (original["document_no"] != request["original_document_no"] ||
      !isOriginalTextValue(original["issuer_tax_identifier"], scope.issuerTaxIdentifier()) ||
      !isOriginalInteger(original["record_sequence"], 1, kOriginalSafeIntegerMax) ||
      !hash.is_string() || !isFiscalRecordHash(cloudMember(original, "record_hash")) ||
      !isCloudOneOf(original["subsanation"], {"", "N", "S"}) ||
      !isCloudOneOf(original["previous_rejection"], {"", "N", "S", "X"}))
    cloudRefuse("Cloud source accepted original identity differs");
  for (const char* key : {"invoice_number", "issued_date", "installation_no", "record_reference"}) {
    if (!isCloudBoundedText(original[key], kCloudSourceTextBytes))
      cloudRefuse("Cloud source accepted original text is missing");
  }
}

void validateCloudAuthority(const Json& authority) {
  if (!authority.is_object()) cloudRefuse("Cloud source qualification metadata is missing");
  exactCloudFields(authority, kCloudAuthorityKeys);
  if (!isCloudOneOf(authority["credential_path"], {"merchant_certificate", "platform_delegate"}) ||
      !isOriginalInteger(authority["credential_revision"], 1, kOriginalSafeIntegerMax) ||
      !isOriginalInteger(authority["mandate_revision"], 0, kOriginalSafeIntegerMax))
    cloudRefuse("Cloud source credential metadata differs");
  cloudDigest(authority["evidence_fingerprint"]);
  if (!isCloudBoundedText(authority["mandate_no"], kCloudSourceTextBytes, true) ||
      !isCloudBoundedText(authority["declaration_version"], kCloudSourceTextBytes) ||
      !isCloudBoundedText(authority["core_version"], kCloudSourceTextBytes))
    cloudRefuse("Cloud source qualification text differs");
}

void validateCloudWindow(const Json& expected) {
  const FiscalInstant qualified = cloudUtc(expected["qualified_at_utc"]);
  const FiscalInstant validUntil = cloudUtc(expected["valid_until_utc"]);
  const qint64 window = validUntil.microsecondsSinceEpoch() - qualified.microsecondsSinceEpoch();
  if (window <= 0 || window > kCloudQualificationMicros)
    cloudRefuse("Cloud source original qualification window differs");
  const FiscalInstant authorityUntil = cloudUtc(expected["authority"]["valid_until_utc"]);
  if (validUntil.microsecondsSinceEpoch() > authorityUntil.microsecondsSinceEpoch())
    cloudRefuse("Cloud source original qualification window differs");
}

void validateCloudPortableOriginal(const LocalFiscalScope& scope, const Json& request) {
  const Json& portable = request["portable_request"];
  (void)FiscalInvoiceReplacementSnapshot(scope.environment(), portable);
  const Json& document = originalMember(portable, "original_document");
  const Json& original = request["expected"]["original"];
  if (originalMember(document, "fiscal_document_no") != request["original_document_no"] ||
      originalMember(document, "issuer_tax_identifier_snapshot") !=
          original["issuer_tax_identifier"] ||
      originalMember(document, "document_number_text") != original["invoice_number"] ||
      originalMember(document, "issued_date_snapshot") != original["issued_date"])
    cloudRefuse("Portable cloud original differs from its retained identity");
}

}  // namespace

void exactCloudFields(const Json& object, std::span<const std::string_view> keys) {
  requireExactKeySet(object, keys,
                     OriginalRuleFailure::state(u"Incomplete cloud replacement intent fields"));
}

void cloudDigest(const Json& value) {
  if (!value.is_string() || !isFiscalFingerprint(fiscalText(value.get_ref<const std::string&>())))
    cloudRefuse("Invalid cloud replacement intent fingerprint");
}

void cloudServerKey(const Json& value) {
  if (!value.is_string()) cloudRefuse("Invalid original cloud replacement server command");
  const QString key = fiscalText(value.get_ref<const std::string&>());
  if (!isTrimmedText(key) || textUtf8Bytes(key) > kCloudServerKeyBytes ||
      !hasServerCommandKeyCharacters(key))
    cloudRefuse("Invalid original cloud replacement server command");
}

FiscalInstant cloudUtc(const Json& value) {
  return requireFieldComparedUtcInstant(
      value, OriginalRuleFailure::state(u"Invalid cloud replacement original UTC"),
      OriginalRuleFailure::state(u"Invalid cloud replacement original UTC components"));
}

qint64 cloudIntentMillis(qint64 millis) {
  if (millis < 1 || millis > kOriginalSafeIntegerMax)
    cloudRefuse("Invalid cloud replacement intent timestamp");
  return millis;
}

QString cloudCommandFingerprint(const LocalFiscalScope& scope, const Json& request) {
  return fiscalSnapshotFingerprint(Json{{"scope", scope.scopeKey().toStdString()},
                                        {"type", "fiscal.replace"},
                                        {"request", request}},
                                   kCloudReplacementRequestBudget);
}

void validateCloudCommand(const LocalFiscalScope& scope, const Json& request) {
  scope.validate();
  exactCloudFields(request, kCloudReplacementCommandKeys);
  if (!isOriginalInteger(request["version"], 1, 1) ||
      !originalScopeMatches(request["scope"], scope))
    cloudRefuse("Cloud replacement belongs to another scope or version");
  validateCloudReferences(request);
  cloudServerKey(request["server_command_key"]);
  cloudDigest(request["server_request_fingerprint"]);
  const Json& claim = request["claim_no"];
  if (!claim.is_string() || !isFiscalUlid(cloudMember(request, "claim_no")))
    cloudRefuse("Cloud replacement claim requires its original ULID");
  if (!isCloudBoundedText(request["envelope"], kCloudEnvelopeBytes))
    cloudRefuse("Cloud replacement original envelope is missing or oversized");
  const Json& expected = request["expected"];
  if (!expected.is_object() || !request["portable_request"].is_object())
    cloudRefuse("Cloud replacement requires its retained source objects");
  validateCloudExpectedHead(scope, request, expected);
  validateCloudOriginal(scope, request, expected["original"]);
  validateCloudAuthority(expected["authority"]);
  validateCloudWindow(expected);
  validateCloudPortableOriginal(scope, request);
}

// ---- The command

LocalCloudInvoiceReplacementCommand LocalCloudInvoiceReplacementCommand::prepare(const Inputs& in) {
  const Json built{
      {"version", 1},
      {"scope", in.scope.toJson()},
      {"command_key", fiscalUtf8(in.commandKey)},
      {"server_command_key", fiscalUtf8(in.serverCommandKey)},
      {"server_request_fingerprint", fiscalUtf8(in.serverRequestFingerprint)},
      {"staff_no", fiscalUtf8(in.staffNo)},
      {"claim_no", fiscalUtf8(in.claimNo)},
      {"original_document_no", fiscalUtf8(in.originalDocumentNo)},
      {"replacement_fiscal_operation_key", fiscalUtf8(in.replacementFiscalOperationKey)},
      {"envelope", fiscalUtf8(in.envelope)},
      {"expected", in.expected},
      {"portable_request", in.portableRequest}};
  QString text = fiscalCanonicalJson(built, kCloudReplacementRequestBudget);
  // Checked as it will be read back, so a command that prepares also restores.
  const Json request = decodeReplacementRequest(text);
  validateCloudCommand(in.scope, request);
  QString fingerprint = cloudCommandFingerprint(in.scope, request);
  return {in.scope, std::move(text), std::move(fingerprint), QStringLiteral("prepared"),
          cloudIntentMillis(in.intentMillis)};
}

// ---- The journal

LocalCloudInvoiceReplacementJournal::LocalCloudInvoiceReplacementJournal(
    std::shared_ptr<POSLocalDatabase> database)
    : database_(std::move(database)) {}

LocalCloudInvoiceReplacementCommand LocalCloudInvoiceReplacementJournal::restore(
    const LocalFiscalScope& scope, const POSFiscalCloudReplacementCommand& row) {
  const PosAcceptedNote acceptedInput("LocalCloudInvoiceReplacementJournal.restore", row, [&] {
    return nlohmann::ordered_json{{"scope", scope.toJson()}};
  });
  if (textUtf8Bytes(row.requestJson) > kCloudReplacementRequestBudget)
    cloudRefuse("Saved cloud replacement command exceeds its budget");
  const Json request = decodeReplacementRequest(row.requestJson);
  validateCloudCommand(scope, request);
  const bool stateKnown = row.state == u"prepared" || row.state == u"issued";
  if (row.scopeKey != scope.scopeKey() || !stateKnown ||
      fiscalCanonicalJson(request, kCloudReplacementRequestBudget) != row.requestJson ||
      cloudCommandFingerprint(scope, request) != row.requestFingerprint ||
      row.commandKey != cloudMember(request, "command_key") ||
      row.serverCommandKey != cloudMember(request, "server_command_key") ||
      row.serverRequestFingerprint != cloudMember(request, "server_request_fingerprint") ||
      row.staffNo != cloudMember(request, "staff_no") ||
      row.claimNo != cloudMember(request, "claim_no") ||
      row.originalDocumentNo != cloudMember(request, "original_document_no") ||
      row.replacementFiscalOperationKey != cloudMember(request, "replacement_fiscal_operation_key"))
    cloudRefuse(kCloudChanged);
  return {scope, row.requestJson, row.requestFingerprint, row.state,
          cloudIntentMillis(row.createdAtMillis)};
}

QCoro::Task<std::optional<LocalCloudInvoiceReplacementCommand>>
LocalCloudInvoiceReplacementJournal::read(LocalFiscalScope scope, QString commandKey,
                                          PosTransaction* transaction) {
  scope.validate();
  validateFiscalReference(commandKey);
  auto step = [key = scope.scopeKey(), commandKey](PosSqlConnection& c) {
    return c.selectRows<POSFiscalCloudReplacementCommand>(
        QStringLiteral("WHERE scope_key = ? AND command_key = ?"), {key, commandKey});
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSFiscalCloudReplacementCommand> rows = co_await reading;
  if (rows.empty()) co_return std::nullopt;
  co_return restore(scope, rows.front());
}

QCoro::Task<LocalCloudInvoiceReplacementCommand> LocalCloudInvoiceReplacementJournal::prepare(
    LocalCloudInvoiceReplacementCommand command, PosTransaction* transaction) {
  auto body = [this,
               command](PosTransaction& t) -> QCoro::Task<LocalCloudInvoiceReplacementCommand> {
    const QString commandKey = command.commandKey();
    auto reading = read(command.scope(), commandKey, &t);
    const std::optional<LocalCloudInvoiceReplacementCommand> stored = co_await reading;
    if (stored) {
      if (stored->requestJson() != command.requestJson() ||
          stored->requestFingerprint() != command.requestFingerprint())
        cloudRefuse("Cloud replacement key has different original facts");
      co_return *stored;
    }
    const Json request = command.request();
    const QString scopeKey = command.scope().scopeKey();
    const QString claimNo = cloudMember(request, "claim_no");
    const QString documentNo = cloudMember(request, "original_document_no");
    const QString replacementKey = cloudMember(request, "replacement_fiscal_operation_key");
    const QString serverKey = cloudMember(request, "server_command_key");
    auto checking = t.run([=](PosSqlConnection& c) {
      return c
          .scalar(QStringLiteral("SELECT 1 FROM pos_fiscal_cloud_replacement_commands WHERE "
                                 "scope_key = ? AND (claim_no = ? OR original_document_no = ? OR "
                                 "replacement_fiscal_operation_key = ? OR server_command_key = ?) "
                                 "LIMIT 1"),
                  {scopeKey, claimNo, documentNo, replacementKey, serverKey})
          .has_value();
    });
    if (co_await checking) cloudRefuse("Continue the saved cloud replacement command");
    std::vector<PosSqlValue> values = {scopeKey,
                                       commandKey,
                                       serverKey,
                                       command.requestFingerprint(),
                                       cloudMember(request, "server_request_fingerprint"),
                                       cloudMember(request, "staff_no"),
                                       claimNo,
                                       documentNo,
                                       replacementKey,
                                       command.requestJson(),
                                       command.intentMillis()};
    auto inserting = t.run([values = std::move(values)](PosSqlConnection& c) {
      c.execute(QStringLiteral("INSERT INTO pos_fiscal_cloud_replacement_commands (scope_key, "
                               "command_key, server_command_key, request_fingerprint, "
                               "server_request_fingerprint, staff_no, claim_no, "
                               "original_document_no, replacement_fiscal_operation_key, "
                               "request_json, created_at_millis) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                               "?, ?, ?)"),
                values);
    });
    co_await inserting;
    auto readingBack = read(command.scope(), commandKey, &t);
    std::optional<LocalCloudInvoiceReplacementCommand> written = co_await readingBack;
    if (!written) cloudRefuse(kCloudChanged);
    co_return std::move(*written);
  };
  auto storing = database_->transaction(transaction, std::move(body));
  co_return co_await storing;
}

}  // namespace pos
