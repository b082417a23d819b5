// The idempotency keys of transfer confirmations that have not been settled, kept in the
// preferences so that a confirmation whose answer was lost is sent under the same key after a
// restart. One entry per request id of one restaurant and terminal. Every change runs under
// one lock of the process: the entry is one stored text that each change reads and writes
// whole, and a store may finish its reads and writes on a later turn.
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pos {

class POSPreferencesStore;

class ManualTransferConfirmKeys {
 public:
  ManualTransferConfirmKeys(std::shared_ptr<POSPreferencesStore> preferences, qint64 restaurantId,
                            qint64 terminalId);

  // "pos.manual_transfer.confirm_keys.r<restaurant>.t<terminal>".
  static QString preferenceKey(qint64 restaurantId, qint64 terminalId);

  // Request id -> key; a stored value that is not a JSON object of texts reads as empty.
  QCoro::Task<QMap<qint64, QString>> load();
  // The stored value as load reads it: entries whose id is no positive integer or whose key is
  // no text or empty are left out.
  static QMap<qint64, QString> decode(const QString& stored);
  // The key a confirmation of the request goes out under: the stored one, else a key from
  // `mint`, stored and read back before it is handed out. Empty when the store did not keep
  // it. Two confirmations of one request that overlap get the same key.
  QCoro::Task<QString> keyFor(qint64 requestId, std::function<QString()> mint);
  // Stores the key and reads it back; false when the store did not keep it.
  QCoro::Task<bool> put(qint64 requestId, QString key);
  QCoro::Task<> remove(qint64 requestId);

 private:
  QCoro::Task<> write(QMap<qint64, QString> keys);
  QCoro::Task<bool> putHeld(qint64 requestId, QString key);

  std::shared_ptr<POSPreferencesStore> preferences_;
  QString name_;
};

}  // namespace pos
