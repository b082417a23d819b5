// The recovery grant of a cash delivery, as the core verified it.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// A signed recovery grant as the core verified it.
class CashDeliveryRecoveryGrant {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit CashDeliveryRecoveryGrant(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

}  // namespace pos
