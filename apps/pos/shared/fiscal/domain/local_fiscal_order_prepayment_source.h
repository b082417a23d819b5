// The prepayment tax source of an original order.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// The core's prepayment tax source of an order.
class FiscalOriginalOrderPrepaymentSource {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalOriginalOrderPrepaymentSource(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

}  // namespace pos
