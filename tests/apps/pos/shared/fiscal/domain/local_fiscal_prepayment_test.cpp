// The taxable lines of an order, its earlier advance invoices and the request to plan one more
// advance against them.
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/support/test_function.h"

namespace pos::test::prepayment_test {
namespace {

// Checks the three value types behind a plan for one more advance: a tax line, an earlier advance
// invoice made of such lines, and the snapshot that sets those invoices against the source lines.
// Bad input makes them throw, and the outcome is compared as text with the constants below, so the
// tests pin which check speaks first as well as whether it does. The tables start from good values
// and change a few of them per case. PlanParts keeps a good plan as editable parts, because the
// snapshot checks everything while it is built. Accepted values are then pinned as exact JSON
// text.
const QString kPrepaymentReference =
    QStringLiteral("PosFormatError: Invalid prepayment source reference");
// Covers the wrong JSON type as well as the range: a text, null and a real such as 1000.0 give
// this error, just as 2^53 does.
const QString kBounded =
    QStringLiteral("PosFormatError: Prepayment values must be bounded integers");
const QString kMinor = QStringLiteral("PosFormatError: Invalid prepayment minor amount");
const QString kFacts = QStringLiteral("PosFormatError: Invalid original prepayment tax facts");
const QString kFields = QStringLiteral("PosFormatError: Invalid prepayment object fields");
const QString kPrior = QStringLiteral("PosFormatError: Invalid original advance invoice");
const QString kEnvironment =
    QStringLiteral("PosFormatError: Explicit prepayment environment required");
const QString kSize = QStringLiteral("PosFormatError: Invalid prepayment source size");
const QString kDuplicate = QStringLiteral("PosFormatError: Duplicate prepayment source");
// One text for two faults: a document number that occurs twice, and more than 1000 prior lines
// over all invoices together.
const QString kInvoices =
    QStringLiteral("PosFormatError: Duplicate or excessive original invoices");
const QString kBalance = QStringLiteral("PosFormatError: Original invoice exceeds source balance");
const QString kEmpty = QStringLiteral("PosFormatError: Empty prepayment amount source");
const QString kAmount = QStringLiteral("PosFormatError: Invalid prepayment planning amount");
// A PosStateError, unlike the others here: the parts are valid one by one, but the encoded plan as
// a whole is too long.
const QString kBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");

// The first value out of range. Up to 2^53 - 1 a double tells all integers apart, while 2^53 + 1
// already rounds to 2^53. The cases therefore accept 9007199254740991 and refuse this value with
// either sign.
constexpr qint64 k2p53 = 9007199254740992;
const char* const kDocumentA = "01JAQZ00000000000000ADV001";
const char* const kDocumentB = "01JAQZ00000000000000ADV002";

// The tax class code is derived from the rate, so 2100 gives vat:2100. The constructor checks its
// arguments, so a bad combination throws out of this helper.
FiscalPrepaymentTaxLine taxLine(const QString& key, qint64 total, qint64 tax = 0,
                                qint64 rate = 1000, const char* treatment = "reduced") {
  return FiscalPrepaymentTaxLine(key, QStringLiteral("vat:%1").arg(rate), rate,
                                 QString::fromLatin1(treatment), total, tax);
}

// Rate 0 has to go with an untaxed treatment such as zero; with the default, reduced, the line
// would be refused for its tax facts.
FiscalPrepaymentTaxLine untaxed(const QString& key, qint64 total) {
  return taxLine(key, total, 0, 0, "zero");
}

// Cases with two faults fix the order of the checks. With a bad rate and an empty treatment the
// rate is reported, as it is read first; an empty treatment in turn wins over a total of -1.
TEST(FiscalPrepaymentTaxLine, ReadsTheSixKeysInOrder) {
  // The tax is contained in the total: 1000 at 10 % holds 1000 * 10 / 110 = 90.9, rounded to 91.
  const Json fixture{{"line_key", "L1"},          {"tax_class_code", "vat:1000"},
                     {"rate_basis_points", 1000}, {"treatment", "reduced"},
                     {"total_minor", 1000},       {"tax_minor", 91}};
  // Sets three values together, because an untaxed treatment needs both rate 0 and tax 0. Changing
  // the treatment alone would leave 1000 and 91 from the fixture, which is the refused case "out
  // of scope at 10 %".
  const auto untaxedAs = [](const char* label, const char* treatment, qint64 rate, qint64 tax,
                            const QString& expected) {
    return FiscalChangeCase{
        label,
        {{"/treatment", treatment}, {"/rate_basis_points", rate}, {"/tax_minor", tax}},
        expected};
  };
  // The tax is held against the total but not recomputed from the rate, so tax 1000 of total 1000
  // passes. Total 0 also sets the tax to 0, since 91 would exceed it. The key with a NUL is given
  // with its length, because a plain C string would end at the NUL, and its literal is split so
  // that the zero and the 1 are not read as one octal escape.
  const FiscalChangeCase cases[] = {
      {"reduced at 10 %", {}, kFiscalNoError},
      {"standard at 21 %",
       {{"/treatment", "standard"}, {"/rate_basis_points", 2100}},
       kFiscalNoError},
      {"standard at 0 %", {{"/treatment", "standard"}, {"/rate_basis_points", 0}}, kFacts},
      {"reduced at 0 %", {{"/rate_basis_points", 0}}, kFacts},
      untaxedAs("zero", "zero", 0, 0, kFiscalNoError),
      untaxedAs("exempt", "exempt", 0, 0, kFiscalNoError),
      untaxedAs("out of scope", "out_of_scope", 0, 0, kFiscalNoError),
      untaxedAs("zero at 10 %", "zero", 1000, 0, kFacts),
      untaxedAs("exempt with tax", "exempt", 0, 1, kFacts),
      untaxedAs("out of scope at 10 %", "out_of_scope", 1000, 91, kFacts),
      {"Standard", {{"/treatment", "Standard"}}, kFacts},
      {"an unknown treatment", {{"/treatment", "super_reduced"}}, kFacts},
      {"rate 10000", {{"/rate_basis_points", 10000}}, kFiscalNoError},
      {"rate 10001", {{"/rate_basis_points", 10001}}, kFacts},
      {"rate -1", {{"/rate_basis_points", -1}}, kFacts},
      {"tax 11 of total 10", {{"/total_minor", 10}, {"/tax_minor", 11}}, kFacts},
      {"tax equal to the total", {{"/tax_minor", 1000}}, kFiscalNoError},
      {"total 0", {{"/total_minor", 0}, {"/tax_minor", 0}}, kFiscalNoError},
      {"a key with a leading blank", {{"/line_key", " L1"}}, kPrepaymentReference},
      {"a key with a line feed", {{"/line_key", "L\n1"}}, kPrepaymentReference},
      {"a key with a carriage return", {{"/line_key", "L\r1"}}, kPrepaymentReference},
      {"a key with a NUL",
       {{"/line_key", std::string("L\0"
                                  "1",
                                  3)}},
       kPrepaymentReference},
      {"an empty key", {{"/line_key", ""}}, kPrepaymentReference},
      {"a key of 80 bytes", {{"/line_key", std::string(80, 'k')}}, kFiscalNoError},
      {"a key of 81 bytes", {{"/line_key", std::string(81, 'k')}}, kPrepaymentReference},
      {"a key of 40 two-byte characters",
       {{"/line_key",
         [] {
           // The limit of 80 counts UTF-8 bytes: this character takes two, so 40 of them give
           // exactly 80.
           std::string key;
           for (int i = 0; i < 40; ++i) key += "\xc3\xa9";
           return key;
         }()}},
       kFiscalNoError},
      {"a key of 41 two-byte characters",
       {{"/line_key",
         [] {
           // 41 characters make 82 bytes, so the key is refused although it has far fewer than 80
           // characters.
           std::string key;
           for (int i = 0; i < 41; ++i) key += "\xc3\xa9";
           return key;
         }()}},
       kPrepaymentReference},
      {"a numeric key", {{"/line_key", 1}}, kPrepaymentReference},
      {"a tax class with a trailing blank", {{"/tax_class_code", "vat "}}, kPrepaymentReference},
      {"a numeric treatment", {{"/treatment", 1000}}, kPrepaymentReference},
      {"a treatment with a line feed", {{"/treatment", "reduced\n"}}, kPrepaymentReference},
      {"a seventh key", {{"/description", "Paella"}}, kFields},
      {"no treatment", {{"/treatment", kFiscalJsonRemoved}}, kFields},
      {"rate as a text", {{"/rate_basis_points", "1000"}}, kBounded},
      {"rate as a real", {{"/rate_basis_points", 1000.0}}, kBounded},
      {"rate 2^53", {{"/rate_basis_points", k2p53}}, kBounded},
      {"total -1", {{"/total_minor", -1}}, kMinor},
      {"total 2^53", {{"/total_minor", k2p53}}, kBounded},
      {"total -2^53", {{"/total_minor", -k2p53}}, kBounded},
      {"total 2^53 - 1", {{"/total_minor", k2p53 - 1}}, kFiscalNoError},
      {"total null", {{"/total_minor", nullptr}}, kBounded},
      {"tax -1", {{"/tax_minor", -1}}, kMinor},
      {"tax as a text", {{"/tax_minor", "91"}}, kBounded},
      // In the order of the keys: the references before the numbers.
      {"a bad key and a bad rate",
       {{"/line_key", ""}, {"/rate_basis_points", "x"}},
       kPrepaymentReference},
      {"a bad rate and a bad treatment",
       {{"/rate_basis_points", "x"}, {"/treatment", ""}},
       kBounded},
      {"a bad treatment and a negative total",
       {{"/treatment", ""}, {"/total_minor", -1}},
       kPrepaymentReference},
  };
  expectFiscalChangeCases(fixture, cases,
                          [](const Json& object) { FiscalPrepaymentTaxLine::fromJson(object); });
  // A value that is no object gets the same error as an object with the wrong keys.
  EXPECT_EQ(raised([] { FiscalPrepaymentTaxLine::fromJson(Json::array()); }), kFields);

  const FiscalPrepaymentTaxLine line = FiscalPrepaymentTaxLine::fromJson(fixture);
  // Compared as text, because the order of the keys is part of what is checked.
  EXPECT_EQ(QString::fromStdString(line.toJson().dump()),
            QStringLiteral(R"({"line_key":"L1","tax_class_code":"vat:1000",)"
                           R"("rate_basis_points":1000,"treatment":"reduced",)"
                           R"("total_minor":1000,"tax_minor":91})"));
  EXPECT_EQ(FiscalPrepaymentTaxLine::fromJson(line.toJson()).toJson(), line.toJson());
}

// Without JSON the values are integers from the start, which leaves range, sign and tax facts, in
// that order. -2^53 breaks both range and sign, and the range is reported.
TEST(FiscalPrepaymentTaxLine, TheConstructorChecksBoundsBeforeSigns) {
  const auto build = [](qint64 total, qint64 tax) {
    return raised([&] { taxLine(QStringLiteral("L1"), total, tax); });
  };
  EXPECT_EQ(build(k2p53, 0), kBounded);
  EXPECT_EQ(build(-k2p53, 0), kBounded);
  EXPECT_EQ(build(-1, 0), kMinor);
  EXPECT_EQ(build(10, -1), kMinor);
  EXPECT_EQ(build(10, 11), kFacts);
  // The treatment Standard is unknown as well, yet the negative amount is reported, so the sign is
  // checked before the tax facts.
  EXPECT_EQ(raised([] { taxLine(QStringLiteral("L1"), -1, -1, 0, "Standard"); }), kMinor);
  // Calls the constructor directly, since taxLine cannot make an empty tax class code. That
  // reference is reported ahead of the negative total.
  EXPECT_EQ(raised([] {
              FiscalPrepaymentTaxLine(QStringLiteral("L1"), QString(), 0, QStringLiteral("zero"),
                                      -1, 0);
            }),
            kPrepaymentReference);
}

// All refusals in this table share one text, so a case must hold a single fault. A second one
// would keep the case passing even if the intended check were gone.
TEST(FiscalPrepaymentPriorInvoice, ChecksNumberTypeAndLines) {
  struct Case {
    const char* label;
    QString documentNo;
    QString type;
    std::vector<FiscalPrepaymentTaxLine> lines;
    QString expected;
  };
  const QString number = QString::fromLatin1(kDocumentA);
  // At 10 % a total of 500 holds 500 * 10 / 110 = 45.45 of tax, so 45.
  const std::vector<FiscalPrepaymentTaxLine> one{taxLine(QStringLiteral("L1"), 500, 45)};
  std::vector<FiscalPrepaymentTaxLine> many;
  // The keys L0 to L1000 are distinct, because a repeated key is refused too and would leave the
  // limit on the count untested.
  for (int i = 0; i < 1001; ++i) many.push_back(untaxed(QStringLiteral("L%1").arg(i), 1));
  // Dropping the last line leaves exactly 1000, the largest number accepted.
  std::vector<FiscalPrepaymentTaxLine> thousand(many.begin(), many.end() - 1);
  // The number of 26 characters and 27 bytes shows that counting characters is not enough, and the
  // blank number that the right length is not enough either. A total of 0 is fine for a tax line
  // by itself but refused inside an invoice.
  const Case cases[] = {
      {"an F2", number, QStringLiteral("F2"), one, kFiscalNoError},
      {"an F1", number, QStringLiteral("F1"), one, kFiscalNoError},
      {"1000 lines", number, QStringLiteral("F2"), thousand, kFiscalNoError},
      {"25 characters", number.left(25), QStringLiteral("F2"), one, kPrior},
      {"27 characters", number + u'7', QStringLiteral("F2"), one, kPrior},
      {"26 characters of 27 bytes", number.left(25) + QChar(0xe9), QStringLiteral("F2"), one,
       kPrior},
      {"a blank number", QString(26, u' '), QStringLiteral("F2"), one, kPrior},
      {"type F3", number, QStringLiteral("F3"), one, kPrior},
      {"type f2", number, QStringLiteral("f2"), one, kPrior},
      {"no lines", number, QStringLiteral("F2"), {}, kPrior},
      {"1001 lines", number, QStringLiteral("F2"), many, kPrior},
      {"a line of total 0",
       number,
       QStringLiteral("F2"),
       {taxLine(QStringLiteral("L1"), 500, 45), untaxed(QStringLiteral("L2"), 0)},
       kPrior},
      {"two lines of one key",
       number,
       QStringLiteral("F2"),
       {taxLine(QStringLiteral("L1"), 500, 45), untaxed(QStringLiteral("L1"), 10)},
       kPrior},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] { FiscalPrepaymentPriorInvoice(c.documentNo, c.type, c.lines); }),
              c.expected)
        << c.label;
  }
  const FiscalPrepaymentPriorInvoice invoice(number, QStringLiteral("F1"), one);
  // Kind and currency were not passed to the constructor; the invoice supplies them itself.
  EXPECT_EQ(QString::fromStdString(invoice.toJson().dump()),
            QStringLiteral(R"({"document_no":"01JAQZ00000000000000ADV001","invoice_type":"F1",)"
                           R"("kind":"advance_payment","currency":"EUR","lines":[)"
                           R"({"line_key":"L1","tax_class_code":"vat:1000",)"
                           R"("rate_basis_points":1000,"treatment":"reduced",)"
                           R"("total_minor":500,"tax_minor":45}]})"));
}

// Paella EUR 12.10 at 21 % and wine EUR 10.00 at 10 %; one advance covered EUR 5.00 of the paella.
struct PlanParts {
  QString environment = QStringLiteral("test");
  // All that is still open: 1210 + 1000 - 500 = 1710. One cent more is refused.
  qint64 amount = 1710;
  // The key L1 charges this line to the paella in the source below. Its tax is 500 * 21 / 121 =
  // 86.8, rounded to 87.
  std::vector<FiscalPrepaymentPriorInvoice> prior{
      FiscalPrepaymentPriorInvoice(QString::fromLatin1(kDocumentA), QStringLiteral("F2"),
                                   {taxLine(QStringLiteral("L1"), 500, 87, 2100, "standard")})};
  // The taxes are contained in the totals: 1210 * 21 / 121 = 210, and 1000 * 10 / 110 gives 91
  // after rounding.
  std::vector<FiscalPrepaymentTaxLine> source{
      taxLine(QStringLiteral("L1"), 1210, 210, 2100, "standard"),
      taxLine(QStringLiteral("L2"), 1000, 91)};

  // The constructor of the snapshot does the checking, so this is the call that throws for bad
  // parts.
  FiscalPrepaymentSnapshot build() const {
    return FiscalPrepaymentSnapshot(environment, amount, prior, source);
  }
};

// Number and lines must pass the invoice's own checks, or this throws before a snapshot is built.
FiscalPrepaymentPriorInvoice priorOf(const char* number,
                                     std::vector<FiscalPrepaymentTaxLine> lines) {
  return FiscalPrepaymentPriorInvoice(QString::fromLatin1(number), QStringLiteral("F2"),
                                      std::move(lines));
}

// Pads the keys on the right with k up to keyLength; a longer key is left whole, so 0 means no
// padding. The keys stay distinct because k is no digit: with length 4, L1 becomes L1kk and L10
// becomes L10k.
std::vector<FiscalPrepaymentTaxLine> untaxedLines(int count, qint64 total,
                                                  qsizetype keyLength = 0) {
  std::vector<FiscalPrepaymentTaxLine> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(untaxed(QStringLiteral("L%1").arg(i).leftJustified(keyLength, u'k'), total));
  }
  return lines;
}

FiscalPrepaymentTaxLine keyed(const char* key, qint64 total) {
  return taxLine(QString::fromLatin1(key), total, 0, 2100, "standard");
}

// Several cases lower the amount to 1 so that it cannot be the fault. Others leave it too high and
// rely on an earlier check: 1001 source lines of one cent do not cover 1710, yet the size is
// reported.
TEST(FiscalPrepaymentSnapshot, ChecksTheSourceFactsThenTheAmount) {
  struct Case {
    const char* label;
    TestFunction<void(PlanParts&)> change;
    QString expected;
  };
  const Case cases[] = {
      {"what is left of the source", [](PlanParts&) {}, kFiscalNoError},
      {"one cent more", [](PlanParts& p) { p.amount = 1711; }, kAmount},
      {"one cent", [](PlanParts& p) { p.amount = 1; }, kFiscalNoError},
      {"amount 0", [](PlanParts& p) { p.amount = 0; }, kAmount},
      {"amount -1", [](PlanParts& p) { p.amount = -1; }, kMinor},
      {"amount 2^53", [](PlanParts& p) { p.amount = k2p53; }, kBounded},
      {"in production", [](PlanParts& p) { p.environment = QStringLiteral("production"); },
       kFiscalNoError},
      {"in staging", [](PlanParts& p) { p.environment = QStringLiteral("staging"); }, kEnvironment},
      {"staging before a bad amount",
       [](PlanParts& p) {
         // Two faults at once: the environment is reported, so it is checked before the amount.
         p.environment = QStringLiteral("staging");
         p.amount = 0;
       },
       kEnvironment},
      {"no prior invoices, the whole source",
       [](PlanParts& p) {
         // Without the advance the whole source is open: 1210 + 1000 = 2210.
         p.prior.clear();
         p.amount = 2210;
       },
       kFiscalNoError},
      {"no prior invoices, one cent more",
       [](PlanParts& p) {
         p.prior.clear();
         p.amount = 2211;
       },
       kAmount},
      {"no source lines", [](PlanParts& p) { p.source.clear(); }, kSize},
      {"1001 source lines", [](PlanParts& p) { p.source = untaxedLines(1001, 1); }, kSize},
      {"1001 prior invoices", [](PlanParts& p) { p.prior.assign(1001, p.prior.front()); }, kSize},
      {"two source lines of one key", [](PlanParts& p) { p.source.push_back(keyed("L1", 10)); },
       kDuplicate},
      {"a source total past 2^53 - 1",
       [](PlanParts& p) {
         // Both lines are valid by themselves; it is their sum, 2^53, that leaves the range.
         p.source = {untaxed(QStringLiteral("L1"), k2p53 - 1), untaxed(QStringLiteral("L2"), 1)};
       },
       kBounded},
      {"two prior invoices of one number",
       [](PlanParts& p) {
         // The same 500 twice takes 1000 of the 1210 in L1, so the balance holds and the repeated
         // number is the fault.
         p.prior.push_back(p.prior.front());
         p.amount = 1;
       },
       kInvoices},
      {"1001 prior lines in all",
       [](PlanParts& p) {
         // Two cents per source line, because the invoices below charge L0 to L400 twice with one
         // cent. With a single cent the balance would be exceeded as well.
         p.source = untaxedLines(1000, 2);
         const std::vector<FiscalPrepaymentTaxLine> lines = untaxedLines(1000, 1);
         // 600 + 401 = 1001 lines, while both invoices stay below their own limit of 1000.
         p.prior = {priorOf(kDocumentA, {lines.begin(), lines.begin() + 600}),
                    priorOf(kDocumentB, {lines.begin(), lines.begin() + 401})};
         p.amount = 1;
       },
       kInvoices},
      {"a prior line of no source",
       [](PlanParts& p) { p.prior = {priorOf(kDocumentA, {keyed("L3", 10)})}; }, kBalance},
      {"a prior line of the whole source line",
       [](PlanParts& p) {
         // 500 + 710 uses up L1 exactly, which is allowed. The 1000 of L2 stay open and the amount
         // takes them all.
         p.prior.push_back(priorOf(kDocumentB, {keyed("L1", 710)}));
         p.amount = 1000;
       },
       kFiscalNoError},
      {"a prior line above what earlier invoices left",
       [](PlanParts& p) {
         // 711 would fit the 1210 of L1 by itself; it is refused because the first invoice left
         // only 710.
         p.prior.push_back(priorOf(kDocumentB, {keyed("L1", 711)}));
         p.amount = 1;
       },
       kBalance},
      {"the source spent in full",
       [](PlanParts& p) {
         // Nothing is left, so even one cent is too much. The L2 line is at 21 % and its source at
         // 10 %, and still the amount is reported, not the balance.
         p.prior.push_back(priorOf(kDocumentB, {keyed("L1", 710), keyed("L2", 1000)}));
         p.amount = 1;
       },
       kAmount},
      {"source lines of total 0",
       [](PlanParts& p) {
         // The amount stays at 1710, so an empty source is also shown to be reported ahead of an
         // amount that does not fit.
         p.source = untaxedLines(2, 0);
         // The advance has to go, since its 500 would exceed the new L1 of total 0.
         p.prior.clear();
       },
       kEmpty},
      {"a plan past 65536 bytes",
       [](PlanParts& p) {
         // The keys alone take 1000 * 80 = 80000 bytes, past the 65536 allowed, while the line
         // count and the key length are still within their limits.
         p.source = untaxedLines(1000, 1, 80);
         // The padded keys no longer include L1, so the advance would have no source line.
         p.prior.clear();
         p.amount = 1;
       },
       kBudget},
  };
  for (const Case& c : cases) {
    PlanParts parts;
    c.change(parts);
    EXPECT_EQ(raised([&] { parts.build(); }), c.expected) << c.label;
  }
}

TEST(FiscalPrepaymentSnapshot, KeepsTheCanonicalPlanRequest) {
  PlanParts parts;
  // Leaves the paella alone, so 1210 - 500 = 710 is open and the amount below takes all of it.
  parts.source.pop_back();
  parts.amount = 710;
  const FiscalPrepaymentSnapshot snapshot = parts.build();
  // Here the keys of every object are sorted by name, unlike in toJson, which puts line_key and
  // document_no first. The plan also carries its currency, operation and version, which the caller
  // did not pass.
  EXPECT_EQ(snapshot.encoded(),
            QStringLiteral(R"({"amount_minor":710,"currency":"EUR","environment":"test",)"
                           R"("operation":"plan_advance","prior_invoices":[{"currency":"EUR",)"
                           R"("document_no":"01JAQZ00000000000000ADV001","invoice_type":"F2",)"
                           R"("kind":"advance_payment","lines":[{"line_key":"L1",)"
                           R"("rate_basis_points":2100,"tax_class_code":"vat:2100",)"
                           R"("tax_minor":87,"total_minor":500,"treatment":"standard"}]}],)"
                           R"("source_lines":[{"line_key":"L1","rate_basis_points":2100,)"
                           R"("tax_class_code":"vat:2100","tax_minor":210,"total_minor":1210,)"
                           R"("treatment":"standard"}],"version":1})"));
  EXPECT_EQ(snapshot.operation(), FiscalPrepaymentOperation::advance);
  EXPECT_EQ(snapshot.currency(), QStringLiteral("EUR"));
  EXPECT_EQ(snapshot.amountMinor(), 710);
  // Stops the test on a wrong size, since the next line reads element 0.
  ASSERT_EQ(snapshot.priorInvoices().size(), 1u);
  EXPECT_EQ(snapshot.priorInvoices()[0].lines()[0].totalMinor(), 500);
}

}  // namespace
}  // namespace pos::test::prepayment_test
