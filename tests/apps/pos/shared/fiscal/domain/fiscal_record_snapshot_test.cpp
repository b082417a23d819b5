// The core's request of an issued record: its fixed member order around the parts as given, and
// the issued date and document number it hands the core.
#include <gtest/gtest.h>

#include "apps/pos/shared/fiscal/domain/fiscal_record_snapshot.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {
namespace {

// The expected text pins three things at once: the envelope's own member order, the order inside
// each part, and the number text kept untrimmed. The document goes in with " R/1 " and comes out
// of encoded() the same way, while documentNumberText() gives the trimmed "R/1".
TEST(FiscalRecordSnapshot, WritesTheRequestInItsMemberOrderAroundThePartsAsGiven) {
  const Json document = parsed(R"({"issued_date_snapshot":"2025-01-01","document_type":"receipt",)"
                               R"("document_number_text":" R/1 ","total_minor":1250})");
  const FiscalRecordSnapshot snapshot = FiscalRecordSnapshot::issue(
      document, FiscalCoreEnvironment::production, parsed(R"({"z":1,"a":"\u00e9"})"),
      QStringLiteral("Europe/Madrid"), parsed(R"([{"tax_minor":217,"rate_basis_points":2100}])"));
  EXPECT_EQ(snapshot.operation(), FiscalCoreOperation::issue);
  EXPECT_EQ(snapshot.environment(), FiscalCoreEnvironment::production);
  EXPECT_EQ(snapshot.issuedDateSnapshot(), QStringLiteral("2025-01-01"));
  EXPECT_EQ(snapshot.documentNumberText(), QStringLiteral("R/1"));
  EXPECT_EQ(snapshot.encoded(),
            QString::fromUtf8(
                R"({"version":2,"operation":"issue","environment":"production",)"
                R"("issue_timezone":"Europe/Madrid","document":{"issued_date_snapshot":)"
                R"("2025-01-01","document_type":"receipt","document_number_text":" R/1 ",)"
                R"("total_minor":1250},"tax_summaries":[{"tax_minor":217,"rate_basis_points":)"
                R"(2100}],"invoice_snapshot":{"z":1,"a":"é"}})"));
}

// A number text that is absent or blank falls back to the fiscal document number, but one of the
// wrong JSON type raises instead of falling back. With neither member present the number is empty
// and nothing is raised.
TEST(FiscalRecordSnapshot, TakesTheDocumentNumberFromItsTextElseTheFiscalDocumentNumber) {
  struct Case {
    const char* name;
    const char* document;
    // Failures end in ": " because these errors carry an empty message.
    QString number;  // or the failure
  };
  const Case cases[] = {
      {"the number text, trimmed",
       R"({"issued_date_snapshot":"d","document_number_text":"\tF/7 ","fiscal_document_no":"x"})",
       QStringLiteral("F/7")},
      {"a blank number text takes the fiscal document number, trimmed",
       R"({"issued_date_snapshot":"d","document_number_text":"  ","fiscal_document_no":" s:1 "})",
       QStringLiteral("s:1")},
      {"no number text", R"({"issued_date_snapshot":"d","fiscal_document_no":"s:2"})",
       QStringLiteral("s:2")},
      {"neither", R"({"issued_date_snapshot":"d"})", QString()},
      {"a number text that is no text", R"({"issued_date_snapshot":"d","document_number_text":7})",
       QStringLiteral("PosTypeError: ")},
      {"a fiscal document number that is no text",
       R"({"issued_date_snapshot":"d","fiscal_document_no":null})",
       QStringLiteral("PosTypeError: ")},
      {"no issued date", R"({"document_number_text":"F/7"})", QStringLiteral("PosTypeError: ")},
      {"an issued date that is no text", R"({"issued_date_snapshot":20250101})",
       QStringLiteral("PosTypeError: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString number;
    // If issue() raises, the assignment never happens and number stays null, so the comparison
    // below picks the failure text. Otherwise raised() gives "no error" and the number itself is
    // compared.
    const QString failure = raised([&] {
      number = FiscalRecordSnapshot::issue(parsed(c.document), FiscalCoreEnvironment::test,
                                           Json::object(), QStringLiteral("Europe/Madrid"),
                                           Json::array())
                   .documentNumberText();
    });
    EXPECT_EQ(failure == QLatin1String("no error") ? number : failure, c.number);
  }
}

}  // namespace
}  // namespace pos::test
