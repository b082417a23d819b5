// The collection journal on a real SQLite file: one unresolved command per order and bill,
// keys that never change their body, acknowledged rows that keep their money, and the
// supervised abandon of a command that can neither be proven nor sent again.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "apps/pos/features/checkout/data/collection_command_journal.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;
using test::billCommand;
using test::orderCommand;
using test::testScope;

// Runs the journal on a SQLite file in a temporary folder and looks at it from two sides: some
// helpers await the journal's own calls, while others read or damage the table with plain SQL that
// goes past it. The journal takes its time from now_, so a test moves the clock before the call
// whose timestamp it checks. Each test gets a new fixture and so starts with an empty database.
class CollectionJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    database_ = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir_.filePath("pos_local_queue.sqlite")));
    // The lambda captures this and not a copy of the time, so a later change of now_ reaches the
    // journal that already exists.
    journal_ = std::make_shared<SqlCollectionCommandJournal>(database_, [this] { return now_; });
  }

  CollectionCommand prepare(const CollectionCommand& command) {
    return awaitTask(journal_->prepare(command));
  }
  std::string prepareRefusal(const CollectionCommand& command) {
    return test::errorMessageOf([&] { prepare(command); });
  }
  std::optional<CollectionCommand> find(qint64 orderId, QList<qint64> bills = {},
                                        const QString& scope = testScope()) {
    return awaitTask(journal_->findUnresolved(orderId, scope, bills));
  }
  // The condition is pasted into the SQL text, so it must be complete and come from the test
  // itself. The default 1 holds for each row and counts the whole table.
  qint64 count(const QString& where = QStringLiteral("1")) {
    return awaitTask(database_->run([where](PosSqlConnection& c) {
      return std::get<qint64>(
          *c.scalar(QStringLiteral("SELECT COUNT(*) FROM pos_collection_commands WHERE ") + where));
    }));
  }
  // The online command barrier's test for unresolved collections of a scope.
  qint64 barrierCount(const QString& scope = testScope()) {
    // One open marker is enough to count a row. Zero therefore means that resolving cleared both
    // active_order and active_bill and also set acknowledged_at.
    return awaitTask(database_->run([scope](PosSqlConnection& c) {
      return std::get<qint64>(*c.scalar(
          QStringLiteral("SELECT COUNT(*) AS n FROM pos_collection_commands WHERE scope_key=? AND "
                         "(active_order IS NOT NULL OR active_bill IS NOT NULL OR "
                         "acknowledged_at IS NULL)"),
          {scope}));
    }));
  }
  // front() needs a match, so pass only a key that is known to be stored.
  PosResultRow row(const QString& key) {
    return awaitTask(database_->run([key](PosSqlConnection& c) {
      return c
          .select(QStringLiteral("SELECT * FROM pos_collection_commands WHERE command_key=?"),
                  {key})
          .front();
    }));
  }
  void execute(const QString& sql) {
    awaitTask(database_->run([sql](PosSqlConnection& c) { c.execute(sql); }));
  }

  // Members are destroyed in reverse order, so the journal and the database are released before
  // dir_ deletes the folder. Declaring dir_ after them would turn that round.
  QTemporaryDir dir_;
  // This is 2023-11-14T22:13:20Z; the expected timestamps below are this value plus the seconds a
  // test adds.
  QDateTime now_ = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  std::shared_ptr<POSLocalDatabase> database_;
  std::shared_ptr<SqlCollectionCommandJournal> journal_;
};

// No cipher takes part in these tests, so the text only has to be recognisable when it comes back
// from the journal.
const QString kSealed = QStringLiteral("{\"version\":1,\"digest\":\"d\"}");

TEST_F(CollectionJournalTest, OneRowPerPaymentAndKeysKeepTheirBody) {
  const CollectionCommand first = billCommand().withSealedRequest(kSealed);
  EXPECT_EQ(prepare(first).sealedRequest, kSealed);
  // The same command again, sealed anew: the journalled one stands.
  EXPECT_EQ(prepare(billCommand().withSealedRequest("other envelope")).sealedRequest, kSealed);
  EXPECT_EQ(count(), 1);

  CollectionCommand dearer = first;
  // The key is stored with an amount of 1250. The same key with 1300 is a conflict and not an
  // update, whereas a new envelope alone was accepted as the same command.
  dearer.amountMinor = 1300;
  dearer.receivedAmountMinor = 1300;
  EXPECT_EQ(prepareRefusal(dearer), "Collection command key body conflict");

  // Another key for the same order: the unresolved one comes back and the key is not stored.
  CollectionCommand second = billCommand(QStringLiteral("pos-payment-create-b"));
  // Bill 71 differs from the stored bill 70, so the match comes through the shared order. A caller
  // has to compare the returned key with its own to learn which command stands.
  second.billId = 71;
  EXPECT_EQ(prepare(second.withSealedRequest(kSealed)).key, first.key);
  EXPECT_EQ(count(), 1);

  awaitTask(journal_->acknowledge(testScope(), first.key));
  // The row outlives its acknowledgement, so its key stays used and even an identical body is
  // refused.
  EXPECT_EQ(prepareRefusal(first), "Collection command already resolved");
  EXPECT_EQ(count(), 1);
}

TEST_F(CollectionJournalTest, AnInvalidCommandWritesNothing) {
  CollectionCommand invalid = billCommand();
  // A bill id of 0 fails validation, and the count shows that the refusal leaves no partial row
  // behind.
  invalid.billId = 0;
  EXPECT_EQ(prepareRefusal(invalid), "Invalid local collection command");
  EXPECT_EQ(count(), 0);
}

TEST_F(CollectionJournalTest, AcknowledgedRowsKeepTheirMoney) {
  CollectionCommand command = billCommand().withSealedRequest(kSealed);
  command.moneyContract = "tips_v1";
  command.tipAmountMinor = 150;
  prepare(command);
  // Moving the clock tells the two times apart: acknowledged_at must be 1700000030, the moment of
  // acknowledging and not that of preparing.
  now_ = now_.addSecs(30);
  awaitTask(journal_->acknowledge(testScope(), command.key));
  EXPECT_FALSE(find(42));
  const PosResultRow stored = row(command.key);
  EXPECT_EQ(std::get<qint64>(*stored.find("amount_minor")), 1250);
  EXPECT_EQ(std::get<qint64>(*stored.find("tip_amount_minor")), 150);
  EXPECT_EQ(std::get<qint64>(*stored.find("received_amount_minor")), 2000);
  // std::monostate is SQL NULL. With both markers empty the row no longer holds its order or bill,
  // while its amounts stay readable.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*stored.find("active_order")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*stored.find("active_bill")));
  EXPECT_EQ(std::get<QString>(*stored.find("sealed_request")), "");
  EXPECT_EQ(std::get<qint64>(*stored.find("acknowledged_at")), 1700000030);
  EXPECT_EQ(barrierCount(), 0);
  // Acknowledging again, or under another scope, changes nothing.
  awaitTask(journal_->acknowledge(testScope(2), command.key));
  awaitTask(journal_->acknowledge(testScope(), command.key));
  EXPECT_EQ(std::get<qint64>(*row(command.key).find("acknowledged_at")), 1700000030);
}

TEST_F(CollectionJournalTest, FindsByOrderOrBillWithinTheScope) {
  const CollectionCommand bill = prepare(billCommand().withSealedRequest(kSealed));
  const CollectionCommand order =
      prepare(orderCommand(QStringLiteral("pos-payment-create-o")).withSealedRequest(kSealed));
  EXPECT_EQ(order.key, bill.key);  // order 42 already has an unresolved command
  CollectionCommand elsewhere = orderCommand(QStringLiteral("pos-payment-create-x"));
  elsewhere.orderId = 43;
  prepare(elsewhere.withSealedRequest(kSealed));

  // Either the order or one of the bills is enough: 42 matches by order, and 99 with bill 70
  // matches by bill. The ids 0 and -1 match no row, not even the order command stored for order
  // 43.
  EXPECT_EQ(find(42, {0, -1})->key, bill.key);
  EXPECT_EQ(find(99, {70})->key, bill.key);
  EXPECT_FALSE(find(99, {0, -1}));
  EXPECT_FALSE(find(42, {}, testScope(2)));
  const auto orderTarget = find(43);
  ASSERT_TRUE(orderTarget);
  EXPECT_EQ(orderTarget->targetType, CollectionTargetType::order);
  EXPECT_FALSE(orderTarget->method.tippingAvailable);

  // Within one second the older row comes first.
  CollectionCommand sameBill = billCommand(QStringLiteral("pos-payment-create-z"));
  // Order 44 is new, so here bill 70 alone leads back to the first command.
  sameBill.orderId = 44;
  EXPECT_EQ(prepare(sameBill.withSealedRequest(kSealed)).key, bill.key);
  // Both stored rows match, one by order 43 and the other by bill 70. The clock has not moved, so
  // their times are equal.
  EXPECT_EQ(find(43, {70})->key, bill.key);
  EXPECT_EQ(count(), 2);
}

TEST_F(CollectionJournalTest, ARowThatNoLongerReadsIsRefused) {
  prepare(billCommand().withSealedRequest(kSealed));
  execute("UPDATE pos_collection_commands SET target_type='tab'");
  try {
    // A try block is used because the message is checked as well as the type. ADD_FAILURE records
    // a failure without throwing, so it does not end up in the catch.
    find(42);
    ADD_FAILURE() << "the damaged row was read";
  } catch (const PosFormatError& error) {
    EXPECT_EQ(error.message(), "Unsupported collection source");
  }
  // The target type becomes readable again, which leaves the currency as the only damage.
  execute("UPDATE pos_collection_commands SET target_type='settlement_bill', currency='eu'");
  EXPECT_THROW(find(42), PosFormatError);
  // Unlike findUnresolved, the raw lookup does not throw on such a row: it returns the plain
  // columns, leaves command empty and gives the reason in invalidReason.
  const auto raw = awaitTask(journal_->findUnresolvedRow(42, testScope(), {}));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->key, billCommand().key);
  EXPECT_EQ(raw->billId, 70);
  EXPECT_EQ(raw->amountMinor, 1250);
  EXPECT_TRUE(raw->hasSealedRequest);
  EXPECT_FALSE(raw->command);
  EXPECT_EQ(raw->invalidReason, "Invalid local collection command");
}

TEST_F(CollectionJournalTest, SupervisedAbandon) {
  const CollectionCommand command = prepare(billCommand().withSealedRequest(kSealed));
  const CollectionAbandonRecord record{"S001", "M001", "No record at the service"};
  const auto refusal = [this](const QString& scope, const QString& key,
                              const CollectionAbandonRecord& r) {
    return test::errorMessageOf([&] { awaitTask(journal_->abandon(scope, key, r)); });
  };
  EXPECT_EQ(refusal(testScope(2), command.key, record), "Unresolved collection command not found");
  // The staff numbers differ only in case, so "s001" counts as the same person as "S001".
  EXPECT_EQ(refusal(testScope(), command.key, {"S001", "s001", "x"}),
            "An abandon needs a manager other than the cashier");
  EXPECT_EQ(refusal(testScope(), command.key, {"S001", "", "x"}),
            "An abandon needs both staff numbers and a reason");
  // None of the three refusals has touched the row, which still blocks.
  EXPECT_EQ(barrierCount(), 1);

  now_ = now_.addSecs(60);
  EXPECT_EQ(refusal(testScope(), command.key, record), "");
  EXPECT_FALSE(find(42));
  EXPECT_EQ(barrierCount(), 0);
  const PosResultRow stored = row(command.key);
  EXPECT_EQ(std::get<qint64>(*stored.find("amount_minor")), 1250);
  EXPECT_EQ(std::get<qint64>(*stored.find("bill_id")), 70);
  EXPECT_EQ(std::get<qint64>(*stored.find("acknowledged_at")), 1700000060);
  // The abandon record takes the place of the envelope in the same column; its text is built from
  // the record, the time and the former envelope.
  EXPECT_EQ(std::get<QString>(*stored.find("sealed_request")),
            collectionAbandonRecordText(record, now_, kSealed));
  // A second abandon is an error, whereas a second acknowledge passes quietly.
  EXPECT_EQ(refusal(testScope(), command.key, record), "Collection command already resolved");
  // The order is free for a new payment.
  EXPECT_EQ(prepare(billCommand("pos-payment-create-n").withSealedRequest(kSealed)).key,
            "pos-payment-create-n");
}

TEST_F(CollectionJournalTest, AbandonsARowThatFailsValidation) {
  prepare(billCommand().withSealedRequest(kSealed));
  // Method id 0 makes the row invalid, and the empty envelope shows up as hasSealedRequest being
  // false.
  execute("UPDATE pos_collection_commands SET method_id=0, sealed_request=''");
  const auto raw = awaitTask(journal_->findUnresolvedRow(0, testScope(), {70}));
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->hasSealedRequest);
  // Abandoning works from the key of the raw row, so a row that cannot become a command can still
  // be released.
  awaitTask(journal_->abandon(testScope(), raw->key, {"S001", "M001", "Row damaged"}));
  EXPECT_FALSE(awaitTask(journal_->findUnresolvedRow(0, testScope(), {70})));
  EXPECT_EQ(barrierCount(), 0);
  // The damaged method id is kept as found, beside the amount; abandoning does not repair the row.
  EXPECT_EQ(count("method_id = 0 AND amount_minor = 1250"), 1);
}

TEST_F(CollectionJournalTest, ARefusalResolvesTheRowAndKeepsWhatTheServiceSaid) {
  const CollectionCommand command = prepare(billCommand().withSealedRequest(kSealed));
  const CollectionRefusalRecord record{"S001", "BILL_NOT_PAYABLE", "This bill is paid.", 409};
  now_ = now_.addSecs(5);
  // A wrong scope is ignored without an error here, while abandon reports that the command was not
  // found.
  awaitTask(journal_->refuse(testScope(2), command.key, record));  // another scope's
  EXPECT_EQ(barrierCount(), 1);
  awaitTask(journal_->refuse(testScope(), command.key, record));
  EXPECT_FALSE(find(42));
  EXPECT_EQ(barrierCount(), 0);
  const PosResultRow stored = row(command.key);
  EXPECT_EQ(std::get<qint64>(*stored.find("amount_minor")), 1250);
  EXPECT_EQ(std::get<qint64>(*stored.find("acknowledged_at")), 1700000005);
  // The comparison is on the exact text, so the order of the JSON fields matters too. The time
  // 22:13:25 is the start plus the five seconds added above.
  EXPECT_EQ(std::get<QString>(*stored.find("sealed_request")),
            R"({"version":1,"outcome":"refused","refused_at":"2023-11-14T22:13:25.000Z",)"
            R"("staff_no":"S001","code":"BILL_NOT_PAYABLE","message":"This bill is paid.",)"
            R"("status":409})");
  // A resolved row stays as it was.
  now_ = now_.addSecs(5);
  // The clock now stands at 1700000010, so a second write would show in acknowledged_at.
  awaitTask(journal_->refuse(testScope(), command.key, {"S002", "X", "y", std::nullopt}));
  EXPECT_EQ(std::get<qint64>(*row(command.key).find("acknowledged_at")), 1700000005);
}

TEST_F(CollectionJournalTest, TheUnresolvedRowsOfAShiftAreNamedAlsoWhenTheyNoLongerRead) {
  CollectionCommand first = billCommand("pos-payment-create-1");
  prepare(first.withSealedRequest(kSealed));
  // One second between the first two payments gives the list below a definite order.
  now_ = now_.addSecs(1);
  CollectionCommand second = orderCommand("pos-payment-create-2");
  second.orderId = 43;
  second.method.name = QStringLiteral("Card");
  prepare(second.withSealedRequest(kSealed));
  CollectionCommand otherShift = billCommand("pos-payment-create-3");
  // Order and bill must both be new; otherwise prepare would hand back the first command and store
  // nothing for shift 10.
  otherShift.orderId = 44;
  otherShift.billId = 72;
  otherShift.shiftId = 10;
  prepare(otherShift.withSealedRequest(kSealed));
  // Same order and bill as the first payment, so only the scope keeps it out of the result.
  CollectionCommand otherScope = billCommand("pos-payment-create-4", testScope(2));
  prepare(otherScope.withSealedRequest(kSealed));
  CollectionCommand settled = billCommand("pos-payment-create-5");
  settled.orderId = 45;
  settled.billId = 73;
  prepare(settled.withSealedRequest(kSealed));
  awaitTask(journal_->acknowledge(testScope(), settled.key));
  execute(
      "UPDATE pos_collection_commands SET currency='eu' WHERE command_key='pos-payment-create-2'");

  // Of the five payments two remain: the others drop out by shift 10, by scope and by being
  // acknowledged.
  const auto rows = awaitTask(journal_->findUnresolvedOfShift(testScope(), 9));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].key, "pos-payment-create-1");
  EXPECT_EQ(rows[0].orderId, 42);
  EXPECT_EQ(rows[0].billId, 70);
  EXPECT_EQ(rows[0].shiftId, 9);
  EXPECT_EQ(rows[0].amountMinor, 1250);
  EXPECT_EQ(rows[0].currency, "EUR");
  EXPECT_EQ(rows[0].methodName, billCommand().method.name);
  EXPECT_TRUE(rows[0].command);
  EXPECT_EQ(rows[1].key, "pos-payment-create-2");
  EXPECT_EQ(rows[1].methodName, "Card");
  // The currency "eu" fails validation, yet the row stays in the list with its key and method
  // name; only its command is empty.
  EXPECT_FALSE(rows[1].command);
  EXPECT_EQ(awaitTask(journal_->findUnresolvedOfShift(testScope(), 10)).size(), 1);
  EXPECT_TRUE(awaitTask(journal_->findUnresolvedOfShift(testScope(), 11)).isEmpty());
}

}  // namespace
}  // namespace pos
