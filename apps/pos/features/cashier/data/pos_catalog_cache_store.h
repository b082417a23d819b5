// Where the catalogue cache keeps its texts: one UTF-8 value per key.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

namespace pos {

class POSCatalogCacheStore {
 public:
  virtual ~POSCatalogCacheStore() = default;
  // The stored value, or nothing when the key has none. A failure of the store itself throws.
  virtual QCoro::Task<std::optional<QByteArray>> read(QString key) = 0;
  // Completes once the value is stored; a failure throws.
  virtual QCoro::Task<> write(QString key, QByteArray value) = 0;
};

}  // namespace pos
