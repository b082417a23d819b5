/*
 * Keeps a map of request ids to confirmation keys as one JSON text in the preferences, under a
 * name made from restaurant and terminal. Changing a single key means loading the whole map,
 * editing it and writing it back, so the public methods that change it hold a process-wide lock
 * from before the load until after the write. A new key is handed out only after it was read back
 * from the store.
 */
#include "apps/pos/features/manual_transfer/data/manual_transfer_confirm_keys.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/data/pos_identity_write_lock.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

namespace {

// One for every instance: controllers of successive sessions may overlap on the same entry.
PosIdentityWriteLock& confirmKeysLock() {
  // Created on first use and shared by all instances, also those for other terminals.
  static PosIdentityWriteLock lock;
  return lock;
}

}  // namespace

ManualTransferConfirmKeys::ManualTransferConfirmKeys(
    std::shared_ptr<POSPreferencesStore> preferences, qint64 restaurantId, qint64 terminalId)
    : preferences_(std::move(preferences)), name_(preferenceKey(restaurantId, terminalId)) {}

QString ManualTransferConfirmKeys::preferenceKey(qint64 restaurantId, qint64 terminalId) {
  return QStringLiteral("pos.manual_transfer.confirm_keys.r%1.t%2")
      .arg(restaurantId)
      .arg(terminalId);
}

QCoro::Task<QMap<qint64, QString>> ManualTransferConfirmKeys::load() {
  if (!preferences_) co_return QMap<qint64, QString>();
  const std::optional<QString> stored = co_await preferences_->getString(name_);
  if (!stored) co_return QMap<qint64, QString>();
  co_return decode(*stored);
}

QMap<qint64, QString> ManualTransferConfirmKeys::decode(const QString& stored) {
  QMap<qint64, QString> keys;
  const auto json = posParseJson(stored.toUtf8());
  if (!json || !json->is_object()) return keys;
  for (const auto& [id, key] : json->items()) {
    bool ok = false;
    // Ids are compared as numbers once parsed, so "7" and "07" fall on one entry and the one read
    // later stays.
    const qint64 requestId = fromUtf8String(id).toLongLong(&ok);
    if (!ok || requestId <= 0 || !key.is_string()) continue;
    const QString text = fromUtf8String(key.get<std::string>());
    if (!text.isEmpty()) keys.insert(requestId, text);
  }
  if (!keys.isEmpty()) posNoteAccepted("ManualTransferConfirmKeys.decode", stored);
  return keys;
}

// Expects a store and the lock, both of which its callers have checked or taken. An empty map
// removes the preference instead of leaving an empty object behind.
QCoro::Task<> ManualTransferConfirmKeys::write(QMap<qint64, QString> keys) {
  if (keys.isEmpty()) {
    co_await preferences_->remove(name_);
    co_return;
  }
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (auto it = keys.cbegin(); it != keys.cend(); ++it)
    json[toUtf8String(QString::number(it.key()))] = toUtf8String(it.value());
  co_await preferences_->setString(name_, fromUtf8String(posCompactJson(json)));
}

// Runs with the lock already held by the caller and does not take it itself. The second load is
// what proves the key was kept, since the write reports no result.
QCoro::Task<bool> ManualTransferConfirmKeys::putHeld(qint64 requestId, QString key) {
  QMap<qint64, QString> keys = co_await load();
  keys.insert(requestId, key);
  co_await write(std::move(keys));
  const QMap<qint64, QString> back = co_await load();
  co_return back.value(requestId) == key;
}

QCoro::Task<QString> ManualTransferConfirmKeys::keyFor(qint64 requestId,
                                                       std::function<QString()> mint) {
  if (!preferences_) co_return QString();
  auto acquiring = confirmKeysLock().acquire();
  // Held until the coroutine returns, so it covers the load, the minting and the write. If two
  // calls for request 12 overlap, the second waits, then finds the first one's key and returns it
  // without minting.
  const auto hold = co_await acquiring;
  const QMap<qint64, QString> kept = co_await load();
  const QString stored = kept.value(requestId);
  if (!stored.isEmpty()) co_return stored;
  const QString key = mint ? mint() : QString();
  // No key was made, so nothing is stored and the caller gets the same empty answer as for a
  // failed store.
  if (key.isEmpty()) co_return QString();
  auto putting = putHeld(requestId, key);
  const bool put = co_await putting;
  co_return put ? key : QString();
}

QCoro::Task<bool> ManualTransferConfirmKeys::put(qint64 requestId, QString key) {
  if (!preferences_) co_return false;
  auto acquiring = confirmKeysLock().acquire();
  const auto hold = co_await acquiring;
  auto putting = putHeld(requestId, key);
  const bool put = co_await putting;
  co_return put;
}

QCoro::Task<> ManualTransferConfirmKeys::remove(qint64 requestId) {
  if (!preferences_) co_return;
  auto acquiring = confirmKeysLock().acquire();
  const auto hold = co_await acquiring;
  QMap<qint64, QString> keys = co_await load();
  // Without an entry for the request the stored text is left untouched.
  if (!keys.remove(requestId)) co_return;
  co_await write(std::move(keys));
}

}  // namespace pos
