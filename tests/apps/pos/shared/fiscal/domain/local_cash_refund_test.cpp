// The quote and plan requests of a cash refund, and the core's quote and plan.
#include "apps/pos/shared/fiscal/domain/local_cash_refund.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_refund_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/support/test_function.h"

namespace pos::test::cash_refund_test {
namespace {

// Pins how a cash refund is requested and how the core's answer is read. The quote snapshot checks
// the fields of its refund object closely, while the plan snapshot checks the number rule and the
// environment and accepts even an empty refund. On the way back a quote joins a source fingerprint
// with a plan; the plan keeps canonical JSON and decodes a field when its getter is called.
// Expected errors are whole texts, so where a case has two breaks the text shows which check runs
// first.
const QString kEnvironment =
    QStringLiteral("PosFormatError: Explicit cash refund environment required");
const QString kCashRefundObject =
    QStringLiteral("PosFormatError: Invalid native cash refund object");
const QString kCashRefundVersion =
    QStringLiteral("PosFormatError: Explicit cash refund quote version required");
const QString kCashRefundInteger =
    QStringLiteral("PosFormatError: Invalid native cash refund integer");
const QString kCashRefundList = QStringLiteral("PosFormatError: Invalid native cash refund list");
const QString kCashRefundSelection =
    QStringLiteral("PosFormatError: Invalid cash refund quote selection");
// Comes from the ban on fractional numbers in the canonical text, which applies before single
// fields are looked at. A quantity of 1.5 therefore ends here, although an integer quantity gets
// the selection error.
const QString kCashRefundFractional =
    QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values");
const QString kCashRefundBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");
const QString kCashRefundType = QStringLiteral("PosTypeError: ");

// The line keys differ, L0, L1 and so on, because a repeated key is refused. With equal keys the
// case of 200 selections could not pass.
Json selections(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i)
    list.push_back({{"line_key", "L" + std::to_string(i)}, {"quantity", "1"}});
  return list;
}

// Changes the quantity of the first selection and nothing else. It takes Json and not a string so
// that a case can also hand in a number, such as 1 or 1.5, and see it refused.
FiscalChangeCase quantityCase(const char* label, Json quantity, const QString& expected) {
  return {label, {{"/refund/selections/0/quantity", std::move(quantity)}}, expected};
}

TEST(FiscalCashRefundQuoteSnapshot, ChecksTheRefundInOrder) {
  const Json fixture{{"environment", "test"}, {"refund", cashRefundQuoteFixture()}};
  // A quantity is a text holding a whole number from 1 to 99999999, which may end in a point and
  // up to four zeros: 12.0 and 99999999.0000 pass, while 01, 1.5, a bare point and 1.00000 fail.
  // The line feed case guards against a pattern whose end marker also matches before a final
  // newline. A line may be selected once: the added L1 has another quantity, 2, so the key alone
  // decides.
  const FiscalChangeCase cases[] = {
      {"as the refund code fills it", {}, kFiscalNoError},
      {"in production", {{"/environment", "production"}}, kFiscalNoError},
      {"a tip-only quote", {{"/refund/selections", Json::array()}}, kFiscalNoError},
      quantityCase("quantity 1", "1", kFiscalNoError),
      quantityCase("quantity 12.0", "12.0", kFiscalNoError),
      quantityCase("quantity 99999999.0000", "99999999.0000", kFiscalNoError),
      quantityCase("quantity 0", "0", kCashRefundSelection),
      quantityCase("quantity 01", "01", kCashRefundSelection),
      quantityCase("quantity 1.5", "1.5", kCashRefundSelection),
      quantityCase("quantity 1.00000", "1.00000", kCashRefundSelection),
      quantityCase("quantity 100000000", "100000000", kCashRefundSelection),
      quantityCase("quantity 1.", "1.", kCashRefundSelection),
      quantityCase("quantity with a line feed", "1\n", kCashRefundSelection),
      quantityCase("an integer quantity", 1, kCashRefundSelection),
      quantityCase("a fractional quantity", 1.5, kCashRefundFractional),
      {"a line twice",
       {{"/refund/selections/1", {{"line_key", "L1"}, {"quantity", "2"}}}},
       kCashRefundSelection},
      {"a numeric line key", {{"/refund/selections/0/line_key", 1}}, kCashRefundSelection},
      {"200 selections", {{"/refund/selections", selections(200)}}, kFiscalNoError},
      {"201 selections", {{"/refund/selections", selections(201)}}, kCashRefundList},
      {"selections null", {{"/refund/selections", nullptr}}, kCashRefundList},
      {"a selection with an amount",
       {{"/refund/selections/0/amount_minor", 770}},
       kCashRefundObject},
      {"a selection without quantity",
       {{"/refund/selections/0/quantity", kFiscalJsonRemoved}},
       kCashRefundObject},
      {"a selection that is a text", {{"/refund/selections/0", "L1"}}, kCashRefundObject},
      {"a meal part asked for", {{"/refund/meal_amount_minor", 770}}, kCashRefundObject},
      {"no previous", {{"/refund/previous", kFiscalJsonRemoved}}, kCashRefundObject},
      {"version 2", {{"/refund/version", 2}}, kCashRefundVersion},
      {"version as a text", {{"/refund/version", "1"}}, kCashRefundVersion},
      {"in USD", {{"/refund/currency", "USD"}}, kCashRefundVersion},
      {"tip -1", {{"/refund/tip_amount_minor", -1}}, kCashRefundInteger},
      {"tip 2^53", {{"/refund/tip_amount_minor", 9007199254740992}}, kCashRefundInteger},
      {"tip as a text", {{"/refund/tip_amount_minor", "50"}}, kCashRefundInteger},
      {"the environment staging", {{"/environment", "staging"}}, kEnvironment},
      {"the environment Test", {{"/environment", "Test"}}, kEnvironment},
      // The canonical text comes first, then the environment, then the refund.
      {"another environment and a bad refund",
       {{"/environment", "live"}, {"/refund/version", 2}},
       kEnvironment},
      {"a fractional number and another environment",
       {{"/environment", "live"}, {"/refund/payment/amount_minor", 11.5}},
       kCashRefundFractional},
      {"a refund beyond the budget",
       {{"/refund/payment/note", std::string(65536, 'n')}, {"/environment", "live"}},
       kCashRefundBudget},
      // The core checks the rest.
      {"a payment that is a text", {{"/refund/payment", "PAY1"}}, kFiscalNoError},
  };
  // Splits the wrapper back into the two constructor arguments. The wrapper lets one table change
  // the environment as well as the refund.
  expectFiscalChangeCases(fixture, cases, [](const Json& parts) {
    FiscalCashRefundQuoteSnapshot(fiscalText(parts.at("environment").get<std::string>()),
                                  parts.at("refund"));
  });
}

// The refund used here carries meal_amount_minor, a key that the quote snapshot refuses, so a
// refund prepared for planning cannot be passed to the quote.
TEST(FiscalCashRefundSnapshot, ChecksTheEnvironmentAfterTheText) {
  const FiscalCashRefundSnapshot snapshot(QStringLiteral("production"), cashRefundPlanFixture());
  // The snapshot adds version 1 to the envelope by itself; the caller passes just the environment
  // and the refund.
  EXPECT_EQ(snapshot.encoded(), fiscalCanonicalJson({{"environment", "production"},
                                                     {"refund", cashRefundPlanFixture()},
                                                     {"version", 1}}));
  EXPECT_TRUE(snapshot.encoded().startsWith(QStringLiteral(
      R"({"environment":"production","refund":{"currency":"EUR","meal_amount_minor":770,)")));
  // The refund object is the core's to check.
  EXPECT_EQ(raised([] { FiscalCashRefundSnapshot(QStringLiteral("test"), Json::object()); }),
            kFiscalNoError);
  // The environment has to match as a whole word, so one letter more than test is refused.
  EXPECT_EQ(raised([] { FiscalCashRefundSnapshot(QStringLiteral("tests"), Json::object()); }),
            kEnvironment);
  // Environment and number are both wrong, and the number wins: the request is encoded before the
  // environment is compared.
  EXPECT_EQ(raised([] {
              FiscalCashRefundSnapshot(QStringLiteral("tests"), Json{{"tip_amount_minor", 0.5}});
            }),
            kCashRefundFractional);
}

// The amounts fit together: 770 for the meal and 50 of tip make 820, and the one allocation splits
// 770 into 700 taxable and 70 tax.
Json quoteRefundPlanFixture() {
  return {{"payment_no", "01JAQZ0000000000000000PAY1"},
          {"amount_minor", 820},
          {"meal_amount_minor", 770},
          {"tip_amount_minor", 50},
          {"requires_correction", true},
          {"allocations",
           {{{"line_key", "L1"},
             {"quantity", "1"},
             {"amount_minor", 770},
             {"taxable_amount_minor", 700},
             {"tax_minor", 70}}}}};
}

TEST(FiscalCashRefundPlan, KeepsTheCanonicalPlanAndReadsWhatItsUsersRead) {
  // The indented text differs from the canonical one, so the comparison below shows that the plan
  // encodes the answer anew and does not store the string it was given.
  const FiscalCashRefundPlan plan =
      FiscalCashRefundPlan::fromCore(QString::fromStdString(quoteRefundPlanFixture().dump(2)));
  EXPECT_EQ(plan.encoded(), fiscalCanonicalJson(quoteRefundPlanFixture()));
  EXPECT_TRUE(plan.encoded().startsWith(QStringLiteral(R"({"allocations":[{"amount_minor":770,)")));
  EXPECT_EQ(plan.amountMinor(), 820);
  EXPECT_EQ(plan.mealAmountMinor(), 770);
  EXPECT_EQ(plan.tipAmountMinor(), 50);
  EXPECT_TRUE(plan.requiresCorrection());
  EXPECT_EQ(plan.allocations()[0]["line_key"], "L1");
  // A fresh copy each time.
  Json values = plan.values();
  // A change to the returned object must not reach the plan, which still reads 820 afterwards and
  // not 1.
  values["amount_minor"] = 1;
  EXPECT_EQ(plan.amountMinor(), 820);

  // Pairs one broken field with the getter that reads it. The wrapper drops the result, so getters
  // for amounts, a flag and a list fit into one table.
  struct Case {
    const char* label;
    FiscalJsonChange change;
    TestFunction<void(const FiscalCashRefundPlan&)> read;
  };
  // A missing key, a null and a value of another JSON type end in the same type error. Texts are
  // not converted: "50" is not read as an amount, nor "true" as a flag.
  const Case cases[] = {
      {"no amount", {"/amount_minor", kFiscalJsonRemoved}, &FiscalCashRefundPlan::amountMinor},
      {"a tip as a text", {"/tip_amount_minor", "50"}, &FiscalCashRefundPlan::tipAmountMinor},
      {"a meal part that is null",
       {"/meal_amount_minor", nullptr},
       &FiscalCashRefundPlan::mealAmountMinor},
      {"a correction flag as a text",
       {"/requires_correction", "true"},
       &FiscalCashRefundPlan::requiresCorrection},
      {"allocations as an object",
       {"/allocations", Json::object()},
       &FiscalCashRefundPlan::allocations},
  };
  for (const Case& c : cases) {
    // Built outside raised, so the constructor has to accept the broken plan and the error has to
    // come from the getter on the next line. Moving field checks into the constructor would let an
    // exception escape here.
    const FiscalCashRefundPlan changed(fiscalJsonChanged(quoteRefundPlanFixture(), c.change));
    EXPECT_EQ(raised([&] { c.read(changed); }), kCashRefundType) << c.label;
  }
  // These three are refused on reading, before a getter is involved: a list in place of an object,
  // text that breaks off, and a real number.
  EXPECT_EQ(raised([] { FiscalCashRefundPlan::fromCore(QStringLiteral("[]")); }), kCashRefundType);
  EXPECT_EQ(raised([] { FiscalCashRefundPlan::fromCore(QStringLiteral("{\"a\":")); }),
            QStringLiteral("PosFormatError: Malformed fiscal JSON"));
  // 7.0 is refused although its value is whole. The way the number is written decides, so the core
  // has to send amounts without a decimal point.
  EXPECT_EQ(raised([] { FiscalCashRefundPlan::fromCore(QStringLiteral("{\"tax_minor\":7.0}")); }),
            kCashRefundFractional);
}

// Errors in the fingerprint or in the shape of the plan come out of fromCore at once, unlike
// errors in single plan fields, which wait for their getter.
TEST(FiscalCashRefundQuote, ReadsTheSourceFingerprintAndThePlan) {
  const Json quote{{"source_fingerprint", std::string(64, 'f')},
                   {"plan", quoteRefundPlanFixture()}};
  const FiscalCashRefundQuote read =
      FiscalCashRefundQuote::fromCore(QString::fromStdString(quote.dump()));
  EXPECT_EQ(read.sourceFingerprint(), QString(64, u'f'));
  // The inner plan is encoded alone, without the fingerprint that came beside it.
  EXPECT_EQ(read.plan().encoded(), fiscalCanonicalJson(quoteRefundPlanFixture()));
  const FiscalChangeCase cases[] = {
      {"no fingerprint", {{"/source_fingerprint", kFiscalJsonRemoved}}, kCashRefundType},
      {"a numeric fingerprint", {{"/source_fingerprint", 7}}, kCashRefundType},
      {"no plan", {{"/plan", kFiscalJsonRemoved}}, kCashRefundType},
      {"a plan as a list", {{"/plan", Json::array()}}, kCashRefundType},
  };
  expectFiscalChangeCases(quote, cases, [](const Json& changed) {
    FiscalCashRefundQuote::fromCore(QString::fromStdString(changed.dump()));
  });
}

}  // namespace
}  // namespace pos::test::cash_refund_test
