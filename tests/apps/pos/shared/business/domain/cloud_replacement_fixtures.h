// One cloud original of the worked installation and its replacement by a local F3: the source
// request, the service's qualified answer, and every stored fact the upload of the F3 is built
// from, derived from each other so that a table can change one of them at a time.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"

namespace pos::test {

// Supplies matching JSON and typed values for the replacement of a cloud invoice by an F3, built
// from shared constants so that the same number or key reads alike wherever it occurs.
// cloudTransportFacts is where the pieces meet: it takes a CloudTransportParts, builds and
// fingerprints the command, wraps it in the payload and the row, then builds the snapshot, the
// upload, its storage receipt and the local record. Later steps read the results of earlier ones,
// so their order matters. The functions return fresh values and share no mutable state.
inline const std::string kCloudDocumentNo = "01J00000000000000000000DC1";
inline const std::string kCloudClaimNo = "01J00000000000000000000CM1";
inline const std::string kCloudStaffNo = "S001";
// Stands as command_key inside the expected context but as server_command_key in the transport
// command. The command's own command_key is kCloudCommandKey, so the two must not be swapped.
inline const std::string kCloudServerKey = "pos-cloud-f3-source-q1w2e3r4t5y6u7i8o9p0aa";
// The parentheses matter: std::string{64, 'a'} would pick the initializer list and give the two
// characters "@a" instead of 64 times 'a'.
inline const std::string kCloudRequestFingerprint(64, 'a');
inline const std::string kCloudCommandKey = "cloud-f3-command-" + std::string(64, '7');
// Operation key of the fiscal record, while kCloudCommandKey is that of the business operation.
// The upload holds both: this one as operation_key, the other as source_fact_reference.
inline const std::string kCloudF3Key = "01J00000000000000000000F31";
inline const std::string kCloudAuthorizationFingerprint(64, 'c');

inline QString cloudText(const std::string& text) { return QString::fromStdString(text); }

inline Json cloudSourceBody() {
  return {{"installation_no", kOriginalInstallation},
          {"installation_generation", kOriginalGeneration},
          {"customer_name", "Ana García"},
          {"customer_tax_identifier_type", "NIF"},
          {"customer_tax_identifier", "12345678Z"},
          {"customer_address", replacementAddressFixture()},
          {"customer_tax_identifier_country", "ES"}};
}

// The request the cloud original is asked for under: the F2 of the replacement fixture, issued
// by the service as kCloudDocumentNo.
inline Json cloudPortableRequest() {
  // Works on its own copy and replaces one field, so the document number agrees with the one in
  // the context, the answer and the command.
  Json request = replacementRequestFixture();
  request["original_document"]["fiscal_document_no"] = kCloudDocumentNo;
  return request;
}

// The source context without version and origin: what the replacement command expects.
inline Json cloudExpectedContext() {
  // The default times fit together: the context is qualified at 10:00 UTC on 1 March and ends a
  // day later, the authority runs until 5 March, and the F3 occurs at 10:30 on 1 March, inside
  // both. The fingerprints use different digit pairs, so a mix-up of two fields shows up as a
  // different value.
  return {{"scope", originalScope().toJson()},
          {"claim_no", kCloudClaimNo},
          {"original",
           {{"document_no", kCloudDocumentNo},
            {"issuer_tax_identifier", "B12345678"},
            {"invoice_number", "T1-2025-000001"},
            {"issued_date", "2025-03-01"},
            {"installation_no", "cloud-installation-1"},
            {"record_reference", "cloud-record:0007"},
            {"record_hash", kReplacementRecordHash},
            {"record_sequence", 7},
            {"subsanation", ""},
            {"previous_rejection", ""}}},
          {"source_fingerprint", repeated("01", 32)},
          {"source_control_fingerprint", repeated("02", 32)},
          {"archive_fingerprint", repeated("03", 32)},
          {"acceptance_evidence_fingerprint", repeated("04", 32)},
          {"recipient_fingerprint", repeated("05", 32)},
          {"request_fingerprint", kCloudRequestFingerprint},
          {"portable_plan_fingerprint", repeated("06", 32)},
          {"staff_no", kCloudStaffNo},
          {"command_key", kCloudServerKey},
          {"portable_plan_version", 1},
          {"authority",
           {{"credential_path", "merchant_certificate"},
            {"credential_revision", 3},
            {"mandate_no", ""},
            {"mandate_revision", 0},
            {"evidence_fingerprint", repeated("07", 32)},
            {"declaration_version", "2025.1"},
            {"core_version", "4.2.0+es"},
            {"valid_until_utc", "2025-03-05T00:00:00Z"}}},
          {"qualified_at_utc", "2025-03-01T10:00:00Z"},
          {"valid_until_utc", "2025-03-02T10:00:00Z"}};
}

// The context as signed: version and origin first, as the service writes it.
inline Json cloudSignedContext(const Json& expected) {
  Json context{{"version", 1}, {"origin", "server_accepted_claim"}};
  // Assigns by key, so an expected context that itself held "version" or "origin" would replace
  // the value set above.
  for (const auto& item : expected.items()) context[item.key()] = item.value();
  return context;
}

inline std::string cloudBase64Url(const QByteArray& bytes) {
  // Without padding the length need not be a multiple of four: the 64 signature bytes below give
  // 86 characters, where padded text would have 88.
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

inline std::string cloudEnvelope() {
  // The result is the same text on every call, which lets the qualified answer and the command
  // carry equal envelopes. Its payload is a small text of its own, so changes to the context or
  // the claims do not alter it.
  return fiscalOrderedJsonUtf8(
      Json{{"version", 1},
           {"algorithm", "Ed25519"},
           {"key_id", "cloud-source-2025"},
           {"payload", cloudBase64Url(QByteArray("{\"claim_no\":\"CM1\"}"))},
           {"signature", cloudBase64Url(QByteArray(64, '\x5a'))}});
}

// The service's answer once it qualified the claim.
inline Json cloudQualifiedAnswer() {
  // Built from the default context, so changes in a CloudTransportParts do not reach this answer.
  // Its expires_at is the context's valid_until_utc, the same instant written with milliseconds.
  return {{"original_document_no", kCloudDocumentNo},
          {"request_fingerprint", kCloudRequestFingerprint},
          {"state", "qualified"},
          {"replayed", false},
          {"claim_no", kCloudClaimNo},
          {"expires_at", "2025-03-02T10:00:00.000Z"},
          {"envelope", cloudEnvelope()},
          {"portable_request", cloudPortableRequest()},
          {"source_context", cloudSignedContext(cloudExpectedContext())}};
}

// --- The stored facts of the F3

// What a table changes before the facts are derived from each other: the expected context (the
// signed claims follow it), then changes at JSON pointers of the claims, the sealed command, the
// business payload and the F3's snapshot.
struct CloudTransportParts {
  // Goes into both the command and the signed claims. A change here keeps the two in agreement; to
  // set them apart, use claimChanges or commandChanges.
  Json expected = cloudExpectedContext();
  std::vector<FiscalJsonChange> claimChanges;
  std::vector<FiscalJsonChange> commandChanges;
  std::vector<FiscalJsonChange> payloadChanges;
  std::vector<FiscalJsonChange> snapshotChanges;
  // This text, the milliseconds and the invoice time below name one instant: 10:30 UTC is
  // 1740825000000 ms and 11:30 at +01:00. Nothing derives one from another, so a table that moves
  // the instant has to set all three, and one that wants a mismatch sets just one.
  std::string occurredAt = "2025-03-01T10:30:00.000Z";
  qint64 occurredAtMillis = 1740825000000;
  std::string invoiceIssuedAt = "2025-03-01T11:30:00.000+01:00";
};

// The eight inputs of the transport, in its order.
struct CloudTransportFacts {
  Json row;
  QString commandFingerprint;
  // Not derived from the parts: cloudTransportFacts leaves it true, and a test that needs the
  // other case sets it afterwards.
  bool commandIssued = true;
  QString commandJson;
  Json record;
  // The plain JSON that the typed upload below is built from. Changing it after
  // cloudTransportFacts has returned alters neither the upload nor the record.
  Json uploadObject;
  std::optional<LocalFiscalOriginalUpload> upload;
  LocalFiscalScope scope = originalScope();
  std::optional<FiscalOriginalStoredReceipt> storedReceipt;
};

inline Json changedAt(Json value, const std::vector<FiscalJsonChange>& changes) {
  // Applied in list order, each change to the result of the one before, so a later change at the
  // same place wins.
  for (const FiscalJsonChange& change : changes) value = fiscalJsonChanged(value, change);
  return value;
}

inline Json cloudTransportCommand(const CloudTransportParts& parts) {
  // The changes come last and can therefore reach into "expected" too, which alters the command's
  // copy and leaves the signed claims as they were.
  return changedAt({{"version", 1},
                    {"scope", originalScope().toJson()},
                    {"command_key", kCloudCommandKey},
                    {"server_command_key", kCloudServerKey},
                    {"server_request_fingerprint", kCloudRequestFingerprint},
                    {"staff_no", kCloudStaffNo},
                    {"claim_no", kCloudClaimNo},
                    {"original_document_no", kCloudDocumentNo},
                    {"replacement_fiscal_operation_key", kCloudF3Key},
                    {"envelope", cloudEnvelope()},
                    {"expected", parts.expected},
                    {"portable_request", cloudPortableRequest()}},
                   parts.commandChanges);
}

inline Json cloudOfflineAuthorization() {
  // Used in the payload and in the snapshot alike, so both hold the same grant. The fingerprint
  // that goes with it is a constant, not computed from these values.
  return {{"envelope", "offline-grant-envelope"},
          {"nonce", repeated("d4", 32)},
          {"staff_no", kCloudStaffNo}};
}

// The F3 as issued: the plan's document with what its issuance decided.
inline Json cloudF3Snapshot(const CloudTransportParts& parts) {
  Json document = replacementPlanFixture()["document"];
  document["fiscal_document_no"] = "FD-F3-1";
  document["document_number_text"] = "F3-2025-000001";
  document["issued_at"] = parts.invoiceIssuedAt;
  // Fixed, unlike issued_at above it: moving invoiceIssuedAt to another day leaves this date, and
  // the issued_date of the upload and the record, on 1 March.
  document["issued_date_snapshot"] = "2025-03-01";
  document["fiscal_record_hash"] = repeated("C3", 32);
  document["previous_fiscal_record_hash"] = repeated("B2", 32);
  return changedAt({{"document", document},
                    {"invoice_snapshot", replacementInvoiceFixture()},
                    {"tax_summaries", replacementTaxSummariesFixture()},
                    {"offline_authorization", cloudOfflineAuthorization()},
                    {"offline_authorization_fingerprint", kCloudAuthorizationFingerprint}},
                   parts.snapshotChanges);
}

inline CloudTransportFacts cloudTransportFacts(const CloudTransportParts& parts = {}) {
  const LocalFiscalScope scope = originalScope();
  const std::string scopeKey = scope.scopeKey().toStdString();
  // commandChanges are already in here, before the fingerprint is taken. A changed command thus
  // still matches its fingerprint in the payload and the row, and a test of it meets the changed
  // field rather than a stale digest.
  const Json command = cloudTransportCommand(parts);
  CloudTransportFacts facts;
  facts.commandJson = fiscalCanonicalJson(command, 524288);
  facts.commandFingerprint = fiscalSnapshotFingerprint(
      Json{{"scope", scopeKey}, {"type", "fiscal.replace"}, {"request", command}}, 524288);

  // claimChanges touch this copy alone. The command keeps parts.expected, which is how a table
  // makes the signed claims and the expected context disagree.
  Json claims = cloudSignedContext(parts.expected);
  for (const FiscalJsonChange& change : parts.claimChanges)
    claims = fiscalJsonChanged(claims, change);
  Json payload{{"version", 1},
               {"scope", scope.toJson()},
               {"operation_key", kCloudCommandKey},
               {"operation_sequence", 12},
               {"previous_operation_key", "sale:0001"},
               {"operation_type", "fiscal.replace"},
               {"staff_no", kCloudStaffNo},
               {"occurred_at_utc", parts.occurredAt},
               {"authorization_fingerprint", kCloudAuthorizationFingerprint},
               {"offline_authorization", cloudOfflineAuthorization()},
               {"request_fingerprint", facts.commandFingerprint.toStdString()},
               {"facts",
                {{"source_kind", "cloud_accepted"},
                 {"command", command},
                 {"source_verification",
                  {{"version", 1},
                   {"protocol", "cloud_invoice_replacements_v1"},
                   {"scope_key", scopeKey},
                   {"source", {{"claims", claims}, {"fingerprint", repeated("e5", 32)}}},
                   {"current_authorization_fingerprint", kCloudAuthorizationFingerprint},
                   {"current_staff_no", kCloudStaffNo},
                   {"plan", replacementPlanFixture()}}}}}};
  // Comes after the command was fingerprinted and before the payload is written into the row. The
  // row's own columns do not follow: setting operation_sequence to 13 here leaves
  // operationSequence at 12.
  payload = changedAt(payload, parts.payloadChanges);
  facts.row = {{"scopeKey", scopeKey},
               {"operationKey", kCloudCommandKey},
               {"operationSequence", 12},
               {"operationType", "fiscal.replace"},
               {"staffNo", kCloudStaffNo},
               {"requestFingerprint", facts.commandFingerprint.toStdString()},
               {"payloadJson", fiscalCanonicalJsonUtf8(payload, 524288)},
               {"networkRequestJson", nullptr},
               {"finalReceiptJson", nullptr},
               {"status", "pending_final_ingestion"},
               {"occurredAtMillis", parts.occurredAtMillis}};

  // Hashes, number and times repeat those of the unchanged snapshot. snapshotChanges alter
  // snapshot_json alone, so a new fiscal_record_hash there no longer equals record_hash here.
  facts.uploadObject = {{"version", 1},
                        {"installation_no", kOriginalInstallation},
                        {"scope_key", scopeKey},
                        {"record_sequence", 8},
                        {"operation_key", kCloudF3Key},
                        {"source_fact_reference", kCloudCommandKey},
                        {"request_fingerprint", repeated("f1", 32)},
                        {"content_fingerprint", repeated("f2", 32)},
                        {"snapshot_json", fiscalCanonicalJsonUtf8(cloudF3Snapshot(parts), 262144)},
                        {"record_xml", "<RegistroAlta>F3-2025-000001</RegistroAlta>"},
                        {"record_hash", repeated("C3", 32)},
                        {"previous_hash", repeated("B2", 32)},
                        {"invoice_number", "F3-2025-000001"},
                        {"invoice_issued_at", parts.invoiceIssuedAt},
                        {"issued_date", "2025-03-01"},
                        {"operation", "issue"}};
  const Json& upload = facts.uploadObject;
  // Has to be filled before the receipt, because the next statement dereferences it to produce the
  // storage answer for exactly this upload.
  facts.upload.emplace(scope, fiscalCanonicalJson(upload, 262144));
  facts.storedReceipt.emplace(FiscalOriginalStoredReceipt::fromResponse(
      storageAnswerFor(*facts.upload, kOriginalUploadNo)));
  // Fields read from the upload object stay equal to it by construction; the others repeat its
  // literals and must be edited along with it. The F3 is stored but not yet synchronised: the
  // state is pending, the storage receipt is present and the server receipt is null.
  facts.record = {{"installationNo", kOriginalInstallation},
                  {"operationKey", kCloudF3Key},
                  {"scopeKey", scopeKey},
                  {"recordSequence", 8},
                  {"requestFingerprint", upload["request_fingerprint"]},
                  {"contentFingerprint", upload["content_fingerprint"]},
                  {"sourceFactReference", kCloudCommandKey},
                  {"operation", "issue"},
                  {"issuedIdentity", "B12345678|test|F3-2025-000001"},
                  {"invoiceNumber", "F3-2025-000001"},
                  {"issuedDate", "2025-03-01"},
                  {"invoiceIssuedAt", parts.invoiceIssuedAt},
                  {"snapshotJson", upload["snapshot_json"]},
                  {"recordXml", upload["record_xml"]},
                  {"recordHash", upload["record_hash"]},
                  {"previousHash", upload["previous_hash"]},
                  {"syncState", "pending"},
                  {"originalStorageReceiptJson", facts.storedReceipt->encoded().toStdString()},
                  {"serverReceiptJson", nullptr}};
  return facts;
}

}  // namespace pos::test
