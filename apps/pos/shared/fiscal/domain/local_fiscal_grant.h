// The grant expectation the terminal hands to the core, and the grant the core verified.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// The expected facts of a grant: scope, staff number, request nonce, boot count and elapsed
// milliseconds.
class FiscalGrantExpectation {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalGrantExpectation(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

// A signed offline grant as the core verified it.
class FiscalVerifiedGrant {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalVerifiedGrant(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

}  // namespace pos
