// The secure key-value store: credentials and recovery keys, never kept in the clear.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace pos {

// Every write and delete has been read back from storage before it completes; failures are
// PosStateError or PosFormatError with fixed English texts, which never hold a value.
class PosSecureStore {
 public:
  virtual ~PosSecureStore() = default;

  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  virtual QCoro::Task<> remove(QString key) = 0;
  virtual QCoro::Task<bool> containsKey(QString key) = 0;
};

}  // namespace pos
