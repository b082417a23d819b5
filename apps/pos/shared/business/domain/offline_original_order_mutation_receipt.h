// The service's final receipt of an uploaded order mutation (items added or voided, an unpaid
// order cancelled, a discount, a gift), or of the first whole-line reduction of a prepaid order.
// It maps every line of the order to its order item and may carry 25,700 of them in 8 MiB.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/business/domain/original_record_rules.h"

namespace pos {

inline constexpr qint64 kOriginalMutationReceiptBudget = 8388608;
inline constexpr size_t kOriginalMutationMaxLineSources = 25700;

class OfflineOriginalOrderMutationReceipt {
 public:
  // The answer about the mutation with `operationKey`, checked in a fixed order; the first failing
  // check decides. A reference of another kind than text is a PosTypeError.
  static OfflineOriginalOrderMutationReceipt fromResponse(const nlohmann::ordered_json& answer,
                                                          const QString& operationKey);
  // PosTypeError for a stored JSON text that is not an object; PosStateError "Original mutation
  // stored receipt changed" unless it is exactly the canonical text of what fromResponse accepts.
  static OfflineOriginalOrderMutationReceipt fromStored(const QString& stored,
                                                        const QString& operationKey);

  // Under the contract of a prepaid order's reduction.
  bool consumptionAdjustment() const { return consumptionAdjustment_; }
  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const;

 private:
  OfflineOriginalOrderMutationReceipt(const nlohmann::ordered_json& accepted,
                                      bool consumptionAdjustment)
      : form_(accepted, kOriginalMutationReceiptBudget),
        consumptionAdjustment_(consumptionAdjustment) {}
  OriginalCanonicalForm form_;
  bool consumptionAdjustment_;
};

}  // namespace pos
