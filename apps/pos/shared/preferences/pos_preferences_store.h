// Small settings and caches that survive a restart, reached through one narrow interface so
// that a guarded variant can stand in for the plain store.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace pos {

// The store's calls, written once for the interface and every store: X(result, name,
// (parameters), (arguments)); the call's task completes with the result.
#define POS_PREFERENCES_STORE_CALLS(X)                               \
  X(std::optional<QString>, getString, (QString key), (key))         \
  X(void, setString, (QString key, QString value), (key, value))     \
  X(std::optional<bool>, getBool, (QString key), (key))              \
  X(void, setBool, (QString key, bool value), (key, value))          \
  X(std::optional<qint64>, getInt, (QString key), (key))             \
  X(void, setInt, (QString key, qint64 value), (key, value))         \
  X(void, remove, (QString key), (key))                              \
  X(std::optional<double>, getDouble, (QString key), (key))          \
  X(void, setDouble, (QString key, double value), (key, value))      \
  X(std::optional<QStringList>, getStringList, (QString key), (key)) \
  X(void, setStringList, (QString key, QStringList value), (key, value))

#define POS_PREFERENCES_STORE_PURE_CALL(Result, name, parameters, arguments) \
  virtual QCoro::Task<Result> name parameters = 0;
#define POS_PREFERENCES_STORE_OVERRIDE_CALL(Result, name, parameters, arguments) \
  QCoro::Task<Result> name parameters override;

// Values keep their type: a value read with another type's getter is absent.
class POSPreferencesStore {
 public:
  virtual ~POSPreferencesStore() = default;

  POS_PREFERENCES_STORE_CALLS(POS_PREFERENCES_STORE_PURE_CALL)
};

}  // namespace pos
