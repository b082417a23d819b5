// A valid refund of a cash advance and its plan: an advance of EUR 50.00 with EUR 5.00 tip, an F2
// of paella (2 x EUR 12.10 at 21 %) and wine (EUR 20.80 at 10 %), one earlier refund of EUR 12.00
// (10.00 meal and 2.00 tip), and now EUR 15.00 of meal and EUR 1.00 of tip back.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tests/apps/pos/shared/fiscal/domain/cash_prepayment_fixture.h"

namespace pos::test {

inline nlohmann::ordered_json advanceRefundRequestFixture() {
  return {{"version", 1},
          {"currency", "EUR"},
          {"payment",
           {{"payment_no", "01JAQZ0000000000000000PAY1"},
            {"currency", "EUR"},
            {"amount_minor", 5000},
            {"tip_amount_minor", 500}}},
          {"original_document",
           {{"fiscal_document_no", "01JAQZ00000000000000ADV001"},
            {"document_number_text", "T1-2025-000007"},
            {"document_type", "receipt"},
            {"provider_invoice_type_snapshot", "F2"},
            {"operation_date_rule_version", 2},
            {"payment_basis_snapshot", "advance_payment"},
            {"issuer_tax_identifier_snapshot", "B12345678"},
            {"issued_at", "2025-03-01T13:30:00.000+01:00"},
            {"issued_date_snapshot", "2025-03-01"}}},
          {"original_invoice",
           {{"version", 1},
            {"issuer_address_snapshot", {{"line1", "Calle Mayor 1"}, {"city", "Madrid"}}},
            {"lines", nlohmann::ordered_json::array(
                          {cashAdvanceInvoiceLine("L1", "Paella", 2420, 420, 2100, "2"),
                           cashAdvanceInvoiceLine("L2", "Vino", 2080, 189, 1000, "1")})}}},
          {"original_tax_summaries", nlohmann::ordered_json::array()},
          {"previous", nlohmann::ordered_json::array(
                           {nlohmann::ordered_json{{"refund_no", "01JAQZ00000000000000REF001"},
                                                   {"amount_minor", 1200},
                                                   {"meal_amount_minor", 1000},
                                                   {"tip_amount_minor", 200},
                                                   {"lines", nlohmann::ordered_json::array()}}})},
          {"meal_amount_minor", 1500},
          {"tip_amount_minor", 100}};
}

// Amounts stay positive here, and the net follows from them: 290 - 26 = 264.
inline nlohmann::ordered_json advanceRefundAllocation(const char* key, const char* quantity,
                                                      qint64 amount, qint64 tax) {
  return {{"line_key", key},
          {"quantity", quantity},
          {"amount_minor", amount},
          {"taxable_amount_minor", amount - tax},
          {"tax_minor", tax}};
}

inline nlohmann::ordered_json advanceRefundCorrective(const nlohmann::ordered_json& original,
                                                      const char* quantity, qint64 amount,
                                                      qint64 tax) {
  // Works on a copy, so key, description, rate, treatment and currency come from the original line
  // and only quantity and money change.
  nlohmann::ordered_json line = original;
  // The quantity stays positive; the amounts alone carry the minus sign.
  line["quantity"] = quantity;
  line["amount_minor"] = -amount;
  // The negated net, written in one step: 26 - 290 = -264, which equals -290 + 26.
  line["taxable_amount_minor"] = tax - amount;
  line["tax_minor"] = -tax;
  return line;
}

// Callers pass positive figures and the minus is added here; the rate keeps its sign.
inline nlohmann::ordered_json advanceRefundSummary(qint64 rate, qint64 taxable, qint64 tax) {
  return {{"tax_rate_basis_points", rate},
          {"taxable_amount_minor", -taxable},
          {"tax_minor", -tax},
          {"currency", "EUR"}};
}

// The core's answer: one paella (EUR 12.10, 2.10 tax) and EUR 2.90 of the wine (0.26 tax).
inline nlohmann::ordered_json advanceRefundAnswerFixture() {
  // Held by value, because the request is a temporary that ends with this statement and a
  // reference into its lines would dangle.
  const nlohmann::ordered_json originals =
      advanceRefundRequestFixture()["original_invoice"]["lines"];
  // The 1500 of meal is one whole paella, 1210, and 290 of wine; net 1000 + 264 = 1264 and tax 210
  // + 26 = 236. With 100 of tip the refund is 1600. What remains also deducts the earlier refund:
  // 5000 - 1200 - 1600 = 2200, of which meal 4500 - 1000 - 1500 = 2000 and tip 500 - 200 - 100 =
  // 200. The issue time is the request's 13:30 at +01:00 written in UTC, and the summaries run by
  // ascending rate, the reverse of the line order.
  return {{"version", 1},
          {"source_fingerprint", std::string(64, 'a')},
          {"plan",
           {{"version", 1},
            {"currency", "EUR"},
            {"payment_no", "01JAQZ0000000000000000PAY1"},
            {"original_reference",
             {{"document_no", "01JAQZ00000000000000ADV001"},
              {"document_number_text", "T1-2025-000007"},
              {"document_type", "receipt"},
              {"invoice_type", "F2"},
              {"issuer_tax_identifier", "B12345678"},
              {"issued_at_utc", "2025-03-01T12:30:00.000Z"},
              {"issued_date", "2025-03-01"}}},
            {"amount_minor", 1600},
            {"meal_amount_minor", 1500},
            {"tip_amount_minor", 100},
            {"taxable_amount_minor", 1264},
            {"tax_minor", 236},
            {"remaining_amount_minor", 2200},
            {"remaining_meal_minor", 2000},
            {"remaining_tip_minor", 200},
            {"requires_correction", true},
            {"invoice_type", "R5"},
            {"allocations",
             nlohmann::ordered_json::array({advanceRefundAllocation("L1", "1", 1210, 210),
                                            advanceRefundAllocation("L2", "0.2", 290, 26)})},
            {"lines", nlohmann::ordered_json::array(
                          {advanceRefundCorrective(originals[0], "1", 1210, 210),
                           advanceRefundCorrective(originals[1], "0.2", 290, 26)})},
            {"tax_summaries",
             nlohmann::ordered_json::array(
                 {advanceRefundSummary(1000, 264, 26), advanceRefundSummary(2100, 1000, 210)})}}}};
}

}  // namespace pos::test
