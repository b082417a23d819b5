/*
 * Keeps one JSON object per scope in the store, under a key made of a fixed prefix and the scope's
 * hash. save() builds on read(), so text that is not a JSON object is replaced by the next save.
 */
#include "apps/pos/shared/features/pos_feature_cache_repository.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/features/pos_feature_cache_store.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {

QString POSFeatureCacheRepository::keyFor(const POSFeatureScope& scope) {
  return QString::fromLatin1(kKeyPrefix) + scope.key();
}

QCoro::Task<nlohmann::ordered_json> POSFeatureCacheRepository::read(POSFeatureScope scope) {
  const std::optional<QString> text = co_await store_.getString(keyFor(scope));
  if (!text) co_return nlohmann::ordered_json::object();
  std::optional<nlohmann::ordered_json> decoded = posParseJson(text->toUtf8());
  if (!decoded || !decoded->is_object()) co_return nlohmann::ordered_json::object();
  co_return std::move(*decoded);
}

QCoro::Task<> POSFeatureCacheRepository::save(POSFeatureScope scope,
                                              std::optional<POSOptionalFeatures> features,
                                              std::optional<POSChannelAvailability> channels) {
  // This read and the write below are separate suspensions: of two overlapping saves for one
  // scope, the later write could drop the other's part. Callers must run them one after another,
  // as drainWrites() does.
  nlohmann::ordered_json stored = co_await read(scope);
  if (features) stored["optional_features"] = features->toJson();
  if (channels) stored["channel_availability"] = channels->toJson();
  co_await store_.setString(keyFor(scope), QString::fromStdString(posCompactJson(stored)));
}

}  // namespace pos
