// The verified source of an original cash invoice replacement.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// The request of an original cash invoice replacement source.
class FiscalOriginalCashInvoiceReplacementSnapshot {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalOriginalCashInvoiceReplacementSnapshot(QString encoded)
      : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

// The replacement source the core verified.
class FiscalOriginalCashInvoiceReplacementSource {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalOriginalCashInvoiceReplacementSource(QString encoded)
      : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

}  // namespace pos
