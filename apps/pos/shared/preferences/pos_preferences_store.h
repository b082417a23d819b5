// Small settings and caches that survive a restart, reached through one narrow interface so
// that a guarded variant can stand in for the plain store.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace pos {

// Values keep their type: a value read with another type's getter is absent.
class POSPreferencesStore {
 public:
  virtual ~POSPreferencesStore() = default;

  virtual QCoro::Task<std::optional<QString>> getString(QString key) = 0;
  virtual QCoro::Task<> setString(QString key, QString value) = 0;
  virtual QCoro::Task<std::optional<bool>> getBool(QString key) = 0;
  virtual QCoro::Task<> setBool(QString key, bool value) = 0;
  virtual QCoro::Task<std::optional<qint64>> getInt(QString key) = 0;
  virtual QCoro::Task<> setInt(QString key, qint64 value) = 0;
  virtual QCoro::Task<> remove(QString key) = 0;

  virtual QCoro::Task<std::optional<double>> getDouble(QString key) = 0;
  virtual QCoro::Task<> setDouble(QString key, double value) = 0;
  virtual QCoro::Task<std::optional<QStringList>> getStringList(QString key) = 0;
  virtual QCoro::Task<> setStringList(QString key, QStringList value) = 0;
};

}  // namespace pos
