// Values a connection keeps over a real file: handed back with every row it wrote since, however
// long the tail, and never once something it rests on may have changed unseen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

const FiscalKeptWatch kKeptTestWatch{"kept_test_rows", "kept_rows", ""};
const std::string kKeptTestKey = "scope";

class FiscalKeptStatesTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    c_ = std::make_unique<PosSqlConnection>(path());
    c_->execute(QStringLiteral("CREATE TABLE kept_rows (n INTEGER NOT NULL)"));
  }
  QString path() const { return dir_.filePath(QStringLiteral("kept.sqlite")); }

  void keep(int value, const std::string& key = kKeptTestKey) {
    const FiscalKeptStamp stamp = fiscalKeptStamp(*c_, kKeptTestWatch);
    keepFiscalValue(*c_, kKeptTestWatch, stamp, key, std::make_shared<const int>(value));
  }
  std::optional<FiscalKept<int>> kept(const std::string& key = kKeptTestKey) {
    const FiscalKeptStamp stamp = fiscalKeptStamp(*c_, kKeptTestWatch);
    return fiscalKept<int>(*c_, kKeptTestWatch, stamp, key);
  }
  qint64 nextRowid() {
    return std::get<qint64>(
        *c_->scalar(QStringLiteral("SELECT coalesce(max(rowid), 0) + 1 FROM kept_rows")));
  }
  // `rows` rows inserted in one statement, then each updated, as a journal's append and status.
  void write(qint64 rows) {
    if (rows == 0) return;
    c_->execute(QStringLiteral("INSERT INTO kept_rows (n) WITH RECURSIVE s(i) AS (SELECT 1 UNION "
                               "ALL SELECT i + 1 FROM s WHERE i < ?) SELECT i FROM s"),
                {rows});
    c_->execute(QStringLiteral("UPDATE kept_rows SET n = n + 1"));
  }

  QTemporaryDir dir_;
  std::unique_ptr<PosSqlConnection> c_;
};

// Each write notes its row once for an insert and twice for an update: a tail past a few
// thousand rows is still handed back whole, each row once, in order.
TEST_F(FiscalKeptStatesTest, HandsBackEveryRowWrittenSinceHoweverLongTheTail) {
  for (const qint64 rows : {qint64{0}, qint64{1}, qint64{4096}, qint64{8193}, qint64{30000}}) {
    SCOPED_TRACE(rows);
    c_->execute(QStringLiteral("DELETE FROM kept_rows"));
    keep(7);
    const qint64 first =
        std::get<qint64>(*c_->scalar(QStringLiteral("SELECT coalesce(max(rowid), 0) + 1 FROM "
                                                    "kept_rows")));
    c_->execute(QStringLiteral("BEGIN IMMEDIATE"));
    write(rows);
    c_->execute(QStringLiteral("COMMIT"));
    const auto value = kept();
    ASSERT_TRUE(value);
    EXPECT_EQ(*value->value, 7);
    std::vector<qint64> expected(static_cast<size_t>(rows));
    std::iota(expected.begin(), expected.end(), first);
    EXPECT_EQ(value->written, expected);
    // Kept again, it starts from nothing written.
    keep(8);
    ASSERT_TRUE(kept());
    EXPECT_TRUE(kept()->written.empty());
  }
}

// Values kept at different moments share the connection's notes: each is handed back the rows
// written since its own keep, and a value asked for often keeps its rows however many values the
// connection keeps and whatever an old one no act asks for again would have read.
TEST_F(FiscalKeptStatesTest, HandsEachValueTheRowsWrittenSinceItsOwnKeep) {
  keep(1, "old");
  const qint64 first = nextRowid();
  write(3);
  keep(2, "new");
  const qint64 fourth = nextRowid();
  c_->execute(QStringLiteral("INSERT INTO kept_rows (n) VALUES (9), (9)"));
  c_->execute(QStringLiteral("DELETE FROM kept_rows WHERE rowid = ?"), {first});
  ASSERT_TRUE(kept("old"));
  EXPECT_EQ(kept("old")->written,
            (std::vector<qint64>{first, first + 1, first + 2, fourth, fourth + 1}));
  ASSERT_TRUE(kept("new"));
  EXPECT_EQ(kept("new")->written, (std::vector<qint64>{first, fourth, fourth + 1}));

  // Past the notes kept, the value still kept again after each round keeps its rows; the one
  // left behind is derived again, though it would read fewer rows than one value follows.
  const qint64 from = nextRowid();
  write(15000);
  keep(2, "new");
  for (int round = 0; round < 10; ++round) {
    c_->execute(QStringLiteral("UPDATE kept_rows SET n = n + 1 WHERE rowid >= ?"), {from});
    const auto value = kept("new");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->written.size(), 15000u);
    keep(2, "new");
  }
  EXPECT_FALSE(kept("old"));
  ASSERT_TRUE(kept("new"));
  EXPECT_TRUE(kept("new")->written.empty());
}

TEST_F(FiscalKeptStatesTest, DerivesAgainWhatMayHaveChangedUnseen) {
  struct Case {
    const char* name;
    pos::test::TestFunction<void(FiscalKeptStatesTest&)> keepThenDoubt;
  };
  const std::vector<Case> cases = {
      {"another connection commits",
       [](FiscalKeptStatesTest& t) {
         t.keep(1);
         PosSqlConnection other(t.path());
         other.execute(QStringLiteral("INSERT INTO kept_rows (n) VALUES (1)"));
       }},
      {"the savepoint that kept it is undone",
       [](FiscalKeptStatesTest& t) {
         t.c_->execute(QStringLiteral("BEGIN IMMEDIATE"));
         t.c_->execute(QStringLiteral("SAVEPOINT kept"));
         t.keep(1);
         t.c_->execute(QStringLiteral("ROLLBACK TO kept"));
         t.c_->execute(QStringLiteral("RELEASE kept"));
         t.c_->execute(QStringLiteral("COMMIT"));
       }},
      {"the transaction that kept it is rolled back",
       [](FiscalKeptStatesTest& t) {
         t.c_->execute(QStringLiteral("BEGIN IMMEDIATE"));
         t.write(1);
         t.keep(1);
         t.c_->execute(QStringLiteral("ROLLBACK"));
       }},
      {"a savepoint that wrote before the keep is undone",
       [](FiscalKeptStatesTest& t) {
         t.c_->execute(QStringLiteral("BEGIN IMMEDIATE"));
         t.keep(1);
         t.c_->execute(QStringLiteral("SAVEPOINT written"));
         t.write(1);
         t.keep(2);
         t.c_->execute(QStringLiteral("ROLLBACK TO written"));
         t.c_->execute(QStringLiteral("RELEASE written"));
         t.c_->execute(QStringLiteral("COMMIT"));
       }},
      {"another value kept in a savepoint that is undone",
       [](FiscalKeptStatesTest& t) {
         t.keep(1);
         t.c_->execute(QStringLiteral("BEGIN IMMEDIATE"));
         t.c_->execute(QStringLiteral("SAVEPOINT other"));
         t.keep(2, "other");
         t.c_->execute(QStringLiteral("ROLLBACK TO other"));
         t.c_->execute(QStringLiteral("RELEASE other"));
         t.c_->execute(QStringLiteral("COMMIT"));
       }},
      {"more distinct rows written than one value follows",
       [](FiscalKeptStatesTest& t) {
         t.keep(1);
         t.c_->execute(QStringLiteral("BEGIN IMMEDIATE"));
         t.write((qint64{1} << 16) + 1);
         t.c_->execute(QStringLiteral("COMMIT"));
       }},
      {"asked inside a read transaction",
       [](FiscalKeptStatesTest& t) {
         t.keep(1);
         t.c_->execute(QStringLiteral("BEGIN"));
         t.c_->scalar(QStringLiteral("SELECT count(*) FROM kept_rows"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c_ = std::make_unique<PosSqlConnection>(path());
    c.keepThenDoubt(*this);
    EXPECT_FALSE(kept());
    if (!c_->isAutocommit()) c_->execute(QStringLiteral("ROLLBACK"));
  }
}

// What a transaction or a released savepoint kept stands after its commit, beside what was kept
// before it; an undone savepoint that kept nothing takes nothing.
TEST_F(FiscalKeptStatesTest, KeepsWhatStandsAfterSavepointsReleasedOrUndoneWithoutAKeep) {
  keep(1, "before");
  c_->execute(QStringLiteral("BEGIN IMMEDIATE"));
  c_->execute(QStringLiteral("SAVEPOINT written"));
  write(1);
  c_->execute(QStringLiteral("ROLLBACK TO written"));
  c_->execute(QStringLiteral("RELEASE written"));
  c_->execute(QStringLiteral("SAVEPOINT kept"));
  keep(2, "inside");
  c_->execute(QStringLiteral("RELEASE kept"));
  c_->execute(QStringLiteral("COMMIT"));
  ASSERT_TRUE(kept("before"));
  EXPECT_EQ(*kept("before")->value, 1);
  ASSERT_TRUE(kept("inside"));
  EXPECT_EQ(*kept("inside")->value, 2);
}

int keptTestReprepares(PosSqlConnection& c) {
  int reprepared = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(c.handle(), nullptr); s;
       s = sqlite3_next_stmt(c.handle(), s)) {
    reprepared += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
  }
  return reprepared;
}

// Keeping is no change of the file and no change of its schema: the connection's prepared
// statements stay valid (a busy transaction keeps several values between its statements) and
// checks that count the connection's changes see none.
TEST_F(FiscalKeptStatesTest, KeepingLeavesStatementsAndChangeCountsAlone) {
  write(3);
  keep(1);  // the first keep sets the connection's watch up
  const auto round = [this] {
    c_->execute(QStringLiteral("BEGIN IMMEDIATE"));
    c_->scalar(QStringLiteral("SELECT count(*) FROM kept_rows"));
    keep(2);
    ASSERT_TRUE(kept());
    keep(3);
    c_->scalar(QStringLiteral("SELECT count(*) FROM kept_rows"));
    c_->execute(QStringLiteral("COMMIT"));
  };
  round();  // every statement prepared once
  const qint64 changes = c_->totalChanges();
  const int reprepared = keptTestReprepares(*c_);
  c_->takeChangedTables();
  round();
  EXPECT_EQ(keptTestReprepares(*c_), reprepared);
  EXPECT_EQ(c_->totalChanges(), changes);
  EXPECT_EQ(c_->scalar(QStringLiteral("SELECT total_changes()")), PosSqlValue(changes));
  EXPECT_TRUE(c_->takeChangedTables().isEmpty());
  ASSERT_TRUE(kept());
  EXPECT_EQ(*kept()->value, 3);
}

}  // namespace
}  // namespace pos
