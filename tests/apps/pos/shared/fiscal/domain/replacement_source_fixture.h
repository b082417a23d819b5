// Valid replacement source requests for the F2 of the replacement fixture: the cloud service's
// claim on it, issued for the worked scope by S001, with S001's current authorization under the
// worked grant; and the F2 as an original cash sale's record.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_grant_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"

namespace pos::test {

// Trusted key objects in the form the cloud request lists them.
inline nlohmann::ordered_json cloudTrustedKeysFixture(const char* keyId) {
  // Only the key id differs between callers, so the claim's and the authorization's key lists are
  // otherwise equal. The validity window runs through all of 2025 and so holds the request's time,
  // 2025-03-02T09:30. The innermost pairs need their own brace level: with one level less, `array`
  // would build six two-element lists instead of one key object.
  return nlohmann::ordered_json::array({{{"key_id", keyId},
                                         {"public_key", "MCowBQYDK2VwAyEA"},
                                         {"server_origin", "https://api.example.test"},
                                         {"environment", "test"},
                                         {"not_before_utc", "2025-01-01T00:00:00.000Z"},
                                         {"not_after_utc", "2026-01-01T00:00:00.000Z"}}});
}

// The claim the request expects. Each fingerprint repeats a digit of its own, so two swapped
// fields show up in a comparison. The command key holds the claim number after its prefix as a
// separate literal, so both change together. The claim runs from 09:00 to 10:00:00.5 on
// 2025-03-02, and its times are written with no, one or three fraction digits, so they have to be
// compared as instants and not as texts.
inline nlohmann::ordered_json cloudClaimFixture() {
  return {{"scope", workedScope().toJson()},
          {"claim_no", "01JAQZ00000000000000CLAIM1"},
          {"original",
           {{"document_no", "FD-1"},
            {"issuer_tax_identifier", "B12345678"},
            {"invoice_number", "T1-2025-000001"},
            {"issued_date", "2025-03-01"},
            {"installation_no", "CLOUD-1"},
            {"record_reference", "01JAQZ0000000000000000REC1"},
            {"record_hash", std::string(64, 'A')},
            {"record_sequence", 7},
            {"subsanation", ""},
            {"previous_rejection", ""}}},
          {"source_fingerprint", std::string(64, '1')},
          {"source_control_fingerprint", std::string(64, '2')},
          {"archive_fingerprint", std::string(64, '3')},
          {"acceptance_evidence_fingerprint", std::string(64, '4')},
          {"recipient_fingerprint", std::string(64, '5')},
          {"request_fingerprint", std::string(64, '6')},
          {"portable_plan_fingerprint", std::string(64, '7')},
          {"staff_no", "S001"},
          {"command_key", "cloud-replace:01JAQZ00000000000000CLAIM1"},
          {"portable_plan_version", 1},
          {"authority",
           {{"credential_path", "merchant_certificate"},
            {"credential_revision", 1},
            {"mandate_no", ""},
            {"mandate_revision", 0},
            {"evidence_fingerprint", std::string(64, '8')},
            {"declaration_version", "1"},
            {"core_version", "2.4.0"},
            {"valid_until_utc", "2025-12-31T23:59:59.999Z"}}},
          {"qualified_at_utc", "2025-03-02T09:00:00Z"},
          {"valid_until_utc", "2025-03-02T10:00:00.5Z"}};
}

// The current authorization of S001, its scope written in another key order than the claim's.
inline nlohmann::ordered_json cloudCurrentAuthorizationFixture() {
  // This has to be an `ordered_json`, which keeps the order of insertion; a plain `json` would
  // sort the keys and undo the reversal.
  nlohmann::ordered_json scope = nlohmann::ordered_json::object();
  // One named copy, because `rbegin` and `rend` must belong to the same object; two calls of
  // `toJson` would give iterators of two different ones.
  const nlohmann::ordered_json written = workedScope().toJson();
  // Members a, b, c are written as c, b, a. Names and values stay those of the claim's scope, so a
  // check by member accepts the pair while a comparison of the dumped texts does not.
  for (auto it = written.rbegin(); it != written.rend(); ++it) scope[it.key()] = it.value();
  // The scope and S001 must stay those of the claim, as both describe the same member of staff.
  // The key id is another one than that of the claim's envelope.
  return {{"envelope", envelopeText(workedGrantFacts()).toStdString()},
          {"trusted_keys", cloudTrustedKeysFixture("fiscal-authorization-1")},
          {"expected",
           {{"scope", scope},
            {"staff_no", "S001"},
            {"request_nonce", kWorkedNonce},
            {"boot_count", 3},
            {"elapsed_millis", 1500}}}};
}

// The six parts of the request, as the constructor takes them.
inline nlohmann::ordered_json cloudReplacementFixture() {
  // The envelope is JSON kept as a text, not a nested object. The time lies half an hour after the
  // claim's start and half an hour before its end at 10:00:00.5; moving it past either end makes
  // the request one outside its claim. A test can change a single part here and hand the result to
  // `cloudReplacementSnapshotOf`, which looks the parts up by these names.
  return {{"envelope", "{\"claim\":\"signed by the service\"}"},
          {"trusted_keys", cloudTrustedKeysFixture("cloud-replacement-1")},
          {"expected", cloudClaimFixture()},
          {"replacement", replacementRequestFixture()},
          {"current_authorization", cloudCurrentAuthorizationFixture()},
          {"now_utc", "2025-03-02T09:30:00.000Z"}};
}

// Builds the snapshot from the parts by name, so a test can alter one without repeating the rest.
// A missing part throws from `at` before the constructor runs.
inline FiscalCloudInvoiceReplacementSnapshot cloudReplacementSnapshotOf(
    const nlohmann::ordered_json& parts) {
  // Captures by reference, which is enough as it is only called while the arguments below are
  // built. A part that is not a string throws from `get`.
  const auto text = [&parts](const char* key) {
    return fiscalText(parts.at(key).get<std::string>());
  };
  return FiscalCloudInvoiceReplacementSnapshot(text("envelope"), parts.at("trusted_keys"),
                                               parts.at("expected"), parts.at("replacement"),
                                               parts.at("current_authorization"), text("now_utc"));
}

// The F2 record of an original cash sale, as the repository reads it out.
inline QString originalCashRecordFixture() {
  // The request is const, so `[]` adds nothing, but it does not check for a missing key either:
  // the three `original_` members read below must exist in the replacement fixture.
  const nlohmann::ordered_json request = replacementRequestFixture();
  const nlohmann::ordered_json projection{{"operation", "issue"},
                                          {"document", request["original_document"]},
                                          {"invoice_snapshot", request["original_invoice"]},
                                          {"tax_summaries", request["original_tax_summaries"]}};
  // The projection goes in as a canonical text inside the outer canonical text, so a reader has to
  // parse twice. The operation is "issue" at both levels. The operation key and the source fact
  // reference are the fiscal operation key and the payment number that `originalCashFactsFixture`
  // gives by default, which ties the record to its payment.
  return fiscalCanonicalJson({{"version", 1},
                              {"installation_no", "I1"},
                              {"record_sequence", 1},
                              {"operation_key", "sale:F2"},
                              {"source_fact_reference", "01JAQZ0000000000000000PAY1"},
                              {"record_hash", std::string(64, 'A')},
                              {"content_fingerprint", std::string(64, 'd')},
                              {"snapshot_json", fiscalCanonicalJsonUtf8(projection, 262144)},
                              {"operation", "issue"}},
                             262144);
}

// The cash payment behind it (behind the sale of `fiscalOperationKey`).
inline nlohmann::ordered_json originalCashFactsFixture(const char* fiscalOperationKey = "sale:F2") {
  // The sums agree: 2000 tendered less 900 change leaves the 1100 paid, with no tip. Another
  // operation key than "sale:F2" gives a payment that still has the record's payment number but
  // points to another sale.
  return {{"operation_key", "cash:1"},
          {"fiscal_operation_key", fiscalOperationKey},
          {"payment_no", "01JAQZ0000000000000000PAY1"},
          {"amount_minor", 1100},
          {"tip_minor", 0},
          {"tendered_minor", 2000},
          {"change_minor", 900},
          {"currency", "EUR"}};
}

// The replacement command under the worked grant of S001, for the fixture's recipient.
inline nlohmann::ordered_json originalCashReplacementFixture(const QString& envelope) {
  // The envelope comes from the caller while the expectation is fixed, so a test can pair it with
  // one that does not fit. The recipient is copied out of the temporary request before that is
  // destroyed at the end of the statement.
  return {{"operation_key", "replace:1"},
          {"fiscal_operation_key", "replace:F3"},
          {"envelope", fiscalUtf8(envelope)},
          {"expected", workedExpectation().toJson()},
          {"recipient", replacementRequestFixture()["recipient"]}};
}

}  // namespace pos::test
