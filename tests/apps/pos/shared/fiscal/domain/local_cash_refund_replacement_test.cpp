// The request of a refund after a replacement (R5 and negative F3 planned together), and the
// core's plan with its negative F3 draft.
#include "apps/pos/shared/fiscal/domain/local_cash_refund_replacement.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_refund_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos::test::cash_refund_replacement_test {
namespace {

// Drives the request for a refund after a replacement, and the core's plan for it, through tables
// of small JSON changes. A case starts from a valid fixture, applies its changes in the listed
// order and names the full error text expected, or kFiscalNoError when the build must succeed. The
// request tests build a snapshot from an environment and a replacement object, first for a refund
// with a meal part and its R5, then for a tip-only refund without one. The plan tests feed JSON
// text to fromCore and read back the refund and the optional negative draft. Messages are compared
// as whole strings, so these constants have to change together with the texts the domain code
// raises.
const QString kRefundReplacementObject =
    QStringLiteral("PosFormatError: Invalid bounded refund replacement object");
const QString kRefundReplacementList =
    QStringLiteral("PosFormatError: Invalid bounded refund replacement list");
const QString kMoney =
    QStringLiteral("PosFormatError: Invalid refund replacement monetary integer");
const QString kRefundReplacementVersion =
    QStringLiteral("PosFormatError: Unsupported refund replacement version");
const QString kPrepared = QStringLiteral("PosFormatError: Prepared VERI*FACTU original required");
const QString kKinds =
    QStringLiteral("PosFormatError: Ordinary cash F2 and issued positive F3 required");
const QString kRefundReplacementRows =
    QStringLiteral("PosFormatError: Actual fiscal lines and tax summaries required");
const QString kR5 = QStringLiteral("PosFormatError: Actual prepared R5 required before planning");
const QString kTipOnly = QStringLiteral("PosFormatError: Tip-only refund must not have an R5");
const QString kRefundReplacementBudget =
    QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
// A type error carries no message after the colon. Cases that expect it can tell what kind of
// error came, but not which field caused it.
const QString kRefundReplacementType = QStringLiteral("PosTypeError: ");

// Gives count earlier refunds with distinct numbers, from R0 to R(count - 1), so a case about
// length does not also test repeated numbers. Amounts of zero and null lines are accepted by the
// request: 4096 such entries pass, and 4097 fail on the list bound alone.
Json previousRefunds(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"refund_no", "R" + std::to_string(i)},
                    {"amount_minor", 0},
                    {"meal_amount_minor", 0},
                    {"tip_amount_minor", 0},
                    {"lines", nullptr}});
  }
  return list;
}

// A complete identity block that the request accepts where null is also accepted. Taking
// rule_version out of it is refused, so the keys are checked as soon as an object is given.
Json systemIdentity() {
  return {{"rule_version", 1},
          {"producer_legal_name", "Quorvane SL"},
          {"producer_tax_identifier", "B00000000"},
          {"system_name", "Quorvane POS"},
          {"system_id", "QP"},
          {"system_version", "1"},
          {"installation_number", "I1"},
          {"only_verifactu", "S"},
          {"possible_multi_ot", "N"},
          {"multiple_ot", "N"}};
}

// Takes the environment and the replacement wrapped in one object, so that a change path can reach
// both of them. The snapshot is dropped at once, because these cases only ask whether its
// constructor raises, and with what text.
void build(const Json& parts) {
  FiscalCashRefundCorrectionReplacementSnapshot(
      fiscalText(parts.at("environment").get<std::string>()), parts.at("replacement"));
}

// A case with a single break pins the message for that field; a case that touches several rules
// pins which check wins. For example, setting meal_amount_minor to 0 while the R5 stays in place
// ends in the tip-only error. An invoice description of 262144 characters reaches the limit for
// one projection by itself, so the other keys of the invoice push it over and the budget error
// comes out.
TEST(FiscalCashRefundCorrectionReplacementSnapshot, ChecksTheRequestInOrder) {
  const Json fixture{{"environment", "test"}, {"replacement", refundReplacementFixture()}};
  // Copied from the F3 fixture so that the case with two replaced documents adds a well-formed
  // second entry at index 1. The refusal then comes from the length of the list and not from what
  // the entry holds.
  const Json replacedEntry = refundReplacementF3Fixture()["replaced_documents"][0];
  // The order of changes matters in the identity case, which first puts an object in place and
  // then removes a key inside it. The meal part is tested for being non-zero, not for being
  // positive: -100 needs an R5 just as a positive amount does. Amounts stop below 2^53, which is
  // 9007199254740992. Lists fail at 201 lines, 201 selections, 13 summaries and 4097 earlier
  // refunds, while null is accepted for selections and earlier refunds but not for the F2
  // summaries.
  const FiscalChangeCase cases[] = {
      {"as the repository builds it", {}, kFiscalNoError},
      {"version 2", {{"/replacement/version", 2}}, kRefundReplacementVersion},
      {"an extra key", {{"/replacement/note", "x"}}, kRefundReplacementObject},
      {"no correction invoice",
       {{"/replacement/correction_invoice", kFiscalJsonRemoved}},
       kRefundReplacementObject},
      {"the environment live",
       {{"/environment", "live"}},
       QStringLiteral("PosFormatError: Explicit refund replacement environment required")},
      // The refund.
      {"a refund in USD",
       {{"/replacement/refund/currency", "USD"}},
       QStringLiteral("PosFormatError: Exact EUR cash refund required")},
      {"a refund of version 2", {{"/replacement/refund/version", 2}}, kRefundReplacementVersion},
      {"a refund without its meal part",
       {{"/replacement/refund/meal_amount_minor", kFiscalJsonRemoved}},
       kRefundReplacementObject},
      {"a payment without its tip",
       {{"/replacement/refund/payment/tip_amount_minor", kFiscalJsonRemoved}},
       kRefundReplacementObject},
      {"a meal part as a text", {{"/replacement/refund/meal_amount_minor", "770"}}, kMoney},
      {"a tip of 2^53", {{"/replacement/refund/tip_amount_minor", 9007199254740992}}, kMoney},
      // The documents.
      {"an F3 as the original",
       {{"/replacement/refund/original_document/document_type", "invoice"},
        {"/replacement/refund/original_document/provider_invoice_type_snapshot", "F3"}},
       kKinds},
      {"an F1 as the original",
       {{"/replacement/refund/original_document/provider_invoice_type_snapshot", "F1"}},
       kKinds},
      {"an original of empty type",
       {{"/replacement/refund/original_document/provider_invoice_type_snapshot", ""}},
       kFiscalNoError},
      {"an F1 as the replacement",
       {{"/replacement/replacement_document/provider_invoice_type_snapshot", "F1"}},
       kKinds},
      {"a receipt as the replacement",
       {{"/replacement/replacement_document/document_type", "receipt"}},
       kKinds},
      {"a lower-case record hash",
       {{"/replacement/refund/original_document/fiscal_record_hash", std::string(64, 'a')}},
       kPrepared},
      {"another SIF mode",
       {{"/replacement/replacement_document/sif_mode_snapshot", "no_verifactu"}},
       kPrepared},
      {"date rule version 2",
       {{"/replacement/replacement_document/operation_date_rule_version", 2}},
       kPrepared},
      {"no fiscal document number",
       {{"/replacement/refund/original_document/fiscal_document_no", kFiscalJsonRemoved}},
       kRefundReplacementObject},
      {"a numeric fiscal document number",
       {{"/replacement/refund/original_document/fiscal_document_no", 1}},
       QStringLiteral("PosFormatError: Missing prepared fiscal identity")},
      {"a fiscal document number with a space",
       {{"/replacement/refund/original_document/fiscal_document_no", "FD 1"}},
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"a total as a text", {{"/replacement/replacement_document/total_minor", "1100"}}, kMoney},
      {"an issue without offset",
       {{"/replacement/refund/original_document/issued_at", "2024-01-01T10:00:00"}},
       QStringLiteral("PosFormatError: Explicit original RFC3339 instant required")},
      {"an operation at hour 24",
       {{"/replacement/replacement_document/operation_at_snapshot", "2025-03-01T24:00:00Z"}},
       QStringLiteral("PosFormatError: Invalid original time components")},
      {"a null system identity",
       {{"/replacement/replacement_document/system_identity", nullptr}},
       kFiscalNoError},
      {"a system identity",
       {{"/replacement/replacement_document/system_identity", systemIdentity()}},
       kFiscalNoError},
      {"a system identity without its version",
       {{"/replacement/replacement_document/system_identity", systemIdentity()},
        {"/replacement/replacement_document/system_identity/rule_version", kFiscalJsonRemoved}},
       kRefundReplacementObject},
      {"two replaced documents",
       {{"/replacement/replacement_document/replaced_documents/1", replacedEntry}},
       kRefundReplacementList},
      {"null replaced documents",
       {{"/replacement/replacement_document/replaced_documents", nullptr}},
       kFiscalNoError},
      {"a replaced document with a key more",
       {{"/replacement/replacement_document/replaced_documents/0/series", "T1"}},
       kRefundReplacementObject},
      // The projections.
      {"an F3 invoice of version 2",
       {{"/replacement/replacement_invoice/version", 2}},
       kRefundReplacementVersion},
      {"an F2 invoice with a key more",
       {{"/replacement/refund/original_invoice/note", "x"}},
       kRefundReplacementObject},
      {"an F2 without lines",
       {{"/replacement/refund/original_invoice/lines", Json::array()}},
       kRefundReplacementRows},
      {"an F3 without tax summaries",
       {{"/replacement/replacement_tax_summaries", Json::array()}},
       kRefundReplacementRows},
      {"201 F3 lines",
       {{"/replacement/replacement_invoice/lines",
         fiscalJsonRepeated(replacementLineFixture("L1", 1, 0), 201)}},
       kRefundReplacementList},
      {"13 F2 tax summaries",
       {{"/replacement/refund/original_tax_summaries",
         fiscalJsonRepeated(replacementTaxSummariesFixture()[0], 13)}},
       kRefundReplacementList},
      {"null F2 tax summaries",
       {{"/replacement/refund/original_tax_summaries", nullptr}},
       kRefundReplacementList},
      {"an F3 line without currency",
       {{"/replacement/replacement_invoice/lines/0/currency", kFiscalJsonRemoved}},
       kRefundReplacementObject},
      {"an F2 summary with a key more",
       {{"/replacement/refund/original_tax_summaries/0/note", "x"}},
       kRefundReplacementObject},
      {"an F2 projection beyond 262144 bytes",
       {{"/replacement/refund/original_invoice/lines/0/description", std::string(262144, 'd')}},
       kRefundReplacementBudget},
      // Selections and earlier refunds.
      {"null selections", {{"/replacement/refund/selections", nullptr}}, kFiscalNoError},
      {"a selection without its amount",
       {{"/replacement/refund/selections/0/amount_minor", kFiscalJsonRemoved}},
       kRefundReplacementObject},
      {"201 selections",
       {{"/replacement/refund/selections",
         fiscalJsonRepeated(cashRefundPlanFixture()["selections"][0], 201)}},
       kRefundReplacementList},
      {"null previous refunds", {{"/replacement/refund/previous", nullptr}}, kFiscalNoError},
      {"4096 previous refunds",
       {{"/replacement/refund/previous", previousRefunds(4096)}},
       kFiscalNoError},
      {"4097 previous refunds",
       {{"/replacement/refund/previous", previousRefunds(4097)}},
       kRefundReplacementList},
      {"a previous refund without lines",
       {{"/replacement/refund/previous", previousRefunds(1)},
        {"/replacement/refund/previous/0/lines", kFiscalJsonRemoved}},
       kRefundReplacementObject},
      {"a previous line with a key more",
       {{"/replacement/refund/previous", previousRefunds(1)},
        {"/replacement/refund/previous/0/lines",
         {{{"line_key", "L1"},
           {"quantity", "1"},
           {"amount_minor", 770},
           {"taxable_amount_minor", 700},
           {"tax_minor", 70},
           {"note", "x"}}}}},
       kRefundReplacementObject},
      // The R5.
      {"a credit note of type R1",
       {{"/replacement/correction_document/provider_invoice_type_snapshot", "R1"}},
       kR5},
      {"an invoice as the R5",
       {{"/replacement/correction_document/document_type", "invoice"}},
       kR5},
      {"an R5 with a lower-case hash",
       {{"/replacement/correction_document/fiscal_record_hash", std::string(64, 'c')}},
       kPrepared},
      {"an R5 without lines",
       {{"/replacement/correction_invoice/lines", Json::array()}},
       kRefundReplacementRows},
      {"a meal part without R5",
       {{"/replacement/correction_document", nullptr}},
       kRefundReplacementObject},
      {"a meal part of -100 without R5",
       {{"/replacement/refund/meal_amount_minor", -100},
        {"/replacement/correction_document", nullptr}},
       kRefundReplacementObject},
      {"a meal part of -100 with its R5",
       {{"/replacement/refund/meal_amount_minor", -100}},
       kFiscalNoError},
      // A tip-only refund.
      {"tip only with null summaries",
       {{"/replacement/refund/meal_amount_minor", 0},
        {"/replacement/correction_document", nullptr},
        {"/replacement/correction_invoice", nullptr},
        {"/replacement/correction_tax_summaries", nullptr}},
       kFiscalNoError},
      {"tip only with an R5", {{"/replacement/refund/meal_amount_minor", 0}}, kTipOnly},
  };
  expectFiscalChangeCases(fixture, cases, build);

  // A second base, with the R5 parts absent from the start, so that a case can add one of them
  // back and see it refused by itself. It uses production, which shows that this environment is
  // accepted beside test.
  const Json tipOnly{{"environment", "production"},
                     {"replacement", tipOnlyRefundReplacementFixture()}};
  // One summary, an R5 invoice or an R5 document breaks the rule that a refund without a meal part
  // has no R5. Thirteen summaries break the list bound as well and get the list message, so the
  // length is checked before the tip-only rule.
  const FiscalChangeCase tipOnlyCases[] = {
      {"tip only with no summary", {}, kFiscalNoError},
      {"tip only with one summary",
       {{"/replacement/correction_tax_summaries", refundReplacementR5SummariesFixture()}},
       kTipOnly},
      {"tip only with 13 summaries",
       {{"/replacement/correction_tax_summaries",
         fiscalJsonRepeated(replacementTaxSummariesFixture()[0], 13)}},
       kRefundReplacementList},
      {"tip only with an R5 invoice",
       {{"/replacement/correction_invoice", refundReplacementR5InvoiceFixture()}},
       kTipOnly},
      {"tip only with an R5 document",
       {{"/replacement/correction_document", refundReplacementR5Fixture()}},
       kTipOnly},
  };
  expectFiscalChangeCases(tipOnly, tipOnlyCases, build);
}

// Covers what a snapshot holds after a successful build: the environment, the replacement with its
// content unchanged, and one canonical text for both. The last part shows that the size limit is
// applied ahead of the content checks.
TEST(FiscalCashRefundCorrectionReplacementSnapshot, KeepsTheCanonicalRequest) {
  const FiscalCashRefundCorrectionReplacementSnapshot snapshot(QStringLiteral("test"),
                                                               refundReplacementFixture());
  EXPECT_EQ(snapshot.environment(), QStringLiteral("test"));
  // Both sides go through the canonical encoder under the same budget, so key order and spacing
  // cannot make equal content look different.
  EXPECT_EQ(fiscalCanonicalJson(snapshot.replacement(), kFiscalRefundReplacementBudget),
            fiscalCanonicalJson(refundReplacementFixture(), kFiscalRefundReplacementBudget));
  // Keys come out sorted by name: environment, replacement and version on the outside, and
  // correction_document first inside the replacement. A change of key order would alter this text
  // even if the data stayed the same.
  EXPECT_TRUE(snapshot.encoded().startsWith(QStringLiteral(
      R"({"environment":"test","replacement":{"correction_document":{"currency":"EUR",)")));
  // Two versions close the text. The inner one belongs to the replacement object, the outer one to
  // the envelope that the snapshot puts around it.
  EXPECT_TRUE(snapshot.encoded().endsWith(QStringLiteral(R"(,"version":1},"version":1})")));
  // A request beyond 786432 bytes is refused before it is checked.
  Json large = refundReplacementFixture();
  // Without the long note this version would give the unsupported version error. With both breaks
  // present the budget error has to win, which fixes the order of the two checks.
  large["version"] = 2;
  // The note alone fills the limit of 786432, so its quotes and the remaining keys take the text
  // past it.
  large["refund"]["payment"]["note"] = std::string(786432, 'n');
  EXPECT_EQ(
      raised([&] { FiscalCashRefundCorrectionReplacementSnapshot(QStringLiteral("test"), large); }),
      kRefundReplacementBudget);
}

// A draft that takes back a meal part of 770, hence the document total of -770. Its invoice and
// summaries are the R5 fixtures, and the comparisons in the plan test have to use the same two.
Json refundReplacementDraftFixture() {
  return {{"document", {{"document_type", "invoice"}, {"total_minor", -770}}},
          {"invoice_snapshot", refundReplacementR5InvoiceFixture()},
          {"tax_summaries", refundReplacementR5SummariesFixture()}};
}

// The refund of 820 consists of a meal part of 770 and a remainder of 50 for the tip; the draft
// covers the 770. The refund object here has no tip_amount_minor and no allocations, and reading
// the plan still succeeds.
Json refundReplacementPlanFixture() {
  return {{"source_fingerprint", std::string(64, 'f')},
          {"refund",
           {{"amount_minor", 820}, {"meal_amount_minor", 770}, {"requires_correction", true}}},
          {"negative_replacement", refundReplacementDraftFixture()}};
}

// Reads a complete plan through its getters, then a plan without a draft, then broken plans. The
// broken ones fail inside fromCore, so code that holds a plan object can rely on a source
// fingerprint, a refund that is an object and, if there is a draft, a draft with its document.
TEST(FiscalCashRefundCorrectionReplacementPlan, ReadsTheRefundAndTheNegativeDraft) {
  const FiscalCashRefundCorrectionReplacementPlan plan =
      FiscalCashRefundCorrectionReplacementPlan::fromCore(
          QString::fromStdString(refundReplacementPlanFixture().dump()));
  EXPECT_EQ(plan.encoded(), fiscalCanonicalJson(refundReplacementPlanFixture()));
  EXPECT_EQ(plan.sourceFingerprint(), QString(64, u'f'));
  // The refund becomes a plan object of its own, encoded from the refund member alone. The
  // fingerprint and the draft do not appear in its text.
  EXPECT_EQ(plan.refund().encoded(), fiscalCanonicalJson(refundReplacementPlanFixture()["refund"]));
  EXPECT_TRUE(plan.refund().requiresCorrection());
  // ASSERT ends the test when the draft is missing. With EXPECT the test would go on and
  // dereference an empty optional, which is undefined behaviour.
  ASSERT_TRUE(plan.negativeReplacement().has_value());
  const FiscalCashRefundNegativeReplacementDraft& draft = *plan.negativeReplacement();
  EXPECT_EQ(draft.encoded(), fiscalCanonicalJson(refundReplacementDraftFixture()));
  // The negative sign has to survive parsing and re-encoding, as it marks the amount as taken
  // back.
  EXPECT_EQ(draft.document()["total_minor"], -770);
  EXPECT_EQ(fiscalCanonicalJson(draft.invoiceSnapshot()),
            fiscalCanonicalJson(refundReplacementR5InvoiceFixture()));
  EXPECT_EQ(fiscalCanonicalJson(draft.taxSummaries()),
            fiscalCanonicalJson(refundReplacementR5SummariesFixture()));
  // Three entries match document, invoice_snapshot and tax_summaries of the draft fixture.
  EXPECT_EQ(draft.values().size(), 3u);

  Json tipOnly = refundReplacementPlanFixture();
  // A null draft reads as an empty optional and not as an error, which is how a plan without a
  // negative F3 looks to its users.
  tipOnly["negative_replacement"] = nullptr;
  EXPECT_FALSE(
      FiscalCashRefundCorrectionReplacementPlan::fromCore(QString::fromStdString(tipOnly.dump()))
          .negativeReplacement()
          .has_value());

  // negative_replacement may be missing altogether, whereas source_fingerprint and refund may not.
  // A draft that is present must be an object with a document, its invoice must not be a list, and
  // a summary must not be a bare number. The rate of 0.1 sits under a key that the draft fixture
  // does not have and still fails, because the ban on fractional numbers covers more than the
  // known fields.
  const FiscalChangeCase cases[] = {
      {"no negative replacement", {{"/negative_replacement", kFiscalJsonRemoved}}, kFiscalNoError},
      {"no source fingerprint",
       {{"/source_fingerprint", kFiscalJsonRemoved}},
       kRefundReplacementType},
      {"no refund", {{"/refund", kFiscalJsonRemoved}}, kRefundReplacementType},
      {"a refund as a text", {{"/refund", "plan"}}, kRefundReplacementType},
      {"a draft as a list", {{"/negative_replacement", Json::array()}}, kRefundReplacementType},
      {"a draft without a document",
       {{"/negative_replacement/document", kFiscalJsonRemoved}},
       kRefundReplacementType},
      {"a draft whose invoice is a list",
       {{"/negative_replacement/invoice_snapshot", Json::array()}},
       kRefundReplacementType},
      {"a draft summary that is a number",
       {{"/negative_replacement/tax_summaries/0", 1}},
       kRefundReplacementType},
      {"a draft with a real number",
       {{"/negative_replacement/rate", 0.1}},
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
  };
  // No getter is called here. If a check moved from fromCore into a getter, these cases would no
  // longer see its error and would fail.
  expectFiscalChangeCases(refundReplacementPlanFixture(), cases, [](const Json& changed) {
    FiscalCashRefundCorrectionReplacementPlan::fromCore(QString::fromStdString(changed.dump()));
  });
}

}  // namespace
}  // namespace pos::test::cash_refund_replacement_test
