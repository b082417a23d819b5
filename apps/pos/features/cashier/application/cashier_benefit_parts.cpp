/*
 * Builds the benefit parts for one controller, handing each a reference to it; the caller receives
 * sole ownership through the returned struct.
 */
#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"

#include "apps/pos/features/cashier/application/cashier_benefit_preview_state.h"
#include "apps/pos/features/cashier/application/cashier_benefit_submission_state.h"
#include "apps/pos/features/cashier/application/cashier_loaded_benefit_engine.h"
#include "apps/pos/features/cashier/application/cashier_loaded_order_benefits.h"

namespace pos {

CashierBenefitParts cashierBenefitParts(CashierController& controller) {
  CashierBenefitParts parts;
  parts.loadedBenefitRecovery = std::make_unique<CashierLoadedBenefitEngine>(controller);
  // This is the part `cashierLoadedOrderPrices` casts; when it returns null, promotion codes on
  // loaded orders are refused.
  parts.loadedOrderBenefits = std::make_unique<CashierLoadedOrderBenefits>(controller);
  parts.benefits = std::make_unique<CashierBenefitPreviewState>(controller);
  parts.benefitSubmission = std::make_unique<CashierBenefitSubmissionRunner>(controller);
  return parts;
}

}  // namespace pos
