/*
 * Builds the list operations from the single-entry ones, for stores that do not override them.
 * Each entry is awaited before the next begins, so an exception stops the loop and leaves the
 * entries before it changed.
 */
#include "apps/pos/shared/security/pos_secure_store.h"

namespace pos {

QCoro::Task<> PosSecureStore::writeAll(PosSecureStoreEntries entries) {
  for (const QPair<QString, QString>& entry : entries) {
    QCoro::Task<> writing = write(entry.first, entry.second);
    co_await writing;
  }
}

QCoro::Task<QList<std::optional<QString>>> PosSecureStore::readAll(QStringList keys) {
  QList<std::optional<QString>> values;
  for (const QString& key : keys) {
    QCoro::Task<std::optional<QString>> reading = read(key);
    std::optional<QString> value = co_await reading;
    values.append(std::move(value));
  }
  co_return values;
}

QCoro::Task<> PosSecureStore::removeAll(QStringList keys) {
  for (const QString& key : keys) {
    QCoro::Task<> removing = remove(key);
    co_await removing;
  }
}

}  // namespace pos
