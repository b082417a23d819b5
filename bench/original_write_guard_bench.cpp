// Hand-run timings of the runtime's guarded write with an empty body: the binding read, the
// currency checks and the online command barrier twice, all inside one write transaction, over
// 10^4 and 10^5 settled rows in each online command journal and in the business journal. The
// guard reads the binding and what the barrier keeps with the connection, never the history, so
// its time must not grow with the rows. Median and 95th percentile; the growth between sizes.
#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace {

using namespace pos;
using namespace pos::test;

// Rows from..to-1 in every online journal, none of them pending for the runtime's scope.
void fillSettledCommands(POSLocalDatabase& database, qint64 from, qint64 to) {
  const QString commandScope = OriginalBusinessRuntimeFactory::kCommandScope;
  auto work = [from, to, commandScope](PosSqlConnection& c) {
    for (qint64 i = from; i < to; ++i) {
      const QString key = QStringLiteral("k-%1").arg(i);
      const QString otherScope = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
      c.execute("INSERT INTO pos_submission_recoveries VALUES (?, ?, 'owner', 'sealed')",
                {otherScope, key});
      c.execute("INSERT INTO pos_shift_commands VALUES (?, ?, 'close', 9, '{}')",
                {QStringLiteral(R"(["https://pos.example.com",5,%1,"S1"])").arg(i + 100), key});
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
  };
  awaitTask(database.writeTransaction(work));
}

QCoro::Task<void> emptyGuardedBody(LocalBusinessRepository&, PosTransaction&) { co_return; }

double guardedWriteMillis(qint64 rows) {
  OriginalRuntimeJournal journal;
  fillSettledCommands(*journal.world().database, 0, rows);
  pos::bench::fillBusinessJournal(journal, rows, 0, mutationJournalMillis(1));
  OriginalBusinessRuntimeFactory factory(journal);
  const auto runtime = factory.make();
  auto body = [](LocalBusinessRepository& business, PosTransaction& transaction) {
    return emptyGuardedBody(business, transaction);
  };
  awaitTask(runtime->write({}, body));  // the barrier's first full read
  const std::string size = std::to_string(rows) + " rows per journal";
  pos::bench::timedMedian(("  binding alone, " + size).c_str(), 100,
                          [&] { awaitTask(runtime->binding()); });
  pos::bench::timedMedian(("  barrier alone, " + size).c_str(), 100,
                          [&] { awaitTask(runtime->ensureOnlineClear()); });
  return pos::bench::timedMedian(("guarded write, " + size).c_str(), 200,
                                 [&] { awaitTask(runtime->write({}, body)); });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double small = guardedWriteMillis(10000);
  const double large = guardedWriteMillis(100000);
  std::printf("  growth from 10^4 to 10^5 rows: %.2fx (flat: under 1.5x)\n", large / small);
  return 0;
}
