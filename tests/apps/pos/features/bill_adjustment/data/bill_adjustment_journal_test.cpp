// The two journals behave alike: one table of cases runs against the database journal and the
// demo session's memory journal. Damaged rows and the checkout guard over the journal follow.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/data/bill_adjustment_command_journal.h"
#include "apps/pos/features/bill_adjustment/data/bill_adjustment_journal_lookup.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_test_support.h"
#include "tests/apps/pos/features/bill_adjustment/data/journal_file_test.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/test_database.h"

namespace pos {
namespace {

using test::adjustmentCommand;
using test::awaitTask;
using test::errorMessageOf;

// The scope shared by the commands and lookups below; testScope(12, 8) serves as the foreign one.
const QString kScope = test::testScope(12, 7);

// The parameter is true for the database journal and false for the memory journal. The cases reach
// both through journal_.
class JournalTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    if (GetParam()) {
      database_ = test::openTestDatabase(dir_);
      // The clock reads now_ at each call. These tests never move it, so all rows of a test carry
      // the same second.
      sql_ = std::make_shared<SqlBillAdjustmentCommandJournal>(database_, [this] { return now_; });
      journal_ = sql_;
    } else {
      journal_ = std::make_shared<MemoryBillAdjustmentCommandJournal>();
    }
  }

  BillAdjustmentCommand prepare(const BillAdjustmentCommand& command) {
    return awaitTask(journal_->prepare(command));
  }
  // The defaults ask about an order alone. Order 0 stands for no order: with bills it matches by
  // bills only, and without them it takes the first unresolved command.
  std::optional<BillAdjustmentCommand> find(qint64 order, QList<qint64> bills = {},
                                            const QString& scope = kScope) {
    return awaitTask(journal_->findUnresolved(order, scope, bills));
  }
  void acknowledge(const QString& key, const QString& scope = kScope) {
    awaitTask(journal_->acknowledge(scope, key));
  }
  // The label that an inspection must report for the journal under test.
  std::string storage() const { return GetParam() ? "sqlite-utf8-v1" : "memory-json-v1"; }

  QTemporaryDir dir_;
  QDateTime now_ = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
  std::shared_ptr<POSLocalDatabase> database_;
  // Set in the database run only; it stays null for the memory journal.
  std::shared_ptr<SqlBillAdjustmentCommandJournal> sql_;
  std::shared_ptr<BillAdjustmentCommandJournal> journal_;
};

TEST_P(JournalTest, PrepareFindAndAcknowledge) {
  const BillAdjustmentCommand first = adjustmentCommand("key-b", 42, 345);
  // The intent is compared rather than the whole object.
  EXPECT_TRUE(sameBillAdjustmentIntent(prepare(first), first));
  // The same command again stands as it is; a new key for the order or the bill gets it back.
  EXPECT_EQ(prepare(first).idempotencyKey(), "key-b");
  // The order 42 alone is shared here; in the next call only the bill 345 is. Either one is enough
  // to get the earlier command back.
  EXPECT_EQ(prepare(adjustmentCommand("key-c", 42, 346)).idempotencyKey(), "key-b");
  EXPECT_EQ(prepare(adjustmentCommand("key-d", 43, 345)).idempotencyKey(), "key-b");
  // Another body under the key is refused.
  BillAdjustmentCommand::Fields changed = test::adjustmentFields("key-b");
  // The key stays while the amount becomes 400, so this is a different request under a used key.
  changed.amountMinor = 400;
  EXPECT_NE(errorMessageOf([&] { prepare(BillAdjustmentCommand(changed)); }), "");

  // Two rows of one second come back in the order of their keys; the memory journal keeps
  // the order of insertion.
  prepare(adjustmentCommand("key-a", 50, 500));
  // Both rows bear the same second, so the database falls back to the key and puts key-a first
  // although it was written later.
  EXPECT_EQ(find(0)->idempotencyKey(), GetParam() ? "key-a" : "key-b");
  EXPECT_EQ(find(0, {345})->idempotencyKey(), "key-b");
  EXPECT_EQ(find(42)->idempotencyKey(), "key-b");
  EXPECT_FALSE(find(0, {7}));
  EXPECT_FALSE(find(42, {}, test::testScope(12, 8)));

  acknowledge("key-b", test::testScope(12, 8));  // another scope changes nothing
  acknowledge("unknown");
  EXPECT_TRUE(find(42));
  acknowledge("key-b");
  // A repeated acknowledgement must pass quietly and change nothing.
  acknowledge("key-b");
  EXPECT_FALSE(find(42));
  // Resolving key-b leaves the other command of the scope in place.
  EXPECT_EQ(find(0)->idempotencyKey(), "key-a");
  // A resolved key can never be prepared again.
  EXPECT_NE(errorMessageOf([&] { prepare(first); }), "");
  // The order and the bill are free for a new adjustment.
  EXPECT_EQ(prepare(adjustmentCommand("key-e", 42, 345)).idempotencyKey(), "key-e");
}

// An inspection lists at most 100 records and tells by a flag whether there are more.
TEST_P(JournalTest, InspectionsAreBounded) {
  // Each command gets its own order and bill, as a shared one would return the earlier command.
  // Keys are padded to three digits, so key order equals writing order and key-000 comes first in
  // both journals.
  for (int i = 0; i < 150; ++i)
    prepare(
        adjustmentCommand(QStringLiteral("key-%1").arg(i, 3, 10, QChar('0')), 1000 + i, 2000 + i));
  const BillAdjustmentInspection many = awaitTask(journal_->inspectUnresolved(kScope));
  EXPECT_EQ(many.records.size(), 100);
  EXPECT_TRUE(many.hasMore);
  const nlohmann::ordered_json json = many.toJson();
  EXPECT_EQ(json.begin().key(), "contract");
  EXPECT_EQ(json["storage"], storage());
  // The inspection reads local rows only and says so in its report.
  EXPECT_EQ(json["server_outcome"], "not_checked");
  const auto& record = json["records"][0];
  // The report names a command by the hash of its key; the raw key must not appear anywhere in the
  // text, as the search below confirms.
  EXPECT_EQ(record["original_key_hash"], toUtf8String(billAdjustmentOriginalKeyHash("key-000")));
  EXPECT_EQ(record["local_integrity"], "valid_local");
  EXPECT_EQ(record["order_hint"], 1000);
  EXPECT_EQ(json.dump().find("key-000"), std::string::npos);

  // Leaves exactly 100 commands, the edge where the list is full but nothing is left over. A flag
  // derived from the list's size alone would be wrong here.
  for (int i = 100; i < 150; ++i) acknowledge(QStringLiteral("key-%1").arg(i, 3, 10, QChar('0')));
  const BillAdjustmentInspection exact = awaitTask(journal_->inspectUnresolved(kScope));
  EXPECT_EQ(exact.records.size(), 100);
  EXPECT_FALSE(exact.hasMore);
  // The scope must be in its exact lower-case form; another form is refused instead of being
  // reported as empty.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(journal_->inspectUnresolved(kScope.toUpper())); }),
            "Invalid inspection scope");
}

// The guard must refuse when it finds an unresolved command and also when it cannot tell which
// rows to look at.
TEST_P(JournalTest, GuardOverTheJournal) {
  std::optional<QString> scope = kScope;
  int reads = 0;
  auto lookup = std::make_shared<BillAdjustmentJournalLookup>(journal_);
  const BillAdjustmentRecoveryGuard guard(lookup, [&]() -> std::optional<QString> {
    ++reads;
    return scope;
  });
  // Turns the guard's answer into a code, empty when the check passes. Only CheckoutFailure is
  // caught, so any other exception fails the test.
  const auto refusal = [&](QList<qint64> bills, qint64 order) -> std::string {
    try {
      awaitTask(guard.check(bills, order));
    } catch (const CheckoutFailure& failure) {
      return failure.code().toStdString();
    }
    return {};
  };
  EXPECT_EQ(refusal({}, 42), "");
  // The journal is still empty, but a check that names neither a bill nor an order is refused all
  // the same.
  EXPECT_EQ(refusal({}, 0), "BILL_ADJUSTMENT_UNCONFIRMED");
  prepare(adjustmentCommand("key-a", 42, 345));
  EXPECT_EQ(refusal({}, 42), "BILL_ADJUSTMENT_UNCONFIRMED");
  EXPECT_EQ(refusal({345}, 0), "BILL_ADJUSTMENT_UNCONFIRMED");
  // Neither the bill 346 nor the order 43 is covered by key-a, so other work in the scope goes on.
  EXPECT_EQ(refusal({346}, 43), "");
  scope.reset();
  // The same question passed while the scope was known; without a scope the guard refuses.
  EXPECT_EQ(refusal({346}, 43), "BILL_ADJUSTMENT_UNCONFIRMED");
  // The same unresolved command blocks an update install of the scope.
  EXPECT_TRUE(awaitTask(posBillAdjustmentBlocksInstall(journal_, kScope)));
  EXPECT_FALSE(awaitTask(posBillAdjustmentBlocksInstall(journal_, test::testScope(12, 8))));
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sql" : "Memory"; });

class SqlJournalTest : public test::JournalFileTest {
 protected:
  // Built on the base fixture's database_ while the fixture is constructed, before SetUp runs.
  SqlBillAdjustmentCommandJournal journal_{database_};
};

TEST_F(SqlJournalTest, AnAlteredRowBlocksLookupsAndIsListedForReview) {
  awaitTask(journal_.prepare(adjustmentCommand("key-a", 42, 345)));
  exec(
      "UPDATE pos_bill_adjustment_commands SET command_json = "
      "replace(command_json, '\"amount_minor\":500', '\"amount_minor\":50')");
  // The journal alone accepts the changed amount; it is the evidence store that compares the
  // command with its sealed backup.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(journal_.findUnresolved(0, kScope, {})); }), "");
  exec(
      "UPDATE pos_bill_adjustment_commands SET command_json = "
      "replace(command_json, '\"bill\":345', '\"bill\":346')");
  // Now the body names bill 346 while the row is still stored under 345, and the lookup fails
  // instead of choosing one of them.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(journal_.findUnresolved(0, kScope, {})); }),
            "Mismatched original adjustment");
  // Acknowledging checks the row too, so a mismatched command cannot be closed this way and keeps
  // blocking.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(journal_.acknowledge(kScope, "key-a")); }),
            "Mismatched original adjustment");
  // An unresolved row written without a backup yields an empty text, unlike an acknowledged row,
  // which yields no value.
  EXPECT_EQ(awaitTask(journal_.readSealedRecovery(kScope, "key-a")), QString());

  exec("UPDATE pos_bill_adjustment_commands SET command_json = '[1]', order_id = 0");
  // The order column now says 0, yet a question about order 42 still fails: an unreadable row must
  // not drop out of sight.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(journal_.findUnresolved(42, kScope, {})); }),
            "Invalid original adjustment");
  const nlohmann::ordered_json record =
      awaitTask(journal_.inspectUnresolved(kScope)).toJson()["records"][0];
  // Unlike the lookup, the inspection does not throw; it lists the row as one to look at.
  EXPECT_EQ(record["local_integrity"], "needs_review");
  // Order 0 is no usable id, so no hint is given. The bill hint comes from the row's column, since
  // the body "[1]" with its 3 bytes names no bill.
  EXPECT_TRUE(record["order_hint"].is_null());
  EXPECT_EQ(record["bill_hint"], 345);
  EXPECT_EQ(record["local_body_bytes"], 3);
}

}  // namespace
}  // namespace pos
