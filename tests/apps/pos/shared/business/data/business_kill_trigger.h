// The SIGKILL children's stop inside an open transaction: a temporary trigger whose statement
// reports the file and waits to be killed, right after the write it follows.
#pragma once

#include <sqlite3.h>

#include <QString>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/support/test_helper.h"

namespace pos::test {

inline void businessKillHere(sqlite3_context* context, int, sqlite3_value**) {
  awaitFiscalKill(*static_cast<const QString*>(sqlite3_user_data(context)));
}

// `file` must outlive the child; `when` is the trigger's timing and event, such as "AFTER UPDATE
// ON pos_cash_delivery_actions".
inline void armBusinessKillTrigger(POSLocalDatabase& database, const QString* file,
                                   const QString& when) {
  auto arm = [file, when](PosSqlConnection& c) {
    sqlite3_create_function_v2(c.handle(), "business_kill_here", 0, SQLITE_UTF8,
                               const_cast<QString*>(file), businessKillHere, nullptr, nullptr,
                               nullptr);
    c.execute(QStringLiteral("CREATE TEMP TRIGGER business_kill ") + when +
              QStringLiteral(" BEGIN SELECT business_kill_here(); END"));
  };
  awaitTask(posOnQueueWorker(database, arm));
}

}  // namespace pos::test
