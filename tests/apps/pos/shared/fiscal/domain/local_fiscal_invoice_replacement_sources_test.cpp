// The requests that verify the source of an F2's replacement, from the cloud service or from an
// original cash sale, and the verified sources with their plans.
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/replacement_source_fixture.h"

namespace pos::test::invoice_replacement_sources_test {
namespace {

// Checks two requests for the source of an F2's replacement, one through a cloud claim and one
// through an original cash sale, and the sources built from the answers. A request is a snapshot
// that checks its parts and keeps one canonical JSON text. The answer goes to fromCore as text
// together with its request, and the plan inside it is checked against what that request asked.
// Errors are compared as whole texts, exception name and message, so both the wording and the
// order of the checks are fixed here. The tables of cases name one or two changes to a valid
// fixture, so a failure points at the part that was changed.
const QString kSourcesObject = QStringLiteral("PosFormatError: Cloud replacement object required");
const QString kSourcesFields =
    QStringLiteral("PosFormatError: Unexpected cloud replacement fields");
// One message serves a text that is empty, too long in UTF-8 bytes, of another JSON type, or
// broken by a lone surrogate. A number or null is refused rather than converted to text.
const QString kSourcesText = QStringLiteral("PosFormatError: Invalid cloud replacement text");
// Length and letter case both matter, and the case depends on the field: source and evidence
// fingerprints and the request nonce are refused in capitals, a record hash in lower case.
const QString kSourcesDigest =
    QStringLiteral("PosFormatError: Invalid cloud replacement fingerprint");
// A record sequence is refused at 0 and at 2^53 = 9007199254740992, where a double stops telling
// neighbouring integers apart. A number written as a text gets this same error, since nothing is
// parsed out of a string.
const QString kSourcesInteger = QStringLiteral("PosFormatError: Invalid cloud replacement integer");
// The instants take a real calendar date, at most three fraction digits and a final Z. An offset
// of +00:00 is refused although it names the same moment, so an instant cannot arrive in two
// spellings of its zone.
const QString kInstant = QStringLiteral("PosFormatError: Trusted millisecond UTC instant required");
// Covers the list as a whole: it must be an array of one to eight keys. A fault inside a key is
// reported with the object and field messages instead.
const QString kKeys = QStringLiteral("PosFormatError: Independent trusted fiscal keys required");
// The plan version must be the number 1; both 2 and the text "1" end here.
const QString kBinding =
    QStringLiteral("PosFormatError: Portable replacement plan binding required");
// Raised when parts that are well formed by themselves do not belong together, such as a current
// authorization for S002 or for terminal T2.
const QString kDiffers = QStringLiteral("PosFormatError: Independent current authority differs");
// This one comes from the rules of the replacement request itself, which the cloud request applies
// to the part it carries.
const QString kSourcesExactF2 = QStringLiteral("PosFormatError: Exact ordinary F2 source required");
// Raised while the canonical text is built, for any number held as a real, even one with a whole
// value such as 11.0.
const QString kSourcesFractional =
    QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values");
// The budget is for the whole canonical text, so a single long field can use it up before any
// field rule is applied.
const QString kSourcesBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
// The message after the name is empty, so these cases fix only the kind of error: a value of the
// wrong type, or none at all, where a text or a plan is read.
const QString kSourcesType = QStringLiteral("PosTypeError: ");

// Copies one key `count` times. Eight equal keys are accepted, so the limit is on the length of
// the list and repeated keys are not refused. A count of 0 would give the empty array.
Json trustedKeys(int count) {
  Json keys = Json::array();
  for (int i = 0; i < count; ++i) keys.push_back(cloudTrustedKeysFixture("k")[0]);
  return keys;
}

// A text of `count` copies of a character, in UTF-8.
std::string repeated(const char* utf8, int count) {
  // The count is of characters while the limits are in bytes. 5462 euro signs of three bytes make
  // 16386, over the 16384 of an envelope; 50 letters of two bytes make exactly the 100 a document
  // number may have, and 51 make 102.
  std::string out;
  for (int i = 0; i < count; ++i) out += utf8;
  return out;
}

// The order the last cases prove: first the canonical text, with its real numbers and its budget;
// then the format of the claim and its authority; then the agreement of the current authorization;
// and last the rules of the replacement. With a total of 0 and staff S002 the answer is therefore
// that the authority differs, not that the F2 is wrong.
TEST(FiscalCloudInvoiceReplacementSnapshot, ChecksEveryPartInOrder) {
  // Half of a surrogate pair, which no valid text can hold. It is built from a QString because a
  // UTF-16 string can carry it, and then appended to an otherwise good claim number.
  const std::string loneSurrogate = fiscalUtf8(QString(QChar(0xD800)));
  // A case has a name, the changes by JSON pointer and the expected error; kFiscalJsonRemoved
  // takes the field out instead of setting it. Limits are tested on both sides, as with 16384 and
  // 16385 bytes. The production case changes the environment in both scopes at once, so that the
  // claim and the current authorization still agree.
  const FiscalChangeCase cases[] = {
      {"as the service claims it", {}, kFiscalNoError},
      // The trusted keys.
      {"eight keys", {{"/trusted_keys", trustedKeys(8)}}, kFiscalNoError},
      {"nine keys", {{"/trusted_keys", trustedKeys(9)}}, kKeys},
      {"no key", {{"/trusted_keys", Json::array()}}, kKeys},
      {"keys as an object", {{"/trusted_keys", Json::object()}}, kKeys},
      {"a key with an extra field", {{"/trusted_keys/0/algorithm", "Ed25519"}}, kSourcesFields},
      {"a key without its origin",
       {{"/trusted_keys/0/server_origin", kFiscalJsonRemoved}},
       kSourcesFields},
      {"a key that is a text", {{"/trusted_keys/0", "k"}}, kSourcesObject},
      // The envelope, bound in UTF-8 bytes.
      {"an envelope of 16384 bytes", {{"/envelope", std::string(16384, 'e')}}, kFiscalNoError},
      {"an envelope of 16385 bytes", {{"/envelope", std::string(16385, 'e')}}, kSourcesText},
      {"an envelope of 5462 euro signs", {{"/envelope", repeated("€", 5462)}}, kSourcesText},
      {"an empty envelope", {{"/envelope", ""}}, kSourcesText},
      // The claim.
      {"a claim that is a list", {{"/expected", Json::array()}}, kSourcesObject},
      {"a claim with an extra field", {{"/expected/note", "x"}}, kSourcesFields},
      {"a claim without its authority",
       {{"/expected/authority", kFiscalJsonRemoved}},
       kSourcesFields},
      {"a claim scope with a ninth key",
       {{"/expected/scope/extra", "x"}},
       QStringLiteral("PosFormatError: Invalid saved fiscal scope")},
      {"a claim scope over http",
       {{"/expected/scope/server_origin", "http://api.example.test"}},
       QStringLiteral("PosStateError: Invalid fiscal installation scope")},
      {"a claim number of 26 bytes",
       {{"/expected/claim_no", std::string(26, 'C')}},
       kFiscalNoError},
      {"a claim number of 27 bytes", {{"/expected/claim_no", std::string(27, 'C')}}, kSourcesText},
      {"a claim number in blanks, kept as it is",
       {{"/expected/claim_no", "  C  "}},
       kFiscalNoError},
      {"a claim number with a lone surrogate",
       {{"/expected/claim_no", "C" + loneSurrogate}},
       kSourcesText},
      {"an empty claim number", {{"/expected/claim_no", ""}}, kSourcesText},
      {"a numeric command key", {{"/expected/command_key", 1}}, kSourcesText},
      {"a command key of 161 bytes",
       {{"/expected/command_key", std::string(161, 'k')}},
       kSourcesText},
      {"an upper-case source fingerprint",
       {{"/expected/source_fingerprint", std::string(64, 'A')}},
       kSourcesDigest},
      {"a short plan fingerprint",
       {{"/expected/portable_plan_fingerprint", std::string(63, '7')}},
       kSourcesDigest},
      {"plan version 2", {{"/expected/portable_plan_version", 2}}, kBinding},
      {"plan version as a text", {{"/expected/portable_plan_version", "1"}}, kBinding},
      {"a qualification on 30 February",
       {{"/expected/qualified_at_utc", "2025-02-30T09:00:00Z"}},
       kInstant},
      {"a validity with microseconds",
       {{"/expected/valid_until_utc", "2025-03-02T10:00:00.500000Z"}},
       kInstant},
      {"a validity at +00:00",
       {{"/expected/valid_until_utc", "2025-03-02T10:00:00+00:00"}},
       kInstant},
      // The replaced F2 as the service holds it.
      {"an original with an extra field", {{"/expected/original/series", "T1"}}, kSourcesFields},
      {"an original that is a text", {{"/expected/original", "FD-1"}}, kSourcesObject},
      {"a document number of 101 bytes",
       {{"/expected/original/document_no", std::string(101, 'D')}},
       kSourcesText},
      {"a document number of 50 two-byte letters",
       {{"/expected/original/document_no", repeated("é", 50)}},
       kFiscalNoError},
      {"a document number of 51 two-byte letters",
       {{"/expected/original/document_no", repeated("é", 51)}},
       kSourcesText},
      {"an empty record reference", {{"/expected/original/record_reference", ""}}, kSourcesText},
      {"a lower-case record hash",
       {{"/expected/original/record_hash", std::string(64, 'a')}},
       kSourcesDigest},
      {"record sequence 0", {{"/expected/original/record_sequence", 0}}, kSourcesInteger},
      {"record sequence 2^53",
       {{"/expected/original/record_sequence", 9007199254740992}},
       kSourcesInteger},
      {"record sequence as a text", {{"/expected/original/record_sequence", "7"}}, kSourcesInteger},
      {"a subsanation of one letter", {{"/expected/original/subsanation", "S"}}, kFiscalNoError},
      {"a subsanation of two letters", {{"/expected/original/subsanation", "SS"}}, kSourcesText},
      {"a previous rejection that is null",
       {{"/expected/original/previous_rejection", nullptr}},
       kSourcesText},
      // The issuing authority.
      {"an authority with an extra field", {{"/expected/authority/scope", "x"}}, kSourcesFields},
      {"a credential path of 31 bytes",
       {{"/expected/authority/credential_path", std::string(31, 'p')}},
       kSourcesText},
      {"credential revision 0", {{"/expected/authority/credential_revision", 0}}, kSourcesInteger},
      {"a mandate",
       {{"/expected/authority/mandate_no", "M-1"}, {"/expected/authority/mandate_revision", 3}},
       kFiscalNoError},
      {"mandate revision -1", {{"/expected/authority/mandate_revision", -1}}, kSourcesInteger},
      {"an upper-case evidence fingerprint",
       {{"/expected/authority/evidence_fingerprint", std::string(64, 'F')}},
       kSourcesDigest},
      {"an empty core version", {{"/expected/authority/core_version", ""}}, kSourcesText},
      {"an authority valid until a local time",
       {{"/expected/authority/valid_until_utc", "2025-12-31T23:59:59"}},
       kInstant},
      // The current authorization.
      {"a current authorization with an extra field",
       {{"/current_authorization/grant", "x"}},
       kSourcesFields},
      {"a current envelope of 16385 bytes",
       {{"/current_authorization/envelope", std::string(16385, 'e')}},
       kSourcesText},
      {"no current key", {{"/current_authorization/trusted_keys", Json::array()}}, kKeys},
      {"a current expectation without its nonce",
       {{"/current_authorization/expected/request_nonce", kFiscalJsonRemoved}},
       kSourcesFields},
      {"a current scope of another kind",
       {{"/current_authorization/expected/scope", "worked"}},
       QStringLiteral("PosFormatError: Invalid saved fiscal scope")},
      {"a current staff number of 101 bytes",
       {{"/current_authorization/expected/staff_no", std::string(101, 'S')}},
       kSourcesText},
      {"an upper-case nonce",
       {{"/current_authorization/expected/request_nonce", std::string(64, 'A')}},
       kSourcesDigest},
      {"boot count -1", {{"/current_authorization/expected/boot_count", -1}}, kSourcesInteger},
      {"elapsed milliseconds as a text",
       {{"/current_authorization/expected/elapsed_millis", "1500"}},
       kSourcesInteger},
      {"the current authorization of S002",
       {{"/current_authorization/expected/staff_no", "S002"}},
       kDiffers},
      {"the current authorization of terminal T2",
       {{"/current_authorization/expected/scope/terminal_no", "T2"}},
       kDiffers},
      {"the current scope in the claim's key order",
       {{"/current_authorization/expected/scope", workedScope().toJson()}},
       kFiscalNoError},
      // The trusted time and the replacement.
      {"now without a fraction", {{"/now_utc", "2025-03-02T09:30:00Z"}}, kFiscalNoError},
      {"now with four fraction digits", {{"/now_utc", "2025-03-02T09:30:00.0000Z"}}, kInstant},
      {"a replacement that is a list", {{"/replacement", Json::array()}}, kSourcesObject},
      {"a replacement of an F2 of total 0",
       {{"/replacement/original_document/total_minor", 0}},
       kSourcesExactF2},
      {"a production claim",
       {{"/expected/scope/environment", "production"},
        {"/current_authorization/expected/scope/environment", "production"}},
       kFiscalNoError},
      // What fails first.
      {"total 0 and another staff member",
       {{"/replacement/original_document/total_minor", 0},
        {"/current_authorization/expected/staff_no", "S002"}},
       kDiffers},
      {"total 0 and a bad validity",
       {{"/replacement/original_document/total_minor", 0},
        {"/expected/authority/valid_until_utc", "soon"}},
       kInstant},
      {"a fractional number and a bad claim",
       {{"/replacement/original_document/total_minor", 11.5}, {"/expected/claim_no", ""}},
       kSourcesFractional},
      {"a text beyond the budget",
       {{"/replacement/recipient/name", std::string(524288, 'n')}, {"/expected/claim_no", ""}},
       kSourcesBudget},
  };
  // The snapshot is thrown away, because here only the error of its construction counts.
  expectFiscalChangeCases(cloudReplacementFixture(), cases,
                          [](const Json& parts) { cloudReplacementSnapshotOf(parts); });
}

// Fixes the exact text of the request. Whatever compares or hashes that text depends on it, so a
// renamed key or another order is a change of protocol and not of layout.
TEST(FiscalCloudInvoiceReplacementSnapshot, KeepsTheCanonicalRequest) {
  const FiscalCloudInvoiceReplacementSnapshot snapshot =
      cloudReplacementSnapshotOf(cloudReplacementFixture());
  // Reading the text back and writing it again must give the same bytes; this shows that the kept
  // text is already in its canonical form.
  const Json kept = readFiscalJson(snapshot.encoded());
  EXPECT_EQ(snapshot.encoded(), fiscalCanonicalJson(kept, kFiscalCloudReplacementBudget));
  // Version and protocol are part of the kept text itself, so it tells by itself which kind of
  // request it is.
  EXPECT_EQ(kept["version"], 1);
  EXPECT_EQ(kept["protocol"], "cloud_invoice_replacements_v1");
  // Keys in UTF-16 order at every level.
  EXPECT_TRUE(snapshot.encoded().startsWith(
      QStringLiteral(R"({"current_authorization":{"envelope":"{\")")));
  // Sorting places now_utc, protocol and replacement side by side, and the order goes on inside
  // replacement, where original_document comes first and its own first key is currency.
  EXPECT_TRUE(snapshot.encoded().contains(QStringLiteral(
      R"(,"now_utc":"2025-03-02T09:30:00.000Z","protocol":"cloud_invoice_replacements_v1",)"
      R"("replacement":{"original_document":{"currency":"EUR",)")));
  // The list of trusted keys closes just before version, the last key in the order.
  EXPECT_TRUE(snapshot.encoded().endsWith(QStringLiteral(R"(}],"version":1})")));
  // The current scope was written in reverse; kept, it is sorted like the claim's.
  EXPECT_EQ(fiscalCanonicalJson(kept["current_authorization"]["expected"]["scope"]),
            workedScope().canonicalJson());
  // The nested request comes back with its content unchanged, so a plan can later be checked
  // against the same values that were sent.
  EXPECT_EQ(fiscalCanonicalJson(snapshot.replacementSnapshot().replacement()),
            fiscalCanonicalJson(replacementRequestFixture()));
}

// A verified cloud source over the plan of the replacement fixture.
Json cloudValuesFixture() {
  // The plan must fit replacementRequestFixture, which the cloud request carries; otherwise
  // fromCore refuses these values before anything can be read from them.
  return {{"claim_no", "01JAQZ00000000000000CLAIM1"},
          {"current_authorization_fingerprint", std::string(64, 'c')},
          {"plan", replacementPlanFixture()}};
}

TEST(FiscalCloudInvoiceReplacementSource, KeepsTheValuesAndTheCheckedPlan) {
  const FiscalCloudInvoiceReplacementSnapshot snapshot =
      cloudReplacementSnapshotOf(cloudReplacementFixture());
  // The text is indented on purpose. The next check expects canonical JSON, so it would fail if
  // fromCore kept its input as received.
  const FiscalCloudInvoiceReplacementSource source = FiscalCloudInvoiceReplacementSource::fromCore(
      QString::fromStdString(cloudValuesFixture().dump(1)), snapshot);
  // The values get the budget of 524288 bytes, while the plan alone is compared below under the
  // default of fiscalCanonicalJson.
  EXPECT_EQ(source.encoded(), fiscalCanonicalJson(cloudValuesFixture(), 524288));
  EXPECT_EQ(source.currentAuthorizationFingerprint(), QString(64, u'c'));
  EXPECT_EQ(source.values()["claim_no"], "01JAQZ00000000000000CLAIM1");
  EXPECT_EQ(source.plan().encoded(), fiscalCanonicalJson(replacementPlanFixture()));

  // The plan is judged against the request and not just for its shape: 87654321X is a well-formed
  // identifier, but it is not the recipient asked for. The real number sits in an added field and
  // is still refused, since the canonical text covers all the values.
  const FiscalChangeCase cases[] = {
      {"no fingerprint",
       {{"/current_authorization_fingerprint", kFiscalJsonRemoved}},
       kSourcesType},
      {"a numeric fingerprint", {{"/current_authorization_fingerprint", 1}}, kSourcesType},
      {"no plan", {{"/plan", kFiscalJsonRemoved}}, kSourcesType},
      {"a plan for another recipient",
       {{"/plan/document/recipient_identifier", "87654321X"}},
       QStringLiteral("PosFormatError: Native replacement changed recipient choice")},
      {"a plan as a text",
       {{"/plan", "plan"}},
       QStringLiteral("PosFormatError: Invalid replacement protocol fields")},
      {"a real number", {{"/rate", 0.5}}, kSourcesFractional},
  };
  // The snapshot is shared by the cases and stays as it is; only the answer changes from one to
  // the next.
  expectFiscalChangeCases(cloudValuesFixture(), cases, [&snapshot](const Json& values) {
    FiscalCloudInvoiceReplacementSource::fromCore(QString::fromStdString(values.dump()), snapshot);
  });
  // An array is valid JSON but not an object, and it is refused as such before any field is looked
  // up.
  EXPECT_EQ(raised([&] {
              FiscalCloudInvoiceReplacementSource::fromCore(QStringLiteral("[]"), snapshot);
            }),
            kSourcesObject);
}

// This request is far more lenient than the cloud one: it fixes key order, number type and size,
// and leaves the meaning of its parts unchecked.
TEST(FiscalOriginalCashInvoiceReplacementSnapshot, ChecksOnlyWhatCanonicalJsonRequires) {
  const Json replacement = originalCashReplacementFixture(QStringLiteral("e"));
  const FiscalOriginalCashInvoiceReplacementSnapshot snapshot(
      workedScope(), workedKeys(), originalCashRecordFixture(), originalCashFactsFixture(),
      replacement);
  // The same values in another key order give the same text.
  Json reversedCash = Json::object();
  const Json cash = originalCashFactsFixture();
  // Fills the object from the last key to the first, so that the equality below rests on the
  // sorting and not on the order of insertion.
  for (auto it = cash.rbegin(); it != cash.rend(); ++it) reversedCash[it.key()] = it.value();
  EXPECT_EQ(FiscalOriginalCashInvoiceReplacementSnapshot(
                workedScope(), workedKeys(), originalCashRecordFixture(), reversedCash, replacement)
                .encoded(),
            snapshot.encoded());
  const Json kept = readFiscalJson(snapshot.encoded());
  EXPECT_EQ(kept["protocol"], "original_fiscal_replacements_v1");
  EXPECT_EQ(kept["version"], 1);
  EXPECT_EQ(fiscalCanonicalJson(kept["scope"]), workedScope().canonicalJson());
  // The original record stays a text within the JSON and is not unpacked into an object, so its
  // own spelling survives.
  EXPECT_EQ(kept["original_record_json"], fiscalUtf8(originalCashRecordFixture()));
  EXPECT_TRUE(snapshot.encoded().startsWith(QStringLiteral(R"({"cash":{"amount_minor":1100,)")));

  // Nothing else is checked here: an empty cash object passes.
  EXPECT_EQ(raised([&] {
              FiscalOriginalCashInvoiceReplacementSnapshot(workedScope(), Json::array(), QString(),
                                                           Json::object(), Json());
            }),
            kFiscalNoError);
  Json fractional = originalCashFactsFixture();
  // 11.0 has no fraction, but it is stored as a real. The check looks at the type of the number
  // and not at its value.
  fractional["amount_minor"] = 11.0;
  EXPECT_EQ(raised([&] {
              FiscalOriginalCashInvoiceReplacementSnapshot(workedScope(), workedKeys(),
                                                           originalCashRecordFixture(), fractional,
                                                           replacement);
            }),
            kSourcesFractional);
  // The record alone has 524288 characters, so its quotes and the other fields put the text over
  // the budget.
  EXPECT_EQ(raised([&] {
              FiscalOriginalCashInvoiceReplacementSnapshot(
                  workedScope(), workedKeys(), QString(524288, u'r'), cash, replacement);
            }),
            kSourcesBudget);
}

// Here the plan is checked against a plain replacement request, not against the cash snapshot of
// the test above.
TEST(FiscalOriginalCashInvoiceReplacementSource, KeepsTheValuesAndTheCheckedPlan) {
  const FiscalInvoiceReplacementSnapshot request(QStringLiteral("test"),
                                                 replacementRequestFixture());
  const Json values{{"source_fingerprint", std::string(64, 'e')},
                    {"replacement_grant_fingerprint", std::string(64, 'a')},
                    {"plan", replacementPlanFixture()}};
  const FiscalOriginalCashInvoiceReplacementSource source =
      FiscalOriginalCashInvoiceReplacementSource::fromCore(QString::fromStdString(values.dump()),
                                                           request);
  EXPECT_EQ(source.encoded(), fiscalCanonicalJson(values, 524288));
  EXPECT_EQ(source.sourceFingerprint(), QString(64, u'e'));
  EXPECT_EQ(source.values()["replacement_grant_fingerprint"], std::string(64, 'a'));
  // The plan holds the identifier as 12345678Z where the request has es-12345678z. The check of
  // the recipient must accept that normalised form and still refuse another identifier.
  EXPECT_EQ(source.plan().document()["recipient_identifier"], "12345678Z");

  // The money must match to the unit: a total of 1101 is refused although the rest of the plan is
  // unchanged.
  const FiscalChangeCase cases[] = {
      {"no source fingerprint", {{"/source_fingerprint", kFiscalJsonRemoved}}, kSourcesType},
      {"a source fingerprint in a list", {{"/source_fingerprint", Json::array()}}, kSourcesType},
      {"no plan", {{"/plan", kFiscalJsonRemoved}}, kSourcesType},
      {"a plan with another total",
       {{"/plan/document/total_minor", 1101}},
       QStringLiteral("PosFormatError: Native replacement changed original money")},
  };
  expectFiscalChangeCases(values, cases, [&](const Json& changed) {
    FiscalOriginalCashInvoiceReplacementSource::fromCore(QString::fromStdString(changed.dump()),
                                                         request);
  });
  // Unlike the cloud source, this one reports an array as a type error, with no message about an
  // object. The two are not interchangeable for a caller that compares error texts.
  EXPECT_EQ(raised([&] {
              FiscalOriginalCashInvoiceReplacementSource::fromCore(QStringLiteral("[1]"), request);
            }),
            kSourcesType);
}

}  // namespace
}  // namespace pos::test::invoice_replacement_sources_test
