// The stored intent of a prepayment rounding: the request's checks in their order, the intent's
// binding to scope and control type, and the exact preparation instant.
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"

#include <functional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/business/domain/original_intent_test_cases.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Baseline request that the accepted case expects to pass; the other cases change this value in
// place. It must carry exactly seventeen keys, since adding refund_operation_keys is the
// "eighteenth key" case and erasing bill_no is the "missing key" case, and both are refused. The
// remaining fields, such as bill_no, shift_no and the advances, come from withSettledOrderSource.
Json roundingRequest() {
  Json request =
      withSettledOrderSource(Json{{"version", 1},
                                  {"operation_key", "01J0000000000000000000RND1"},
                                  {"fiscal_operation_key", "01J0000000000000000000FSC1"}});
  // These three fields are matched by value, and a wrong one gives the same "tax-only" error as a
  // wrong version. The reason is case-sensitive: "other" is accepted as well, while "OTHER" is
  // refused.
  request["reason_code"] = "refund_or_price_change";
  request["currency"] = "EUR";
  request["kind"] = "prepayment_rounding_adjustment";
  return request;
}

// The control fingerprint written out: the scope's fingerprint, the control type, the request.
QString roundingFingerprint(const Json& request, const char* controlType) {
  // The control object is assembled by hand here, so a change to its key names or nesting in the
  // domain code makes the accepted intent case fail instead of passing unnoticed. The request goes
  // in as a JSON object, not as its encoded text.
  const Json control{{"scope", fiscalUtf8(fiscalSnapshotFingerprint(workedScope().toJson()))},
                     {"control_type", controlType},
                     {"request", request}};
  return fiscalSnapshotFingerprint(control, 262144);
}

// Builds a complete eight-key stored intent around a request. The control type affects only
// request_fingerprint, so passing another one yields an intent that is well formed in every field
// but bound to a different control.
Json roundingIntent(const Json& request,
                    const char* controlType = kOriginalPrepaymentRoundingControlType) {
  // Decoding throws on a refused request, so this helper works only with a valid one. Cases that
  // need a bad request therefore overwrite request_json afterwards. Encoding the decoded value
  // also gives request_json the canonical text that the intent check demands.
  const auto decoded = OriginalPrepaymentRoundingIntentRequest::fromJson(request);
  return Json{{"version", 1},
              {"scope", workedScope().toJson()},
              {"staff_no", "S-7"},
              {"request_json", fiscalUtf8(decoded.encode())},
              {"request_fingerprint", fiscalUtf8(roundingFingerprint(request, controlType))},
              {"prepared_at_utc", "2024-05-01T10:20:30.000Z"},
              {"authorization_no", "01J000000000000000000ATH01"},
              {"authorization_fingerprint", std::string(64, 'd')}};
}

// The index makes each key distinct, so a long list can break only the count limit and not the
// rule on distinct identities. A count of 1001 gives advance-0 to advance-1000.
Json roundingAdvances(int count) {
  Json advances = Json::array();
  for (int i = 0; i < count; ++i) advances.push_back("advance-" + std::to_string(i));
  return advances;
}

using RoundingRequestCase = OriginalIntentCase;

// Most rows break one rule, but some show precedence. A 101-character operation key is no ULID
// either, yet the reference error is reported, so the length check runs before the ULID check.
TEST(OriginalPrepaymentRoundingIntentTest, RequestChecksInOrder) {
  // Version numbers must be JSON integers: 1.0 is refused although it equals 1. Source versions
  // start at 1 and end at 2^53-1, so 9007199254740991 passes and 9007199254740992 fails. Advances
  // number 1 to 1000. The operation, fiscal, completion, source order and advance keys share one
  // identity space, so a key repeated across two of these fields is refused just like a repeated
  // advance.
  const RoundingRequestCase cases[] = {
      {"accepted", [](Json&) {}, "no error"},
      {"eighteenth key", [](Json& r) { r["refund_operation_keys"] = Json::array(); },
       "PosFormatError: Exact bounded rounding command fields required"},
      {"missing key", [](Json& r) { r.erase("bill_no"); },
       "PosFormatError: Exact bounded rounding command fields required"},
      {"version real", [](Json& r) { r["version"] = 1.0; },
       "PosFormatError: Exact tax-only rounding request required"},
      {"reason upper case", [](Json& r) { r["reason_code"] = "OTHER"; },
       "PosFormatError: Exact tax-only rounding request required"},
      {"reason other", [](Json& r) { r["reason_code"] = "other"; }, "no error"},
      {"other kind", [](Json& r) { r["kind"] = "prepayment_rounding"; },
       "PosFormatError: Exact tax-only rounding request required"},
      {"currency", [](Json& r) { r["currency"] = "USD"; },
       "PosFormatError: Exact tax-only rounding request required"},
      {"operation key number", [](Json& r) { r["operation_key"] = 5; },
       "PosFormatError: Original rounding reference required"},
      {"operation key too long", [](Json& r) { r["operation_key"] = std::string(101, 'A'); },
       "PosStateError: Invalid local fiscal reference"},
      {"operation key lower case",
       [](Json& r) { r["operation_key"] = "01j0000000000000000000rnd1"; },
       "PosFormatError: Stable rounding command ULID required"},
      {"fiscal key not ulid", [](Json& r) { r["fiscal_operation_key"] = "fiscal-1"; },
       "PosFormatError: Stable rounding command ULID required"},
      {"shift space", [](Json& r) { r["shift_no"] = "SH 1"; },
       "PosStateError: Invalid local fiscal reference"},
      {"bill null", [](Json& r) { r["bill_no"] = nullptr; },
       "PosFormatError: Original rounding reference required"},
      {"sha upper", [](Json& r) { r["quote_fingerprint"] = std::string(64, 'C'); },
       "PosFormatError: Original SHA-256 required"},
      {"bill version 0", [](Json& r) { r["expected_bill_version"] = 0; },
       "PosFormatError: Actual rounding source version required"},
      {"version 2^53", [](Json& r) { r["expected_version"] = 9007199254740992LL; },
       "PosFormatError: Actual rounding source version required"},
      {"version 2^53-1", [](Json& r) { r["expected_version"] = 9007199254740991LL; }, "no error"},
      {"no advances", [](Json& r) { r["advance_operation_keys"] = Json::array(); },
       "PosFormatError: Complete original advances required"},
      {"1001 advances", [](Json& r) { r["advance_operation_keys"] = roundingAdvances(1001); },
       "PosFormatError: Complete original advances required"},
      {"1000 advances", [](Json& r) { r["advance_operation_keys"] = roundingAdvances(1000); },
       "no error"},
      {"advance not text", [](Json& r) { r["advance_operation_keys"][1] = 7; },
       "PosFormatError: Original rounding reference required"},
      {"advance repeated", [](Json& r) { r["advance_operation_keys"][1] = "advance-op-1"; },
       "PosFormatError: Distinct original rounding identities required"},
      {"fiscal key is operation key",
       [](Json& r) { r["fiscal_operation_key"] = r["operation_key"]; },
       "PosFormatError: Distinct original rounding identities required"},
      {"advance is completion", [](Json& r) { r["advance_operation_keys"][0] = "completion-op-1"; },
       "PosFormatError: Distinct original rounding identities required"},
      {"source is completion", [](Json& r) { r["source_order_operation_key"] = "completion-op-1"; },
       "PosFormatError: Distinct original rounding identities required"},
  };
  // Cases edit the Json by reference, so the builder function is handed over rather than one
  // shared value. The decoded result is dropped because only the error text, or "no error", is
  // compared.
  expectIntentCases(cases, roundingRequest, [](const Json& request) {
    OriginalPrepaymentRoundingIntentRequest::fromJson(request);
  });
}

// Several rows break two rules and so fix the order. Another terminal_no would also upset the
// fingerprint, but the scope error comes first. Likewise "{" and "{}" fail while the embedded
// request is parsed and decoded, before the "preparation changed" comparison is reached.
TEST(OriginalPrepaymentRoundingIntentTest, IntentChecksInOrder) {
  // The "request spaced" row holds the same values as the valid request, but dump(1) adds line
  // breaks and indentation. It is refused as changed, so the stored text itself must be canonical;
  // equal content is not enough. The preparation time must have exactly three fraction digits and
  // end in Z, so even the equivalent +00:00 is refused.
  const RoundingRequestCase cases[] = {
      {"accepted", [](Json&) {}, "no error"},
      {"ninth key", [](Json& i) { i["tender"] = nullptr; },
       "PosFormatError: Exact bounded rounding command fields required"},
      {"version 2", [](Json& i) { i["version"] = 2; },
       "PosFormatError: Original rounding preparation scope differs"},
      {"other scope", [](Json& i) { i["scope"]["terminal_no"] = "T2"; },
       "PosFormatError: Original rounding preparation scope differs"},
      {"request not text", [](Json& i) { i["request_json"] = roundingRequest(); },
       "PosFormatError: Original rounding preparation scope differs"},
      {"staff not text", [](Json& i) { i["staff_no"] = 7; },
       "PosFormatError: Original rounding reference required"},
      {"authorization fingerprint upper",
       [](Json& i) { i["authorization_fingerprint"] = std::string(64, 'D'); },
       "PosFormatError: Original SHA-256 required"},
      {"prepared without fraction", [](Json& i) { i["prepared_at_utc"] = "2024-05-01T10:20:30Z"; },
       "PosFormatError: Exact authority UTC preparation time required"},
      {"prepared six digits", [](Json& i) { i["prepared_at_utc"] = "2024-05-01T10:20:30.000000Z"; },
       "PosFormatError: Exact authority UTC preparation time required"},
      {"prepared with offset",
       [](Json& i) { i["prepared_at_utc"] = "2024-05-01T10:20:30.000+00:00"; },
       "PosFormatError: Exact authority UTC preparation time required"},
      {"prepared not text", [](Json& i) { i["prepared_at_utc"] = 0; },
       "PosFormatError: Exact authority UTC preparation time required"},
      {"request not json", [](Json& i) { i["request_json"] = "{"; },
       "PosFormatError: Malformed fiscal JSON"},
      {"request spaced", [](Json& i) { i["request_json"] = roundingRequest().dump(1); },
       "PosFormatError: Original rounding preparation changed"},
      {"request refused", [](Json& i) { i["request_json"] = "{}"; },
       "PosFormatError: Exact bounded rounding command fields required"},
      {"cash final control type",
       [](Json& i) {
         // Replaces the whole intent with one fingerprinted under another control type. Scope,
         // request and times are all valid, so only the recomputed fingerprint can expose the
         // mismatch.
         i = roundingIntent(roundingRequest(), "original_cash_final_prepayment_control_v1");
       },
       "PosFormatError: Original rounding preparation changed"},
  };
  // A lambda wraps roundingIntent because its default argument is lost when the function is passed
  // by name. The expected scope stays workedScope(), which is what the altered terminal_no
  // conflicts with.
  expectIntentCases(
      cases, [] { return roundingIntent(roundingRequest()); },
      [](const Json& intent) { LocalPrepaymentRoundingIntent::fromJson(intent, workedScope()); });
}

TEST(OriginalPrepaymentRoundingIntentTest, KeepsCanonicalTextsAndReadsThemBack) {
  const Json stored = roundingIntent(roundingRequest());
  const auto intent = LocalPrepaymentRoundingIntent::fromJson(stored, workedScope());
  // Encoding must reproduce the canonical form of what was stored, so a read and write cycle
  // cannot alter the text.
  EXPECT_EQ(intent.encode(), fiscalCanonicalJson(stored, 262144));
  EXPECT_EQ(intent.staffNo(), QStringLiteral("S-7"));
  // 2024-05-01T10:20:30.000Z is 1714558830 seconds after the epoch, times 1000000 for
  // microseconds. A reading in local time would miss this value on any machine not set to UTC.
  EXPECT_EQ(intent.preparedAtUtc().microsecondsSinceEpoch(), 1714558830000000LL);
  // The request comes back out of the intent, so the checks below cover the embedded text as well
  // as the outer record.
  const auto request = intent.request();
  EXPECT_EQ(request.encode(), fiscalCanonicalJson(roundingRequest(), 262144));
  EXPECT_EQ(request.operationKey(), QStringLiteral("01J0000000000000000000RND1"));
  EXPECT_EQ(request.fiscalOperationKey(), QStringLiteral("01J0000000000000000000FSC1"));
  EXPECT_EQ(request.reasonCode(), QStringLiteral("refund_or_price_change"));
  // roundingRequest does not set this value itself; it comes from the settled order fixture and
  // must change along with it.
  EXPECT_EQ(request.shiftNo(), QStringLiteral("SH-1"));
  // Ties the two views together: the exposed values must equal what parsing the encoded text
  // gives.
  EXPECT_EQ(request.values(), readFiscalJson(request.encode()));
}

}  // namespace
}  // namespace pos::test
