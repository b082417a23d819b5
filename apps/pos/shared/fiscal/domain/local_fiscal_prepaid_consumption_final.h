// The final consumption invoice of a prepaid order whose consumption was adjusted: the request
// the core prepares it from, resting on the adjustment, its plan checked once more, the refunds
// actually paid and documented for it and the completion instant.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"

namespace pos {

// The largest canonical precise final financial input, in UTF-8 bytes.
inline constexpr qint64 kFiscalPreciseFinalInputBudget = 262144;

// The request {version 1, adjustment, refunds, completed_at_utc, issue_timezone} of the final
// invoice of an adjusted prepaid order, kept as its canonical JSON (budget 4194304 bytes) beside
// the canonical text of the adjustment plan it was checked against. Each actual refund has
// exactly refund_no, occurred_at_utc, meal_amount_minor, tip_amount_minor, correction_document
// (kept in its canonical form), correction_invoice and correction_tax_summaries; its
// occurred_at_utc is kept as given.
class FiscalPrepaidConsumptionFinalSnapshot {
 public:
  // One advance refunded by one actual refund (adjustments of protocol version 1). In order:
  // the plan decoder's errors, the plan decoded again against `adjustment`; PosFormatError
  // "Exact precise final fields required" for a refund of another key set; "Exact actual-R
  // finite final source required" unless one advance, either without earlier refunds and a zero
  // final or with one earlier refund and a final above 0, one refund entry of a required refund
  // above 0, a UTC completion of whole milliseconds, the advance document's zone, and a meal
  // equal to the required refund without tip; "Actual R must precede fulfillment" for a refund
  // instant without zone, with a microsecond part or after the completion; PosStateError
  // "Invalid local fiscal reference" for the refund number; the canonical document's errors; the
  // canonical writer's.
  FiscalPrepaidConsumptionFinalSnapshot(
      const nlohmann::ordered_json& refund,
      const FiscalPrepaidConsumptionAdjustmentSnapshot& adjustment,
      const FiscalPrepaidConsumptionAdjustmentPlan& plan, const FiscalInstant& completedAt,
      const QString& issueTimezone);

  // Several advances, one actual refund per refund entry of the plan, in its order (adjustments
  // of protocol version 2). In order: the plan decoder's errors; PosFormatError "Exact complete
  // multi-advance zero final required" unless 2 to 1000 advances, either without earlier refunds
  // and a zero final or two advances with one earlier refund on the first and a final above 0,
  // as many refunds (1 to 1000) as refund entries, a required refund of at least 1 and a UTC
  // completion of whole milliseconds; "Exact actual UTC millisecond required" for the void's
  // instant; per advance "Unchanged complete original advances required", per earlier refund
  // "Exact precise final fields required", "Exact actual UTC millisecond required", the canonical
  // document's errors, "Invalid local fiscal reference", "Exact original prior B06 identity/time
  // required" and "Original B06 changed its original identity"; per actual refund the same shape
  // errors, "Ordered actual exact R differs from sole plan" and "Actual R changed immutable
  // original identity"; the canonical writer's; then preciseOriginalLineKeys' errors, and
  // PosStateError "Fiscal snapshot exceeds budget" for a precise final financial input beyond
  // kFiscalPreciseFinalInputBudget. The input is built only to prove that it fits.
  static FiscalPrepaidConsumptionFinalSnapshot multiple(
      const nlohmann::ordered_json& refunds,
      const FiscalPrepaidConsumptionAdjustmentSnapshot& adjustment,
      const FiscalPrepaidConsumptionAdjustmentPlan& plan, const FiscalInstant& completedAt,
      const QString& issueTimezone);

  // The request object, decoded afresh.
  nlohmann::ordered_json values() const;
  // The request text the core receives.
  const QString& encoded() const { return encoded_; }
  // The canonical text of the adjustment plan the request was checked against.
  const QString& planText() const { return plan_; }

 private:
  FiscalPrepaidConsumptionFinalSnapshot(QString encoded, QString plan)
      : encoded_(std::move(encoded)), plan_(std::move(plan)) {}

  QString encoded_;
  QString plan_;
};

// Which line of the order before the void survives it, and under which key: the only order the
// several-advance final knows has two items before the void and one after it, whose line then
// carries its kept key ("mut:" and the first 48 digits of the fingerprint of
// [source_operation_key, line_key]).
struct FiscalPreciseLineKeyMapping {
  QString keptLineKey;
  QString beforeLineKey;
};

// The mapping of the plan's two sources. PosFormatError "Finite prior-B06 source roots required"
// unless revisions 1 and 2, two items and then one, and no packaging; per item before the void
// PosStateError "Invalid local fiscal reference", "Exact original root identity required" for a
// line key that is no text or empty, "Ambiguous original root identity" for a root met twice or a
// line key without tax line; for the item after it "Invalid local fiscal reference" and "Kept root
// lost its original mutation identity"; the canonical writer's within the default budget.
FiscalPreciseLineKeyMapping preciseOriginalLineKeys(
    const FiscalOriginalOrderPrepaymentSource& before,
    const FiscalOriginalOrderPrepaymentSource& after);

// The precise final financial input, its keys in their written order: from the final request
// object (`values`), the adjustment request it holds, the plan and the mapping. Checks nothing
// itself; the canonical writer's and the fingerprint's errors.
nlohmann::ordered_json preciseFinalFinancialInput(
    const nlohmann::ordered_json& values, const nlohmann::ordered_json& adjustmentRequest,
    const FiscalPrepaidConsumptionAdjustmentPlan& plan, const FiscalPreciseLineKeyMapping& mapping);

}  // namespace pos
