// Settled rows of the six online command journals for the hand-run timing programs: none of
// them pending for the scope of `commandScope`.
#pragma once

#include <QString>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::bench {

// Rows from..to-1 in every journal, none of them pending for the scope.
inline void fillSettledOnlineCommands(pos::POSLocalDatabase& database, qint64 from, qint64 to,
                                      const QString& commandScope) {
  // The scope is captured by value, so the task holds its own copy, and the call waits here until
  // the rows are written.
  pos::test::awaitTask(database.run([from, to, commandScope](pos::PosSqlConnection& c) {
    // One transaction spans the whole range; without it SQLite would commit every insert
    // separately. IMMEDIATE takes the write lock before the first insert.
    c.execute("BEGIN IMMEDIATE");
    for (qint64 i = from; i < to; ++i) {
      const QString key = QStringLiteral("k-%1").arg(i);
      // The row number as 64 hex digits, zero-padded: 255 becomes 62 zeros and "ff". Each recovery
      // row so gets a scope of its own instead of `commandScope`.
      const QString otherScope = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
      c.execute("INSERT INTO pos_submission_recoveries VALUES (?, ?, 'owner', 'sealed')",
                {otherScope, key});
      // Kept apart by scope too: the number inside the scope text starts at 100 for row 0.
      c.execute("INSERT INTO pos_shift_commands VALUES (?, ?, 'close', 9, '{}')",
                {QStringLiteral(R"(["https://pos.example.com",5,%1,"S1"])").arg(i + 100), key});
      // From here on the rows do belong to `commandScope`, so what settles them is
      // `acknowledged_at`, set one second after `created_at`. Using the row number as `order_id`
      // gives each row a different order.
      c.execute(
          "INSERT INTO pos_collection_commands (command_key, scope_key, order_id, bill_id, "
          "shift_id, method_id, method_code, method_name, method_provider, method_online, "
          "amount_minor, currency, created_at, acknowledged_at) VALUES (?, ?, ?, 70, 9, 1, "
          "'cash', 'Cash', 'manual', 0, 1250, 'EUR', 1700000000, 1700000001)",
          {key, commandScope, i});
      c.execute(
          "INSERT INTO pos_refund_commands (command_key, scope_key, order_id, payment_id, "
          "shift_id, amount_minor, currency, reason, action, created_at, acknowledged_at) VALUES "
          "(?, ?, ?, 88, 9, 1000, 'EUR', '', 'create', 1700000000, 1700000001)",
          {key, commandScope, i});
      c.execute(
          "INSERT INTO pos_bill_merge_commands (command_key, scope_key, order_id, "
          "target_bill_id, source_bill_ids_json, shift_id, reason, created_at, acknowledged_at) "
          "VALUES (?, ?, ?, 17, '[23]', 9, 'r', 1700000000, 1700000001)",
          {key, commandScope, i});
      c.execute(
          "INSERT INTO pos_bill_adjustment_commands (command_key, scope_key, order_id, bill_id, "
          "command_json, created_at, acknowledged_at) VALUES (?, ?, ?, 345, '{}', 1700000000, "
          "1700000001)",
          {key, commandScope, i});
    }
    // Keys depend on the row number alone, so a further call on the same database needs a range
    // that does not overlap this one.
    c.execute("COMMIT");
  }));
}

}  // namespace pos::bench
