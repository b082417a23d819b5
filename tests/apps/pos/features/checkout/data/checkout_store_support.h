// The real stores of one terminal home in a temporary folder: the local database, the sealed
// secure store with its key file, and a vault that tells which recovery keys it holds.
#pragma once

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <memory>

#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"

namespace pos::test {

inline std::shared_ptr<PosFileSecureStore> homeSecureStore(const QDir& home) {
  home.mkpath(QStringLiteral("keys"));
  PosFileSecureStore::Options options;
  options.storePath = home.filePath("secure_store.bin");
  options.keyPath = home.filePath("keys/secure_store.key");
  return std::make_shared<PosFileSecureStore>(options);
}

// The platform vault, keeping the references it holds.
class CountingVault : public RecoveryKeyVault {
 public:
  explicit CountingVault(std::shared_ptr<PosSecureStore> store)
      : inner_(std::make_shared<PlatformRecoveryKeyVault>(std::move(store))) {}
  QCoro::Task<std::optional<QString>> read(QString keyReference) override {
    return inner_->read(keyReference);
  }
  QCoro::Task<> write(QString keyReference, QString base64Key) override {
    held_.insert(keyReference);
    return inner_->write(keyReference, base64Key);
  }
  QCoro::Task<> remove(QString keyReference) override {
    held_.remove(keyReference);
    return inner_->remove(keyReference);
  }
  const QSet<QString>& held() const { return held_; }

 private:
  std::shared_ptr<PlatformRecoveryKeyVault> inner_;
  QSet<QString> held_;
};

struct CheckoutHome {
  explicit CheckoutHome(const QString& path)
      : home(path),
        database(std::make_shared<POSLocalDatabase>(
            PosQueryExecutor::file(home.filePath("pos_local_queue.sqlite")))),
        secureStore(homeSecureStore(home)),
        vault(std::make_shared<CountingVault>(secureStore)),
        cipher(std::make_shared<NativeRecoveryCipher>(vault)),
        journal(std::make_shared<SqlCollectionCommandJournal>(database)),
        store(std::make_shared<CollectionRequestStore>(journal, cipher)) {}

  QDir home;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<PosFileSecureStore> secureStore;
  std::shared_ptr<CountingVault> vault;
  std::shared_ptr<NativeRecoveryCipher> cipher;
  std::shared_ptr<SqlCollectionCommandJournal> journal;
  std::shared_ptr<CollectionRequestStore> store;
};

}  // namespace pos::test

namespace pos::test {

// The i-th payment the crash helper prepares: its own order and bill.
inline CollectionCommand crashCommand(int i) {
  CollectionCommand command = billCommand(QStringLiteral("pos-payment-create-crash-%1").arg(i));
  command.orderId = 1000 + i;
  command.billId = 5000 + i;
  command.amountMinor = 100 + i;
  command.receivedAmountMinor = 100 + i;
  return command;
}

}  // namespace pos::test
