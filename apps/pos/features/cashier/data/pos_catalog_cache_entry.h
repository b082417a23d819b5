// The last menus and tables answer of one catalogue context, as the terminal keeps it.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

// Which catalogue a cache entry belongs to.
struct POSCatalogCacheContext {
  qint64 restaurantId = 0;
  QString langCode;
  QString orderType;
  qint64 areaId = 0;

  // "quorvane.pos.catalog.v1.r12.es.dine_in.a0"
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
  // The answers as received; shared, never changed.
  std::shared_ptr<const nlohmann::ordered_json> menus;
  std::shared_ptr<const nlohmann::ordered_json> tables;

  POSCatalogCacheContext context() const { return {restaurantId, langCode, orderType, areaId}; }

  // The nine keys in their stored order; the time with milliseconds ("Z" for UTC) or null.
  nlohmann::ordered_json toJson() const;
  // Nothing unless "menus" and "tables" are objects; throws PosFormatError when a present
  // key holds another JSON type.
  // The menus and tables are moved out of `json`, not copied.
  static std::optional<POSCatalogCacheEntry> fromJson(nlohmann::ordered_json json);

  // The snapshot names this entry's positive version and non-empty context key. Throws
  // PosFormatError when either is of another JSON type.
  bool matchesSnapshot(const nlohmann::ordered_json& snapshot) const;
};

}  // namespace pos
