#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"

#include "apps/pos/features/cashier/application/cashier_benefit_preview_state.h"
#include "apps/pos/features/cashier/application/cashier_benefit_submission_state.h"
#include "apps/pos/features/cashier/application/cashier_loaded_benefit_engine.h"

namespace pos {

CashierBenefitParts cashierBenefitParts(CashierController& controller) {
  CashierBenefitParts parts;
  parts.loadedBenefitRecovery = std::make_unique<CashierLoadedBenefitEngine>(controller);
  parts.benefits = std::make_unique<CashierBenefitPreviewState>(controller);
  parts.benefitSubmission = std::make_unique<CashierBenefitSubmissionRunner>(controller);
  return parts;
}

}  // namespace pos
