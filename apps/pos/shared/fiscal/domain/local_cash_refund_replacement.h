// The correction and negative replacement of a cash refund.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// The request of a refund correction with its replacement.
class FiscalCashRefundCorrectionReplacementSnapshot {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalCashRefundCorrectionReplacementSnapshot(QString encoded)
      : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

// The core's plan of a refund correction with its replacement.
class FiscalCashRefundCorrectionReplacementPlan {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalCashRefundCorrectionReplacementPlan(QString encoded)
      : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

}  // namespace pos
