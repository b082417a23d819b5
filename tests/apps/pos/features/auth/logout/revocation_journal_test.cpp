/*
 * Exercises the SQL journal of sign-out rows on a temporary SQLite file, without sealing or
 * network. A row is created by prepare(), updated after failed sends by defer() and closed by
 * confirm(), with the command key identifying it throughout. The journal reads its clock through
 * the fixture's time member, so a test sets creation times by moving that member between calls.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>

#include "apps/pos/features/auth/data/pos_revocation_journal.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;

class RevocationJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
    journal = std::make_shared<SqlPOSRevocationJournal>(database, [this] { return now; });
  }
  POSRevocationRecord record(const QString& key, const QString& sealed = "sealed") {
    POSRevocationRecord r;
    r.commandKey = key;
    r.sealedRequest = sealed;
    return r;
  }
  // Declared first and so destroyed last: the directory is removed after the journal and the
  // database that use its file are gone.
  QTemporaryDir dir;
  QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 400), QTimeZone::utc());
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<SqlPOSRevocationJournal> journal;
};

TEST_F(RevocationJournal, PrepareKeepsTheFirstRowInEveryState) {
  const auto fresh = awaitTask(journal->prepare(record("logout-a", "first")));
  EXPECT_EQ(fresh, record("logout-a", "first"));  // defaults: waiting, 0 attempts, no retry

  const QDateTime retryAt = now.addSecs(30);
  awaitTask(journal->defer("logout-a", true, retryAt));
  // prepare() returns the stored row, not its argument. The second sealed text is dropped, and the
  // action flag and attempt count survive.
  const auto needing = awaitTask(journal->prepare(record("logout-a", "second")));
  EXPECT_EQ(needing.sealedRequest, "first");
  EXPECT_TRUE(needing.needsAction);
  EXPECT_EQ(needing.attempts, 1);

  // Confirming erases the sealed text, the action flag and the retry time but keeps the attempt
  // count. The row itself stays, so preparing the same key later cannot bring the command back to
  // life.
  awaitTask(journal->confirm("logout-a"));
  const auto confirmed = awaitTask(journal->prepare(record("logout-a", "third")));
  EXPECT_TRUE(confirmed.confirmed);
  EXPECT_TRUE(confirmed.sealedRequest.isEmpty());
  EXPECT_FALSE(confirmed.needsAction);
  EXPECT_FALSE(confirmed.retryAt);
  EXPECT_EQ(confirmed.attempts, 1);
}

TEST_F(RevocationJournal, PendingOrdersBySecondThenKeyAndSkipsConfirmed) {
  awaitTask(journal->prepare(record("logout-c")));
  awaitTask(journal->prepare(record("logout-b")));
  now = now.addSecs(-5);
  awaitTask(journal->prepare(record("logout-z")));
  now = now.addSecs(10);
  awaitTask(journal->prepare(record("logout-a")));
  awaitTask(journal->prepare(record("logout-done")));
  awaitTask(journal->confirm("logout-done"));
  QStringList keys;
  for (const auto& row : awaitTask(journal->pending())) keys << row.commandKey;
  // Creation times are 09:59:55 for z, 10:00:00 for b and c, and 10:00:05 for a. The tie between b
  // and c is settled by key, although c was inserted first.
  EXPECT_EQ(keys, QStringList({"logout-z", "logout-b", "logout-c", "logout-a"}));
}

TEST_F(RevocationJournal, DeferCountsAttemptsKeepsSecondsAndNeverTouchesConfirmedRows) {
  awaitTask(journal->prepare(record("logout-a")));
  const QDateTime retryAt(QDate(2026, 3, 1), QTime(10, 0, 0, 900), QTimeZone::utc());
  awaitTask(journal->defer("logout-a", false, retryAt));
  // Each call adds one attempt, and the flag of the latest call wins: false, then true.
  awaitTask(journal->defer("logout-a", true, retryAt));
  auto row = awaitTask(journal->read("logout-a"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->attempts, 2);
  EXPECT_TRUE(row->needsAction);
  ASSERT_TRUE(row->retryAt);
  // The fraction is cut off, not rounded: 10:00:00.900 is stored as 10:00:00.
  EXPECT_EQ(*row->retryAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), QTimeZone::utc()));

  awaitTask(journal->confirm("logout-a"));
  // A late failure report must not reopen a confirmed row, so the count stays 2 and no retry time
  // appears.
  awaitTask(journal->defer("logout-a", true, retryAt));
  row = awaitTask(journal->read("logout-a"));
  EXPECT_TRUE(row->confirmed);
  EXPECT_EQ(row->attempts, 2);
  EXPECT_FALSE(row->retryAt);

  // Unknown keys change nothing and report nothing.
  awaitTask(journal->defer("logout-unknown", true, retryAt));
  awaitTask(journal->confirm("logout-unknown"));
  EXPECT_FALSE(awaitTask(journal->read("logout-unknown")));
}

TEST_F(RevocationJournal, TwoConnectionsPreparingOneKeyStoreOneRow) {
  auto second = std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
  SqlPOSRevocationJournal other(second);
  awaitTask(journal->pending());  // the file exists and is migrated
  // Both tasks are created before either is awaited, so the writes may overlap. Which one wins is
  // open; the test therefore compares the two answers with each other and not with a fixed text.
  auto a = journal->prepare(record("logout-a", "from-first"));
  auto b = other.prepare(record("logout-a", "from-second"));
  const auto ra = awaitTask(std::move(a));
  const auto rb = awaitTask(std::move(b));
  EXPECT_EQ(ra.sealedRequest, rb.sealedRequest);
  // The second connection is closed before the first one does the final count.
  second->close();
  EXPECT_EQ(awaitTask(journal->pending()).size(), 1);
}

}  // namespace
}  // namespace pos
