// The shift command journal: prepare (insert-or-ignore and read-back in one transaction) against
// a bare insert of the same row, both with synchronous=FULL; and the move of a refused command
// into its kept record over a queue table of 10,000 and 100,000 rows.
// Run by hand: ./shift_journal_bench (the database lives in a temporary folder of /tmp).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "apps/pos/features/shifts/data/shift_command_journal.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "bench/bench_wait.h"

namespace {

using pos::PosSqlConnection;

using pos::bench::runToEnd;

void runToEndVoid(QCoro::Task<> task) {
  QEventLoop loop;
  bool done = false;
  auto runner = [&]() -> QCoro::Task<> {
    co_await task;
    done = true;
    loop.quit();
  };
  auto running = runner();
  if (!done) loop.exec();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

QString scopeOf(int i) {
  return QStringLiteral(R"(["https://api.quorvane.com",1,7,"S%1"])").arg(i);
}

const QString kBody = QStringLiteral(
    R"({"amount_minor":2000,"reason":"drop","currency":"EUR","restaurant_id":1,"terminal_id":7})");

pos::ShiftCommand commandOf(int i) {
  return {QStringLiteral("pos-shift-cash_out-%1").arg(i, 22, 10, QLatin1Char('0')), scopeOf(i),
          "cash_out", 9, kBody};
}

void comparePrepare() {
  QTemporaryDir dir;
  auto db = std::make_shared<pos::POSLocalDatabase>(
      pos::PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
  pos::SqlShiftCommandJournal journal(db);
  runToEndVoid(db->run([](PosSqlConnection& c) { c.execute("SELECT 1"); }));  // open and migrate
  const int rounds = 101;
  std::vector<double> bare, prepared;
  for (int i = 0; i < rounds; ++i) {
    const pos::ShiftCommand command = commandOf(i);
    QElapsedTimer timer;
    timer.start();
    runToEndVoid(db->run([command](PosSqlConnection& c) {
      c.execute("INSERT INTO pos_shift_commands VALUES (?, ?, ?, ?, ?)",
                {command.scopeKey, command.commandKey, command.action, command.shiftId,
                 command.requestJson});
    }));
    bare.push_back(timer.nsecsElapsed() / 1e6);
    const pos::ShiftCommand other = commandOf(rounds + i);
    timer.restart();
    runToEnd(journal.prepare(other));
    prepared.push_back(timer.nsecsElapsed() / 1e6);
  }
  const double b = median(bare), p = median(prepared);
  std::printf("bare FULL-sync insert median %.3f ms; prepare median %.3f ms; ratio %.2fx\n", b, p,
              p / b);
}

double measureSettle(int queueRows) {
  QTemporaryDir dir;
  auto db = std::make_shared<pos::POSLocalDatabase>(
      pos::PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
  pos::SqlShiftCommandJournal journal(db);
  runToEndVoid(db->run([queueRows](PosSqlConnection& c) {
    c.execute("BEGIN");
    for (int i = 0; i < queueRows; ++i) {
      c.execute(
          "INSERT INTO pos_local_queue_items (queue_type, status, dedupe_key, available_at, "
          "created_at, updated_at) VALUES ('sync_action', 'succeeded', ?, 1, 1, 1)",
          {QStringLiteral("sync_action:fill:%1").arg(i)});
    }
    c.execute("COMMIT");
  }));
  std::vector<double> moves;
  for (int i = 0; i < 41; ++i) {
    const pos::ShiftCommand stored = runToEnd(journal.prepare(commandOf(i)));
    const pos::ShiftCommandOutcome outcome{pos::ShiftCommandOutcome::Kind::refused,
                                           "SHIFT_NOT_OPEN",
                                           "This shift is not open.",
                                           "S001",
                                           {},
                                           QDateTime::currentDateTimeUtc()};
    QElapsedTimer timer;
    timer.start();
    runToEnd(journal.settle(pos::StoredShiftCommandRow::of(stored), outcome));
    moves.push_back(timer.nsecsElapsed() / 1e6);
  }
  const double m = median(moves);
  std::printf("refusal move over %6d queue rows: median %.3f ms\n", queueRows, m);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  comparePrepare();
  const double small = measureSettle(10000);
  const double large = measureSettle(100000);
  std::printf("growth from 10^4 to 10^5 rows: %.2fx\n", large / small);
  return 0;
}
