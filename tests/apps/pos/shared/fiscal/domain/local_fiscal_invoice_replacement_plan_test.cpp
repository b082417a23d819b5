// The core's replacement plan, checked against the request it answers.
#include <functional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"

namespace pos::test::invoice_replacement_plan_test {
namespace {

using namespace replacement_errors;

// Raised for a version other than 1 and for a fingerprint that is not 64 lower-case characters.
// The names used below but not defined here, such as kOk, kFields and kText, come from
// replacement_errors.
const QString kSource = QStringLiteral("PosFormatError: Invalid native replacement source");
// Covers the document's own facts: its type, invoice type, issuer, zone, date, date rule and
// instant. The replaced document has a message of its own.
const QString kFacts = QStringLiteral("PosFormatError: Native replacement original facts differ");
const QString kChangedMoney =
    QStringLiteral("PosFormatError: Native replacement changed original money");
const QString kReferenceDiffers =
    QStringLiteral("PosFormatError: Native replacement original reference differs");
// Covers the parts repeated as a whole: invoice lines, issuer address and tax summaries.
const QString kPlanRows =
    QStringLiteral("PosFormatError: Native replacement changed original rows");
const QString kRecipient =
    QStringLiteral("PosFormatError: Native replacement changed recipient choice");
// Refusal by length alone, given before the text is parsed.
const QString kBounds = QStringLiteral("PosFormatError: Native replacement plan exceeds bounds");

FiscalInvoiceReplacementSnapshot snapshotOf(const Json& request) {
  return FiscalInvoiceReplacementSnapshot(QStringLiteral("test"), request);
}

// The snapshot is built outside raised(), so a request that the snapshot itself refuses ends the
// test with an exception and is never taken for a refusal of the plan.
QString decoded(const Json& plan, const Json& request = replacementRequestFixture()) {
  const FiscalInvoiceReplacementSnapshot snapshot = snapshotOf(request);
  return raised([&] {
    FiscalInvoiceReplacementPlan::fromCore(QString::fromStdString(plan.dump()), snapshot);
  });
}

// Swaps the first two lines and leaves their content alone, so totals still agree and only the
// order can be refused. The new list is complete before it replaces the one it is read from.
Json reversedLines() {
  Json invoice = replacementInvoiceFixture();
  Json lines = Json::array({invoice["lines"][1], invoice["lines"][0]});
  invoice["lines"] = lines;
  return invoice;
}

TEST(FiscalInvoiceReplacementPlan, KeepsTheCheckedPlan) {
  const FiscalInvoiceReplacementSnapshot snapshot = snapshotOf(replacementRequestFixture());
  // The text is handed in with indentation, while encoded() is compact and sorted: the plan keeps
  // the canonical form, not the text it received.
  const FiscalInvoiceReplacementPlan plan = FiscalInvoiceReplacementPlan::fromCore(
      QString::fromStdString(replacementPlanFixture().dump(2)), snapshot);
  EXPECT_EQ(plan.encoded(), fiscalCanonicalJson(replacementPlanFixture()));
  // Checks the beginning against a literal as well, since the comparison above would not notice a
  // change in fiscalCanonicalJson itself.
  EXPECT_TRUE(plan.encoded().startsWith(
      QStringLiteral(R"({"document":{"currency":"EUR","document_type":"invoice",)")));
  EXPECT_EQ(plan.document()["recipient_identifier"], "12345678Z");
  // Both sides are compared as canonical text, so a different key order in the fixture does not
  // matter.
  EXPECT_EQ(fiscalCanonicalJson(plan.invoiceSnapshot()),
            fiscalCanonicalJson(replacementInvoiceFixture()));
  EXPECT_EQ(fiscalCanonicalJson(plan.taxSummaries()),
            fiscalCanonicalJson(replacementTaxSummariesFixture()));
  EXPECT_EQ(plan.values()["source_fingerprint"], std::string(64, 'e'));
  // A stored plan checks again against the request rebuilt from the same facts.
  EXPECT_EQ(FiscalInvoiceReplacementPlan::fromCore(plan.encoded(), snapshot).encoded(),
            plan.encoded());
}

TEST(FiscalInvoiceReplacementPlan, BoundsTheTextBeforeReadingIt) {
  const FiscalInvoiceReplacementSnapshot snapshot = snapshotOf(replacementRequestFixture());
  const auto fromText = [&](const QString& text) {
    return raised([&] { FiscalInvoiceReplacementPlan::fromCore(text, snapshot); });
  };
  const QString compact = QString::fromStdString(replacementPlanFixture().dump());
  // Fills the text to exactly 262144 bytes. Blanks after a JSON value are allowed, so length is
  // the only thing that changes. The compact fixture has to stay below that limit, or the count
  // would be negative.
  const QString padding(262144 - compact.toUtf8().size(), u' ');
  EXPECT_EQ(fromText(compact + padding), kOk);
  // One blank more is refused although the text is still valid JSON.
  EXPECT_EQ(fromText(compact + padding + u' '), kBounds);
  // This text is also malformed and deeply nested. Getting the bounds message proves that the
  // length is checked before the parser sees it.
  EXPECT_EQ(fromText(QString(262145, u'{')), kBounds);
  // The bound counts UTF-8 bytes: 131072 two-byte characters are read, one more is not.
  EXPECT_EQ(fromText(QString(131072, QChar(0xE9))),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
  EXPECT_EQ(fromText(QString(131073, QChar(0xE9))), kBounds);
  // A text cut off in the middle is within the bound and gets the parser's message.
  EXPECT_EQ(fromText(QStringLiteral("{\"version\":1")),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
}

TEST(FiscalInvoiceReplacementPlan, RepeatsTheF2) {
  // Instants compare as points in time: 10:00 at +01:00 equals 09:00Z, while 10:00:01 at +01:00 is
  // a second late. The replaced document's instant is exact to the nanosecond. Form is checked
  // before content: tax as text gives the money message, not changed money, and a line key with a
  // blank gives the reference message, not changed rows. The list of replaced documents holds
  // exactly one entry, so neither zero nor two will do.
  const FiscalChangeCase cases[] = {
      {"as planned", {{"/version", 1}}, kOk},
      {"an extra key", {{"/note", "x"}}, kFields},
      {"no tax summaries", {{"/tax_summaries", kFiscalJsonRemoved}}, kFields},
      {"version 2", {{"/version", 2}}, kSource},
      {"upper-case fingerprint", {{"/source_fingerprint", std::string(64, 'E')}}, kSource},
      {"short fingerprint", {{"/source_fingerprint", std::string(63, 'e')}}, kSource},
      {"a document without a recipient name",
       {{"/document/recipient_name", kFiscalJsonRemoved}},
       kFields},
      {"a document with an issued date",
       {{"/document/issued_date_snapshot", "2025-03-01"}},
       kFields},
      {"the instant at +01:00",
       {{"/document/operation_at_snapshot", "2025-03-01T10:00:00+01:00"}},
       kOk},
      {"the instant with nine zeros",
       {{"/document/operation_at_snapshot", "2025-03-01T09:00:00.000000000Z"}},
       kOk},
      {"one second later",
       {{"/document/operation_at_snapshot", "2025-03-01T10:00:01+01:00"}},
       kFacts},
      {"an instant without offset",
       {{"/document/operation_at_snapshot", "2025-03-01T09:00:00"}},
       kInstant},
      {"F1 in place of F3", {{"/document/provider_invoice_type_snapshot", "F1"}}, kFacts},
      {"a receipt", {{"/document/document_type", "receipt"}}, kFacts},
      {"another issuer", {{"/document/issuer_tax_identifier_snapshot", "B87654321"}}, kFacts},
      {"another zone", {{"/document/operation_timezone_snapshot", "Atlantic/Canary"}}, kFacts},
      {"another operation date", {{"/document/operation_date_snapshot", "2025-03-02"}}, kFacts},
      {"rule version 2", {{"/document/operation_date_rule_version", 2}}, kFacts},
      {"total one cent more", {{"/document/total_minor", 1101}}, kChangedMoney},
      {"subtotal one cent less", {{"/document/subtotal_minor", 999}}, kChangedMoney},
      {"tax as text", {{"/document/tax_minor", "100"}}, kMoney},
      {"no replaced document", {{"/document/replaced_documents", Json::array()}}, kList},
      {"two replaced documents",
       {{"/document/replaced_documents/1",
         replacementPlanFixture()["document"]["replaced_documents"][0]}},
       kList},
      {"a replaced document with a key more",
       {{"/document/replaced_documents/0/fiscal_document_no", "FD-1"}},
       kFields},
      {"another replaced document number",
       {{"/document/replaced_documents/0/document_number_text", "T1-2025-000002"}},
       kReferenceDiffers},
      {"the replaced F2 as F1",
       {{"/document/replaced_documents/0/provider_invoice_type_snapshot", "F1"}},
       kReferenceDiffers},
      {"another replaced issuer",
       {{"/document/replaced_documents/0/issuer_tax_identifier", "B87654321"}},
       kReferenceDiffers},
      {"another replaced date",
       {{"/document/replaced_documents/0/issued_date_snapshot", "2025-03-02"}},
       kReferenceDiffers},
      {"the replaced instant a nanosecond later",
       {{"/document/replaced_documents/0/issued_at", "2025-03-01T09:00:00.000000001Z"}},
       kReferenceDiffers},
      {"lines reordered", {{"/invoice_snapshot", reversedLines()}}, kPlanRows},
      {"a line amount changed", {{"/invoice_snapshot/lines/0/amount_minor", 771}}, kPlanRows},
      {"a line key with a space", {{"/invoice_snapshot/lines/0/line_key", "L 1"}}, kReference},
      {"another issuer address",
       {{"/invoice_snapshot/issuer_address_snapshot/city", "Cádiz"}},
       kPlanRows},
      {"a summary changed", {{"/tax_summaries/0/tax_minor", 101}}, kPlanRows},
      {"a summary in USD", {{"/tax_summaries/0/currency", "USD"}}, kTaxCurrency},
  };
  // The request stays the same for all rows, so every outcome comes from the change made to the
  // plan.
  const FiscalInvoiceReplacementSnapshot snapshot = snapshotOf(replacementRequestFixture());
  // Each row starts again from the plan fixture. Its path names the value to replace or add, and
  // kFiscalJsonRemoved takes the key out instead.
  expectFiscalChangeCases(replacementPlanFixture(), cases, [&](const Json& plan) {
    FiscalInvoiceReplacementPlan::fromCore(QString::fromStdString(plan.dump()), snapshot);
  });
}

TEST(FiscalInvoiceReplacementPlan, BindsTheChosenRecipient) {
  struct Case {
    const char* label;
    // Changes to what the cashier's request says about the recipient. An empty list leaves the
    // fixture as it is.
    std::vector<FiscalJsonChange> request;
    // Changes to what the core's plan answers. A plan passes only if it holds the normalized form
    // of the request, not the typed one.
    std::vector<FiscalJsonChange> plan;
    QString expected;
  };
  // One character above and exactly at the longest name a plan may carry.
  const std::string name121(121, 'n');
  const std::string name120(120, 'n');
  // For Spain, NIF, NIE, CIF and VAT identifiers are upper-cased, lose blanks and dashes, and drop
  // the ES prefix: es-12345678z becomes 12345678Z. The prefix goes only at a fitting length:
  // ESB12345678 has eleven characters and loses it, ESB123456789 has twelve and keeps it. A French
  // VAT is only upper-cased, so fr 12-345 keeps its blank and dash. A passport number stays as
  // typed, while its country becomes DE. A name of 121 fails either way: whole it is too long, and
  // cut to 120 it no longer equals the request.
  const Case cases[] = {
      {"the NIF es-12345678z as 12345678Z", {}, {}, kOk},
      {"the identifier as typed",
       {},
       {{"/document/recipient_identifier", "ES-12345678Z"}},
       kRecipient},
      {"the type as typed", {}, {{"/document/recipient_identifier_type", "NIF"}}, kRecipient},
      {"an empty country", {}, {{"/document/recipient_identifier_country", ""}}, kText},
      {"a three-letter country", {}, {{"/document/recipient_identifier_country", "ESP"}}, kText},
      {"the name with its blanks", {}, {{"/document/recipient_name", " Ana García "}}, kRecipient},
      {"another address",
       {},
       {{"/document/recipient_address_snapshot/city", "Toledo"}},
       kRecipient},
      {"an empty address",
       {},
       {{"/document/recipient_address_snapshot", Json::object()}},
       kAddress},
      {"a NIE with blanks",
       {{"/recipient/identifier_type", " nie "}, {"/recipient/identifier", " x 1234567 l "}},
       {{"/document/recipient_identifier_type", "nie"},
        {"/document/recipient_identifier", "X1234567L"}},
       kOk},
      {"a VAT of Spain with its prefix",
       {{"/recipient/identifier_type", "vat"},
        {"/recipient/identifier_country", "es"},
        {"/recipient/identifier", "esb12345678"}},
       {{"/document/recipient_identifier_type", "vat"},
        {"/document/recipient_identifier", "B12345678"}},
       kOk},
      {"a CIF of twelve characters keeps ES",
       {{"/recipient/identifier_type", "CIF"}, {"/recipient/identifier", "ESB123456789"}},
       {{"/document/recipient_identifier_type", "cif"},
        {"/document/recipient_identifier", "ESB123456789"}},
       kOk},
      {"a VAT of France",
       {{"/recipient/identifier_type", "VAT"},
        {"/recipient/identifier_country", "fr"},
        {"/recipient/identifier", "fr 12-345"}},
       {{"/document/recipient_identifier_type", "vat"},
        {"/document/recipient_identifier", "FR 12-345"},
        {"/document/recipient_identifier_country", "FR"}},
       kOk},
      {"a VAT of France as Spain",
       {{"/recipient/identifier_type", "vat"},
        {"/recipient/identifier_country", "FR"},
        {"/recipient/identifier", "FR12345"}},
       {{"/document/recipient_identifier_type", "vat"},
        {"/document/recipient_identifier", "FR12345"}},
       kRecipient},
      {"a passport kept as typed",
       {{"/recipient/identifier_type", "Passport"},
        {"/recipient/identifier_country", "de"},
        {"/recipient/identifier", "c01x-00t47"}},
       {{"/document/recipient_identifier_type", "passport"},
        {"/document/recipient_identifier", "c01x-00t47"},
        {"/document/recipient_identifier_country", "DE"}},
       kOk},
      {"a passport without country",
       {{"/recipient/identifier_type", "passport"}, {"/recipient/identifier", "C01X00T47"}},
       {{"/document/recipient_identifier_type", "passport"},
        {"/document/recipient_identifier", "C01X00T47"},
        {"/document/recipient_identifier_country", ""}},
       kText},
      {"a name of 121 written whole",
       {{"/recipient/name", name121}},
       {{"/document/recipient_name", name121}},
       kText},
      {"a name of 121 cut to 120",
       {{"/recipient/name", name121}},
       {{"/document/recipient_name", name120}},
       kRecipient},
  };
  for (const Case& c : cases) {
    // Both fixtures are fetched anew for each case, so no change carries over to the next one.
    Json request = replacementRequestFixture();
    // Changes are applied in order, each to the result of the one before. The request is finished
    // first, because the snapshot that judges the plan is built from it.
    for (const FiscalJsonChange& change : c.request) request = fiscalJsonChanged(request, change);
    Json plan = replacementPlanFixture();
    for (const FiscalJsonChange& change : c.plan) plan = fiscalJsonChanged(plan, change);
    // The label is added to the failure message, since the two lists of changes would not show
    // which case failed.
    EXPECT_EQ(decoded(plan, request), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace pos::test::invoice_replacement_plan_test
