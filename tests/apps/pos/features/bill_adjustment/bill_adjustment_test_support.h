// Commands and contexts shared by the bill adjustment tests.
#pragma once

#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"

namespace pos::test {

// The default scope is built from 12 and 7, the numbers adjustmentContext() also defaults to, so a
// test that changes one should change the other.
inline BillAdjustmentCommand adjustmentCommand(
    const QString& key = QStringLiteral("pos-bill-adjust-345-abc"), qint64 orderId = 42,
    qint64 billId = 345, const QString& scope = testScope(12, 7)) {
  return BillAdjustmentCommand(adjustmentFields(key, orderId, billId, scope));
}

// Base URL and shift 9 are fixed; a test can vary the restaurant and the terminal.
inline RefundCommandContext adjustmentContext(qint64 restaurantId = 12, qint64 terminalId = 7) {
  return RefundCommandContext(QStringLiteral("https://api.example.test"), restaurantId, 9,
                              terminalId);
}

}  // namespace pos::test
