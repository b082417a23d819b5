// claimDue and summary() over a queue table of 10,000 and 100,000 rows (rows
// are never deleted, so the table grows for the life of the terminal).
// Run by hand: ./pos_local_queue_bench
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"
#include "bench/bench_wait.h"

namespace {

using pos::bench::runToEnd;

// Sorts its own copy, so the caller's samples keep their order. Needs at least one sample; 21 give
// index 10, the exact middle, while an even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns the medians in milliseconds, claimDue first. The directory is declared before the
// database and so outlives it.
std::pair<double, double> measure(int rows) {
  QTemporaryDir dir;
  pos::POSLocalDatabase db(pos::PosQueryExecutor::file(dir.filePath("q.sqlite")));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  pos::SqlPOSLocalQueueRepository repo(db, [now] { return now; });
  // Bulk fill: mostly finished rows, as on a terminal that has run for long.
  auto fill = [rows, &now](pos::PosSqlConnection& c) {
    // One transaction around the whole fill spares a commit per row.
    c.execute("BEGIN");
    // An hour back, plus at most 6 s per row below, so every row is already due at `now`.
    const qint64 t = now.toSecsSinceEpoch() - 3600;
    for (int i = 0; i < rows; ++i) {
      // One row in 50 is pending: 200 of 10,000. Of these, the 67 whose index also divides by 3
      // are print jobs, which leaves 133 sync actions to claim.
      const char* status = i % 50 == 0 ? "pending" : "succeeded";
      const char* type = i % 3 == 0 ? "print_job" : "sync_action";
      c.execute(
          "INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, "
          "available_at, created_at, updated_at, priority) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {QString(type), QString(status), QStringLiteral("k:%1").arg(i), t + i % 7, t, t,
           qint64(i % 5 * 10)});
    }
    c.execute("COMMIT");
    return 0;
  };
  runToEnd(pos::posOnQueueWorker(db, fill));
  std::vector<double> claims, summaries;
  for (int round = 0; round < 21; ++round) {
    QElapsedTimer timer;
    timer.start();
    // 21 rounds of 4 ask for at most 84 rows, fewer than the 133 pending, so the later rounds
    // still find work.
    runToEnd(repo.claimDue(4, now, pos::POSLocalQueueType::syncAction));
    claims.push_back(timer.nsecsElapsed() / 1e6);
    timer.restart();
    runToEnd(repo.summary());
    summaries.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::printf("%7d rows: claimDue(4) median %.3f ms, summary() median %.3f ms\n", rows,
              median(claims), median(summaries));
  return {median(claims), median(summaries)};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto small = measure(10000);
  const auto large = measure(100000);
  // Near 1x means the time does not depend on the table's size; 10x means it grows in step with
  // the rows.
  std::printf("growth from 10^4 to 10^5 rows: claimDue %.2fx, summary() %.2fx\n",
              large.first / small.first, large.second / small.second);
  return 0;
}
