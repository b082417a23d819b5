// The application of a prepaid consumption adjustment as documents: its request facts, the cash
// delivery action documents of its refund legs, and the check that only the order's initial
// pricing precedes it.
// May call: the frame only.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"

namespace pos {

class OriginalPrepaidConsumptionAdjustmentApplication : private LocalBusinessFacet {
 public:
  explicit OriginalPrepaidConsumptionAdjustmentApplication(LocalBusinessFrame& frame)
      : LocalBusinessFacet(frame) {}

  // The eight request facts of the application, in their order; its request fingerprint and
  // journal facts start from them.
  static nlohmann::ordered_json prepaidAdjustmentApplyRequest(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent);
  // The canonical nine-key document of one leg's cash delivery action.
  static QString prepaidAdjustmentAction(const OriginalCashDeliveryAction& action);
  // The delivery document of all legs: a version-1 intent's single leg document, else the list
  // of the legs' documents as texts, in leg order (PosStateError "Complete original cash
  // delivery set required" unless one delivered leg per refund command).
  static QString prepaidAdjustmentActions(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const std::vector<OriginalPrepaidAdjustmentRefundMember>& delivered);
  // PosStateError "Only the complete initial pricing prefix may precede T2" unless every
  // mutation of the content is a discount or a gift and the revision counts exactly them.
  static void requireInitialPrepaidPricingPrefix(const FiscalOriginalOrderContent& content);
};

}  // namespace pos
