// What the ticket's submission asks of a manager's approval. The approval dialog belongs to the
// cashier's dialogs; screens hand in the function that opens it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_benefit_submission.h"

namespace pos {

// The approval token, or none when no manager approved.
using CashierBenefitApprove =
    std::function<QCoro::Task<std::optional<QString>>(CashierBenefitApprovalRequest request)>;

}  // namespace pos
