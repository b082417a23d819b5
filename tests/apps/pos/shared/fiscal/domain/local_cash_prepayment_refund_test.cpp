// The refund request of a cash advance and the core's plan of it, checked against the request.
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_refund_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos::test::advance_refund_test {
namespace {

// The expected texts below are whole messages, with the error type before the colon, so a change
// to the wording or the type in the checked code must be made here too. Cases that should succeed
// expect kFiscalNoError instead.
const QString kEnvironment =
    QStringLiteral("PosFormatError: Explicit advance refund environment required");
// Covers a value that is not an object as well as an object whose keys are not exactly the
// expected set: an extra key fails just as a missing one does, at the top level and in nested
// objects.
const QString kObject = QStringLiteral("PosFormatError: Invalid advance refund object");
// Raised for the refund's version or currency. The version must be the number 1; the text "1" is
// refused, so there is no conversion between types.
const QString kVersion = QStringLiteral("PosFormatError: Exact advance refund version required");
const QString kPayment = QStringLiteral("PosFormatError: Exact original advance payment required");
// Amounts must be JSON integers from 0 to 2^53 - 1. In corrective lines and tax groups the sign is
// reversed, so there a positive amount raises this error.
const QString kInteger = QStringLiteral("PosFormatError: Invalid advance refund integer");
// Raised when a list is not an array or is too long. The limits tested are 12 tax summaries, 200
// lines and 1000 earlier refunds, each with one case at the limit and one just past it.
const QString kArray = QStringLiteral("PosFormatError: Invalid advance refund array");
const QString kInvoice = QStringLiteral("PosFormatError: Original advance invoice required");
// Shared wording for a snapshot whose encoded form is too large. It is a state error where the
// others are format errors, because the request may be well formed and still not fit.
const QString kBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
const QString kBounds = QStringLiteral("PosFormatError: Advance refund projection exceeds bounds");
// The answer needs its exact version and a fingerprint of 64 lower-case hexadecimal digits; upper
// case or 63 digits fails.
const QString kSource = QStringLiteral("PosFormatError: Exact advance refund source required");
// The document type and the provider's invoice type must agree, so changing only one of them in
// the fixture fails. The dating rule version must be present and not 1, and the payment basis must
// not be empty.
const QString kRule = QStringLiteral("PosFormatError: Exact original rule-2 F1 or F2 required");
// Quantities are texts read in thousandths. "1.0000" passes because its fourth decimal is zero,
// while "1.0001" would lose precision. A JSON number, a trailing point, a second point or a whole
// part as long as 123456789 also fails.
const QString kMilli = QStringLiteral("PosFormatError: Invalid amount-correction milli quantity");
const QString kPositive =
    QStringLiteral("PosFormatError: Positive amount-correction quantity required");
// The plan must repeat the request's amounts and document. Its total must be meal plus tip, as in
// 1600 = 1500 + 100, its base plus tax must equal the meal part, and the total must be above zero.
const QString kIdentity = QStringLiteral("PosFormatError: Native advance refund identity differs");
// Each earlier refund must add up and stay within what was paid: 1201 against parts of 1000 and
// 200 fails, as does a tip of 600 against the 500 paid.
const QString kHistory = QStringLiteral("PosFormatError: Native advance refund history differs");
// Raised when this refund takes more than is left, or when a remainder in the plan differs from
// the one worked out from the payment and the earlier refunds.
const QString kBalance = QStringLiteral("PosFormatError: Native advance refund balance differs");
// Checks the shape of the lists before their rows: as many corrective lines as allocations, tax
// groups whenever there is a meal part, and empty lists when only the tip is refunded.
const QString kLines = QStringLiteral("PosFormatError: Native advance refund lines differ");
// Ties an allocation to its original line and its corrective line. The key must be a known text
// used once, the amount must be positive and no larger than the original, and the corrective line
// must carry the same quantity text and the negated amounts.
const QString kRow = QStringLiteral("PosFormatError: Native advance refund original row differs");
// Raised when the number of tax groups differs from the number of distinct rates among the lines;
// one group for the rates 1000 and 2100 is too few.
const QString kGroups = QStringLiteral("PosFormatError: Native advance refund tax groups differ");
// Groups must come in ascending order of rate without repeats, and each must hold the sum of its
// own lines. Swapping two otherwise correct groups is therefore an error.
const QString kGroup = QStringLiteral("PosFormatError: Native advance refund tax group differs");
// The last comparison, of the sums over the rows with the plan's own base, tax and meal part. A
// base of 1265 with a tax of 235 still makes 1500 and passes the identity check, but the groups
// add up to 1264 and 236.
const QString kTotal = QStringLiteral("PosFormatError: Native advance refund total differs");

// The first value refused as an amount. Up to 2^53 - 1 every integer survives a trip through a
// double, as used by JSON readers that have no integer type; the cases accept 2^53 - 1 and refuse
// 2^53.
constexpr qint64 k2p53 = 9007199254740992;

Json repeated(const Json& entry, int count) {
  // Starts from an explicit array, so that a count of zero would still give a list and not a JSON
  // null.
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(entry);
  return list;
}

// Builds the snapshot through its checking constructor, so a bad refund throws here, before a
// projection is even attempted. The default budget is the advance refund's own, the smaller of the
// two used in these tests.
FiscalCashPrepaymentRefundSnapshot snapshotOf(const Json& refund,
                                              qint64 budget = kFiscalCashPrepaymentRefundBudget) {
  return FiscalCashPrepaymentRefundSnapshot(QStringLiteral("test"), budget, refund);
}

// Cases with two faults fix the order of the checks: the environment is reported before anything
// in the refund, and the payment's number before its amount. Reordering the checks would change
// the reported error even if the same requests were refused.
TEST(FiscalCashPrepaymentRefundSnapshot, ChecksTheRefundInOrder) {
  // The environment sits beside the refund so that one set of JSON pointers can change either
  // constructor argument.
  const Json fixture{{"environment", "test"}, {"refund", advanceRefundRequestFixture()}};
  // A complete earlier refund, because the snapshot checks the keys of each one. Invoice lines and
  // tax summaries are only counted at this stage, which is why empty objects will do for them
  // below.
  const Json previous = advanceRefundRequestFixture()["previous"][0];
  // Each case names its changes and the expected error, and starts again from the unchanged
  // fixture. A key set to kFiscalJsonRemoved is deleted, which is not the same as setting it to
  // null.
  const FiscalChangeCase cases[] = {
      {"as the refund code fills it", {}, kFiscalNoError},
      {"in production", {{"/environment", "production"}}, kFiscalNoError},
      {"in staging", {{"/environment", "staging"}}, kEnvironment},
      {"staging and a bad refund",
       {{"/environment", "staging"}, {"/refund/version", 2}},
       kEnvironment},
      {"a tenth key", {{"/refund/note", "x"}}, kObject},
      {"no previous", {{"/refund/previous", kFiscalJsonRemoved}}, kObject},
      {"a refund that is a list", {{"/refund", Json::array()}}, kObject},
      {"version 2", {{"/refund/version", 2}}, kVersion},
      {"version as a text", {{"/refund/version", "1"}}, kVersion},
      {"in USD", {{"/refund/currency", "USD"}}, kVersion},
      {"a payment with a fifth key", {{"/refund/payment/note", "x"}}, kObject},
      {"a payment that is a text", {{"/refund/payment", "PAY1"}}, kObject},
      {"a lower-case payment number",
       {{"/refund/payment/payment_no", "01jaqz0000000000000000pay1"}},
       kPayment},
      {"a payment in USD", {{"/refund/payment/currency", "USD"}}, kPayment},
      {"a bad payment number and a bad amount",
       {{"/refund/payment/payment_no", "P"}, {"/refund/payment/amount_minor", -1}},
       kPayment},
      {"a payment of -1", {{"/refund/payment/amount_minor", -1}}, kInteger},
      {"a payment tip of 2^53", {{"/refund/payment/tip_amount_minor", k2p53}}, kInteger},
      {"a meal part as a text", {{"/refund/meal_amount_minor", "1500"}}, kInteger},
      {"a tip of -1", {{"/refund/tip_amount_minor", -1}}, kInteger},
      {"a tip of 2^53 - 1", {{"/refund/tip_amount_minor", k2p53 - 1}}, kFiscalNoError},
      {"12 tax summaries",
       {{"/refund/original_tax_summaries", repeated(Json::object(), 12)}},
       kFiscalNoError},
      {"13 tax summaries",
       {{"/refund/original_tax_summaries", repeated(Json::object(), 13)}},
       kArray},
      {"tax summaries as an object", {{"/refund/original_tax_summaries", Json::object()}}, kArray},
      {"an invoice with a fourth key", {{"/refund/original_invoice/kind", "F2"}}, kObject},
      {"200 invoice lines",
       {{"/refund/original_invoice/lines", repeated(Json::object(), 200)}},
       kFiscalNoError},
      {"201 invoice lines",
       {{"/refund/original_invoice/lines", repeated(Json::object(), 201)}},
       kArray},
      {"no invoice lines", {{"/refund/original_invoice/lines", Json::array()}}, kInvoice},
      {"invoice version 2", {{"/refund/original_invoice/version", 2}}, kInvoice},
      {"an address that is a text",
       {{"/refund/original_invoice/issuer_address_snapshot", "x"}},
       kInvoice},
      {"a document that is a text", {{"/refund/original_document", "FD-1"}}, kInvoice},
      {"1000 earlier refunds", {{"/refund/previous", repeated(previous, 1000)}}, kFiscalNoError},
      {"1001 earlier refunds", {{"/refund/previous", repeated(previous, 1001)}}, kArray},
      {"previous as an object", {{"/refund/previous", Json::object()}}, kArray},
      {"an earlier refund without lines",
       {{"/refund/previous/0/lines", kFiscalJsonRemoved}},
       kObject},
      {"an earlier refund that is a text", {{"/refund/previous/0", "R1"}}, kObject},
      {"an earlier refund of 201 lines",
       {{"/refund/previous/0/lines", repeated(Json::object(), 201)}},
       kArray},
  };
  expectFiscalChangeCases(fixture, cases, [](const Json& parts) {
    // Uses the larger budget so that the case with 1000 earlier refunds reaches its count limit.
    // Under the advance refund's budget it would be refused for its size, as 900 entries already
    // are in the next test.
    FiscalCashPrepaymentRefundSnapshot(fiscalText(parts.at("environment").get<std::string>()),
                                       kFiscalPrepaidAdjustmentRefundBudget, parts.at("refund"));
  });
}

TEST(FiscalCashPrepaymentRefundSnapshot, KeepsTheRequestWithinTheCallersBudget) {
  const FiscalCashPrepaymentRefundSnapshot snapshot = FiscalCashPrepaymentRefundSnapshot(
      QStringLiteral("production"), kFiscalCashPrepaymentRefundBudget,
      advanceRefundRequestFixture());
  EXPECT_EQ(snapshot.environment(), QStringLiteral("production"));
  // The encoded form wraps the refund with its environment and a version of its own, separate from
  // the version inside the refund.
  EXPECT_EQ(snapshot.encoded(), fiscalCanonicalJson({{"environment", "production"},
                                                     {"refund", advanceRefundRequestFixture()},
                                                     {"version", 1}},
                                                    kFiscalCashPrepaymentRefundBudget));
  // Compares with literal text because the check above uses the same encoder on both sides and
  // could not notice a change in key order or spacing.
  EXPECT_TRUE(snapshot.encoded().startsWith(
      QStringLiteral(R"({"environment":"production","refund":{"currency":"EUR",)")));
  // Both sides are put in canonical form, so this compares content and does not depend on the
  // order in which keys were added.
  EXPECT_EQ(fiscalCanonicalJson(snapshot.refund(), kFiscalCashPrepaymentRefundBudget),
            fiscalCanonicalJson(advanceRefundRequestFixture(), kFiscalCashPrepaymentRefundBudget));

  // Many earlier refunds fit a prepaid adjustment's budget, not the advance refund's.
  Json large = advanceRefundRequestFixture();
  // 900 entries stay under the limit of 1000, so only the budget can make the two results differ.
  large["previous"] = repeated(large["previous"][0], 900);
  EXPECT_EQ(raised([&] { snapshotOf(large, kFiscalPrepaidAdjustmentRefundBudget); }),
            kFiscalNoError);
  EXPECT_EQ(raised([&] { snapshotOf(large, kFiscalCashPrepaymentRefundBudget); }), kBudget);
}

// Decodes the answer of the fixture against its refund request.
FiscalCashPrepaymentRefundProjection decoded(const Json& parts) {
  // The answer is turned back into text because fromCore parses text itself. The refund passes the
  // snapshot's checks first, so a case that changes the refund must still satisfy those to reach
  // the projection's errors.
  return FiscalCashPrepaymentRefundProjection::fromCore(
      QString::fromStdString(parts.at("answer").dump()), snapshotOf(parts.at("refund")));
}

// Request and answer share one root, so a case can change both consistently and leave a single
// disagreement to be found.
Json decodingFixture() {
  return {{"refund", advanceRefundRequestFixture()}, {"answer", advanceRefundAnswerFixture()}};
}

// The pointer is relative to the plan and must begin with a slash, as in "/lines/0/note".
FiscalJsonChange planChange(const std::string& pointer, Json value) {
  return {"/answer/plan" + pointer, std::move(value)};
}

// A refund of the tip alone: no correction, no lines.
std::vector<FiscalJsonChange> tipOnly(qint64 tip, qint64 remainingTip) {
  // The fixture has 3800 left before this refund, 3500 of meal and 300 of tip. A tip of 300 leaves
  // 3500 in all. For a tip of 301 the caller passes a remainder of 0, since -1 would fail as an
  // invalid integer before the balance is checked.
  return {{"/refund/meal_amount_minor", 0},
          {"/refund/tip_amount_minor", tip},
          planChange("/amount_minor", tip),
          planChange("/meal_amount_minor", 0),
          planChange("/tip_amount_minor", tip),
          planChange("/taxable_amount_minor", 0),
          planChange("/tax_minor", 0),
          planChange("/remaining_amount_minor", 3800 - tip),
          planChange("/remaining_meal_minor", 3500),
          planChange("/remaining_tip_minor", remainingTip),
          planChange("/requires_correction", false),
          planChange("/invoice_type", ""),
          planChange("/allocations", Json::array()),
          planChange("/lines", Json::array()),
          planChange("/tax_summaries", Json::array())};
}

// The most the advance still holds: all of both lines and the 3.00 of tip left.
std::vector<FiscalJsonChange> wholeRefund(qint64 meal) {
  // Corrective lines are built from the request's own invoice lines, so their description, rate
  // and treatment match the originals.
  const Json originals = advanceRefundRequestFixture()["original_invoice"]["lines"];
  // With a meal of 3500 the lines give 2420 + 1080, with a tax of 420 + 98 = 518 and a base of
  // 2982. With 3501 the base becomes 2983, so base plus tax still equals the meal part and the
  // refund fails on the balance, before the rows are totalled.
  return {{"/refund/meal_amount_minor", meal},
          {"/refund/tip_amount_minor", 300},
          planChange("/amount_minor", meal + 300),
          planChange("/meal_amount_minor", meal),
          planChange("/tip_amount_minor", 300),
          planChange("/taxable_amount_minor", meal - 518),
          planChange("/tax_minor", 518),
          planChange("/remaining_amount_minor", 0),
          planChange("/remaining_meal_minor", 0),
          planChange("/remaining_tip_minor", 0),
          planChange("/allocations/0", advanceRefundAllocation("L1", "2", 2420, 420)),
          planChange("/allocations/1", advanceRefundAllocation("L2", "1", 1080, 98)),
          planChange("/lines/0", advanceRefundCorrective(originals[0], "2", 2420, 420)),
          planChange("/lines/1", advanceRefundCorrective(originals[1], "1", 1080, 98)),
          planChange("/tax_summaries/0", advanceRefundSummary(1000, 982, 98)),
          planChange("/tax_summaries/1", advanceRefundSummary(2100, 2000, 420))};
}

// An advance invoiced as an F1 to a recipient.
std::vector<FiscalJsonChange> completeInvoice(const char* correction) {
  // The request's document and the plan's reference to it change together, leaving only the
  // correction type to decide the case: R1 is accepted for an F1 and R5 is not.
  return {{"/refund/original_document/document_type", "invoice"},
          {"/refund/original_document/provider_invoice_type_snapshot", "F1"},
          planChange("/original_reference/document_type", "invoice"),
          planChange("/original_reference/invoice_type", "F1"),
          planChange("/invoice_type", correction)};
}

// Takes the list by value, so the caller's set is not altered, and appends from left to right.
// Changes apply in order, so a later one to the same pointer replaces an earlier one; some cases
// rely on this to correct a value set by secondRow.
template <typename... More>
std::vector<FiscalJsonChange> with(std::vector<FiscalJsonChange> changes, More... more) {
  (changes.push_back(std::move(more)), ...);
  return changes;
}

// The second allocation and its corrective line with `key` set to `value` in both.
std::vector<FiscalJsonChange> secondRow(const std::string& key, const Json& value) {
  // Changing both sides keeps them in agreement, so the value itself is what gets refused. Amounts
  // need care: the allocation is positive and the corrective line negative, so a case that sets an
  // amount to 291 here must then set the line's to -291.
  return {planChange("/allocations/1/" + key, value), planChange("/lines/1/" + key, value)};
}

// Most cases spoil one thing in a consistent request and answer. Where a single change would trip
// an earlier check, the related figures are changed as well, so a new case should keep everything
// consistent up to the check it is meant to reach.
TEST(FiscalCashPrepaymentRefundProjection, ChecksThePlanAgainstTheRequest) {
  // The fixture's sums: 5000 was paid, 4500 of meal and 500 of tip. The earlier refund of 1200
  // took 1000 and 200, leaving 3500 and 300. This refund of 1600 takes 1500 and 100, leaving 2000
  // and 200, or 2200 in all. Without the earlier refund the remainders are 3000 and 400.
  const FiscalChangeCase cases[] = {
      {"as the core plans it", {}, kFiscalNoError},
      // The answer and its plan.
      {"an answer with a fourth key", {{"/answer/note", "x"}}, kObject},
      {"an answer version 2", {{"/answer/version", 2}}, kSource},
      {"an upper-case fingerprint",
       {{"/answer/source_fingerprint", std::string(64, 'A')}},
       kSource},
      {"a fingerprint of 63 digits",
       {{"/answer/source_fingerprint", std::string(63, 'a')}},
       kSource},
      {"a plan without lines", {planChange("/lines", kFiscalJsonRemoved)}, kObject},
      {"a plan with an eighteenth key", {planChange("/note", "x")}, kObject},
      {"a plan that is a list", {{"/answer/plan", Json::array()}}, kObject},
      // The advance invoice being corrected.
      {"an F1 advance corrected by an R1", completeInvoice("R1"), kFiscalNoError},
      {"an F1 advance corrected by an R5", completeInvoice("R5"), kIdentity},
      {"an F2 advance corrected by an R1", {planChange("/invoice_type", "R1")}, kIdentity},
      {"a receipt of type F1",
       {{"/refund/original_document/provider_invoice_type_snapshot", "F1"}},
       kRule},
      {"an invoice of type F2", {{"/refund/original_document/document_type", "invoice"}}, kRule},
      {"dating rule 1", {{"/refund/original_document/operation_date_rule_version", 1}}, kRule},
      {"no dating rule",
       {{"/refund/original_document/operation_date_rule_version", kFiscalJsonRemoved}},
       kRule},
      {"an empty payment basis", {{"/refund/original_document/payment_basis_snapshot", ""}}, kRule},
      // Amounts.
      {"a plan amount as a text", {planChange("/amount_minor", "1600")}, kInteger},
      {"a remainder of -1", {planChange("/remaining_tip_minor", -1)}, kInteger},
      {"a tax of 2^53", {planChange("/tax_minor", k2p53)}, kInteger},
      {"a reference without its date",
       {planChange("/original_reference/issued_date", kFiscalJsonRemoved)},
       kObject},
      // Identity.
      {"plan version 2", {planChange("/version", 2)}, kIdentity},
      {"a plan in USD", {planChange("/currency", "USD")}, kIdentity},
      {"another payment", {planChange("/payment_no", "01JAQZ0000000000000000PAY2")}, kIdentity},
      {"one cent more", {planChange("/amount_minor", 1601)}, kIdentity},
      {"another meal part", {planChange("/meal_amount_minor", 1400)}, kIdentity},
      {"another tip", {planChange("/tip_amount_minor", 0)}, kIdentity},
      {"a base and tax not the meal part", {planChange("/taxable_amount_minor", 1265)}, kIdentity},
      {"no correction", {planChange("/requires_correction", false)}, kIdentity},
      {"a correction flag as a text", {planChange("/requires_correction", "true")}, kIdentity},
      {"another document", {planChange("/original_reference/document_no", "FD-9")}, kIdentity},
      {"another number text",
       {planChange("/original_reference/document_number_text", "T1-2025-000008")},
       kIdentity},
      {"another issuer",
       {planChange("/original_reference/issuer_tax_identifier", "B1")},
       kIdentity},
      {"another issue date",
       {planChange("/original_reference/issued_date", "2025-03-02")},
       kIdentity},
      {"a reference of type F1", {planChange("/original_reference/invoice_type", "F1")}, kIdentity},
      {"the issue instant at its offset",
       {planChange("/original_reference/issued_at_utc", "2025-03-01T13:30:00.000+01:00")},
       kIdentity},
      {"the issue instant without fraction",
       {planChange("/original_reference/issued_at_utc", "2025-03-01T12:30:00Z")},
       kFiscalNoError},
      {"one millisecond later",
       {planChange("/original_reference/issued_at_utc", "2025-03-01T12:30:00.001Z")},
       kIdentity},
      {"a document without its instant",
       {{"/refund/original_document/issued_at", kFiscalJsonRemoved}},
       kIdentity},
      {"nothing to refund", with(tipOnly(0, 300), planChange("/remaining_amount_minor", 3800)),
       kIdentity},
      // History and balance.
      {"the tip alone", tipOnly(300, 0), kFiscalNoError},
      {"the tip alone with a line",
       with(tipOnly(300, 0),
            planChange("/allocations", advanceRefundAnswerFixture()["plan"]["allocations"])),
       kLines},
      {"the tip alone with a tax group",
       with(tipOnly(300, 0),
            planChange("/tax_summaries", advanceRefundAnswerFixture()["plan"]["tax_summaries"])),
       kLines},
      {"one cent of tip more than is left", tipOnly(301, 0), kBalance},
      {"all that is left", wholeRefund(3500), kFiscalNoError},
      {"one cent of meal more than is left", wholeRefund(3501), kBalance},
      {"another remainder", {planChange("/remaining_amount_minor", 2201)}, kBalance},
      {"another meal remainder", {planChange("/remaining_meal_minor", 2100)}, kBalance},
      {"another tip remainder", {planChange("/remaining_tip_minor", 300)}, kBalance},
      {"an earlier refund not its parts", {{"/refund/previous/0/amount_minor", 1201}}, kHistory},
      {"an earlier refund of more tip than paid",
       {{"/refund/previous/0/amount_minor", 1600}, {"/refund/previous/0/tip_amount_minor", 600}},
       kHistory},
      {"an earlier refund of more than paid",
       {{"/refund/previous/0/amount_minor", 5001}, {"/refund/previous/0/meal_amount_minor", 4801}},
       kHistory},
      {"an earlier refund of more meal than paid",
       {{"/refund/previous/0/amount_minor", 4501},
        {"/refund/previous/0/meal_amount_minor", 4501},
        {"/refund/previous/0/tip_amount_minor", 0}},
       kHistory},
      {"an earlier amount as a text", {{"/refund/previous/0/amount_minor", "1200"}}, kInteger},
      {"no earlier refund",
       {{"/refund/previous", Json::array()},
        planChange("/remaining_amount_minor", 3400),
        planChange("/remaining_meal_minor", 3000),
        planChange("/remaining_tip_minor", 400)},
       kFiscalNoError},
      // Lines.
      {"one line fewer than allocations",
       {planChange("/lines", Json::array({advanceRefundAnswerFixture()["plan"]["lines"][0]}))},
       kLines},
      {"a meal part without tax groups", {planChange("/tax_summaries", Json::array())}, kLines},
      {"201 allocations", {planChange("/allocations", repeated(Json::object(), 201))}, kArray},
      {"13 tax groups", {planChange("/tax_summaries", repeated(Json::object(), 13))}, kArray},
      {"lines as an object", {planChange("/lines", Json::object())}, kArray},
      {"an allocation without quantity",
       {planChange("/allocations/0/quantity", kFiscalJsonRemoved)},
       kObject},
      {"a corrective line with a tenth key", {planChange("/lines/0/note", "x")}, kObject},
      {"an allocated amount as a text",
       {planChange("/allocations/1/amount_minor", "290")},
       kInteger},
      {"an allocation of an unknown line", secondRow("line_key", "L3"), kRow},
      {"a line allocated twice", secondRow("line_key", "L1"), kRow},
      {"a numeric line key", secondRow("line_key", 2), kRow},
      {"an allocation of nothing",
       with(secondRow("amount_minor", 0), planChange("/allocations/1/taxable_amount_minor", 0),
            planChange("/allocations/1/tax_minor", 0)),
       kRow},
      {"an allocation not its base and tax", {planChange("/allocations/1/tax_minor", 27)}, kRow},
      {"more than the original line",
       {{"/refund/original_invoice/lines/1/amount_minor", 289}},
       kRow},
      {"more tax than the original line",
       {{"/refund/original_invoice/lines/1/tax_minor", 25}},
       kRow},
      {"an original amount as a text",
       {{"/refund/original_invoice/lines/1/amount_minor", "2080"}},
       kInteger},
      {"an original line replaced by a later one of its key",
       {{"/refund/original_invoice/lines/2",
         cashAdvanceInvoiceLine("L2", "Vino", 280, 26, 1000, "1")}},
       kRow},
      {"1.5 of an original quantity 1", secondRow("quantity", "1.5"), kRow},
      {"1.000 of an original quantity 1", secondRow("quantity", "1.000"), kFiscalNoError},
      {"1.0000 of an original quantity 1", secondRow("quantity", "1.0000"), kFiscalNoError},
      {"0.125 of an original quantity 0.1250",
       with(secondRow("quantity", "0.125"),
            FiscalJsonChange{"/refund/original_invoice/lines/1/quantity", "0.1250"}),
       kFiscalNoError},
      {"0.126 of an original quantity 0.1250",
       with(secondRow("quantity", "0.126"),
            FiscalJsonChange{"/refund/original_invoice/lines/1/quantity", "0.1250"}),
       kRow},
      {"a quantity of 1.0001", secondRow("quantity", "1.0001"), kMilli},
      {"a quantity of 1.", secondRow("quantity", "1."), kMilli},
      {"a quantity of 123456789", secondRow("quantity", "123456789"), kMilli},
      {"a numeric quantity", secondRow("quantity", 1), kMilli},
      {"a quantity of 0", secondRow("quantity", "0"), kPositive},
      {"a quantity of 0.000", secondRow("quantity", "0.000"), kPositive},
      {"an original quantity of 1.5.0",
       {{"/refund/original_invoice/lines/1/quantity", "1.5.0"}},
       kMilli},
      {"a corrective quantity written otherwise", {planChange("/lines/1/quantity", "0.20")}, kRow},
      {"another description", {planChange("/lines/1/description", "Agua")}, kRow},
      {"another rate", {planChange("/lines/1/tax_rate_basis_points", 2100)}, kRow},
      {"a rate as a text", {planChange("/lines/1/tax_rate_basis_points", "1000")}, kRow},
      {"another treatment", {planChange("/lines/1/tax_treatment_code", "zero")}, kRow},
      {"a corrective line in USD", {planChange("/lines/1/currency", "USD")}, kRow},
      {"a positive corrective amount", {planChange("/lines/1/amount_minor", 290)}, kInteger},
      {"a corrective amount of another size", {planChange("/lines/1/amount_minor", -291)}, kRow},
      {"a corrective tax of another size", {planChange("/lines/1/tax_minor", -25)}, kRow},
      // Tax groups and totals.
      {"one tax group for two rates",
       {planChange("/tax_summaries", Json::array({advanceRefundSummary(1000, 264, 26)}))},
       kGroups},
      {"tax groups by descending rate",
       {planChange("/tax_summaries/0", advanceRefundSummary(2100, 1000, 210)),
        planChange("/tax_summaries/1", advanceRefundSummary(1000, 264, 26))},
       kGroup},
      {"one rate twice",
       {planChange("/tax_summaries/1", advanceRefundSummary(1000, 264, 26))},
       kGroup},
      {"a rate of no line", {planChange("/tax_summaries/0/tax_rate_basis_points", 500)}, kGroup},
      {"a rate above 10000", {planChange("/tax_summaries/1/tax_rate_basis_points", 10001)}, kGroup},
      {"a group in USD", {planChange("/tax_summaries/0/currency", "USD")}, kGroup},
      {"a group's base off by one",
       {planChange("/tax_summaries/0/taxable_amount_minor", -265)},
       kGroup},
      {"a positive group tax", {planChange("/tax_summaries/0/tax_minor", 26)}, kInteger},
      {"a group without currency",
       {planChange("/tax_summaries/0/currency", kFiscalJsonRemoved)},
       kObject},
      {"a base and tax shifted by one",
       {planChange("/taxable_amount_minor", 1265), planChange("/tax_minor", 235)},
       kTotal},
      {"allocations beyond the meal part",
       with(secondRow("amount_minor", 291), planChange("/allocations/1/taxable_amount_minor", 265),
            planChange("/lines/1/amount_minor", -291),
            planChange("/lines/1/taxable_amount_minor", -265),
            planChange("/tax_summaries/0/taxable_amount_minor", -265)),
       kTotal},
  };
  // In the unchanged plan the allocations are 1210 at rate 2100 and 290 at rate 1000. Their bases,
  // 1000 + 264, and taxes, 210 + 26, make 1264 + 236 = 1500, the meal part that the total check
  // expects.
  expectFiscalChangeCases(decodingFixture(), cases, [](const Json& parts) { decoded(parts); });
}

TEST(FiscalCashPrepaymentRefundProjection, ReadsTheAnswerWithinItsBounds) {
  const FiscalCashPrepaymentRefundSnapshot snapshot = snapshotOf(advanceRefundRequestFixture());
  const std::string text = advanceRefundAnswerFixture().dump();
  const FiscalCashPrepaymentRefundProjection projection =
      FiscalCashPrepaymentRefundProjection::fromCore(QString::fromStdString(text), snapshot);
  EXPECT_EQ(projection.sourceFingerprint(), QString(64, u'a'));
  EXPECT_EQ(projection.amountMinor(), 1600);
  EXPECT_EQ(projection.tipAmountMinor(), 100);
  EXPECT_TRUE(projection.requiresCorrection());
  // The encoded projection is the plan alone, under a budget of its own; the answer's version and
  // fingerprint are not part of it.
  EXPECT_EQ(projection.encoded(), fiscalCanonicalJson(advanceRefundAnswerFixture()["plan"],
                                                      kFiscalCashPrepaymentRefundPlanBudget));
  // What is left of the meal part: 4500 paid, less 1000 refunded earlier and 1500 now.
  EXPECT_EQ(projection.plan()["remaining_meal_minor"], 2000);

  // Trailing spaces are valid JSON whitespace of one byte each, so they change the size and not
  // the meaning. The padding is counted from the std::string, whose size is in bytes; the
  // requested size must not be below it.
  const auto padded = [&text](qsizetype bytes) {
    return QString::fromStdString(text) + QString(bytes - qsizetype(text.size()), u' ');
  };
  // 262144 bytes, or 256 KiB, is the largest answer accepted; the next check adds a single space
  // to the same text.
  EXPECT_EQ(
      raised([&] { FiscalCashPrepaymentRefundProjection::fromCore(padded(262144), snapshot); }),
      kFiscalNoError);
  EXPECT_EQ(
      raised([&] { FiscalCashPrepaymentRefundProjection::fromCore(padded(262145), snapshot); }),
      kBounds);
  // Counted in UTF-8 bytes: 131073 two-byte characters are too many.
  EXPECT_EQ(raised([&] {
              // These characters take 262146 bytes, though the string's length is only 131073. The
              // text is not JSON either, so getting the bounds error shows that the size is
              // checked before parsing.
              FiscalCashPrepaymentRefundProjection::fromCore(QString(131073, QChar(0xe9)),
                                                             snapshot);
            }),
            kBounds);
  // A short answer cut off in the middle passes the size check and fails in the parser, whose
  // message is the general one for fiscal JSON.
  EXPECT_EQ(raised([&] {
              FiscalCashPrepaymentRefundProjection::fromCore(QStringLiteral("{\"a\":"), snapshot);
            }),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
}

}  // namespace
}  // namespace pos::test::advance_refund_test
