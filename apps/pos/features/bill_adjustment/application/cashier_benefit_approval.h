// What the bill adjustment asks of a manager's approval. The approval dialog belongs to the
// cashier's dialogs; screens hand in the function that opens it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace pos {

enum class CashierBenefitOperation { billAdjustment };

struct CashierBenefitApprovalRequest {
  CashierBenefitOperation operation = CashierBenefitOperation::billAdjustment;
  QString kind;        // "bill_adjustment"
  QString targetType;  // "settlement_bill"
  qint64 targetId = 0;
  qint64 amountMinor = 0;
  QString currency;
  QString reason;
  std::optional<QString> discountLimitExplanation;  // none for bill adjustments
};

// The approval token, or none when no manager approved.
using CashierBenefitApprove =
    std::function<QCoro::Task<std::optional<QString>>(CashierBenefitApprovalRequest request)>;

}  // namespace pos
