// The upload of a local F3 that replaced a cloud original: the operation and digests of one
// replacement against values computed apart from this code, then each check in its order.
#include "apps/pos/shared/business/domain/offline_original_cloud_fiscal_replacement_transport.h"

#include <functional>

#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/business/domain/cloud_replacement_fixtures.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

using CloudTransport = OfflineOriginalCloudFiscalReplacementTransport;

// Both dereferences need a value, so a row that replaces the upload or the receipt does so with
// emplace and never leaves it empty. Nothing is caught here: what prepare raises reaches the
// caller, which the table test relies on.
CloudTransport prepared(const CloudTransportFacts& f) {
  return CloudTransport::prepare(f.row, f.commandFingerprint, f.commandIssued, f.commandJson,
                                 f.record, *f.upload, f.scope, *f.storedReceipt);
}

// The operation text around the business payload's text, which it carries escaped.
const QString kGoldenHead = QStringLiteral(
    R"({"entity_local_key":"01J00000000000000000000F31","entity_type":"fiscal_document",)"
    R"("idempotency_key":"cloud-f3-command-7777777777777777777777777777777777777777777777777777)"
    R"(777777777777","local_operation_id":"01J00000000000000000000F31",)"
    R"("occurred_at":"2025-03-01T10:30:00.000Z","operation_type":"fiscal_replace_cloud_original",)"
    R"("payload":{"business_original":{"payload_json":")");
// The first quote closes the payload_json string that the head leaves open. The three closing
// braces at the end close fiscal_original, payload and the operation itself, so nothing may follow
// them.
const QString kGoldenTail = QStringLiteral(
    R"(","version":1},"fiscal_original":{"installation_generation":"01J0000000000000000000GEN1",)"
    R"("installation_no":"01J00000000000000000000N57","upload_no":"01J000000000000000000AP1D0"}}})");

// The checks run from coarse to exact. The head and tail show at a glance which plain field moved,
// while the length and digest also cover the long escaped payload between them, which is not
// written out here.
TEST(OfflineOriginalCloudFiscalReplacementTransport, BuildsTheGoldenOperation) {
  const CloudTransportFacts facts = cloudTransportFacts();
  const CloudTransport transport = prepared(facts);
  const QString text = transport.operationJson();
  EXPECT_TRUE(text.startsWith(kGoldenHead));
  EXPECT_TRUE(text.endsWith(kGoldenTail));
  // The whole text: its UTF-8 length and SHA-256, computed apart from this code.
  EXPECT_EQ(textUtf8Bytes(text), 10648);
  // The digest is taken over the UTF-8 bytes, so a change in key order, escaping or white space
  // fails here even when the parsed values stay equal.
  EXPECT_EQ(fiscalSha256Hex(fiscalUtf8(text)),
            QStringLiteral("fa607a3a36539a50f6532970e6b28d214c0482456ebb15269762d711807b5f24"));
  // These two digests are pinned apart from the one over the whole text, so a failure tells
  // whether a digest of its own moved or only the text around it.
  EXPECT_EQ(transport.payloadSha256(),
            QStringLiteral("b65ad0b57ce1a255c0f99ef49ff5f82a36e450620e6b49d7d7b29c357623cb1e"));
  EXPECT_EQ(transport.originalSha256(),
            QStringLiteral("b3c57bd4ce282392cca237af2dca93e6835f5c797d6b6da5049ce3095fc552cd"));
  // The payload goes as the row holds it; a fresh copy every time.
  Json operation = transport.operation();
  // The comparison is between strings, not parsed objects: a payload that was parsed and written
  // again with another order or spacing would fail.
  EXPECT_EQ(operation["payload"]["business_original"]["payload_json"], facts.row["payloadJson"]);
  // Writes to the local copy only. If operation() handed out shared state, the next call would
  // return "other" instead of the real type.
  operation["operation_type"] = "other";
  EXPECT_EQ(transport.operation()["operation_type"], "fiscal_replace_cloud_original");
  // Nothing of the store changes it: the same facts give the same text.
  EXPECT_EQ(prepared(cloudTransportFacts()).operationJson(), text);
}

// One row: the parts changed before the facts are derived, the facts changed after, and what
// prepare raises.
struct TransportCase {
  // Printed when the row fails. The rows share one loop and many share an expected text, so the
  // name is what tells them apart.
  const char* name;
  // Runs on fresh default parts. Use it when what is derived from the change should follow it, so
  // that the row gets past earlier checks and reaches the one it is about.
  TestFunction<void(CloudTransportParts&)> parts;
  // Runs on the finished facts, so nothing is derived again. Use it to make one fact disagree with
  // the others, or to give a text that the fixtures would not build.
  TestFunction<void(CloudTransportFacts&)> facts;
  // The error's type, a colon and its message, or kBusinessPassed for a row that prepare must
  // accept.
  QString expected;
};

// One message serves many conditions: equal command and F3 keys, the command's version, status
// against final receipt, occurrence, sequence, operation type and command fingerprint. A row
// expecting it must therefore break just one of them, or it proves little.
const QString kBusinessBinding =
    QStringLiteral("PosStateError: Cloud original transport business binding differs");
// Covers protocol, scope, staff, origin, version, times and the command's own claim, server key
// and original. Times are compared finer than a millisecond: 10:00:00.000001Z against 10:00:00Z
// already differs.
const QString kSourceBinding =
    QStringLiteral("PosStateError: Cloud original transport source binding differs");
// Also the answer when the record lacks its XML or holds its snapshot as an object instead of
// text: a missing or mistyped value counts as a difference here, not as a format error.
const QString kLocalSource =
    QStringLiteral("PosStateError: Cloud original transport F3 differs from its local source");
// The snapshot must agree on total, recipient, invoice type, tax summaries and authorization. The
// document number, issue time and mode inside the snapshot may differ, as three passing rows near
// the top of the table show.
const QString kPlanOrAuthority =
    QStringLiteral("PosStateError: Cloud original transport F3 plan or original authority differs");
// Raised for an extra key, for a missing key and for a value that is text or a list where an
// object belongs, so the key set is exact in both directions.
const QString kTransportObjectText =
    QStringLiteral("PosFormatError: Exact original cloud transport object required");
// Raised for JSON that parses well but is written differently: keys in another order, or one space
// after the opening brace.
const QString kNotCanonical =
    QStringLiteral("PosFormatError: Original cloud transport bytes are not canonical");
// Hexadecimal digits must be lower case. The rows use 64 characters in upper case, so the length
// is right and only the case can be at fault.
const QString kTransportDigestText =
    QStringLiteral("PosFormatError: Original cloud transport digest required");
// An absent value and an empty string give the same error: the rows are a row without payloadJson
// and a command with an empty envelope.
const QString kTransportTextText =
    QStringLiteral("PosFormatError: Original cloud transport text is missing or oversized");
// The window includes its start and excludes its end. With the F3 issued at 10:30:00Z,
// qualification at 10:30:00Z passes and at 10:30:00.001Z fails, while validity ending at
// 10:30:00.000Z fails too.
const QString kWindow = QStringLiteral(
    "PosStateError: Original cloud F3 was issued outside its original source window");
// The rows reach it through a space inside a staff number and inside a previous operation key. A
// null previous operation key is accepted instead.
const QString kLocalReference = QStringLiteral("PosStateError: Invalid local fiscal reference");
// The rows cover a tab, U+2028, a space at the end, U+FEFF at the start and a key of 161 bytes.
// The key is refused, not trimmed.
const QString kServerKey =
    QStringLiteral("PosFormatError: Original cloud server command key is invalid");

// Stand in for the half of a row that changes nothing, so the loop can call both functions without
// testing for an empty one.
void noParts(CloudTransportParts&) {}
void noFacts(CloudTransportFacts&) {}

// Moves the claims away from the expected context, which stays as it was; that is why the rows
// using it end in the source binding error. The lambda copies its arguments because it runs long
// after this call has returned.
TestFunction<void(CloudTransportParts&)> claimAt(std::string pointer, Json value) {
  return [pointer, value](CloudTransportParts& p) { p.claimChanges.push_back({pointer, value}); };
}
// Changes the command alone. A value that the expected context also holds then disagrees with it,
// and the source binding refuses it before the value's own form is looked at; bothAt avoids that.
TestFunction<void(CloudTransportParts&)> commandAt(std::string pointer, Json value) {
  return [pointer, value](CloudTransportParts& p) { p.commandChanges.push_back({pointer, value}); };
}
// The pointer starts at the root of the business payload, so it also reaches the nested facts,
// verification and claims. The value kFiscalJsonRemoved takes the key away instead of setting it.
TestFunction<void(CloudTransportParts&)> payloadAt(std::string pointer, Json value) {
  return [pointer, value](CloudTransportParts& p) { p.payloadChanges.push_back({pointer, value}); };
}
// Changes the F3's snapshot while the command and its plan stay, which is how the rows set an
// issued F3 against what was planned.
TestFunction<void(CloudTransportParts&)> snapshotAt(std::string pointer, Json value) {
  return [pointer, value](CloudTransportParts& p) {
    p.snapshotChanges.push_back({pointer, value});
  };
}
// The expected context changed, the signed claims with it.
TestFunction<void(CloudTransportParts&)> expectedAt(std::string pointer, Json value) {
  // fiscalJsonChanged returns the changed document, so the result has to be assigned back; the
  // changes for the other parts are only queued in lists.
  return [pointer, value](CloudTransportParts& p) {
    p.expected = fiscalJsonChanged(p.expected, {pointer, value});
  };
}
// The command's own value and the expected context's, changed together.
TestFunction<void(CloudTransportParts&)> bothAt(std::string commandKey, std::string pointer,
                                                Json value) {
  // A change to one side alone would stop at the source binding, as the row with another claim
  // number shows. Changing both keeps them equal and lets the later check of the value itself
  // answer.
  return [commandKey, pointer, value](CloudTransportParts& p) {
    p.expected = fiscalJsonChanged(p.expected, {pointer, value});
    // The command key is given bare and gets its slash here, while the pointer into the expected
    // context comes complete, because the two names can differ: server_command_key against
    // /command_key.
    p.commandChanges.push_back({"/" + commandKey, value});
  };
}
// Changes the row after the payload text was made, so the two disagree. For example 1740825000001
// is one millisecond past 2025-03-01T10:30:00Z, the payload's occurrence. The key is kept as a
// bare pointer, so pass string literals only.
TestFunction<void(CloudTransportFacts&)> rowAt(const char* key, Json value) {
  return [key, value](CloudTransportFacts& f) { f.row[key] = value; };
}
// Changes the F3's record but not the upload made beside it, so the rows show which record fields
// are compared and which values, such as the sync state "ingested", are accepted. Like rowAt, it
// needs a key that outlives the call.
TestFunction<void(CloudTransportFacts&)> recordAt(const char* key, Json value) {
  return [key, value](CloudTransportFacts& f) { f.record[key] = value; };
}
// The business payload's text replaced as a whole.
TestFunction<void(CloudTransportFacts&)> payloadText(TestFunction<std::string(const Json&)> of) {
  // The present text is parsed, handed to the given function, and whatever that returns is stored
  // unchecked. This allows texts that payloadAt cannot make, such as the same values in another
  // key order.
  return [of](CloudTransportFacts& f) {
    f.row["payloadJson"] = of(readFiscalJson(QByteArray::fromStdString(f.row["payloadJson"])));
  };
}

TEST(OfflineOriginalCloudFiscalReplacementTransport, ChecksEveryFactInOrder) {
  // Right length and valid hexadecimal, wrong only in case, so it fails the digest's form and not
  // a comparison.
  const std::string upperDigest(64, 'F');
  // The rows follow the order of the checks in prepare. Each failing row must satisfy the checks
  // before its own, since only the first error is seen; moving a check in prepare can change the
  // answer of rows that break more than one rule.
  const TransportCase cases[] = {
      {"unchanged", noParts, noFacts, kBusinessPassed},
      // What may pass.
      {"ingested with its final receipt", noParts,
       [](CloudTransportFacts& f) {
         // Status and final receipt go together. Both set passes; "ingested" without the receipt,
         // or the receipt on a pending row, gives the business binding error further down.
         f.row["status"] = "ingested";
         f.row["finalReceiptJson"] = "{}";
       },
       kBusinessPassed},
      {"an ingested F3", noParts, recordAt("syncState", "ingested"), kBusinessPassed},
      {"no previous operation", payloadAt("/previous_operation_key", nullptr), noFacts,
       kBusinessPassed},
      {"an F3 issued at its instant in UTC",
       [](CloudTransportParts& p) { p.invoiceIssuedAt = "2025-03-01T10:30:00Z"; }, noFacts,
       kBusinessPassed},
      {"an F3 issued exactly at qualification",
       expectedAt("/qualified_at_utc", "2025-03-01T10:30:00Z"), noFacts, kBusinessPassed},
      {"claims without fraction against .000",
       [](CloudTransportParts& p) {
         // The context has fractions of zeros and the claims have none, so the texts differ while
         // the instants are equal. The row passes only if times are compared as instants.
         p.expected["qualified_at_utc"] = "2025-03-01T10:00:00.000Z";
         p.expected["valid_until_utc"] = "2025-03-02T10:00:00.000Z";
         p.expected["authority"]["valid_until_utc"] = "2025-03-05T00:00:00.000000Z";
         // Assigns the whole list instead of adding to it, so these three are the only claim
         // changes in the row.
         p.claimChanges = {{"/qualified_at_utc", "2025-03-01T10:00:00Z"},
                           {"/valid_until_utc", "2025-03-02T10:00:00Z"},
                           {"/authority/valid_until_utc", "2025-03-05T00:00:00Z"}};
       },
       noFacts, kBusinessPassed},
      {"an F3 of another document number", snapshotAt("/document/fiscal_document_no", "FD-F3-9"),
       noFacts, kBusinessPassed},
      {"an F3 issued at another time", snapshotAt("/document/issued_at", "2025-03-01T12:00:00Z"),
       noFacts, kBusinessPassed},
      {"an F3 of another mode", snapshotAt("/document/sif_mode_snapshot", "no_verifactu"), noFacts,
       kBusinessPassed},
      // The scope and the command.
      {"an invalid scope", noParts,
       [](CloudTransportFacts& f) {
         // The scope is built outside the guarded call, so construction must succeed and the
         // refusal has to come from prepare. Generation and installation number are carried over
         // from the fixture's scope.
         f.scope = LocalFiscalScope(
             QStringLiteral("https://api.example.test/v2"), QStringLiteral("M1"),
             QStringLiteral("R1"), QStringLiteral("T1"), f.scope.installationGeneration(),
             f.scope.installationNo(), QStringLiteral("B12345678"), QStringLiteral("test"));
       },
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
      {"a command not yet issued", noParts, [](CloudTransportFacts& f) { f.commandIssued = false; },
       QStringLiteral("PosStateError: Cloud original F3 must already be issued")},
      {"a command text of 524289 bytes", noParts,
       [](CloudTransportFacts& f) { f.commandJson += QString(524289, u' '); },
       QStringLiteral("PosFormatError: Original cloud transport exceeds its bound")},
      {"a command that is no JSON", noParts, [](CloudTransportFacts& f) { f.commandJson.chop(1); },
       QStringLiteral("PosFormatError: Malformed fiscal JSON")},
      {"a command with an extra key", commandAt("/note", "x"), noFacts, kTransportObjectText},
      {"a command reordered", noParts,
       [](CloudTransportFacts& f) {
         // The same keys and values with "version" moved to the front: the text still parses and
         // has the exact key set, so only the canonical form is broken.
         f.commandJson = textWithKeyFirst(readFiscalJson(f.commandJson), "version");
       },
       kNotCanonical},
      {"a command with white space", noParts,
       [](CloudTransportFacts& f) { f.commandJson.replace(0, 1, QStringLiteral("{ ")); },
       kNotCanonical},
      // The row's copy: a real number cannot be copied.
      {"a real sequence in the row", noParts, rowAt("operationSequence", 12.0),
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
      {"no payload", noParts, [](CloudTransportFacts& f) { f.row.erase("payloadJson"); },
       kTransportTextText},
      {"a payload reordered", noParts, payloadText([](const Json& payload) {
         // The same reordering for the payload, turned into a std::string because that is what the
         // row stores.
         return textWithKeyFirst(payload, "version").toStdString();
       }),
       kNotCanonical},
      {"a payload without facts", payloadAt("/facts", kFiscalJsonRemoved), noFacts,
       kTransportObjectText},
      // Its readers.
      {"a staff number with a space", commandAt("/staff_no", "S 1"), noFacts, kLocalReference},
      {"operation sequence 0", payloadAt("/operation_sequence", 0), noFacts,
       QStringLiteral("PosFormatError: Original cloud transport sequence required")},
      {"an occurrence with an offset", payloadAt("/occurred_at_utc", "2025-03-01T10:30:00+00:00"),
       noFacts, QStringLiteral("PosFormatError: Original cloud transport UTC instant required")},
      {"an occurrence on 29 February 2025", payloadAt("/occurred_at_utc", "2025-02-29T10:30:00Z"),
       noFacts, QStringLiteral("PosFormatError: Original cloud transport UTC calendar invalid")},
      {"an upper-case command fingerprint", noParts,
       [](CloudTransportFacts& f) { f.commandFingerprint = f.commandFingerprint.toUpper(); },
       kTransportDigestText},
      // The business binding.
      {"equal command and F3 keys",
       commandAt("/replacement_fiscal_operation_key", kCloudCommandKey), noFacts, kBusinessBinding},
      {"a command of version 2", commandAt("/version", 2), noFacts, kBusinessBinding},
      {"ingested without a final receipt", noParts, rowAt("status", "ingested"), kBusinessBinding},
      {"pending with a final receipt", noParts, rowAt("finalReceiptJson", "{}"), kBusinessBinding},
      {"an occurrence a millisecond later in the row", noParts,
       rowAt("occurredAtMillis", 1740825000001), kBusinessBinding},
      {"another sequence in the row", noParts, rowAt("operationSequence", 13), kBusinessBinding},
      {"another operation type", payloadAt("/operation_type", "fiscal.cancel"), noFacts,
       kBusinessBinding},
      {"a fingerprint of another command", noParts,
       [](CloudTransportFacts& f) {
         // Sixty-four nines have the form of a digest, and the row is given the same value, so
         // argument and row agree. What remains wrong is that it is not the fingerprint of this
         // command.
         f.commandFingerprint = QString(64, u'9');
         f.row["requestFingerprint"] = f.commandFingerprint.toStdString();
       },
       kBusinessBinding},
      // The payload's authorization and facts.
      {"a previous operation with a space", payloadAt("/previous_operation_key", "sale 1"), noFacts,
       kLocalReference},
      {"an upper-case authorization fingerprint",
       payloadAt("/authorization_fingerprint", upperDigest), noFacts, kTransportDigestText},
      {"an authorization with an extra key", payloadAt("/offline_authorization/kid", "k"), noFacts,
       kTransportObjectText},
      {"an upper-case nonce", payloadAt("/offline_authorization/nonce", upperDigest), noFacts,
       kTransportDigestText},
      {"an authorization of another staff member",
       payloadAt("/offline_authorization/staff_no", "S002"), noFacts,
       QStringLiteral("PosStateError: Original cloud transport authorization staff differs")},
      {"facts of a local source", payloadAt("/facts/source_kind", "local_accepted"), noFacts,
       QStringLiteral("PosStateError: Cloud original transport requires its exact three facts")},
      {"facts of another command", payloadAt("/facts/command/staff_no", "S002"), noFacts,
       QStringLiteral("PosStateError: Cloud original transport requires its exact three facts")},
      // The source's shape and binding.
      {"an expected context that is text", commandAt("/expected", "expected"), noFacts,
       kTransportObjectText},
      {"a verification with an extra key", payloadAt("/facts/source_verification/note", "x"),
       noFacts, kTransportObjectText},
      {"claims that are a list",
       payloadAt("/facts/source_verification/source/claims", Json::array()), noFacts,
       kTransportObjectText},
      {"a source of an upper-case fingerprint",
       payloadAt("/facts/source_verification/source/fingerprint", upperDigest), noFacts,
       kTransportDigestText},
      {"another protocol", payloadAt("/facts/source_verification/protocol", "cloud_v2"), noFacts,
       kSourceBinding},
      {"a verification of another scope",
       payloadAt("/facts/source_verification/scope_key", std::string(64, '0')), noFacts,
       kSourceBinding},
      {"a verification by another staff member",
       payloadAt("/facts/source_verification/current_staff_no", "S002"), noFacts, kSourceBinding},
      {"claims of another origin", claimAt("/origin", "terminal"), noFacts, kSourceBinding},
      {"claims of version 2", claimAt("/version", 2), noFacts, kSourceBinding},
      {"claims of another staff member", claimAt("/staff_no", "S002"), noFacts, kSourceBinding},
      {"qualified a microsecond later", claimAt("/qualified_at_utc", "2025-03-01T10:00:00.000001Z"),
       noFacts, kSourceBinding},
      {"valid a microsecond longer", claimAt("/valid_until_utc", "2025-03-02T10:00:00.000001Z"),
       noFacts, kSourceBinding},
      {"authority valid a microsecond longer",
       claimAt("/authority/valid_until_utc", "2025-03-05T00:00:00.000001Z"), noFacts,
       kSourceBinding},
      {"claims without a qualification time", claimAt("/qualified_at_utc", kFiscalJsonRemoved),
       noFacts, kSourceBinding},
      {"a command of another claim", commandAt("/claim_no", "01J00000000000000000000CM2"), noFacts,
       kSourceBinding},
      {"a command of another server key", commandAt("/server_command_key", "pos-cloud-f3-other"),
       noFacts, kSourceBinding},
      {"an expected context of another original",
       commandAt("/expected/original/document_no", "01J00000000000000000000DC2"), noFacts,
       kSourceBinding},
      // The command's own identities, bound to the context as they are.
      {"a claim in lower case", bothAt("claim_no", "/claim_no", "01j00000000000000000000cm1"),
       noFacts,
       QStringLiteral("PosFormatError: Original cloud fiscal upload reference must be a ULID")},
      {"an original that is the F3",
       [](CloudTransportParts& p) {
         // Context and command both name the F3's key as the original, so the binding between them
         // holds and only the rule of distinct identities can fail.
         p.expected["original"]["document_no"] = kCloudF3Key;
         p.commandChanges.push_back({"/original_document_no", kCloudF3Key});
       },
       noFacts,
       QStringLiteral(
           "PosStateError: Cloud original and local F3 must retain distinct identities")},
      {"a server key with a tab", bothAt("server_command_key", "/command_key", "pos\tkey"), noFacts,
       kServerKey},
      {"a server key with U+2028", bothAt("server_command_key", "/command_key", "pos\u2028key"),
       noFacts, kServerKey},
      {"a server key ending with a space", bothAt("server_command_key", "/command_key", "pos-key "),
       noFacts, kServerKey},
      {"a server key beginning with U+FEFF",
       bothAt("server_command_key", "/command_key", "\xef\xbb\xbfpos-key"), noFacts, kServerKey},
      {"a server key of 161 bytes",
       bothAt("server_command_key", "/command_key", std::string(161, 'k')), noFacts, kServerKey},
      {"an upper-case server request fingerprint",
       bothAt("server_request_fingerprint", "/request_fingerprint", upperDigest), noFacts,
       kTransportDigestText},
      {"an empty envelope", commandAt("/envelope", ""), noFacts, kTransportTextText},
      // The window.
      {"an F3 issued exactly at the end of validity",
       expectedAt("/valid_until_utc", "2025-03-01T10:30:00.000Z"), noFacts, kWindow},
      {"an F3 issued a millisecond before qualification",
       expectedAt("/qualified_at_utc", "2025-03-01T10:30:00.001Z"), noFacts, kWindow},
      // The F3 against its own record and upload.
      {"an upload with an extra key", noParts,
       [](CloudTransportFacts& f) {
         // The upload is built again from the changed object, because changing uploadObject alone
         // would not reach prepare. Building it happens outside the guarded call and must accept
         // the extra key.
         f.uploadObject["note"] = "x";
         f.upload.emplace(f.scope, fiscalCanonicalJson(f.uploadObject, 262144));
       },
       kTransportObjectText},
      {"a record of another XML", noParts, recordAt("recordXml", "<RegistroAlta/>"), kLocalSource},
      {"a record without its XML", noParts,
       [](CloudTransportFacts& f) { f.record.erase("recordXml"); }, kLocalSource},
      {"a record of another identity", noParts,
       recordAt("issuedIdentity", "B12345678|production|F3-2025-000001"), kLocalSource},
      {"a record that failed to sync", noParts, recordAt("syncState", "failed"), kLocalSource},
      {"an upload of another source fact", noParts,
       [](CloudTransportFacts& f) {
         // Upload and record get the same other reference, so they still agree with each other;
         // the disagreement left is with the command they should come from.
         f.uploadObject["source_fact_reference"] = "cloud-f3-command-other";
         f.record["sourceFactReference"] = "cloud-f3-command-other";
         f.upload.emplace(f.scope, fiscalCanonicalJson(f.uploadObject, 262144));
       },
       kLocalSource},
      {"an F3 issued a millisecond after its occurrence",
       [](CloudTransportParts& p) { p.invoiceIssuedAt = "2025-03-01T11:30:00.001+01:00"; }, noFacts,
       kLocalSource},
      {"an F3 issue time without zone",
       [](CloudTransportParts& p) { p.invoiceIssuedAt = "2025-03-01T11:30:00"; }, noFacts,
       QStringLiteral("PosFormatError: Explicit original RFC3339 instant required")},
      // The F3 against its plan and the original authority.
      {"an F3 of another total", snapshotAt("/document/total_minor", 1200), noFacts,
       kPlanOrAuthority},
      {"an F3 with another recipient", snapshotAt("/document/recipient_name", "Ana"), noFacts,
       kPlanOrAuthority},
      {"an F3 marked F2", snapshotAt("/document/provider_invoice_type_snapshot", "F2"), noFacts,
       kPlanOrAuthority},
      {"an F3 of other tax summaries", snapshotAt("/tax_summaries/0/tax_minor", 90), noFacts,
       kPlanOrAuthority},
      {"an F3 of another authorization", snapshotAt("/offline_authorization/nonce", upperDigest),
       noFacts, kPlanOrAuthority},
      {"an F3 of another authorization fingerprint",
       snapshotAt("/offline_authorization_fingerprint", std::string(64, '0')), noFacts,
       kPlanOrAuthority},
      {"an F3 snapshot that is no text", noParts, recordAt("snapshotJson", Json::object()),
       kLocalSource},
      {"a portable request of version 2", commandAt("/portable_request/version", 2), noFacts,
       QStringLiteral("PosFormatError: Unsupported replacement planning version")},
      // The stored receipt.
      {"a receipt of another record", noParts,
       [](CloudTransportFacts& f) {
         // The answer starts as the right one for this upload and differs only in the record
         // sequence. The receipt itself can be read, and prepare finds that it belongs to another
         // record.
         Json answer = storageAnswerFor(*f.upload);
         answer["record_sequence"] = 9;
         f.storedReceipt.emplace(FiscalOriginalStoredReceipt::fromResponse(answer));
       },
       QStringLiteral("PosStateError: Storage receipt identifies another original record")},
      {"a record keeping the receipt reordered", noParts,
       [](CloudTransportFacts& f) {
         // The receipt passed to prepare stays right, while the record keeps the same values in
         // another key order. The retained copy is thus held to its exact text, not only to its
         // values.
         f.record["originalStorageReceiptJson"] =
             textWithKeyFirst(f.storedReceipt->values(), "upload_no").toStdString();
       },
       QStringLiteral(
           "PosStateError: Cloud original transport storage receipt was not retained for this F3")},
  };
  // Parts and facts are made anew for each row, so no change leaks into the next one.
  for (const TransportCase& c : cases) {
    CloudTransportParts parts;
    // The order is fixed: change the parts, derive the facts, change the facts. Facts changed
    // before the derivation would not exist yet, and parts changed after it would have no effect.
    c.parts(parts);
    CloudTransportFacts facts = cloudTransportFacts(parts);
    c.facts(facts);
    // Only prepare runs inside raised. An error thrown while the row is being set up is not
    // compared with the expected text and ends the test instead. EXPECT_EQ lets the remaining rows
    // run after a mismatch.
    EXPECT_EQ(raised([&] { prepared(facts); }), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pos::test
