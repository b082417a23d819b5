/*
 * Keeps one preset key in the preferences store and never returns one that
 * isSupportedCashierSkinKey rejects: loading replaces a missing or unknown value, and saving
 * checks itself by reading the value back.
 */
#include "apps/pos/features/appearance/data/theme_repository.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {

ThemeRepository::ThemeRepository(std::shared_ptr<POSPreferencesStore> store, QString terminalScope,
                                 QString staffScope)
    : store_(std::move(store)),
      key_(QStringLiteral("quorvane.pos.theme.") + terminalScope + u'.' + staffScope) {}

QCoro::Task<QString> ThemeRepository::loadThemeKey() const {
  // Both coroutines copy what they need before their first co_await, so neither touches the object
  // after resuming, even if it is gone by then.
  auto store = store_;
  const QString key = key_;
  const std::optional<QString> stored = co_await store->getString(key);
  if (stored && isSupportedCashierSkinKey(*stored)) co_return *stored;
  const QString fallback = QString::fromLatin1(kDefaultCashierSkinKey);
  // If this write throws, the whole load throws and the fallback is not returned.
  co_await store->setString(key, fallback);
  co_return fallback;
}

QCoro::Task<> ThemeRepository::saveThemeKey(QString skinKey) const {
  auto store = store_;
  const QString key = key_;
  const QString value =
      isSupportedCashierSkinKey(skinKey) ? skinKey : QString::fromLatin1(kDefaultCashierSkinKey);
  co_await store->setString(key, value);
  const std::optional<QString> back = co_await store->getString(key);
  if (!back || *back != value)
    throw PosStateError(QStringLiteral("The skin could not be read back after saving."));
}

}  // namespace pos
