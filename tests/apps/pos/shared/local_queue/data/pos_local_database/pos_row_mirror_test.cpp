// The connection's row mirror and its kept values against the table itself: after every kind of
// write (its own statements, a DELETE without WHERE that the update hook never reports, another
// connection, a rolled back transaction, a savepoint undone after a read inside it) the mirror's
// counts, the rowids of each key and a kept count are the ones a full read gives.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <map>
#include <numeric>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

using Counts = std::map<QString, qint64>;

// Both the mirrors and the full reads use this one condition, so they must agree on the same rows.
// State is NOT NULL, so the comparison is never NULL.
const char* const kCondition = "state <> 'done'";

// Copies the mirror's counts into an ordered map that can be compared with counted(). A key left
// behind with a count of 0 would fail that comparison, since GROUP BY returns no empty groups.
Counts mirrored(PosSqlConnection& c) {
  const PosRowMirror& rows =
      c.mirror("test-mirror", "t", QStringLiteral("kind || ':' || state"), kCondition);
  Counts out;
  for (auto it = rows.counts.cbegin(); it != rows.counts.cend(); ++it) out[it.key()] = it.value();
  // The mirror holds one key entry for each matching row, so its size must equal the sum of the
  // counts: a:open 2 and b:open 1 need 3 entries. The check is not fatal, and the counts are
  // returned either way.
  EXPECT_EQ(qint64(rows.keys.size()),
            std::accumulate(out.begin(), out.end(), qint64(0),
                            [](qint64 sum, const auto& entry) { return sum + entry.second; }));
  return out;
}

// The reference side: it asks the table itself through select, without the mirror.
Counts counted(PosSqlConnection& c) {
  Counts out;
  for (const PosResultRow& row :
       c.select(QStringLiteral("SELECT kind || ':' || state, COUNT(*) FROM t WHERE ") +
                QLatin1String(kCondition) + QStringLiteral(" GROUP BY 1")))
    out[std::get<QString>(row.values.at(0))] = std::get<qint64>(row.values.at(1));
  return out;
}

using Rowids = std::map<QString, std::vector<qint64>>;

// The rowids of each key, as a mirror kept with them holds them and as the table has them.
Rowids mirroredRowids(PosSqlConnection& c) {
  // The final true asks for rowids as well. The separate name gives this mirror its own state, so
  // reading it does not stand in for a read of test-mirror.
  const PosRowMirror& rows =
      c.mirror("test-mirror-rowids", "t", QStringLiteral("kind || ':' || state"), kCondition, true);
  Rowids out;
  for (auto it = rows.rowids.cbegin(); it != rows.rowids.cend(); ++it) {
    std::vector<qint64> listed(it.value().begin(), it.value().end());
    // Sorted to match the ORDER BY rowid in listedRowids, so the comparison does not depend on the
    // order the mirror keeps.
    std::sort(listed.begin(), listed.end());
    out[it.key()] = listed;
  }
  return out;
}

Rowids listedRowids(PosSqlConnection& c) {
  Rowids out;
  for (const PosResultRow& row :
       c.select(QStringLiteral("SELECT kind || ':' || state, rowid FROM t WHERE ") +
                QLatin1String(kCondition) + QStringLiteral(" ORDER BY rowid")))
    out[std::get<QString>(row.values.at(0))].push_back(std::get<qint64>(row.values.at(1)));
  return out;
}

// Counts how often the maker below really runs. It is shared by all tests in the process, so a
// test that checks it must set it to 0 first.
int memoMakes = 0;

// The full count kept with the connection.
Counts memoized(PosSqlConnection& c) {
  // The dereference copies the kept map out, so the caller's result does not change with what the
  // connection keeps later.
  return *c.memo<Counts>("test-memo", [](PosSqlConnection& connection) {
    ++memoMakes;
    return counted(connection);
  });
}

// Each test gets a new database file with two connections to it: own is usually the one under
// test, and other commits behind its back.
class PosRowMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    own = std::make_unique<PosSqlConnection>(dir.filePath("mirror.sqlite"));
    // WAL lets other commit while own holds a read transaction open, which the snapshot steps
    // need. The mode is stored in the file, so connections opened later have it too.
    own->execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    // Table t declares no primary key, so SQLite assigns the rowids, starting again at 1 once the
    // table is empty.
    own->executeScript(
        QStringLiteral("CREATE TABLE t (kind TEXT NOT NULL, state TEXT NOT NULL);"
                       "CREATE TABLE other (x INTEGER);"));
    other = std::make_unique<PosSqlConnection>(dir.filePath("mirror.sqlite"));
  }

  // Declared before the connections and so destroyed after them: both are closed before the
  // directory is removed.
  QTemporaryDir dir;
  std::unique_ptr<PosSqlConnection> own;
  std::unique_ptr<PosSqlConnection> other;
};

// The steps share one table and build on each other, so moving or changing one alters the rows
// that later ones work on.
TEST_F(PosRowMirrorTest, FollowsEveryKindOfWrite) {
  struct Step {
    const char* what;
    std::function<void(PosSqlConnection& own, PosSqlConnection& other)> run;
  };
  const auto sql = [](const char* text) {
    return [text](PosSqlConnection& c, PosSqlConnection&) {
      c.executeScript(QString::fromLatin1(text));
    };
  };
  // The first insert gives a:open 2 and b:open 1, as row 4 is done. The update then takes row 1
  // out of the condition and brings row 4 in as b:busy, leaving a:open, b:open and b:busy at 1
  // each.
  const std::vector<Step> steps{
      {"own inserts", sql("INSERT INTO t VALUES ('a', 'open'), ('a', 'open'), ('b', 'open'), "
                          "('b', 'done')")},
      {"own update into and out of the condition",
       sql("UPDATE t SET state = 'done' WHERE rowid = 1; UPDATE t SET state = 'busy' WHERE "
           "rowid = 4")},
      {"own delete with WHERE", sql("DELETE FROM t WHERE rowid = 2")},
      {"a write to another table", sql("INSERT INTO other VALUES (1)")},
      {"DELETE without WHERE", sql("DELETE FROM t")},
      {"reused rowids after the truncation", sql("INSERT INTO t VALUES ('c', 'open')")},
      {"another connection's insert and update",
       [](PosSqlConnection&, PosSqlConnection& o) {
         // The row of kind c has rowid 1 again after the truncation. It moves from c:open to
         // c:late, and d gets rowid 2.
         o.executeScript(QStringLiteral(
             "INSERT INTO t VALUES ('d', 'open'); UPDATE t SET state = 'late' WHERE kind = 'c'"));
       }},
      {"a rolled back transaction",
       sql("BEGIN; INSERT INTO t VALUES ('e', 'open'); UPDATE t SET state = 'done'; ROLLBACK")},
      {"a savepoint undone after a read inside the transaction",
       [](PosSqlConnection& c, PosSqlConnection&) {
         // Rows c, d and f all become gone, which still meets the condition. After the savepoint
         // is undone they must be c:late, d:open and f:open again.
         c.executeScript(
             QStringLiteral("BEGIN IMMEDIATE; INSERT INTO t VALUES ('f', 'open'); "
                            "SAVEPOINT s; UPDATE t SET state = 'gone'"));
         // These reads are the point of the step: they make the mirror take in values that the
         // savepoint then undoes.
         EXPECT_EQ(mirrored(c), counted(c)) << "inside the savepoint";
         EXPECT_EQ(mirroredRowids(c), listedRowids(c)) << "inside the savepoint";
         EXPECT_EQ(memoized(c), counted(c)) << "inside the savepoint";
         // ROLLBACK TO undoes the changes but leaves the savepoint in place, so RELEASE removes
         // it. The outer transaction stays open until the COMMIT.
         c.executeScript(QStringLiteral("ROLLBACK TO s; RELEASE s"));
         EXPECT_EQ(mirrored(c), counted(c)) << "after the savepoint";
         EXPECT_EQ(mirroredRowids(c), listedRowids(c)) << "after the savepoint";
         EXPECT_EQ(memoized(c), counted(c)) << "after the savepoint";
         c.executeScript(QStringLiteral("COMMIT"));
       }},
      {"rows written before the transaction's first read, then undone by a savepoint",
       [](PosSqlConnection& c, PosSqlConnection& o) {
         // Another connection's commit leaves every mirror to be read whole again.
         o.executeScript(QStringLiteral("INSERT INTO t VALUES ('x', 'open')"));
         // Row i is written before the savepoint and must survive it. Row j and the change to d
         // come after it, so d is missing from the first read and back in the second.
         c.executeScript(
             QStringLiteral("BEGIN IMMEDIATE; INSERT INTO t VALUES ('i', "
                            "'open'); SAVEPOINT s; INSERT INTO t VALUES ('j', "
                            "'open'); UPDATE t SET state = 'done' WHERE kind = 'd'"));
         EXPECT_EQ(mirrored(c), counted(c)) << "first read inside the savepoint";
         EXPECT_EQ(mirroredRowids(c), listedRowids(c)) << "first read inside the savepoint";
         c.executeScript(QStringLiteral("ROLLBACK TO s; RELEASE s"));
         EXPECT_EQ(mirrored(c), counted(c)) << "after the savepoint";
         EXPECT_EQ(mirroredRowids(c), listedRowids(c)) << "after the savepoint";
         c.executeScript(QStringLiteral("COMMIT"));
       }},
      {"rows written before the transaction's first read, then rolled back",
       [](PosSqlConnection& c, PosSqlConnection& o) {
         o.executeScript(QStringLiteral("UPDATE t SET state = 'late' WHERE kind = 'x'"));
         // The first read sees k and misses i. After the ROLLBACK, the checks in the loop below
         // need the opposite.
         c.executeScript(
             QStringLiteral("BEGIN IMMEDIATE; INSERT INTO t VALUES ('k', "
                            "'open'); DELETE FROM t WHERE kind = 'i'"));
         EXPECT_EQ(mirrored(c), counted(c)) << "first read after the writes";
         c.executeScript(QStringLiteral("ROLLBACK"));
       }},
      {"a read transaction that started before another connection's commit",
       [](PosSqlConnection& c, PosSqlConnection& o) {
         // A plain BEGIN takes no snapshot yet. The SELECT fixes it, so the commits by other that
         // follow stay invisible to own until its COMMIT.
         c.executeScript(QStringLiteral("BEGIN; SELECT COUNT(*) FROM t"));
         o.executeScript(QStringLiteral("INSERT INTO t VALUES ('g', 'open')"));
         EXPECT_EQ(mirrored(c), counted(c)) << "inside the older snapshot";
         EXPECT_EQ(mirroredRowids(c), listedRowids(c)) << "inside the older snapshot";
         // A second outside commit between two lookups: the result must still hold neither g nor
         // h. Both have to appear in the loop's checks after the COMMIT.
         o.executeScript(QStringLiteral("INSERT INTO t VALUES ('h', 'open')"));
         EXPECT_EQ(mirroredRowids(c), listedRowids(c)) << "kept for the older snapshot";
         EXPECT_EQ(memoized(c), counted(c)) << "inside the older snapshot";
         c.executeScript(QStringLiteral("COMMIT"));
       }},
  };
  // Reads both mirrors while the table is empty, so that the first step reaches them as a change
  // and not as their first read.
  EXPECT_EQ(mirrored(*own), counted(*own));
  EXPECT_EQ(mirroredRowids(*own), listedRowids(*own));
  for (const Step& step : steps) {
    step.run(*own, *other);
    EXPECT_EQ(mirrored(*own), counted(*own)) << step.what;
    EXPECT_EQ(mirroredRowids(*own), listedRowids(*own)) << step.what;
    EXPECT_EQ(memoized(*own), counted(*own)) << step.what;
  }
  // Guards against comparisons that agree only because nothing is left. Seven rows should remain
  // here: c, d, f, x, i, g and h.
  EXPECT_FALSE(counted(*own).empty());
}

// What each lookup reads: the table once per connection, then only the rows written since, also
// when the first lookup comes after the transaction's first write.
TEST_F(PosRowMirrorTest, ALookupAfterAWriteReadsOnlyTheChangedRows) {
  // One transaction around the loop means one commit instead of 200.
  own->executeScript(QStringLiteral("BEGIN"));
  for (int i = 0; i < 200; ++i) own->execute(QStringLiteral("INSERT INTO t VALUES ('a', 'open')"));
  own->executeScript(QStringLiteral("COMMIT"));
  // A new connection starts with no mirror read and its row counter untouched by the inserts
  // above.
  PosSqlConnection fresh(dir.filePath("mirror.sqlite"));
  // Another mirror of the table follows its writes from here on.
  mirroredRowids(fresh);
  struct Lookup {
    const char* what;
    const char* before;  // run before the lookup
    qint64 rowsRead;     // rows the lookup reads
  };
  // Rows written in an open transaction are read at each lookup and once more after the commit.
  // Row 201 is read again alone, then together with row 3, which gives 1, 2 and 2 after the
  // commit. The first lookup reads the 200 old rows plus the new one.
  const std::vector<Lookup> lookups{
      {"first lookup, after the transaction's first write",
       "BEGIN IMMEDIATE; INSERT INTO t VALUES ('b', 'open')", 201},
      {"again in the transaction", "", 1},
      {"after another write in the transaction", "UPDATE t SET state = 'busy' WHERE rowid = 3", 2},
      {"after the commit", "COMMIT", 2},
      {"after the next transaction's write", "BEGIN IMMEDIATE; INSERT INTO t VALUES ('c', 'open')",
       1},
      {"again in it", "", 1},
      {"after its commit", "COMMIT", 1},
      {"with nothing written since", "", 0},
      {"after a rolled back transaction",
       "BEGIN IMMEDIATE; INSERT INTO t VALUES ('d', 'open'); UPDATE t SET state = 'done' WHERE "
       "rowid < 6; ROLLBACK",
       5},  // the five rows it changed, restored; its insert is gone
      {"with nothing written since the rollback", "", 0},
  };
  for (const Lookup& lookup : lookups) {
    if (*lookup.before) fresh.executeScript(QString::fromLatin1(lookup.before));
    // The counter only grows, so each lookup is measured as a difference. The full read by
    // counted() must not add to it, or the entries expecting 0 could not hold.
    const qint64 before = fresh.mirrorRowsRead();
    EXPECT_EQ(mirrored(fresh), counted(fresh)) << lookup.what;
    EXPECT_EQ(fresh.mirrorRowsRead() - before, lookup.rowsRead) << lookup.what;
  }
}

// A mirror first read inside a read transaction is kept at that snapshot: later read transactions
// read only the rows written since, whatever else this connection wrote or undid meanwhile, and
// the whole table again once another connection has committed.
TEST_F(PosRowMirrorTest, AMirrorReadInAReadTransactionIsKeptAcrossTransactions) {
  own->executeScript(QStringLiteral("BEGIN"));
  for (int i = 0; i < 100; ++i) own->execute(QStringLiteral("INSERT INTO t VALUES ('a', 'open')"));
  own->executeScript(QStringLiteral("COMMIT"));
  PosSqlConnection fresh(dir.filePath("mirror.sqlite"));
  struct Lookup {
    const char* what;
    const char* before;  // run before the read transaction the lookup is made in
    bool otherCommits;   // another connection commits a row first
    qint64 rowsRead;
  };
  // Only rows of t that this connection touched are read again: row 7 gives 1, and the undone
  // update of rows 1 and 2 gives 2. A commit by other costs a whole read of 100 rows plus its new
  // one, 101.
  const std::vector<Lookup> lookups{
      {"first lookup", "", false, 100},
      {"nothing written since", "", false, 0},
      {"after a transaction that wrote nothing and was undone",
       "BEGIN; SELECT COUNT(*) FROM t; ROLLBACK", false, 0},
      {"after a committed write to another table", "INSERT INTO other VALUES (1)", false, 0},
      {"after a rolled back write to another table",
       "BEGIN IMMEDIATE; INSERT INTO other VALUES (2); ROLLBACK", false, 0},
      {"after a write to the table", "UPDATE t SET state = 'busy' WHERE rowid = 7", false, 1},
      {"after a rolled back write to the table",
       "BEGIN IMMEDIATE; UPDATE t SET state = 'done' WHERE rowid < 3; ROLLBACK", false, 2},
      {"after another connection's commit", "", true, 101},
      {"nothing written since that commit", "", false, 0},
  };
  for (const Lookup& lookup : lookups) {
    if (*lookup.before) fresh.executeScript(QString::fromLatin1(lookup.before));
    // Commits before the read transaction starts, so that the snapshot taken next includes the
    // row.
    if (lookup.otherCommits) other->execute(QStringLiteral("INSERT INTO t VALUES ('o', 'open')"));
    // The SELECT starts the snapshot, so the lookup runs inside a read transaction that is already
    // under way.
    fresh.executeScript(QStringLiteral("BEGIN; SELECT COUNT(*) FROM t"));
    const qint64 before = fresh.mirrorRowsRead();
    EXPECT_EQ(mirrored(fresh), counted(fresh)) << lookup.what;
    EXPECT_EQ(fresh.mirrorRowsRead() - before, lookup.rowsRead) << lookup.what;
    // Ends the snapshot. The next entry opens its own transaction, and SQLite refuses a BEGIN
    // inside another.
    fresh.executeScript(QStringLiteral("COMMIT"));
  }
}

// The rows read again are found by their rowids, not through an index on the condition's
// columns, which would walk every row the condition names.
TEST_F(PosRowMirrorTest, RowsReadAgainAreFoundByTheirRowids) {
  // The index offers the planner a tempting other way to meet the condition kind = 'a'.
  own->executeScript(
      QStringLiteral("CREATE INDEX t_kind ON t (kind);"
                     "INSERT INTO t VALUES ('a', 'open'), ('a', 'open')"));
  std::vector<std::string> statements;
  // Records each statement as it starts. sqlite3_sql returns the text with its parameters
  // unfilled, so it can be explained later with a chosen value.
  sqlite3_trace_v2(
      own->handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* into, void* statement, void*) {
        static_cast<std::vector<std::string>*>(into)->emplace_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &statements);
  const auto kindMirror = [&] {
    return own
        ->mirror("test-mirror-kind", "t", QStringLiteral("state"), QStringLiteral("kind = 'a'"))
        .keys.size();
  };
  // The first call reads the whole table. Only the call after the insert has a changed row to
  // fetch.
  kindMirror();
  own->executeScript(QStringLiteral("INSERT INTO t VALUES ('a', 'open')"));
  EXPECT_EQ(kindMirror(), 3u);
  // Stops the trace while the vector it writes to still exists, as the connection outlives this
  // test body. It also keeps the EXPLAIN below out of the list.
  sqlite3_trace_v2(own->handle(), 0, nullptr, nullptr);
  std::vector<std::string> again;
  for (const std::string& sql : statements)
    if (sql.find("json_each") != std::string::npos) again.push_back(sql);
  // Fatal because front() below needs an entry. The first read must not use json_each, and the
  // second must use it in one statement.
  ASSERT_EQ(again.size(), 1u);
  QStringList plan;
  // The parameter is a JSON list of rowids, here the third row just inserted. The plan's text is
  // in the last column of each result row.
  for (const PosResultRow& row :
       own->select(QStringLiteral("EXPLAIN QUERY PLAN ") + QString::fromStdString(again.front()),
                   {QStringLiteral("[3]")}))
    plan << std::get<QString>(row.values.back());
  // SQLite uses this wording for a lookup by rowid, even though t declares no such column. The
  // plan lines are joined because json_each has a line of its own.
  EXPECT_TRUE(plan.join(u';').contains(QStringLiteral("SEARCH t USING INTEGER PRIMARY KEY")))
      << plan.join(u';').toStdString();
}

// Calls come in pairs: a kept value adds one run of the maker, a value that is not kept adds two.
TEST_F(PosRowMirrorTest, AValueIsKeptOnlyInsideATransactionThatHasWrittenNothing) {
  own->executeScript(QStringLiteral("INSERT INTO t VALUES ('a', 'open')"));
  memoMakes = 0;
  own->executeScript(QStringLiteral("BEGIN; SELECT COUNT(*) FROM t"));
  memoized(*own);
  memoized(*own);
  EXPECT_EQ(memoMakes, 1) << "kept within the transaction";
  // Even a write to a table the value does not read ends the keeping, so the next two calls raise
  // the count from 1 to 3.
  own->executeScript(QStringLiteral("INSERT INTO other VALUES (1)"));
  memoized(*own);
  memoized(*own);
  EXPECT_EQ(memoMakes, 3) << "not kept once the transaction has written";
  // With no transaction open, both calls below make the value again, from 3 to 5.
  own->executeScript(QStringLiteral("COMMIT"));
  memoized(*own);
  memoized(*own);
  EXPECT_EQ(memoMakes, 5) << "not kept outside a transaction";
}

}  // namespace
}  // namespace pos
