// Proof of a lost adjustment write: the service's receipt is believed only when it repeats
// the request fingerprint and the original key hash that the terminal recomputes itself.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/checkout/domain/bill_adjustment_values.h"

namespace pos {

// The original key hash: SHA-256 hex of "settlement_bill.adjust", a line feed and the key.
QString billAdjustmentOriginalKeyHash(const QString& idempotencyKey);

// SHA-256 hex of "POST\n/v2/settlement-bills/:bill_id/adjustments\n" and
// restaurant|bill|type|amount|reason|expected_total_minor|expected total.
QString billAdjustmentRequestFingerprint(qint64 restaurantId, const BillAdjustmentCommand& command);

// The adjusted bill, or PosFormatError "Original adjustment is not proven" /
// "Original adjustment receipt contradicts bill".
CheckoutBill verifyBillAdjustmentReceipt(const nlohmann::ordered_json& answer,
                                         const BillAdjustmentCommand& command,
                                         const RefundCommandContext& context);
// PosFormatError "Original adjustment stop is not proven" unless the stop is proven.
void verifyBillAdjustmentStop(const nlohmann::ordered_json& answer,
                              const BillAdjustmentCommand& command,
                              const RefundCommandContext& context);

// The checks the checkout repository runs on lookup and stop answers, and on the query and
// unrecorded stop of a damaged record.
class BillAdjustmentReceipts : public BillAdjustmentReceiptVerifier {
 public:
  CheckoutBill verifyReceipt(const nlohmann::ordered_json& answer,
                             const BillAdjustmentCommand& command,
                             const RefundCommandContext& context) const override;
  void verifyStop(const nlohmann::ordered_json& answer, const BillAdjustmentCommand& command,
                  const RefundCommandContext& context) const override;
  std::shared_ptr<const BillAdjustmentReconciliationEvidence> verifyReconciliationEvidence(
      const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference& reference,
      const RefundCommandContext& context, const QString& currency) const override;
  std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence> verifyUnrecordedStopEvidence(
      const nlohmann::ordered_json& answer, const BillAdjustmentReconciliationReference& reference,
      const RefundCommandContext& context) const override;
};

}  // namespace pos
