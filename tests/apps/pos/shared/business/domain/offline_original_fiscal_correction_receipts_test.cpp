// The final receipts of a local F3 replacement, a cloud F3 replacement and an invoice
// cancellation: every check in its order, the answer bounds and the stored forms.
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"

#include <span>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Tests three receipt decoders by damaging answers that are otherwise valid. Fixture functions
// extend a shared head into an answer, and case tables pair one change with the exact error text
// expected, or with kBusinessPassed. Where a case plants two faults, the one checked first must be
// reported, so the tables pin the order of the checks as well as the checks themselves. A template
// then drives fromStored with canonical, respelled and oversized text, and a last test compares
// embedded receipts with their JSON. Fixture keys, hashes, sequences and times depend on one
// another, so changing one can move cases to a different check.
const std::string kCorrectionF2Key = "01J00000000000000000F2KEY0";
// Serves as local operation id, replacement key and operation key of the F3 receipt in the local
// answer. The decoder compares the first two, so they must change together.
const std::string kCorrectionF3Key = "01J00000000000000000F3KEY0";
// A ULID has 26 characters from an alphabet without I, L, O and U. A key spelled with one of those
// letters would stop at the opaque-reference check and never reach the later ones.
const std::string kCorrectionCancelKey = "01J00000000000000000CANCE1";
const std::string kCorrectionReceiptRef = "01J0000000000000000000RCP1";
const std::string kCorrectionClaimNo = "01J0000000000000000000CMN1";
// Well formed but equal to none of the keys above. Cases use it to get past the format checks and
// fail where two identities are compared.
const std::string kCorrectionOtherUlid = "01J0000000000000000000ZZZ9";
// Must differ from kOriginalUploadNo, because a cancellation that shares the upload number of its
// source is refused.
const std::string kCorrectionF3UploadNo = "01J000000000000000000AP2D0";

// Raised for a reference that is text but badly formed, such as one with a space or a slash. A
// reference that is not text at all raises the receipt's own "reference required" error instead.
const QString kCorrectionLocalRef = QStringLiteral("PosStateError: Invalid local fiscal reference");
// Covers the shape of the scope: an added key, a missing key or a number in place of text. A scope
// of the right shape with a refused value, such as an http origin, raises kCorrectionScopeInvalid,
// which is a PosStateError.
const QString kCorrectionScopeSaved = QStringLiteral("PosFormatError: Invalid saved fiscal scope");
const QString kCorrectionScopeInvalid =
    QStringLiteral("PosStateError: Invalid fiscal installation scope");
// Shared by the source receipt and the F3 receipt, so this text alone does not tell which of the
// two embedded receipts failed.
const QString kCorrectionCashReceipt =
    QStringLiteral("PosFormatError: Invalid final original cash receipt");
// The cancellation has one text for a badly shaped instant and for an impossible date. The two F3
// receipts report these as separate errors.
const QString kCorrectionCancelUtc =
    QStringLiteral("PosFormatError: Original cancellation UTC calendar required");
const QString kCorrectionMalformed = QStringLiteral("PosFormatError: Malformed fiscal JSON");

// The service's ingestion receipt of one issued record of the worked installation.
Json correctionIngested(const std::string& operationKey, int sequence, const char* hashPair,
                        const std::string& uploadNo, const char* invoice, const char* ingestedAt) {
  // The hash pair is repeated 32 times into 64 hex digits: "AB" gives ABAB...AB. Record hashes are
  // in upper case here, while the digests in the head of an answer are refused in upper case.
  return Json{{"version", 1},
              {"status", "ingested"},
              {"server_receipt_reference", "01J0000000000000000000REC1"},
              {"upload_no", uploadNo},
              {"installation_no", kOriginalInstallation},
              {"operation_key", operationKey},
              {"record_sequence", sequence},
              {"record_hash", repeated(hashPair, 32)},
              {"content_fingerprint", repeated("ef", 32)},
              {"invoice_number", invoice},
              {"ingested_at_utc", ingestedAt}};
}

// The fields every correction answer shares, in the service's order.
Json correctionHead(const char* contract, const char* operationType) {
  // These 13 keys plus the 10 that each fixture adds make 23. The key set is checked exactly, so a
  // key added here would turn every fixture into an invalid answer.
  return Json{{"contract", contract},
              {"version", 1},
              {"operation_type", operationType},
              {"status", "accepted"},
              {"scope", originalScope().toJson()},
              {"authorization_no", "AUTH-0001"},
              {"staff_no", "S001"},
              {"operation_id", 41},
              {"operation_sequence", 12},
              {"payload_sha256", repeated("11", 32)},
              {"request_fingerprint", repeated("22", 32)},
              {"source_fingerprint", repeated("33", 32)},
              {"receipt_reference", kCorrectionReceiptRef}};
}

// The F2 F2-2025-0001 (record 7) replaced by the F3 F3-2025-0001 (record 8).
Json localF3Answer() {
  // Decoding compares values across this object: the local operation id equals the replacement
  // key, the original key differs from it, and the acceptance is not earlier than the occurrence.
  // A case that changes one of them must expect the matching error.
  Json answer = correctionHead("offline-original-fiscal-replacement.v1", "fiscal.replace");
  answer["operation_key"] = "replace:0001";
  answer["local_operation_id"] = kCorrectionF3Key;
  answer["occurred_at_utc"] = "2025-03-01T10:05:00Z";
  answer["accepted_at_utc"] = "2025-03-01T10:05:02Z";
  answer["payment_no"] = "PAY-0001";
  answer["original_cash_operation_key"] = "cash:0001";
  answer["original_fiscal_operation_key"] = kCorrectionF2Key;
  answer["replacement_fiscal_operation_key"] = kCorrectionF3Key;
  answer["source_fiscal_receipt"] = correctionIngested(kCorrectionF2Key, 7, "AB", kOriginalUploadNo,
                                                       "F2-2025-0001", "2025-03-01T10:00:01Z");
  // Ingested at 10:05:01.250, between the occurrence at 10:05:00 and the acceptance at 10:05:02.
  // The local decoder does not compare the acceptance with this time: an acceptance at
  // 10:05:00.000 still passes.
  answer["fiscal_receipt"] = correctionIngested(kCorrectionF3Key, 8, "CD", kCorrectionF3UploadNo,
                                                "F3-2025-0001", "2025-03-01T10:05:01.250Z");
  return answer;
}

// A local F3 of the cloud's document FD-0001; the service took it in the instant it ingested it.
Json cloudF3Answer() {
  Json answer =
      correctionHead("offline-cloud-fiscal-replacement.v1", "fiscal_replace_cloud_original");
  answer["operation_key"] = "replace-cloud:0001";
  // Not a ULID, which this contract allows. The same text must appear as the operation key of the
  // fiscal receipt below, and must differ from the operation key and the document number of the
  // answer.
  answer["local_operation_id"] = "cloud-f3:0001";
  answer["occurred_at_utc"] = "2025-03-01T10:05:00Z";
  answer["accepted_at_utc"] = "2025-03-01T10:05:02Z";
  // The ingestion "10:05:02.000Z" and the acceptance "10:05:02Z" are written differently but name
  // one instant. They must be equal as instants, so moving either one alone breaks the fixture.
  answer["fiscal_receipt"] = correctionIngested("cloud-f3:0001", 8, "CD", kCorrectionF3UploadNo,
                                                "F3-2025-0001", "2025-03-01T10:05:02.000Z");
  answer["claim_no"] = kCorrectionClaimNo;
  answer["original_document_no"] = "FD-0001";
  answer["server_command_key"] = "cmd/fiscal-replace:0001";
  answer["server_request_fingerprint"] = repeated("44", 32);
  answer["source_envelope_fingerprint"] = repeated("55", 32);
  return answer;
}

// The cancellation record 9 of the F2 sale:0001 (record 7).
Json cancellationIngested() {
  // The last two fields and the original invoice number point back at the source receipt:
  // sale:0001, the "AB" hash and F2-2025-0001 must match it. The sequence 9 must be above the
  // source's 7.
  return Json{{"version", 1},
              {"status", "ingested"},
              {"source_kind", 1},
              {"server_receipt_reference", "01J0000000000000000000REC2"},
              {"upload_no", kCorrectionF3UploadNo},
              {"installation_no", kOriginalInstallation},
              {"operation_key", kCorrectionCancelKey},
              {"record_sequence", 9},
              {"record_hash", repeated("CD", 32)},
              {"content_fingerprint", repeated("ef", 32)},
              {"original_invoice_number", "F2-2025-0001"},
              {"ingested_at_utc", "2025-03-01T10:05:00.000Z"},
              {"source_fiscal_operation_key", "sale:0001"},
              {"source_record_hash", repeated("AB", 32)}};
}

// Acceptance and ingestion are the same instant, 10:05:00, and the occurrence is half a second
// after 10:04:00. Cases can therefore move one of these times by a millisecond to cross a limit.
Json cancellationAnswerFixture() {
  Json answer = correctionHead("offline-original-invoice-cancellation.v1", "fiscal.cancel");
  answer["operation_key"] = "01J0000000000000000000CNP1";
  answer["local_operation_id"] = kCorrectionCancelKey;
  answer["occurred_at_utc"] = "2025-03-01T10:04:00.5Z";
  // Equal to the ingestion time of the cancellation record, the earliest acceptance the decoder
  // takes. One millisecond less, 10:04:59.999, is refused.
  answer["accepted_at_utc"] = "2025-03-01T10:05:00Z";
  answer["payment_no"] = "PAY-0001";
  answer["original_cash_operation_key"] = "cash:0001";
  answer["original_fiscal_operation_key"] = "sale:0001";
  answer["cancellation_fiscal_operation_key"] = kCorrectionCancelKey;
  answer["source_fiscal_receipt"] = correctionIngested("sale:0001", 7, "AB", kOriginalUploadNo,
                                                       "F2-2025-0001", "2025-03-01T10:00:01Z");
  answer["fiscal_cancellation_receipt"] = cancellationIngested();
  return answer;
}

// A change of one key of an embedded object.
TestFunction<void(Json&)> settingIn(const char* object, const char* key, Json value) {
  // The pointers are captured as they are, so callers must pass strings that outlive the returned
  // function, as string literals do. Assignment adds a missing key: setting "region" in the scope
  // is how the ninth key gets there.
  return [object, key, value](Json& answer) { answer[object][key] = value; };
}

TestFunction<void(Json&)> removing(const char* key) {
  // Erasing a key that is not present does nothing, so a misspelled name would leave the answer
  // valid and the case would fail by passing.
  return [key](Json& answer) { answer.erase(key); };
}

// A host name of `length` characters in labels of 60.
std::string correctionHost(std::size_t length) {
  std::string host;
  // A dot goes to index 60, 121 and so on, but not to the last position, so the name cannot end in
  // a dot. With length 62 the result is 60 letters, a dot and one letter. With length 61 the dot
  // is left out and the single label has 61 letters.
  for (std::size_t i = 0; i < length; ++i) host += i % 61 == 60 && i + 1 < length ? '.' : 'a';
  return host;
}

// The answer grown through its scope's origin to `bytes` of compact JSON.
Json correctionOfSize(Json answer, std::size_t bytes) {
  // A one-letter host gives the size to measure from. Every further host character is plain ASCII
  // and adds exactly one byte to the JSON.
  answer["scope"]["server_origin"] = "https://a";
  const std::size_t base = answer.dump().size();
  // If the base is 900 bytes and 8192 are wanted, the host gets 1 + 8192 - 900 = 7293 characters,
  // 7292 more than measured. The wanted size must not be below the base, since the subtraction is
  // unsigned and would wrap to a huge length.
  answer["scope"]["server_origin"] = "https://" + correctionHost(1 + bytes - base);
  return answer;
}

// The fixture with one change (the fiscal fixtures' helper, named for this file's batch).
Json correctionChanged(Json answer, const TestFunction<void(Json&)>& change) {
  // The answer is taken by value, so the change works on a copy and cannot leak into the next case
  // of a table.
  change(answer);
  return answer;
}

// One row of a table: the change made to a valid answer and the full error text it must raise.
// kBusinessPassed as the expected text means that decoding raises nothing.
struct CorrectionCase {
  const char* name;
  TestFunction<void(Json&)> change;
  QString expected;
};

// Runs each case on a fresh copy of the answer and compares the type and message of the error
// together. An answer refused for the wrong reason therefore fails too, which is what makes the
// order of the checks visible.
void expectCorrectionCases(const Json& answer, std::span<const CorrectionCase> cases,
                           const TestFunction<void(const Json&)>& decode) {
  for (const CorrectionCase& c : cases) {
    // The cases share one assertion, so the name in the trace is what identifies the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { decode(correctionChanged(answer, c.change)); }), c.expected);
  }
}

QString correctionCanonical(const Json& value) {
  // The budget of 1048576 bytes is far above the 12288 and 8192 bytes that receipts may have, so
  // the helper can encode an answer that the decoder itself would refuse for its size.
  return QString::fromStdString(fiscalCanonicalJsonUtf8(value, 1 << 20));
}

// Stands for a wrong key set, a wrong head value and an answer over the size bound alike, so the
// case name has to tell them apart.
const QString kLocalF3Invalid = QStringLiteral("PosFormatError: Invalid original F3 final receipt");
const QString kLocalF3Reference = QStringLiteral("PosFormatError: Original F3 reference required");
const QString kLocalF3Opaque =
    QStringLiteral("PosFormatError: Original F3 opaque reference required");
const QString kLocalF3Integer = QStringLiteral("PosFormatError: Original F3 safe integer required");
const QString kLocalF3Digest = QStringLiteral("PosFormatError: Original F3 digest required");
// Also raised when either embedded receipt is not an object, and when the local operation id
// differs from the replacement key.
const QString kLocalF3Distinct =
    QStringLiteral("PosFormatError: Original F3 distinct originals required");
// The text does not have the shape of a UTC instant, as with ten fraction digits or a lower-case
// z. Well-shaped text that names no real time, such as hour 24, raises kLocalF3Calendar.
const QString kLocalF3Instant = QStringLiteral("PosFormatError: Original F3 UTC instant required");
const QString kLocalF3Calendar = QStringLiteral("PosFormatError: Original F3 UTC calendar invalid");
const QString kLocalF3Predates =
    QStringLiteral("PosFormatError: Original F3 receipt predates the operation");

TEST(OfflineOriginalFiscalReplacementReceipt, DecodesInTheOrderOfItsChecks) {
  // The rows follow the decoder: key set and head, size, scope, references, ULIDs, integers,
  // digests, the two originals, embedded receipts, acceptance, occurrence and then their
  // comparison. Limits are tested from both sides where it matters: nine fraction digits pass and
  // ten fail, and a cash key of 100 passes while a payment number of 101 fails. The integer 2^53
  // is refused because it is one above the largest safe integer, 9007199254740991.
  const CorrectionCase cases[] = {
      {"unchanged", [](Json&) {}, kBusinessPassed},
      // Key set and head.
      {"an extra key", setting("claim_no", kCorrectionClaimNo), kLocalF3Invalid},
      {"no fiscal receipt", removing("fiscal_receipt"), kLocalF3Invalid},
      {"the cloud contract", setting("contract", "offline-cloud-fiscal-replacement.v1"),
       kLocalF3Invalid},
      {"version 1.0", setting("version", 1.0), kLocalF3Invalid},
      {"status ingested", setting("status", "ingested"), kLocalF3Invalid},
      {"the cancellation's operation type", setting("operation_type", "fiscal.cancel"),
       kLocalF3Invalid},
      {"a scope as text", setting("scope", "https://api.example.test"), kLocalF3Invalid},
      {"a scope with a ninth key", settingIn("scope", "region", "ES"), kCorrectionScopeSaved},
      {"a scope over http", settingIn("scope", "server_origin", "http://api.example.test"),
       kCorrectionScopeInvalid},
      {"a head fault before a scope fault",
       [](Json& a) {
         // Two faults at once: the status belongs to the head and the extra key to the scope. The
         // expected head error shows that the scope is not read until the head has passed.
         a["status"] = "pending";
         a["scope"]["region"] = "ES";
       },
       kLocalF3Invalid},
      // References.
      {"an authorization number as a number", setting("authorization_no", 7), kLocalF3Reference},
      {"a staff number with a space", setting("staff_no", "S 001"), kCorrectionLocalRef},
      {"a payment number of 101", setting("payment_no", std::string(101, 'P')),
       kCorrectionLocalRef},
      {"a cash key of 100", setting("original_cash_operation_key", std::string(100, 'c')),
       kBusinessPassed},
      {"a reference fault before a ULID fault",
       [](Json& a) {
         // The space would raise the local reference error and "r" the opaque one. The first is
         // expected, so references must be read before ULIDs.
         a["payment_no"] = "PAY 1";
         a["receipt_reference"] = "r";
       },
       kCorrectionLocalRef},
      // ULIDs, integers, digests.
      {"a lower-case local operation id",
       setting("local_operation_id", "01j00000000000000000f3key0"), kLocalF3Opaque},
      {"an original key that is no ULID", setting("original_fiscal_operation_key", "sale:0001"),
       kLocalF3Opaque},
      {"a receipt reference holding I", setting("receipt_reference", "01J0000000000000000000RCI1"),
       kLocalF3Opaque},
      {"operation id 0", setting("operation_id", 0), kLocalF3Integer},
      {"operation sequence 2^53", setting("operation_sequence", 9007199254740992LL),
       kLocalF3Integer},
      {"operation id as text", setting("operation_id", "41"), kLocalF3Integer},
      {"an upper-case payload digest", setting("payload_sha256", repeated("AA", 32)),
       kLocalF3Digest},
      {"a short source fingerprint", setting("source_fingerprint", repeated("33", 31)),
       kLocalF3Digest},
      // The two originals.
      {"a source receipt as text", setting("source_fiscal_receipt", "receipt"), kLocalF3Distinct},
      {"a fiscal receipt as a list", setting("fiscal_receipt", Json::array()), kLocalF3Distinct},
      {"another local operation id", setting("local_operation_id", kCorrectionOtherUlid),
       kLocalF3Distinct},
      {"equal original and replacement keys",
       setting("original_fiscal_operation_key", kCorrectionF3Key), kLocalF3Distinct},
      // The embedded receipts, source first.
      {"a source receipt not ingested", settingIn("source_fiscal_receipt", "status", "stored"),
       kCorrectionCashReceipt},
      {"a fiscal receipt with a bad operation key",
       settingIn("fiscal_receipt", "operation_key", "f3 key"), kCorrectionLocalRef},
      {"the source receipt before the fiscal receipt",
       [](Json& a) {
         // Written in the reverse of the reading order. The F3 key would raise the local reference
         // error, but the upload number of the source must be reported first.
         a["fiscal_receipt"]["operation_key"] = "f3 key";
         a["source_fiscal_receipt"]["upload_no"] = "upload";
       },
       QStringLiteral("PosFormatError: Invalid final original cash identity")},
      // Instants, accepted first.
      {"nine fraction digits", setting("accepted_at_utc", "2025-03-01T10:05:02.123456789Z"),
       kBusinessPassed},
      {"ten fraction digits", setting("accepted_at_utc", "2025-03-01T10:05:02.1234567890Z"),
       kLocalF3Instant},
      {"an acceptance as a number", setting("accepted_at_utc", 1740823502), kLocalF3Instant},
      {"an occurrence with a lower-case z", setting("occurred_at_utc", "2025-03-01T10:05:00z"),
       kLocalF3Instant},
      {"an acceptance on 29 February 2025", setting("accepted_at_utc", "2025-02-29T10:05:02Z"),
       kLocalF3Calendar},
      {"an occurrence at hour 24", setting("occurred_at_utc", "2025-03-01T24:00:00Z"),
       kLocalF3Calendar},
      {"the acceptance read before the occurrence",
       [](Json& a) {
         // Second 60 has the right shape but is no calendar time, while "later" has the wrong
         // shape. Reading the occurrence first would raise kLocalF3Instant, so the calendar error
         // proves that the acceptance is read first.
         a["accepted_at_utc"] = "2025-03-01T10:05:60Z";
         a["occurred_at_utc"] = "later";
       },
       kLocalF3Calendar},
      {"an acceptance a microsecond early",
       setting("accepted_at_utc", "2025-03-01T10:04:59.999999Z"), kLocalF3Predates},
      {"an acceptance at the occurrence with .000",
       setting("accepted_at_utc", "2025-03-01T10:05:00.000Z"), kBusinessPassed},
      // The answer bound comes after the key set.
      {"12288 compact bytes", [](Json& a) { a = correctionOfSize(a, 12288); }, kBusinessPassed},
      {"12289 compact bytes", [](Json& a) { a = correctionOfSize(a, 12289); }, kLocalF3Invalid},
      {"12289 bytes with a bad scope",
       [](Json& a) {
         // The size is set before the merchant number changes, so the case depends on "M 1" not
         // being shorter than the number it replaces. Otherwise the answer would fit within 12288
         // bytes and the scope error would appear.
         a = correctionOfSize(a, 12289);
         a["scope"]["merchant_no"] = "M 1";
       },
       kLocalF3Invalid},
  };
  // Checks the sizing helper itself before the table relies on it. If the helper missed by a byte,
  // the rows at the bound would test the wrong side of it.
  ASSERT_EQ(correctionOfSize(localF3Answer(), 12289).dump().size(), 12289U);
  expectCorrectionCases(localF3Answer(), cases, [](const Json& answer) {
    // The receipt is dropped on purpose: a case looks at nothing but the error raised while
    // decoding.
    OfflineOriginalFiscalReplacementReceipt::fromResponse(answer);
  });
  // A decoded answer must give back the canonical text of the whole answer, so no field may be
  // lost or changed on the way.
  EXPECT_EQ(OfflineOriginalFiscalReplacementReceipt::fromResponse(localF3Answer()).canonicalJson(),
            correctionCanonical(localF3Answer()));
}

const QString kCloudF3Invalid = QStringLiteral("PosFormatError: Invalid cloud F3 final receipt");
const QString kCloudF3Reference =
    QStringLiteral("PosFormatError: Cloud F3 original reference required");
const QString kCloudF3Opaque = QStringLiteral("PosFormatError: Cloud F3 opaque reference required");
// Covers a key that is no text, is empty, is longer than 160 bytes, or holds a white space or
// control character. A zero width space is not counted among these and passes.
const QString kCloudF3Command =
    QStringLiteral("PosFormatError: Cloud F3 original server command required");
const QString kCloudF3Integer = QStringLiteral("PosFormatError: Cloud F3 safe integer required");
const QString kCloudF3Digest = QStringLiteral("PosFormatError: Cloud F3 original digest required");
const QString kCloudF3Instant = QStringLiteral("PosFormatError: Cloud F3 UTC instant required");
const QString kCloudF3Calendar = QStringLiteral("PosFormatError: Cloud F3 UTC calendar invalid");
// One text for all comparisons between fields: operation key, installation, distinct references,
// acceptance against ingestion, and acceptance against occurrence.
const QString kCloudF3Identity =
    QStringLiteral("PosFormatError: Cloud F3 original receipt identity differs");

TEST(OfflineOriginalCloudFiscalReplacementReceipt, DecodesInTheOrderOfItsChecks) {
  // Tells a limit in bytes from one in UTF-16 units. With "k" added it has 161 bytes but just 81
  // units, and it must be refused, so the limit counts UTF-8 bytes.
  const std::string e160 = repeated("\xc3\xa9", 80);  // 80 UTF-16 units, 160 bytes
  // The order differs from the local F3: the command key comes between ULIDs and integers, the
  // occurrence is not read until the identity checks have passed, and the size comes last. Hex
  // escapes need care in these rows. An escape takes in all hex digits that follow, so the byte
  // order mark and "cmd" must stay two adjacent literals; joined, the last escape would read as
  // \xbfc. Before "key" no split is needed, since k is not a hex digit.
  const CorrectionCase cases[] = {
      {"unchanged", [](Json&) {}, kBusinessPassed},
      {"a payment number as well", setting("payment_no", "PAY-0001"), kCloudF3Invalid},
      {"no server command key", removing("server_command_key"), kCloudF3Invalid},
      {"the local contract", setting("contract", "offline-original-fiscal-replacement.v1"),
       kCloudF3Invalid},
      {"the local operation type", setting("operation_type", "fiscal.replace"), kCloudF3Invalid},
      {"version as text", setting("version", "1"), kCloudF3Invalid},
      {"a scope without its environment", [](Json& a) { a["scope"].erase("environment"); },
       kCorrectionScopeSaved},
      {"an authorization number as null", setting("authorization_no", nullptr), kCloudF3Reference},
      {"a document number with a slash", setting("original_document_no", "FD/0001"),
       kCorrectionLocalRef},
      {"a local operation id that is no ULID passes",
       [](Json& a) {
         // Both places change together. The local operation id alone would no longer match the
         // fiscal receipt, and the identity error would hide that a short id is accepted.
         a["local_operation_id"] = "f3";
         a["fiscal_receipt"]["operation_key"] = "f3";
       },
       kBusinessPassed},
      {"a lower-case claim number", setting("claim_no", "01j0000000000000000000cmn1"),
       kCloudF3Opaque},
      // The server command key.
      {"a command key of 160 bytes", setting("server_command_key", std::string(160, 'k')),
       kBusinessPassed},
      {"a command key of 160 bytes in 80 units", setting("server_command_key", e160),
       kBusinessPassed},
      {"a command key of 161 bytes", setting("server_command_key", std::string(161, 'k')),
       kCloudF3Command},
      {"a command key of 161 bytes in 81 units", setting("server_command_key", e160 + "k"),
       kCloudF3Command},
      {"an empty command key", setting("server_command_key", ""), kCloudF3Command},
      {"a command key as a number", setting("server_command_key", 1), kCloudF3Command},
      {"a leading space", setting("server_command_key", " cmd"), kCloudF3Command},
      {"a leading U+FEFF",
       setting("server_command_key",
               "\xef\xbb\xbf"
               "cmd"),
       kCloudF3Command},
      {"a tab inside", setting("server_command_key", "cmd\tkey"), kCloudF3Command},
      {"a space inside", setting("server_command_key", "cmd key"), kCloudF3Command},
      {"a non-breaking space inside", setting("server_command_key", "cmd\xc2\xa0key"),
       kCloudF3Command},
      {"a line separator inside", setting("server_command_key", "cmd\xe2\x80\xa8key"),
       kCloudF3Command},
      {"an ideographic space inside", setting("server_command_key", "cmd\xe3\x80\x80key"),
       kCloudF3Command},
      {"a byte order mark inside", setting("server_command_key", "cmd\xef\xbb\xbfkey"),
       kCloudF3Command},
      {"a delete inside", setting("server_command_key", "cmd\x7fkey"), kCloudF3Command},
      {"a C1 control inside", setting("server_command_key", "cmd\xc2\x9fkey"), kCloudF3Command},
      {"a zero width space passes", setting("server_command_key", "cmd\xe2\x80\x8bkey"),
       kBusinessPassed},
      {"a letter after C1 passes", setting("server_command_key", "cmd\xc2\xa1key"),
       kBusinessPassed},
      {"the command before the integers",
       [](Json& a) {
         // Either fault is enough to refuse the answer. The command error must win, which places
         // this check ahead of the safe integers.
         a["server_command_key"] = "";
         a["operation_id"] = 0;
       },
       kCloudF3Command},
      // Integers, digests, the F3 receipt.
      {"operation sequence 1.0", setting("operation_sequence", 1.0), kCloudF3Integer},
      {"an upper-case envelope fingerprint",
       setting("source_envelope_fingerprint", repeated("AB", 32)), kCloudF3Digest},
      {"a server request fingerprint as null", setting("server_request_fingerprint", nullptr),
       kCloudF3Digest},
      {"a fiscal receipt as null", setting("fiscal_receipt", nullptr),
       QStringLiteral("PosFormatError: Cloud F3 fiscal receipt required")},
      {"a fiscal receipt of version 2", settingIn("fiscal_receipt", "version", 2),
       kCorrectionCashReceipt},
      // The acceptance.
      {"an acceptance with an offset", setting("accepted_at_utc", "2025-03-01T10:05:02+00:00"),
       kCloudF3Instant},
      {"an acceptance at second 60", setting("accepted_at_utc", "2025-03-01T10:05:60Z"),
       kCloudF3Calendar},
      // Identity, in its order.
      {"an F3 of another operation", settingIn("fiscal_receipt", "operation_key", "cloud-f3:0002"),
       kCloudF3Identity},
      {"an F3 of another installation",
       settingIn("fiscal_receipt", "installation_no", kCorrectionOtherUlid), kCloudF3Identity},
      {"an operation key equal to the local operation id",
       setting("operation_key", "cloud-f3:0001"), kCloudF3Identity},
      {"a document number equal to the local operation id",
       setting("original_document_no", "cloud-f3:0001"), kCloudF3Identity},
      {"an acceptance 1 ms after the ingestion",
       setting("accepted_at_utc", "2025-03-01T10:05:02.001Z"), kCloudF3Identity},
      {"an acceptance 1 us before the ingestion",
       setting("accepted_at_utc", "2025-03-01T10:05:01.999999Z"), kCloudF3Identity},
      {"an acceptance with nine zeros",
       setting("accepted_at_utc", "2025-03-01T10:05:02.000000000Z"), kBusinessPassed},
      {"an acceptance before the occurrence", setting("occurred_at_utc", "2025-03-01T10:05:03Z"),
       kCloudF3Identity},
      {"an acceptance at the occurrence", setting("occurred_at_utc", "2025-03-01T10:05:02.000Z"),
       kBusinessPassed},
      {"an occurrence that is no instant", setting("occurred_at_utc", "yesterday"),
       kCloudF3Instant},
      {"an occurrence on 31 April", setting("occurred_at_utc", "2025-04-31T10:05:00Z"),
       kCloudF3Calendar},
      {"an identity fault before the occurrence",
       [](Json& a) {
         // The document number equals the local operation id, and the occurrence is no instant.
         // Expecting the identity error shows that the occurrence is still unread at that point.
         a["original_document_no"] = "cloud-f3:0001";
         a["occurred_at_utc"] = "yesterday";
       },
       kCloudF3Identity},
      // Only the canonical budget bounds it, last.
      {"8192 bytes", [](Json& a) { a = correctionOfSize(a, 8192); }, kBusinessPassed},
      {"8193 bytes otherwise valid", [](Json& a) { a = correctionOfSize(a, 8193); },
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
      {"8193 bytes with a late identity fault",
       [](Json& a) {
         // The new time has the same 20 characters as the old one, so the answer stays at 8193
         // bytes. An occurrence at 10:05:03 lies after the acceptance at 10:05:02, and this must
         // be reported before the size.
         a = correctionOfSize(a, 8193);
         a["occurred_at_utc"] = "2025-03-01T10:05:03Z";
       },
       kCloudF3Identity},
  };
  expectCorrectionCases(cloudF3Answer(), cases, [](const Json& answer) {
    // An oversized answer fails here with the budget error of the canonical encoder, a
    // PosStateError, and not with kCloudF3Invalid.
    OfflineOriginalCloudFiscalReplacementReceipt::fromResponse(answer);
  });
}

// As with the local F3, an answer over the size bound shares this text with a wrong key set or
// head.
const QString kCancelInvalid =
    QStringLiteral("PosFormatError: Exact original cancellation final23 required");
const QString kCancelReference =
    QStringLiteral("PosFormatError: Original cancellation reference required");
const QString kCancelOpaque =
    QStringLiteral("PosFormatError: Opaque cancellation final identity required");
const QString kCancelInteger =
    QStringLiteral("PosFormatError: Safe cancellation final integer required");
const QString kCancelDigest =
    QStringLiteral("PosFormatError: Exact cancellation final digest required");
const QString kCancelDistinct =
    QStringLiteral("PosFormatError: Distinct cancellation originals required");
// One text for all comparisons between the two embedded receipts and the answer. To show which
// comparison failed, a case must leave the other values consistent.
const QString kCancelSourceTime =
    QStringLiteral("PosFormatError: Cancellation final source/time differs");

TEST(OfflineOriginalFiscalCancellationReceipt, DecodesInTheOrderOfItsChecks) {
  // settingIn keeps the pointers it is given. These two point at string literals, so they stay
  // valid for as long as the changes in the table are used.
  const char* cancelled = "fiscal_cancellation_receipt";
  const char* source = "source_fiscal_receipt";
  // The cross-checks do not all demand equality. The record sequence must be higher than the
  // source's 7, but need not follow it directly: 8 and 9 both pass. Ingestion may coincide with
  // that of the source, and acceptance may coincide with the occurrence or the ingestion, but none
  // may be earlier. Instants take at most three fraction digits here, so "10:05:00.0000Z" is
  // refused although it names the same time as the fixture.
  const CorrectionCase cases[] = {
      {"unchanged", [](Json&) {}, kBusinessPassed},
      {"a replacement key as well", setting("replacement_fiscal_operation_key", kCorrectionF3Key),
       kCancelInvalid},
      {"no cancellation receipt", removing("fiscal_cancellation_receipt"), kCancelInvalid},
      {"the replacement operation type", setting("operation_type", "fiscal.replace"),
       kCancelInvalid},
      {"status accepted in capitals", setting("status", "ACCEPTED"), kCancelInvalid},
      {"a scope with a numeric terminal", settingIn("scope", "terminal_no", 1),
       kCorrectionScopeSaved},
      {"a staff number as a list", setting("staff_no", Json::array()), kCancelReference},
      {"an original key with a space", setting("original_fiscal_operation_key", "sale 0001"),
       kCorrectionLocalRef},
      {"an operation key that is no ULID", setting("operation_key", "cancel:0001"), kCancelOpaque},
      {"a receipt reference of 27", setting("receipt_reference", kCorrectionReceiptRef + "1"),
       kCancelOpaque},
      {"operation sequence 0", setting("operation_sequence", 0), kCancelInteger},
      {"an upper-case request fingerprint", setting("request_fingerprint", repeated("2A", 32)),
       kCancelDigest},
      {"a cancellation receipt as text", setting("fiscal_cancellation_receipt", "r"),
       kCancelDistinct},
      {"another local operation id", setting("local_operation_id", kCorrectionOtherUlid),
       kCancelDistinct},
      {"equal original and cancellation keys",
       setting("original_fiscal_operation_key", kCorrectionCancelKey), kCancelDistinct},
      // The embedded receipts, source first.
      {"a source receipt with sequence 0", settingIn(source, "record_sequence", 0),
       kCorrectionCashReceipt},
      {"a cancellation of source kind 2", settingIn(cancelled, "source_kind", 2),
       QStringLiteral("PosFormatError: Exact original kind1 cancellation receipt required")},
      {"a cancellation ingested with four fraction digits",
       settingIn(cancelled, "ingested_at_utc", "2025-03-01T10:05:00.0000Z"), kCorrectionCancelUtc},
      // Cross-checks, in their order.
      {"a source of another installation",
       settingIn(source, "installation_no", kCorrectionOtherUlid), kCancelSourceTime},
      {"a cancellation of another installation",
       settingIn(cancelled, "installation_no", kCorrectionOtherUlid), kCancelSourceTime},
      {"a source of another operation", setting("original_fiscal_operation_key", "sale:0002"),
       kCancelSourceTime},
      {"a cancellation record of another operation",
       [](Json& a) {
         // Both fields move to the same new ULID, so they still agree and pass the
         // distinct-originals check. What fails is the comparison with the operation key inside
         // the cancellation receipt.
         a["cancellation_fiscal_operation_key"] = kCorrectionOtherUlid;
         a["local_operation_id"] = kCorrectionOtherUlid;
       },
       kCancelSourceTime},
      {"a cancellation naming another source",
       settingIn(cancelled, "source_fiscal_operation_key", "sale:0002"), kCancelSourceTime},
      {"a cancellation naming another record hash",
       settingIn(cancelled, "source_record_hash", repeated("AC", 32)), kCancelSourceTime},
      {"a cancellation naming another invoice",
       settingIn(cancelled, "original_invoice_number", "F2-2025-0002"), kCancelSourceTime},
      {"equal record sequences", settingIn(cancelled, "record_sequence", 7), kCancelSourceTime},
      {"an earlier record sequence", settingIn(cancelled, "record_sequence", 6), kCancelSourceTime},
      {"the next record sequence", settingIn(cancelled, "record_sequence", 8), kBusinessPassed},
      {"equal upload numbers", settingIn(cancelled, "upload_no", kOriginalUploadNo),
       kCancelSourceTime},
      {"a cancellation ingested before its source",
       settingIn(cancelled, "ingested_at_utc", "2025-03-01T10:00:00.999Z"), kCancelSourceTime},
      {"a cancellation ingested with its source",
       [](Json& a) {
         // 10:00:01.000 equals the source's 10:00:01, the earliest ingestion allowed. The
         // acceptance at 10:04:00.5 is later than that, so unlike the cloud F3 this receipt does
         // not need the two to be equal. The ingestion may also lie before the occurrence.
         a["fiscal_cancellation_receipt"]["ingested_at_utc"] = "2025-03-01T10:00:01.000Z";
         a["accepted_at_utc"] = "2025-03-01T10:04:00.5Z";
       },
       kBusinessPassed},
      {"an acceptance before the ingestion", setting("accepted_at_utc", "2025-03-01T10:04:59.999Z"),
       kCancelSourceTime},
      {"an acceptance before the occurrence",
       setting("occurred_at_utc", "2025-03-01T10:05:00.001Z"), kCancelSourceTime},
      {"an acceptance at the occurrence", setting("occurred_at_utc", "2025-03-01T10:05:00.000Z"),
       kBusinessPassed},
      {"an acceptance with four fraction digits",
       setting("accepted_at_utc", "2025-03-01T10:05:00.0000Z"), kCorrectionCancelUtc},
      {"an occurrence with four fraction digits",
       setting("occurred_at_utc", "2025-03-01T10:04:00.5000Z"), kCorrectionCancelUtc},
      {"an acceptance in year 0", setting("accepted_at_utc", "0000-03-01T10:05:00Z"),
       kCorrectionCancelUtc},
      {"an acceptance on 30 February", setting("accepted_at_utc", "2025-02-30T10:05:00Z"),
       kCorrectionCancelUtc},
      {"a source fault before an acceptance fault",
       [](Json& a) {
         // The shared upload number breaks the source checks, and "soon" would raise the UTC
         // error. The source error must come first, so the acceptance is read after the receipts
         // have been compared.
         a["fiscal_cancellation_receipt"]["upload_no"] = kOriginalUploadNo;
         a["accepted_at_utc"] = "soon";
       },
       kCancelSourceTime},
      // The answer bound comes after the key set.
      {"8192 compact bytes", [](Json& a) { a = correctionOfSize(a, 8192); }, kBusinessPassed},
      {"8193 compact bytes", [](Json& a) { a = correctionOfSize(a, 8193); }, kCancelInvalid},
  };
  expectCorrectionCases(cancellationAnswerFixture(), cases, [](const Json& answer) {
    OfflineOriginalFiscalCancellationReceipt::fromResponse(answer);
  });
}

// What differs between the three receipts when stored text is read back: the bound in UTF-8 bytes
// and the error for each way the text can fail.
struct CorrectionStoredTexts {
  qint64 bound;
  QString exceeds;
  QString notObject;
  QString notCanonical;
  QString invalid;
};

// Needs a Receipt with fromStored, canonicalJson and values. The answer passed in must be valid,
// because the other forms are derived from it and each should have one reason to fail.
template <typename Receipt>
void expectCorrectionStoredForms(const Json& answer, const CorrectionStoredTexts& texts) {
  const QString canonical = correctionCanonical(answer);
  QString spaced = canonical;
  // The first colon follows the first key, so the space falls between tokens and the value stays
  // the same. Stored text must match its canonical spelling byte for byte, not just parse to an
  // equal value.
  spaced.replace(spaced.indexOf(u':'), 1, QStringLiteral(": "));
  const auto bound = static_cast<qsizetype>(texts.bound);
  using Case = StoredReceiptCase;
  // Size is checked before parsing: text of x at the bound gets as far as the JSON error, and one
  // more character raises the bound error. The last row has fewer characters than the bound but
  // two bytes for each: for 8192 that is 4097 characters and 8194 bytes. The row with version 2 is
  // canonical, so its error shows that stored text goes through the checks of an answer again.
  const Case cases[] = {
      {"canonical", canonical, kBusinessPassed},
      {"a key moved first", textWithKeyFirst(readFiscalJson(canonical), "version"),
       texts.notCanonical},
      {"a space after a colon", spaced, texts.notCanonical},
      {"a valid answer in the service's order", QString::fromStdString(answer.dump()),
       texts.notCanonical},
      {"canonical but no longer accepted",
       correctionCanonical(correctionChanged(answer, setting("version", 2))), texts.invalid},
      {"not JSON", QStringLiteral("{\"version\":"), kCorrectionMalformed},
      {"a list", QStringLiteral("[]"), texts.notObject},
      {"the bound of anything", QString(bound, u'x'), kCorrectionMalformed},
      {"one byte over the bound", QString(bound + 1, u'x'), texts.exceeds},
      {"over the bound in UTF-8 alone", QString(bound / 2 + 1, QChar(0xe9)), texts.exceeds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { Receipt::fromStored(c.stored); }), c.expected);
  }
  // Restoring must keep the exact text, so that it can be stored and read again without a change.
  const Receipt restored = Receipt::fromStored(canonical);
  EXPECT_EQ(restored.canonicalJson(), canonical);
  Json values = restored.values();
  EXPECT_EQ(values, readFiscalJson(canonical));
  // Changes the object obtained from the receipt, then asks the receipt again. The status must
  // still be "accepted", or the values would no longer match the canonical text.
  values["status"] = "changed";
  EXPECT_EQ(restored.values().at("status"), "accepted");
}

// Bounds and texts are given per receipt: the local F3 may have 12288 bytes and the other two
// 8192. For the cloud F3 the error for oversized stored text differs from the budget error that an
// oversized answer raises.
TEST(OfflineOriginalFiscalCorrectionReceipts, StoredFormsPairWithTheirText) {
  {
    SCOPED_TRACE("local F3");
    expectCorrectionStoredForms<OfflineOriginalFiscalReplacementReceipt>(
        localF3Answer(),
        {12288, QStringLiteral("PosFormatError: Original F3 receipt exceeds bound"),
         QStringLiteral("PosFormatError: Original F3 receipt is not an object"),
         QStringLiteral("PosFormatError: Original F3 receipt is not canonical"), kLocalF3Invalid});
  }
  {
    SCOPED_TRACE("cloud F3");
    expectCorrectionStoredForms<OfflineOriginalCloudFiscalReplacementReceipt>(
        cloudF3Answer(),
        {8192, QStringLiteral("PosFormatError: Cloud F3 final receipt exceeds bounds"),
         QStringLiteral("PosFormatError: Cloud F3 final receipt is not an object"),
         QStringLiteral("PosFormatError: Cloud F3 final receipt is not canonical"),
         kCloudF3Invalid});
  }
  {
    SCOPED_TRACE("cancellation");
    expectCorrectionStoredForms<OfflineOriginalFiscalCancellationReceipt>(
        cancellationAnswerFixture(),
        {8192, QStringLiteral("PosFormatError: Cancellation final receipt exceeds bound"),
         QStringLiteral("PosFormatError: Cancellation final receipt must be an object"),
         QStringLiteral("PosFormatError: Cancellation final receipt is not canonical"),
         kCancelInvalid});
  }
}

// The embedded receipts are compared as canonical text, so a field dropped or altered by their own
// decoders would show. The cancellation is compared with its fixture directly, which also shows
// that it is not mistaken for the source receipt beside it.
TEST(OfflineOriginalFiscalCorrectionReceipts, ReadTheirEmbeddedReceipts) {
  EXPECT_EQ(OfflineOriginalFiscalReplacementReceipt::fromResponse(localF3Answer())
                .fiscalReceipt()
                .encoded(),
            correctionCanonical(localF3Answer().at("fiscal_receipt")));
  EXPECT_EQ(OfflineOriginalCloudFiscalReplacementReceipt::fromResponse(cloudF3Answer())
                .fiscalReceipt()
                .encoded(),
            correctionCanonical(cloudF3Answer().at("fiscal_receipt")));
  EXPECT_EQ(OfflineOriginalFiscalCancellationReceipt::fromResponse(cancellationAnswerFixture())
                .fiscalCancellationReceipt()
                .encoded(),
            correctionCanonical(cancellationIngested()));
}

}  // namespace
}  // namespace pos::test
