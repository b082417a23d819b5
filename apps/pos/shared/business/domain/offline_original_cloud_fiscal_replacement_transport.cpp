/*
 * Turns a locally issued replacement of a cloud document into the single canonical operation that
 * is sent for it. The entry point takes the command, the operation row, the fiscal record with its
 * upload, and the stored receipt, and passes them through readers that check shape and size. The
 * values the later checks share are then gathered in one binding, and the business, source, local
 * record and plan checks compare the pieces with each other. Each check raises its own failure and
 * the first one ends the run, so the order of the steps decides which error a caller sees. The
 * operation is written only after the last check has passed.
 */
#include "apps/pos/shared/business/domain/offline_original_cloud_fiscal_replacement_transport.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apps/pos/shared/business/domain/cloud_replacement_command_keys.h"
#include "apps/pos/shared/business/domain/original_record_instants.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The row and the finished operation both carry the payload text as a JSON string, where each
// quote gains a backslash, so their budget is twice the 524288 allowed for the payload itself.
constexpr qint64 kTransportOperationBudget = 1048576;
constexpr qint64 kTransportRowBudget = 1048576;
constexpr qint64 kTransportCommandBudget = 524288;
constexpr qint64 kTransportUploadBudget = 262144;
constexpr qint64 kTransportContextBudget = 65536;
constexpr qsizetype kTransportEnvelopeMaxBytes = 16384;
constexpr qsizetype kTransportServerKeyMaxBytes = 160;
constexpr const char* kTransportOperationType = "fiscal.replace";

constexpr auto kTransportText =
    OriginalRuleFailure::format(u"Original cloud transport text is missing or oversized");
constexpr auto kTransportReference = OriginalRuleFailure::state(u"Invalid local fiscal reference");
constexpr auto kTransportDigest =
    OriginalRuleFailure::format(u"Original cloud transport digest required");
constexpr auto kTransportUlid =
    OriginalRuleFailure::format(u"Original cloud fiscal upload reference must be a ULID");
constexpr auto kTransportInstantRequired =
    OriginalRuleFailure::format(u"Original cloud transport UTC instant required");
constexpr auto kTransportInstantInvalid =
    OriginalRuleFailure::format(u"Original cloud transport UTC calendar invalid");
constexpr auto kTransportObject =
    OriginalRuleFailure::format(u"Exact original cloud transport object required");
constexpr auto kTransportBound =
    OriginalRuleFailure::format(u"Original cloud transport exceeds its bound");
constexpr auto kTransportNotCanonical =
    OriginalRuleFailure::format(u"Original cloud transport bytes are not canonical");
constexpr auto kTransportSequence =
    OriginalRuleFailure::format(u"Original cloud transport sequence required");
constexpr auto kTransportServerKey =
    OriginalRuleFailure::format(u"Original cloud server command key is invalid");
constexpr auto kTransportNotIssued =
    OriginalRuleFailure::state(u"Cloud original F3 must already be issued");
constexpr auto kTransportBusiness =
    OriginalRuleFailure::state(u"Cloud original transport business binding differs");
constexpr auto kTransportAuthorizationStaff =
    OriginalRuleFailure::state(u"Original cloud transport authorization staff differs");
constexpr auto kTransportFacts =
    OriginalRuleFailure::state(u"Cloud original transport requires its exact three facts");
constexpr auto kTransportSource =
    OriginalRuleFailure::state(u"Cloud original transport source binding differs");
constexpr auto kTransportDistinct =
    OriginalRuleFailure::state(u"Cloud original and local F3 must retain distinct identities");
constexpr auto kTransportWindow =
    OriginalRuleFailure::state(u"Original cloud F3 was issued outside its original source window");
constexpr auto kTransportLocalSource =
    OriginalRuleFailure::state(u"Cloud original transport F3 differs from its local source");
constexpr auto kTransportPlan =
    OriginalRuleFailure::state(u"Cloud original transport F3 plan or original authority differs");
constexpr auto kTransportStorage = OriginalRuleFailure::state(
    u"Cloud original transport storage receipt was not retained for this F3");

// The key lists are matched against whole objects before members are read. Later code reads these
// members with at(), so a key used there has to be listed here as well.
constexpr std::string_view kTransportAuthorizationKeys[] = {"envelope", "nonce", "staff_no"};
constexpr std::string_view kTransportFactsKeys[] = {"source_kind", "command",
                                                    "source_verification"};
constexpr std::string_view kTransportVerificationKeys[] = {
    "version",          "protocol", "scope_key", "source", "current_authorization_fingerprint",
    "current_staff_no", "plan"};
constexpr std::string_view kTransportSourceKeys[] = {"claims", "fingerprint"};
constexpr std::string_view kTransportUploadKeys[] = {"version",
                                                     "installation_no",
                                                     "scope_key",
                                                     "record_sequence",
                                                     "operation_key",
                                                     "source_fact_reference",
                                                     "request_fingerprint",
                                                     "content_fingerprint",
                                                     "snapshot_json",
                                                     "record_xml",
                                                     "record_hash",
                                                     "previous_hash",
                                                     "invoice_number",
                                                     "invoice_issued_at",
                                                     "issued_date",
                                                     "operation"};
// The final receipt is deliberately not among these: prepare adds only a flag telling whether
// there is one, which keeps the receipt's size out of the row budget.
constexpr const char* kTransportRowFields[] = {
    "scopeKey",      "operationKey", "operationSequence",
    "operationType", "staffNo",      "requestFingerprint",
    "payloadJson",   "status",       "occurredAtMillis"};
// Fifteen of these fields rebuild the upload. The other three, issuedIdentity, syncState and
// originalStorageReceiptJson, are checked on their own.
constexpr const char* kTransportRecordFields[] = {
    "installationNo",      "operationKey",       "scopeKey",
    "recordSequence",      "requestFingerprint", "contentFingerprint",
    "sourceFactReference", "operation",          "issuedIdentity",
    "invoiceNumber",       "issuedDate",         "invoiceIssuedAt",
    "snapshotJson",        "recordXml",          "recordHash",
    "previousHash",        "syncState",          "originalStorageReceiptJson"};
// The upload key each record field is written under.
constexpr std::pair<const char*, const char*> kTransportUploadOfRecord[] = {
    {"installation_no", "installationNo"},
    {"scope_key", "scopeKey"},
    {"record_sequence", "recordSequence"},
    {"operation_key", "operationKey"},
    {"source_fact_reference", "sourceFactReference"},
    {"request_fingerprint", "requestFingerprint"},
    {"content_fingerprint", "contentFingerprint"},
    {"snapshot_json", "snapshotJson"},
    {"record_xml", "recordXml"},
    {"record_hash", "recordHash"},
    {"previous_hash", "previousHash"},
    {"invoice_number", "invoiceNumber"},
    {"invoice_issued_at", "invoiceIssuedAt"},
    {"issued_date", "issuedDate"},
    {"operation", "operation"}};
// Lets a QString go through the readers that accept only JSON values.
Json transportJsonText(const QString& text) { return Json(fiscalUtf8(text)); }

// Raising ends the run, so code after a call may rely on the condition. The condition is evaluated
// in full before the call, which is why guards and the reads they protect are joined with &&
// inside one argument.
void requireTransport(bool holds, const OriginalRuleFailure& failure) {
  if (!holds) failure.raise();
}

// --- The readers

QString transportText(const Json& value, qsizetype maxBytes) {
  // The limit counts UTF-8 bytes, not characters: "é" takes two of them.
  QString text = requireBoundedText(value, maxBytes, OriginalTextUnit::utf8Bytes, kTransportText);
  // Empty text fails with the same error as oversized text.
  requireTransport(!text.isEmpty(), kTransportText);
  return text;
}

QString transportReference(const Json& value) {
  return requireFiscalReference(value, kTransportReference);
}

FiscalInstant transportInstant(const Json& value) {
  return requireStrictUtcInstant(value, kTransportInstantRequired, kTransportInstantInvalid);
}

// The instant, or nothing where a comparison only needs to know the two are the same.
std::optional<FiscalInstant> readableTransportInstant(const Json& value) {
  // Only a format error becomes nothing; any other exception still reaches the caller.
  try {
    return transportInstant(value);
  } catch (const PosFormatError&) {
    return std::nullopt;
  }
}

// Hands back its argument and not a copy, so the result is valid only while the document it points
// into lives and stays unchanged.
const Json& transportObject(const Json& value) {
  requireTransport(value.is_object(), kTransportObject);
  return value;
}

// The object check runs before the key check, and both raise the same failure.
const Json& transportObject(const Json& value, OriginalKeys keys) {
  requireExactKeySet(transportObject(value), keys, kTransportObject);
  return value;
}

// Reads text that must already be in canonical form. Since writing the parsed object again has to
// give back the same text, a fingerprint taken from the object also stands for the text it was
// read from.
Json transportCanonicalObject(const QString& text, OriginalKeys keys, qint64 budget) {
  // The size is tested first, so oversized text is never parsed.
  requireTransport(textUtf8Bytes(text) <= budget, kTransportBound);
  Json object = readFiscalJson(text);
  transportObject(object, keys);
  requireTransport(fiscalCanonicalJson(object, budget) == text, kTransportNotCanonical);
  return object;
}

// The round trip through canonical text gives an independent value and applies the budget at the
// same time: a value beyond it ends in an error and not in a copy.
Json detachedCopy(const Json& value, qint64 budget) {
  return readFiscalJson(fiscalCanonicalJson(value, budget));
}

// Compares canonical texts because == on ordered_json also depends on the order of object members.
// A value beyond the command budget raises an error here; it does not count as a difference.
bool sameTransportValue(const Json& a, const Json& b) {
  return fiscalCanonicalJson(a, kTransportCommandBudget) ==
         fiscalCanonicalJson(b, kTransportCommandBudget);
}

// Other columns of the row are left behind, so they neither use up the budget nor influence a
// check. Each listed field is set in the copy, which is what later at() calls on it rely on.
template <std::size_t N>
Json transportFields(const Json& row, const char* const (&fields)[N]) {
  Json copy = Json::object();
  for (const char* field : fields) copy[field] = originalMember(row, field);
  return copy;
}

// Rounds toward minus infinity, where C++ division rounds toward zero. 1500 microseconds give 1;
// -1500 give -1 from the division and a remainder of -500, so the result is -2; -2000 has no
// remainder and stays -2.
qint64 transportFloorMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// The claims as the service signed them (without version and origin) against the expected
// context: equal except that the two validity instants and the authority's may be written
// differently, as long as each names the same microsecond.
bool transportContextMatches(const Json& claims, const Json& expected) {
  // The copy is edited below, so the caller's claims keep their signed spelling.
  Json c = detachedCopy(claims, kTransportContextBudget);
  const Json e = detachedCopy(expected, kTransportContextBudget);
  // Both sides have to be readable: two unreadable instants do not count as equal, even when their
  // texts match.
  const auto sameInstant = [](const Json& a, const Json& b) {
    const std::optional<FiscalInstant> first = readableTransportInstant(a);
    const std::optional<FiscalInstant> second = readableTransportInstant(b);
    return first && second && *first == *second;
  };
  // Once two instants are known to be equal, the claim takes over the expected spelling, so that
  // the comparison of the whole objects at the end sees no difference in them.
  for (const char* key : {"qualified_at_utc", "valid_until_utc"}) {
    if (!sameInstant(originalMember(c, key), originalMember(e, key))) return false;
    c[key] = e.at(key);
  }
  // The object tests come first in the condition because indexing c with "authority" would insert
  // a null member if it were missing.
  const Json& expectedAuthority = originalMember(e, "authority");
  if (!originalMember(c, "authority").is_object() || !expectedAuthority.is_object() ||
      !sameInstant(originalMember(c["authority"], "valid_until_utc"),
                   originalMember(expectedAuthority, "valid_until_utc"))) {
    return false;
  }
  c["authority"]["valid_until_utc"] = expectedAuthority.at("valid_until_utc");
  // With the instants aligned, everything else must agree, so an additional or missing member on
  // either side fails too.
  return sameTransportValue(c, e);
}

// Works on its by-value parameter, so the snapshot and the plan passed in stay complete.
Json withoutIssuanceKeys(Json document) {
  // What only the issuance decides: the F3 and its plan may differ in these alone.
  for (const char* key : kLocalFiscalIssuanceFacts) document.erase(key);
  return document;
}

// What a business binding reads, gathered once the readers have passed.
struct TransportBinding {
  // The three references point to locals of prepare, so a binding must not outlive that call. The
  // remaining members are values of its own.
  const Json& command;
  const Json& payload;
  const Json& row;
  QString scopeKey;
  Json scopeJson;
  QString commandKey;
  QString f3Key;
  QString staffNo;
  QString commandFingerprint;
  qint64 sequence = 0;
  FiscalInstant occurrence;
};

// Checks that command, row and payload describe the same operation in scope, key, staff, sequence,
// time and fingerprint. The command's own key must differ from the key of the F3 it leads to. A
// row is accepted as pending without a final receipt or as ingested with one; the two mixed
// combinations fail.
bool transportBusinessBound(const TransportBinding& b) {
  const bool finalReceipt = b.row.at("hasFinalReceipt").get<bool>();
  const Json& status = b.row.at("status");
  // The row keeps milliseconds and the payload microseconds. An occurrence 1500 microseconds after
  // the epoch therefore needs occurredAtMillis to be 1.
  const qint64 millis = transportFloorMillis(b.occurrence);
  // The fingerprint is computed again from the command itself, so a command changed under an old
  // fingerprint is refused. The scope goes in as its key text, not as the JSON object compared
  // below.
  const Json request{
      {"scope", fiscalUtf8(b.scopeKey)}, {"type", kTransportOperationType}, {"request", b.command}};
  // Equal lower and upper bounds make the range test an exact match: 1, 1 accepts only the integer
  // 1, and the sequence and the milliseconds are tested in the same way.
  return isOriginalInteger(b.command.at("version"), 1, 1) &&
         sameTransportValue(b.command.at("scope"), b.scopeJson) && b.commandKey != b.f3Key &&
         isOriginalTextValue(b.row.at("scopeKey"), b.scopeKey) &&
         isOriginalTextValue(b.row.at("operationKey"), b.commandKey) &&
         b.row.at("operationType") == kTransportOperationType &&
         isOriginalTextValue(b.row.at("staffNo"), b.staffNo) &&
         isOriginalTextValue(b.row.at("requestFingerprint"), b.commandFingerprint) &&
         isOriginalInteger(b.row.at("operationSequence"), b.sequence, b.sequence) &&
         isOriginalInteger(b.row.at("occurredAtMillis"), millis, millis) &&
         ((status == "pending_final_ingestion" && !finalReceipt) ||
          (status == "ingested" && finalReceipt)) &&
         isOriginalInteger(b.payload.at("version"), 1, 1) &&
         sameTransportValue(b.payload.at("scope"), b.scopeJson) &&
         isOriginalTextValue(b.payload.at("operation_key"), b.commandKey) &&
         b.payload.at("operation_type") == kTransportOperationType &&
         isOriginalTextValue(b.payload.at("staff_no"), b.staffNo) &&
         isOriginalTextValue(b.payload.at("request_fingerprint"), b.commandFingerprint) &&
         fiscalSnapshotFingerprint(request, kTransportCommandBudget) == b.commandFingerprint;
}

// Ties the verification to the command in two steps: the signed claims must match the command's
// expected context, and that context must match the command's other members. After the first step
// it is enough to test the expected side in the second.
bool transportSourceBound(const TransportBinding& b, const Json& verification, const Json& claims,
                          const Json& expected) {
  // Version and origin exist only on the signed side and would make the contexts differ, so they
  // are removed from a copy and tested separately on the claims.
  Json signedClaims = claims;
  signedClaims.erase("version");
  signedClaims.erase("origin");
  return isOriginalInteger(verification.at("version"), 1, 1) &&
         verification.at("protocol") == "cloud_invoice_replacements_v1" &&
         isOriginalTextValue(verification.at("scope_key"), b.scopeKey) &&
         isOriginalTextValue(verification.at("current_staff_no"), b.staffNo) &&
         verification.at("current_authorization_fingerprint") ==
             b.payload.at("authorization_fingerprint") &&
         isOriginalInteger(originalMember(claims, "version"), 1, 1) &&
         originalMember(claims, "origin") == "server_accepted_claim" &&
         transportContextMatches(signedClaims, expected) &&
         originalMember(expected, "claim_no") == b.command.at("claim_no") &&
         isOriginalTextValue(originalMember(expected, "staff_no"), b.staffNo) &&
         sameTransportValue(originalMember(expected, "scope"), b.scopeJson) &&
         originalMember(expected, "command_key") == b.command.at("server_command_key") &&
         originalMember(expected, "request_fingerprint") ==
             b.command.at("server_request_fingerprint") &&
         originalMember(expected.at("original"), "document_no") ==
             b.command.at("original_document_no");
}

// The upload as the record's own fields write it.
bool transportUploadIsRecord(const Json& record, const QString& uploadJson) {
  // The record has no field for the version, so it is set here; the other fifteen upload keys come
  // from the record.
  Json upload{{"version", 1}};
  for (const auto& [uploadKey, recordKey] : kTransportUploadOfRecord) {
    upload[uploadKey] = record.at(recordKey);
  }
  try {
    return fiscalCanonicalJson(upload, kTransportUploadBudget) == uploadJson;
  } catch (const PosStateError&) {
    return false;  // beyond the upload's budget, so not the upload
  }
}

// Confirms that record, upload and scope belong to one issued invoice. The upload has two links:
// its operation key is the key of the F3, while its source fact reference is the key of the
// command that caused it.
void requireTransportLocalSource(const TransportBinding& b, const Json& record,
                                 const Json& uploadJson, const LocalFiscalOriginalUpload& upload,
                                 const LocalFiscalScope& scope) {
  const Json& invoiceNumber = record.at("invoiceNumber");
  // The identity is tax identifier, environment and invoice number joined by bars, as in A|B|7 for
  // the parts A, B and 7. The string test must stay in front, because get_ref throws a type error
  // on any other kind of value.
  const bool sameIdentity =
      invoiceNumber.is_string() &&
      isOriginalTextValue(record.at("issuedIdentity"),
                          scope.issuerTaxIdentifier() + u'|' + scope.environment() + u'|' +
                              fiscalText(invoiceNumber.get_ref<const std::string&>()));
  const Json& syncState = record.at("syncState");
  requireTransport(
      transportUploadIsRecord(record, upload.recordJson()) && upload.scopeKey() == b.scopeKey &&
          upload.installationNo() == scope.installationNo() && upload.operationKey() == b.f3Key &&
          isOriginalTextValue(uploadJson.at("source_fact_reference"), b.commandKey) &&
          uploadJson.at("operation") == "issue" &&
          isOriginalTextValue(record.at("scopeKey"), b.scopeKey) && sameIdentity &&
          (syncState == "pending" || syncState == "ingested"),
      kTransportLocalSource);
  // The invoice must have been issued at the very moment the payload says the operation occurred.
  requireTransport(
      fiscalSameInvoiceInstant(uploadJson.at("invoice_issued_at"), b.payload.at("occurred_at_utc")),
      kTransportLocalSource);
}

// Proves that the issued F3 is what the verified plan called for. The plan is decoded against the
// command's own portable request, so a plan made for a different request cannot stand in for it.
void requireTransportPlan(const TransportBinding& b, const Json& record, const Json& verification,
                          const LocalFiscalScope& scope) {
  const Json& snapshotText = record.at("snapshotJson");
  Json snapshot;
  // The order inside the condition matters: type, then size, then parsing, which fills the
  // snapshot, and only then the look at its document.
  requireTransport(snapshotText.is_string() &&
                       static_cast<qint64>(snapshotText.get_ref<const std::string&>().size()) <=
                           kTransportUploadBudget &&
                       readCanonicalFiscalObject(snapshotText.get_ref<const std::string&>(),
                                                 kTransportUploadBudget, snapshot) &&
                       originalMember(snapshot, "document").is_object(),
                   kTransportPlan);
  const QString planText = fiscalCanonicalJson(verification.at("plan"), kTransportUploadBudget);
  const Json& portable = b.command.at("portable_request");
  requireTransport(portable.is_object(), kTransportPlan);
  const FiscalInvoiceReplacementSnapshot replacement(scope.environment(), portable);
  const FiscalInvoiceReplacementPlan plan =
      FiscalInvoiceReplacementPlan::fromCore(planText, replacement);
  // Number, time and the other issuance facts are not known to a plan, so both sides drop them
  // before they are compared.
  const Json f3Document = withoutIssuanceKeys(snapshot.at("document"));
  const Json planDocument = withoutIssuanceKeys(plan.document());
  // Besides the document, the invoice snapshot and tax summaries must equal the plan's, and the
  // offline authorization and its fingerprint must equal the payload's.
  requireTransport(
      originalMember(f3Document, "provider_invoice_type_snapshot") == "F3" &&
          sameTransportValue(f3Document, planDocument) &&
          sameTransportValue(originalMember(snapshot, "invoice_snapshot"),
                             plan.invoiceSnapshot()) &&
          sameTransportValue(originalMember(snapshot, "tax_summaries"), plan.taxSummaries()) &&
          sameTransportValue(originalMember(snapshot, "offline_authorization"),
                             b.payload.at("offline_authorization")) &&
          originalMember(snapshot, "offline_authorization_fingerprint") ==
              b.payload.at("authorization_fingerprint"),
      kTransportPlan);
}

}  // namespace

OfflineOriginalCloudFiscalReplacementTransport
OfflineOriginalCloudFiscalReplacementTransport::prepare(
    const Json& operationRow, const QString& commandFingerprint, bool commandIssued,
    const QString& commandJson, const Json& recordRow, const LocalFiscalOriginalUpload& upload,
    const LocalFiscalScope& scope, const FiscalOriginalStoredReceipt& storedReceipt) {
  scope.validate();
  // Tested before any text is parsed, so a command that is not yet issued gets this error whatever
  // else is wrong with the input.
  requireTransport(commandIssued, kTransportNotIssued);
  const Json command =
      transportCanonicalObject(commandJson, kCloudReplacementCommandKeys, kTransportCommandBudget);

  Json rowFields = transportFields(operationRow, kTransportRowFields);
  const Json& finalReceipt = originalMember(operationRow, "finalReceiptJson");
  // Only the presence of the receipt matters to the status check; its content is not looked at
  // here.
  rowFields["hasFinalReceipt"] = !finalReceipt.is_null();
  const Json row = detachedCopy(rowFields, kTransportRowBudget);
  const Json record =
      detachedCopy(transportFields(recordRow, kTransportRecordFields), kTransportCommandBudget);

  // This exact text is sent on later, while the checks read the object parsed from it.
  const QString payloadText = transportText(row.at("payloadJson"), kTransportCommandBudget);
  const Json payload =
      transportCanonicalObject(payloadText, kLocalFiscalOperationBodyKeys, kTransportCommandBudget);

  // The members are filled by position, so this list must follow the order in the struct. Braces
  // also evaluate from left to right: with a bad command key and a bad sequence, the command key
  // decides the error.
  const TransportBinding binding{
      command,
      payload,
      row,
      scope.scopeKey(),
      scope.toJson(),
      transportReference(command.at("command_key")),
      transportReference(command.at("replacement_fiscal_operation_key")),
      transportReference(command.at("staff_no")),
      commandFingerprint,
      requirePositiveSafeInteger(payload.at("operation_sequence"), kTransportSequence),
      transportInstant(payload.at("occurred_at_utc"))};
  requireSha256Hex(transportJsonText(commandFingerprint), kTransportDigest);
  requireTransport(transportBusinessBound(binding), kTransportBusiness);

  // Null is accepted here; any other value has to be a valid reference.
  if (!payload.at("previous_operation_key").is_null()) {
    transportReference(payload.at("previous_operation_key"));
  }
  requireSha256Hex(payload.at("authorization_fingerprint"), kTransportDigest);
  const Json& authorization =
      transportObject(payload.at("offline_authorization"), kTransportAuthorizationKeys);
  transportText(authorization.at("envelope"), kTransportEnvelopeMaxBytes);
  requireSha256Hex(authorization.at("nonce"), kTransportDigest);
  requireTransport(isOriginalTextValue(authorization.at("staff_no"), binding.staffNo),
                   kTransportAuthorizationStaff);

  // The payload repeats the command among its facts. Its canonical text must equal the command
  // text passed in, so both are the same command down to the byte.
  const Json& facts = transportObject(payload.at("facts"), kTransportFactsKeys);
  requireTransport(
      facts.at("source_kind") == "cloud_accepted" &&
          fiscalCanonicalJson(facts.at("command"), kTransportCommandBudget) == commandJson,
      kTransportFacts);

  // Both must be known to be objects before the source check reads members from them.
  const Json& expected = transportObject(command.at("expected"));
  transportObject(originalMember(expected, "original"));
  const Json& verification =
      transportObject(facts.at("source_verification"), kTransportVerificationKeys);
  const Json& source = transportObject(verification.at("source"), kTransportSourceKeys);
  const Json& claims = transportObject(source.at("claims"));
  requireSha256Hex(source.at("fingerprint"), kTransportDigest);
  requireTransport(transportSourceBound(binding, verification, claims, expected), kTransportSource);

  requireUlid(command.at("claim_no"), kTransportUlid);
  const QString originalDocumentNo = transportReference(command.at("original_document_no"));
  // The cloud document and the local F3 may not share one identity.
  requireTransport(originalDocumentNo != binding.f3Key, kTransportDistinct);
  const Json& serverKey = command.at("server_command_key");
  const QString serverKeyText = requireBoundedText(
      serverKey, kTransportServerKeyMaxBytes, OriginalTextUnit::utf8Bytes, kTransportServerKey);
  // Surrounding whitespace is refused and not trimmed away, since the key is compared and passed
  // on as written.
  requireTransport(
      posTrim(serverKeyText) == serverKeyText && hasServerCommandKeyCharacters(serverKeyText),
      kTransportServerKey);
  requireSha256Hex(command.at("server_request_fingerprint"), kTransportDigest);
  transportText(command.at("envelope"), kTransportEnvelopeMaxBytes);

  // The source check has already compared these two members, so they are present by now.
  const FiscalInstant qualifiedAt = transportInstant(expected.at("qualified_at_utc"));
  const FiscalInstant validUntil = transportInstant(expected.at("valid_until_utc"));
  const qint64 occurred = binding.occurrence.microsecondsSinceEpoch();
  // The start counts and the end does not. For a window from 10:00 to 11:00, 10:00:00.000000 and
  // 10:59:59.999999 pass and 11:00:00.000000 fails. Full microseconds are compared here, not the
  // row's rounded milliseconds.
  requireTransport(occurred >= qualifiedAt.microsecondsSinceEpoch() &&
                       occurred < validUntil.microsecondsSinceEpoch(),
                   kTransportWindow);

  const Json uploadJson =
      transportCanonicalObject(upload.recordJson(), kTransportUploadKeys, kTransportUploadBudget);
  requireTransportLocalSource(binding, record, uploadJson, upload, scope);
  requireTransportPlan(binding, record, verification, scope);

  // The receipt is matched to this upload before its upload number is used.
  storedReceipt.requireOriginal(upload);
  const QString uploadNo = storedReceipt.uploadNo();
  for (const QString& reference :
       {scope.installationNo(), scope.installationGeneration(), uploadNo}) {
    requireUlid(transportJsonText(reference), kTransportUlid);
  }
  // The record must hold the same encoded receipt as the one passed in, so the upload number sent
  // below is the one kept with this F3.
  requireTransport(
      isOriginalTextValue(record.at("originalStorageReceiptJson"), storedReceipt.encoded()),
      kTransportStorage);

  // The F3 key names the operation and its entity, while the command key serves for idempotency.
  // The business payload travels as a string, which preserves its exact text; the fiscal original
  // is only named by its numbers. In these nested braces an object arises only while every entry
  // is a pair starting with a string; another shape would silently become an array.
  const Json operation{
      {"local_operation_id", fiscalUtf8(binding.f3Key)},
      {"operation_type", "fiscal_replace_cloud_original"},
      {"entity_type", "fiscal_document"},
      {"entity_local_key", fiscalUtf8(binding.f3Key)},
      {"idempotency_key", fiscalUtf8(binding.commandKey)},
      {"occurred_at", payload.at("occurred_at_utc")},
      {"payload",
       {{"business_original", {{"version", 1}, {"payload_json", fiscalUtf8(payloadText)}}},
        {"fiscal_original",
         {{"installation_no", fiscalUtf8(scope.installationNo())},
          {"installation_generation", fiscalUtf8(scope.installationGeneration())},
          {"upload_no", fiscalUtf8(uploadNo)}}}}}};
  // Keeps three results: the operation text, the fingerprint of the business payload and the
  // digest of the fiscal original.
  return OfflineOriginalCloudFiscalReplacementTransport(
      fiscalCanonicalJson(operation, kTransportOperationBudget),
      fiscalSnapshotFingerprint(payload, kTransportCommandBudget), upload.originalSha256());
}

// Parses the kept text on each call, so changes a caller makes to the result do not reach the
// stored operation.
Json OfflineOriginalCloudFiscalReplacementTransport::operation() const {
  return readFiscalJson(operationJson_);
}

}  // namespace pos
