// The fiscal core double's replacement sources and refund plans, read by the terminal's decoders
// and checked against the fixtures' worked values.
#include "tests/support/fiscal/fiscal_core_double_refunds.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pair.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_refund_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/replacement_source_fixture.h"

namespace pos {

// Lives in namespace pos, outside the test namespace, and builds the prepared pair directly from
// its four parts. The pair test can then check what the pair hands back without running the
// repository that would otherwise make one.
class LocalFiscalCashRefundPairAccess {
 public:
  // Takes its parts by value, so the caller's snapshot and plan are copied in and stay usable. The
  // pair test relies on that when it compares the pair with its own two objects afterwards.
  static LocalFiscalCashRefundPairPrepared prepared(
      QString correction, QString negative, FiscalCashRefundCorrectionReplacementSnapshot snapshot,
      FiscalCashRefundCorrectionReplacementPlan plan) {
    return LocalFiscalCashRefundPairPrepared(std::move(correction), std::move(negative),
                                             std::move(snapshot), std::move(plan));
  }
};

}  // namespace pos

namespace pos::test::core_double_refunds_test {
namespace {

// Expected in the form raised() returns: the error type, a colon and the message. Both cases with
// an untrusted key compare against it, so the cloud and the cash source must refuse with the same
// type and text.
const QString kRefundsRejected = QStringLiteral("PosStateError: Offline fiscal grant rejected");

// JSON is compared here as canonical text, so both sides of a comparison have to pass through this
// function or be written out in its form: keys in sorted order and no spaces.
QString refundsCanonical(const Json& value) { return fiscalCanonicalJson(value, 262144); }

// Runs one quote to its end and lets a refusal out as an exception, which is why the refusal cases
// wrap it in raised(). Each use is one more recorded quoteCashRefund call on the double, and the
// count at the end of the first test depends on that.
FiscalCashRefundQuote quoteOf(FiscalCoreDouble& core, const Json& refund) {
  return awaitTask(
      core.quoteCashRefund(FiscalCashRefundQuoteSnapshot(QStringLiteral("test"), refund)));
}

// The grant of S001 whose authorization has the fingerprint c…c.
QString currentEnvelope() {
  FiscalTestGrant facts = workedGrantFacts();
  // A value of its own, so it can be recognised where it comes out again: as the current
  // authorization fingerprint of a cloud source and as the replacement grant fingerprint of a cash
  // source.
  facts.authorization.fingerprint = std::string(64, 'c');
  return envelopeText(facts);
}

// Each variation starts from a fresh copy of the quote fixture and changes only the fields it is
// about. All of them share one double, so scripts and the call count run through the whole test.
TEST(FiscalCoreDoubleRefunds, QuotesAndPlansRefundsInProportion) {
  FiscalCoreDouble core;
  const FiscalCashRefundQuote quote = quoteOf(core, cashRefundQuoteFixture());
  EXPECT_TRUE(isFiscalFingerprint(quote.sourceFingerprint()));
  const FiscalCashRefundPlan& plan = quote.plan();
  // The refund is the meal part plus the tip: 770 + 50 = 820. Only the meal part is spread over
  // lines and carries tax.
  EXPECT_EQ(plan.amountMinor(), 820);
  EXPECT_EQ(plan.mealAmountMinor(), 770);
  EXPECT_EQ(plan.tipAmountMinor(), 50);
  // A refund with a meal part needs a correcting invoice, here an R5. The tip-only plan further
  // down shows the other case.
  EXPECT_TRUE(plan.requiresCorrection());
  EXPECT_EQ(plan.values()["invoice_type"], "R5");
  // Amounts include tax: 700 taxable + 70 tax = 770. The quantity stays a decimal string, and the
  // literal lists its keys in canonical order because the comparison is between texts.
  EXPECT_EQ(refundsCanonical(plan.allocations()),
            QStringLiteral(R"([{"amount_minor":770,"line_key":"L1","quantity":"1",)"
                           R"("tax_minor":70,"taxable_amount_minor":700}])"));
  // The R5 of the refund fixture is the one this plan documents.
  EXPECT_EQ(refundsCanonical(plan.values()["lines"]),
            refundsCanonical(refundReplacementR5InvoiceFixture()["lines"]));
  EXPECT_EQ(refundsCanonical(plan.values()["tax_summaries"]),
            refundsCanonical(refundReplacementR5SummariesFixture()));

  // Planned with the quoted amounts, the refund gives the same plan.
  const FiscalCashRefundPlan planned = awaitTask(core.planCashRefund(
      FiscalCashRefundSnapshot(QStringLiteral("test"), cashRefundPlanFixture())));
  // Comparing the encoded texts covers every encoded field at once, so quoting and planning cannot
  // drift apart in a field this test does not name.
  EXPECT_EQ(planned.encoded(), plan.encoded());

  // Two of three units of a line of EUR 9.00 with EUR 0.90 tax.
  Json partial = cashRefundQuoteFixture();
  // The selection of 2 out of 3 takes two thirds of each amount: 900 * 2 / 3 = 600 and 90 * 2 / 3
  // = 60, which leaves 600 - 60 = 540 taxable.
  partial["original_invoice"]["lines"][0]["quantity"] = "3";
  partial["original_invoice"]["lines"][0]["amount_minor"] = 900;
  partial["original_invoice"]["lines"][0]["tax_minor"] = 90;
  // Written with a decimal place on purpose: "2.0" has to count as two units against the line's
  // "3", so quantities are compared as numbers and not as texts.
  partial["selections"][0]["quantity"] = "2.0";
  const Json allocation = quoteOf(core, partial).plan().allocations()[0];
  EXPECT_EQ(allocation["amount_minor"], 600);
  EXPECT_EQ(allocation["tax_minor"], 60);
  EXPECT_EQ(allocation["taxable_amount_minor"], 540);

  // The tip alone needs no correction.
  Json tip = cashRefundQuoteFixture();
  // With no line selected, only the fixture's tip of 50 is left to refund.
  tip["selections"] = Json::array();
  const FiscalCashRefundPlan tipPlan = quoteOf(core, tip).plan();
  EXPECT_EQ(tipPlan.amountMinor(), 50);
  EXPECT_EQ(tipPlan.mealAmountMinor(), 0);
  EXPECT_FALSE(tipPlan.requiresCorrection());
  // The key is still present without a correction and holds an empty text, so a reader can tell
  // the two cases apart without checking for a missing field.
  EXPECT_EQ(tipPlan.values()["invoice_type"], "");

  // A later refund lists this one's allocations as previous: L1 and the tip are gone, L2 is left.
  Json later = cashRefundQuoteFixture();
  // The earlier refund is rebuilt from the first plan's own figures, 820 = 770 + 50, with its
  // allocations as lines. What remains is worked out from these entries in the request, not from
  // earlier calls on the double.
  later["previous"] = Json::array({{{"refund_no", "RF1"},
                                    {"amount_minor", plan.amountMinor()},
                                    {"meal_amount_minor", plan.mealAmountMinor()},
                                    {"tip_amount_minor", plan.tipAmountMinor()},
                                    {"lines", plan.allocations()}}});
  // The tip is already used up, so it is set to zero first. The refusal that follows can then come
  // only from selecting L1 again.
  later["tip_amount_minor"] = 0;
  EXPECT_EQ(raised([&] { quoteOf(core, later); }),
            QStringLiteral("PosStateError: Fiscal core double: a selection exceeds what is left"));
  // L2 was not part of the earlier refund, so the same request passes once it names that line, and
  // its 330 is the whole amount because the tip is zero.
  later["selections"][0]["line_key"] = "L2";
  EXPECT_EQ(quoteOf(core, later).plan().amountMinor(), 330);
  // One cent is enough to be refused: the earlier refund took all 50 of the tip. The L2 selection
  // is still valid, so the message has to be the one about the tip.
  later["tip_amount_minor"] = 1;
  EXPECT_EQ(raised([&] { quoteOf(core, later); }),
            QStringLiteral("PosStateError: Fiscal core double: the tip exceeds what is left"));

  // A canned answer goes through the same decoder; a scripted failure is raised as scripted.
  core.script(FiscalCoreOp::quoteCashRefund,
              FiscalCoreScript::canned(QStringLiteral("{\"plan\":{}}")));
  // An empty plan object has none of the fields the decoder reads. The error carries its type and
  // no message, hence nothing after the colon.
  EXPECT_EQ(raised([&] { quoteOf(core, cashRefundQuoteFixture()); }),
            QStringLiteral("PosTypeError: "));
  // The script belongs to planCashRefund alone, so it neither disturbs nor is used up by quotes.
  core.script(FiscalCoreOp::planCashRefund,
              FiscalCoreScript::fail(FiscalFailureKind::format, QStringLiteral("refused")));
  EXPECT_EQ(raised([&] {
              awaitTask(core.planCashRefund(
                  FiscalCashRefundSnapshot(QStringLiteral("test"), cashRefundPlanFixture())));
            }),
            QStringLiteral("PosFormatError: refused"));
  // Seven counts each quote made above: the first, the partial one, the tip, three for the later
  // refund and the canned one. Refused and canned calls are recorded too, so adding a quote to
  // this test changes the number.
  EXPECT_EQ(core.callsOf(FiscalCoreOp::quoteCashRefund).size(), 7u);
}

TEST(FiscalCoreDoubleRefunds, PlansTheRefundPairFromTheR5) {
  FiscalCoreDouble core;
  // Kept in a variable because the prepared pair is compared with this same snapshot further down.
  const FiscalCashRefundCorrectionReplacementSnapshot snapshot(QStringLiteral("test"),
                                                               refundReplacementFixture());
  const FiscalCashRefundCorrectionReplacementPlan plan =
      awaitTask(core.planCashRefundCorrectionReplacement(snapshot));
  // The refund is planned as planCashRefund plans it, from the same source as the quote.
  EXPECT_EQ(plan.refund().encoded(),
            awaitTask(core.planCashRefund(FiscalCashRefundSnapshot(QStringLiteral("test"),
                                                                   cashRefundPlanFixture())))
                .encoded());
  // The refund fixture and the quote fixture must describe the same source, since the fingerprint
  // of a separate quote has to match the one in this plan.
  EXPECT_EQ(plan.sourceFingerprint(), quoteOf(core, cashRefundQuoteFixture()).sourceFingerprint());
  EXPECT_TRUE(plan.refund().requiresCorrection());

  // The negative F3 mirrors the R5 under its issuer and registered address, for the F3's guest.
  ASSERT_TRUE(plan.negativeReplacement().has_value());
  // The assertion above ends the test if there is no draft; dereferencing an empty optional would
  // be undefined behaviour.
  const FiscalCashRefundNegativeReplacementDraft& draft = *plan.negativeReplacement();
  const Json document = draft.document();
  EXPECT_EQ(document["document_type"], "invoice");
  EXPECT_EQ(document["provider_invoice_type_snapshot"], "F3");
  EXPECT_EQ(document["sif_mode_snapshot"], "verifactu");
  EXPECT_EQ(document["issuer_tax_identifier_snapshot"], "B12345678");
  EXPECT_EQ(document["issuer_legal_name_snapshot"], "Casa Quorvane SL");
  // The exact opposite of the meal part, 770 with 70 tax. The tip of 50 is in the refund but not
  // in this document, so the total is -770 and not -820.
  EXPECT_EQ(document["total_minor"], -770);
  EXPECT_EQ(document["tax_minor"], -70);
  EXPECT_EQ(document["recipient_identifier"], "12345678Z");
  // The R5 is its one replaced document, named as the R5 names itself.
  EXPECT_EQ(refundsCanonical(document["replaced_documents"]),
            refundsCanonical(Json::array({{{"document_type", "credit_note"},
                                           {"provider_invoice_type_snapshot", "R5"},
                                           {"document_number_text", "R5-2025-000001"},
                                           {"issuer_tax_identifier", "B12345678"},
                                           {"issued_at", "2025-03-03T09:00:00.000Z"},
                                           {"issued_date_snapshot", "2025-03-03"}}})));
  // Besides its own document the draft carries the R5's invoice snapshot and tax summaries, which
  // must equal the fixtures whole and not just in their totals.
  EXPECT_EQ(refundsCanonical(draft.invoiceSnapshot()),
            refundsCanonical(refundReplacementR5InvoiceFixture()));
  EXPECT_EQ(refundsCanonical(draft.taxSummaries()),
            refundsCanonical(refundReplacementR5SummariesFixture()));

  // The pair the repository hands to its write step carries the request and the plan as they are.
  const LocalFiscalCashRefundPairPrepared prepared = LocalFiscalCashRefundPairAccess::prepared(
      QStringLiteral("{\"r5\":1}"), QStringLiteral("{\"f3\":-1}"), snapshot, plan);
  // The two texts differ, so a pair that swapped the correction and the negative document would
  // fail here.
  EXPECT_EQ(prepared.correctionOriginalJson(), QStringLiteral("{\"r5\":1}"));
  EXPECT_EQ(prepared.negativeOriginalJson(), QStringLiteral("{\"f3\":-1}"));
  EXPECT_EQ(prepared.snapshot().encoded(), snapshot.encoded());
  EXPECT_EQ(prepared.plan().encoded(), plan.encoded());

  // The tip alone: no R5, no negative F3.
  const FiscalCashRefundCorrectionReplacementPlan tipOnly = awaitTask(
      core.planCashRefundCorrectionReplacement(FiscalCashRefundCorrectionReplacementSnapshot(
          QStringLiteral("test"), tipOnlyRefundReplacementFixture())));
  // Without a correction there is nothing for a negative document to mirror, so the optional is
  // empty while the refund of 50 is still planned.
  EXPECT_FALSE(tipOnly.negativeReplacement().has_value());
  EXPECT_FALSE(tipOnly.refund().requiresCorrection());
  EXPECT_EQ(tipOnly.refund().amountMinor(), 50);
}

// One valid snapshot serves the accepted case, the scripted refusal and the canned answer. Only
// the case with the other key builds a new one.
TEST(FiscalCoreDoubleRefunds, VerifiesACloudSourceUnderTheCurrentAuthorization) {
  FiscalCoreDouble core;
  Json parts = cloudReplacementFixture();
  // The envelope has to be in place before the snapshot is built from the parts, because its
  // authorization fingerprint is what the verified source reports.
  parts["current_authorization"]["envelope"] = fiscalUtf8(currentEnvelope());
  const FiscalCloudInvoiceReplacementSnapshot snapshot = cloudReplacementSnapshotOf(parts);
  const FiscalCloudInvoiceReplacementSource source =
      awaitTask(core.verifyCloudInvoiceReplacementSource(snapshot));
  EXPECT_EQ(source.currentAuthorizationFingerprint(), QString(64, u'c'));
  EXPECT_EQ(source.values()["source"]["claims"]["claim_no"], "01JAQZ00000000000000CLAIM1");
  EXPECT_EQ(source.values()["source"]["claims"]["origin"], "server_accepted_claim");
  // Compared with the claim itself rather than a fixed number: the staff member of the current
  // authorization must be the one who made the claim.
  EXPECT_EQ(source.values()["current_staff_no"], source.values()["source"]["claims"]["staff_no"]);
  // The F3 of the worked example: the F2's rows, the NIF es-12345678z written as the core writes
  // it, and the claim's source fingerprint.
  const Json document = source.plan().document();
  EXPECT_EQ(document["recipient_name"], "Ana García");
  EXPECT_EQ(document["recipient_identifier_type"], "nif");
  EXPECT_EQ(document["recipient_identifier"], "12345678Z");
  EXPECT_EQ(document["recipient_identifier_country"], "ES");
  EXPECT_EQ(source.plan().values()["source_fingerprint"], std::string(64, '1'));
  EXPECT_EQ(refundsCanonical(source.plan().invoiceSnapshot()),
            refundsCanonical(replacementInvoiceFixture()));

  // An authorization signed by an untrusted key is refused; the claim's verdict is scripted.
  parts["current_authorization"]["trusted_keys"] = cloudTrustedKeysFixture("another-key");
  EXPECT_EQ(
      raised([&] {
        awaitTask(core.verifyCloudInvoiceReplacementSource(cloudReplacementSnapshotOf(parts)));
      }),
      kRefundsRejected);
  // The snapshot used next is the one accepted at the start, so this refusal can come only from
  // the script.
  core.script(FiscalCoreOp::verifyCloudInvoiceReplacementSource,
              FiscalCoreScript::fail(FiscalFailureKind::state,
                                     QStringLiteral("Cloud replacement claim rejected")));
  EXPECT_EQ(raised([&] { awaitTask(core.verifyCloudInvoiceReplacementSource(snapshot)); }),
            QStringLiteral("PosStateError: Cloud replacement claim rejected"));
  // A canned source is read against the request too.
  Json changed = source.values();
  // Starts from a source that was accepted and changes one field, ES to FR. The request still says
  // ES, so the decoder must notice the difference; the resulting format error comes from reading
  // the answer, not from a scripted failure.
  changed["plan"]["document"]["recipient_identifier_country"] = "FR";
  core.script(FiscalCoreOp::verifyCloudInvoiceReplacementSource,
              FiscalCoreScript::canned(QString::fromStdString(changed.dump())));
  EXPECT_EQ(raised([&] { awaitTask(core.verifyCloudInvoiceReplacementSource(snapshot)); }),
            QStringLiteral("PosFormatError: Native replacement changed recipient choice"));
}

// The original and the replacement have separate keys, hashes and fingerprints with different
// values, so a field filled from the wrong side shows up as a mismatch.
TEST(FiscalCoreDoubleRefunds, VerifiesAnOriginalCashSource) {
  FiscalCoreDouble core;
  const FiscalOriginalCashInvoiceReplacementSnapshot snapshot(
      workedScope(), workedKeys(), originalCashRecordFixture(), originalCashFactsFixture(),
      originalCashReplacementFixture(currentEnvelope()));
  const FiscalOriginalCashInvoiceReplacementSource source =
      awaitTask(core.verifyOriginalCashInvoiceReplacementSource(snapshot));
  const Json values = source.values();
  EXPECT_TRUE(isFiscalFingerprint(source.sourceFingerprint()));
  // The record hash is in upper case while the fingerprints are in lower case, and the source must
  // hand each back as it was given.
  EXPECT_EQ(values["original_record_hash"], std::string(64, 'A'));
  EXPECT_EQ(values["original_content_fingerprint"], std::string(64, 'd'));
  EXPECT_EQ(values["original_operation_key"], "cash:1");
  EXPECT_EQ(values["original_fiscal_operation_key"], "sale:F2");
  EXPECT_EQ(values["original_source_fact_reference"], "01JAQZ0000000000000000PAY1");
  EXPECT_EQ(values["original_record_sequence"], 1);
  EXPECT_EQ(values["replacement_operation_key"], "replace:1");
  EXPECT_EQ(values["replacement_fiscal_operation_key"], "replace:F3");
  EXPECT_EQ(values["replacement_staff_no"], "S001");
  EXPECT_EQ(values["replacement_grant_fingerprint"], std::string(64, 'c'));
  // The plan inside the values and the decoded plan must give the same canonical text, so what is
  // stored and what is used cannot differ.
  EXPECT_EQ(refundsCanonical(values["plan"]), source.plan().encoded());
  EXPECT_EQ(source.plan().values()["source_fingerprint"], fiscalUtf8(source.sourceFingerprint()));
  // The stored plan checks again against the request rebuilt from the F2 and its recipient.
  const FiscalInvoiceReplacementSnapshot rebuilt(QStringLiteral("test"),
                                                 replacementRequestFixture());
  // The plan's text is decoded against a request built separately from the fixture, and encoding
  // it again must give the same text. A stored plan can therefore be checked later without the
  // original cash snapshot.
  EXPECT_EQ(FiscalInvoiceReplacementPlan::fromCore(source.plan().encoded(), rebuilt).encoded(),
            source.plan().encoded());
  EXPECT_EQ(source.plan().document()["recipient_identifier"], "12345678Z");

  // Identical to the accepted snapshot except for the trusted keys, so the key alone decides the
  // refusal.
  const FiscalOriginalCashInvoiceReplacementSnapshot untrusted(
      workedScope(), fiscalTestTrustedKeys({"another-key"}), originalCashRecordFixture(),
      originalCashFactsFixture(), originalCashReplacementFixture(currentEnvelope()));
  EXPECT_EQ(raised([&] { awaitTask(core.verifyOriginalCashInvoiceReplacementSource(untrusted)); }),
            kRefundsRejected);
}

}  // namespace
}  // namespace pos::test::core_double_refunds_test
