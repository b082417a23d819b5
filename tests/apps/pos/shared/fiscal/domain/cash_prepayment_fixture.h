// A valid cash advance request: EUR 15.00 paid at 2025-03-01 12:30 UTC in Madrid against an order
// of paella (EUR 12.10 at 21 %) and wine (EUR 10.00 at a reduced 10 %), no earlier advance.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment.h"

namespace pos::test {

// Describes one order in two forms, invoice JSON and typed tax lines, and wraps them with a fixed
// payment into a cash advance snapshot. The plan carries the tax lines and the snapshot adds the
// invoice, so both forms must keep the same keys, amounts and taxes. The line builder and the
// order builders also serve the final settlement and refund fixtures, where a changed figure would
// show up too.
inline const FiscalInstant kCashAdvancePaidAt =
    FiscalInstant::utc(1740832200000000);  // 2025-03-01T12:30:00Z
inline const char* const kCashAdvancePaymentNo = "01JAQZ0000000000000000PAY1";

// An invoice line of an order or of an advance invoice, its tax included in the amount.
inline nlohmann::ordered_json cashAdvanceInvoiceLine(const char* key, const char* description,
                                                     qint64 amount, qint64 tax, qint64 rate,
                                                     const char* quantity = "1") {
  // The net is derived, which also holds for negative lines: 290 - 26 = 264, and -290 + 26 = -264.
  // The quantity is text, so parts such as "0.29" are written exactly.
  return {{"line_key", key},
          {"description", description},
          {"quantity", quantity},
          {"amount_minor", amount},
          {"taxable_amount_minor", amount - tax},
          {"tax_minor", tax},
          {"tax_rate_basis_points", rate},
          {"tax_treatment_code", "standard"},
          {"currency", "EUR"}};
}

inline nlohmann::ordered_json cashAdvanceSourceInvoice() {
  return {{"version", 1},
          {"issuer_address_snapshot", {{"line1", "Calle Mayor 1"}, {"city", "Madrid"}}},
          {"lines",
           nlohmann::ordered_json::array({cashAdvanceInvoiceLine("L1", "Paella", 1210, 210, 2100),
                                          cashAdvanceInvoiceLine("L2", "Vino", 1000, 91, 1000)})}};
}

// Tax is contained in the gross: 1210 * 2100 / 12100 = 210 exactly, and 1000 * 1000 / 11000 =
// 90.9, rounded to 91.
inline std::vector<FiscalPrepaymentTaxLine> cashAdvanceSourceLines() {
  return {FiscalPrepaymentTaxLine(QStringLiteral("L1"), QStringLiteral("vat:2100"), 2100,
                                  QStringLiteral("standard"), 1210, 210),
          FiscalPrepaymentTaxLine(QStringLiteral("L2"), QStringLiteral("vat:1000"), 1000,
                                  QStringLiteral("reduced"), 1000, 91)};
}

// The default 1500 stays below the order's 2210, and an empty prior list makes this the first
// advance.
inline FiscalPrepaymentSnapshot cashAdvancePlanRequest(
    qint64 amount = 1500, std::vector<FiscalPrepaymentPriorInvoice> prior = {}) {
  return FiscalPrepaymentSnapshot(QStringLiteral("test"), amount, std::move(prior),
                                  cashAdvanceSourceLines());
}

// Only the plan can be varied; zone, time, payment number and invoice stay fixed, so a custom plan
// should still describe the same order.
inline FiscalCashPrepaymentSnapshot cashAdvanceSnapshot(
    FiscalPrepaymentSnapshot plan = cashAdvancePlanRequest()) {
  return FiscalCashPrepaymentSnapshot(QStringLiteral("Europe/Madrid"), kCashAdvancePaidAt,
                                      QString::fromLatin1(kCashAdvancePaymentNo), std::move(plan),
                                      cashAdvanceSourceInvoice());
}

}  // namespace pos::test
