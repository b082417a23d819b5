// Turns the draft's gifts and discounts into adjustments of the order the submission made,
// each on the new order item its line became, asking a manager when the service wants one.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

#include "apps/pos/features/cashier/application/cashier_benefit_states.h"

namespace pos {

class CashierController;

class CashierBenefitSubmissionRunner : public CashierBenefitSubmissionState {
 public:
  explicit CashierBenefitSubmissionRunner(CashierController& controller)
      : controller_(controller) {}

  QCoro::Task<QStringList> applyGiftLines(CashierBenefitSubmission submission) override;
  QCoro::Task<QStringList> applyDiscounts(CashierBenefitSubmission submission) override;

  // One benefit call: without a token first; on "APPROVAL_TOKEN_REQUIRED" a manager is asked
  // and the same call (same key) runs once more with the token.
  using BenefitCall = std::function<QCoro::Task<nlohmann::ordered_json>(QString approvalToken)>;
  static QCoro::Task<> runBenefitAdjustment(qint64 amountMinor, qint64 targetId, QString targetType,
                                            CashierBenefitOperation operation, QString reason,
                                            QString currency,
                                            CashierBenefitApprovalCallback approval,
                                            BenefitCall call);

 private:
  CashierController& controller_;
};

}  // namespace pos
