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

  void keep(int value) {
    const FiscalKeptStamp stamp = fiscalKeptStamp(*c_, kKeptTestWatch);
    keepFiscalValue(*c_, kKeptTestWatch, stamp, kKeptTestKey, std::make_shared<const int>(value));
  }
  std::optional<FiscalKept<int>> kept() {
    const FiscalKeptStamp stamp = fiscalKeptStamp(*c_, kKeptTestWatch);
    return fiscalKept<int>(*c_, kKeptTestWatch, stamp, kKeptTestKey);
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
