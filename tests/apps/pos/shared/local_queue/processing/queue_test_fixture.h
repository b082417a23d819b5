// A queue over a real database file in a temporary folder, with a clock the
// test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <memory>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_worker_step.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

class QueueFixture : public ::testing::Test {
 protected:
  // A fixture that overrides this must call it first, since repo(), db() and clock() have nothing
  // behind them before it has run.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    now_ = std::make_shared<QDateTime>(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    reopen();
  }

  // New database and repository objects over the same file, as after a restart.
  void reopen() {
    // The repository was built on a reference to the database, so it goes first, and the old
    // database is closed before a new one opens the same file. References from repo() or db()
    // taken earlier are dead after this call.
    repository_.reset();
    if (database_) database_->close();
    database_ = std::make_unique<POSLocalDatabase>(PosQueryExecutor::file(
        dir_.filePath(QStringLiteral("quorvane_pos/pos_local_queue.sqlite"))));
    repository_ = std::make_unique<SqlPOSLocalQueueRepository>(*database_, clock());
  }

  // The returned function shares the QDateTime that advance() writes to, so clocks handed out
  // earlier move along too, even across reopen().
  PosUtcClock clock() const {
    auto now = now_;
    return [now] { return *now; };
  }
  QDateTime now() const { return *now_; }
  void advance(qint64 seconds) { *now_ = now_->addSecs(seconds); }

  SqlPOSLocalQueueRepository& repo() { return *repository_; }
  POSLocalDatabase& db() { return *database_; }

  // A missing row fails the test but still gives a default row, so the checks after it run on
  // empty values instead of crashing.
  POSLocalQueueRow row(qint64 id) {
    auto found = awaitTask(repository_->readRow(id));
    EXPECT_TRUE(found.has_value()) << "no row " << id;
    return found.value_or(POSLocalQueueRow{});
  }
  // The condition is pasted into the SQL as it stands; the default "1" is true for every row.
  qint64 count(const QString& where = QStringLiteral("1")) {
    auto work = [&](PosSqlConnection& c) {
      return std::get<qint64>(
          *c.scalar(QStringLiteral("SELECT COUNT(*) FROM pos_local_queue_items WHERE ") + where));
    };
    return awaitTask(posOnQueueWorker(*database_, work));
  }
  void sql(const QString& statement, std::vector<PosSqlValue> args = {}) {
    auto work = [&](PosSqlConnection& c) { c.execute(statement, args); };
    awaitTask(posOnQueueWorker(*database_, work));
  }
  qint64 seconds(qint64 offset = 0) const { return now_->toSecsSinceEpoch() + offset; }

  // Declared first and so destroyed last, after the repository and the database that keep their
  // file in it.
  QTemporaryDir dir_;
  std::shared_ptr<QDateTime> now_;
  std::unique_ptr<POSLocalDatabase> database_;
  std::unique_ptr<SqlPOSLocalQueueRepository> repository_;
};

}  // namespace pos::test
