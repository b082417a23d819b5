// The preferences the session writes, with every write fenced by a test of whether the
// session that started it is still the current one.
#pragma once

#include <functional>
#include <memory>

#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

class GuardedIdentityPreferences : public POSPreferencesStore {
 public:
  GuardedIdentityPreferences(std::shared_ptr<POSPreferencesStore> inner,
                             std::function<bool()> canWrite);

  QCoro::Task<std::optional<QString>> getString(QString key) override;
  QCoro::Task<> setString(QString key, QString value) override;
  QCoro::Task<std::optional<bool>> getBool(QString key) override;
  QCoro::Task<> setBool(QString key, bool value) override;
  QCoro::Task<std::optional<qint64>> getInt(QString key) override;
  QCoro::Task<> setInt(QString key, qint64 value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<std::optional<double>> getDouble(QString key) override;
  QCoro::Task<> setDouble(QString key, double value) override;
  QCoro::Task<std::optional<QStringList>> getStringList(QString key) override;
  QCoro::Task<> setStringList(QString key, QStringList value) override;

 private:
  // Throws PosStateError "Local identity operation changed" when writing is no longer allowed.
  void check() const;

  std::shared_ptr<POSPreferencesStore> inner_;
  std::function<bool()> canWrite_;
};

}  // namespace pos
