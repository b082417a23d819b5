// The worker and its transactions: statements off the GUI thread, transactions
// that span awaits, savepoints, rollback on a throw, change notifications and
// a writer killed in the middle of a transaction.
#include <gtest/gtest.h>

#include <QCoroThread>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <csignal>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/local_queue/data/pos_local_database/pos_local_test_wait.h"
#include "tests/support/gate_wait_limit.h"

using namespace std::chrono_literals;

namespace pos {
namespace {

POSLocalQueueItemsCompanion queueRow(const QString& key) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
  return POSLocalQueueItemsCompanion::insert("sync_action", key, now, now, now);
}

qint64 count(PosSqlConnection& c) {
  return std::get<qint64>(*c.scalar("SELECT count(*) FROM pos_local_queue_items"));
}

class PosLocalDatabaseWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = std::make_unique<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath("pos_local_queue.sqlite")));
  }
  qint64 rows() { return test::wait(database_->run(count)); }

  QTemporaryDir dir_;
  std::unique_ptr<POSLocalDatabase> database_;
};

TEST_F(PosLocalDatabaseWorkerTest, StatementsRunOnTheWorkerThread) {
  QThread* gui = QThread::currentThread();
  QThread* worker =
      test::wait(database_->run([](PosSqlConnection&) { return QThread::currentThread(); }));
  EXPECT_NE(worker, gui);
}

// A 200 ms statement does not hold up a 10 ms timer on the GUI thread.
TEST_F(PosLocalDatabaseWorkerTest, ASlowStatementKeepsTheGuiThreadFree) {
  test::wait(database_->run([](PosSqlConnection&) {}));  // open first
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 worstGap = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    worstGap = std::max(worstGap, now - last);
    last = now;
  });
  clock.start();
  timer.start(10);
  test::wait(database_->run([](PosSqlConnection& c) {
    QElapsedTimer busy;
    busy.start();
    // A real statement that keeps SQLite busy for about 200 ms.
    while (busy.elapsed() < 200)
      c.scalar(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
          "SELECT sum(i) FROM n");
  }));
  timer.stop();
  EXPECT_GE(clock.elapsed(), 200);
  // Generous for a loaded test machine; a blocked GUI thread would show ~200 ms.
  EXPECT_LT(worstGap, 80);
}

TEST_F(PosLocalDatabaseWorkerTest, TransactionSpansAwaitsAndOtherStatementsWait) {
  std::vector<QString> events;
  auto inTransaction = [&]() -> QCoro::Task<void> {
    co_await database_->transaction([&](PosTransaction& tx) -> QCoro::Task<void> {
      co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("a")); });
      events.push_back("first");
      co_await QCoro::sleepFor(60ms);  // as a method-channel call inside the transaction
      const bool autocommit = co_await tx.run([](PosSqlConnection& c) { return c.isAutocommit(); });
      EXPECT_FALSE(autocommit);
      co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("b")); });
      events.push_back("second");
    });
    events.push_back("committed");
  };
  auto outside = [&]() -> QCoro::Task<void> {
    while (events.empty()) co_await QCoro::sleepFor(1ms);
    const qint64 seen = co_await database_->run(count);
    events.push_back(QString("outside saw %1").arg(seen));
  };
  auto a = inTransaction();
  test::wait(outside());
  test::wait(a);
  EXPECT_EQ(events, (std::vector<QString>{"first", "second", "committed", "outside saw 2"}));
  EXPECT_TRUE(test::wait(database_->run([](PosSqlConnection& c) { return c.isAutocommit(); })));
}

TEST_F(PosLocalDatabaseWorkerTest, AThrowRollsTheTransactionBack) {
  auto failing = database_->transaction([](PosTransaction& tx) -> QCoro::Task<int> {
    co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("a")); });
    co_await QCoro::sleepFor(5ms);
    throw std::runtime_error("printer channel failed");
  });
  try {
    test::wait(failing);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "printer channel failed");
  }
  EXPECT_EQ(rows(), 0);
  // A statement error rolls back as well, and the next transaction works.
  EXPECT_THROW(test::wait(database_->transaction([](PosTransaction& tx) -> QCoro::Task<void> {
                 co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("x")); });
                 co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("x")); });
               })),
               PosSqliteError);
  EXPECT_EQ(rows(), 0);
  const int value = test::wait(database_->transaction([](PosTransaction& tx) -> QCoro::Task<int> {
    co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("y")); });
    co_return 7;
  }));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(rows(), 1);
}

TEST_F(PosLocalDatabaseWorkerTest, NestedJoinsAreSavepoints) {
  test::wait(database_->transaction([&](PosTransaction& tx) -> QCoro::Task<void> {
    co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("outer-1")); });
    bool failed = false;
    try {
      co_await database_->transaction(&tx, [](PosTransaction& nested) -> QCoro::Task<void> {
        co_await nested.run([](PosSqlConnection& c) { c.insert(queueRow("nested-lost")); });
        throw std::runtime_error("nested failure");
      });
    } catch (const std::runtime_error&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    const qint64 total = co_await tx.savepoint([](PosTransaction& nested) -> QCoro::Task<qint64> {
      co_await nested.run([](PosSqlConnection& c) { c.insert(queueRow("nested-kept")); });
      co_return co_await nested.run([](PosSqlConnection& c) { return c.totalChanges(); });
    });
    EXPECT_GE(total, 2);
    co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("outer-2")); });
  }));
  const auto keys = test::wait(database_->run([](PosSqlConnection& c) {
    QStringList out;
    for (const auto& row : c.selectRows<POSLocalQueueItem>("ORDER BY id")) out << row.dedupeKey;
    return out;
  }));
  EXPECT_EQ(keys, QStringList({"outer-1", "nested-kept", "outer-2"}));
}

// A stored text comes back with every character: SQLite hands out UTF-8, and a leading U+FEFF
// must not be taken for a byte order mark on the way back.
TEST_F(PosLocalDatabaseWorkerTest, StoredTextsKeepALeadingByteOrderMark) {
  const QString marked = QString::fromUtf16(u"\ufeffkey\ufeff");
  const auto read = test::wait(database_->run([marked](PosSqlConnection& c) {
    c.insert(queueRow(marked));
    QStringList out;
    for (const auto& row : c.selectRows<POSLocalQueueItem>()) out << row.dedupeKey;
    for (const auto& row : c.select(QStringLiteral("SELECT ?1"), {PosSqlValue(marked)}))
      out << std::get<QString>(row.at(0));
    return out;
  }));
  EXPECT_EQ(read, QStringList({marked, marked}));
}

// What a check inside a transaction awaits before it reads beside it.
enum class BesideAfter { nothing, timer, otherThread, timerTwoTasksDown };

QCoro::Task<void> awaitOtherThreadsWork() {
  std::unique_ptr<QThread> worker(QThread::create([] { QThread::msleep(5); }));
  worker->start();
  auto finishing = qCoro(worker.get()).waitForFinished();  // named: GCC 12 and co_await
  co_await finishing;
}

QCoro::Task<qint64> readBesideAfterATimer(POSLocalDatabase* database) {
  co_await QCoro::sleepFor(1ms);
  auto reading = database->run(count);
  co_return co_await reading;
}

QCoro::Task<qint64> readBesideTwoTasksDown(POSLocalDatabase* database) {
  auto reading = readBesideAfterATimer(database);
  co_return co_await reading;
}

QCoro::Task<void> callBeside(POSLocalDatabase* database, bool nested, BesideAfter after) {
  switch (after) {
    case BesideAfter::nothing:
      break;
    case BesideAfter::timer:
      co_await QCoro::sleepFor(1ms);
      break;
    case BesideAfter::otherThread: {
      auto working = awaitOtherThreadsWork();
      co_await working;
      break;
    }
    case BesideAfter::timerTwoTasksDown: {
      auto reading = readBesideTwoTasksDown(database);
      co_await reading;
      co_return;
    }
  }
  if (nested) {
    auto empty = [](PosTransaction&) -> QCoro::Task<void> { co_return; };
    co_await database->transaction(empty);
  } else {
    co_await database->run(count);
  }
}

// A chain holding a transaction that reads beside it would wait for itself for ever, whatever it
// awaited before the read: the gate refuses at once, or on the next turn after a timer, another
// thread's work or tasks in between; the transaction goes on through its handle, and a statement
// of another chain still waits its turn.
TEST_F(PosLocalDatabaseWorkerTest, ACallBesideTheOpenTransactionOfItsOwnChainIsRefused) {
  const test::ScopedGateWaitLimit unbounded(0ms);  // the gate's own rule, no bound to end a wait
  const QString refused = QStringLiteral("Database call made inside an open transaction");
  struct Case {
    const char* name;
    bool nested;  // a second transaction instead of a statement
    BesideAfter after;
  };
  for (const Case& c : {Case{"statement", false, BesideAfter::nothing},
                        Case{"transaction", true, BesideAfter::nothing},
                        Case{"statement after a timer", false, BesideAfter::timer},
                        Case{"transaction after a timer", true, BesideAfter::timer},
                        Case{"statement after another thread", false, BesideAfter::otherThread},
                        Case{"statement two tasks down", false, BesideAfter::timerTwoTasksDown}}) {
    SCOPED_TRACE(c.name);
    test::wait(database_->run([](PosSqlConnection& conn) {
      conn.execute(QStringLiteral("DELETE FROM pos_local_queue_items"));
    }));
    std::vector<QString> events;
    auto body = [&](PosTransaction& tx) -> QCoro::Task<void> {
      const QString key = QString::fromLatin1(c.name);
      // Named: GCC 12 destroys a capturing temporary inside co_await twice.
      auto insert = [key](PosSqlConnection& conn) { conn.insert(queueRow(key)); };
      co_await tx.run(insert);
      try {
        auto beside = callBeside(database_.get(), c.nested, c.after);
        co_await beside;
        events.push_back("beside ran");
      } catch (const PosDatabaseStateError& error) {
        events.push_back(error.message());
      }
      const qint64 through = co_await tx.run(count);
      events.push_back(QString("through saw %1").arg(through));
    };
    auto other = [&]() -> QCoro::Task<void> {
      while (events.empty()) co_await QCoro::sleepFor(1ms);
      const qint64 seen = co_await database_->run(count);
      events.push_back(QString("other saw %1").arg(seen));
    };
    auto holding = database_->transaction(body);
    auto waiting = other();
    test::awaitBounded(std::move(holding));
    test::awaitBounded(std::move(waiting));
    EXPECT_EQ(events, (std::vector<QString>{refused, "through saw 1", "other saw 1"}));
  }
}

// Where the read beside is no task the body awaits (a task of its own the body waits for by other
// means, or one awaited only after another await), the gate cannot tell it from another chain's
// turn at first; the test programs' bound ends the wait, with the usual refusal where the body
// awaits the read by then.
TEST_F(PosLocalDatabaseWorkerTest, AReadBesideTheGateCannotTraceFailsAtTheBound) {
  std::vector<QString> told;
  const test::ScopedGateWaitLimit limit(300ms,
                                        [&told](const QString& text) { told.push_back(text); });
  const QString bound = QStringLiteral("Database call waited at the gate for over 300 ms");
  const QString refused = QStringLiteral("Database call made inside an open transaction");
  struct Case {
    const char* name;
    bool awaitedLater;  // else a task of its own the body polls for
    QString outcome;
    std::vector<QString> told;
  };
  for (const Case& c : {Case{"a task of its own", false, bound, {bound}},
                        Case{"awaited after a timer", true, refused, {}}}) {
    SCOPED_TRACE(c.name);
    told.clear();
    std::vector<QString> events;
    std::optional<QString> outcome;
    auto readBeside = [&]() -> QCoro::Task<void> {
      try {
        co_await database_->run(count);
        outcome = QStringLiteral("read ran");
      } catch (const PosDatabaseStateError& error) {
        outcome = error.message();
      }
    };
    auto body = [&](PosTransaction& tx) -> QCoro::Task<void> {
      co_await tx.run([](PosSqlConnection& conn) { conn.insert(queueRow("bounded")); });
      co_await QCoro::sleepFor(1ms);  // not straight after the transaction's statement
      if (c.awaitedLater) {
        auto reading = readBeside();
        co_await QCoro::sleepFor(1ms);
        co_await reading;
      } else {
        auto reading = readBeside();
        while (!outcome) co_await QCoro::sleepFor(5ms);
      }
      events.push_back(*outcome);
      co_await tx.run([](PosSqlConnection& conn) {
        conn.execute(QStringLiteral("DELETE FROM pos_local_queue_items"));
      });
    };
    test::awaitBounded(database_->transaction(body));
    EXPECT_EQ(events, std::vector<QString>{c.outcome});
    EXPECT_EQ(told, c.told);
  }
}

TEST_F(PosLocalDatabaseWorkerTest, TransactionsRunOneAfterAnother) {
  std::vector<QString> events;
  auto make = [&](QString name) -> QCoro::Task<void> {
    // Named, not a temporary inside co_await: GCC 12 destroys such temporaries twice.
    auto body = [&, name](PosTransaction& tx) -> QCoro::Task<void> {
      events.push_back(name + " begin");
      co_await QCoro::sleepFor(20ms);
      auto insert = [name](PosSqlConnection& c) { c.insert(queueRow(name)); };
      co_await tx.run(insert);
      events.push_back(name + " end");
    };
    auto running = database_->transaction(body);
    co_await running;
  };
  auto first = make("one");
  auto second = make("two");
  test::wait(first);
  test::wait(second);
  EXPECT_EQ(events, (std::vector<QString>{"one begin", "one end", "two begin", "two end"}));
}

TEST_F(PosLocalDatabaseWorkerTest, ReportsTablesChangedByCommittedWork) {
  test::wait(database_->run([](PosSqlConnection&) {}));
  QSignalSpy spy(database_.get(), &POSLocalDatabase::tablesChanged);
  EXPECT_THROW(test::wait(database_->transaction([](PosTransaction& tx) -> QCoro::Task<void> {
                 co_await tx.run([](PosSqlConnection& c) { c.insert(queueRow("rolled")); });
                 throw std::runtime_error("no");
               })),
               std::runtime_error);
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 0);
  test::wait(database_->run([](PosSqlConnection& c) {
    c.insert(queueRow("kept"));
    c.insert(POSSubmissionRecoveriesCompanion::insert("s", "c", "o", "p"));
  }));
  QCoreApplication::processEvents();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toStringList(),
            QStringList({"pos_local_queue_items", "pos_submission_recoveries"}));
}

TEST_F(PosLocalDatabaseWorkerTest, ClosedDatabaseRefusesStatements) {
  EXPECT_EQ(rows(), 0);
  database_->close();
  EXPECT_THROW(rows(), PosDatabaseStateError);
}

// SIGKILL in the middle of a transaction: the file opens whole, with the
// committed rows and none of the killed transaction.
TEST_F(PosLocalDatabaseWorkerTest, AKilledWriterLeavesWholeTransactionsOnly) {
  database_.reset();
  const QString path = dir_.filePath("pos_local_queue.sqlite");
  QProcess writer;
  writer.start(QStringLiteral(POS_LOCAL_DATABASE_WRITER), {path, "25"});
  ASSERT_TRUE(writer.waitForStarted());
  QByteArray output;
  QElapsedTimer waited;
  waited.start();
  while (!output.contains("writing") && waited.elapsed() < 30000) {
    writer.waitForReadyRead(100);
    output += writer.readAllStandardOutput();
  }
  ASSERT_TRUE(output.contains("writing")) << writer.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
  writer.waitForFinished();

  POSLocalDatabase reopened(PosQueryExecutor::file(path));
  const auto [integrity, total, lost] = test::wait(reopened.run([](PosSqlConnection& c) {
    return std::make_tuple(std::get<QString>(*c.scalar("PRAGMA integrity_check")), count(c),
                           std::get<qint64>(*c.scalar("SELECT count(*) FROM pos_local_queue_items "
                                                      "WHERE dedupe_key LIKE 'lost-%'")));
  }));
  EXPECT_EQ(integrity, "ok");
  EXPECT_EQ(total, 25);
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace pos
