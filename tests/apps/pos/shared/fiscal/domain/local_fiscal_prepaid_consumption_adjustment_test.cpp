// Prepaid consumption adjustments: the request the core plans from, the check of the prospective
// final invoice, and the plan decoded against its request.
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_by_hand.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"

namespace pos::test {
namespace {

// Repeats one entry to reach a given length. Several callers pass entries that would not be valid
// themselves, such as empty objects, and still expect the list error, so the length is checked
// before the content. Starting from an explicit array makes a count of 0 an empty list and not
// null.
Json adjustmentList(size_t count, const Json& entry) {
  Json list = Json::array();
  for (size_t i = 0; i < count; ++i) list.push_back(entry);
  return list;
}

// Numbering from 1 gives each advance its own payment and document. Repeating a single advance
// would create duplicate sources, which the plan refuses.
Json adjustmentAdvances(size_t count) {
  Json advances = Json::array();
  for (size_t i = 0; i < count; ++i) advances.push_back(adjustmentFullAdvance(int(i + 1)));
  return advances;
}

// The numbers start again at 1 on every call, so two advances filled this way hold refunds with
// the same numbers.
Json adjustmentTipRefunds(size_t count) {
  Json refunds = Json::array();
  for (size_t i = 0; i < count; ++i) refunds.push_back(adjustmentTipRefund(int(i + 1)));
  return refunds;
}

// A refund of EUR 12.00 of paella documented by an R5 of -1200 / -1091 / -109.
Json adjustmentMealRefund() {
  // Starts from a refund without a correction and adds one. Only the meal is corrected: the tip of
  // 100 appears in neither document, invoice nor summary. The three must agree, and 1200 with 10 %
  // included gives 109 of tax and 1091 net.
  Json refund = adjustmentTipRefund(1);
  refund["meal_amount_minor"] = 1200;
  refund["tip_amount_minor"] = 100;
  refund["correction_document"] = finalDocumentFixture("01JAQZ00000000000000R5D001", -1091, -109);
  refund["correction_document"]["provider_invoice_type_snapshot"] = "R5";
  // The amounts of a correction line are negative, but its quantity stays positive.
  refund["correction_invoice"] = finalInvoiceFixture(
      Json::array({cashAdvanceInvoiceLine("L1", "Paella", -1200, -109, 1000, "1")}));
  refund["correction_tax_summaries"] = Json::array({finalSummary(1000, -1091, -109)});
  return refund;
}

// The general refusal for a request whose parts have the right shape but a value that cannot be
// planned from, such as version 2, revision 0 or no advance at all.
const QString kVoidSource = QStringLiteral("PosFormatError: Exact prepaid void source required");
const QString kAdjustmentShape =
    QStringLiteral("PosFormatError: Exact prepaid adjustment shape required");
// Amounts, indexes and versions must be whole, non-negative JSON numbers within a bound. A text, a
// fraction such as 1.5 or a value of -1 ends here before its meaning is looked at.
const QString kBounded = QStringLiteral("PosFormatError: Bounded integer adjustment fact required");
const QString kList = QStringLiteral("PosFormatError: Explicit bounded adjustment list required");
const QString kAdvanceRequired = QStringLiteral("PosFormatError: Exact original advance required");

TEST(FiscalPrepaidConsumptionAdjustmentSnapshot, ChecksEachPartOfTheRequest) {
  const AdjustmentFixture fixture;
  // Two advances with 600 refunds each, 1200 in all. The error expected for them speaks of the
  // refund set, not of a single list being too long.
  const Json twoHeavyAdvances = Json::array(
      {adjustmentAdvance(1, Json::array({adjustmentPaella(2500, 227, "2")}),
                         adjustmentTipRefunds(600)),
       adjustmentAdvance(2, Json::array({adjustmentWater(400, "1")}), adjustmentTipRefunds(600))});
  // The added summary contains only zeros. It still counts as a correction, since a refund of tip
  // alone may not have a summary at all.
  Json correctedTip = adjustmentTipRefund(1);
  correctedTip["correction_tax_summaries"] = Json::array({finalSummary(1000, 0, 0)});
  // Each case changes the fixture's request by JSON path. Pairs mark the limits: 1000 advances
  // pass and 1001 do not; a tip of 2900 may equal the payment but 2901 is refused. The kind of
  // error matters too: authority index -1 is no valid integer fact, whereas 0 is one and fails
  // only as a source. The pricing basis may be absent, but if present it must be the one known
  // value.
  const FiscalChangeCase cases[] = {
      {"the fixture", {}, kFiscalNoError},
      {"pricing basis",
       {{"/mutation/command/pricing_basis", "original_line_allocations_v1"}},
       kFiscalNoError},
      {"another pricing basis", {{"/mutation/command/pricing_basis", "list_price"}}, kVoidSource},
      {"an unknown command key", {{"/mutation/command/note", "x"}}, kAdjustmentShape},
      {"a chain without history",
       {{"/mutation/chain/history", kFiscalJsonRemoved}},
       kAdjustmentShape},
      {"a third mutation key", {{"/mutation/extra", 1}}, kAdjustmentShape},
      {"chain version 2", {{"/mutation/chain/version", 2}}, kVoidSource},
      {"another operation type", {{"/mutation/command/operation_type", "order.gift"}}, kVoidSource},
      {"a reason that is no text", {{"/mutation/command/reason", 1}}, kVoidSource},
      {"authority index 0", {{"/mutation/command/authority_index", 0}}, kVoidSource},
      {"authority index -1", {{"/mutation/command/authority_index", -1}}, kBounded},
      {"authority index 1.5", {{"/mutation/command/authority_index", 1.5}}, kBounded},
      {"authority index 1", {{"/mutation/command/authority_index", 1}}, kFiscalNoError},
      {"expected revision 0", {{"/mutation/command/expected_revision", 0}}, kVoidSource},
      {"no advance", {{"/advances", Json::array()}}, kVoidSource},
      {"1001 advances", {{"/advances", adjustmentAdvances(1001)}}, kVoidSource},
      {"1000 advances", {{"/advances", adjustmentAdvances(1000)}}, kFiscalNoError},
      {"an operation key that is no text",
       {{"/mutation/command/operation_key", 7}},
       QStringLiteral("PosTypeError: ")},
      {"an operation key with a space",
       {{"/mutation/command/operation_key", "op void"}},
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"an upper-case content digest",
       {{"/mutation/command/expected_content_sha256", std::string(64, 'A')}},
       QStringLiteral("PosFormatError: Exact native source fingerprint required")},
      {"101 void lines",
       {{"/mutation/command/void_lines", adjustmentList(101, Json::object())}},
       kList},
      {"258 authorities", {{"/mutation/chain/authorities", adjustmentList(258, 1)}}, kList},
      {"a payment number of lower case",
       {{"/advances/0/payment/payment_no", "01jaqz"}},
       QStringLiteral("PosFormatError: Exact original payment/fiscal identity required")},
      {"a payment in USD", {{"/advances/0/payment/currency", "USD"}}, kAdvanceRequired},
      {"a tip above the amount",
       {{"/advances/0/payment/tip_amount_minor", 2901}},
       kAdvanceRequired},
      {"a tip equal to the amount",
       {{"/advances/0/payment/tip_amount_minor", 2900}},
       kFiscalNoError},
      {"a negative amount", {{"/advances/0/payment/amount_minor", -1}}, kBounded},
      {"a document without its number",
       {{"/advances/0/original_document/fiscal_document_no", kFiscalJsonRemoved}},
       QStringLiteral("PosFormatError: Exact final projection fields required")},
      {"an invoice with a fourth key",
       {{"/advances/0/original_invoice/extra", 1}},
       kAdjustmentShape},
      {"201 invoice lines",
       {{"/advances/0/original_invoice/lines", adjustmentList(201, Json::object())}},
       kList},
      {"13 tax summaries",
       {{"/advances/0/original_tax_summaries", adjustmentList(13, finalSummary(0, 0, 0))}},
       kList},
      {"201 tax lines",
       {{"/advances/0/original_tax_lines",
         adjustmentList(201, adjustmentFullAdvance()["original_tax_lines"][0])}},
       kList},
      {"a tax line without its class",
       {{"/advances/0/original_tax_lines/0/tax_class_code", kFiscalJsonRemoved}},
       raised([] {
         // The expected text is taken from the tax line's own decoder, so the case checks that the
         // snapshot passes that error on unchanged and does not repeat its wording.
         FiscalPrepaymentTaxLine::fromJson(Json{{"line_key", "L1"}});
       })},
      {"two advances of 600 earlier refunds",
       {{"/advances", twoHeavyAdvances}},
       QStringLiteral("PosFormatError: Original refund set exceeds bounds")},
      {"a tip-only refund",
       {{"/advances/0/refunds", Json::array({adjustmentTipRefund(1)})}},
       kFiscalNoError},
      {"a tip-only refund with a tax summary",
       {{"/advances/0/refunds", Json::array({correctedTip})}},
       QStringLiteral("PosFormatError: Pure tip cannot contain a correction")},
      {"a meal refund",
       {{"/advances/0/refunds", Json::array({adjustmentMealRefund()})}},
       kFiscalNoError},
      {"a refund with an eighth key",
       {{"/advances/0/refunds", Json::array({adjustmentMealRefund()})},
        {"/advances/0/refunds/0/extra", 1}},
       kAdjustmentShape},
      {"a meal refund without a correction invoice",
       {{"/advances/0/refunds", Json::array({adjustmentMealRefund()})},
        {"/advances/0/refunds/0/correction_invoice", nullptr}},
       kAdjustmentShape},
  };
  // The cases only build a snapshot; no core is asked for a plan, so each error comes from
  // checking the request alone.
  expectFiscalChangeCases(fixture.request(), cases,
                          [](const Json& request) { AdjustmentFixture::snapshotOf(request); });
}

TEST(FiscalPrepaidConsumptionAdjustmentSnapshot, KeepsThePricingBasisAndRebuildsAlike) {
  const AdjustmentFixture fixture;
  // The first advance has a refund with a correction and one without, the second has none, so the
  // round trip below covers each of these forms.
  Json request = fixture.request(
      Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(2500, 227, "2")}),
                                     Json::array({adjustmentMealRefund(), adjustmentTipRefund(2)})),
                   adjustmentAdvance(2, Json::array({adjustmentWater(400, "1")}))}));
  // The basis is set after the request is built, because the fixture's request is valid without it
  // and the encoding has to keep it when it is given.
  request["mutation"]["command"]["pricing_basis"] = "original_line_allocations_v1";
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
      AdjustmentFixture::snapshotOf(request);
  const Json encoded = readFiscalJson(snapshot.encode());
  EXPECT_EQ(encoded["mutation"]["command"]["pricing_basis"], "original_line_allocations_v1");
  // The documents are kept in their canonical form, which fills in the optional keys.
  EXPECT_NE(encoded["advances"][0]["original_document"],
            request["advances"][0]["original_document"]);
  // The stored document is compared with the result of the canonicalising function itself, so the
  // test does not depend on which optional keys that function fills in.
  EXPECT_EQ(fiscalCanonicalJson(encoded["advances"][0]["original_document"]),
            fiscalCanonicalJson(FiscalCashFinalPrepaymentSnapshot::canonicalOriginalDocument(
                request["advances"][0]["original_document"])));
  // Builds a second snapshot from the encoded parts. Equal text means that encoding is stable:
  // filling in a document that is already complete adds nothing, and a digest over the request
  // stays the same.
  const FiscalPrepaidConsumptionAdjustmentSnapshot rebuilt(encoded.at("advances"),
                                                           encoded.at("mutation"));
  EXPECT_EQ(rebuilt.encode(), snapshot.encode());
}

TEST(FiscalPrepaidConsumptionAdjustmentSnapshot, PriorRefundFactsOfOnePayment) {
  const AdjustmentFixture fixture;
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
      AdjustmentFixture::snapshotOf(fixture.request(Json::array(
          {adjustmentAdvance(1, Json::array({adjustmentPaella(2500, 227, "2")}),
                             Json::array({adjustmentMealRefund(), adjustmentTipRefund(2)})),
           adjustmentAdvance(2, Json::array({adjustmentWater(400, "1")}))})));
  // Refund facts are looked up by payment number. The correction's negative amounts come back
  // positive: -1200, -1091 and -109 become 1200, 1091 and 109, and the refund's amount is meal
  // plus tip, 1200 + 100 = 1300. A refund without a correction stays in the list with zero amounts
  // and no lines.
  const Json facts =
      snapshot.priorRefundFactsForPayment(QString::fromStdString(adjustmentUlid('P', 1)));
  EXPECT_EQ(facts, Json::parse(R"([
    {"refund_no":"R-1","amount_minor":1300,"meal_amount_minor":1200,"tip_amount_minor":100,
     "lines":[{"line_key":"L1","quantity":"1","amount_minor":1200,"taxable_amount_minor":1091,
               "tax_minor":109}]},
    {"refund_no":"R-2","amount_minor":0,"meal_amount_minor":0,"tip_amount_minor":0,"lines":[]}
  ])"));
  // Compares the text as well, because the order of the keys is part of the result and here it is
  // not alphabetical.
  EXPECT_EQ(
      fiscalOrderedJson(facts[0]),
      QStringLiteral("{\"refund_no\":\"R-1\",\"amount_minor\":1300,\"meal_amount_minor\":1200,"
                     "\"tip_amount_minor\":100,\"lines\":[{\"line_key\":\"L1\",\"quantity\":"
                     "\"1\",\"amount_minor\":1200,\"taxable_amount_minor\":1091,"
                     "\"tax_minor\":109}]}"));
  // A known payment without refunds gives an empty list, while an unknown payment, as below, is an
  // error. A caller can therefore tell "nothing refunded" from a wrong number.
  EXPECT_EQ(snapshot.priorRefundFactsForPayment(QString::fromStdString(adjustmentUlid('P', 2))),
            Json::array());
  EXPECT_EQ(raised([&] {
              snapshot.priorRefundFactsForPayment(QString::fromStdString(adjustmentUlid('P', 3)));
            }),
            QStringLiteral("PosFormatError: Exact prior advance identity required"));
}

// The final check over one tax line A (EUR 60.00, 5.45 tax) and one advance D still holding
// EUR 50.00 with 4.54 tax: EUR 10.00 with 0.91 tax remain to invoice.
Json finalCheckLine(const char* key, qint64 total, qint64 tax, const char* documentNo = nullptr) {
  // The taxable amount is always total less tax, so a line built here agrees with itself: 6000 -
  // 545 = 5455, and for a deduction -5000 + 454 = -4546.
  Json line{{"line_key", key},           {"tax_class_code", "vat:1000"},
            {"rate_basis_points", 1000}, {"treatment", "standard"},
            {"total_minor", total},      {"taxable_minor", total - tax},
            {"tax_minor", tax}};
  // The document number makes a line a deduction. Without it the key is left out altogether, so a
  // consumption line has seven keys and a deduction eight.
  if (documentNo != nullptr) line["original_document_no"] = documentNo;
  return line;
}

// Sets the remaining amount equal to the total, as the check demands. A case that changes the
// total therefore has to change both fields, or it would fail on their difference instead.
Json finalCheckPlan(qint64 total, qint64 tax, qint64 invoiced, Json lines) {
  return {{"version", 1},
          {"kind", "final_consumption"},
          {"currency", "EUR"},
          {"total_minor", total},
          {"tax_minor", tax},
          {"already_invoiced_minor", invoiced},
          {"remaining_minor", total},
          {"tax_adjustment_required", false},
          {"lines", std::move(lines)}};
}

// With 10 % included, 6000 contains 545 of tax. The tests below share this line as the whole
// consumption of the order.
const std::vector<FiscalPrepaymentTaxLine> kFinalCheckLines = {FiscalPrepaymentTaxLine(
    QStringLiteral("A"), QStringLiteral("vat:1000"), 1000, QStringLiteral("standard"), 6000, 545)};

TEST(FiscalPrepaidConsumptionAdjustmentFinalCheck, FollowsFromTheOrderAndTheAdvances) {
  // One consumption line and one deduction: 6000 - 5000 = 1000 and 545 - 454 = 91, which are
  // exactly the totals given to the plan.
  const Json plan = finalCheckPlan(
      1000, 91, 5000,
      Json::array({finalCheckLine("A", 6000, 545), finalCheckLine("A", -5000, -454, "D")}));
  // What the advance still holds after refunds. The deductions on document D must add up to this
  // pair, both in total and in tax.
  const std::vector<FiscalPrepaidRemainingAmount> remaining = {{QStringLiteral("D"), 5000, 454}};
  const QString omittedNet =
      QStringLiteral("PosFormatError: Prospective final omitted net original");
  const QString sourceDiffers =
      QStringLiteral("PosFormatError: Native prospective final source differs");
  const QString totalsDiffer =
      QStringLiteral("PosFormatError: Native prospective final totals differ");
  // Most cases keep the changed line consistent so that only one rule is broken. D at -4999 still
  // has taxable plus tax equal to its total and fails only because 5000 was left on the advance; A
  // at 5999 with taxable 5454 fails only against the order's tax line. A taxable amount of 5454
  // with the total left at 6000 breaks the sum itself. An empty or null document number counts as
  // none, so the line is read as consumption.
  const FiscalChangeCase cases[] = {
      {"the plan", {}, kFiscalNoError},
      {"no line on D", {{"/lines", Json::array({finalCheckLine("A", 6000, 545)})}}, omittedNet},
      {"no line A",
       {{"/lines", Json::array({finalCheckLine("A", -5000, -454, "D")})}},
       QStringLiteral("PosFormatError: Prospective final omitted consumed source")},
      {"D at -4999", {{"/lines/1", finalCheckLine("A", -4999, -454, "D")}}, omittedNet},
      {"A with taxable 5454", {{"/lines/0/taxable_minor", 5454}}, sourceDiffers},
      {"a second line A", {{"/lines/2", finalCheckLine("A", 6000, 545)}}, sourceDiffers},
      {"a deduction of 0", {{"/lines/2", finalCheckLine("A", 0, 0, "E")}}, sourceDiffers},
      {"a positive deduction", {{"/lines/1", finalCheckLine("A", 5000, 454, "D")}}, sourceDiffers},
      {"a deduction with positive tax",
       {{"/lines/1", finalCheckLine("A", -5000, 1, "D")}},
       sourceDiffers},
      {"a deduction on another document", {{"/lines/1/original_document_no", "E"}}, sourceDiffers},
      {"a key of no tax line", {{"/lines/0/line_key", "B"}}, sourceDiffers},
      {"another tax class", {{"/lines/0/tax_class_code", "vat:2100"}}, sourceDiffers},
      {"another rate", {{"/lines/0/rate_basis_points", 2100}}, sourceDiffers},
      {"another consumed total",
       {{"/lines/0/total_minor", 5999}, {"/lines/0/taxable_minor", 5454}},
       sourceDiffers},
      {"a document number that is no text",
       {{"/lines/1/original_document_no", 7}},
       QStringLiteral("PosTypeError: ")},
      {"an empty document number is consumption",
       {{"/lines/0/original_document_no", ""}},
       kFiscalNoError},
      {"a null document number is consumption",
       {{"/lines/0/original_document_no", nullptr}},
       kFiscalNoError},
      {"an eighth line key", {{"/lines/0/note", "x"}}, kAdjustmentShape},
      {"a line total of 1.0", {{"/lines/0/total_minor", 1.0}}, kBounded},
      {"tax adjustment required", {{"/tax_adjustment_required", true}}, totalsDiffer},
      {"in USD", {{"/currency", "USD"}}, totalsDiffer},
      {"another kind", {{"/kind", "final"}}, totalsDiffer},
      {"version 2", {{"/version", 2}}, totalsDiffer},
      {"4999 already invoiced", {{"/already_invoiced_minor", 4999}}, totalsDiffer},
      {"999 remaining", {{"/remaining_minor", 999}}, totalsDiffer},
      {"a total of 1001", {{"/total_minor", 1001}, {"/remaining_minor", 1001}}, totalsDiffer},
      {"a tax of 92", {{"/tax_minor", 92}}, totalsDiffer},
      {"a negative total", {{"/total_minor", -1}}, kBounded},
      {"a tenth key", {{"/note", "x"}}, kAdjustmentShape},
      {"2001 lines", {{"/lines", adjustmentList(2001, finalCheckLine("A", 6000, 545))}}, kList},
  };
  // The order's totals, its tax line and the advance's rest stay fixed; only the plan varies from
  // case to case.
  expectFiscalChangeCases(plan, cases, [&](const Json& changed) {
    verifyFinalPlan(changed, 6000, 545, kFinalCheckLines, remaining);
  });
  // Line sums that differ from totals taken from a draft its tax lines do not add up to.
  const Json over = fiscalJsonChanged(fiscalJsonChanged(plan, {"/total_minor", 1001}),
                                      {"/remaining_minor", 1001});
  // The order total is raised to 6001 as well, so 6001 - 5000 = 1001 and the check of the totals
  // passes. The lines still add up to 1000, which only the last comparison can notice.
  EXPECT_EQ(raised([&] { verifyFinalPlan(over, 6001, 545, kFinalCheckLines, remaining); }),
            QStringLiteral("PosFormatError: Prospective final line totals differ"));
  // Advances whose remaining nets overflow the bound.
  EXPECT_EQ(raised([&] {
              // The sum of the two rests, 9007199254745991, is above the largest accepted amount.
              // It has to be caught as a bounds error before it is used in the totals.
              verifyFinalPlan(
                  plan, 6000, 545, kFinalCheckLines,
                  {{QStringLiteral("D"), 5000, 454}, {QStringLiteral("E"), 9007199254740991, 0}});
            }),
            kBounded);
}

TEST(FiscalPrepaidConsumptionAdjustmentFinalCheck, ZeroFinalAndUnconsumedLines) {
  // The advance holds exactly what the order still costs: nothing remains to invoice.
  const Json zero = finalCheckPlan(
      0, 0, 6000,
      Json::array({finalCheckLine("A", 6000, 545), finalCheckLine("A", -6000, -545, "D")}));
  EXPECT_EQ(
      raised([&] {
        // A final of zero still lists the consumption and its deduction in full. 6000 - 6000 and
        // 545 - 545 leave nothing, yet leaving the lines out would fail as an omitted source.
        verifyFinalPlan(zero, 6000, 545, kFinalCheckLines, {{QStringLiteral("D"), 6000, 545}});
      }),
      kFiscalNoError);
  // A voided line of total 0 needs no consumption line, and takes none.
  std::vector<FiscalPrepaymentTaxLine> lines = kFinalCheckLines;
  // Adds a second tax line with neither total nor tax, as a voided item leaves behind, while the
  // order's totals stay the same.
  lines.emplace_back(QStringLiteral("B"), QStringLiteral("vat:1000"), 1000,
                     QStringLiteral("standard"), 0, 0);
  const Json plan = finalCheckPlan(
      1000, 91, 5000,
      Json::array({finalCheckLine("A", 6000, 545), finalCheckLine("A", -5000, -454, "D")}));
  EXPECT_EQ(raised([&] {
              verifyFinalPlan(plan, 6000, 545, lines, {{QStringLiteral("D"), 5000, 454}});
            }),
            kFiscalNoError);
  Json consumed = plan;
  // A consumption line of zero would not change a single sum, so the line check has to refuse it
  // by itself.
  consumed["lines"].push_back(finalCheckLine("B", 0, 0));
  EXPECT_EQ(raised([&] {
              verifyFinalPlan(consumed, 6000, 545, lines, {{QStringLiteral("D"), 5000, 454}});
            }),
            QStringLiteral("PosFormatError: Native prospective final source differs"));
}

}  // namespace
}  // namespace pos::test

namespace pos::test {
namespace {

// The answer repeats the request's command and the order before and after. This is raised when one
// of these does not belong to the snapshot it is decoded against.
const QString kRequestDiffers =
    QStringLiteral("PosFormatError: Native adjustment request or source differs");
// Each refund must name a payment and document of the same advance, carry the plan's fingerprint
// and appear only once.
const QString kRefundIdentity =
    QStringLiteral("PosFormatError: Native adjustment refund identity differs");
// An adjustment gives back consumption, so its refund needs a meal amount above zero and a tip
// that is present and exactly zero.
const QString kRealMeal =
    QStringLiteral("PosFormatError: Adjustment requires a real meal correction");

// The double's plan of the whole order paid in advance, one paella voided: EUR 12.50 back.
TEST(FiscalPrepaidConsumptionAdjustmentPlan, AgreesWithItsRequestInEveryPart) {
  AdjustmentFixture fixture;
  const Json request = fixture.request();
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
      AdjustmentFixture::snapshotOf(request);
  // The answer is parsed so that the cases can change it by path; it comes from the double and was
  // made for this very request.
  const Json answer = readFiscalJson(fixture.answerOf(request));
  // Kept aside to be repeated later, once as a second entry and once 1001 times to go past the
  // list's bound.
  const Json entry = answer["financial"]["refunds"][0];
  // The cases go from the outer shape through the mutation and the refunds to the final plan. A
  // meal of 0 is a valid number but no real correction, while -1 already fails as a number. The
  // required refund has to equal the meals of the refund entries, so 1249 against 1250 is refused.
  // A repeated entry is reported by its identity, before the doubled amount could show up as a
  // wrong sum.
  const FiscalChangeCase cases[] = {
      {"the answer", {}, kFiscalNoError},
      {"a sixth key", {{"/extra", 1}}, kAdjustmentShape},
      {"version as text",
       {{"/version", "1"}},
       QStringLiteral("PosFormatError: Exact prepaid adjustment version required")},
      {"a mutation plan of eleven keys",
       {{"/mutation/command", kFiscalJsonRemoved}},
       QStringLiteral("PosFormatError: Invalid native original mutation shape")},
      {"a pricing basis the order was not priced on",
       {{"/mutation/command/pricing_basis", "original_line_allocations_v1"}},
       kRequestDiffers},
      {"another void reason", {{"/mutation/command/reason", "Other"}}, kRequestDiffers},
      {"the order before as the order after", {{"/after", answer["before"]}}, kRequestDiffers},
      {"a seventh financial key", {{"/financial/extra", 1}}, kAdjustmentShape},
      {"another financial kind",
       {{"/financial/kind", "final"}},
       QStringLiteral("PosFormatError: Exact adjustment projection required")},
      {"financial version 2",
       {{"/financial/version", 2}},
       QStringLiteral("PosFormatError: Exact adjustment projection required")},
      {"an upper-case fingerprint",
       {{"/financial/source_fingerprint", std::string(64, 'A')}},
       QStringLiteral("PosFormatError: Exact native source fingerprint required")},
      {"a repeated refund entry", {{"/financial/refunds/1", entry}}, kRefundIdentity},
      {"a refund of another document",
       {{"/financial/refunds/0/original_document_no", adjustmentUlid('D', 2)}},
       kRefundIdentity},
      {"a refund of an unknown payment",
       {{"/financial/refunds/0/payment_no", adjustmentUlid('P', 2)}},
       kRefundIdentity},
      {"a refund of a malformed payment",
       {{"/financial/refunds/0/payment_no", "P-1"}},
       QStringLiteral("PosFormatError: Exact original payment/fiscal identity required")},
      {"a refund of another source",
       {{"/financial/refunds/0/adjustment_source_fingerprint", std::string(64, 'b')}},
       kRefundIdentity},
      {"a refund of another kind", {{"/financial/refunds/0/kind", "refund"}}, kRefundIdentity},
      {"a refund entry of seven keys", {{"/financial/refunds/0/extra", 1}}, kAdjustmentShape},
      {"a tip of 1", {{"/financial/refunds/0/plan/tip_amount_minor", 1}}, kRealMeal},
      {"a meal of 0", {{"/financial/refunds/0/plan/meal_amount_minor", 0}}, kRealMeal},
      {"a plan without its tip",
       {{"/financial/refunds/0/plan/tip_amount_minor", kFiscalJsonRemoved}},
       kRealMeal},
      {"a meal of -1", {{"/financial/refunds/0/plan/meal_amount_minor", -1}}, kBounded},
      {"1001 refund entries", {{"/financial/refunds", adjustmentList(1001, entry)}}, kList},
      {"a required refund of 1249",
       {{"/financial/required_refund_minor", 1249}},
       QStringLiteral("PosFormatError: Native adjustment required refund differs")},
      {"a required refund as text", {{"/financial/required_refund_minor", "1250"}}, kBounded},
      {"a final tax of 2",
       {{"/financial/final_plan/tax_minor", 2}},
       QStringLiteral("PosFormatError: Native prospective final totals differ")},
  };
  // Decoding always receives the same snapshot, so a case can fail only through the part of the
  // answer it changed.
  expectFiscalChangeCases(answer, cases, [&](const Json& changed) {
    FiscalPrepaidConsumptionAdjustmentPlan::fromCore(fiscalOrderedJson(changed), snapshot);
  });
  // A refund plan the advance refund projection refuses fails with its error.
  Json refused = answer;
  // Empties the lines of the refund plan but leaves its amounts, so the entry passes the meal and
  // tip rules and is refused only when its plan is projected.
  refused["financial"]["refunds"][0]["plan"]["lines"] = Json::array();
  // Only the kind of error is checked, since the wording belongs to the refund projection and may
  // change there.
  EXPECT_TRUE(raised([&] {
                FiscalPrepaidConsumptionAdjustmentPlan::fromCore(fiscalOrderedJson(refused),
                                                                 snapshot);
              }).startsWith(QStringLiteral("PosFormatError: ")));
}

TEST(FiscalPrepaidConsumptionAdjustmentPlan, BoundsTheAnswerByItsUtf8Bytes) {
  AdjustmentFixture fixture;
  const Json request = fixture.request();
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
      AdjustmentFixture::snapshotOf(request);
  const QString answer = fixture.answerOf(request);
  // Pads with trailing spaces, which JSON ignores, up to exactly the budget. The length is counted
  // in UTF-16 units, so it equals the byte count only as long as the answer is plain ASCII.
  const QString full = answer + QString(kFiscalPrepaidAdjustmentBudget - answer.size(), u' ');
  EXPECT_EQ(raised([&] { FiscalPrepaidConsumptionAdjustmentPlan::fromCore(full, snapshot); }),
            kFiscalNoError);
  // One more byte: an e-acute is two bytes of UTF-8 in one UTF-16 unit.
  QString over = full;
  // Replaces the last space, so the number of units stays the same and only the byte count grows.
  // A check that counted units would let this text through to the parser.
  over[over.size() - 1] = QChar(0xE9);
  EXPECT_EQ(raised([&] { FiscalPrepaidConsumptionAdjustmentPlan::fromCore(over, snapshot); }),
            QStringLiteral("PosFormatError: Prepaid adjustment output exceeds bounds"));
  EXPECT_EQ(
      raised([&] { FiscalPrepaidConsumptionAdjustmentPlan::fromCore(full + u' ', snapshot); }),
      QStringLiteral("PosFormatError: Prepaid adjustment output exceeds bounds"));
}

TEST(FiscalPrepaidConsumptionAdjustmentPlan, CarriesThePricingBasisOfADiscountedOrder) {
  AdjustmentFixture fixture;
  // A discount of 10 % (1000 basis points) on the order as created. Its revision and digest tie it
  // to that state, so it can only be applied directly after the creation.
  const Json discount{
      {"version", 1},
      {"operation_key", "op-discount-1"},
      {"operation_type", "order.discount"},
      {"authority_index", 1},
      {"occurred_at_utc", "2025-01-01T10:03:00Z"},
      {"expected_revision", 1},
      {"expected_content_sha256", fiscalUtf8(fixture.created)},
      {"reason", "Guest request"},
      {"discount",
       {{"discount_type", "percentage"}, {"amount_minor", 0}, {"rate_basis_points", 1000}}}};
  // The discount has to be in the history before the state is rebuilt, because the void is then
  // planned on the discounted order.
  fixture.chain["history"].push_back(discount);
  // The rebuilt state supplies the digest that the void command must expect. The digest of the
  // created order would point to revision 1 and no longer fit.
  const QString discounted =
      awaitTask(fixture.core.rebuildOfflineOrderMutationState(fixture.chain)).contentDigest();
  const Json request{
      {"advances", Json::array({adjustmentFullAdvance()})},
      {"mutation", {{"chain", fixture.chain}, {"command", fixture.voidCommand(2, discounted)}}}};
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
      AdjustmentFixture::snapshotOf(request);
  const FiscalPrepaidConsumptionAdjustmentPlan plan =
      awaitTask(fixture.core.preparePrepaidConsumptionAdjustment(snapshot));
  const Json answer = readFiscalJson(plan.encoded());
  // The answer's command has to carry the pricing basis once the order is discounted, because the
  // void is then priced from the allocations of the original lines.
  EXPECT_EQ(answer["mutation"]["command"]["pricing_basis"], "original_line_allocations_v1");
  // The whole order was paid in advance: what the void takes off goes back.
  EXPECT_EQ(plan.requiredRefundMinor(),
            2900 - plan.after().state().draft()["total_minor"].get<qint64>());
  Json echoed = answer;
  // Without the basis the answer no longer matches what the discounted order requires. Together
  // with the earlier case, where a basis was added to an undiscounted order, this covers both
  // directions.
  echoed["mutation"]["command"].erase("pricing_basis");
  EXPECT_EQ(raised([&] {
              FiscalPrepaidConsumptionAdjustmentPlan::fromCore(fiscalOrderedJson(echoed), snapshot);
            }),
            kRequestDiffers);
}

TEST(FiscalPrepaidConsumptionAdjustmentPlan, RefusesAdvancesOfOneSourceTwice) {
  AdjustmentFixture fixture;
  // The answer was made for a request with a single advance. It is used for both requests below,
  // and the error expected is still the duplicate and not a differing request.
  const QString answer = fixture.answerOf(fixture.request());
  Json twice = Json::array({adjustmentFullAdvance(1), adjustmentFullAdvance(2)});
  // Two payments that name the same fiscal document.
  twice[1]["original_document"]["fiscal_document_no"] = adjustmentUlid('D', 1);
  Json samePayment = Json::array({adjustmentFullAdvance(1), adjustmentFullAdvance(2)});
  // The reverse: two documents that name the same payment. Either identity alone is enough to make
  // the source a duplicate, so each is tested without the other.
  samePayment[1]["payment"]["payment_no"] = adjustmentUlid('P', 1);
  for (const Json& advances : {twice, samePayment}) {
    EXPECT_EQ(raised([&] {
                FiscalPrepaidConsumptionAdjustmentPlan::fromCore(
                    answer, AdjustmentFixture::snapshotOf(fixture.request(advances)));
              }),
              QStringLiteral("PosFormatError: Duplicate original adjustment source"));
  }
}

// Five paellas (EUR 62.50), one voided: EUR 50.00 remain. The advance invoiced EUR 100.00 with
// 9.09 tax, and an earlier refund of EUR 20.00 took 1.82 of the tax back: 80.00 and 7.27 remain,
// of which this refund returns 30.00 and 2.73, leaving 50.00 and 4.54 to deduct.
TEST(FiscalPrepaidConsumptionAdjustmentPlan, RemainingPairsFollowEarlierAndNewRefunds) {
  // Orders five and voids one, so the advance of eight paellas is larger than the order both
  // before and after the void.
  AdjustmentFixture fixture(Json::array({ordersLine("L1", 3, 5)}));
  Json earlier = adjustmentTipRefund(1);
  // The correction below repeats this amount: 2000 with 10 % included has 182 of tax and 1818 net,
  // and at 1250 each it stands for 1.6 paellas.
  earlier["meal_amount_minor"] = 2000;
  earlier["correction_document"] = finalDocumentFixture("01JAQZ00000000000000R5D001", -1818, -182);
  earlier["correction_document"]["provider_invoice_type_snapshot"] = "R5";
  earlier["correction_invoice"] = finalInvoiceFixture(
      Json::array({cashAdvanceInvoiceLine("L1", "Paella", -2000, -182, 1000, "1.6")}));
  earlier["correction_tax_summaries"] = Json::array({finalSummary(1000, -1818, -182)});
  // Eight paellas at 1250 make the 10000 invoiced in advance, with 909 of tax included.
  const Json advance = adjustmentAdvance(1, Json::array({adjustmentPaella(10000, 909, "8")}),
                                         Json::array({earlier}));
  const Json request = fixture.request(Json::array({advance}));
  const FiscalPrepaidConsumptionAdjustmentPlan plan = awaitTask(
      fixture.core.preparePrepaidConsumptionAdjustment(AdjustmentFixture::snapshotOf(request)));
  // The advance still holds 10000 - 2000 = 8000 and the order needs 5000 after the void, so 3000
  // go back, more than the price of the voided paella.
  EXPECT_EQ(plan.requiredRefundMinor(), 3000);
  // The new refund takes 273 of the remaining 909 - 182 = 727, which leaves 454. Working out the
  // tax of 5000 anew would round to 455, so the rest must be found by subtraction.
  EXPECT_EQ(plan.refunds()[0]["plan"]["tax_minor"], 273);
  const Json finalPlan = plan.finalPlan();
  EXPECT_EQ(finalPlan["already_invoiced_minor"], 5000);
  // The deduction is the last line, after the consumption. It takes the whole rest of the advance,
  // with the tax left by both refunds.
  EXPECT_EQ(finalPlan["lines"].back()["total_minor"], -5000);
  EXPECT_EQ(finalPlan["lines"].back()["tax_minor"], -454);
  // An earlier refund of more than the advance invoiced.
  Json overRefunded = request;
  // The advance's rest would be 10000 - 10001 = -1, which is not a valid amount. The answer itself
  // is unchanged, so the error comes from the altered request.
  overRefunded["advances"][0]["refunds"][0]["meal_amount_minor"] = 10001;
  EXPECT_EQ(raised([&] {
              FiscalPrepaidConsumptionAdjustmentPlan::fromCore(
                  plan.encoded(), AdjustmentFixture::snapshotOf(overRefunded));
            }),
            kBounded);
}

// The adjustment written by hand, one advance of EUR 15.73 paying the whole order. The digests
// are SHA-256 of canonical texts (keys sorted), taken with sha256sum: the state before (1800
// bytes) and after (1508 bytes) the void, the request (3090 bytes, its document with the 18
// defaults filled in) and the whole answer (9601 bytes). The refund of the wine takes 3.63 and
// 0.63 off the advance's 15.73 and 1.73: 12.10 and 1.10 are left, all of the croquetas, so the
// final deducts them again and invoices nothing.
TEST(FiscalPrepaidConsumptionAdjustmentPlan, AcceptsAPlanWrittenByHand) {
  const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot = handAdjustmentSnapshot("one_advance");
  // Length and digest are checked separately: the length shows quickly whether keys were added or
  // lost, while the digest covers every byte.
  EXPECT_EQ(snapshot.encode().toUtf8().size(), 3090);
  EXPECT_EQ(fiscalSha256Hex(snapshot.encode().toStdString()),
            QStringLiteral("7dd539b0526a1dd13506d781d0e0bd8c5da76564146c154be2897dd11c2c29b6"));
  // The answer is read from the handwritten data and no core is involved, so decoding is checked
  // against numbers that the double did not produce.
  const FiscalPrepaidConsumptionAdjustmentPlan plan =
      FiscalPrepaidConsumptionAdjustmentPlan::fromCore(handAdjustmentAnswer("one_advance"),
                                                       snapshot);
  EXPECT_EQ(plan.encoded().toUtf8().size(), 9601);
  EXPECT_EQ(fiscalSha256Hex(plan.encoded().toStdString()),
            QStringLiteral("b3fdaf4217eb079a4f6c385e9f24330cdbe8fac64ebb019cb3a5156e9f18360f"));
  const QString before =
      QStringLiteral("3b2dc8480585ec07f5bd0eb2f1fef493c6426f91cf3ecb3949f9f8f3d20aae09");
  const QString after =
      QStringLiteral("97acebae79f8f9da3e763c6e92dd84b4e2c10d508f0946519708f600a60a11d0");
  EXPECT_EQ(plan.before().state().contentDigest(), before);
  EXPECT_EQ(plan.after().state().contentDigest(), after);
  // The mutation's own state and the order after the void are two parts of the answer and must
  // describe the same content.
  EXPECT_EQ(plan.mutation().state().contentDigest(), after);
  EXPECT_EQ(plan.mutation().state().values()["revision"], 2);
  // sha256sum of ["op-create-7","L1"] begins 4df2e7d56f5d7e3675d73badc61041595320d160d454d82a.
  const QString kept = QStringLiteral("mut:4df2e7d56f5d7e3675d73badc61041595320d160d454d82a");
  // The remaining croquetas no longer use the key L1: after the void their line is named by "mut:"
  // and the first 48 hex digits of the digest of operation key and line key. Later lines must
  // refer to this new key.
  const std::vector<FiscalPrepaymentTaxLine> afterLines = plan.after().sourceLines();
  ASSERT_EQ(afterLines.size(), 1u);
  EXPECT_EQ(afterLines[0].lineKey(), kept);
  EXPECT_EQ(afterLines[0].totalMinor(), 1210);
  EXPECT_EQ(plan.before().sourceLines().size(), 2u);

  // The whole order was paid in advance, so the refund is the price of the voided wine: 1573 -
  // 1210 = 363.
  EXPECT_EQ(plan.requiredRefundMinor(), 363);
  EXPECT_EQ(plan.sourceFingerprint(), QString(64, u'5'));
  EXPECT_EQ(plan.remainingMinor(), 0);
  ASSERT_EQ(plan.refundOrigins().size(), 1u);
  // An origin pairs the payment to refund with the document to correct, and both come from the one
  // advance of the request.
  EXPECT_EQ(plan.refundOrigins()[0].paymentNo, QStringLiteral("01JB7Q00000000000000PAY001"));
  EXPECT_EQ(plan.refundOrigins()[0].originalDocumentNo,
            QStringLiteral("01JB7Q00000000000000ADV001"));
  const Json refundPlan = plan.refunds()[0]["plan"];
  EXPECT_EQ(refundPlan["meal_amount_minor"], 363);
  EXPECT_EQ(refundPlan["tax_minor"], 63);
  // What the advance still holds after this refund. The final plan has to deduct the same 1210.
  EXPECT_EQ(refundPlan["remaining_meal_minor"], 1210);
  // The amount of the refund is positive, but the line of its correction is negative, as in the
  // earlier corrections.
  EXPECT_EQ(refundPlan["lines"][0]["amount_minor"], -363);
  const Json finalPlan = plan.finalPlan();
  // Consumption and deduction cancel each other out, so the total is zero while the plan still
  // keeps both lines.
  EXPECT_EQ(finalPlan["total_minor"], 0);
  EXPECT_EQ(finalPlan["already_invoiced_minor"], 1210);
  ASSERT_EQ(finalPlan["lines"].size(), 2u);
  // Compared as canonical text, so the order of the keys does not matter. The deduction uses the
  // new line key and the tax class of the croquetas, and its amounts agree: -1100 - 110 = -1210.
  EXPECT_EQ(fiscalCanonicalJson(finalPlan["lines"][1]),
            fiscalCanonicalJson(Json::parse(R"({"line_key":
      "mut:4df2e7d56f5d7e3675d73badc61041595320d160d454d82a", "tax_class_code": "vat:1000",
      "rate_basis_points": 1000, "treatment": "reduced", "total_minor": -1210,
      "taxable_minor": -1100, "tax_minor": -110,
      "original_document_no": "01JB7Q00000000000000ADV001"})")));

  // A cent less deducted, or a void planned on another content than the request's.
  EXPECT_EQ(raised([&] {
              FiscalPrepaidConsumptionAdjustmentPlan::fromCore(
                  handAdjustmentAnswer("one_advance",
                                       [](Json& answer) {
                                         Json& line = answer["financial"]["final_plan"]["lines"][1];
                                         // Total and taxable amount change together, so with the
                                         // tax of -110 the line still adds up. What fails is the
                                         // deduction on the advance, which is one cent short of
                                         // 1210.
                                         line["total_minor"] = -1209;
                                         line["taxable_minor"] = -1099;
                                       }),
                  snapshot);
            }),
            QStringLiteral("PosFormatError: Prospective final omitted net original"));
  Json otherContent = handAdjustment().at("mutation");
  // The digest is well formed, so the request is accepted by itself; it simply names another
  // content than the one the answer was planned on.
  otherContent["command"]["expected_content_sha256"] = std::string(64, 'b');
  // The answer is unchanged and was accepted above. Only the request differs, which shows that a
  // plan cannot be decoded against a request it was not made for.
  EXPECT_EQ(raised([&] {
              FiscalPrepaidConsumptionAdjustmentPlan::fromCore(
                  handAdjustmentAnswer("one_advance"),
                  FiscalPrepaidConsumptionAdjustmentSnapshot(
                      handAdjustment().at("one_advance").at("advances"), otherContent));
            }),
            kRequestDiffers);
}

}  // namespace
}  // namespace pos::test
