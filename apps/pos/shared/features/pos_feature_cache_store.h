// The part of the preferences store the feature cache needs: one text per key.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace pos {

class PosFeatureCacheStore {
 public:
  virtual ~PosFeatureCacheStore() = default;
  // The stored text, or nothing when the key is absent.
  virtual QCoro::Task<std::optional<QString>> getString(QString key) = 0;
  // Completes once the text is stored.
  virtual QCoro::Task<> setString(QString key, QString value) = 0;
};

}  // namespace pos
