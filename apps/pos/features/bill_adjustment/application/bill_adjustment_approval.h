// What the bill adjustment asks of a manager's approval. The approval dialog belongs to the
// cashier's dialogs; screens hand in the function that opens it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace pos {

struct BillAdjustmentApprovalRequest {
  QString approvalType;  // "bill_adjustment"
  QString targetType;    // "settlement_bill"
  qint64 targetId = 0;
  qint64 amountMinor = 0;
  QString currency;  // upper case
  QString reason;
};

// The approval token, or none when no manager approved.
using BillAdjustmentApprove =
    std::function<QCoro::Task<std::optional<QString>>(BillAdjustmentApprovalRequest request)>;

}  // namespace pos
