// The fiscal core double's advances: an order's advance source, advance invoices and their
// refunds, each answer read by the terminal's own decoder and checked against worked figures.
#include "tests/support/fiscal/fiscal_core_double_prepayments.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_refund_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"

namespace pos::test::core_double_prepayments_test {
namespace {

// Canonical text puts object keys in a fixed order, so expected values can list them freely; the
// order of array entries still counts.
QString canonical(const Json& value) { return fiscalCanonicalJson(value, 262144); }

// Expected lines are built through the terminal's own type, so they have the same fields as the
// decoded ones. The total includes the tax, and the tax code is made from the rate, such as
// vat:1000.
Json taxLineJson(const char* key, qint64 rate, const char* treatment, qint64 total, qint64 tax) {
  return FiscalPrepaymentTaxLine(QString::fromLatin1(key), QStringLiteral("vat:%1").arg(rate), rate,
                                 QString::fromLatin1(treatment), total, tax)
      .toJson();
}

TEST(FiscalCoreDoublePrepayments, DerivesTheOrdersAdvanceSourceFromItsChain) {
  const OrdersFixture fixture;
  FiscalCoreDouble core;
  const FiscalCatalogOrderDraft draft = fixture.prepare(core);
  // The source is derived from the same chain that is rebuilt separately below, and both must
  // reach the same state digest.
  const FiscalOriginalOrderPrepaymentSource source =
      awaitTask(core.prepareOriginalOrderPrepaymentSource(fixture.chain()));
  const FiscalOriginalOrderMutationState state =
      awaitTask(core.rebuildOfflineOrderMutationState(fixture.chain()));
  EXPECT_EQ(source.state().contentDigest(), state.contentDigest());

  const Json invoice = source.invoiceSnapshot();
  EXPECT_EQ(invoice["version"], 1);
  // The issuer's address is compared with the registration in the grant, which the fixture
  // supplies in its envelope, and not with the priced draft.
  EXPECT_EQ(
      canonical(invoice["issuer_address_snapshot"]),
      canonical(fiscalDoubleGrantOf(fixture.envelope()).registration().issuerAddressSnapshot()));
  EXPECT_EQ(canonical(invoice["lines"]), canonical(draft.invoiceSnapshot()["lines"]));
  // Two paellas of EUR 12.50 with 10 % tax included, and water without tax.
  const std::vector<FiscalPrepaymentTaxLine> lines = source.sourceLines();
  ASSERT_EQ(lines.size(), 2u);
  // The line's total is for both portions, tax included: 2 x 1250 = 2500, of which 227 is tax.
  EXPECT_EQ(lines[0].toJson(), taxLineJson("L1", 1000, "standard", 2500, 227));
  EXPECT_EQ(lines[1].lineKey(), QStringLiteral("L2"));
  EXPECT_EQ(lines[1].totalMinor(), 400);
  EXPECT_EQ(lines[1].taxMinor(), 0);
  EXPECT_EQ(lines[1].rateBasisPoints(), 0);

  // The source's lines and invoice make an advance request the double projects.
  const FiscalCashPrepaymentSnapshot advance(
      QStringLiteral("Europe/Madrid"), kCashAdvancePaidAt,
      QString::fromLatin1(kCashAdvancePaymentNo),
      FiscalPrepaymentSnapshot(QStringLiteral("test"), 2600, {}, source.sourceLines()), invoice);
  // The advance asks for 2600 of the order's 2900. Lines are filled in order, so the paella takes
  // its full 2500 and 100 is left for the water.
  const FiscalCashPrepaymentProjection projection =
      awaitTask(core.prepareCashPrepaymentInvoice(advance));
  EXPECT_EQ(canonical(projection.invoiceSnapshot()["issuer_address_snapshot"]),
            canonical(invoice["issuer_address_snapshot"]));
  // Lowering the total is enough to describe the partly covered water line, because its tax is
  // zero at any amount.
  Json water = lines[1].toJson();
  water["total_minor"] = 100;
  EXPECT_EQ(canonical(projection.plan().lines()),
            canonical(Json::array({lines[0].toJson(), water})));

  // A canned answer goes through the same decoder.
  core.script(FiscalCoreOp::prepareOriginalOrderPrepaymentSource,
              FiscalCoreScript::canned(QStringLiteral(R"({"version":1})")));
  // A version by itself isn't an advance source, so the decoder refuses the answer although the
  // chain is the good one.
  EXPECT_EQ(raised([&] { awaitTask(core.prepareOriginalOrderPrepaymentSource(fixture.chain())); }),
            QStringLiteral("PosFormatError: Exact native original advance source required"));
}

TEST(FiscalCoreDoublePrepayments, SpreadsAdvancesOverWhatTheSourceLinesLeave) {
  FiscalCoreDouble core;
  // The result of this first advance is kept because the later ones are planned from its lines.
  const FiscalCashPrepaymentProjection first =
      awaitTask(core.prepareCashPrepaymentInvoice(cashAdvanceSnapshot()));
  EXPECT_TRUE(isFiscalFingerprint(first.sourceFingerprint()));
  // EUR 15.00: the whole paella with its 2.10 tax, then 2.90 of the wine with 0.26 of its 0.91.
  EXPECT_EQ(canonical(first.plan().lines()),
            canonical(Json::array({taxLineJson("L1", 2100, "standard", 1210, 210),
                                   taxLineJson("L2", 1000, "reduced", 290, 26)})));
  // The order is by ascending rate, so the wine's 10 % comes before the paella's 21 %. Taxable
  // amounts are total less tax: 290 - 26 = 264 and 1210 - 210 = 1000.
  EXPECT_EQ(canonical(first.taxSummaries()),
            canonical(Json::array({Json{{"tax_rate_basis_points", 1000},
                                        {"taxable_amount_minor", 264},
                                        {"tax_minor", 26},
                                        {"currency", "EUR"}},
                                   Json{{"tax_rate_basis_points", 2100},
                                        {"taxable_amount_minor", 1000},
                                        {"tax_minor", 210},
                                        {"currency", "EUR"}}})));
  const Json facts = first.documentFacts();
  EXPECT_EQ(facts["document_type"], "receipt");
  EXPECT_EQ(facts["provider_invoice_type_snapshot"], "F2");
  EXPECT_EQ(facts["total_minor"], 1500);
  // Dated as captureIssueTime dates the paid instant in Madrid.
  EXPECT_EQ(facts["operation_at_snapshot"], "2025-03-01T13:30:00.000+01:00");
  // The date is the local one that belongs to the time above, not a separate UTC date.
  EXPECT_EQ(facts["operation_date_snapshot"], "2025-03-01");
  const Json invoice = first.invoiceSnapshot();
  EXPECT_EQ(canonical(invoice["issuer_address_snapshot"]),
            canonical(cashAdvanceSourceInvoice()["issuer_address_snapshot"]));
  ASSERT_EQ(invoice["lines"].size(), 2u);
  // The invoice shows the part of the wine this advance pays, 290, and not the line's full 1000.
  EXPECT_EQ(invoice["lines"][1]["amount_minor"], 290);
  EXPECT_EQ(invoice["lines"][1]["taxable_amount_minor"], 264);
  EXPECT_EQ(invoice["lines"][1]["description"], "Vino");

  // Projected again, the same advance has the same fingerprint; another amount has another.
  FiscalCoreDouble other(7);
  // A different instance of the double gives the same fingerprint, so it depends on the request
  // and not on the instance or its earlier calls.
  EXPECT_EQ(
      awaitTask(other.prepareCashPrepaymentInvoice(cashAdvanceSnapshot())).sourceFingerprint(),
      first.sourceFingerprint());
  EXPECT_NE(awaitTask(core.prepareCashPrepaymentInvoice(
                          cashAdvanceSnapshot(cashAdvancePlanRequest(1400))))
                .sourceFingerprint(),
            first.sourceFingerprint());

  // The second advance covers the rest of the wine, carrying the rest of its tax.
  const FiscalPrepaymentPriorInvoice prior(QStringLiteral("01JAQZ00000000000000ADV001"),
                                           QStringLiteral("F2"), first.plan().taxLines());
  // Earlier advances are known through the prior invoices in the request. The lines total 1210 +
  // 1000 = 2210 and the first advance took 1500, so 710 is exactly the rest.
  const FiscalCashPrepaymentProjection second = awaitTask(
      core.prepareCashPrepaymentInvoice(cashAdvanceSnapshot(cashAdvancePlanRequest(710, {prior}))));
  // The paella is used up and doesn't appear. The tax is the remainder, 91 - 26 = 65, so the two
  // advances together carry the wine's tax without losing a cent to rounding.
  EXPECT_EQ(canonical(second.plan().lines()),
            canonical(Json::array({taxLineJson("L2", 1000, "reduced", 710, 65)})));
  // Nothing is left for a third.
  const FiscalPrepaymentPriorInvoice rest(QStringLiteral("01JAQZ00000000000000ADV002"),
                                          QStringLiteral("F2"), second.plan().taxLines());
  // The two advances make 1500 + 710 = 2210, so even 1 is too much. The error comes from building
  // the request; the double isn't called.
  EXPECT_EQ(raised([&] {
              cashAdvancePlanRequest(1, {prior, rest});
            }),
            QStringLiteral("PosFormatError: Invalid prepayment planning amount"));
}

FiscalCashPrepaymentRefundProjection refundOf(FiscalCoreDouble& core, const Json& refund) {
  // Mode and budget are the same for every refund here, so the tests differ just in the refund
  // they pass. The double comes in by reference, so a scripted answer applies to the call made
  // here.
  return awaitTask(core.planCashPrepaymentRefund(FiscalCashPrepaymentRefundSnapshot(
      QStringLiteral("test"), kFiscalCashPrepaymentRefundBudget, refund)));
}

TEST(FiscalCoreDoublePrepayments, PlansRefundsWithinWhatTheAdvanceHolds) {
  FiscalCoreDouble core;
  const FiscalCashPrepaymentRefundProjection first = refundOf(core, advanceRefundRequestFixture());
  EXPECT_TRUE(isFiscalFingerprint(first.sourceFingerprint()));
  // The amount is meal and tip together, 1500 + 100. It is the meal part that makes a correction
  // necessary, as the tip-only case below shows.
  EXPECT_EQ(first.amountMinor(), 1600);
  EXPECT_EQ(first.tipAmountMinor(), 100);
  EXPECT_TRUE(first.requiresCorrection());
  // After 12.00 of 50.00 came back, 16.00 more leave 22.00: 20.00 of meal and 2.00 of tip.
  Json plan = first.plan();
  // 5000 - 1200 - 1600 = 2200, and the two parts below must add up to it.
  EXPECT_EQ(plan["remaining_amount_minor"], 2200);
  EXPECT_EQ(plan["remaining_meal_minor"], 2000);
  EXPECT_EQ(plan["remaining_tip_minor"], 200);
  EXPECT_EQ(plan["invoice_type"], "R5");
  EXPECT_EQ(plan["original_reference"]["issued_at_utc"], "2025-03-01T12:30:00.000Z");
  // 15.00 of the first paella line's 24.20 (4.20 tax): 1.24 of its two portions.
  EXPECT_EQ(canonical(plan["allocations"]),
            canonical(Json::array({advanceRefundAllocation("L1", "1.24", 1500, 260)})));
  // The correction's lines are negative, whereas the allocation above gives the same 1500 as a
  // positive amount.
  EXPECT_EQ(plan["lines"][0]["amount_minor"], -1500);
  EXPECT_EQ(canonical(plan["tax_summaries"]),
            canonical(Json::array({advanceRefundSummary(2100, 1240, 260)})));

  // The next refund returns what is left of both lines.
  Json next = advanceRefundRequestFixture();
  // The refund just planned joins the earlier ones with its lines as they came, signs included.
  // Without this entry the next plan would count its 1500 as still held.
  next["previous"].push_back(Json{{"refund_no", "01JAQZ00000000000000REF002"},
                                  {"amount_minor", 1600},
                                  {"meal_amount_minor", 1500},
                                  {"tip_amount_minor", 100},
                                  {"lines", plan["lines"]}});
  next["meal_amount_minor"] = 2000;
  next["tip_amount_minor"] = 200;
  const Json last = refundOf(core, next).plan();
  // L1 gives up its remainder: quantity 2 - 1.24 = 0.76, amount 2420 - 1500 = 920 and tax 420 -
  // 260 = 160. The other 2000 - 920 = 1080 comes from L2.
  EXPECT_EQ(canonical(last["allocations"]),
            canonical(Json::array({advanceRefundAllocation("L1", "0.76", 920, 160),
                                   advanceRefundAllocation("L2", "0.519", 1080, 98)})));
  EXPECT_EQ(last["remaining_amount_minor"], 0);
  EXPECT_EQ(last["remaining_meal_minor"], 0);
  EXPECT_EQ(last["remaining_tip_minor"], 0);
  // One cent more than the 200 of tip left is refused even though the meal part still fits.
  next["tip_amount_minor"] = 201;
  EXPECT_EQ(raised([&] { refundOf(core, next); }),
            QStringLiteral("PosStateError: Fiscal core double: the refund exceeds the advance"));

  // An F1 advance is corrected by an R1; a tip alone needs no correction.
  Json complete = advanceRefundRequestFixture();
  // The document type and the provider's invoice type change together, so the request describes
  // one consistent full invoice.
  complete["original_document"]["document_type"] = "invoice";
  complete["original_document"]["provider_invoice_type_snapshot"] = "F1";
  EXPECT_EQ(refundOf(core, complete).plan()["invoice_type"], "R1");
  Json tip = advanceRefundRequestFixture();
  tip["meal_amount_minor"] = 0;
  // The fresh request lacks the refund added above, so 300 of tip is still held: the 100 returned
  // first plus the 200 left after it.
  tip["tip_amount_minor"] = 300;
  const FiscalCashPrepaymentRefundProjection tipOnly = refundOf(core, tip);
  EXPECT_FALSE(tipOnly.requiresCorrection());
  EXPECT_EQ(tipOnly.amountMinor(), 300);
  // With no correction the invoice type is an empty string and no line is allocated.
  EXPECT_EQ(tipOnly.plan()["invoice_type"], "");
  EXPECT_EQ(tipOnly.plan()["allocations"], Json::array());

  // A canned plan is checked against the request like a generated one.
  Json wrong = advanceRefundAnswerFixture();
  // This request's original calls for R5, as the first plan showed, so an R1 in the answer
  // contradicts it while the rest stays as the fixture wrote it.
  wrong["plan"]["invoice_type"] = "R1";
  core.script(FiscalCoreOp::planCashPrepaymentRefund,
              FiscalCoreScript::canned(QString::fromStdString(wrong.dump())));
  EXPECT_EQ(raised([&] { refundOf(core, advanceRefundRequestFixture()); }),
            QStringLiteral("PosFormatError: Native advance refund identity differs"));
}

}  // namespace
}  // namespace pos::test::core_double_prepayments_test
