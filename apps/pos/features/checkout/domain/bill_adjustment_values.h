// What checkout sends and checks of a bill adjustment. The command, its journal and the proof
// of its receipts belong to the bill adjustment area, which supplies the checks behind
// BillAdjustmentReceiptVerifier and defines the two evidence types.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"

namespace pos {

// A damaged adjustment record, named by what it still proves.
struct BillAdjustmentReconciliationReference {
  QString scopeKey;
  QString idempotencyKey;
  qint64 billId = 0;
};

class BillAdjustmentReconciliationEvidence;
class BillAdjustmentUnrecordedStopEvidence;

// Each check throws a format error with a fixed English text when the answer proves nothing.
class BillAdjustmentReceiptVerifier {
 public:
  virtual ~BillAdjustmentReceiptVerifier() = default;
  // The adjusted bill, when the answer proves the command.
  virtual CheckoutBill verifyReceipt(const nlohmann::ordered_json& answer,
                                     const BillAdjustmentCommand& command,
                                     const RefundCommandContext& context) const = 0;
  virtual void verifyStop(const nlohmann::ordered_json& answer,
                          const BillAdjustmentCommand& command,
                          const RefundCommandContext& context) const = 0;
  virtual std::shared_ptr<const BillAdjustmentReconciliationEvidence> verifyReconciliationEvidence(
      const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference& reference,
      const RefundCommandContext& context, const QString& currency) const = 0;
  virtual std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence> verifyUnrecordedStopEvidence(
      const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference& reference,
      const RefundCommandContext& context) const = 0;
};

}  // namespace pos
