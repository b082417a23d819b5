// Adjustments of prepaid consumption.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// The request of a prepaid consumption adjustment.
class FiscalPrepaidConsumptionAdjustmentSnapshot {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalPrepaidConsumptionAdjustmentSnapshot(QString encoded)
      : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

// The core's plan of a prepaid consumption adjustment.
class FiscalPrepaidConsumptionAdjustmentPlan {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalPrepaidConsumptionAdjustmentPlan(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

}  // namespace pos
