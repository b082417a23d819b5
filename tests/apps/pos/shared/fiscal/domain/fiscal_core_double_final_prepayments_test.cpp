// The fiscal core double's final settlements and roundings, each answer read by the terminal's
// own decoder and checked against worked figures.
#include "tests/support/fiscal/fiscal_core_double_final_prepayments.h"

#include <QCryptographicHash>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/prepayment_rounding_fixture.h"

namespace pos::test::core_double_final_test {
namespace {

// Settles orders that were partly or fully paid in advance, from request snapshots built by shared
// fixtures, and checks the core double's decoded answers. Money left to pay yields an invoice and
// no completion; an order paid in full yields the reverse. The last test carries a settled order
// on into rounding facts and a rounded completion. Each test builds its own double, so a scripted
// answer cannot reach another test. Whole objects are compared through this helper's canonical
// text, which keeps member order out of the result.
QString canonical(const Json& value) { return fiscalCanonicalJson(value, 1 << 20); }

TEST(FiscalCoreDoubleFinalPrepayments, ProjectsTheResidual) {
  FiscalCoreDouble core;
  const FiscalCashFinalPrepaymentSnapshot snapshot = finalSnapshotFixture();
  const FiscalCashFinalPrepaymentProjection projection =
      awaitTask(core.prepareCashFinalPrepaymentInvoice(snapshot));
  // EUR 22.10 less the advance's 15.00: 7.10 of the wine, whose 0.91 tax the advance's 2.90
  // carried 0.26 of.
  const Json plan = projection.plan();
  // In cents: the order's 2210 less the 1500 already invoiced is 710.
  EXPECT_EQ(plan["total_minor"], 710);
  EXPECT_EQ(plan["already_invoiced_minor"], 1500);
  EXPECT_TRUE(projection.values()["completion"].is_null());
  const Json sources = projection.lineSources();
  // An ASSERT, because sources[0] is read next. The advance covered the order's other goods
  // entirely, so only the wine still has a line.
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]["line_key"], "L2");
  EXPECT_EQ(sources[0]["amount_minor"], 710);
  EXPECT_EQ(sources[0]["tax_minor"], 65);
  // The taxable amount is what the residual leaves after its tax, 710 - 65 = 645, at 1000 basis
  // points or 10 %.
  EXPECT_EQ(canonical(projection.taxSummaries()),
            canonical(Json::array({finalSummary(1000, 645, 65)})));
  const Json invoice = projection.invoiceSnapshot();
  EXPECT_EQ(canonical(invoice["issuer_address_snapshot"]),
            canonical(cashAdvanceSourceInvoice()["issuer_address_snapshot"]));
  EXPECT_EQ(canonical(invoice["lines"]),
            canonical(Json::array({cashAdvanceInvoiceLine("L2", "Vino", 710, 65, 1000)})));
  const Json facts = projection.documentFacts();
  EXPECT_EQ(facts["total_minor"], 710);
  EXPECT_EQ(facts["operation_at_snapshot"], "2025-03-02T21:00:00.000+01:00");
  EXPECT_EQ(facts["operation_date_snapshot"], "2025-03-02");

  // The fingerprint is the request's: the same settlement quoted again projects alike.
  EXPECT_EQ(projection.sourceFingerprint(), fiscalSha256Hex(fiscalUtf8(snapshot.encoded())));
  // The snapshot is built anew here, so equal text shows that the projection follows from the
  // request's content and not from the object passed or from the earlier call.
  EXPECT_EQ(awaitTask(core.prepareCashFinalPrepaymentInvoice(finalSnapshotFixture())).encoded(),
            projection.encoded());

  // A refund of EUR 1.10 of the wine leaves 8.20 to pay.
  Json inputs = finalRequestFixture();
  // The fixture takes the goods refunded and then the tip. Giving back 110 lowers the advance to
  // 1390, and 2210 - 1390 = 820.
  inputs["advances"][0]["refunds"] = Json::array({finalRefundFixture("R-1", 110, 0)});
  const FiscalCashFinalPrepaymentProjection refunded =
      awaitTask(core.prepareCashFinalPrepaymentInvoice(finalSnapshotOf(inputs)));
  EXPECT_EQ(refunded.plan()["total_minor"], 820);
  EXPECT_EQ(refunded.lineSources()[0]["amount_minor"], 820);
  EXPECT_NE(refunded.sourceFingerprint(), projection.sourceFingerprint());
  // A tip-only refund changes nothing the guest still owes.
  inputs["advances"][0]["refunds"] = Json::array({finalRefundFixture("R-1", 0, 300)});
  EXPECT_EQ(awaitTask(core.prepareCashFinalPrepaymentInvoice(finalSnapshotOf(inputs)))
                .plan()["total_minor"],
            710);
}

TEST(FiscalCoreDoubleFinalPrepayments, CompletesAPaidOrderWithoutBalance) {
  FiscalCoreDouble core;
  const FiscalCashFinalPrepaymentProjection projection =
      awaitTask(core.prepareCashFinalPrepaymentInvoice(roundingFinalSnapshot()));
  EXPECT_EQ(projection.plan()["total_minor"], 0);
  // The advances equal the order total, so the residual is zero and there is nothing to put on an
  // invoice: the invoice and the document facts are null, the lines and the summaries empty.
  EXPECT_EQ(projection.plan()["already_invoiced_minor"], 2210);
  EXPECT_TRUE(projection.invoiceSnapshot().is_null());
  EXPECT_TRUE(projection.documentFacts().is_null());
  EXPECT_TRUE(projection.lineSources().empty());
  EXPECT_TRUE(projection.taxSummaries().empty());
  const Json completion = projection.values()["completion"];
  EXPECT_EQ(completion["version"], 1);
  EXPECT_EQ(completion["source_total_minor"], 2210);
  EXPECT_EQ(completion["source_tax_minor"], 301);
  // The basis is compared by digest with one built directly from the same request's values.
  EXPECT_EQ(
      fiscalPaymentBasisSha256(fiscalText(completion["payment_basis_snapshot"].get<std::string>())),
      fiscalSha256Hex(
          fiscalDoubleFinalPaymentBasis(roundingFinalSnapshot().values(), nullptr).toStdString()));

  // Advances beyond the order cannot be settled.
  Json inputs = finalPaidInFullFixture();
  // This advance alone takes the sum above the source total, and the request is refused instead of
  // yielding a negative balance.
  inputs["advances"][0]["payment"]["amount_minor"] = 2500;
  EXPECT_EQ(
      raised([&] { awaitTask(core.prepareCashFinalPrepaymentInvoice(finalSnapshotOf(inputs))); }),
      QStringLiteral("PosStateError: Fiscal core double: the advances exceed the source total"));
  // A canned answer goes through the projection's decoder.
  core.script(FiscalCoreOp::prepareCashFinalPrepaymentInvoice,
              FiscalCoreScript::canned(QStringLiteral("[1]")));
  // The canned text is valid JSON but an array where the projection needs an object, so the
  // decoder raises the type error although the request itself is good.
  EXPECT_EQ(
      raised([&] { awaitTask(core.prepareCashFinalPrepaymentInvoice(finalSnapshotFixture())); }),
      QStringLiteral("PosTypeError: "));
}

TEST(FiscalCoreDoubleFinalPrepayments, DerivesTheRoundingFactsAndTheRoundedCompletion) {
  FiscalCoreDouble core;
  const FiscalPrepaymentRoundingFactsSnapshot request(
      roundingOriginals(), QStringLiteral("refund_or_price_change"), originalScope(),
      roundingFinalSnapshot(), roundingKeys());
  const Json facts = awaitTask(core.prepareCashFinalPrepaymentRoundingFacts(request)).values();
  EXPECT_EQ(facts["rectification_reason_code"], "refund_or_price_change");
  EXPECT_EQ(facts["original_fiscal_document_nos"], Json::array({kFinalAdvanceDocumentNo}));

  const FiscalPrepaymentRoundedCompletion rounded =
      awaitTask(core.prepareCashFinalPrepaymentRoundedCompletion(roundedCompletionFixture()));
  // Stored and read again, the text stays byte for byte.
  EXPECT_EQ(FiscalPrepaymentRoundedCompletion::fromCore(rounded.encoded()).encoded(),
            rounded.encoded());
  // The service's receipt states the completion with the digest of the decoded basis.
  const Json completion = rounded.completion();
  // The completion carries the basis as base64 text. It is decoded first because the digest
  // expected below covers the raw bytes; hashing the base64 text would give another value.
  const QByteArray basis =
      QByteArray::fromBase64(QByteArray::fromStdString(completion["payment_basis_snapshot"]));
  EXPECT_TRUE(readFiscalJson(basis)["fulfillment_reference"] == kRoundingFulfillment);
  // The applied amounts repeat the source amounts, 2210 with 301 of tax, because the rounded order
  // is settled without a balance.
  const Json zeroCompletion{
      {"version", 2},
      {"currency", "EUR"},
      {"source_total_minor", 2210},
      {"source_tax_minor", 301},
      {"applied_minor", 2210},
      {"applied_tax_minor", 301},
      {"payment_basis_sha256",
       QCryptographicHash::hash(basis, QCryptographicHash::Sha256).toHex().toStdString()}};
  EXPECT_EQ(canonical(rounded.zeroCompletion()), canonical(zeroCompletion));
}

}  // namespace
}  // namespace pos::test::core_double_final_test
