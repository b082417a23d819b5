// The plain preferences store: one JSON file of typed entries in the application-support
// folder, replaced atomically on every write.
#pragma once

#include <memory>

#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

class SharedPreferencesPOSStore : public POSPreferencesStore {
 public:
  // Over an explicit file; its folder must exist.
  explicit SharedPreferencesPOSStore(QString filePath);

  // The store of the terminal: "pos_preferences.json" in the application-support folder.
  // Throws PosStateError when that folder cannot be made.
  static std::shared_ptr<SharedPreferencesPOSStore> open();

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

  const QString& filePath() const { return filePath_; }

  // One typed entry as the file holds it; exposed for the implementation file only.
  struct Entry;

 private:
  std::optional<Entry> read(const QString& key) const;
  void write(const QString& key, const std::optional<Entry>& entry);

  QString filePath_;
};

// The application-wide store, made on first use and never replaced during the run.
// Throws PosStateError when the store cannot be made.
std::shared_ptr<POSPreferencesStore> posPreferencesStoreProvider();

}  // namespace pos
