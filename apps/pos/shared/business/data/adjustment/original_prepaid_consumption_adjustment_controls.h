// The kept control row of a prepaid consumption adjustment and the read of the intent it holds,
// with which every later step of the adjustment starts.
// May call: the frame only.
#pragma once

#include <optional>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class OriginalPrepaidConsumptionAdjustmentControls : private LocalBusinessFacet {
 public:
  explicit OriginalPrepaidConsumptionAdjustmentControls(LocalBusinessFrame& frame)
      : LocalBusinessFacet(frame) {}

  // The control row's dedupe key: the scope's fingerprint and that of {operation_key}.
  static QString prepaidAdjustmentDedupe(const LocalFiscalScope& scope,
                                         const QString& operationKey);
  // The current employee's retained intent of the adjustment operation, or none without a
  // control row. Every column of the row must be what the preparation wrote (PosStateError
  // "Retained prepaid adjustment control changed"); an open row must not have been touched since
  // (PosStateError "Prepared original control was changed"). The decoder's format errors pass
  // through. One transaction (a savepoint of the caller's); writes nothing.
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntent(LocalFiscalScope scope, QString operationKey,
                                         PosTransaction* transaction = nullptr);
};

}  // namespace pos
