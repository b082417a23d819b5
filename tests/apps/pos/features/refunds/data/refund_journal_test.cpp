// The refund command journal on a real database file: one unresolved command per payment,
// the stored forms, the oldest-first lookup and the way out of a row that does not read.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/refunds/data/refund_command_journal.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/refunds/refund_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;

// row(), rowCount() and attributionText() read the table without the journal, so a mistake in its
// own reading cannot hide one in its writing. execute() damages rows in ways the journal would
// not.
class RefundJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    reopen();
  }
  // The journal shares ownership of the database, so both have to go before the file is let go.
  // What is read afterwards comes from the file and not from memory.
  void reopen() {
    journal_.reset();
    database_.reset();
    database_ = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath("pos_local_queue.sqlite")));
    // The clock reads now_ at each call, so a test moves time by assigning to it.
    journal_ = std::make_shared<SqlRefundCommandJournal>(database_, [this] { return now_; });
  }
  // An empty string means that prepare() succeeded. Only PosError is turned into text; anything
  // else fails the test.
  std::string prepareError(const RefundCommand& command) {
    try {
      awaitTask(journal_->prepare(command));
    } catch (const PosError& error) {
      return error.message().toStdString();
    }
    return {};
  }
  struct Row {
    // Empty when the row no longer holds its payment.
    std::optional<QString> slot;
    QString reason;
    QString contract;
    std::optional<qint64> acknowledgedAt;
  };
  // An unknown key gives a default Row, which has no slot either; acknowledgedAt is what sets a
  // settled row apart from it.
  Row row(const QString& key) {
    return awaitTask(database_->run([key](PosSqlConnection& c) {
      const auto rows = c.select(QStringLiteral("SELECT active_slot, reason, money_contract, "
                                                "acknowledged_at FROM pos_refund_commands WHERE "
                                                "command_key = ?"),
                                 {key});
      Row out;
      if (rows.empty()) return out;
      if (const auto* slot = std::get_if<QString>(&rows[0].at(0))) out.slot = *slot;
      out.reason = std::get<QString>(rows[0].at(1));
      out.contract = std::get<QString>(rows[0].at(2));
      if (const auto* at = std::get_if<qint64>(&rows[0].at(3))) out.acknowledgedAt = *at;
      return out;
    }));
  }
  qint64 rowCount() {
    return awaitTask(database_->run([](PosSqlConnection& c) {
      return std::get<qint64>(
          *c.scalar(QStringLiteral("SELECT count(*) FROM pos_refund_commands")));
    }));
  }
  // Gives an empty string both for a missing row and for a NULL column.
  QString attributionText(const QString& key) {
    return awaitTask(database_->run([key](PosSqlConnection& c) {
      const auto value =
          c.scalar(QStringLiteral("SELECT bill_attribution_json FROM pos_refund_commands WHERE "
                                  "command_key = ?"),
                   {key});
      const QString* text = value ? std::get_if<QString>(&*value) : nullptr;
      return text ? *text : QString();
    }));
  }
  void execute(const QString& sql) {
    awaitTask(database_->run([sql](PosSqlConnection& c) { c.execute(sql); }));
  }

  QTemporaryDir dir_;
  // This second is 2023-11-14T22:13:20 UTC. A fixed clock lets the stored times be compared
  // exactly.
  QDateTime now_ = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<SqlRefundCommandJournal> journal_;
};

// An unresolved row holds its payment. What prepare() returns is therefore the command that holds
// it, which need not be the one passed in, and callers have to go on with the returned one.
TEST_F(RefundJournalTest, OneUnresolvedCommandPerPayment) {
  const RefundCommand command = test::createCommand("k1");
  EXPECT_EQ(awaitTask(journal_->prepare(command)).key, "k1");
  EXPECT_EQ(awaitTask(journal_->prepare(command)).key, "k1") << "prepared twice";
  EXPECT_EQ(rowCount(), 1);

  const RefundCommand other = test::createCommand("k2");
  EXPECT_EQ(awaitTask(journal_->prepare(other)).key, "k1") << "another key for a held payment";
  EXPECT_EQ(rowCount(), 1);

  RefundCommand changed = command;
  // The same key with another amount is refused, not overwritten: the stored body may already have
  // been sent.
  changed.amountMinor = 999;
  EXPECT_EQ(prepareError(changed), "Refund command key body conflict");

  awaitTask(journal_->acknowledge(command.scopeKey, "k1"));
  // Acknowledging frees the slot, blanks the reason and stores the time in seconds.
  const Row acknowledged = row("k1");
  EXPECT_FALSE(acknowledged.slot);
  EXPECT_EQ(acknowledged.reason, "");
  EXPECT_EQ(acknowledged.acknowledgedAt, 1700000000);
  awaitTask(journal_->acknowledge(command.scopeKey, "k1"));
  EXPECT_EQ(row("k1").acknowledgedAt, 1700000000) << "a second acknowledge changes nothing";

  // A settled key stays used up, even with the same body.
  EXPECT_EQ(prepareError(command), "Refund command already acknowledged");
  EXPECT_EQ(rowCount(), 1);
  EXPECT_EQ(awaitTask(journal_->prepare(other)).key, "k2") << "the payment is free again";
  EXPECT_EQ(prepareError(test::createCommand("")), "Invalid local refund command");
  // k1, now settled, and k2; the command with the empty key left no row.
  EXPECT_EQ(rowCount(), 2);
}

TEST_F(RefundJournalTest, RowFormsReadBack) {
  RefundCommand tips = test::createCommand("tips", 1);
  tips.moneyContract = "tips_v1";
  tips.tipAmountMinor = 200;
  tips.attribution = test::twoItems(500, 300);
  RefundCommand bare = test::createCommand("bare", 2);
  bare.attribution = test::twoItems();
  RefundCommand complete = test::completeCommand();
  complete.paymentId = 3;
  RefundCommand attribute = test::attributeCommand();
  attribute.paymentId = 4;
  // The stored text is a guard, a slash and the money contract. The guard is there when the
  // command has an attribution, so "bare", with no contract, ends in the slash, and "complete",
  // with neither, is empty. Each command has its own payment because one payment holds one
  // unresolved row.
  const struct {
    const RefundCommand* command;
    const char* stored;
  } cases[] = {{&tips, "bill_items_v1/tips_v1"},
               {&bare, "bill_items_v1/"},
               {&complete, ""},
               {&attribute, "bill_items_v1/historical_attribution_v1"}};
  for (const auto& c : cases) awaitTask(journal_->prepare(*c.command));
  reopen();
  for (const auto& c : cases) {
    EXPECT_EQ(row(c.command->key).contract, c.stored) << c.stored;
    // Order 0 leaves the finding to the payment list.
    const auto found =
        awaitTask(journal_->findUnresolved(0, c.command->scopeKey, {c.command->paymentId}));
    ASSERT_TRUE(found) << c.stored;
    EXPECT_TRUE(sameRefundCommand(*found, *c.command)) << c.stored;
    // The contract comes back without the guard that was put before it in the column.
    EXPECT_EQ(found->moneyContract, c.command->moneyContract);
  }

  // The row keeps its attribution but loses the guard, so the two no longer agree. It is refused,
  // and the error carries the key so that the row can still be dealt with.
  execute("UPDATE pos_refund_commands SET money_contract = 'tips_v1' WHERE command_key = 'tips'");
  try {
    awaitTask(journal_->findUnresolved(0, tips.scopeKey, {1}));
    ADD_FAILURE() << "a row without its guard was read";
  } catch (const RefundCommandUnreadable& error) {
    EXPECT_EQ(error.message(), "Missing local refund protocol guard");
    EXPECT_EQ(error.commandKey(), "tips");
  }
}

// The clock does not move here, so all three rows carry the same time and the order of writing
// decides. A row matches by its order or by a listed payment, but only within its scope.
TEST_F(RefundJournalTest, FindUnresolvedOldestFirst) {
  const QString scope = test::refundScope();
  RefundCommand first = test::createCommand("first", 1);
  RefundCommand second = test::createCommand("second", 2);
  RefundCommand elsewhere = test::createCommand("elsewhere", 3);
  elsewhere.orderId = 43;
  // The same second: the row written first comes first.
  awaitTask(journal_->prepare(second));
  awaitTask(journal_->prepare(first));
  awaitTask(journal_->prepare(elsewhere));
  EXPECT_EQ(awaitTask(journal_->findUnresolved(42, scope, {}))->key, "second");
  EXPECT_EQ(awaitTask(journal_->findUnresolved(99, scope, {3}))->key, "elsewhere")
      << "another order, its payment listed";
  // No row belongs to order 99, so payments 1 and 3 do the matching, and "first" was written
  // before "elsewhere".
  EXPECT_EQ(awaitTask(journal_->findUnresolved(99, scope, {1, 3}))->key, "first");
  EXPECT_FALSE(awaitTask(journal_->findUnresolved(99, scope, {7})));
  EXPECT_FALSE(awaitTask(journal_->findUnresolved(42, QString(64, 'a'), {1, 2})))
      << "another scope";
  awaitTask(journal_->acknowledge(scope, "second"));
  EXPECT_EQ(awaitTask(journal_->findUnresolved(42, scope, {}))->key, "first");
}

TEST_F(RefundJournalTest, AbandonsARowThatDoesNotRebuild) {
  RefundCommand command = test::createCommand("broken");
  command.attribution = makeRefundBillAttribution(
      70, QStringLiteral("B-70"), {{501, 1000, QStringLiteral("Soup"), QStringLiteral("A42")}});
  awaitTask(journal_->prepare(command));
  const QString attribution = attributionText("broken");
  ASSERT_FALSE(attribution.isEmpty());
  // A lower-case currency is enough to make the row unreadable.
  execute("UPDATE pos_refund_commands SET currency = 'eur' WHERE command_key = 'broken'");
  QString named;
  try {
    awaitTask(journal_->findUnresolved(42, command.scopeKey, {}));
  } catch (const RefundCommandUnreadable& error) {
    named = error.commandKey();
  }
  // Also fails when nothing was thrown, since `named` is then still empty.
  ASSERT_EQ(named, "broken");
  // Acknowledging reads the row as well and so fails on it, while abandon() gets by with the key.
  EXPECT_THROW(awaitTask(journal_->acknowledge(command.scopeKey, named)), RefundCommandUnreadable);
  EXPECT_TRUE(row(named).slot) << "a failed acknowledge leaves the row unresolved";

  // Moves the clock to 1700000060, so the time of the abandon can be told from that of the
  // prepare.
  now_ = now_.addSecs(60);
  // Both staff members are named, and they are two people.
  EXPECT_THROW(awaitTask(journal_->abandon(command.scopeKey, named, "S001", " ")),
               PosArgumentError);
  EXPECT_THROW(awaitTask(journal_->abandon(command.scopeKey, named, "", "M001")), PosArgumentError);
  // The names are compared without blanks and letter case, so these two count as one person.
  EXPECT_THROW(awaitTask(journal_->abandon(command.scopeKey, named, "m001", " M001")),
               PosArgumentError);
  EXPECT_TRUE(row(named).slot);

  awaitTask(journal_->abandon(command.scopeKey, named, " S001 ", " M001 "));
  const Row abandoned = row(named);
  EXPECT_FALSE(abandoned.slot);
  // Unlike acknowledge(), which blanks it.
  EXPECT_EQ(abandoned.reason, "cold soup") << "the refund's reason is kept";
  EXPECT_EQ(abandoned.contract, "bill_items_v1/");
  EXPECT_EQ(abandoned.acknowledgedAt, 1700000060);
  // The old attribution is kept as a string inside the record, letter for letter, and the staff
  // numbers are stored without their blanks.
  const auto record = nlohmann::json::parse(attributionText(named).toStdString());
  EXPECT_EQ(record, (nlohmann::json{{"version", 1},
                                    {"abandoned_at", "2023-11-14T22:14:20.000Z"},
                                    {"cashier_staff_no", "S001"},
                                    {"manager_staff_no", "M001"},
                                    {"bill_attribution_json", attribution.toStdString()}}));
  EXPECT_FALSE(awaitTask(journal_->findUnresolved(42, command.scopeKey, {88})));
  // A second abandon is an error and not a silent repeat, so the first record of who decided
  // stays.
  EXPECT_THROW(awaitTask(journal_->abandon(command.scopeKey, named, "S001", "M001")), PosStateError)
      << "nothing is left to abandon";
  // The damaged row is still in the table but no longer blocks the payment.
  EXPECT_EQ(awaitTask(journal_->prepare(test::createCommand("next"))).key, "next");
}

}  // namespace
}  // namespace pos
