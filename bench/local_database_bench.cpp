// Hand-run timings of the local database: first open (create), warm open of a
// file with 100,000 queue rows (the layout check runs on every start), one
// insert-or-ignore with read-back through the worker, and a 100-row transaction.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace {

// Blocks the caller until the task finishes while still running an event loop, so a task that
// resumes through this thread's events can make progress.
template <class T>
T wait(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  // An optional cannot hold void, so a void task stores a bool instead and the value is never
  // returned.
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  auto runner = [&]() -> QCoro::Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.emplace(true);
    } else {
      result.emplace(co_await std::move(task));
    }
    done = true;
    loop.quit();
  };
  auto running = runner();
  // A QCoro task starts running at once and may finish inside runner(). quit() has no effect on a
  // loop that is not yet running, so entering exec() then would wait forever.
  if (!done) loop.exec();
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Takes a copy, so sorting leaves the caller's samples in order. The input must not be empty.
// Seven samples give the fourth smallest, and 300 give the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

pos::POSLocalQueueItemsCompanion row(const QString& key) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto companion = pos::POSLocalQueueItemsCompanion::insert("sync_action", key, now, now, now);
  companion.payloadJson = QStringLiteral("{\"order_id\":12345,\"amount_minor\":1500}");
  return companion;
}

double openMillis(const QString& path) {
  QElapsedTimer clock;
  clock.start();
  pos::POSLocalDatabase database(pos::PosQueryExecutor::file(path));
  // The empty job makes the sample last until the database has answered one call. The clock is
  // read before the database is destroyed, so closing is not counted.
  wait(database.run([](pos::PosSqlConnection&) {}));
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;

  std::vector<double> create;
  // Each pass uses a new file name, so no open finds a file left by an earlier one.
  for (int i = 0; i < 7; ++i)
    create.push_back(openMillis(dir.filePath(QString("new-%1.sqlite").arg(i))));
  std::printf("first open (create):              %8.2f ms median of %zu\n", median(create),
              create.size());

  const QString full = dir.filePath("full.sqlite");
  {
    // The inner scope destroys this database before the warm opens start on the same file.
    pos::POSLocalDatabase database(pos::PosQueryExecutor::file(full));
    wait(database.run([](pos::PosSqlConnection& c) {
      // One explicit transaction covers all the inserts. Without it SQLite would commit every row
      // separately, making the fill far slower.
      c.execute("BEGIN");
      for (int i = 0; i < 100000; ++i) c.insert(row(QString("sync_action:bench:%1").arg(i)));
      c.execute("COMMIT");
    }));
  }
  std::vector<double> warm;
  for (int i = 0; i < 9; ++i) warm.push_back(openMillis(full));
  std::printf("warm open, 100000 queue rows:     %8.2f ms median of %zu (target < 50 ms)\n",
              median(warm), warm.size());

  pos::POSLocalDatabase database(pos::PosQueryExecutor::file(full));
  // Completes one call before timing starts, so the first round trip does not include opening the
  // file.
  wait(database.run([](pos::PosSqlConnection&) {}));
  // Each round-trip is followed by a bare insert, so both meet the same load.
  std::vector<double> roundTrip;
  std::vector<double> bare;
  for (int i = 0; i < 300; ++i) {
    const QString key = QString("sync_action:round:%1").arg(i);
    QElapsedTimer clock;
    clock.start();
    // Every key is new, so the insert is never ignored and the query finds the row just written.
    // The key is captured by value, giving the job its own copy.
    wait(database.run([key](pos::PosSqlConnection& c) {
      c.insert(row(key), pos::PosInsertMode::OrIgnore);
      return c.selectRows<pos::POSLocalQueueItem>("WHERE dedupe_key = ?", {key});
    }));
    roundTrip.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    const QString bareKey = QString("sync_action:bare:%1").arg(i);
    clock.restart();
    wait(database.run([bareKey](pos::PosSqlConnection& c) { c.insert(row(bareKey)); }));
    bare.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  std::printf("insert-or-ignore + read-back:     %8.3f ms median of %zu\n", median(roundTrip),
              roundTrip.size());
  std::printf("bare insert:                      %8.3f ms median of %zu (ratio %.2fx)\n",
              median(bare), bare.size(), median(roundTrip) / median(bare));

  std::vector<double> batch;
  for (int i = 0; i < 30; ++i) {
    QElapsedTimer clock;
    clock.start();
    // The coroutine reads i from its closure, not from its frame, so the closure must outlive it.
    // The named variable lasts until wait() returns.
    auto body = [i](pos::PosTransaction& tx) -> QCoro::Task<void> {
      for (int j = 0; j < 100; ++j) {
        // Keys combine batch and row, from batch:0:0 to batch:29:99, so none of the 3000 inserts
        // meets an existing key.
        const QString key = QString("sync_action:batch:%1:%2").arg(i).arg(j);
        auto insert = [key](pos::PosSqlConnection& c) { c.insert(row(key)); };
        // Each row is awaited before the next is issued, so the sample includes 100 separate
        // hand-overs as well as the inserts.
        co_await tx.run(insert);
      }
    };
    wait(database.transaction(body));
    batch.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
  }
  std::printf("100-row transaction (100 awaits): %8.2f ms median of %zu\n", median(batch),
              batch.size());
  return 0;
}
