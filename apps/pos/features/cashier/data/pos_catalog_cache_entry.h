// The last menus and tables answer of one catalogue context, as the terminal keeps it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_catalog.h"

namespace pos {

// Which catalogue a cache entry belongs to.
struct POSCatalogCacheContext {
  qint64 restaurantId = 0;
  QString langCode;
  QString orderType;
  qint64 areaId = 0;

  // "quorvane.pos.catalog.v2.r12.es.dine_in.a0"
  QString cacheKey() const;
  bool operator==(const POSCatalogCacheContext&) const = default;
};

struct POSCatalogCacheEntry {
  qint64 restaurantId = 0;
  QString langCode;
  QString orderType;
  qint64 areaId = 0;
  qint64 catalogVersion = 0;
  QString contextKey;
  std::optional<QDateTime> nextRevalidateAt;  // kept, drives nothing
  // The menus answer as mapped (no tables; the currency empty when no item names one), kept
  // instead of the answer's text so that a start reads it without parsing and mapping again.
  std::shared_ptr<const CashierCatalog> mappedMenus;
  // The tables answer as received; shared, never changed.
  std::shared_ptr<const nlohmann::ordered_json> tables;

  POSCatalogCacheContext context() const { return {restaurantId, langCode, orderType, areaId}; }

  // The stored form: a versioned binary frame of the fields above.
  QByteArray encode() const;
  // Nothing unless `bytes` is a whole frame of this form whose tables are a JSON object.
  static std::optional<POSCatalogCacheEntry> decode(const QByteArray& bytes);

  // The snapshot names this entry's positive version and non-empty context key. Throws
  // PosFormatError when either is of another JSON type.
  bool matchesSnapshot(const nlohmann::ordered_json& snapshot) const;
};

}  // namespace pos
