// The taxable source of an original order: its state, its invoice and one tax line per invoice
// line, tied row by row.
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/support/fiscal/fiscal_core_double_orders.h"
#include "tests/support/fiscal/fiscal_core_double_prepayments.h"

namespace pos::test::advance_source_test {
namespace {

const QString kBounds = QStringLiteral("PosFormatError: Original advance source exceeds bounds");
const QString kExact =
    QStringLiteral("PosFormatError: Exact native original advance source required");
const QString kDiffers =
    QStringLiteral("PosFormatError: Native original advance invoice differs from its state");
const QString kLinesDiffer = QStringLiteral("PosFormatError: Original advance source lines differ");
const QString kNotThis = QStringLiteral("PosFormatError: Native tax source is not this invoice");

// The answer the core gives for the fixture's order: paella 2 x EUR 12.50 at 10 % (L1) and
// water EUR 4.00 untaxed (L2).
Json sourceAnswer() {
  const OrdersFixture fixture;
  FiscalCoreDouble core;
  fixture.prepare(core);
  return readFiscalJson(fiscalDoubleOrderPrepaymentSource(fixture.chain(), {}));
}

// The answer with its state changed and its content digest taken again; `invoice` changes the
// answer's invoice lines alike.
Json withState(Json answer, const std::function<void(Json& state)>& change) {
  Json& state = answer["state"]["state"];
  change(state);
  answer["state"]["content_sha256"] = fiscalUtf8(fiscalDoubleStateDigest(state));
  answer["invoice"]["lines"] = state["draft"]["invoice_lines"];
  return answer;
}

QString decodedOutcome(const Json& answer) {
  return raised([&] {
    FiscalOriginalOrderPrepaymentSource::fromCore(QString::fromStdString(answer.dump()));
  });
}

Json reversedKeys(const Json& object) {
  Json reversed = Json::object();
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) reversed[*key] = object.at(*key);
  return reversed;
}

TEST(FiscalOriginalOrderPrepaymentSource, ChecksTheAnswerAgainstItsState) {
  const Json answer = sourceAnswer();
  ASSERT_EQ(answer["tax_lines"].size(), 2u);
  const Json taxLines = answer["tax_lines"];
  Json manyTaxLines = Json::array();
  for (int i = 0; i < 201; ++i) manyTaxLines.push_back(taxLines[0]);
  Json reorderedLines = Json::array();
  for (const Json& line : answer["invoice"]["lines"]) reorderedLines.push_back(reversedKeys(line));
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
  expectFiscalChangeCases(answer, cases, [](const Json& changed) {
    FiscalOriginalOrderPrepaymentSource::fromCore(QString::fromStdString(changed.dump()));
  });
}

TEST(FiscalOriginalOrderPrepaymentSource, TiesEveryInvoiceLineToItsTaxLine) {
  const Json answer = sourceAnswer();
  const auto firstLine = [](const std::function<void(Json&)>& change) {
    return [change](Json& state) { change(state["draft"]["invoice_lines"][0]); };
  };
  EXPECT_EQ(decodedOutcome(withState(answer, [](Json&) {})), kFiscalNoError);
  // A cancelled order has no invoice lines left; the answer keeps its invoice and tax lines.
  Json cancelled = withState(answer, [](Json& state) {
    state["status"] = "cancelled";
    for (Json& root : state["roots"]) root["active_quantity"] = 0;
    for (const char* key : {"items", "packaging", "invoice_lines", "tax_summaries"}) {
      state["draft"][key] = Json::array();
    }
    for (const char* key : {"subtotal_minor", "tax_minor", "total_minor"}) state["draft"][key] = 0;
    state["inventory_active"] = Json::array();
  });
  cancelled["invoice"] = answer["invoice"];
  EXPECT_EQ(decodedOutcome(cancelled), kDiffers);
  // An invoice marks a reduced rate as standard; one marked reduced matches no tax line.
  EXPECT_EQ(decodedOutcome(withState(
                answer, firstLine([](Json& line) { line["tax_treatment_code"] = "reduced"; }))),
            kNotThis);
  Json reduced =
      withState(answer, firstLine([](Json& line) { line["tax_treatment_code"] = "reduced"; }));
  reduced["tax_lines"][0]["treatment"] = "reduced";
  EXPECT_EQ(decodedOutcome(reduced), kNotThis);
  // A taxable amount one cent above the total less the tax.
  EXPECT_EQ(decodedOutcome(withState(answer, firstLine([](Json& line) {
                                       line["taxable_amount_minor"] =
                                           line["taxable_amount_minor"].get<qint64>() + 1;
                                     }))),
            kNotThis);
  EXPECT_EQ(decodedOutcome(withState(answer, firstLine([](Json& line) {
                                       line["amount_minor"] =
                                           std::to_string(line["amount_minor"].get<qint64>());
                                     }))),
            kNotThis);
  EXPECT_EQ(
      decodedOutcome(withState(answer, firstLine([](Json& line) { line["currency"] = "USD"; }))),
      kNotThis);
  EXPECT_EQ(decodedOutcome(withState(answer, firstLine([](Json& line) { line = "L1"; }))),
            QStringLiteral("PosTypeError: "));

  // 200 invoice lines, each with its tax line.
  Json wide = withState(answer, [](Json& state) {
    Json lines = Json::array();
    for (int i = 0; i < 200; ++i) {
      Json line = state["draft"]["invoice_lines"][1];
      line["line_key"] = "W" + std::to_string(i);
      lines.push_back(std::move(line));
    }
    state["draft"]["invoice_lines"] = std::move(lines);
  });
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
  const FiscalOriginalOrderPrepaymentSource source =
      FiscalOriginalOrderPrepaymentSource::fromCore(QString::fromStdString(answer.dump(2)));
  EXPECT_EQ(source.encoded(), fiscalCanonicalJson(answer, 4194304));
  EXPECT_EQ(source.state().contentDigest(),
            fiscalText(answer["state"]["content_sha256"].get<std::string>()));
  EXPECT_EQ(fiscalCanonicalJson(source.invoiceSnapshot()), fiscalCanonicalJson(answer["invoice"]));
  const std::vector<FiscalPrepaymentTaxLine> lines = source.sourceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].toJson(), answer["tax_lines"][0]);

  EXPECT_EQ(raised([] { FiscalOriginalOrderPrepaymentSource::fromCore(QString(4194305, u' ')); }),
            kBounds);
  EXPECT_EQ(raised([] { FiscalOriginalOrderPrepaymentSource::fromCore(QString(4194304, u' ')); }),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
  EXPECT_EQ(
      raised([] { FiscalOriginalOrderPrepaymentSource::fromCore(QString(2097153, QChar(0xe9))); }),
      kBounds);
}

}  // namespace
}  // namespace pos::test::advance_source_test
