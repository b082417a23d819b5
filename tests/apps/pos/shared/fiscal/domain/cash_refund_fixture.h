// Valid cash refund requests over the F2 T1-2025-000001 of the replacement fixture (L1 EUR 7.70
// and L2 EUR 3.30 at 10 %, paid with a EUR 0.50 tip), for tables that change one thing at a time.
#pragma once

#include <nlohmann/json.hpp>

#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"

namespace pos::test {

inline nlohmann::ordered_json cashRefundPaymentFixture() {
  return {{"payment_no", "01JAQZ0000000000000000PAY1"},
          {"currency", "EUR"},
          {"amount_minor", 1150},
          {"tip_amount_minor", 50}};
}

// The quote of L1 and the whole tip.
inline nlohmann::ordered_json cashRefundQuoteFixture() {
  const nlohmann::ordered_json request = replacementRequestFixture();
  return {{"version", 1},
          {"currency", "EUR"},
          {"payment", cashRefundPaymentFixture()},
          {"original_document", request["original_document"]},
          {"original_invoice", request["original_invoice"]},
          {"original_tax_summaries", request["original_tax_summaries"]},
          {"previous", nlohmann::ordered_json::array()},
          {"selections", {{{"line_key", "L1"}, {"quantity", "1"}}}},
          {"tip_amount_minor", 50}};
}

// The plan request of that refund: L1 for EUR 7.70 and the tip.
inline nlohmann::ordered_json cashRefundPlanFixture() {
  nlohmann::ordered_json refund = cashRefundQuoteFixture();
  refund["selections"] = {{{"line_key", "L1"}, {"quantity", "1"}, {"amount_minor", 770}}};
  refund["meal_amount_minor"] = 770;
  return refund;
}

// The F3 that replaced the F2 for Ana García, as issued.
inline nlohmann::ordered_json refundReplacementF3Fixture() {
  nlohmann::ordered_json document = replacementRequestFixture()["original_document"];
  const nlohmann::ordered_json planned = replacementPlanFixture()["document"];
  document["fiscal_document_no"] = "FD-2";
  document["document_number_text"] = "F3-2025-000001";
  document["document_type"] = "invoice";
  document["fiscal_record_hash"] = std::string(64, 'B');
  document["issued_at"] = "2025-03-02T09:00:00.000Z";
  document["issued_date_snapshot"] = "2025-03-02";
  for (const char* key :
       {"provider_invoice_type_snapshot", "recipient_name", "recipient_identifier_type",
        "recipient_identifier", "recipient_identifier_country", "recipient_address_snapshot",
        "replaced_documents"}) {
    document[key] = planned[key];
  }
  return document;
}

// The R5 of the refund of L1, prepared from its plan.
inline nlohmann::ordered_json refundReplacementR5Fixture() {
  nlohmann::ordered_json document = replacementRequestFixture()["original_document"];
  document["fiscal_document_no"] = "FD-3";
  document["document_number_text"] = "R5-2025-000001";
  document["document_type"] = "credit_note";
  document["provider_invoice_type_snapshot"] = "R5";
  document["fiscal_record_hash"] = std::string(64, 'C');
  document["subtotal_minor"] = -700;
  document["tax_minor"] = -70;
  document["total_minor"] = -770;
  document["issued_at"] = "2025-03-03T09:00:00.000Z";
  document["issued_date_snapshot"] = "2025-03-03";
  document["rectification_method_snapshot"] = "differences";
  document["rectification_reason_code"] = "refund_or_price_change";
  return document;
}

inline nlohmann::ordered_json refundReplacementR5InvoiceFixture() {
  nlohmann::ordered_json line = replacementLineFixture("L1", -770, -70);
  line["quantity"] = "-1";
  return {{"version", 1},
          {"issuer_address_snapshot", replacementInvoiceFixture()["issuer_address_snapshot"]},
          {"lines", nlohmann::ordered_json::array({line})}};
}

inline nlohmann::ordered_json refundReplacementR5SummariesFixture() {
  return nlohmann::ordered_json::array({{{"tax_rate_basis_points", 1000},
                                         {"taxable_amount_minor", -700},
                                         {"tax_minor", -70},
                                         {"currency", "EUR"}}});
}

// The refund of L1 and the tip after the F2 was replaced: the issued F3 and the prepared R5.
inline nlohmann::ordered_json refundReplacementFixture() {
  return {{"version", 1},
          {"refund", cashRefundPlanFixture()},
          {"replacement_document", refundReplacementF3Fixture()},
          {"replacement_invoice", replacementInvoiceFixture()},
          {"replacement_tax_summaries", replacementTaxSummariesFixture()},
          {"correction_document", refundReplacementR5Fixture()},
          {"correction_invoice", refundReplacementR5InvoiceFixture()},
          {"correction_tax_summaries", refundReplacementR5SummariesFixture()}};
}

// The same refund of the tip alone: no meal part, no R5.
inline nlohmann::ordered_json tipOnlyRefundReplacementFixture() {
  nlohmann::ordered_json request = refundReplacementFixture();
  request["refund"]["selections"] = nlohmann::ordered_json::array();
  request["refund"]["meal_amount_minor"] = 0;
  request["correction_document"] = nullptr;
  request["correction_invoice"] = nullptr;
  request["correction_tax_summaries"] = nlohmann::ordered_json::array();
  return request;
}

}  // namespace pos::test
