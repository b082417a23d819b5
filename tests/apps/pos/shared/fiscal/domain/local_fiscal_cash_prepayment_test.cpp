// The request of a cash advance invoice and the core's answer to it.
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/support/test_function.h"

namespace pos::test::cash_advance_test {
namespace {

// Tests both directions of a cash advance exchange: the request built from a plan request, a
// payment and its source invoice, and the projection read back from the core's answer. The tables
// start from valid data, change it and compare the full text of the raised error, so a case also
// fails when a different check answers first. The request refuses bad input in its constructor.
// The projection checks only part of the answer in fromCore and leaves other members to the calls
// that read them, so its tests keep those two moments apart.
const QString kCashAdvanceRequired =
    QStringLiteral("PosFormatError: Exact original cash advance required");
// Covers an invoice that is not an object with exactly its three keys: version, lines and
// issuer_address_snapshot. Once the keys are right, unacceptable values under them give kInvoice
// instead.
const QString kCashPrepaymentShape =
    QStringLiteral("PosFormatError: Finite cash prepayment shape required");
const QString kInvoice =
    QStringLiteral("PosFormatError: Complete original source invoice required");
const QString kBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
// This is the complete expected text and not a prefix, because results are compared for equality:
// these type errors carry nothing after the colon and space.
const QString kType = QStringLiteral("PosTypeError: ");

// The defaults pass together, so a case that alters one member shows the effect of that member
// alone. The plan request is missing here because the table does not vary it.
struct AdvanceParts {
  QString zone = QStringLiteral("Europe/Madrid");
  FiscalInstant paidAt = kCashAdvancePaidAt;
  QString paymentNo = QString::fromLatin1(kCashAdvancePaymentNo);
  Json invoice = cashAdvanceSourceInvoice();
};

// Repeats the fixture's first line, so the table can test the limit on the number of lines without
// bringing in any other difference. The repeated lines are identical, and 200 of them are still
// accepted.
Json invoiceLines(int count) {
  Json lines = Json::array();
  for (int i = 0; i < count; ++i) lines.push_back(cashAdvanceSourceInvoice()["lines"][0]);
  return lines;
}

TEST(FiscalCashPrepaymentSnapshot, ChecksThePaymentThenTheSourceInvoice) {
  struct Case {
    const char* label;
    TestFunction<void(AdvanceParts&)> change;
    QString expected;
  };
  // The rows pin both sides of each limit: 128 and 129 characters of time zone, 200 and 201 lines.
  // Instants count microseconds, so 1740832200000000 is 12:30:00 UTC on 1 March 2025. Adding 1
  // leaves a part that the three decimals of the request cannot hold, and it is refused; adding
  // 123000 is exactly 123 milliseconds and passes. The same count marked as local time is refused
  // whatever its value.
  const Case cases[] = {
      {"as the advance collection fills it", [](AdvanceParts&) {}, kFiscalNoError},
      {"a lower-case payment number", [](AdvanceParts& p) { p.paymentNo = p.paymentNo.toLower(); },
       kCashAdvanceRequired},
      {"a payment number of 25 characters", [](AdvanceParts& p) { p.paymentNo.chop(1); },
       kCashAdvanceRequired},
      {"a payment number starting with 8", [](AdvanceParts& p) { p.paymentNo[0] = u'8'; },
       kCashAdvanceRequired},
      {"a paid instant in local time",
       [](AdvanceParts& p) { p.paidAt = FiscalInstant::local(1740832200000000); },
       kCashAdvanceRequired},
      {"a paid instant with microseconds",
       [](AdvanceParts& p) { p.paidAt = FiscalInstant::utc(1740832200000001); },
       kCashAdvanceRequired},
      {"a paid instant with milliseconds",
       [](AdvanceParts& p) { p.paidAt = FiscalInstant::utc(1740832200123000); }, kFiscalNoError},
      {"an empty time zone", [](AdvanceParts& p) { p.zone.clear(); }, kCashAdvanceRequired},
      {"a time zone of 128 characters", [](AdvanceParts& p) { p.zone = QString(128, u'z'); },
       kFiscalNoError},
      {"a time zone of 129 characters", [](AdvanceParts& p) { p.zone = QString(129, u'z'); },
       kCashAdvanceRequired},
      {"a bad time zone and a bad invoice",
       [](AdvanceParts& p) {
         // Both parts are wrong on purpose. The list alone would give kCashPrepaymentShape, as a
         // later row shows, so getting kCashAdvanceRequired proves that the payment details are
         // checked before the invoice.
         p.zone.clear();
         p.invoice = Json::array();
       },
       kCashAdvanceRequired},
      {"an invoice with a fourth key", [](AdvanceParts& p) { p.invoice["kind"] = "F2"; },
       kCashPrepaymentShape},
      {"an invoice without lines", [](AdvanceParts& p) { p.invoice.erase("lines"); },
       kCashPrepaymentShape},
      {"an invoice that is a list", [](AdvanceParts& p) { p.invoice = Json::array(); },
       kCashPrepaymentShape},
      {"invoice version 2", [](AdvanceParts& p) { p.invoice["version"] = 2; }, kInvoice},
      {"invoice version as a text", [](AdvanceParts& p) { p.invoice["version"] = "1"; }, kInvoice},
      {"an address that is a text",
       [](AdvanceParts& p) { p.invoice["issuer_address_snapshot"] = "Madrid"; }, kInvoice},
      {"no invoice lines", [](AdvanceParts& p) { p.invoice["lines"] = Json::array(); }, kInvoice},
      {"lines as an object", [](AdvanceParts& p) { p.invoice["lines"] = Json::object(); },
       kInvoice},
      {"200 invoice lines", [](AdvanceParts& p) { p.invoice["lines"] = invoiceLines(200); },
       kFiscalNoError},
      {"201 invoice lines", [](AdvanceParts& p) { p.invoice["lines"] = invoiceLines(201); },
       kInvoice},
      {"a request past 262144 bytes",
       [](AdvanceParts& p) {
         // The note alone has 262144 bytes, so the keys and quotes around it must push the request
         // past the limit. It sits inside the address object, which keeps the invoice valid and
         // leaves size as the only reason to refuse.
         p.invoice["issuer_address_snapshot"]["note"] = std::string(262144, 'n');
       },
       kBudget},
  };
  for (const Case& c : cases) {
    AdvanceParts parts;
    c.change(parts);
    // Only the constructor runs inside raised, so every refusal must come from construction and
    // not from a later call to encoded().
    EXPECT_EQ(raised([&] {
                FiscalCashPrepaymentSnapshot(parts.zone, parts.paidAt, parts.paymentNo,
                                             cashAdvancePlanRequest(), parts.invoice);
              }),
              c.expected)
        << c.label;
  }
}

TEST(FiscalCashPrepaymentSnapshot, SendsThePlanRequestWithThePaymentAndItsInstant) {
  const FiscalCashPrepaymentSnapshot snapshot = cashAdvanceSnapshot();
  EXPECT_EQ(snapshot.paymentNo(), QString::fromLatin1(kCashAdvancePaymentNo));
  EXPECT_EQ(snapshot.issueTimezone(), QStringLiteral("Europe/Madrid"));
  EXPECT_EQ(snapshot.prepayment().amountMinor(), 1500);
  const Json request = readFiscalJson(snapshot.encoded());
  EXPECT_EQ(request["paid_at_utc"], "2025-03-01T12:30:00.000Z");
  // Both sides go through the canonical writer, so the comparison is about content and does not
  // depend on how either object orders its keys.
  EXPECT_EQ(fiscalCanonicalJson(request["source_lines"]),
            fiscalCanonicalJson(readFiscalJson(snapshot.prepayment().encoded())["source_lines"]));
  // The canonical text sorts its keys by name, which is why amount_minor opens the request and
  // version closes it. Checking the two ends as text fixes the order and the absence of spaces,
  // which comparing parsed values would miss.
  EXPECT_TRUE(snapshot.encoded().startsWith(
      QStringLiteral(R"({"amount_minor":1500,"currency":"EUR","environment":"test",)"
                     R"("issue_timezone":"Europe/Madrid","paid_at_utc":"2025-03-01T12:30:00.000Z",)"
                     R"("payment_no":"01JAQZ0000000000000000PAY1","prior_invoices":[],)"
                     R"("source_invoice":{"issuer_address_snapshot":)")));
  EXPECT_TRUE(
      snapshot.encoded().endsWith(QStringLiteral(R"("treatment":"reduced"}],"version":1})")));

  // A later advance carries the earlier one's lines as its prior invoice.
  const FiscalPrepaymentPriorInvoice prior(
      QStringLiteral("01JAQZ00000000000000ADV001"), QStringLiteral("F2"),
      {FiscalPrepaymentTaxLine(QStringLiteral("L1"), QStringLiteral("vat:2100"), 2100,
                               QStringLiteral("standard"), 1210, 210),
       FiscalPrepaymentTaxLine(QStringLiteral("L2"), QStringLiteral("vat:1000"), 1000,
                               QStringLiteral("reduced"), 290, 26)});
  // The two prior lines add up to 1210 + 290 = 1500, the amount of the first advance. The later
  // request must state its own 710 and keep the earlier sum only inside prior_invoices.
  const Json later =
      readFiscalJson(cashAdvanceSnapshot(cashAdvancePlanRequest(710, {prior})).encoded());
  EXPECT_EQ(later["amount_minor"], 710);
  EXPECT_EQ(fiscalCanonicalJson(later["prior_invoices"]),
            fiscalCanonicalJson(Json::array({prior.toJson()})));
}

// A complete answer that every reader accepts; the tables below break one place at a time. The
// second line's tax is the 10 % contained in a gross 290: 290 * 1000 / 11000 = 26.36, so 26.
Json answerFixture() {
  return {{"source_fingerprint", std::string(64, 'b')},
          {"plan",
           {{"version", 1},
            {"currency", "EUR"},
            {"amount_minor", 1500},
            {"lines",
             Json::array({cashAdvanceSourceLines()[0].toJson(),
                          FiscalPrepaymentTaxLine(QStringLiteral("L2"), QStringLiteral("vat:1000"),
                                                  1000, QStringLiteral("reduced"), 290, 26)
                              .toJson()})}}},
          {"document_facts", {{"document_type", "receipt"}, {"total_minor", 1500}}},
          {"invoice_snapshot", cashAdvanceSourceInvoice()},
          {"tax_summaries", Json::array({Json{{"tax_rate_basis_points", 1000}}})}};
}

// The answer is written with an indent of two on purpose. As encoded() must equal the canonical
// text, the test shows that fromCore writes the answer anew instead of keeping the text it
// received.
FiscalCashPrepaymentProjection projectionOf(const Json& answer) {
  return FiscalCashPrepaymentProjection::fromCore(QString::fromStdString(answer.dump(2)));
}

TEST(FiscalCashPrepaymentProjection, ReadsItsMembersAfreshOnEveryCall) {
  const FiscalCashPrepaymentProjection projection = projectionOf(answerFixture());
  EXPECT_EQ(projection.encoded(), fiscalCanonicalJson(answerFixture(), 524288));
  EXPECT_EQ(projection.sourceFingerprint(), QString(64, u'b'));
  EXPECT_EQ(projection.documentFacts()["total_minor"], 1500);
  EXPECT_EQ(fiscalCanonicalJson(projection.invoiceSnapshot()),
            fiscalCanonicalJson(cashAdvanceSourceInvoice()));
  EXPECT_EQ(projection.taxSummaries().size(), 1u);
  EXPECT_EQ(projection.values()["plan"]["amount_minor"], 1500);
  const std::vector<FiscalPrepaymentTaxLine> lines = projection.plan().taxLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].totalMinor(), 290);
  EXPECT_EQ(lines[1].treatment(), QStringLiteral("reduced"));
  EXPECT_EQ(projection.plan().lines().size(), 2u);
  // A copy each time.
  Json facts = projection.documentFacts();
  // Changing the returned object must not reach the projection, so the next call still gives 1500.
  // A reader that returned a reference to shared data would fail here.
  facts["total_minor"] = 1;
  EXPECT_EQ(projection.documentFacts()["total_minor"], 1500);

  struct Case {
    const char* label;
    FiscalJsonChange change;
    TestFunction<void(const FiscalCashPrepaymentProjection&)> read;
    QString expected;
  };
  // These answers are faulty in members that fromCore leaves alone, so the fault appears only when
  // the matching reader runs. The changes are addressed by JSON Pointer: /plan/lines/1/tax_minor
  // is the tax of the second line. A line lacking a field gives a format error, while a member of
  // the wrong kind gives a type error.
  const Case cases[] = {
      {"no fingerprint",
       {"/source_fingerprint", kFiscalJsonRemoved},
       &FiscalCashPrepaymentProjection::sourceFingerprint,
       kType},
      {"a numeric fingerprint",
       {"/source_fingerprint", 7},
       &FiscalCashPrepaymentProjection::sourceFingerprint,
       kType},
      {"no document facts",
       {"/document_facts", kFiscalJsonRemoved},
       &FiscalCashPrepaymentProjection::documentFacts,
       kType},
      {"an invoice snapshot as a list",
       {"/invoice_snapshot", Json::array()},
       &FiscalCashPrepaymentProjection::invoiceSnapshot,
       kType},
      {"tax summaries as an object",
       {"/tax_summaries", Json::object()},
       &FiscalCashPrepaymentProjection::taxSummaries,
       kType},
      {"a tax summary that is a number",
       {"/tax_summaries/0", 7},
       &FiscalCashPrepaymentProjection::taxSummaries,
       kType},
      {"a plan without lines",
       {"/plan/lines", kFiscalJsonRemoved},
       [](const FiscalCashPrepaymentProjection& p) { p.plan().lines(); },
       kType},
      {"plan lines as an object",
       {"/plan/lines", Json::object()},
       [](const FiscalCashPrepaymentProjection& p) { p.plan().taxLines(); },
       kType},
      {"a plan line without its tax",
       {"/plan/lines/1/tax_minor", kFiscalJsonRemoved},
       [](const FiscalCashPrepaymentProjection& p) { p.plan().taxLines(); },
       QStringLiteral("PosFormatError: Invalid prepayment object fields")},
  };
  for (const Case& c : cases) {
    // Built outside raised: if fromCore began to refuse one of these answers, the exception would
    // escape and fail the test instead of passing as the reader's error.
    const FiscalCashPrepaymentProjection changed =
        projectionOf(fiscalJsonChanged(answerFixture(), c.change));
    EXPECT_EQ(raised([&] { c.read(changed); }), c.expected) << c.label;
  }
  // These faults stop fromCore itself. The empty pointer replaces the whole answer, a plan must be
  // present and be an object, and 15.5 breaks the rule that amounts are whole minor units.
  const FiscalChangeCase answers[] = {
      {"an answer that is a list", {{"", Json::array()}}, kType},
      {"no plan", {{"/plan", kFiscalJsonRemoved}}, kType},
      {"a plan that is a list", {{"/plan", Json::array()}}, kType},
      {"a real amount",
       {{"/plan/amount_minor", 15.5}},
       QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values")},
  };
  expectFiscalChangeCases(answerFixture(), answers,
                          [](const Json& answer) { projectionOf(answer); });
  // Text that ends in the middle of an object is a format error from the JSON reader, distinct
  // from the type error for valid JSON of the wrong kind.
  EXPECT_EQ(raised([] { FiscalCashPrepaymentProjection::fromCore(QStringLiteral("{\"a\":")); }),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
}

}  // namespace
}  // namespace pos::test::cash_advance_test
