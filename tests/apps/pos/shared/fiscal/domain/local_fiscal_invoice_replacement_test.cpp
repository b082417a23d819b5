// The replacement request of an F2: its checks in their order, its shared rules and the
// equality of invoice instants.
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement.h"

#include <functional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"

namespace pos::test::invoice_replacement_test {
namespace {

using namespace replacement_errors;

// Checks the request to replace an F2 and the comparison of invoice instants that goes with it.
// The request is first turned into canonical JSON, then the environment is checked, and then the
// document, the invoice, the tax summaries and the recipient. The cases change a valid request in
// one or two places and compare the whole error text, so an altered limit or message shows up
// here. The instants are compared as seconds and nanoseconds after their offset is taken out. This
// error is for a document that is readable but not an ordinary F2, such as one in USD or with a
// total of 0.
const QString kReplacementExactF2 =
    QStringLiteral("PosFormatError: Exact ordinary F2 source required");
// Rates are integers in basis points: -1 and 10001 are refused, the latter being just over 100 %.
// Lines and tax summaries share the message.
const QString kReplacementRate =
    QStringLiteral("PosFormatError: Replacement integer rate required");
// The shape of a date is tested before its value: 2024-2-29 fails here for its short month,
// although the day exists.
const QString kCivilFormat =
    QStringLiteral("PosFormatError: Explicit original civil date required");
// For a date of the right shape that the calendar does not have. 1900 is no leap year and 2000 is,
// so 29 February fails in the first and passes in the second; year 0 is refused too.
const QString kCivilDate = QStringLiteral("PosFormatError: Invalid original civil date");
// Hour 24 and second 60 are refused, so neither midnight as the end of a day nor a leap second can
// be written.
const QString kComponents = QStringLiteral("PosFormatError: Invalid original time components");
// The offset is limited by itself: -23:59 passes, while +24:00 and a minute part of 60 do not.
const QString kOffset = QStringLiteral("PosFormatError: Invalid original time offset");
// One message serves two faults, a line key used twice and a line in another currency.
const QString kLineIdentity =
    QStringLiteral("PosFormatError: Invalid original invoice line identity");
// Also met by 770.0: an amount must be stored as an integer, whatever its value.
const QString kReplacementReal =
    QStringLiteral("PosStateError: Fiscal snapshot requires integer monetary values");
const QString kReplacementBudget = QStringLiteral("PosStateError: Fiscal snapshot exceeds budget");

// Each copy has four bytes in UTF-8 and two units in UTF-16. As 255 copies pass and 256 fail, the
// description is limited by characters: a limit of 255 in bytes or units would refuse the 255
// copies too.
std::string outsideBmp(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xf0\x9f\x98\x80";  // U+1F600
  return text;
}

// The keys run L0, L1 and so on, because equal keys would fail as a line identity and hide the
// limit of 200 lines.
Json manyLines(int count) {
  Json lines = Json::array();
  for (int i = 0; i < count; ++i)
    lines.push_back(replacementLineFixture(("L" + std::to_string(i)).c_str(), 10, 1));
  return lines;
}

// The summaries are all the same one. Twelve of them pass, so at this point repeated summaries are
// not refused and only their number is tested.
Json manySummaries(int count) {
  Json summaries = Json::array();
  for (int i = 0; i < count; ++i) summaries.push_back(replacementTaxSummariesFixture()[0]);
  return summaries;
}

Json addressOf(int entries) {
  Json address = Json::object();
  // Each entry needs its own key; a repeated one would overwrite the entry before it and the
  // object would not grow.
  for (int i = 0; i < entries; ++i) address["line_" + std::to_string(i)] = "x";
  return address;
}

std::string withLoneSurrogate() {
  QString text = QStringLiteral("Paella ");
  // A high surrogate with nothing after it. The text is short enough, so only the broken pair can
  // make it fail.
  text += QChar(0xD800);
  return fiscalUtf8(text);
}

// Gives the error text of building the request, or kOk if nothing was thrown; the snapshot itself
// is dropped.
QString built(const Json& request, const QString& environment = QStringLiteral("test")) {
  return raised([&] { FiscalInvoiceReplacementSnapshot(environment, request); });
}

// Fixes the text that is kept, with the environment beside the request and not inside it.
TEST(FiscalInvoiceReplacementSnapshot, KeepsTheCanonicalRequest) {
  const FiscalInvoiceReplacementSnapshot snapshot(QStringLiteral("production"),
                                                  replacementRequestFixture());
  const QString kept = snapshot.encoded();
  EXPECT_TRUE(kept.startsWith(QStringLiteral(
      R"({"environment":"production","replacement":{"original_document":{"currency":"EUR",)"
      R"("document_number_text":"T1-2025-000001","document_type":"receipt",)")));
  // The recipient is kept as typed: the blanks around the name and the lower-case identifier with
  // its es- prefix stay. The checks do not rewrite what they accept.
  EXPECT_TRUE(kept.endsWith(
      QStringLiteral(R"("recipient":{"address":{"address_line1":"Calle Mayor 1","city":"Madrid",)"
                     R"("country_code":"ES","postal_code":"28013"},"identifier":"es-12345678z",)"
                     R"("identifier_country":"","identifier_type":"NIF","name":" Ana García "},)"
                     R"("version":1},"version":1})")));
  EXPECT_EQ(fiscalCanonicalJson(snapshot.replacement()),
            fiscalCanonicalJson(replacementRequestFixture()));
}

// Fields are checked one by one and their sums are not compared: a subtotal of -1000 passes with
// the total left as it was.
TEST(FiscalInvoiceReplacementSnapshot, ChecksTheRequestInItsOrder) {
  // The type comes before the rule: a total given as text is a money error, while a total of 0 is
  // a valid amount that no ordinary F2 can have. The limit of 2^53 - 1 holds on both sides of
  // zero. Lists have an upper end and may not be empty: 200 lines, 12 summaries, 64 address
  // entries. An address may hold an empty value but not a blank key.
  const FiscalChangeCase cases[] = {
      {"as given", {}, kOk},
      {"an extra key", {{"/extra", 1}}, kFields},
      {"no recipient", {{"/recipient", kFiscalJsonRemoved}}, kFields},
      {"version 2",
       {{"/version", 2}},
       QStringLiteral("PosFormatError: Unsupported replacement planning version")},
      {"version as text",
       {{"/version", "1"}},
       QStringLiteral("PosFormatError: Unsupported replacement planning version")},
      // A real anywhere fails first, when the canonical text is built.
      {"a real and another version",
       {{"/version", 2}, {"/original_document/tax_minor", 1.5}},
       kReplacementReal},
      {"a real in a line", {{"/original_invoice/lines/0/amount_minor", 770.0}}, kReplacementReal},
      {"an unknown document key", {{"/original_document/note", "x"}}, kFields},
      {"no document number",
       {{"/original_document/document_number_text", kFiscalJsonRemoved}},
       kFields},
      {"an optional document key", {{"/original_document/system_identity", Json::object()}}, kOk},
      {"provider type F1",
       {{"/original_document/provider_invoice_type_snapshot", "F1"}},
       kReplacementExactF2},
      {"provider type F2", {{"/original_document/provider_invoice_type_snapshot", "F2"}}, kOk},
      {"provider type null", {{"/original_document/provider_invoice_type_snapshot", nullptr}}, kOk},
      {"an invoice", {{"/original_document/document_type", "invoice"}}, kReplacementExactF2},
      {"another currency", {{"/original_document/currency", "USD"}}, kReplacementExactF2},
      {"another mode",
       {{"/original_document/sif_mode_snapshot", "no_verifactu"}},
       kReplacementExactF2},
      {"total 0", {{"/original_document/total_minor", 0}}, kReplacementExactF2},
      {"total as text", {{"/original_document/total_minor", "1100"}}, kMoney},
      {"total 2^53", {{"/original_document/total_minor", 9007199254740992LL}}, kMoney},
      {"rule version 2",
       {{"/original_document/operation_date_rule_version", 2}},
       kReplacementExactF2},
      {"lower-case record hash",
       {{"/original_document/fiscal_record_hash", std::string(64, 'a')}},
       kReplacementExactF2},
      {"document no with a space", {{"/original_document/fiscal_document_no", "FD 1"}}, kReference},
      {"document no of 101",
       {{"/original_document/fiscal_document_no", std::string(101, 'F')}},
       kText},
      {"number text of 61",
       {{"/original_document/document_number_text", std::string(61, 'T')}},
       kText},
      {"blank legal name", {{"/original_document/issuer_legal_name_snapshot", "  "}}, kText},
      {"legal name in blanks",
       {{"/original_document/issuer_legal_name_snapshot", " Casa Quorvane SL "}},
       kOk},
      {"negative subtotal", {{"/original_document/subtotal_minor", -1000}}, kOk},
      {"tax beyond 2^53 - 1", {{"/original_document/tax_minor", -9007199254740992LL}}, kMoney},
      {"30 February", {{"/original_document/issued_date_snapshot", "2024-02-30"}}, kCivilDate},
      {"year 0", {{"/original_document/operation_date_snapshot", "0000-01-01"}}, kCivilDate},
      {"29 February 2024", {{"/original_document/issued_date_snapshot", "2024-02-29"}}, kOk},
      {"29 February 2023", {{"/original_document/issued_date_snapshot", "2023-02-29"}}, kCivilDate},
      {"29 February 1900", {{"/original_document/issued_date_snapshot", "1900-02-29"}}, kCivilDate},
      {"29 February 2000", {{"/original_document/issued_date_snapshot", "2000-02-29"}}, kOk},
      {"month 13", {{"/original_document/issued_date_snapshot", "2024-13-01"}}, kCivilDate},
      {"a short month", {{"/original_document/issued_date_snapshot", "2024-2-29"}}, kCivilFormat},
      {"date and time", {{"/original_document/issued_date_snapshot", "2024-02-29T"}}, kText},
      {"hour 24", {{"/original_document/issued_at", "2024-01-01T24:00:00Z"}}, kComponents},
      {"second 60", {{"/original_document/issued_at", "2024-01-01T23:59:60Z"}}, kComponents},
      {"offset +24:00", {{"/original_document/issued_at", "2024-01-01T10:00:00+24:00"}}, kOffset},
      {"offset minute 60",
       {{"/original_document/issued_at", "2024-01-01T10:00:00-01:60"}},
       kOffset},
      {"offset -23:59", {{"/original_document/issued_at", "2024-01-01T10:00:00-23:59"}}, kOk},
      {"no offset", {{"/original_document/issued_at", "2024-01-01T10:00:00"}}, kInstant},
      {"a blank for T", {{"/original_document/issued_at", "2024-01-01 10:00:00Z"}}, kInstant},
      {"lower-case z", {{"/original_document/issued_at", "2024-01-01T10:00:00z"}}, kInstant},
      {"a final line feed", {{"/original_document/issued_at", "2024-01-01T10:00:00Z\n"}}, kInstant},
      {"nine fraction digits",
       {{"/original_document/operation_at_snapshot", "2024-01-01T10:00:00.123456789Z"}},
       kOk},
      {"ten fraction digits",
       {{"/original_document/operation_at_snapshot", "2024-01-01T10:00:00.1234567890Z"}},
       kInstant},
      {"an instant on 30 February",
       {{"/original_document/operation_at_snapshot", "2024-02-30T10:00:00Z"}},
       kCivilDate},
      {"invoice version 2",
       {{"/original_invoice/version", 2}},
       QStringLiteral("PosFormatError: Explicit original invoice snapshot required")},
      {"issuer address empty",
       {{"/original_invoice/issuer_address_snapshot", Json::object()}},
       kAddress},
      {"repeated line keys", {{"/original_invoice/lines/1/line_key", "L1"}}, kLineIdentity},
      {"a line in USD", {{"/original_invoice/lines/1/currency", "USD"}}, kLineIdentity},
      {"a line key with a space", {{"/original_invoice/lines/0/line_key", "L 1"}}, kReference},
      {"a line with one more key", {{"/original_invoice/lines/0/unit", "kg"}}, kFields},
      {"no lines", {{"/original_invoice/lines", Json::array()}}, kList},
      {"200 lines", {{"/original_invoice/lines", manyLines(200)}}, kOk},
      {"201 lines", {{"/original_invoice/lines", manyLines(201)}}, kList},
      {"255 characters outside the BMP",
       {{"/original_invoice/lines/0/description", outsideBmp(255)}},
       kOk},
      {"256 characters outside the BMP",
       {{"/original_invoice/lines/0/description", outsideBmp(256)}},
       kText},
      {"an unpaired surrogate",
       {{"/original_invoice/lines/0/description", withLoneSurrogate()}},
       kText},
      {"a line rate of 10001",
       {{"/original_invoice/lines/0/tax_rate_basis_points", 10001}},
       kReplacementRate},
      {"a line amount as text", {{"/original_invoice/lines/0/tax_minor", "70"}}, kMoney},
      {"no summaries", {{"/original_tax_summaries", Json::array()}}, kList},
      {"12 summaries", {{"/original_tax_summaries", manySummaries(12)}}, kOk},
      {"13 summaries", {{"/original_tax_summaries", manySummaries(13)}}, kList},
      {"a summary in USD", {{"/original_tax_summaries/0/currency", "USD"}}, kTaxCurrency},
      {"a summary rate of -1",
       {{"/original_tax_summaries/0/tax_rate_basis_points", -1}},
       kReplacementRate},
      {"a three-letter recipient country", {{"/recipient/identifier_country", "FRA"}}, kOk},
      {"a recipient country of 9", {{"/recipient/identifier_country", "ABCDEFGHI"}}, kText},
      {"a blank recipient name", {{"/recipient/name", " "}}, kText},
      {"a recipient name of 513", {{"/recipient/name", std::string(513, 'n')}}, kText},
      {"a recipient with an email", {{"/recipient/email", "a@example.test"}}, kFields},
      {"64 address entries", {{"/recipient/address", addressOf(64)}}, kOk},
      {"65 address entries", {{"/recipient/address", addressOf(65)}}, kAddress},
      {"an empty address value", {{"/recipient/address/region", ""}}, kOk},
      {"a blank address key", {{"/recipient/address/ ", "x"}}, kText},
      {"an address value as a number", {{"/recipient/address/region", 1}}, kText},
      {"an address value of 1025", {{"/recipient/address/region", std::string(1025, 'r')}}, kText},
  };
  // The environment is a valid one in every case, so it cannot be the cause of an error.
  expectFiscalChangeCases(replacementRequestFixture(), cases, [](const Json& request) {
    FiscalInvoiceReplacementSnapshot(QStringLiteral("test"), request);
  });
}

// Shows which error wins when several apply; the steps must keep this order for the same input to
// give the same message.
TEST(FiscalInvoiceReplacementSnapshot, TheCanonicalTextComesFirst) {
  const QString environment =
      QStringLiteral("PosFormatError: Explicit replacement environment required");
  EXPECT_EQ(built(replacementRequestFixture(), QStringLiteral("staging")), environment);
  // The name is compared exactly, so a capital letter is enough to refuse it.
  EXPECT_EQ(built(replacementRequestFixture(), QStringLiteral("Test")), environment);
  EXPECT_EQ(built(Json::array(), QStringLiteral("test")), kFields);
  // Both the request and the environment are wrong here, and the environment is reported.
  EXPECT_EQ(built(Json::array(), QStringLiteral("staging")), environment);
  // Over 262144 bytes the budget fails before the environment and the request are looked at.
  const Json large =
      fiscalJsonChanged(replacementRequestFixture(),
                        {"/original_document/payment_basis_snapshot", std::string(262144, 'p')});
  // The text of 262144 characters is over the budget as soon as the rest of the request is added.
  EXPECT_EQ(built(large, QStringLiteral("staging")), kReplacementBudget);
  // The same field with 200000 characters passes, so it has no shorter limit of its own and the
  // budget alone stopped the larger one.
  const Json fits =
      fiscalJsonChanged(replacementRequestFixture(),
                        {"/original_document/payment_basis_snapshot", std::string(200000, 'p')});
  EXPECT_EQ(built(fits), kOk);
}

// Two spellings are the same when they name the same moment, whatever their offset or the number
// of their fraction digits.
TEST(FiscalSameInvoiceInstant, ExactToTheNanosecond) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The offset is subtracted: 10:00 at +01:00 is 09:00 UTC, and 00:30 at -01:00 is 01:30. This can
  // cross a day, as from 1 March 2024 back to 29 February, or a year. Fractions are filled with
  // zeros on the right, so .5 equals .500, while a single nanosecond makes a difference.
  const Case cases[] = {
      {"2025-03-01T10:00:00+01:00", "2025-03-01T09:00:00.000000000Z", true},
      {"2025-03-01T09:00:00Z", "2025-03-01T09:00:00.000000000Z", true},
      {"2025-03-01T09:00:00.5Z", "2025-03-01T09:00:00.500Z", true},
      {"2025-03-01T09:00:00.000000001Z", "2025-03-01T09:00:00Z", false},
      {"2025-03-01T00:30:00-01:00", "2025-03-01T01:30:00Z", true},
      {"2024-03-01T00:00:00+01:00", "2024-02-29T23:00:00Z", true},
      {"2025-01-01T00:59:59.999999999+01:00", "2024-12-31T23:59:59.999999999Z", true},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999998Z", false},
      {"9999-12-31T23:59:59.999999999+00:00", "9999-12-31T23:59:59.999999999-00:00", true},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z", true},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:01Z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fiscalSameInvoiceInstant(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same)
        << c.a << " " << c.b;
    // Swaps the two sides and uses the overload for JSON values, so one row tests symmetry and
    // both ways of calling.
    EXPECT_EQ(fiscalSameInvoiceInstant(Json(c.b), Json(c.a)), c.same) << c.b << " " << c.a;
  }
  // An unreadable instant raises an error and does not count as different; a caller cannot take
  // false for a sign of bad input.
  EXPECT_EQ(raised([] {
              fiscalSameInvoiceInstant(QStringLiteral("2025-03-01T09:00:00Z"),
                                       QStringLiteral("2025-03-01T09:00:00"));
            }),
            kInstant);
  // A JSON number fails as a text before any instant is parsed.
  EXPECT_EQ(raised([] { fiscalSameInvoiceInstant(Json(1), Json("2025-03-01T09:00:00Z")); }), kText);
  const FiscalInvoiceInstant last =
      readFiscalInvoiceInstant(Json("9999-12-31T23:59:59.999999999Z"));
  // The last second of the year 9999, counted from 1970. In nanoseconds it would be about 2.5e20,
  // beyond a 64-bit integer, so the two parts are held apart.
  EXPECT_EQ(last.seconds, 253402300799);
  EXPECT_EQ(last.nanoseconds, 999999999);
  // One hour past the epoch less the offset of one hour gives 0 seconds, and .25 is read as
  // 250000000 nanoseconds, not as 25.
  EXPECT_EQ(readFiscalInvoiceInstant(Json("1970-01-01T01:00:00.25+01:00")),
            (FiscalInvoiceInstant{0, 250000000}));
}

}  // namespace
}  // namespace pos::test::invoice_replacement_test
