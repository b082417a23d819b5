// The fiscal core double's prepaid consumption adjustments: the answer text it generates, which
// the double then reads with the terminal's own decoder, as it reads canned ones.
//
// preparePrepaidConsumptionAdjustment: the before source of the request's chain and the void
// command (with pricing_basis "original_line_allocations_v1" when the before draft carries
// pricing adjustments) planned by the double's order mutation planner; the after source of the
// chain with that command in its history; then, while the advances still hold more than the
// order after the void costs, one meal-only refund per advance in request order, planned by the
// double's advance refund planner, for at most what that advance still holds; with
// adjustmentRefundBeyondNeed set, that much more is refunded in all. The final plan
// repeats every after tax line above 0 and takes each advance's remaining pair back on one
// deduction line against the first of them. The source fingerprint is the SHA-256 of the request
// text. Whatever the double cannot plan (an advance whose remaining tax outlives its net, nothing
// consumed to deduct from) fails loudly.
//
// preparePrepaidConsumptionFinal: the final projection of the kept request and plan texts. A
// final plan of total 0 is a zero-balance completion {version 1, currency, source_total_minor and
// source_tax_minor of the order after the void, applied_minor, applied_tax_minor,
// payment_basis_snapshot}; above 0 the final plan's lines are summed per line key, and each key
// left above 0 is a line of the residual invoice (the after invoice's line with that money) under
// the after invoice's issuer address, with its line source, tax summaries by ascending rate and
// the facts of a receipt dated as captureIssueTime dates the completion in the issue time zone.
// The plan's already_invoiced_minor is the final plan's; the source fingerprint is the SHA-256 of
// the request text.
#pragma once

#include <QString>

#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

QString fiscalDoublePrepaidConsumptionAdjustment(
    const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot,
    const FiscalDoubleOrderPlanner& planner, qint64 refundBeyondNeed = 0);
QString fiscalDoublePrepaidConsumptionFinal(const FiscalPrepaidConsumptionFinalSnapshot& snapshot);

}  // namespace pos::test
