// The refund legs of a prepaid consumption adjustment as documents: each leg's request and
// journal facts, the envelope and index read back from a journalled leg, the plan the core
// authenticates again from the retained intent, and the leg's refund taken from that plan.
// May call: the frame only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"

namespace pos {

class OriginalPrepaidConsumptionAdjustmentRefunds : private LocalBusinessFacet {
 public:
  explicit OriginalPrepaidConsumptionAdjustmentRefunds(LocalBusinessFrame& frame)
      : LocalBusinessFacet(frame) {}

  // The sixteen request members of leg `index`, in their order, from the arguments alone; the
  // request fingerprint of the leg covers them.
  static nlohmann::ordered_json prepaidAdjustmentRefundRequest(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const FiscalCashPrepaymentRefundProjection& projection, qint64 index);
  // The leg's journal facts: the request, then the eight members of the advance, the plan and
  // the marker binding the intent.
  static nlohmann::ordered_json prepaidAdjustmentRefundFacts(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const OriginalCashPrepaymentRefundSource& source,
      const FiscalCashPrepaymentRefundProjection& projection,
      const nlohmann::ordered_json& request);
  // The journalled leg taken apart (PosStateError "Exact signed24 consumption reduction refund
  // required", "Exact original refund intent marker required").
  static OriginalPrepaidAdjustmentRefundEnvelope prepaidAdjustmentRefundEnvelope(
      const POSBusinessOperation& operation);
  // The leg index the facts record once the marker binds this intent, and the expected one when
  // given (PosStateError "Original refund lost its unchanged retained T0", "Exact recorded refund
  // index required").
  static qint64 prepaidAdjustmentRefundIndex(
      const OriginalPrepaidAdjustmentRefundEnvelope& envelope,
      const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const std::optional<OriginalPrepaidConsumptionAdjustmentIntent>& expectedIntent =
          std::nullopt);
  // The core's plan from the intent's snapshot, canonically the retained one (PosStateError
  // "Retained original T0 is not the sole authenticated plan").
  QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan> prepaidAdjustmentActualPlan(
      OriginalPrepaidConsumptionAdjustmentIntent intent);
  // Leg `index`'s refund from the plan entry, bound by the strict decoder to the advance and the
  // refunds made of it before the adjustment. No core call.
  static FiscalCashPrepaymentRefundProjection prepaidAdjustmentProjectionFromActualPlan(
      const LocalFiscalScope& scope, const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const FiscalPrepaidConsumptionAdjustmentPlan& plan, qint64 index);
  // The leg's refund from the plan the core authenticates again.
  QCoro::Task<FiscalCashPrepaymentRefundProjection> prepaidAdjustmentExactRefundPlan(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 index);
};

}  // namespace pos
