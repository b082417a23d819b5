// The preferences the session writes, with every write fenced by a test of whether the
// session that started it is still the current one.
#pragma once

#include <functional>
#include <memory>

#include "apps/pos/shared/preferences/forwarding_pos_preferences_store.h"

namespace pos {

// Reads pass straight through.
class GuardedIdentityPreferences : public ForwardingPOSPreferencesStore {
 public:
  GuardedIdentityPreferences(std::shared_ptr<POSPreferencesStore> inner,
                             std::function<bool()> canWrite);

  QCoro::Task<> setString(QString key, QString value) override;
  QCoro::Task<> setBool(QString key, bool value) override;
  QCoro::Task<> setInt(QString key, qint64 value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<> setDouble(QString key, double value) override;
  QCoro::Task<> setStringList(QString key, QStringList value) override;

 private:
  // Throws PosStateError "Local identity operation changed" when writing is no longer allowed.
  void check() const;

  std::function<bool()> canWrite_;
};

}  // namespace pos
