// Resolved rows of the collection journal as it leaves them, written in one transaction, for
// the hand-run timings that need a journal with history.
#pragma once

#include <QString>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::bench {

// Rows `from` .. `to` - 1 of the scope, for orders and bills numbered from the two bases.
inline void fillResolvedCollectionRows(POSLocalDatabase& database, const QString& scope,
                                       qint64 from, qint64 to, qint64 orderBase, qint64 billBase) {
  test::awaitTask(database.run([scope, from, to, orderBase, billBase](PosSqlConnection& c) {
    c.execute("BEGIN IMMEDIATE");
    for (qint64 i = from; i < to; ++i)
      c.execute(
          "INSERT INTO pos_collection_commands (command_key, scope_key, order_id, bill_id, "
          "shift_id, method_id, method_code, method_name, method_provider, method_online, "
          "amount_minor, currency, created_at, acknowledged_at) VALUES (?, ?, ?, ?, 9, 1, 'cash', "
          "'Cash', 'manual', 0, 1250, 'EUR', 1700000000, 1700000001)",
          {QStringLiteral("resolved-%1").arg(i), scope, orderBase + i, billBase + i});
    c.execute("COMMIT");
  }));
}

}  // namespace pos::bench
