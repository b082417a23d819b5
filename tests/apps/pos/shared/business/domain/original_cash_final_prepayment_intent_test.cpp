// The stored intent of a cash final prepayment: the request's checks in their order, the
// remainder and zero-balance branches, the intent's binding and the cash tender it carries.
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"

#include <functional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/business/domain/business_test_support.h"
#include "tests/apps/pos/shared/business/domain/original_intent_test_cases.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// A remainder of 7.10 after two advances and one refund.
Json cashFinalRequest() {
  // These two keys, the eleven that withSettledOrderSource appends and the seven set below make up
  // the twenty the reader accepts, which is why one more is refused as the twenty-first. A change
  // to the request's key set has to be made here as well, or the rows built on this value stop at
  // the key check and never reach the rule they name.
  Json request =
      withSettledOrderSource(Json{{"version", 1}, {"operation_key", "01J0000000000000000000FNX1"}});
  request["refund_operation_keys"] = Json::array({"refund-op-1"});
  // A non-zero amount makes this a remainder request, which needs a payment_no that is a ULID and
  // differs from the other operation keys. The recipient may stay null in this branch.
  request["amount_minor"] = 710;
  request["payment_no"] = "01J0000000000000000000PAY1";
  request["fiscal_operation_key"] = "01J0000000000000000000FSC1";
  request["invoice_recipient"] = nullptr;
  request["currency"] = "EUR";
  request["collection_kind"] = "final_consumption";
  return request;
}

// The request for an order with nothing left to collect. The payment and fiscal keys go to null
// together with the amount, and the recipient is already null in the base request. The refund key
// stays, since a zero balance can still rest on refunds.
Json cashFinalZeroRequest() {
  Json request = cashFinalRequest();
  request["amount_minor"] = 0;
  request["payment_no"] = nullptr;
  request["fiscal_operation_key"] = nullptr;
  return request;
}

// 10.00 tendered for 7.10 and a 0.50 tip: 2.40 change.
Json cashFinalTender(const char* confirmedAt = "2024-05-01T10:20:31.000Z") {
  // The residual amount is not part of the tender, so the reader takes it from the request to
  // check the sum. The default time lies one second after the intent's prepared_at_utc, because a
  // tender confirmed before preparation is refused.
  return Json{{"tendered_minor", 1000},
              {"tip_minor", 50},
              {"change_minor", 240},
              {"confirmed_at_utc", confirmedAt},
              {"authorization_no", "01J000000000000000000ATH01"}};
}

// Binds a request to its scope and to one kind of control: the scope goes in as its own
// fingerprint, next to the control type and the request. The same request under another control
// type therefore gives another fingerprint.
QString cashFinalFingerprint(const Json& request, const char* controlType) {
  const Json control{{"scope", fiscalUtf8(fiscalSnapshotFingerprint(workedScope().toJson()))},
                     {"control_type", controlType},
                     {"request", request}};
  return fiscalSnapshotFingerprint(control, 262144);
}

// Builds the eight keys of a stored intent. request_json holds the request as canonical text, not
// as a nested object, and its fingerprint comes from the same value, so the two agree until a case
// changes one of them. Without a tender argument the key is still present, holding null.
Json cashFinalIntent(const Json& request, const Json& tender = nullptr) {
  return Json{{"version", 1},
              {"scope", workedScope().toJson()},
              {"staff_no", "S-7"},
              {"request_json", fiscalCanonicalJsonUtf8(request, 262144)},
              {"request_fingerprint",
               fiscalUtf8(cashFinalFingerprint(request, kOriginalCashFinalPrepaymentControlType))},
              {"prepared_at_utc", "2024-05-01T10:20:30.000Z"},
              {"authorization_no", "01J000000000000000000ATH01"},
              {"tender", tender}};
}

// The keys run from advance-0 upwards and are all different, so a list of 1001 fails on its length
// and not on a repeated reference.
Json cashFinalKeys(int count) {
  Json keys = Json::array();
  for (int i = 0; i < count; ++i) keys.push_back("advance-" + std::to_string(i));
  return keys;
}

using CashFinalCase = OriginalIntentCase;

// The request, the intent and the tender inside it all report a wrong key set with this one text.
const char* const kCashFinalFields = "PosFormatError: Exact bounded final intent fields required";
const char* const kCashFinalSourceSet =
    "PosFormatError: Distinct complete original source set required";
const char* const kCashFinalResidual =
    "PosFormatError: Distinct original residual identities required";
const char* const kCashFinalZero =
    "PosFormatError: Zero completion cannot create payment or invoice";
// Covers wrong type as well as wrong range: a real number, a negative amount, a bill version of 0
// and anything from 2^53 upwards.
const char* const kCashFinalMinor = "PosFormatError: Bounded minor amount required";
const char* const kCashFinalExactUtc =
    "PosFormatError: Exact authority millisecond UTC time required";

// Each row breaks a fresh valid request, and the expected text shows which check speaks first. An
// operation key of 101 letters is no ULID either, yet it raises the reference error, so the
// general reference check runs before the ULID check. Likewise a key found in both lists is caught
// although neither list repeats an entry by itself.
TEST(OriginalCashFinalPrepaymentIntentTest, RequestChecksInOrder) {
  const CashFinalCase cases[] = {
      {"accepted", [](Json&) {}, "no error"},
      {"twenty-first key", [](Json& r) { r["tip_minor"] = 0; }, kCashFinalFields},
      {"recipient missing", [](Json& r) { r.erase("invoice_recipient"); }, kCashFinalFields},
      {"not an object", [](Json& r) { r = Json::array(); }, kCashFinalFields},
      {"other collection", [](Json& r) { r["collection_kind"] = "advance"; },
       "PosFormatError: Exact final-consumption intent required"},
      {"operation key lower case",
       [](Json& r) { r["operation_key"] = "01j0000000000000000000fnx1"; },
       "PosFormatError: Stable final operation ULID required"},
      {"operation key too long", [](Json& r) { r["operation_key"] = std::string(101, 'A'); },
       "PosStateError: Invalid local fiscal reference"},
      {"order number not text", [](Json& r) { r["order_no"] = 71; },
       "PosFormatError: Original reference required"},
      {"digest upper case", [](Json& r) { r["source_content_sha256"] = std::string(64, 'A'); },
       "PosFormatError: Exact original SHA-256 required"},
      {"bill version 0", [](Json& r) { r["expected_bill_version"] = 0; }, kCashFinalMinor},
      {"amount 2^53", [](Json& r) { r["amount_minor"] = 9007199254740992LL; }, kCashFinalMinor},
      {"amount negative", [](Json& r) { r["amount_minor"] = -1; }, kCashFinalMinor},
      {"advance repeated", [](Json& r) { r["advance_operation_keys"][1] = "advance-op-1"; },
       "PosFormatError: Original source reference repeated"},
      {"1001 advances", [](Json& r) { r["advance_operation_keys"] = cashFinalKeys(1001); },
       "PosFormatError: Complete bounded source array required"},
      {"refunds not a list", [](Json& r) { r["refund_operation_keys"] = "refund-op-1"; },
       "PosFormatError: Complete bounded source array required"},
      {"no advances", [](Json& r) { r["advance_operation_keys"] = Json::array(); },
       kCashFinalSourceSet},
      {"no refunds", [](Json& r) { r["refund_operation_keys"] = Json::array(); }, "no error"},
      {"key in both lists", [](Json& r) { r["refund_operation_keys"][0] = "advance-op-2"; },
       kCashFinalSourceSet},
      {"operation key is a refund",
       [](Json& r) { r["refund_operation_keys"][0] = r["operation_key"]; }, kCashFinalSourceSet},
      {"payment no not ulid", [](Json& r) { r["payment_no"] = "payment-1"; },
       "PosFormatError: Stable final operation ULID required"},
      {"payment no null", [](Json& r) { r["payment_no"] = nullptr; },
       "PosFormatError: Original reference required"},
      {"payment no is fiscal key",
       [](Json& r) {
         // An amount of 1 is still a remainder, so the request stays out of the zero branch. Both
         // keys are then the same valid ULID, which leaves their equality as the only fault.
         r["amount_minor"] = 1;
         r["payment_no"] = r["fiscal_operation_key"];
       },
       kCashFinalResidual},
      {"payment no is a refund",
       [](Json& r) { r["refund_operation_keys"][0] = "01J0000000000000000000PAY1"; },
       kCashFinalResidual},
      {"fiscal key is the completion",
       [](Json& r) { r["completion_operation_key"] = "01J0000000000000000000FSC1"; },
       kCashFinalResidual},
      {"payment no is the operation key",
       [](Json& r) { r["payment_no"] = "01J0000000000000000000FNX1"; }, kCashFinalResidual},
      {"recipient not an object", [](Json& r) { r["invoice_recipient"] = "guest"; },
       "PosFormatError: Invalid original cash recipient fields"},
      {"zero with payment no",
       [](Json& r) {
         // The row receives the remainder request, so it is replaced as a whole first. Payment
         // number is then the only identity that is not null.
         r = cashFinalZeroRequest();
         r["payment_no"] = "01J0000000000000000000PAY1";
       },
       kCashFinalZero},
      {"zero with recipient",
       [](Json& r) {
         r = cashFinalZeroRequest();
         // Even an empty object counts as a recipient here: the zero-balance text is expected, not
         // the one for invalid recipient fields.
         r["invoice_recipient"] = Json::object();
       },
       kCashFinalZero},
      {"zero", [](Json& r) { r = cashFinalZeroRequest(); }, "no error"},
  };
  // The decoded request is dropped, as only the raised text matters. The builder is passed as a
  // function so that every row starts from its own copy.
  expectIntentCases(cases, cashFinalRequest, [](const Json& request) {
    OriginalCashFinalPrepaymentIntentRequest::fromJson(request);
  });
}

// Rows for the envelope around the request: its key set, scope, times, the binding of request text
// to fingerprint, and then the tender. The time must have exactly three fraction digits and a Z,
// so equal instants written otherwise are refused. 30 February is refused too, not moved into
// March. The reordered request has equal values, but dump() keeps insertion order and the stored
// text must be canonical.
TEST(OriginalCashFinalPrepaymentIntentTest, IntentChecksInOrder) {
  const CashFinalCase cases[] = {
      {"accepted", [](Json&) {}, "no error"},
      {"with tender", [](Json& i) { i["tender"] = cashFinalTender(); }, "no error"},
      {"ninth key", [](Json& i) { i["authorization_fingerprint"] = std::string(64, 'd'); },
       kCashFinalFields},
      {"other scope", [](Json& i) { i["scope"]["installation_no"] = "I2"; },
       "PosFormatError: Original final intent scope differs"},
      {"staff not text", [](Json& i) { i["staff_no"] = nullptr; },
       "PosFormatError: Original reference required"},
      {"prepared not text", [](Json& i) { i["prepared_at_utc"] = 1714558830000LL; },
       "PosFormatError: Authority UTC time required"},
      {"prepared without fraction", [](Json& i) { i["prepared_at_utc"] = "2024-05-01T10:20:30Z"; },
       kCashFinalExactUtc},
      {"prepared six digits", [](Json& i) { i["prepared_at_utc"] = "2024-05-01T10:20:30.000000Z"; },
       kCashFinalExactUtc},
      {"prepared with offset",
       [](Json& i) { i["prepared_at_utc"] = "2024-05-01T10:20:30.000+00:00"; }, kCashFinalExactUtc},
      {"prepared rolled over", [](Json& i) { i["prepared_at_utc"] = "2024-02-30T10:20:30.000Z"; },
       kCashFinalExactUtc},
      {"request reordered", [](Json& i) { i["request_json"] = cashFinalRequest().dump(); },
       "PosFormatError: Original final intent request changed"},
      {"fingerprint of another control",
       [](Json& i) {
         // A well-formed fingerprint over the unchanged request, differing only in control type.
         // It must fail with the same text as an altered request, so that a fingerprint made for a
         // rounding control cannot serve a final prepayment.
         i["request_fingerprint"] = fiscalUtf8(
             cashFinalFingerprint(cashFinalRequest(), "original_prepayment_rounding_control_v1"));
       },
       "PosFormatError: Original final intent request changed"},
      {"request not json", [](Json& i) { i["request_json"] = "[1,"; },
       "PosFormatError: Malformed fiscal JSON"},
      {"tender a millisecond early",
       [](Json& i) { i["tender"] = cashFinalTender("2024-05-01T10:20:29.999Z"); },
       "PosFormatError: Cash input precedes original preparation"},
      {"tender at preparation",
       [](Json& i) { i["tender"] = cashFinalTender("2024-05-01T10:20:30.000Z"); }, "no error"},
      {"tender does not balance",
       [](Json& i) {
         i["tender"] = cashFinalTender();
         // One unit short: 710 + 50 + 239 gives 999 against the 1000 tendered.
         i["tender"]["change_minor"] = 239;
       },
       "PosFormatError: Actual residual cash input does not balance"},
      {"tender with extra key",
       [](Json& i) {
         i["tender"] = cashFinalTender();
         i["tender"]["note"] = "x";
       },
       kCashFinalFields},
      {"tender tip real",
       [](Json& i) {
         i["tender"] = cashFinalTender();
         // Equal in value to the integer 50, but stored as a JSON real. Minor amounts must be
         // integers by type, not just whole numbers.
         i["tender"]["tip_minor"] = 50.0;
       },
       kCashFinalMinor},
      {"tender seconds only",
       [](Json& i) { i["tender"] = cashFinalTender("2024-05-01T10:20:31Z"); }, kCashFinalExactUtc},
      {"zero balance with tender",
       [](Json& i) {
         // A zero balance cannot carry cash. The tender is read against the request's amount of 0,
         // which fails as an amount out of range before the sum is looked at.
         i = cashFinalIntent(cashFinalZeroRequest());
         i["tender"] = cashFinalTender();
       },
       kCashFinalMinor},
  };
  // The base intent has a null tender, and each row is read against workedScope(), so the scope
  // row differs from what the reader is given.
  expectIntentCases(
      cases, [] { return cashFinalIntent(cashFinalRequest()); },
      [](const Json& intent) { LocalCashFinalPrepaymentIntent::fromJson(intent, workedScope()); });
}

// The rule is tendered = amount + tip + change, with each value checked for range before the sum
// is compared.
TEST(OriginalCashFinalPrepaymentIntentTest, TenderBoundsAndSums) {
  struct TenderCase {
    // The first three are written into the tender's JSON; amount is handed to the reader
    // separately.
    qint64 tendered, tip, change, amount;
    const char* expected;
  };
  // 2^53 - 1, the largest accepted minor amount. Adding 1 to it is still far inside qint64, so the
  // rows below do not overflow.
  constexpr qint64 max = 9007199254740991LL;
  // With max tendered and a tip of 1, the parts add up to max + 1, which is reported as a sum that
  // does not balance. With max + 1 tendered and 1 in change the sum does balance, yet the range
  // check refuses it first. An amount of 0 is refused on range as well.
  const TenderCase cases[] = {
      {710, 0, 0, 710, "no error"},
      {max, 0, 0, max, "no error"},
      {max, 1, 0, max, "PosFormatError: Actual residual cash input does not balance"},
      {710, 0, 0, 0, "PosFormatError: Bounded minor amount required"},
      {max + 1, 0, 1, max, "PosFormatError: Bounded minor amount required"},
      {700, 0, 0, 710, "PosFormatError: Actual residual cash input does not balance"},
  };
  for (const auto& row : cases) {
    Json tender = cashFinalTender();
    tender["tendered_minor"] = row.tendered;
    tender["tip_minor"] = row.tip;
    tender["change_minor"] = row.change;
    EXPECT_EQ(raised([&] { OriginalCashFinalPrepaymentTender::fromJson(tender, row.amount); }),
              QString::fromUtf8(row.expected))
        << row.tendered << " " << row.amount;
  }
}

// Reads a stored intent and checks that encoding it gives the same canonical text, so nothing is
// lost or rewritten on the way through.
TEST(OriginalCashFinalPrepaymentIntentTest, KeepsCanonicalTextsAndReadsThemBack) {
  const Json stored = cashFinalIntent(cashFinalRequest(), cashFinalTender());
  const auto intent = LocalCashFinalPrepaymentIntent::fromJson(stored, workedScope());
  EXPECT_EQ(intent.encode(), fiscalCanonicalJson(stored, 262144));
  EXPECT_EQ(intent.staffNo(), QStringLiteral("S-7"));
  // The stored time has milliseconds, the accessor gives microseconds: 1714558830000 ms times
  // 1000.
  EXPECT_EQ(intent.preparedAtUtc().microsecondsSinceEpoch(), 1714558830000000LL);
  const auto tender = intent.tender();
  // Stops the test here if the tender is absent, since the lines below dereference the optional.
  ASSERT_TRUE(tender.has_value());
  EXPECT_EQ(tender->tenderedMinor(), 1000);
  EXPECT_EQ(tender->tipMinor(), 50);
  EXPECT_EQ(tender->changeMinor(), 240);
  EXPECT_EQ(tender->encoded(), fiscalCanonicalJson(cashFinalTender()));
  const auto request = intent.request();
  EXPECT_FALSE(request.zeroBalance());
  EXPECT_EQ(request.operationKey(), QStringLiteral("01J0000000000000000000FNX1"));
  EXPECT_EQ(request.billNo(), QStringLiteral("B-71"));
  EXPECT_EQ(request.quoteFingerprint(), QString(64, QLatin1Char('c')));

  // The null tender of a zero-balance intent reads back as an empty optional, not as a tender of
  // zeros.
  const auto zero = LocalCashFinalPrepaymentIntent::fromJson(
      cashFinalIntent(cashFinalZeroRequest()), workedScope());
  EXPECT_TRUE(zero.request().zeroBalance());
  EXPECT_FALSE(zero.tender().has_value());
}

}  // namespace
}  // namespace pos::test
