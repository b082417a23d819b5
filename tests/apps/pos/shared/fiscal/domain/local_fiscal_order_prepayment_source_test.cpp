// The taxable source of an original order: its state, its invoice and one tax line per invoice
// line, tied row by row.
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/support/fiscal/fiscal_core_double_orders.h"
#include "tests/support/fiscal/fiscal_core_double_prepayments.h"
#include "tests/support/test_function.h"

namespace pos::test::advance_source_test {
namespace {

// Text over the limit fails with this error even when it is no JSON at all, because the size is
// checked before the text is parsed.
const QString kBounds = QStringLiteral("PosFormatError: Original advance source exceeds bounds");
// Concerns the outer shape only: exactly four keys, version 1, an invoice object and a list of 1
// to 200 tax lines.
const QString kExact =
    QStringLiteral("PosFormatError: Exact native original advance source required");
// Raised when the invoice is not exactly a version 1, an address object and the same lines as the
// draft inside the state.
const QString kDiffers =
    QStringLiteral("PosFormatError: Native original advance invoice differs from its state");
// Raised before rows are compared, when the numbers of tax lines and invoice lines differ or when
// two tax lines share a line key.
const QString kLinesDiffer = QStringLiteral("PosFormatError: Original advance source lines differ");
// Raised when a tax line and the invoice line in the same position disagree in key, amounts, rate
// or treatment.
const QString kNotThis = QStringLiteral("PosFormatError: Native tax source is not this invoice");

// The answer the core gives for the fixture's order: paella 2 x EUR 12.50 at 10 % (L1) and
// water EUR 4.00 untaxed (L2).
Json sourceAnswer() {
  // Fixture and core are local, so each test starts from an answer of its own and can change it
  // without touching another test.
  const OrdersFixture fixture;
  FiscalCoreDouble core;
  fixture.prepare(core);
  return readFiscalJson(fiscalDoubleOrderPrepaymentSource(fixture.chain(), {}));
}

// The answer with its state changed and its content digest taken again; `invoice` changes the
// answer's invoice lines alike.
Json withState(Json answer, const TestFunction<void(Json& state)>& change) {
  // The inner "state" is the order itself; the outer one is the envelope that also holds its
  // digest. The answer came in by value, so the caller's copy stays as it was.
  Json& state = answer["state"]["state"];
  change(state);
  // The digest has to be taken after the change. With the old one, decoding would stop at "state
  // digest differs" and never reach the check a test is aiming at.
  answer["state"]["content_sha256"] = fiscalUtf8(fiscalDoubleStateDigest(state));
  // Copying the lines keeps invoice and state equal, so the comparison between those two passes
  // and a changed line is judged against its tax line instead.
  answer["invoice"]["lines"] = state["draft"]["invoice_lines"];
  return answer;
}

// Gives the error text of decoding, or kFiscalNoError when the answer is accepted. The decoded
// source is dropped, since these tests only ask which check fires.
QString decodedOutcome(const Json& answer) {
  return raised([&] {
    FiscalOriginalOrderPrepaymentSource::fromCore(QString::fromStdString(answer.dump()));
  });
}

// Inserts the same members from last to first, so a line that began with its key and ended with
// its currency begins with its currency. The values are copied unchanged, which leaves key order
// as the only difference.
Json reversedKeys(const Json& object) {
  Json reversed = Json::object();
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) reversed[*key] = object.at(*key);
  return reversed;
}

TEST(FiscalOriginalOrderPrepaymentSource, ChecksTheAnswerAgainstItsState) {
  const Json answer = sourceAnswer();
  // The cases address rows 0 and 1 by path, so the test stops here if the answer does not have
  // exactly two tax lines.
  ASSERT_EQ(answer["tax_lines"].size(), 2u);
  const Json taxLines = answer["tax_lines"];
  Json manyTaxLines = Json::array();
  // One row above the limit of 200. The rows also repeat one line key, yet the expected error is
  // the one for the outer shape, so the count is checked before duplicates.
  for (int i = 0; i < 201; ++i) manyTaxLines.push_back(taxLines[0]);
  Json reorderedLines = Json::array();
  for (const Json& line : answer["invoice"]["lines"]) reorderedLines.push_back(reversedKeys(line));
  // Each case names a change by JSON path and the error it must give. The expected errors also fix
  // an order of checks: a bad version wins over a bad state, and two tax lines keyed L1 are
  // reported as differing lines, not as a mismatch of the second row. Treatment is not compared
  // literally: "reduced" in a tax line agrees with "standard" in the invoice line, while a total
  // of 2499 against the invoiced 2500 is refused.
  const FiscalChangeCase cases[] = {
      {"as the core derives it", {}, kFiscalNoError},
      {"a fifth key", {{"/note", "x"}}, kExact},
      {"version 2", {{"/version", 2}}, kExact},
      {"no invoice", {{"/invoice", kFiscalJsonRemoved}}, kExact},
      {"an invoice that is a list", {{"/invoice", Json::array()}}, kExact},
      {"no tax lines", {{"/tax_lines", Json::array()}}, kExact},
      {"201 tax lines", {{"/tax_lines", manyTaxLines}}, kExact},
      {"tax lines as an object", {{"/tax_lines", Json::object()}}, kExact},
      {"a bad version and a bad state", {{"/version", 2}, {"/state", Json::object()}}, kExact},
      {"a state the order decoder refuses",
       {{"/state", Json::object()}},
       QStringLiteral("PosFormatError: Invalid native original mutation shape")},
      {"a state of another digest",
       {{"/state/content_sha256", std::string(64, 'f')}},
       QStringLiteral("PosFormatError: Native original mutation state digest differs")},
      {"an invoice with a fourth key", {{"/invoice/kind", "F2"}}, kDiffers},
      {"invoice version 2", {{"/invoice/version", 2}}, kDiffers},
      {"an address that is a text", {{"/invoice/issuer_address_snapshot", "Madrid"}}, kDiffers},
      {"another description", {{"/invoice/lines/0/description", "Arroz"}}, kDiffers},
      {"invoice lines in another key order", {{"/invoice/lines", reorderedLines}}, kFiscalNoError},
      {"one invoice line fewer",
       {{"/invoice/lines", Json::array({answer["invoice"]["lines"][0]})}},
       kDiffers},
      {"a tax line with a seventh key",
       {{"/tax_lines/1/note", "x"}},
       QStringLiteral("PosFormatError: Invalid prepayment object fields")},
      {"a tax line of rate 10001",
       {{"/tax_lines/0/rate_basis_points", 10001}},
       QStringLiteral("PosFormatError: Invalid original prepayment tax facts")},
      {"two tax lines of one key", {{"/tax_lines/1/line_key", "L1"}}, kLinesDiffer},
      {"one tax line fewer", {{"/tax_lines", Json::array({taxLines[0]})}}, kLinesDiffer},
      {"tax lines in another order",
       {{"/tax_lines", Json::array({taxLines[1], taxLines[0]})}},
       kNotThis},
      {"another line key", {{"/tax_lines/1/line_key", "L3"}}, kNotThis},
      {"a reduced tax line of the standard invoice line",
       {{"/tax_lines/0/treatment", "reduced"}},
       kFiscalNoError},
      {"another total", {{"/tax_lines/0/total_minor", 2499}}, kNotThis},
      {"another tax", {{"/tax_lines/0/tax_minor", 1}}, kNotThis},
      {"another rate", {{"/tax_lines/0/rate_basis_points", 2100}}, kNotThis},
      {"another treatment", {{"/tax_lines/1/treatment", "exempt"}}, kNotThis},
  };
  // The changed answer is written back to text, because decoding takes the core's text and not a
  // parsed object.
  expectFiscalChangeCases(answer, cases, [](const Json& changed) {
    FiscalOriginalOrderPrepaymentSource::fromCore(QString::fromStdString(changed.dump()));
  });
}

TEST(FiscalOriginalOrderPrepaymentSource, TiesEveryInvoiceLineToItsTaxLine) {
  const Json answer = sourceAnswer();
  // Turns a change of one invoice line into a change of the whole state, which is what withState
  // takes. The change is captured by copy so that the returned function does not depend on the
  // parameter's lifetime.
  const auto firstLine = [](const TestFunction<void(Json&)>& change) {
    return [change](Json& state) { change(state["draft"]["invoice_lines"][0]); };
  };
  // A change that does nothing must still be accepted. It shows that retaking the digest and
  // copying the lines cause no error of their own, so the failures below come from their changes.
  EXPECT_EQ(decodedOutcome(withState(answer, [](Json&) {})), kFiscalNoError);
  // A cancelled order has no invoice lines left; the answer keeps its invoice and tax lines.
  Json cancelled = withState(answer, [](Json& state) {
    // Status, quantities, lists, totals and active inventory change together, giving a cancelled
    // order that agrees with itself. The outcome wanted comes from the invoice comparison, which
    // is reached only if the state decodes.
    state["status"] = "cancelled";
    for (Json& root : state["roots"]) root["active_quantity"] = 0;
    for (const char* key : {"items", "packaging", "invoice_lines", "tax_summaries"}) {
      state["draft"][key] = Json::array();
    }
    for (const char* key : {"subtotal_minor", "tax_minor", "total_minor"}) state["draft"][key] = 0;
    state["inventory_active"] = Json::array();
  });
  // withState has just copied the emptied lines into the invoice. Putting the original invoice
  // back is what makes invoice and state differ; otherwise both would be empty and equal.
  cancelled["invoice"] = answer["invoice"];
  EXPECT_EQ(decodedOutcome(cancelled), kDiffers);
  // An invoice marks a reduced rate as standard; one marked reduced matches no tax line.
  EXPECT_EQ(decodedOutcome(withState(
                answer, firstLine([](Json& line) { line["tax_treatment_code"] = "reduced"; }))),
            kNotThis);
  Json reduced =
      withState(answer, firstLine([](Json& line) { line["tax_treatment_code"] = "reduced"; }));
  // Even with the same word on both sides the row is refused. The tax line's "reduced" is looked
  // for as "standard" in the invoice, so an invoice line marked "reduced" has no counterpart.
  reduced["tax_lines"][0]["treatment"] = "reduced";
  EXPECT_EQ(decodedOutcome(reduced), kNotThis);
  // A taxable amount one cent above the total less the tax.
  EXPECT_EQ(decodedOutcome(withState(answer, firstLine([](Json& line) {
                                       // A tax line carries no taxable amount, so the invoice's is
                                       // held against total less tax. In the answer written by
                                       // hand further down that is 1210 - 110 = 1100.
                                       line["taxable_amount_minor"] =
                                           line["taxable_amount_minor"].get<qint64>() + 1;
                                     }))),
            kNotThis);
  EXPECT_EQ(decodedOutcome(withState(answer, firstLine([](Json& line) {
                                       // The same amount as text instead of a number. It is not
                                       // converted for the comparison, so the row no longer
                                       // matches.
                                       line["amount_minor"] =
                                           std::to_string(line["amount_minor"].get<qint64>());
                                     }))),
            kNotThis);
  // Tax lines have no currency of their own, so the row check has to look at the invoice line's
  // currency itself.
  EXPECT_EQ(
      decodedOutcome(withState(answer, firstLine([](Json& line) { line["currency"] = "USD"; }))),
      kNotThis);
  // A line that is a plain text has no members to compare. It fails as a type error with an empty
  // detail, not as a row that differs.
  EXPECT_EQ(decodedOutcome(withState(answer, firstLine([](Json& line) { line = "L1"; }))),
            QStringLiteral("PosTypeError: "));

  // 200 invoice lines, each with its tax line.
  Json wide = withState(answer, [](Json& state) {
    Json lines = Json::array();
    for (int i = 0; i < 200; ++i) {
      // Each copy is taken from row 1, the untaxed water, so the draft's list may only be replaced
      // once the loop is done.
      Json line = state["draft"]["invoice_lines"][1];
      // The keys W0 to W199 are distinct because a repeated line key is refused before rows are
      // compared.
      line["line_key"] = "W" + std::to_string(i);
      lines.push_back(std::move(line));
    }
    state["draft"]["invoice_lines"] = std::move(lines);
  });
  // The tax lines must have the same keys in the same order as the invoice lines, since rows are
  // tied by position. Their template is read from the untouched answer, as this list has just been
  // emptied. The draft's totals still belong to two lines, and the answer is accepted all the
  // same.
  wide["tax_lines"] = Json::array();
  for (int i = 0; i < 200; ++i) {
    Json line = answer["tax_lines"][1];
    line["line_key"] = "W" + std::to_string(i);
    wide["tax_lines"].push_back(std::move(line));
  }
  EXPECT_EQ(decodedOutcome(wide), kFiscalNoError);
}

TEST(FiscalOriginalOrderPrepaymentSource, ReadsWithinItsBoundsAndKeepsTheCanonicalAnswer) {
  const Json answer = sourceAnswer();
  // Indented text goes in, so the next expectation shows that the canonical form is kept and not
  // the text as it arrived.
  const FiscalOriginalOrderPrepaymentSource source =
      FiscalOriginalOrderPrepaymentSource::fromCore(QString::fromStdString(answer.dump(2)));
  EXPECT_EQ(source.encoded(), fiscalCanonicalJson(answer, 4194304));
  EXPECT_EQ(source.state().contentDigest(),
            fiscalText(answer["state"]["content_sha256"].get<std::string>()));
  // Both sides are compared as canonical text, which sorts the keys, so a difference in key order
  // alone does not fail the test.
  EXPECT_EQ(fiscalCanonicalJson(source.invoiceSnapshot()), fiscalCanonicalJson(answer["invoice"]));
  const std::vector<FiscalPrepaymentTaxLine> lines = source.sourceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].toJson(), answer["tax_lines"][0]);

  // One space over the limit fails on size. The next expectation uses exactly 4194304 spaces,
  // which pass the size check and are then refused by the JSON reader.
  EXPECT_EQ(raised([] { FiscalOriginalOrderPrepaymentSource::fromCore(QString(4194305, u' ')); }),
            kBounds);
  EXPECT_EQ(raised([] { FiscalOriginalOrderPrepaymentSource::fromCore(QString(4194304, u' ')); }),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
  // The bound counts UTF-8 bytes: 2097153 characters of two bytes each make 4194306, over the
  // limit although the string has only about half as many UTF-16 units.
  EXPECT_EQ(
      raised([] { FiscalOriginalOrderPrepaymentSource::fromCore(QString(2097153, QChar(0xe9))); }),
      kBounds);
}

// Written by hand: croquetas 2 x EUR 6.05 at 10 % (L1; the core calls the rate reduced, the invoice
// standard) and water EUR 2.50 exempt (L2). Totals: 1100 + 250 = 1350 net, 110 tax, 1460.
// The state digest is SHA-256 of the state's canonical text (1784 bytes, keys sorted), the kept
// text's digest that of the whole answer's canonical text (2747 bytes), both taken with sha256sum.
const char* const kHandSourceAnswer = R"json({
  "version": 1,
  "state": {"version": 1,
    "content_sha256": "42cb26feacb0965032a4b0f8934c67f0afe7d5d380e8cd41b806f21a5656d63d",
    "state": {"version": 1, "order_no": "O-7", "bill_no": "B-7", "shift_no": "S-1",
      "source_order_operation_key": "op-create-7", "revision": 1, "status": "active",
      "roots": [
        {"source_operation_key": "op-create-7", "line_key": "L1",
         "catalog_sha256": "1111111111111111111111111111111111111111111111111111111111111111",
         "authorization_fingerprint":
           "2222222222222222222222222222222222222222222222222222222222222222",
         "original_selection": {"line_key": "L1", "quantity": 2}, "active_quantity": 2},
        {"source_operation_key": "op-create-7", "line_key": "L2",
         "catalog_sha256": "1111111111111111111111111111111111111111111111111111111111111111",
         "authorization_fingerprint":
           "2222222222222222222222222222222222222222222222222222222222222222",
         "original_selection": {"line_key": "L2", "quantity": 1}, "active_quantity": 1}],
      "draft": {"version": 1, "currency": "EUR", "tax_engine_version": "tax-v1",
        "tax_price_mode": "inclusive",
        "tax_policy_hash": "3333333333333333333333333333333333333333333333333333333333333333",
        "items": [{"source_operation_key": "op-create-7", "line_key": "L1", "quantity": 2},
                  {"source_operation_key": "op-create-7", "line_key": "L2", "quantity": 1}],
        "packaging": [],
        "invoice_lines": [
          {"line_key": "L1", "description": "Croquetas de jamón", "quantity": "2",
           "amount_minor": 1210, "taxable_amount_minor": 1100, "tax_minor": 110,
           "tax_rate_basis_points": 1000, "tax_treatment_code": "standard", "currency": "EUR"},
          {"line_key": "L2", "description": "Agua 1/2 l", "quantity": "1",
           "amount_minor": 250, "taxable_amount_minor": 250, "tax_minor": 0,
           "tax_rate_basis_points": 0, "tax_treatment_code": "exempt", "currency": "EUR"}],
        "tax_summaries": [
          {"rate_basis_points": 1000, "taxable_amount_minor": 1100, "tax_minor": 110},
          {"rate_basis_points": 0, "taxable_amount_minor": 250, "tax_minor": 0}],
        "subtotal_minor": 1350, "tax_minor": 110, "total_minor": 1460},
      "inventory_cumulative": [], "inventory_active": []},
    "history_plan_digests": []},
  "invoice": {"version": 1,
    "issuer_address_snapshot": {"street": "Calle Mayor 1", "city": "Madrid",
                                "postal_code": "28013", "country": "ES"},
    "lines": [
      {"line_key": "L1", "description": "Croquetas de jamón", "quantity": "2",
       "amount_minor": 1210, "taxable_amount_minor": 1100, "tax_minor": 110,
       "tax_rate_basis_points": 1000, "tax_treatment_code": "standard", "currency": "EUR"},
      {"line_key": "L2", "description": "Agua 1/2 l", "quantity": "1",
       "amount_minor": 250, "taxable_amount_minor": 250, "tax_minor": 0,
       "tax_rate_basis_points": 0, "tax_treatment_code": "exempt", "currency": "EUR"}]},
  "tax_lines": [
    {"line_key": "L1", "tax_class_code": "vat:1000", "rate_basis_points": 1000,
     "treatment": "reduced", "total_minor": 1210, "tax_minor": 110},
    {"line_key": "L2", "tax_class_code": "vat:exempt", "rate_basis_points": 0,
     "treatment": "exempt", "total_minor": 250, "tax_minor": 0}]
})json";

TEST(FiscalOriginalOrderPrepaymentSource, AcceptsAnAnswerWrittenByHand) {
  const FiscalOriginalOrderPrepaymentSource source =
      FiscalOriginalOrderPrepaymentSource::fromCore(QString::fromUtf8(kHandSourceAnswer));
  // The size is taken from the UTF-8 bytes because the digest below is computed over bytes, and
  // the description contains a non-ASCII letter.
  EXPECT_EQ(source.encoded().toUtf8().size(), 2747);
  EXPECT_EQ(fiscalSha256Hex(source.encoded().toStdString()),
            QStringLiteral("ce404f4b968970bc545bdfd87157644a1a6e64da6e07f54461f8bd086228d99d"));
  // Sorted keys put "invoice" ahead of "state", "tax_lines" and "version", and "city" ahead of
  // "street", although the text above begins with the version and the street.
  EXPECT_TRUE(source.encoded().startsWith(
      QStringLiteral(R"({"invoice":{"issuer_address_snapshot":{"city":"Madrid",)")));
  EXPECT_EQ(source.state().contentDigest(),
            QStringLiteral("42cb26feacb0965032a4b0f8934c67f0afe7d5d380e8cd41b806f21a5656d63d"));
  EXPECT_EQ(source.state().values()["order_no"], "O-7");
  EXPECT_EQ(source.state().draft()["total_minor"], 1460);

  const std::vector<FiscalPrepaymentTaxLine> lines = source.sourceLines();
  ASSERT_EQ(lines.size(), 2u);
  // Every field of the first row is read through its accessor, so two numbers that are swapped in
  // decoding, such as total 1210 and tax 110, would show up here.
  EXPECT_EQ(lines[0].lineKey(), QStringLiteral("L1"));
  EXPECT_EQ(lines[0].taxClassCode(), QStringLiteral("vat:1000"));
  EXPECT_EQ(lines[0].rateBasisPoints(), 1000);
  EXPECT_EQ(lines[0].treatment(), QStringLiteral("reduced"));
  EXPECT_EQ(lines[0].totalMinor(), 1210);
  EXPECT_EQ(lines[0].taxMinor(), 110);
  EXPECT_EQ(lines[1].toJson(), Json::parse(R"({"line_key":"L2","tax_class_code":"vat:exempt",
      "rate_basis_points":0,"treatment":"exempt","total_minor":250,"tax_minor":0})"));

  const Json invoice = source.invoiceSnapshot();
  EXPECT_EQ(invoice.size(), 3u);
  EXPECT_EQ(invoice["version"], 1);
  EXPECT_EQ(invoice["issuer_address_snapshot"]["postal_code"], "28013");
  ASSERT_EQ(invoice["lines"].size(), 2u);
  EXPECT_EQ(invoice["lines"][0]["description"], "Croquetas de jamón");
  EXPECT_EQ(invoice["lines"][1]["amount_minor"], 250);

  // The same answer with water at EUR 2.51 in its tax line only: no longer this invoice.
  const QString other = QString::fromUtf8(kHandSourceAnswer)
                            .replace(QStringLiteral(R"("total_minor": 250, "tax_minor": 0}])"),
                                     QStringLiteral(R"("total_minor": 251, "tax_minor": 0}])"));
  // The replaced text, with its closing bracket, occurs only in the last tax line. State, digest
  // and invoice stay valid, and 251 against the invoiced 250 is the single difference.
  EXPECT_EQ(raised([&] { FiscalOriginalOrderPrepaymentSource::fromCore(other); }), kNotThis);
}

}  // namespace
}  // namespace pos::test::advance_source_test
