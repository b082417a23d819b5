// The request of a prepaid order's final settlement, the canonical form of the fiscal documents it
// carries, and the core's projection of it.
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"

#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_final_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/support/test_function.h"

namespace pos::test::cash_final_test {
namespace {

// Checks the request that settles a prepaid order and the reading of the core's projection for it.
// Building a snapshot tests its own facts first, such as time, environment, zone and source lines,
// and then walks the advances with their payments, documents, invoices, tax data and refunds.
// Fiscal documents inside the advances are rewritten by canonicalOriginalDocument, which fills in
// optional keys and gives times one form. The projection keeps the answer as canonical JSON and
// tests a field's shape when its getter is called. Where a case could raise more than one error,
// the expected text fixes the order of the checks.
const QString kSource = QStringLiteral("PosFormatError: Exact final consumption source required");
const QString kFields = QStringLiteral("PosFormatError: Exact final projection fields required");
const QString kIdentity =
    QStringLiteral("PosFormatError: Exact original fiscal/payment identity required");
const QString kCurrency = QStringLiteral("PosFormatError: Original advance currency differs");
const QString kBounded =
    QStringLiteral("PosFormatError: Bounded integer final projection amount required");
const QString kList =
    QStringLiteral("PosFormatError: Explicit bounded final projection list required");
// Belongs to the number of refunds summed over the advances of an order. A single refund list that
// is too long gets kList instead.
const QString kHistory = QStringLiteral("PosFormatError: Final correction history exceeds bound");
const QString kSourceKey = QStringLiteral("PosFormatError: Exact final source identity required");
const QString kInstant = QStringLiteral("PosFormatError: Actual UTC millisecond required");
const QString kPureTip = QStringLiteral("PosFormatError: Pure tip cannot create a fiscal record");
const QString kInvoice = QStringLiteral("PosFormatError: Exact original invoice required");
const QString kNoRows = QStringLiteral("PosFormatError: Original invoice has no rows");
const QString kRow = QStringLiteral("PosFormatError: Exact original invoice row differs");
const QString kTaxGroup = QStringLiteral("PosFormatError: Original tax group differs");
const QString kRule2 = QStringLiteral("PosFormatError: Original rule-2 document required");
const QString kTime = QStringLiteral("PosFormatError: Exact original RFC3339 time required");
const QString kBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
const QString kType = QStringLiteral("PosTypeError: ");

const QString kTest = QStringLiteral("test");
const QString kUtc = QStringLiteral("UTC");
// The path prefixes are std::string so that a case can append a key with +, as in kAdvance +
// "/refunds".
const std::string kAdvance = "/advances/0";
const std::string kLine = "/advances/0/original_invoice/lines/0";
// Leads to a refund that the case itself has to put in place. Changes apply in the order listed,
// so the change that sets the refund list must stand before one that uses this path.
const std::string kRefund = "/advances/0/refunds/0";

// Repeats one entry with its keys unchanged. For 201 invoice rows this also breaks the rule on
// repeated line keys, and the expected kList shows that the length is looked at first.
Json listOf(const Json& entry, int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(entry);
  return list;
}

// Numbers the refunds upwards from R-first, with no meal part and a tip of 100. The offset keeps
// numbers distinct between advances: 400 refunds each from 0, 400 and 800 give R-0 to R-1199.
Json tipOnlyRefunds(int count, int first = 0) {
  Json refunds = Json::array();
  for (int i = 0; i < count; ++i) {
    refunds.push_back(finalRefundFixture("R-" + std::to_string(first + i), 0, 100));
  }
  return refunds;
}

// A refund without a meal part must have no corrective invoice and an empty summary list. Null in
// place of that list is a list error, so the list has to be present even with nothing in it. A
// refund with a meal part of 110 needs its corrective document and a corrective invoice with rows.
TEST(FiscalCashFinalPrepaymentSnapshot, ChecksEachAdvanceInOrder) {
  // A row that takes money back: -1210 contains -210 of tax, which is 21 percent, or 2100 basis
  // points, of -1000. The case that puts it into the invoice passes, so rows may be negative
  // although a payment may not.
  const Json correctiveLine = cashAdvanceInvoiceLine("L1", "Paella", -1210, -210, 2100);
  const Json tipOnly = finalRefundFixture("R-1", 0, 100);
  // With 110 for the meal and no tip, this refund has a corrective invoice. One tip-only case
  // borrows that invoice to show that it is refused there.
  const Json mealRefund = finalRefundFixture("R-1", 110, 0);
  // Quantities are texts of ASCII digits with up to four decimals and no leading zero: 0, 12345678
  // and 1.2345 pass, 01 and 1.23456 fail. The bytes d9 a1 are the Arabic-Indic digit one, which a
  // digit test aware of Unicode would let through. Line keys may have 100 characters, not 101, and
  // may not repeat within an invoice, whereas two summaries may share a rate. A refund time ends
  // in Z, has no fraction or three digits, and must name a real day, so 30 February fails.
  const FiscalChangeCase cases[] = {
      {"as the final prepayment code fills it", {}, kFiscalNoError},
      {"no advance", {{"/advances", Json::array()}}, kSource},
      {"advances that are no list", {{"/advances", Json::object()}}, kSource},
      {"an advance with a seventh key", {{kAdvance + "/extra", 1}}, kFields},
      {"an advance without refunds", {{kAdvance + "/refunds", kFiscalJsonRemoved}}, kFields},
      {"a payment without its tip",
       {{kAdvance + "/payment/tip_amount_minor", kFiscalJsonRemoved}},
       kFields},
      {"a lower-case payment number",
       {{kAdvance + "/payment/payment_no", "01jaqz0000000000000000pay1"}},
       kIdentity},
      {"a payment in USD", {{kAdvance + "/payment/currency", "USD"}}, kCurrency},
      {"a negative payment", {{kAdvance + "/payment/amount_minor", -1}}, kBounded},
      {"a payment of 2^53", {{kAdvance + "/payment/amount_minor", 9007199254740992}}, kBounded},
      {"a tip as a text", {{kAdvance + "/payment/tip_amount_minor", "0"}}, kBounded},
      {"a document without issued_at",
       {{kAdvance + "/original_document/issued_at", kFiscalJsonRemoved}},
       kFields},
      {"an invoice of version 2", {{kAdvance + "/original_invoice/version", 2}}, kInvoice},
      {"an invoice address as a text",
       {{kAdvance + "/original_invoice/issuer_address_snapshot", ""}},
       kInvoice},
      {"an invoice with an extra key", {{kAdvance + "/original_invoice/extra", 1}}, kFields},
      {"an invoice without rows", {{kAdvance + "/original_invoice/lines", Json::array()}}, kNoRows},
      {"an invoice of 201 rows",
       {{kAdvance + "/original_invoice/lines", listOf(correctiveLine, 201)}},
       kList},
      {"quantity 01", {{kLine + "/quantity", "01"}}, kRow},
      {"quantity 1.23456", {{kLine + "/quantity", "1.23456"}}, kRow},
      {"quantity 1.", {{kLine + "/quantity", "1."}}, kRow},
      {"quantity as a number", {{kLine + "/quantity", 1}}, kRow},
      {"quantity 0", {{kLine + "/quantity", "0"}}, kFiscalNoError},
      {"quantity 12345678", {{kLine + "/quantity", "12345678"}}, kFiscalNoError},
      {"quantity 1.2345", {{kLine + "/quantity", "1.2345"}}, kFiscalNoError},
      {"quantity of Arabic-Indic digits", {{kLine + "/quantity", "\xd9\xa1"}}, kRow},
      {"treatment reduced", {{kLine + "/tax_treatment_code", "reduced"}}, kRow},
      {"treatment zero", {{kLine + "/tax_treatment_code", "zero"}}, kFiscalNoError},
      {"a rate of 10001", {{kLine + "/tax_rate_basis_points", 10001}}, kRow},
      {"a row in USD", {{kLine + "/currency", "USD"}}, kRow},
      {"a description as a number", {{kLine + "/description", 1}}, kRow},
      {"a line key of 101 characters", {{kLine + "/line_key", std::string(101, 'k')}}, kSourceKey},
      {"a line key of 100 characters",
       {{kLine + "/line_key", std::string(100, 'k')}},
       kFiscalNoError},
      {"a line key with a space", {{kLine + "/line_key", "L 1"}}, kSourceKey},
      {"a repeated line key", {{kAdvance + "/original_invoice/lines/1/line_key", "L1"}}, kRow},
      {"a row whose parts miss its amount", {{kLine + "/tax_minor", 211}}, kRow},
      {"a taxable amount of 2^53", {{kLine + "/taxable_amount_minor", 9007199254740992}}, kBounded},
      {"a corrective row", {{kLine, correctiveLine}}, kFiscalNoError},
      {"summaries with two of one rate",
       {{kAdvance + "/original_tax_summaries/1/tax_rate_basis_points", 1000}},
       kFiscalNoError},
      {"13 summaries",
       {{kAdvance + "/original_tax_summaries", listOf(finalSummary(1000, 264, 26), 13)}},
       kList},
      {"12 summaries",
       {{kAdvance + "/original_tax_summaries", listOf(finalSummary(1000, 264, 26), 12)}},
       kFiscalNoError},
      {"a summary of rate 10001",
       {{kAdvance + "/original_tax_summaries/0/tax_rate_basis_points", 10001}},
       kTaxGroup},
      {"a summary in USD", {{kAdvance + "/original_tax_summaries/0/currency", "USD"}}, kTaxGroup},
      {"a summary with a fifth key", {{kAdvance + "/original_tax_summaries/0/extra", 1}}, kFields},
      {"a summary tax as a real",
       {{kAdvance + "/original_tax_summaries/0/tax_minor", 26.0}},
       kBounded},
      {"summaries as an object", {{kAdvance + "/original_tax_summaries", Json::object()}}, kList},
      {"201 tax lines",
       {{kAdvance + "/original_tax_lines", listOf(finalSourceTaxLines()[0], 201)}},
       kList},
      {"a tax line of five keys",
       {{kAdvance + "/original_tax_lines/0/tax_minor", kFiscalJsonRemoved}},
       kFields},
      {"a tax line of a negative total",
       {{kAdvance + "/original_tax_lines/0/total_minor", -1}},
       QStringLiteral("PosFormatError: Invalid prepayment minor amount")},
      {"refunds as an object", {{kAdvance + "/refunds", Json::object()}}, kList},
      {"a tip-only refund", {{kAdvance + "/refunds", Json::array({tipOnly})}}, kFiscalNoError},
      {"a tip-only refund with a summary",
       {{kAdvance + "/refunds", Json::array({tipOnly})},
        {kRefund + "/correction_tax_summaries", Json::array({finalSummary(1000, 0, 0)})}},
       kPureTip},
      {"a tip-only refund with a corrective invoice",
       {{kAdvance + "/refunds", Json::array({tipOnly})},
        {kRefund + "/correction_invoice", mealRefund["correction_invoice"]}},
       kPureTip},
      {"a tip-only refund without a summary list",
       {{kAdvance + "/refunds", Json::array({tipOnly})},
        {kRefund + "/correction_tax_summaries", nullptr}},
       kList},
      {"a refund with a meal part",
       {{kAdvance + "/refunds", Json::array({mealRefund})}},
       kFiscalNoError},
      {"a meal refund without its corrective document",
       {{kAdvance + "/refunds", Json::array({mealRefund})},
        {kRefund + "/correction_document", nullptr}},
       kFields},
      {"a meal refund whose correction has no rows",
       {{kAdvance + "/refunds", Json::array({mealRefund})},
        {kRefund + "/correction_invoice/lines", Json::array()}},
       kNoRows},
      {"a refund of an eighth key",
       {{kAdvance + "/refunds", Json::array({tipOnly})}, {kRefund + "/extra", 1}},
       kFields},
      {"a refund number with a slash",
       {{kAdvance + "/refunds", Json::array({tipOnly})}, {kRefund + "/refund_no", "R/1"}},
       kSourceKey},
      {"a refund at one fraction digit",
       {{kAdvance + "/refunds", Json::array({tipOnly})},
        {kRefund + "/occurred_at_utc", "2025-01-02T03:04:05.1Z"}},
       kInstant},
      {"a refund at an offset",
       {{kAdvance + "/refunds", Json::array({tipOnly})},
        {kRefund + "/occurred_at_utc", "2025-01-02T03:04:05.100+00:00"}},
       kInstant},
      {"a refund on 30 February",
       {{kAdvance + "/refunds", Json::array({tipOnly})},
        {kRefund + "/occurred_at_utc", "2025-02-30T03:04:05Z"}},
       kInstant},
      {"a refund at whole seconds",
       {{kAdvance + "/refunds", Json::array({tipOnly})},
        {kRefund + "/occurred_at_utc", "2025-01-02T03:04:05Z"}},
       kFiscalNoError},
      {"a refund at three fraction digits",
       {{kAdvance + "/refunds", Json::array({tipOnly})},
        {kRefund + "/occurred_at_utc", "2025-01-02T03:04:05.100Z"}},
       kFiscalNoError},
      {"a refund of a negative tip",
       {{kAdvance + "/refunds", Json::array({tipOnly})}, {kRefund + "/tip_amount_minor", -1}},
       kBounded},
      {"a source invoice of another key", {{"/source_invoice/extra", 1}}, kFields},
      {"a source invoice row in USD", {{"/source_invoice/lines/0/currency", "USD"}}, kRow},
  };
  // The summary tax of 26.0 ends in kBounded and not in the error for fractional numbers, so
  // amounts are tested here before the request is encoded. The quote of a cash refund works the
  // other way round.
  expectFiscalChangeCases(finalRequestFixture(), cases,
                          [](const Json& inputs) { finalSnapshotOf(inputs); });
}

// Time, environment, zone and number of source lines share the message kSource, so on a failure
// the label is what tells the cases apart.
TEST(FiscalCashFinalPrepaymentSnapshot, ChecksItsOwnFactsFirst) {
  std::vector<FiscalPrepaymentTaxLine> lines200;
  for (int i = 0; i < 200; ++i) lines200.push_back(cashAdvanceSourceLines()[0]);
  // Starts as a copy of the accepted 200, which leaves the added line as the sole difference
  // between passing and failing.
  std::vector<FiscalPrepaymentTaxLine> lines201 = lines200;
  lines201.push_back(cashAdvanceSourceLines()[0]);
  Json broken = finalRequestFixture();
  broken["advances"][0]["payment"]["currency"] = "USD";  // never reached
  const Json inputs = finalRequestFixture();
  struct Case {
    const char* label;
    TestFunction<void()> build;
    QString expected;
  };
  // The instants count microseconds since 1970: 1740945600000000 is 2025-03-02T20:00:00Z. One
  // microsecond more no longer falls on a whole millisecond and is refused, and so is the same
  // count marked as local time. A zone has 1 to 128 characters. The lambdas capture by reference,
  // so the requests and the line vectors have to be declared before this table and outlive it.
  const Case cases[] = {
      {"local time", [&] { finalSnapshotOf(inputs, FiscalInstant::local(1740945600000000)); },
       kSource},
      {"microseconds", [&] { finalSnapshotOf(inputs, FiscalInstant::utc(1740945600000001)); },
       kSource},
      {"environment staging",
       [&] { finalSnapshotOf(inputs, kFinalCompletedAt, QStringLiteral("staging")); }, kSource},
      {"environment production",
       [&] { finalSnapshotOf(inputs, kFinalCompletedAt, QStringLiteral("production")); },
       kFiscalNoError},
      {"an empty zone", [&] { finalSnapshotOf(inputs, kFinalCompletedAt, kTest, QString()); },
       kSource},
      {"a zone of 129 characters",
       [&] { finalSnapshotOf(inputs, kFinalCompletedAt, kTest, QString(129, u'z')); }, kSource},
      {"a zone of 128 characters",
       [&] { finalSnapshotOf(inputs, kFinalCompletedAt, kTest, QString(128, u'z')); },
       kFiscalNoError},
      {"no source line", [&] { finalSnapshotOf(inputs, kFinalCompletedAt, kTest, kUtc, {}); },
       kSource},
      {"201 source lines",
       [&] { finalSnapshotOf(inputs, kFinalCompletedAt, kTest, kUtc, lines201); }, kSource},
      {"200 source lines",
       [&] { finalSnapshotOf(inputs, kFinalCompletedAt, kTest, kUtc, lines200); }, kFiscalNoError},
      {"a bad zone before a bad advance",
       [&] { finalSnapshotOf(broken, kFinalCompletedAt, kTest, QString()); }, kSource},
  };
  // The last case holds two errors. Getting kSource and not kCurrency shows that the empty zone
  // stops the build before the payment of the advance is examined.
  for (const Case& c : cases) EXPECT_EQ(raised(c.build), c.expected) << c.label;
}

// Three limits of 1000 meet here: advances in an order, refunds in one advance and refunds over
// the whole order. They raise kSource, kList and kHistory in that sequence, so the message tells
// which limit was passed.
TEST(FiscalCashFinalPrepaymentSnapshot, BoundsAdvancesAndRefundsOverTheWholeOrder) {
  Json inputs = finalRequestFixture();
  // 1000 advances pass the count and only then meet the budget; 1001 do not.
  inputs["advances"] = listOf(finalAdvanceFixture(), 1000);
  // An order can be refused for its size even though the number of its advances is permitted.
  EXPECT_EQ(raised([&] { finalSnapshotOf(inputs); }), kBudget);
  // One more advance turns the budget error into the source error, so the count is tested before
  // the size of the encoded request.
  inputs["advances"].push_back(finalAdvanceFixture());
  EXPECT_EQ(raised([&] { finalSnapshotOf(inputs); }), kSource);

  // Three advances of 400 refunds each: the 1001st refund of the order fails.
  inputs["advances"] = Json::array();
  // The refund numbers start at 0, 400 and 800. The three advances share one payment number and
  // one document number, and the order still passes below once it has 1000 refunds, so the
  // snapshot does not refuse advances for having equal numbers.
  for (int i = 0; i < 3; ++i) {
    inputs["advances"].push_back(finalAdvanceFixture(kCashAdvancePaymentNo, kFinalAdvanceDocumentNo,
                                                     tipOnlyRefunds(400, i * 400)));
  }
  // Three times 400 makes 1200 refunds, although each list by itself stays within 1000.
  EXPECT_EQ(raised([&] { finalSnapshotOf(inputs); }), kHistory);
  // 400 + 400 + 200 is exactly 1000, the largest number an order may have, so the limit itself is
  // still accepted.
  inputs["advances"][2]["refunds"] = tipOnlyRefunds(200, 800);
  EXPECT_EQ(raised([&] { finalSnapshotOf(inputs); }), kFiscalNoError);
  // A break in the 1001st refund is never looked at.
  inputs["advances"][2]["refunds"] = tipOnlyRefunds(201, 800);
  // Index 200 of the third list is refund 400 + 400 + 201 = 1001 of the order. The extra key would
  // give kFields if a refund were examined before it is counted.
  inputs["advances"][2]["refunds"][200]["extra"] = 1;
  EXPECT_EQ(raised([&] { finalSnapshotOf(inputs); }), kHistory);
  // One advance may hold 1000 refunds, not 1001.
  inputs["advances"] = Json::array(
      {finalAdvanceFixture(kCashAdvancePaymentNo, kFinalAdvanceDocumentNo, tipOnlyRefunds(1001))});
  // 1001 refunds in one advance break the limit for the order too. kList wins because the length
  // of a list is tested before its refunds are added to the total.
  EXPECT_EQ(raised([&] { finalSnapshotOf(inputs); }), kList);
}

// Uses a refund with a meal part, so that both places that hold a fiscal document are covered: the
// advance and the correction in its refund.
TEST(FiscalCashFinalPrepaymentSnapshot, KeepsTheRequestWithCanonicalDocuments) {
  Json inputs = finalRequestFixture();
  inputs["advances"][0]["refunds"] = Json::array({finalRefundFixture("R-1", 110, 0)});
  const FiscalCashFinalPrepaymentSnapshot snapshot = finalSnapshotOf(inputs);
  EXPECT_EQ(snapshot.environment(), QStringLiteral("test"));
  EXPECT_EQ(snapshot.currency(), QStringLiteral("EUR"));
  EXPECT_EQ(snapshot.completedAt(), kFinalCompletedAt);
  EXPECT_EQ(snapshot.issueTimezone(), QStringLiteral("Europe/Madrid"));

  // Assembled by hand from the inputs, this object shows what the snapshot adds or rewrites: the
  // version, the completion time as text, and the two documents in canonical form. The remaining
  // parts of the advance have to arrive as they were given.
  Json expected = Json::object();
  expected["version"] = 1;
  expected["environment"] = "test";
  expected["currency"] = "EUR";
  // The completion time is written with three fraction digits even when they are zero. Times
  // inside the documents follow another rule and lose their trailing zeros.
  expected["completed_at_utc"] = "2025-03-02T20:00:00.000Z";
  expected["issue_timezone"] = "Europe/Madrid";
  expected["source_invoice"] = cashAdvanceSourceInvoice();
  expected["source_lines"] = finalSourceTaxLines();
  expected["advances"] = inputs["advances"];
  // Refers into expected, so assignments through it and through refund below change the object
  // that is compared. Copies would leave the documents in the form they had in the input.
  Json& advance = expected["advances"][0];
  advance["original_document"] =
      FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(advance["original_document"]);
  Json& refund = advance["refunds"][0];
  refund["correction_document"] =
      FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(refund["correction_document"]);
  // Comparing the encoded text covers key order and number form as well as content, which a
  // comparison of JSON values would not.
  EXPECT_EQ(snapshot.encoded(), fiscalCanonicalJson(expected, kFiscalCashFinalPrepaymentBudget));

  const Json kept = snapshot.values();
  // 38 is the full key count of a canonical document, with its optional keys filled in. The
  // corrective document of the refund has to reach the same count.
  EXPECT_EQ(kept["advances"][0]["original_document"].size(), 38u);
  // An offset other than zero is kept as written. The same instant could be given as 12:30:00Z,
  // but the local time and its offset would then be lost.
  EXPECT_EQ(kept["advances"][0]["original_document"]["issued_at"], "2025-03-01T13:30:00+01:00");
  EXPECT_EQ(kept["advances"][0]["refunds"][0]["correction_document"].size(), 38u);
  // The tip-only form keeps its nulls.
  inputs["advances"][0]["refunds"] = Json::array({finalRefundFixture("R-1", 0, 100)});
  // With no meal part there is no document to rewrite. Null has to stay null and must not turn
  // into an object full of defaults.
  EXPECT_TRUE(finalSnapshotOf(inputs)
                  .values()["advances"][0]["refunds"][0]["correction_document"]
                  .is_null());
}

// Tests the rewriting of a document by itself: first the values filled in for optional keys, then
// single changes with either the expected result or the expected error.
TEST(FiscalCashFinalPrepaymentSnapshot, CanonicalOriginalDocument) {
  const Json required = finalDocumentFixture(kFinalAdvanceDocumentNo, 1264, 236);
  const Json document = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(required);
  // Stops the test on a wrong key count, because the lookups with at() below throw when a key is
  // missing.
  ASSERT_EQ(document.size(), 38u);
  // These 18 of the 38 keys get a default by kind: empty text for most names, dates and codes, 0
  // for the document id, and null for the two instants, the address and the replaced documents. A
  // default stands in for an absent key only; a case below gives the reason code as null and gets
  // null back, not an empty text.
  const Json defaults = {
      {"previous_issued_date_snapshot", ""}, {"original_issued_date_snapshot", ""},
      {"original_fiscal_document_id", 0},    {"rectification_method_snapshot", ""},
      {"rectification_reason_code", ""},     {"fiscal_record_hash", ""},
      {"previous_document_number_text", ""}, {"previous_issuer_tax_identifier", ""},
      {"previous_issued_at", nullptr},       {"original_document_number_text", ""},
      {"original_document_type", ""},        {"original_issued_at", nullptr},
      {"replaced_documents", nullptr},       {"recipient_name", ""},
      {"recipient_identifier_type", ""},     {"recipient_identifier", ""},
      {"recipient_identifier_country", ""},  {"recipient_address_snapshot", nullptr}};
  for (const auto& [key, value] : defaults.items()) EXPECT_EQ(document.at(key), value) << key;
  EXPECT_EQ(document.at("system_identity"), required.at("system_identity"));
  EXPECT_EQ(document.at("operation_at_snapshot"), "2025-03-01T13:30:00+01:00");

  // A case either names a key and the value it must have in the result, or leaves the key null and
  // expects an error. In the second form value is not used.
  struct Case {
    const char* label;
    FiscalJsonChange change;
    const char* key;  // of the result to compare
    Json value;       // there; or the error below
    QString expected;
  };
  // Times lose trailing zeros in the fraction, and a zero offset of either sign becomes Z:
  // 05.500000+00:00 turns into 05.5Z and 05.000Z into 05Z, whereas 05.120000+01:00 becomes
  // 05.12+01:00. Ten fraction digits are refused. operation_at_snapshot may be null, but issued_at
  // may not. A negative total such as -1500 passes, while 2^53 and the real number 1264.0 fail.
  // The rule version has to be the number 2, not the text.
  const Case cases[] = {
      {"issued_at with six fraction digits at +00:00",
       {"/issued_at", "2025-01-02T03:04:05.500000+00:00"},
       "issued_at",
       "2025-01-02T03:04:05.5Z",
       kFiscalNoError},
      {"an operation time with a fraction and an offset",
       {"/operation_at_snapshot", "2025-01-02T03:04:05.120000+01:00"},
       "operation_at_snapshot",
       "2025-01-02T03:04:05.12+01:00",
       kFiscalNoError},
      {"a previous issue time at -00:00",
       {"/previous_issued_at", "2025-01-02T03:04:05-00:00"},
       "previous_issued_at",
       "2025-01-02T03:04:05Z",
       kFiscalNoError},
      {"an original issue time of three zero digits",
       {"/original_issued_at", "2025-01-02T03:04:05.000Z"},
       "original_issued_at",
       "2025-01-02T03:04:05Z",
       kFiscalNoError},
      {"a null operation time",
       {"/operation_at_snapshot", nullptr},
       "operation_at_snapshot",
       nullptr,
       kFiscalNoError},
      {"an optional key given as null",
       {"/rectification_reason_code", nullptr},
       "rectification_reason_code",
       nullptr,
       kFiscalNoError},
      {"an optional key given",
       {"/rectification_reason_code", "R4"},
       "rectification_reason_code",
       "R4",
       kFiscalNoError},
      {"an unknown key", {"/extra", 1}, nullptr, nullptr, kFields},
      {"no payment basis",
       {"/payment_basis_snapshot", kFiscalJsonRemoved},
       nullptr,
       nullptr,
       kFields},
      {"rule version 1", {"/operation_date_rule_version", 1}, nullptr, nullptr, kRule2},
      {"rule version as a text", {"/operation_date_rule_version", "2"}, nullptr, nullptr, kRule2},
      {"currency USD", {"/currency", "USD"}, nullptr, nullptr, kRule2},
      {"a payment basis as null", {"/payment_basis_snapshot", nullptr}, nullptr, nullptr, kRule2},
      {"issued_at as null", {"/issued_at", nullptr}, nullptr, nullptr, kRule2},
      {"issued_at without a zone", {"/issued_at", "2025-01-02T03:04:05"}, nullptr, nullptr, kTime},
      {"an operation time as a number", {"/operation_at_snapshot", 5}, nullptr, nullptr, kTime},
      {"an original time of ten fraction digits",
       {"/original_issued_at", "2025-01-02T03:04:05.1234567890Z"},
       nullptr,
       nullptr,
       kTime},
      {"a lower-case document number",
       {"/fiscal_document_no", "01jaqz00000000000000adv001"},
       nullptr,
       nullptr,
       kIdentity},
      {"a previous time of no form", {"/previous_issued_at", "yesterday"}, nullptr, nullptr, kTime},
      {"a total of 2^53", {"/total_minor", 9007199254740992}, nullptr, nullptr, kBounded},
      {"a negative total", {"/total_minor", -1500}, "total_minor", -1500, kFiscalNoError},
      {"a subtotal as a real", {"/subtotal_minor", 1264.0}, nullptr, nullptr, kBounded},
  };
  for (const Case& c : cases) {
    const Json given = fiscalJsonChanged(required, c.change);
    // Declared outside the lambda so that it can be read after the call. When the call raises, it
    // stays null.
    Json result;
    EXPECT_EQ(raised([&] {
                result = FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(given);
              }),
              c.expected)
        << c.label;
    // Error cases have no key, and looking one up in the null result would throw and hide the
    // comparison above.
    if (c.key) {
      EXPECT_EQ(result.at(c.key), c.value) << c.label;
    }
  }
  // A list in place of a document is answered with the error for wrong fields, not with a type
  // error as in the projection.
  EXPECT_EQ(
      raised([] { FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(Json::array()); }),
      kFields);
}

// An answer whose amounts agree: the plan leaves 710 to invoice, the one line source has 710, and
// the summary at 1000 basis points has 645 taxable and 65 tax, together 710. The 1500 already
// invoiced is kept apart from it.
Json residualAnswer() {
  return {{"source_fingerprint", std::string(64, 'a')},
          {"plan", {{"total_minor", 710}, {"already_invoiced_minor", 1500}}},
          {"line_sources", Json::array({Json{{"line_key", "L2"}, {"amount_minor", 710}}})},
          {"tax_summaries", Json::array({finalSummary(1000, 645, 65)})},
          {"invoice_snapshot", finalInvoiceFixture(Json::array())},
          {"document_facts", {{"document_type", "receipt"}}},
          {"completion", nullptr}};
}

TEST(FiscalCashFinalPrepaymentProjection, GettersDecodeTheKeptAnswer) {
  const Json answer = residualAnswer();
  const FiscalCashFinalPrepaymentProjection projection =
      FiscalCashFinalPrepaymentProjection::fromCore(fiscalOrderedJson(answer));
  // Encodes both sides of a comparison under one limit of 1 << 20, that is 1048576, so that the
  // order of keys in the input does not matter.
  const auto canonical = [](const Json& value) { return fiscalCanonicalJson(value, 1 << 20); };
  EXPECT_EQ(projection.encoded(), canonical(answer));
  EXPECT_EQ(canonical(projection.values()), canonical(answer));
  EXPECT_EQ(projection.plan()["total_minor"], 710);
  EXPECT_EQ(canonical(projection.lineSources()), canonical(answer["line_sources"]));
  EXPECT_EQ(canonical(projection.taxSummaries()), canonical(answer["tax_summaries"]));
  EXPECT_EQ(canonical(projection.invoiceSnapshot()), canonical(answer["invoice_snapshot"]));
  EXPECT_EQ(canonical(projection.documentFacts()), canonical(answer["document_facts"]));
  EXPECT_EQ(projection.sourceFingerprint(), QString(64, u'a'));

  using Getter = TestFunction<void(const FiscalCashFinalPrepaymentProjection&)>;
  struct Case {
    const char* label;
    FiscalJsonChange change;
    Getter read;
    QString expected;
  };
  // The lambdas throw away what the getters return, so getters for JSON and for text share the one
  // Getter type.
  const Getter plan = [](const auto& p) { p.plan(); };
  const Getter sources = [](const auto& p) { p.lineSources(); };
  const Getter summaries = [](const auto& p) { p.taxSummaries(); };
  const Getter invoice = [](const auto& p) { p.invoiceSnapshot(); };
  const Getter facts = [](const auto& p) { p.documentFacts(); };
  const Getter fingerprint = [](const auto& p) { p.sourceFingerprint(); };
  // Null and missing are told apart: null is a valid invoice_snapshot and a valid document_facts,
  // but a removed invoice key is a type error. For the two lists the entries are tested too, so a
  // text at line_sources/0 or a number at tax_summaries/0 fails in the getter of the list.
  const Case cases[] = {
      {"no plan", {"/plan", kFiscalJsonRemoved}, plan, kType},
      {"a plan as a list", {"/plan", Json::array()}, plan, kType},
      {"line sources as an object", {"/line_sources", Json::object()}, sources, kType},
      {"a line source as a text", {"/line_sources/0", "L2"}, sources, kType},
      {"no tax summaries", {"/tax_summaries", kFiscalJsonRemoved}, summaries, kType},
      {"a summary as a number", {"/tax_summaries/0", 1}, summaries, kType},
      {"a null invoice", {"/invoice_snapshot", nullptr}, invoice, kFiscalNoError},
      {"an invoice as a text", {"/invoice_snapshot", "F2"}, invoice, kType},
      {"no invoice", {"/invoice_snapshot", kFiscalJsonRemoved}, invoice, kType},
      {"null facts", {"/document_facts", nullptr}, facts, kFiscalNoError},
      {"facts as a list", {"/document_facts", Json::array()}, facts, kType},
      {"a fingerprint as a number", {"/source_fingerprint", 1}, fingerprint, kType},
      {"no fingerprint", {"/source_fingerprint", kFiscalJsonRemoved}, fingerprint, kType},
  };
  for (const Case& c : cases) {
    // Reading the answer runs outside raised and has to accept each change in the table, even a
    // missing plan. Code that uses a projection must therefore expect the type error from the
    // getter and not from fromCore.
    const FiscalCashFinalPrepaymentProjection changed =
        FiscalCashFinalPrepaymentProjection::fromCore(
            fiscalOrderedJson(fiscalJsonChanged(answer, c.change)));
    EXPECT_EQ(raised([&] { c.read(changed); }), c.expected) << c.label;
  }
  // Looks at the value itself, since the table above shows for a null invoice only that no error
  // was raised.
  EXPECT_TRUE(FiscalCashFinalPrepaymentProjection::fromCore(
                  fiscalOrderedJson(fiscalJsonChanged(answer, {"/invoice_snapshot", nullptr})))
                  .invoiceSnapshot()
                  .is_null());
  // An answer that is not an object is refused on reading, before there is a projection to ask.
  EXPECT_EQ(raised([] { FiscalCashFinalPrepaymentProjection::fromCore(QStringLiteral("[]")); }),
            kType);
  // A fractional number is refused on reading as well, here under a key that is not part of the
  // answer above. The rule does not wait for a getter.
  EXPECT_EQ(
      raised([] { FiscalCashFinalPrepaymentProjection::fromCore(QStringLiteral("{\"a\":1.5}")); }),
      QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values"));
}

}  // namespace
}  // namespace pos::test::cash_final_test
