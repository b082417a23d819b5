// A prepaid order taken back in part: the order of the double order fixture (two paellas at
// EUR 12.50 with 10 % tax and a water at EUR 4.00, EUR 29.00 in all) paid in advance, one paella
// then voided (EUR 16.50 remain). The advances are F2s of the order's invoice lines.
#pragma once

#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_final_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_double_order_fixture.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

// A ULID text of the fixtures: a fixed stem, a letter and three digits.
inline std::string adjustmentUlid(char kind, int number) {
  std::string text = "01JAQZ000000000000000" + std::string(1, kind);
  const std::string digits = std::to_string(number);
  return text + std::string(4 - digits.size(), '0') + digits;
}

// An F2 advance of the given invoice lines, paid without tip; its document, summaries and tax
// lines follow from the lines.
inline Json adjustmentAdvance(int number, const Json& lines, Json refunds = Json::array()) {
  qint64 total = 0;
  qint64 tax = 0;
  std::map<qint64, std::pair<qint64, qint64>> groups;
  Json taxLines = Json::array();
  for (const Json& line : lines) {
    const qint64 amount = line.at("amount_minor").get<qint64>();
    const qint64 lineTax = line.at("tax_minor").get<qint64>();
    const qint64 rate = line.at("tax_rate_basis_points").get<qint64>();
    total += amount;
    tax += lineTax;
    groups[rate].first += amount - lineTax;
    groups[rate].second += lineTax;
    taxLines.push_back(Json{{"line_key", line.at("line_key")},
                            {"tax_class_code", "vat:" + std::to_string(rate)},
                            {"rate_basis_points", rate},
                            {"treatment", line.at("tax_treatment_code")},
                            {"total_minor", amount},
                            {"tax_minor", lineTax}});
  }
  Json summaries = Json::array();
  for (const auto& [rate, group] : groups) {
    summaries.push_back(finalSummary(rate, group.first, group.second));
  }
  const std::string documentNo = adjustmentUlid('D', number);
  Json document = finalDocumentFixture(documentNo.c_str(), total - tax, tax);
  document["document_number_text"] = "T1-2025-" + std::to_string(100 + number);
  return {{"payment",
           {{"payment_no", adjustmentUlid('P', number)},
            {"currency", "EUR"},
            {"amount_minor", total},
            {"tip_amount_minor", 0}}},
          {"original_document", std::move(document)},
          {"original_invoice", finalInvoiceFixture(lines)},
          {"original_tax_summaries", std::move(summaries)},
          {"original_tax_lines", std::move(taxLines)},
          {"refunds", std::move(refunds)}};
}

// The order's two lines: paella (two portions) and water.
inline Json adjustmentPaella(qint64 amount, qint64 tax, const char* quantity) {
  return cashAdvanceInvoiceLine("L1", "Paella", amount, tax, 1000, quantity);
}
inline Json adjustmentWater(qint64 amount, const char* quantity) {
  Json line = cashAdvanceInvoiceLine("L2", "Agua", amount, 0, 0, quantity);
  line["tax_treatment_code"] = "zero";
  return line;
}

// The whole order paid by one advance.
inline Json adjustmentFullAdvance(int number = 1) {
  return adjustmentAdvance(
      number, Json::array({adjustmentPaella(2500, 227, "2"), adjustmentWater(400, "1")}));
}

inline Json adjustmentTipRefund(int number) {
  return {{"refund_no", "R-" + std::to_string(number)},
          {"occurred_at_utc", "2025-01-01T10:02:00Z"},
          {"meal_amount_minor", 0},
          {"tip_amount_minor", 0},
          {"correction_document", nullptr},
          {"correction_invoice", nullptr},
          {"correction_tax_summaries", Json::array()}};
}

// A request whose chain is only its shape, for calls that never reach a core.
inline FiscalPrepaidConsumptionAdjustmentSnapshot adjustmentBareSnapshot() {
  const Json chain{{"version", 1},
                   {"order_no", "O-1"},
                   {"bill_no", "B-1"},
                   {"shift_no", "S-1"},
                   {"authorities", Json::array()},
                   {"create", Json::object()},
                   {"history", Json::array()}};
  const Json command{{"version", 1},
                     {"operation_key", "op-void-2"},
                     {"operation_type", "order.void_item"},
                     {"authority_index", 1},
                     {"occurred_at_utc", "2025-01-01T10:05:00Z"},
                     {"expected_revision", 1},
                     {"expected_content_sha256", std::string(64, 'a')},
                     {"void_lines", Json::array()},
                     {"reason", "Guest request"}};
  return FiscalPrepaidConsumptionAdjustmentSnapshot(Json::array({adjustmentFullAdvance()}),
                                                    Json{{"chain", chain}, {"command", command}});
}

struct AdjustmentFixture {
  OrdersFixture order;
  FiscalCoreDouble core;
  Json chain;
  QString created;

  AdjustmentFixture() : chain(order.chain()) {
    created = awaitTask(core.rebuildOfflineOrderMutationState(chain)).contentDigest();
  }
  // The order of other selection lines.
  explicit AdjustmentFixture(Json items) {
    order.selection["items"] = std::move(items);
    chain = order.chain();
    created = awaitTask(core.rebuildOfflineOrderMutationState(chain)).contentDigest();
  }

  // One paella of the creation voided on revision `revision` of content `digest`.
  Json voidCommand(qint64 revision, const QString& digest) const {
    return {{"version", 1},
            {"operation_key", "op-void-2"},
            {"operation_type", "order.void_item"},
            {"authority_index", 1},
            {"occurred_at_utc", "2025-01-01T10:05:00Z"},
            {"expected_revision", revision},
            {"expected_content_sha256", fiscalUtf8(digest)},
            {"void_lines", Json::array({Json{{"source_operation_key", kOrdersCreateKey},
                                             {"line_key", "L1"},
                                             {"quantity", 1}}})},
            {"reason", "Guest request"}};
  }

  Json mutation() const { return {{"chain", chain}, {"command", voidCommand(1, created)}}; }

  // {advances, mutation}, so a table can change any of them.
  Json request(Json advances = Json::array({adjustmentFullAdvance()})) const {
    return {{"advances", std::move(advances)}, {"mutation", mutation()}};
  }

  static FiscalPrepaidConsumptionAdjustmentSnapshot snapshotOf(const Json& request) {
    return FiscalPrepaidConsumptionAdjustmentSnapshot(request.at("advances"),
                                                      request.at("mutation"));
  }

  // The double's answer text to a request.
  QString answerOf(const Json& request) {
    return fiscalOrderedJson(readFiscalJson(
        awaitTask(core.preparePrepaidConsumptionAdjustment(snapshotOf(request))).encoded()));
  }
};

}  // namespace pos::test
