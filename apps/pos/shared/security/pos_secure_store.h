// The secure key-value store: credentials and recovery keys, never kept in the clear.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace pos {

// Where the key that opens the store lies, for the settings and support screens: in a keyring
// of the system, or in an owner-only file beside the user's configuration (no keyring
// answered). Unknown until the store's first use.
enum class PosSecureStoreKeyLocation { unknown, keyring, file };

// Key and value pairs, in the order given.
using PosSecureStoreEntries = QList<QPair<QString, QString>>;

// Every write and delete has been read back from storage before it completes; failures are
// PosStateError or PosFormatError with fixed English texts, which never hold a value.
class PosSecureStore {
 public:
  virtual ~PosSecureStore() = default;

  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  virtual QCoro::Task<> remove(QString key) = 0;
  virtual QCoro::Task<bool> containsKey(QString key) = 0;
  virtual PosSecureStoreKeyLocation keyLocation() const = 0;

  // Several entries changed in one write of storage and read back once before it completes.
  // These defaults go entry by entry.
  virtual QCoro::Task<> writeAll(PosSecureStoreEntries entries);
  // One value or nothing per key, in the order of the keys, from one read of storage.
  virtual QCoro::Task<QList<std::optional<QString>>> readAll(QStringList keys);
  virtual QCoro::Task<> removeAll(QStringList keys);
};

}  // namespace pos
