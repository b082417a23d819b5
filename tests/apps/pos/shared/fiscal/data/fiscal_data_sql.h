// Statements a fiscal data test runs on its database file directly, to put rows in place as
// their writers leave them or to read back what an operation wrote.
#pragma once

#include <QString>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

inline void fiscalDataSql(POSLocalDatabase& database, const QString& statement,
                          const std::vector<PosSqlValue>& args = {}) {
  auto work = [&](PosSqlConnection& c) { c.execute(statement, args); };
  awaitTask(posOnQueueWorker(database, work));
}

inline std::vector<PosResultRow> fiscalDataSelect(POSLocalDatabase& database,
                                                  const QString& statement,
                                                  const std::vector<PosSqlValue>& args = {}) {
  auto work = [&](PosSqlConnection& c) { return c.select(statement, args); };
  return awaitTask(posOnQueueWorker(database, work));
}

}  // namespace pos::test
