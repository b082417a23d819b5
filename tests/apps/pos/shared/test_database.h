// The local database a test keeps in its temporary folder.
#pragma once

#include <QTemporaryDir>
#include <memory>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos::test {

inline std::shared_ptr<POSLocalDatabase> openTestDatabase(const QTemporaryDir& dir) {
  return std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
}

}  // namespace pos::test
