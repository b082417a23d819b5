#include "apps/pos/features/cashier/data/pos_catalog_cache_entry.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;
using J = CashierJson;

}  // namespace

QString POSCatalogCacheContext::cacheKey() const {
  // Concatenated: the language and order type are outside text, never a format pattern.
  return QStringLiteral("quorvane.pos.catalog.v1.r") + QString::number(restaurantId) + u'.' +
         langCode + u'.' + orderType + QStringLiteral(".a") + QString::number(areaId);
}

Json POSCatalogCacheEntry::toJson() const {
  Json out = Json::object();
  out["restaurant_id"] = restaurantId;
  out["lang_code"] = langCode.toStdString();
  out["order_type"] = orderType.toStdString();
  out["area_id"] = areaId;
  out["catalog_version"] = catalogVersion;
  out["context_key"] = contextKey.toStdString();
  out["next_revalidate_at"] =
      nextRevalidateAt ? Json(posFormatIso8601(*nextRevalidateAt).toStdString()) : Json(nullptr);
  out["menus"] = menus ? *menus : Json::object();
  out["tables"] = tables ? *tables : Json::object();
  return out;
}

std::optional<POSCatalogCacheEntry> POSCatalogCacheEntry::fromJson(Json json) {
  const Json* menus = J::field(json, "menus");
  const Json* tables = J::field(json, "tables");
  if (!menus || !menus->is_object() || !tables || !tables->is_object()) return std::nullopt;
  POSCatalogCacheEntry entry;
  entry.restaurantId = J::integer(json, "restaurant_id");
  entry.langCode = J::text(json, "lang_code");
  entry.orderType = J::text(json, "order_type");
  entry.areaId = J::integer(json, "area_id");
  entry.catalogVersion = J::integer(json, "catalog_version");
  entry.contextKey = J::text(json, "context_key");
  if (const auto next = J::optionalText(json, "next_revalidate_at"))
    entry.nextRevalidateAt = posParseIso8601(*next);
  entry.menus = std::make_shared<const Json>(std::move(json["menus"]));
  entry.tables = std::make_shared<const Json>(std::move(json["tables"]));
  return entry;
}

bool POSCatalogCacheEntry::matchesSnapshot(const Json& snapshot) const {
  const qint64 version = J::integer(snapshot, "catalog_version");
  const QString key = J::text(snapshot, "context_key");
  return version > 0 && version == catalogVersion && !key.isEmpty() && key == contextKey;
}

}  // namespace pos
