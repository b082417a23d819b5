/*
 * Passes both cache operations on to the terminal's preferences and finishes when they do.
 */
#include "apps/pos/features/profile/data/pos_preferences_feature_cache_store.h"

#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

QCoro::Task<std::optional<QString>> PosPreferencesFeatureCacheStore::getString(QString key) {
  // The coroutine holds its own reference, so the store lives through the wait even if this object
  // is destroyed.
  const std::shared_ptr<POSPreferencesStore> preferences = preferences_;
  co_return co_await preferences->getString(std::move(key));
}

QCoro::Task<> PosPreferencesFeatureCacheStore::setString(QString key, QString value) {
  const std::shared_ptr<POSPreferencesStore> preferences = preferences_;
  co_await preferences->setString(std::move(key), std::move(value));
}

}  // namespace pos
