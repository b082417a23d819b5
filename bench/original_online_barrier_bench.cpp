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
#include "bench/bench_recovery_journal.h"
#include "bench/bench_stats.h"
#include "bench/online_command_fill.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::test::awaitTask;

const QString kSubmissionScope = QString(64, QLatin1Char('a'));
const QString kCommandScope = QString(64, QLatin1Char('b'));

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  auto database = pos::bench::openBenchDatabase(dir);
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
    pos::bench::fillSettledOnlineCommands(*database, filled, size.rows, kCommandScope);
    filled = size.rows;
    const auto first = std::chrono::steady_clock::now();
    awaitTask(barrier.ensureClear(scope));  // the first check reads every row
    std::printf("%-46s %7.3f ms\n", "  the first check",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first)
                    .count());
    const double median = pos::bench::timedMedian(size.label, size.runs,
                                                  [&] { awaitTask(barrier.ensureClear(scope)); });
    qint64 written = filled;
    const double guarded = pos::bench::timedMedian("  after a row of its own", size.runs, [&] {
      pos::bench::fillSettledOnlineCommands(*database, written, written + 1, kCommandScope);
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
