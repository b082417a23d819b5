// A valid replacement request for one F2 and the plan the core answers it with, for tables that
// change one thing at a time.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"

namespace pos::test {

// What the shared rules of the request and the plan raise.
namespace replacement_errors {
// The text raised() returns when nothing is thrown, so a table can hold success and failure in one
// column. The constants below are whole "<type>: <message>" texts, compared exactly, so rewording
// a message or changing an error's type has to be followed here.
inline const QString kOk = QStringLiteral("no error");
inline const QString kText = QStringLiteral("PosFormatError: Invalid replacement protocol text");
inline const QString kFields =
    QStringLiteral("PosFormatError: Invalid replacement protocol fields");
inline const QString kList = QStringLiteral("PosFormatError: Invalid replacement protocol list");
inline const QString kAddress =
    QStringLiteral("PosFormatError: Invalid replacement address fields");
inline const QString kMoney = QStringLiteral("PosFormatError: Replacement integer money required");
inline const QString kInstant =
    QStringLiteral("PosFormatError: Explicit original RFC3339 instant required");
inline const QString kTaxCurrency = QStringLiteral("PosFormatError: Original tax currency differs");
using test::kReference;
}  // namespace replacement_errors

// The request and the plan both take their recipient address from here, so the two agree unless a
// case edits one of them.
inline nlohmann::ordered_json replacementAddressFixture() {
  return {{"address_line1", "Calle Mayor 1"},
          {"city", "Madrid"},
          {"postal_code", "28013"},
          {"country_code", "ES"}};
}

// The line takes the defaults of paellaLine, one unit and treatment "S1". Its taxable amount is
// derived: 770 with 70 tax gives 700, and 10 % of 700 is the 70 again.
inline nlohmann::ordered_json replacementLineFixture(const char* key, qint64 amount, qint64 tax) {
  return paellaLine(key, amount, tax);
}

// The two lines must add up to the totals written out elsewhere in this header: 770 + 330 = 1100
// in all, 70 + 30 = 100 of tax, 700 + 300 = 1000 taxable. A change to one line needs the tax
// summary and both documents changed with it.
inline nlohmann::ordered_json replacementInvoiceFixture() {
  return {
      {"version", 1},
      {"issuer_address_snapshot", {{"address_line1", "Plaza Nueva 2"}, {"city", "Sevilla"}}},
      {"lines", {replacementLineFixture("L1", 770, 70), replacementLineFixture("L2", 330, 30)}}};
}

// One summary covers both lines, since they share a rate. The explicit array() keeps it a list of
// one; bare braces around a single JSON value can be read as that value itself.
inline nlohmann::ordered_json replacementTaxSummariesFixture() {
  return nlohmann::ordered_json::array({{{"tax_rate_basis_points", 1000},
                                         {"taxable_amount_minor", 1000},
                                         {"tax_minor", 100},
                                         {"currency", "EUR"}}});
}

// Parentheses matter here: they make 64 copies of 'A', while braces would make a string of two
// characters.
inline const std::string kReplacementRecordHash(64, 'A');

// The F2 T1-2025-000001 of EUR 11.00 issued at 2025-03-01T09:00:00Z, to be replaced for the
// NIF "es-12345678z" typed by the cashier.
inline nlohmann::ordered_json replacementRequestFixture() {
  // The recipient is deliberately untidy where the plan's is not: " Ana García " becomes "Ana
  // García", "NIF" becomes "nif", and "es-12345678z" with an empty country becomes "12345678Z"
  // with "ES". Each call builds a new value, so a case may edit its copy without touching the next
  // one.
  return {{"version", 1},
          {"original_document",
           {{"fiscal_document_no", "FD-1"},
            {"document_number_text", "T1-2025-000001"},
            {"document_type", "receipt"},
            {"sif_mode_snapshot", "verifactu"},
            {"fiscal_record_hash", kReplacementRecordHash},
            {"currency", "EUR"},
            {"subtotal_minor", 1000},
            {"tax_minor", 100},
            {"total_minor", 1100},
            {"issuer_legal_name_snapshot", "Casa Quorvane SL"},
            {"issuer_tax_identifier_snapshot", "B12345678"},
            {"issued_at", "2025-03-01T09:00:00.000Z"},
            {"issued_date_snapshot", "2025-03-01"},
            {"operation_at_snapshot", "2025-03-01T09:00:00.000Z"},
            {"operation_date_snapshot", "2025-03-01"},
            {"operation_timezone_snapshot", "Europe/Madrid"},
            {"operation_date_rule_version", 1}}},
          {"original_invoice", replacementInvoiceFixture()},
          {"original_tax_summaries", replacementTaxSummariesFixture()},
          {"recipient",
           {{"name", " Ana García "},
            {"identifier_type", "NIF"},
            {"identifier", "es-12345678z"},
            {"identifier_country", ""},
            {"address", replacementAddressFixture()}}}};
}

// The F3 the core plans for that request.
inline nlohmann::ordered_json replacementPlanFixture() {
  // Money, issuer and operation members repeat the request's, so the two must be changed together.
  // Times are the same instants in other spellings: the replaced document's 10:00:00.000000+01:00
  // is the request's 09:00:00.000Z, and the operation time drops its milliseconds. Comparing them
  // as text would therefore find a difference where there is none.
  return {{"version", 1},
          {"source_fingerprint", std::string(64, 'e')},
          {"document",
           {{"document_type", "invoice"},
            {"provider_invoice_type_snapshot", "F3"},
            {"sif_mode_snapshot", "verifactu"},
            {"currency", "EUR"},
            {"subtotal_minor", 1000},
            {"tax_minor", 100},
            {"total_minor", 1100},
            {"issuer_legal_name_snapshot", "Casa Quorvane SL"},
            {"issuer_tax_identifier_snapshot", "B12345678"},
            {"operation_at_snapshot", "2025-03-01T09:00:00Z"},
            {"operation_date_snapshot", "2025-03-01"},
            {"operation_timezone_snapshot", "Europe/Madrid"},
            {"operation_date_rule_version", 1},
            {"recipient_name", "Ana García"},
            {"recipient_identifier_type", "nif"},
            {"recipient_identifier", "12345678Z"},
            {"recipient_identifier_country", "ES"},
            {"recipient_address_snapshot", replacementAddressFixture()},
            {"replaced_documents",
             {{{"document_type", "receipt"},
               {"provider_invoice_type_snapshot", "F2"},
               {"document_number_text", "T1-2025-000001"},
               {"issuer_tax_identifier", "B12345678"},
               {"issued_at", "2025-03-01T10:00:00.000000+01:00"},
               {"issued_date_snapshot", "2025-03-01"}}}}}},
          {"invoice_snapshot", replacementInvoiceFixture()},
          {"tax_summaries", replacementTaxSummariesFixture()}};
}

}  // namespace pos::test
