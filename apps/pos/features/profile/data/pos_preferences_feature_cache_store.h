// The feature cache kept in the terminal's preferences.
#pragma once

#include <memory>

#include "apps/pos/shared/features/pos_feature_cache_store.h"

namespace pos {

// Lets the feature cache read and write through the preferences store behind its own interface.
// The store is shared rather than owned alone, and must not be null when either call is made.
class POSPreferencesStore;

class PosPreferencesFeatureCacheStore : public PosFeatureCacheStore {
 public:
  explicit PosPreferencesFeatureCacheStore(std::shared_ptr<POSPreferencesStore> preferences)
      : preferences_(std::move(preferences)) {}
  QCoro::Task<std::optional<QString>> getString(QString key) override;
  QCoro::Task<> setString(QString key, QString value) override;

 private:
  std::shared_ptr<POSPreferencesStore> preferences_;
};

}  // namespace pos
