// The files the journal benchmarks open in their temporary folder: the local database, and the
// recovery cipher over a secure store.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "apps/pos/shared/security/recovery_cipher.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::bench {

struct BenchRecoveryJournal {
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<RecoveryCipher> cipher;
};

inline std::shared_ptr<POSLocalDatabase> openBenchDatabase(const QTemporaryDir& dir) {
  return std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
}

// `insert(connection, i)` for each i from `from` up to `to`, in one transaction.
template <typename Insert>
void fillInOneTransaction(POSLocalDatabase& database, qint64 from, qint64 to, Insert insert) {
  test::awaitTask(database.run([from, to, insert](PosSqlConnection& c) {
    c.execute("BEGIN IMMEDIATE");
    for (qint64 i = from; i < to; ++i) insert(c, i);
    c.execute("COMMIT");
  }));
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
