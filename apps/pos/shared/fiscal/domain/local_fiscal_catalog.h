// The catalogue context, the verified catalogue and the order draft the core priced from it.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// Order type, language code, area and rule version of a catalogue verification.
class FiscalCatalogContext {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalCatalogContext(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

// A signed catalogue as the core verified it, with its grant and context.
class FiscalVerifiedCatalog {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalVerifiedCatalog(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

// An order the core priced from a verified catalogue.
class FiscalCatalogOrderDraft {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalCatalogOrderDraft(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

}  // namespace pos
