// A valid final settlement: the order of paella (EUR 12.10 at 21 %) and wine (EUR 10.00 at 10 %)
// of the cash advance fixture, completed at 2025-03-02 20:00 UTC in Madrid, with one advance of
// EUR 15.00 (EUR 12.10 of paella and EUR 2.90 of wine) and no refund: EUR 7.10 remain.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_fixture.h"

namespace pos::test {

// Builds the JSON inputs of a final cash settlement and turns them into a
// FiscalCashFinalPrepaymentSnapshot. Small builders for a document, an invoice and a tax summary
// feed the advance and its refunds, the advance feeds the request, and finalSnapshotOf reads the
// request's two keys. The builders return by value, so a test can edit its own copy without
// touching another. Payment, document, lines and summaries state the same money in separate
// literals, so a change to one amount has to be carried through the others.
inline const FiscalInstant kFinalCompletedAt =
    FiscalInstant::utc(1740945600000000);  // 2025-03-02T20:00:00Z
inline const char* const kFinalAdvanceDocumentNo = "01JAQZ00000000000000ADV001";

// A fiscal document of the 20 required keys only.
inline nlohmann::ordered_json finalDocumentFixture(const char* documentNo, qint64 subtotal,
                                                   qint64 tax) {
  // The total is derived from the signed parts: 1264 and 236 give 1500, while a correction's -264
  // and -26 give -290.
  return {{"system_identity", {{"system", "Quorvane POS"}, {"version", "1"}}},
          {"issued_date_snapshot", "2025-03-01"},
          {"operation_at_snapshot", "2025-03-01T13:30:00.000+01:00"},
          {"operation_date_snapshot", "2025-03-01"},
          {"operation_timezone_snapshot", "Europe/Madrid"},
          {"operation_date_rule_version", 2},
          {"payment_basis_snapshot", "advance_payment"},
          {"fiscal_document_no", documentNo},
          {"document_number_text", "T1-2025-000007"},
          {"document_type", "receipt"},
          {"sif_mode_snapshot", "verifactu"},
          {"provider_invoice_type_snapshot", "F2"},
          {"previous_fiscal_record_hash", ""},
          {"currency", "EUR"},
          {"subtotal_minor", subtotal},
          {"tax_minor", tax},
          {"total_minor", subtotal + tax},
          {"issuer_legal_name_snapshot", "Casa Quorvane SL"},
          {"issuer_tax_identifier_snapshot", "B12345678"},
          {"issued_at", "2025-03-01T13:30:00.000+01:00"}};
}

// The lines must already be a JSON array; they are moved in as they come, without a check against
// any document total.
inline nlohmann::ordered_json finalInvoiceFixture(nlohmann::ordered_json lines) {
  return {{"version", 1},
          {"issuer_address_snapshot", {{"line1", "Calle Mayor 1"}, {"city", "Madrid"}}},
          {"lines", std::move(lines)}};
}

// Signs are written as given, so a correction passes a negative base and tax with a positive rate.
// advanceRefundSummary differs: it negates for its caller.
inline nlohmann::ordered_json finalSummary(qint64 rate, qint64 taxable, qint64 tax) {
  return {{"tax_rate_basis_points", rate},
          {"taxable_amount_minor", taxable},
          {"tax_minor", tax},
          {"currency", "EUR"}};
}

inline nlohmann::ordered_json finalSourceTaxLines() {
  // Starting from an explicit array keeps the result an array even with no lines; a default json
  // value would be null.
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const FiscalPrepaymentTaxLine& line : cashAdvanceSourceLines()) {
    lines.push_back(line.toJson());
  }
  return lines;
}

// A refund of the advance; with a meal part, its R5 returns that much of the wine.
inline nlohmann::ordered_json finalRefundFixture(const std::string& refundNo, qint64 meal,
                                                 qint64 tip,
                                                 const char* at = "2025-03-01T18:00:00.000Z") {
  // These nulls and the empty array stay when only a tip goes back. The default time lies between
  // the advance and kFinalCompletedAt.
  nlohmann::ordered_json refund = {{"refund_no", refundNo},
                                   {"occurred_at_utc", at},
                                   {"meal_amount_minor", meal},
                                   {"tip_amount_minor", tip},
                                   {"correction_document", nullptr},
                                   {"correction_invoice", nullptr},
                                   {"correction_tax_summaries", nlohmann::ordered_json::array()}};
  if (meal > 0) {
    // Tax contained in a gross amount at 10 %, in basis points: 1000 / (10000 + 1000). Integer
    // division drops the fraction, so a meal part of 290 gives 290000 / 11000 = 26 and leaves 264
    // net.
    const qint64 tax = meal * 1000 / 11000;
    refund["correction_document"] =
        finalDocumentFixture("01JAQZ00000000000000R5D001", -(meal - tax), -tax);
    // finalDocumentFixture writes F2 for every document, so the type is replaced afterwards.
    refund["correction_document"]["provider_invoice_type_snapshot"] = "R5";
    // The line repeats the document's signed figures; for a meal part of 290 it holds -290 gross,
    // -264 net and -26 tax.
    refund["correction_invoice"] = finalInvoiceFixture(nlohmann::ordered_json::array(
        {cashAdvanceInvoiceLine("L2", "Vino", -meal, -tax, 1000, "0.1")}));
    refund["correction_tax_summaries"] =
        nlohmann::ordered_json::array({finalSummary(1000, -(meal - tax), -tax)});
  }
  return refund;
}

inline nlohmann::ordered_json finalAdvanceFixture(
    const char* paymentNo = kCashAdvancePaymentNo, const char* documentNo = kFinalAdvanceDocumentNo,
    nlohmann::ordered_json refunds = nlohmann::ordered_json::array()) {
  return {
      {"payment",
       {{"payment_no", paymentNo},
        {"currency", "EUR"},
        {"amount_minor", 1500},
        {"tip_amount_minor", 0}}},
      {"original_document", finalDocumentFixture(documentNo, 1264, 236)},
      {"original_invoice", finalInvoiceFixture(nlohmann::ordered_json::array(
                               {cashAdvanceInvoiceLine("L1", "Paella", 1210, 210, 2100),
                                cashAdvanceInvoiceLine("L2", "Vino", 290, 26, 1000, "0.29")}))},
      {"original_tax_summaries",
       nlohmann::ordered_json::array({finalSummary(1000, 264, 26), finalSummary(2100, 1000, 210)})},
      {"original_tax_lines", finalSourceTaxLines()},
      {"refunds", std::move(refunds)}};
}

// The request's inputs as JSON, so a table can change any of them.
inline nlohmann::ordered_json finalRequestFixture() {
  return {{"advances", nlohmann::ordered_json::array({finalAdvanceFixture()})},
          {"source_invoice", cashAdvanceSourceInvoice()}};
}

// The source tax lines are a separate argument, so editing source_invoice in the inputs leaves
// them as they were; a test that wants both changed must pass both.
inline FiscalCashFinalPrepaymentSnapshot finalSnapshotOf(
    const nlohmann::ordered_json& inputs, const FiscalInstant& completedAt = kFinalCompletedAt,
    const QString& environment = QStringLiteral("test"),
    const QString& zone = QStringLiteral("Europe/Madrid"),
    std::vector<FiscalPrepaymentTaxLine> sourceLines = cashAdvanceSourceLines()) {
  // at() throws when a key is absent, so an input table that erases one of these two keys fails
  // here, before the snapshot's constructor runs.
  return FiscalCashFinalPrepaymentSnapshot(inputs.at("advances"), completedAt, environment, zone,
                                           inputs.at("source_invoice"), std::move(sourceLines));
}

inline FiscalCashFinalPrepaymentSnapshot finalSnapshotFixture() {
  return finalSnapshotOf(finalRequestFixture());
}

// The same order paid in full by one advance of EUR 22.10: nothing remains.
inline nlohmann::ordered_json finalPaidInFullFixture() {
  nlohmann::ordered_json inputs = finalRequestFixture();
  // A reference into inputs, so the edits below land in the returned value.
  nlohmann::ordered_json& advance = inputs["advances"][0];
  advance["payment"]["amount_minor"] = 2210;
  // The whole order: net 1000 + 909 = 1909, tax 210 + 91 = 301, together 2210. The original tax
  // lines need no edit, as they already cover the full order.
  advance["original_document"] = finalDocumentFixture(kFinalAdvanceDocumentNo, 1909, 301);
  advance["original_invoice"] = cashAdvanceSourceInvoice();
  advance["original_tax_summaries"] =
      nlohmann::ordered_json::array({finalSummary(1000, 909, 91), finalSummary(2100, 1000, 210)});
  return inputs;
}

}  // namespace pos::test
