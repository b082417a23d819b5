// The files the journal benchmarks open in their temporary folder: the local database, and the
// recovery cipher over a secure store.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"

namespace pos::bench {

struct BenchRecoveryJournal {
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<RecoveryCipher> cipher;
};

inline std::shared_ptr<POSLocalDatabase> openBenchDatabase(const QTemporaryDir& dir) {
  return std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
}

inline BenchRecoveryJournal openBenchRecoveryJournal(const QTemporaryDir& dir) {
  auto database = openBenchDatabase(dir);
  QDir(dir.path()).mkpath("keys");
  PosFileSecureStore::Options options;
  options.storePath = dir.filePath("secure_store.bin");
  options.keyPath = dir.filePath("keys/secure_store.key");
  return {std::move(database), openRecoveryCipher(std::make_shared<PosFileSecureStore>(options))};
}

}  // namespace pos::bench
