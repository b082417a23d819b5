// The two merge journals behave alike: one table of cases runs against the database journal and
// the demo session's memory journal. Stored text, damaged rows and abandons follow.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal_provider.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/bill_adjustment/data/journal_file_test.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/test_database.h"

namespace pos {
namespace {

using test::awaitTask;
using test::errorMessageOf;

const QString kMergeScope = test::testScope(12, 7);
// Validation and the decoding of stored sources share this one message.
const std::string kInvalid = "Invalid local bill merge command";

// Always uses shift 9 and, unless told otherwise, the merge reason; the constructor's own default
// reason is a different one.
BillMergeCommand mergeCommand(const QString& key, qint64 order, qint64 target,
                              QList<qint64> sources, const QString& scope = kMergeScope,
                              const QString& reason = kBillMergeReasonMergeBills) {
  return BillMergeCommand(key, scope, order, target, std::move(sources), 9, reason);
}

TEST(BillMergeCommandTest, SourcesAscendAndEncodeInFieldOrder) {
  const BillMergeCommand command = mergeCommand(QStringLiteral("k"), 42, 17, {40, 23});
  // Sources are sorted on construction, so the same bills picked in another order make the same
  // command.
  EXPECT_EQ(command.sourceBillIds(), (QList<qint64>{23, 40}));
  EXPECT_EQ(command.billIds(), (QList<qint64>{17, 23, 40}));
  // Compares the exact text, which pins the order of the fields as well as their values.
  EXPECT_EQ(posCompactJson(encodeBillMergeCommand(command)),
            "{\"key\":\"k\",\"scope\":\"" + kMergeScope.toStdString() +
                "\",\"order\":42,\"target\":17,\"sources\":[23,40],\"shift\":9,"
                "\"reason\":\"pos_merge_bills\"}");
  // A slot is the scope, a colon and the id. An unresolved row holds one for its order and one for
  // its target.
  EXPECT_EQ(command.activeOrderSlot(), kMergeScope + QStringLiteral(":42"));
  EXPECT_EQ(command.activeTargetSlot(), kMergeScope + QStringLiteral(":17"));
  const BillMergeCommand defaulted(QStringLiteral("k"), kMergeScope, 42, 17, {23}, 9);
  // Leaving out the reason gives this one, which is valid as well.
  EXPECT_EQ(defaulted.reason(), "split_return_to_edit");
  EXPECT_NO_THROW(validateBillMergeCommand(defaulted));
  // Key, order, target, sources and shift are equal here; the reason alone makes the intents
  // differ.
  EXPECT_FALSE(sameBillMergeIntent(defaulted, mergeCommand(QStringLiteral("k"), 42, 17, {23})));
}

TEST(BillMergeCommandTest, ValidationRefusesEveryBrokenRule) {
  // This is 2^53-1, the largest value up to which a double holds every integer exactly.
  const qint64 max = 9007199254740991;
  // Limits are tested on both sides: a key of 255 passes and one of 256 fails. In the row of
  // largest ids the order and the source share a number, which is allowed because only the target
  // must differ from the sources.
  const struct {
    const char* name;
    BillMergeCommand command;
    bool valid;
  } cases[] = {
      {"plain", mergeCommand(QStringLiteral("k"), 1, 2, {3}), true},
      {"key of 255", mergeCommand(QString(255, QLatin1Char('k')), 1, 2, {3}), true},
      {"largest ids", BillMergeCommand(QStringLiteral("k"), kMergeScope, max, max - 1, {max}, max),
       true},
      {"empty key", mergeCommand(QString(), 1, 2, {3}), false},
      {"key of 256", mergeCommand(QString(256, QLatin1Char('k')), 1, 2, {3}), false},
      {"upper-case scope", mergeCommand(QStringLiteral("k"), 1, 2, {3}, kMergeScope.toUpper()),
       false},
      {"short scope", mergeCommand(QStringLiteral("k"), 1, 2, {3}, kMergeScope.left(63)), false},
      {"order 0", mergeCommand(QStringLiteral("k"), 0, 2, {3}), false},
      {"target beyond 2^53-1", mergeCommand(QStringLiteral("k"), 1, max + 1, {3}), false},
      {"shift 0", BillMergeCommand(QStringLiteral("k"), kMergeScope, 1, 2, {3}, 0), false},
      {"no sources", mergeCommand(QStringLiteral("k"), 1, 2, {}), false},
      {"source is the target", mergeCommand(QStringLiteral("k"), 1, 2, {2, 3}), false},
      {"source 0", mergeCommand(QStringLiteral("k"), 1, 2, {0}), false},
      {"duplicate source", mergeCommand(QStringLiteral("k"), 1, 2, {3, 3}), false},
      {"other reason",
       mergeCommand(QStringLiteral("k"), 1, 2, {3}, kMergeScope, QStringLiteral("merge")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every broken rule gives the same message, so the trace above is what tells the cases apart.
    EXPECT_EQ(errorMessageOf([&] { validateBillMergeCommand(c.command); }),
              c.valid ? "" : kInvalid);
  }
}

TEST(BillMergeCommandTest, StoredSourcesMustBeAnArrayOfIntegers) {
  EXPECT_EQ(decodeBillMergeSourcesJson(QStringLiteral("[4,9]")), (QList<qint64>{4, 9}));
  // A lenient conversion could turn 4.5 into 4 or true into 1. The last number is 2^64-1, which
  // does not fit a signed 64-bit id.
  for (const char* text :
       {"", "{}", "4", "[4,\"9\"]", "[4.5]", "[true]", "[18446744073709551615]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(errorMessageOf([&] { decodeBillMergeSourcesJson(QString::fromLatin1(text)); }),
              kInvalid);
  }
}

// The parameter is true for the database journal and false for the memory journal.
class MergeJournalTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    if (GetParam()) {
      database_ = test::openTestDatabase(dir_);
      // The clock reads now_ at each call, so a test can move time forward after the journal was
      // made.
      journal_ = std::make_shared<SqlBillMergeCommandJournal>(database_, [this] { return now_; });
    } else {
      journal_ = std::make_shared<MemoryBillMergeCommandJournal>();
    }
  }

  // Gives the key of the command that now stands, which is an earlier one when the order or a bill
  // is already covered.
  QString prepare(const BillMergeCommand& command) {
    return awaitTask(journal_->prepare(command)).key();
  }
  // Reduces the found command to its key, and keeps the case of nothing found apart from an empty
  // key.
  std::optional<QString> find(qint64 order, QList<qint64> bills = {},
                              const QString& scope = kMergeScope) {
    const auto found = awaitTask(journal_->findUnresolved(order, scope, bills));
    if (!found) return std::nullopt;
    return found->key();
  }
  void acknowledge(const QString& key, const QString& scope = kMergeScope) {
    awaitTask(journal_->acknowledge(scope, key));
  }

  QTemporaryDir dir_;
  QDateTime now_ = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<BillMergeCommandJournal> journal_;
};

// Takes commands through preparing, overlapping, looking up and acknowledging; each block builds
// on the rows that the one before it left.
TEST_P(MergeJournalTest, PrepareFindAndAcknowledge) {
  const BillMergeCommand first = mergeCommand(QStringLiteral("key-b"), 42, 17, {40, 23});
  const BillMergeCommand stored = awaitTask(journal_->prepare(first));
  EXPECT_TRUE(sameBillMergeIntent(stored, first));
  EXPECT_EQ(stored.sourceBillIds(), (QList<qint64>{23, 40}));
  // Prepared again (after a restart) it stands as it is.
  EXPECT_EQ(prepare(first), "key-b");
  // A new key for the covered order, for a source as target, or for the target as a source
  // gets the earlier command back.
  EXPECT_EQ(prepare(mergeCommand(QStringLiteral("key-c"), 42, 50, {51})), "key-b");
  // Bill 23 is a source of key-b and the target here. Bills are matched across both roles, so no
  // bill can be in two unresolved merges.
  EXPECT_EQ(prepare(mergeCommand(QStringLiteral("key-d"), 43, 23, {60})), "key-b");
  EXPECT_EQ(prepare(mergeCommand(QStringLiteral("key-e"), 44, 61, {17})), "key-b");
  // Another body under the key is refused.
  EXPECT_EQ(errorMessageOf([&] { prepare(mergeCommand(QStringLiteral("key-b"), 42, 17, {23})); }),
            "Bill merge command key body conflict");
  // Order 42 is covered by key-b, but the command itself is broken, with 17 as both target and
  // source. The error shows that validation comes before the search for an earlier command.
  EXPECT_EQ(errorMessageOf([&] { prepare(mergeCommand(QStringLiteral("key-x"), 42, 17, {17})); }),
            kInvalid);

  // Makes key-b the older command although its key sorts after key-a, so the lookup below must go
  // by time.
  now_ = now_.addSecs(1);
  EXPECT_EQ(prepare(mergeCommand(QStringLiteral("key-a"), 50, 70, {71})), "key-a");
  // Oldest first, then in the order written.
  EXPECT_EQ(find(0), "key-b");
  EXPECT_EQ(find(0, {71}), "key-a");  // order 0 matches by bills only
  EXPECT_EQ(find(0, {23}), "key-b");
  EXPECT_EQ(find(50), "key-a");
  // Order 99 matches nothing, while bill 40 belongs to key-b and bill 70 to key-a; of several
  // matches the oldest is returned.
  EXPECT_EQ(find(99, {40, 70}), "key-b");
  EXPECT_FALSE(find(0, {7}));
  EXPECT_FALSE(find(42, {}, test::testScope(12, 8)));

  acknowledge("key-b", test::testScope(12, 8));  // another scope changes nothing
  acknowledge("unknown");
  EXPECT_EQ(find(42), "key-b");
  acknowledge("key-b");
  // The second acknowledgement of a key passes quietly.
  acknowledge("key-b");
  EXPECT_FALSE(find(42));
  // The target and both sources are free again, not only the order.
  EXPECT_FALSE(find(0, {17, 23, 40}));
  EXPECT_EQ(find(0), "key-a");
  // A resolved key is never prepared again; the order and the bills are free for a new key.
  EXPECT_EQ(errorMessageOf([&] { prepare(first); }), "Bill merge command already resolved");
  EXPECT_EQ(prepare(mergeCommand(QStringLiteral("key-f"), 42, 17, {23, 40})), "key-f");
}

TEST_P(MergeJournalTest, AbandonFreesTheOrderAndTheBills) {
  prepare(mergeCommand(QStringLiteral("key-a"), 42, 17, {23}));
  // Returns the message of the refusal, or an empty text when the abandon went through.
  const auto abandon = [&](const char* cashier, const char* manager,
                           const QString& scope = kMergeScope) {
    return errorMessageOf([&] {
      awaitTask(journal_->abandon(scope, QStringLiteral("key-a"), QString::fromLatin1(cashier),
                                  QString::fromLatin1(manager)));
    });
  };
  // A staff number of blanks counts as missing.
  EXPECT_EQ(abandon("S1", " "), "An abandon needs the manager's staff number");
  EXPECT_EQ(abandon(" ", "M1"), "An abandon needs the cashier's staff number");
  // The two numbers are compared without outer blanks and without regard to case, so "m1" and "M1
  // " are one person and cannot approve their own request.
  EXPECT_EQ(abandon("m1", "M1 "), "An abandon needs a manager other than the cashier");
  EXPECT_EQ(abandon("S1", "M1", test::testScope(12, 8)), "Unresolved bill merge command not found");
  // None of the refused attempts changed the row; it still covers its order.
  EXPECT_TRUE(find(42));
  EXPECT_EQ(abandon("S1", "M1"), "");
  EXPECT_FALSE(find(0));
  // Unlike an acknowledgement, a repeated abandon is an error, as it needs a command that is still
  // unresolved.
  EXPECT_EQ(abandon("S1", "M1"), "Unresolved bill merge command not found");
  EXPECT_EQ(prepare(mergeCommand(QStringLiteral("key-b"), 42, 17, {23})), "key-b");
}

// An install waits only for merges of its own scope, and an acknowledgement lifts the block.
TEST_P(MergeJournalTest, UnresolvedMergeBlocksAnInstallOfItsScopeOnly) {
  EXPECT_FALSE(awaitTask(posBillMergeBlocksInstall(journal_, kMergeScope)));
  prepare(mergeCommand(QStringLiteral("key-a"), 42, 17, {23}));
  EXPECT_TRUE(awaitTask(posBillMergeBlocksInstall(journal_, kMergeScope)));
  EXPECT_FALSE(awaitTask(posBillMergeBlocksInstall(journal_, test::testScope(12, 8))));
  acknowledge("key-a");
  EXPECT_FALSE(awaitTask(posBillMergeBlocksInstall(journal_, kMergeScope)));
}

INSTANTIATE_TEST_SUITE_P(Journals, MergeJournalTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sql" : "Memory"; });

// Works on the table itself, for what the shared cases cannot see through the journal's interface.
class SqlMergeJournalTest : public test::JournalFileTest {
 protected:
  // Stands before journal_, so the clock has a value from the moment the journal exists.
  QDateTime now_ = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
  SqlBillMergeCommandJournal journal_{database_, [this] { return now_; }};
};

// Preparing the same command twice must leave a single row, and resolving it must update that row,
// not delete it.
TEST_F(SqlMergeJournalTest, RowsCarryTheColumnsAndOneRowPerKey) {
  const BillMergeCommand command = mergeCommand(QStringLiteral("key-a"), 42, 17, {9, 4});
  awaitTask(journal_.prepare(command));
  awaitTask(journal_.prepare(command));
  auto rows = select(QStringLiteral(
      "SELECT source_bill_ids_json, active_order, active_target, created_at, acknowledged_at, "
      "reason FROM pos_bill_merge_commands"));
  ASSERT_EQ(rows.size(), 1u);
  // The sources were given as 9, 4 and are stored in ascending order.
  EXPECT_EQ(std::get<QString>(rows[0].at(0)), "[4,9]");
  EXPECT_EQ(std::get<QString>(rows[0].at(1)), kMergeScope + QStringLiteral(":42"));
  EXPECT_EQ(std::get<QString>(rows[0].at(2)), kMergeScope + QStringLiteral(":17"));
  EXPECT_EQ(std::get<qint64>(rows[0].at(3)), 1800000000);
  // A NULL column arrives as std::monostate; here it marks the command as unresolved.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0].at(4)));

  // Five seconds on, so the time of the acknowledgement can be told from the time of creation.
  now_ = now_.addSecs(5);
  awaitTask(journal_.acknowledge(kMergeScope, QStringLiteral("key-a")));
  rows = select(QStringLiteral(
      "SELECT source_bill_ids_json, active_order, active_target, created_at, acknowledged_at, "
      "reason FROM pos_bill_merge_commands"));
  ASSERT_EQ(rows.size(), 1u);
  // Both slots are emptied on acknowledgement, which lets a new command take the order and the
  // target. The sources, the reason and both times stay as a record.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0].at(1)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0].at(2)));
  EXPECT_EQ(std::get<qint64>(rows[0].at(4)), 1800000005);
  EXPECT_EQ(std::get<QString>(rows[0].at(5)), "pos_merge_bills");
}

TEST_F(SqlMergeJournalTest, DamagedRowFailsTheLookupAndIsAbandonedByItsKey) {
  // Written by plain SQL because prepare would refuse the repeated source 23.
  exec(QStringLiteral("INSERT INTO pos_bill_merge_commands (command_key, scope_key, "
                      "active_order, active_target, order_id, target_bill_id, "
                      "source_bill_ids_json, shift_id, reason, created_at) VALUES "
                      "('key-bad', ?, ?, ?, 42, 17, ?, 9, 'pos_merge_bills', 1)"),
       {kMergeScope, kMergeScope + QStringLiteral(":42"), kMergeScope + QStringLiteral(":17"),
        QStringLiteral("[23,23]")});
  // Stays empty unless the lookup throws the expected type, so the check of the name below also
  // proves the throw.
  QString named;
  try {
    awaitTask(journal_.findUnresolved(0, kMergeScope));
  } catch (const BillMergeCommandUnreadable& error) {
    // The exception carries the key of the damaged row, which is what an abandon needs to reach
    // it.
    named = error.commandKey();
    EXPECT_EQ(error.message(), QString::fromStdString(kInvalid));
  }
  EXPECT_EQ(named, "key-bad");
  // Order 50 and bills 60 and 61 have nothing to do with the row, yet nothing new is accepted
  // while a row of the scope cannot be read.
  EXPECT_EQ(errorMessageOf([&] {
              awaitTask(journal_.prepare(mergeCommand(QStringLiteral("key-b"), 50, 60, {61})));
            }),
            kInvalid);

  now_ = now_.addSecs(7);
  // The abandon goes by scope and key and works although the sources do not decode. The blanks
  // around S1 are dropped in the record.
  awaitTask(journal_.abandon(kMergeScope, QStringLiteral("key-bad"), QStringLiteral(" S1 "),
                             QStringLiteral("M7")));
  const auto rows =
      select(QStringLiteral("SELECT reason, active_order, active_target, acknowledged_at, "
                            "source_bill_ids_json FROM pos_bill_merge_commands"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<QString>(rows[0].at(0)), "pos_merge_bills") << "the reason is kept";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0].at(1)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0].at(2)));
  // The abandon closes the row in the same column as an acknowledgement, seven seconds after
  // 1800000000.
  EXPECT_EQ(std::get<qint64>(rows[0].at(3)), 1800000007);
  // Who asked, who approved and when, with the sources' text as it stood.
  EXPECT_EQ(nlohmann::json::parse(std::get<QString>(rows[0].at(4)).toStdString()),
            (nlohmann::json{{"version", 1},
                            {"abandoned_at", "2027-01-15T08:00:07.000Z"},
                            {"cashier_staff_no", "S1"},
                            {"manager_staff_no", "M7"},
                            {"source_bill_ids_json", "[23,23]"}}));
  // With the damaged row closed, lookups over the scope work again.
  EXPECT_FALSE(awaitTask(journal_.findUnresolved(0, kMergeScope)));
}

// The provider chooses the journal by session phase; what was written in a demo must reach neither
// the database nor the next demo.
TEST(BillMergeJournalProviderTest, DemoJournalEndsWithTheDemoSession) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto database = std::make_shared<POSLocalDatabase>(
      PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
  auto session = std::make_shared<PosSessionState>();
  // The provider gets functions, not values, so it sees the session and the database as they are
  // at each call.
  BillMergeCommandJournalProvider provider(
      {[&] { return std::shared_ptr<const PosSessionState>(session); }, [&] { return database; }});
  // Replaces the session with a changed copy, so a state already handed out as const is not
  // altered under its holder.
  const auto phaseTo = [&](PosSessionPhase phase) {
    session = std::make_shared<PosSessionState>(*session);
    session->phase = phase;
  };
  const auto command = mergeCommand(QStringLiteral("key-a"), 42, 17, {23});

  phaseTo(PosSessionPhase::demo);
  const auto demo = provider.journal();
  ASSERT_TRUE(std::dynamic_pointer_cast<MemoryBillMergeCommandJournal>(demo));
  awaitTask(demo->prepare(command));
  // Within one demo session the same journal must come back; a new one would lose the command just
  // prepared.
  EXPECT_EQ(provider.journal(), demo);

  phaseTo(PosSessionPhase::authenticated);
  const auto stored = provider.journal();
  ASSERT_TRUE(std::dynamic_pointer_cast<SqlBillMergeCommandJournal>(stored));
  // The demo's command did not get into the database, so the same key can be prepared there as
  // new.
  EXPECT_FALSE(awaitTask(stored->findUnresolved(0, kMergeScope)));
  awaitTask(stored->prepare(command));
  EXPECT_EQ(provider.journal(), stored);

  phaseTo(PosSessionPhase::demo);
  // A second demo starts with an empty journal; the first one ended when the phase changed.
  EXPECT_FALSE(awaitTask(provider.journal()->findUnresolved(0, kMergeScope)));
  phaseTo(PosSessionPhase::authenticated);
  // The stored command outlives the demo in between, because it lies in the file.
  EXPECT_TRUE(awaitTask(provider.journal()->findUnresolved(0, kMergeScope)));
  database.reset();
  // Without a database an authenticated session gets no journal at all, not a memory journal in
  // its place; callers must allow for null.
  EXPECT_FALSE(provider.journal());
}

}  // namespace
}  // namespace pos
