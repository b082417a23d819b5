// The last known switches per terminal scope, kept in the preferences store.
#pragma once

#include <QCoroTask>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/features/pos_feature_scope.h"
#include "apps/pos/shared/features/pos_optional_features.h"

namespace pos {

class PosFeatureCacheStore;

class POSFeatureCacheRepository {
 public:
  static constexpr const char* kKeyPrefix = "quorvane.pos.optional_features.v1.";

  // The store must outlive the repository.
  explicit POSFeatureCacheRepository(PosFeatureCacheStore& store) : store_(store) {}

  static QString keyFor(const POSFeatureScope& scope);

  // The stored object; an empty object when absent or not a JSON object. Errors
  // of the store itself reach the caller.
  QCoro::Task<nlohmann::ordered_json> read(POSFeatureScope scope);
  // Replaces the given parts and keeps every other member of the stored object.
  QCoro::Task<> save(POSFeatureScope scope, std::optional<POSOptionalFeatures> features,
                     std::optional<POSChannelAvailability> channels);

 private:
  PosFeatureCacheStore& store_;
};

}  // namespace pos
