// The online command barrier over a real database file: which journal rows block a scope, which
// malformed rows block every scope, the order in which pending kinds are reported, a scope that
// fails before any statement runs, and the rows of the caller's own open transaction.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {
namespace {

// Each test puts rows into the journals of a database file, asks the barrier about one scope, and
// compares a single text with the expected one. The scope comes from onlineScope and the rows from
// OnlineRow through rowInsert. An outcome is either the word clear or the type and message of the
// PosError that was thrown. The three keys are well formed, 64 lower-case hex letters each: a for
// submissions, b for commands, and c for rows that must belong to some other scope.
const QString kOnlineScopeKey = QString(64, QLatin1Char('a'));
const QString kOnlineCommandKey = QString(64, QLatin1Char('b'));
const QString kOnlineOtherKey = QString(64, QLatin1Char('c'));
// The shift rows spell this origin out again inside their JSON scope, so a change here must be
// made in those literals too.
const QString kOnlineOrigin = QStringLiteral("https://pos.example.com");
const std::string kOnlineClear = "clear";
// The type name, a colon and the message, exactly as awaitedOutcome joins them.
const std::string kOnlineStorage =
    "OriginalOnlineCommandStorageUnavailable: Original online command storage is unavailable";
const std::string kOnlineInvalidScope = "PosFormatError: Invalid original online command scope";

// The kind goes into the text unchanged, so onlinePending("refund") gives
// "OriginalOnlineCommandPending: Original online refund requires recovery".
std::string onlinePending(const char* kind) {
  return std::string("OriginalOnlineCommandPending: Original online ") + kind +
         " requires recovery";
}

// The defaults describe the scope that most cases ask about: restaurant 5, terminal 7. The origin
// comes first here but third in the constructor, so a test can vary the origin and the ids without
// repeating the two keys.
OriginalBusinessOnlineScope onlineScope(QString origin = kOnlineOrigin, qint64 restaurant = 5,
                                        qint64 terminal = 7, QString submission = kOnlineScopeKey,
                                        QString command = kOnlineCommandKey) {
  return OriginalBusinessOnlineScope(std::move(submission), std::move(command), std::move(origin),
                                     restaurant, terminal);
}

// One journal row as the barrier reads it: its scope column, the active columns where the
// table has them, and whether the command is acknowledged.
struct OnlineRow {
  const char* table;
  QString scope;
  // What the two active values mean depends on the table: order and bill for collections and
  // adjustments, order and target for merges, and only the first, as the slot, for refunds.
  // Submission and shift rows ignore both, and the acknowledged flag as well.
  std::optional<QString> activeA = std::nullopt;
  std::optional<QString> activeB = std::nullopt;
  // True by default, so a row given just a table and a scope is a settled command. In the four
  // command tables such a row does not block, while a submission or shift row blocks its scope
  // merely by being there.
  bool acknowledged = true;
};

// Every statement, and apart the counts of journal rows.
struct OnlineStatementCounts {
  std::atomic<int>* statements;
  std::atomic<int>* counts;
};

// SQLite calls this as each statement starts. The last argument is the SQL text because only
// SQLITE_TRACE_STMT is registered, which is also why the event code can go unread.
int countedStatement(unsigned, void* counters, void*, void* sql) {
  const auto* seen = static_cast<OnlineStatementCounts*>(counters);
  seen->statements->fetch_add(1);
  // The match is on the exact spelling, and a statement adds one however many counts it contains.
  // If the barrier's SQL were written differently, the totals of 12 and 24 expected below would no
  // longer hold.
  if (std::string_view(static_cast<const char*>(sql)).find("SELECT COUNT(*)") !=
      std::string_view::npos)
    seen->counts->fetch_add(1);
  return 0;
}

class OnlineBarrierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // No test creates a table, so opening the file through POSLocalDatabase has to provide the
    // journals.
    database_ = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath("pos_local_queue.sqlite")));
    barrier_ = std::make_unique<SqlOriginalOnlineCommandBarrier>(database_);
  }
  void TearDown() override {
    barrier_.reset();
    database_->close();
  }

  // A new connection to the same file: nothing kept.
  void reopen() {
    // The directory stays, so committed rows are still there afterwards. Only what was held with
    // the old connection and the old barrier is lost.
    barrier_.reset();
    database_->close();
    database_ = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath("pos_local_queue.sqlite")));
    barrier_ = std::make_unique<SqlOriginalOnlineCommandBarrier>(database_);
  }

  void script(const QString& sql) {
    // The text is captured by value, so the queued work does not depend on the caller's string. It
    // may hold several statements separated by semicolons.
    awaitTask(database_->run([sql](PosSqlConnection& c) { c.executeScript(sql); }));
  }

  // Returns the insert instead of running it, so the same row can be written by the fixture's
  // connection, by a second connection or inside an open transaction. The closure owns the row's
  // strings, and the number makes the command key unique, for example k-3.
  static std::function<void(PosSqlConnection&)> rowInsert(OnlineRow row, int number) {
    return [row = std::move(row), number](PosSqlConnection& c) {
      const QString key = QStringLiteral("k-%1").arg(number);
      // An empty optional becomes a default PosSqlValue, so the column holds nothing and the row
      // does not count as active there.
      const PosSqlValue a = row.activeA ? PosSqlValue(*row.activeA) : PosSqlValue();
      const PosSqlValue b = row.activeB ? PosSqlValue(*row.activeB) : PosSqlValue();
      const PosSqlValue acknowledged =
          row.acknowledged ? PosSqlValue(qint64(1700000001)) : PosSqlValue();
      const QString table = QLatin1String(row.table);
      if (table == u"pos_submission_recoveries") {
        // This table and the shift table are filled by position, with the scope before the key. A
        // column added to either one breaks these inserts, whereas the others name their columns
        // and bind the key first.
        c.execute("INSERT INTO pos_submission_recoveries VALUES (?, ?, 'owner', 'sealed')",
                  {row.scope, key});
      } else if (table == u"pos_shift_commands") {
        c.execute("INSERT INTO pos_shift_commands VALUES (?, ?, 'close', 9, '{}')",
                  {row.scope, key});
      } else if (table == u"pos_collection_commands") {
        // Only the key, scope, active columns and acknowledgement vary. The amounts, ids and times
        // are fixed filler that no expectation looks at.
        c.execute(
            "INSERT INTO pos_collection_commands (command_key, scope_key, active_order, "
            "active_bill, order_id, bill_id, shift_id, method_id, method_code, method_name, "
            "method_provider, method_online, amount_minor, currency, created_at, "
            "acknowledged_at) VALUES (?, ?, ?, ?, 42, 70, 9, 1, 'cash', 'Cash', 'manual', 0, "
            "1250, 'EUR', 1700000000, ?)",
            {key, row.scope, a, b, acknowledged});
      } else if (table == u"pos_refund_commands") {
        // There is one active column here, so a second active value given for a refund row is
        // dropped.
        c.execute(
            "INSERT INTO pos_refund_commands (command_key, scope_key, active_slot, order_id, "
            "payment_id, shift_id, amount_minor, currency, reason, action, created_at, "
            "acknowledged_at) VALUES (?, ?, ?, 42, 88, 9, 1000, 'EUR', 'cold', 'create', "
            "1700000000, ?)",
            {key, row.scope, a, acknowledged});
      } else if (table == u"pos_bill_merge_commands") {
        c.execute(
            "INSERT INTO pos_bill_merge_commands (command_key, scope_key, active_order, "
            "active_target, order_id, target_bill_id, source_bill_ids_json, shift_id, reason, "
            "created_at, acknowledged_at) VALUES (?, ?, ?, ?, 42, 17, '[23]', 9, 'r', "
            "1700000000, ?)",
            {key, row.scope, a, b, acknowledged});
      } else {
        // Any table name not matched above ends up here, so a further journal needs its own branch
        // or its rows would be written as adjustments.
        c.execute(
            "INSERT INTO pos_bill_adjustment_commands (command_key, scope_key, active_order, "
            "active_bill, order_id, bill_id, command_json, created_at, acknowledged_at) VALUES "
            "(?, ?, ?, ?, 42, 345, '{}', 1700000000, ?)",
            {key, row.scope, a, b, acknowledged});
      }
    };
  }
  // The counter is raised before use and never reset, so keys stay distinct even after a test has
  // emptied the tables.
  void insert(const OnlineRow& row) { awaitTask(database_->run(rowInsert(row, ++rows_))); }

  // For plain test bodies, which need a finished value. A transaction body is itself a coroutine
  // and awaits awaitedOutcome instead.
  std::string outcome(const OriginalBusinessOnlineScope& scope = onlineScope(),
                      PosTransaction* transaction = nullptr) {
    return outcomeOf(barrier_->ensureClear(scope, transaction));
  }
  static std::string outcomeOf(QCoro::Task<> task) {
    return awaitTask(awaitedOutcome(std::move(task)));
  }
  // Takes the task by value, so it lives in this coroutine's frame until it has finished. Only a
  // PosError becomes text; any other exception passes through and fails the test.
  static QCoro::Task<std::string> awaitedOutcome(QCoro::Task<> task) {
    // Stays as it is when the task ends without throwing, which is how the barrier says that
    // nothing blocks.
    std::string outcome = kOnlineClear;
    try {
      co_await task;
    } catch (const PosError& error) {
      outcome = (error.typeName() + QStringLiteral(": ") + error.message()).toStdString();
    }
    co_return outcome;
  }

  // Counts the statements the connection runs from here on.
  void countStatements() {
    // The trace belongs to one connection, so reopen would lose it. SQLite keeps the address of
    // counters_, which is therefore a member; TearDown closes the connection before the members
    // go.
    awaitTask(database_->run([this](PosSqlConnection& c) {
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &countedStatement, &counters_);
    }));
  }

  // Declared first and so destroyed last: the directory is removed only after the database object
  // has been released.
  QTemporaryDir dir_;
  std::shared_ptr<POSLocalDatabase> database_;
  std::unique_ptr<SqlOriginalOnlineCommandBarrier> barrier_;
  std::atomic<int> statements_{0};
  std::atomic<int> counts_{0};
  OnlineStatementCounts counters_{&statements_, &counts_};
  int rows_ = 0;
};

TEST_F(OnlineBarrierTest, JournalRowsBlockTheirScopeAndMalformedRowsBlockEveryScope) {
  // A shift scope is a JSON array of origin, restaurant, terminal and staff number. The first
  // three match onlineScope; the fourth is not part of the scope asked about, and the shift must
  // block all the same.
  const QString shiftOwn = QStringLiteral(R"(["https://pos.example.com",5,7,"other"])");
  // A command row blocks if it is unacknowledged or still holds an active column: an acknowledged
  // collection with no active values is clear, but the same row with its bill set is pending. The
  // malformed hex keys are built from c, not from the scope's own keys, so only their form can
  // cause the block. In the last case the submission alone would be reported as pending, but the
  // ten-character merge key turns the answer into unavailable storage.
  const struct {
    const char* name;
    std::vector<OnlineRow> rows;
    std::string expected;
  } cases[] = {
      {"empty journals", {}, kOnlineClear},
      {"acknowledged collection, nothing active",
       {{"pos_collection_commands", kOnlineCommandKey}},
       kOnlineClear},
      {"acknowledged collection still holding its bill",
       {{"pos_collection_commands", kOnlineCommandKey, std::nullopt, QStringLiteral("bill")}},
       onlinePending("collection")},
      {"collection not acknowledged",
       {{"pos_collection_commands", kOnlineCommandKey, std::nullopt, std::nullopt, false}},
       onlinePending("collection")},
      {"refund of another command scope",
       {{"pos_refund_commands", kOnlineOtherKey, QStringLiteral("slot"), std::nullopt, false}},
       kOnlineClear},
      {"refund holding its slot",
       {{"pos_refund_commands", kOnlineCommandKey, QStringLiteral("slot")}},
       onlinePending("refund")},
      {"merge holding its target",
       {{"pos_bill_merge_commands", kOnlineCommandKey, std::nullopt, QStringLiteral("t")}},
       onlinePending("merge")},
      {"adjustment holding its order",
       {{"pos_bill_adjustment_commands", kOnlineCommandKey, QStringLiteral("o")}},
       onlinePending("adjustment")},
      {"submission of the scope",
       {{"pos_submission_recoveries", kOnlineScopeKey}},
       onlinePending("submission")},
      {"submission of another scope",
       {{"pos_submission_recoveries", kOnlineOtherKey}},
       kOnlineClear},
      {"shift of the terminal, another staff member",
       {{"pos_shift_commands", shiftOwn}},
       onlinePending("shift")},
      {"shift of another terminal",
       {{"pos_shift_commands", QStringLiteral(R"(["https://pos.example.com",5,8,"other"])")}},
       kOnlineClear},
      {"shift of another origin",
       {{"pos_shift_commands", QStringLiteral(R"(["https://pos.example.org",5,7,"other"])")}},
       kOnlineClear},
      {"refund of another scope with a 63-character key",
       {{"pos_refund_commands", kOnlineOtherKey.left(63)}},
       kOnlineStorage},
      {"refund of another scope with an upper-case hex letter",
       {{"pos_refund_commands", QStringLiteral("A") + kOnlineOtherKey.mid(1)}},
       kOnlineStorage},
      {"submission with a 65-character key",
       {{"pos_submission_recoveries", kOnlineOtherKey + QStringLiteral("c")}},
       kOnlineStorage},
      {"adjustment with a non-hex letter",
       {{"pos_bill_adjustment_commands", QStringLiteral("g") + kOnlineOtherKey.mid(1)}},
       kOnlineStorage},
      {"shift with restaurant id 0",
       {{"pos_shift_commands", QStringLiteral(R"(["https://pos.example.com",0,7,"other"])")}},
       kOnlineStorage},
      {"shift scope that is not JSON",
       {{"pos_shift_commands", QStringLiteral("[\"x\",5,7")}},
       kOnlineStorage},
      {"shift scope of three elements",
       {{"pos_shift_commands", QStringLiteral(R"(["https://pos.example.com",5,7])")}},
       kOnlineStorage},
      {"shift terminal id written as a real",
       {{"pos_shift_commands", QStringLiteral(R"(["https://pos.example.com",5,7.0,"other"])")}},
       kOnlineStorage},
      {"shift staff number of ideographic space only",
       {{"pos_shift_commands", QStringLiteral("[\"https://pos.example.com\",5,8,\"\u3000\"]")}},
       kOnlineStorage},
      {"a malformed row outranks a pending submission",
       {{"pos_submission_recoveries", kOnlineScopeKey},
        {"pos_bill_merge_commands", kOnlineOtherKey.left(10)}},
       kOnlineStorage},
  };
  // Each case is met by a connection that checks every row, by one that kept a clean check and
  // wrote the rows itself (it checks those again), and by one whose kept check another
  // connection's rows make doubtful (it checks every row again).
  enum class Writer { fresh, ownAfterKept, otherAfterKept };
  for (const Writer writer : {Writer::fresh, Writer::ownAfterKept, Writer::otherAfterKept}) {
    SCOPED_TRACE(static_cast<int>(writer));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // All cases share one file, so every journal is emptied first; a leftover row could block
      // the next case.
      script(QStringLiteral(
          "DELETE FROM pos_submission_recoveries; DELETE FROM pos_shift_commands; DELETE FROM "
          "pos_collection_commands; DELETE FROM pos_refund_commands; DELETE FROM "
          "pos_bill_merge_commands; DELETE FROM pos_bill_adjustment_commands"));
      // Asked while the journals are empty, so a clean check is already kept when the rows arrive.
      // The fresh writer skips this because it reopens the database later anyway.
      if (writer != Writer::fresh) {
        ASSERT_EQ(outcome(), kOnlineClear);
      }
      if (writer == Writer::otherAfterKept) {
        // A second connection to the same file. Its writes do not pass through database_, so the
        // kept check has to notice them some other way.
        auto other = std::make_shared<POSLocalDatabase>(
            PosQueryExecutor::file(dir_.filePath("pos_local_queue.sqlite")));
        for (const OnlineRow& row : c.rows) awaitTask(other->run(rowInsert(row, ++rows_)));
        other->close();
      } else {
        for (const OnlineRow& row : c.rows) insert(row);
      }
      // Comes after the inserts, so the connection that answers has neither written the rows nor
      // checked anything before.
      if (writer == Writer::fresh) reopen();
      EXPECT_EQ(outcome(), c.expected);
      // What was found stays found.
      EXPECT_EQ(outcome(), c.expected);
    }
  }
}

TEST_F(OnlineBarrierTest, TheFirstPendingKindInTheBarriersOrderIsReported) {
  // The array order is itself the expectation. Submissions are matched by the submission key,
  // shifts by the JSON scope and the other four by the command key.
  const struct {
    const char* table;
    const char* kind;
    QString scope;
  } journals[] = {
      {"pos_submission_recoveries", "submission", kOnlineScopeKey},
      {"pos_shift_commands", "shift", QStringLiteral(R"(["https://pos.example.com",5,7,"S1"])")},
      {"pos_collection_commands", "collection", kOnlineCommandKey},
      {"pos_refund_commands", "refund", kOnlineCommandKey},
      {"pos_bill_merge_commands", "merge", kOnlineCommandKey},
      {"pos_bill_adjustment_commands", "adjustment", kOnlineCommandKey},
  };
  // All six kinds are pending before the first question, so each answer depends on the order alone
  // and not on which row was written first.
  for (const auto& journal : journals)
    insert({journal.table, journal.scope, std::nullopt, std::nullopt, false});
  // Clearing the journals in the reported order brings up each next kind in turn.
  for (const auto& journal : journals) {
    EXPECT_EQ(outcome(), onlinePending(journal.kind));
    script(QStringLiteral("DELETE FROM ") + QLatin1String(journal.table));
  }
  EXPECT_EQ(outcome(), kOnlineClear);
}

TEST_F(OnlineBarrierTest, AMalformedScopeFailsBeforeAnyStatementRuns) {
  // If the barrier read the journals before checking the scope, this row would make the answer the
  // storage error instead of the invalid scope.
  insert({"pos_refund_commands", kOnlineOtherKey.left(63)});  // would block every scope
  // Called after the insert, so that the insert itself is not counted.
  countStatements();
  // This is 2^53 - 1, the largest id accepted. One more, 9007199254740992, must be refused.
  const qint64 max = 9007199254740991;
  // Each entry breaks one rule and keeps the other defaults. The key with a final line feed is 63
  // letters plus the feed, so it has the right length of 64 and must be refused for its last
  // character.
  const struct {
    const char* name;
    OriginalBusinessOnlineScope scope;
  } invalid[] = {
      {"origin with a path", onlineScope(QStringLiteral("https://a.example/x"))},
      {"origin with a trailing slash", onlineScope(QStringLiteral("https://a.example/"))},
      {"host in capitals", onlineScope(QStringLiteral("https://A.example"))},
      {"scheme in capitals", onlineScope(QStringLiteral("HTTPS://a.example"))},
      {"explicit default https port", onlineScope(QStringLiteral("https://a.example:443"))},
      {"explicit default http port", onlineScope(QStringLiteral("http://a.example:80"))},
      {"user information", onlineScope(QStringLiteral("https://u@a.example"))},
      {"empty user information", onlineScope(QStringLiteral("https://@a.example"))},
      {"query", onlineScope(QStringLiteral("https://a.example?x=1"))},
      {"another scheme", onlineScope(QStringLiteral("ftp://a.example"))},
      {"no authority", onlineScope(QStringLiteral("https:a.example"))},
      {"surrounding space", onlineScope(QStringLiteral(" https://a.example"))},
      {"empty origin", onlineScope(QString())},
      {"restaurant id 0", onlineScope(kOnlineOrigin, 0)},
      {"restaurant id 2^53", onlineScope(kOnlineOrigin, max + 1)},
      {"terminal id 0", onlineScope(kOnlineOrigin, 5, 0)},
      {"terminal id 2^53", onlineScope(kOnlineOrigin, 5, max + 1)},
      {"submission scope in capitals", onlineScope(kOnlineOrigin, 5, 7, kOnlineScopeKey.toUpper())},
      {"submission scope with a final line feed",
       onlineScope(kOnlineOrigin, 5, 7, kOnlineScopeKey.left(63) + QStringLiteral("\n"))},
      {"command scope of 63 characters",
       onlineScope(kOnlineOrigin, 5, 7, kOnlineScopeKey, kOnlineCommandKey.left(63))},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.name);
    // The scope is checked twice: directly, and through the barrier, which must report the same
    // failure as its outcome.
    EXPECT_THROW(c.scope.validate(), PosFormatError);
    EXPECT_EQ(outcome(c.scope), kOnlineInvalidScope);
  }
  // This counts every statement, not just the journal counts, so even opening a transaction for a
  // bad scope would show.
  EXPECT_EQ(statements_.load(), 0);

  // The counterparts of the refused origins: plain http, a port that is not the scheme's default,
  // and numeric hosts including bracketed IPv6. Both ids are at their upper limit, which shows
  // that the limit is inclusive.
  const QString valid[] = {
      QStringLiteral("https://pos.example.com"), QStringLiteral("http://127.0.0.1:18091"),
      QStringLiteral("https://a.example:8443"), QStringLiteral("http://[::1]")};
  for (const QString& origin : valid) {
    SCOPED_TRACE(origin.toStdString());
    EXPECT_NO_THROW(onlineScope(origin, max, max).validate());
  }
}

TEST_F(OnlineBarrierTest, AClearCallRunsTwelveCountsAndWritesNothing) {
  // Acknowledged and with no slot held, so the scope is clear although the journal is not empty.
  insert({"pos_refund_commands", kOnlineCommandKey});
  countStatements();
  // SQLite adds up changed rows over the life of a connection, so the insert above is already in
  // this figure. An equal figure after the check means that the check changed no row.
  const qint64 changes =
      awaitTask(database_->run([](PosSqlConnection& c) { return c.totalChanges(); }));
  EXPECT_EQ(outcome(), kOnlineClear);
  EXPECT_EQ(counts_.load(), 12);
  EXPECT_EQ(awaitTask(database_->run([](PosSqlConnection& c) { return c.totalChanges(); })),
            changes);
  // Kept with the connection: the next clear call counts nothing, and after a row of its own
  // only that row is counted again, by the same twelve counts.
  EXPECT_EQ(outcome(), kOnlineClear);
  EXPECT_EQ(counts_.load(), 12);
  insert({"pos_collection_commands", kOnlineCommandKey});
  EXPECT_EQ(outcome(), kOnlineClear);
  EXPECT_EQ(counts_.load(), 24);
  EXPECT_EQ(outcome(), kOnlineClear);
  EXPECT_EQ(counts_.load(), 24);
}

// Checks the SQL functions on the same kinds of input as the malformed cases. GLOB is
// case-sensitive: abc0 has no character outside 0-9a-f and gives 0, while the capital in abC0
// gives 1. The type of 2.0 is real, which tells a terminal written as 7.0 from an integer one.
TEST_F(OnlineBarrierTest, GlobAndJsonFunctionsAnswerOnTheConnection) {
  const auto row = awaitTask(database_->run([](PosSqlConnection& c) {
    return c.select(QStringLiteral(
        "SELECT 'abc0' GLOB '*[^0-9a-f]*', 'abC0' GLOB '*[^0-9a-f]*', json_valid('[1,\"x\"]'), "
        "json_valid('[1,'), json_type('[1,2.0]','$[1]'), json_array_length('[1,2,3]'), "
        "json_extract('[\"o\",5]','$[1]')"));
  }));
  // Stops the test here if there is no row, since front() on an empty result is undefined.
  ASSERT_EQ(row.size(), 1u);
  const std::vector<PosSqlValue> expected = {
      qint64(0), qint64(1), qint64(1), qint64(0), QStringLiteral("real"), qint64(3), qint64(5)};
  EXPECT_EQ(row.front().values, expected);
}

TEST_F(OnlineBarrierTest, InsideATransactionTheSecondCallSeesTheTransactionsOwnRow) {
  std::string before;
  std::string after;
  // The lambda captures the locals by reference, which holds because awaitTask finishes the whole
  // transaction before they go out of scope.
  auto body = [&](PosTransaction& transaction) -> QCoro::Task<> {
    QCoro::Task<std::string> first =
        awaitedOutcome(barrier_->ensureClear(onlineScope(), &transaction));
    before = co_await first;
    // The fixed number 1 cannot clash: this test never calls insert, and the row is rolled back.
    QCoro::Task<> inserting = transaction.run(
        rowInsert({"pos_refund_commands", kOnlineCommandKey, QStringLiteral("slot")}, 1));
    co_await inserting;
    // The first call found the scope clear inside this same transaction, so a check kept from it
    // must not hide the row just written.
    QCoro::Task<std::string> second =
        awaitedOutcome(barrier_->ensureClear(onlineScope(), &transaction));
    after = co_await second;
    // Leaves the body by an exception, which rolls the insert back and is then thrown on to the
    // caller.
    throw PosStateError(QStringLiteral("undo"));
  };
  EXPECT_THROW(awaitTask(database_->transaction(body)), PosStateError);
  EXPECT_EQ(before, kOnlineClear);
  EXPECT_EQ(after, onlinePending("refund"));
  EXPECT_EQ(outcome(), kOnlineClear);  // rolled back with the transaction
}

TEST_F(OnlineBarrierTest, ACleanCheckKeptInsideAnUndoneTransactionGoesWithIt) {
  // Committed before either undo, so the true answer outside the undone work is a pending refund
  // in both rounds.
  insert({"pos_refund_commands", kOnlineCommandKey, QStringLiteral("slot")});
  ASSERT_EQ(outcome(), onlinePending("refund"));
  // Each undo: of the whole transaction, and of a savepoint inside one that commits.
  for (const bool savepoint : {false, true}) {
    SCOPED_TRACE(savepoint);
    std::string inside;
    // Deletes the blocking row, lets the barrier find the journals clean, then throws. The same
    // body serves as a whole transaction and as a savepoint.
    auto undone = [&](PosTransaction& transaction) -> QCoro::Task<> {
      QCoro::Task<> deleting = transaction.run([](PosSqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM pos_refund_commands"));
      });
      co_await deleting;
      QCoro::Task<std::string> checking =
          awaitedOutcome(barrier_->ensureClear(onlineScope(), &transaction));
      inside = co_await checking;
      throw PosStateError(QStringLiteral("undo"));
    };
    if (savepoint) {
      auto body = [&](PosTransaction& transaction) -> QCoro::Task<> {
        QCoro::Task<std::string> before =
            awaitedOutcome(barrier_->ensureClear(onlineScope(), &transaction));
        const std::string pending = co_await before;
        // EXPECT and not ASSERT, because the ASSERT macros use a plain return, which a coroutine
        // may not contain.
        EXPECT_EQ(pending, onlinePending("refund"));
        QCoro::Task<> nested = transaction.savepoint(undone);
        bool threw = false;
        // The exception is caught inside the outer body, so only the savepoint is undone and the
        // surrounding transaction still commits.
        try {
          co_await nested;
        } catch (const PosStateError&) {
          threw = true;
        }
        EXPECT_TRUE(threw);
      };
      awaitTask(database_->transaction(body));
    } else {
      EXPECT_THROW(awaitTask(database_->transaction(undone)), PosStateError);
    }
    // Proves that the check really saw the deletion; without this, the next expectation could pass
    // with no clean check ever made.
    EXPECT_EQ(inside, kOnlineClear);
    // The undo has brought the row back. A clean check that outlived it would answer clear here.
    EXPECT_EQ(outcome(), onlinePending("refund"));
  }
}

TEST_F(OnlineBarrierTest, AMissingTableOrColumnMakesTheStorageUnavailable) {
  // The last entry removes a single column and leaves all six tables in place. Its index is
  // dropped first because SQLite refuses to drop a column that is indexed.
  const char* drops[] = {
      "DROP TABLE pos_submission_recoveries",
      "DROP TABLE pos_shift_commands",
      "DROP TABLE pos_collection_commands",
      "DROP TABLE pos_refund_commands",
      "DROP TABLE pos_bill_merge_commands",
      "DROP TABLE pos_bill_adjustment_commands",
      "DROP INDEX idx_pos_bill_merge_active_target; ALTER TABLE pos_bill_merge_commands DROP "
      "COLUMN active_target",
  };
  for (const char* drop : drops) {
    SCOPED_TRACE(drop);
    // Each drop gets a new directory and database, so only one thing is missing at a time and the
    // fixture's own file is untouched.
    QTemporaryDir dir;
    auto database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
    awaitTask(database->run([drop](PosSqlConnection& c) { c.executeScript(QLatin1String(drop)); }));
    // The barrier is a temporary that lives to the end of the full expression. outcomeOf waits for
    // the task within that expression, so the barrier outlasts the work.
    EXPECT_EQ(outcomeOf(SqlOriginalOnlineCommandBarrier(database).ensureClear(onlineScope())),
              kOnlineStorage);
    database->close();
  }
}

// Needs no database, hence TEST without the fixture. The errors are built directly, and message()
// holds the text without the type name that awaitedOutcome puts in front.
TEST(OnlineBarrierErrors, EachKindNamesItselfInItsText) {
  const struct {
    OriginalOnlineCommandKind kind;
    const char* text;
  } kinds[] = {
      {OriginalOnlineCommandKind::submission, "Original online submission requires recovery"},
      {OriginalOnlineCommandKind::shift, "Original online shift requires recovery"},
      {OriginalOnlineCommandKind::collection, "Original online collection requires recovery"},
      {OriginalOnlineCommandKind::refund, "Original online refund requires recovery"},
      {OriginalOnlineCommandKind::merge, "Original online merge requires recovery"},
      {OriginalOnlineCommandKind::adjustment, "Original online adjustment requires recovery"},
  };
  for (const auto& k : kinds) {
    const OriginalOnlineCommandPending error(k.kind);
    EXPECT_EQ(error.kind(), k.kind);
    EXPECT_EQ(error.message(), QLatin1String(k.text));
  }
  EXPECT_EQ(OriginalOnlineCommandStorageUnavailable().message(),
            "Original online command storage is unavailable");
}

}  // namespace
}  // namespace pos::test
