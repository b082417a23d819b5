// Hand-run timings of the online command barrier: one ensureClear over journals holding 10^3,
// 10^4 and 10^5 settled rows each (acknowledged commands of the scope, submissions and shifts of
// other terminals). The first check reads every row; the clean result is kept with the
// connection, so a later check reads only the rows the connection wrote since: after a check, and
// after a check and one guarded write of a row. Goal: under 5 ms at every size, flat. Median and
// 95th percentile; the growth between sizes.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>

#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::test::awaitTask;

const QString kSubmissionScope = QString(64, QLatin1Char('a'));
const QString kCommandScope = QString(64, QLatin1Char('b'));

// Rows from..to-1 in every journal, none of them pending for the scope.
void fillSettled(pos::POSLocalDatabase& database, qint64 from, qint64 to) {
  awaitTask(database.run([from, to](pos::PosSqlConnection& c) {
    c.execute("BEGIN IMMEDIATE");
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
          {key, kCommandScope, i});
      c.execute(
          "INSERT INTO pos_refund_commands (command_key, scope_key, order_id, payment_id, "
          "shift_id, amount_minor, currency, reason, action, created_at, acknowledged_at) VALUES "
          "(?, ?, ?, 88, 9, 1000, 'EUR', '', 'create', 1700000000, 1700000001)",
          {key, kCommandScope, i});
      c.execute(
          "INSERT INTO pos_bill_merge_commands (command_key, scope_key, order_id, "
          "target_bill_id, source_bill_ids_json, shift_id, reason, created_at, acknowledged_at) "
          "VALUES (?, ?, ?, 17, '[23]', 9, 'r', 1700000000, 1700000001)",
          {key, kCommandScope, i});
      c.execute(
          "INSERT INTO pos_bill_adjustment_commands (command_key, scope_key, order_id, bill_id, "
          "command_json, created_at, acknowledged_at) VALUES (?, ?, ?, 345, '{}', 1700000000, "
          "1700000001)",
          {key, kCommandScope, i});
    }
    c.execute("COMMIT");
  }));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  auto database = std::make_shared<pos::POSLocalDatabase>(
      pos::PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
  const pos::SqlOriginalOnlineCommandBarrier barrier(database);
  const pos::OriginalBusinessOnlineScope scope(kSubmissionScope, kCommandScope,
                                               QStringLiteral("https://pos.example.com"), 5, 7);

  const struct {
    qint64 rows;
    int runs;
    const char* label;
  } sizes[] = {{1000, 200, "ensureClear, 10^3 rows per journal"},
               {10000, 100, "ensureClear, 10^4 rows per journal"},
               {100000, 30, "ensureClear, 10^5 rows per journal"}};
  qint64 filled = 0;
  double previous = 0;
  for (const auto& size : sizes) {
    fillSettled(*database, filled, size.rows);
    filled = size.rows;
    const auto first = std::chrono::steady_clock::now();
    awaitTask(barrier.ensureClear(scope));  // the first check reads every row
    std::printf("%-46s %7.3f ms\n", "  the first check",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first)
                    .count());
    const double median = pos::bench::timedMedian(size.label, size.runs,
                                                  [&] { awaitTask(barrier.ensureClear(scope)); });
    qint64 written = filled;
    const double guarded =
        pos::bench::timedMedian("  after a row of its own", size.runs, [&] {
          fillSettled(*database, written, written + 1);
          ++written;
          awaitTask(barrier.ensureClear(scope));
        });
    filled = written;
    if (previous > 0) std::printf("  growth against the size before: %.2fx\n", median / previous);
    std::printf("  goal: under 5 ms: %s\n", median < 5.0 && guarded < 5.0 ? "met" : "not met");
    previous = median;
  }
  database->close();
  return 0;
}
