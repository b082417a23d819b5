// The identity of the native fiscal implementation.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// What the native core says about its own release.
class FiscalConsumerIdentity {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalConsumerIdentity(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

}  // namespace pos
