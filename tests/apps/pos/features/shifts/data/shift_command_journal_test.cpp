// The shift command journal on a real SQLite file.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/data/shift_command_journal.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;

// A scope key is the text of a JSON array. The two scopes here differ only in the last entry, the
// staff number, so tests can tell apart two people on the same terminal.
const QString kScopeAna = QStringLiteral(R"(["https://api.example.test",1,7,"S001"])");
const QString kScopeMarc = QStringLiteral(R"(["https://api.example.test",1,7,"M001"])");
const QString kClose = QStringLiteral(R"({"counted_cash_minor":10000,"payment_summaries":[]})");

// Builds a close of shift 7. With the defaults, two calls differ only in their key, which lets a
// test vary the key, the scope or the body alone.
ShiftCommand closeCommand(const QString& key, const QString& scope = kScopeAna,
                          const QString& body = kClose) {
  return {key, scope, "close", 7, body};
}

class ShiftJournal : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // Acts as a restart over the same file: the journal is dropped first, then the old database is
  // closed, and only then is the path opened again. Rows survive because the directory belongs to
  // the fixture.
  void reopen() {
    journal.reset();
    if (database) database->close();
    database = std::make_shared<POSLocalDatabase>(
        PosQueryExecutor::file(dir.filePath("pos_local_queue.sqlite")));
    // A fixed clock makes the record's time predictable: 1,800,000,000 seconds after the epoch is
    // 2027-01-15 08:00:00 UTC, the recorded_at value expected after settling.
    journal = std::make_shared<SqlShiftCommandJournal>(
        database, [] { return QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC); });
  }
  // Writes the five columns directly, by position, and so gets round prepare. That is how a test
  // can store rows which the journal would have to reject when reading. The lambda copies its
  // values, so they do not depend on the caller's strings.
  void insertRow(const QString& scope, const QString& key, const QString& action, qint64 shiftId,
                 const QString& json) {
    awaitTask(database->run([=](PosSqlConnection& c) {
      c.execute("INSERT INTO pos_shift_commands VALUES (?, ?, ?, ?, ?)",
                {scope, key, action, shiftId, json});
    }));
  }
  qint64 rowCount() {
    return awaitTask(database->run([](PosSqlConnection& c) {
      // COUNT(*) gives one row even for an empty table, so the result can be dereferenced without
      // a check.
      return std::get<qint64>(*c.scalar("SELECT COUNT(*) FROM pos_shift_commands"));
    }));
  }
  // Settled outcomes are kept in the local queue's table under their own queue type, so this
  // filter separates them from ordinary queue items.
  std::vector<POSLocalQueueItem> records() {
    return awaitTask(database->run([](PosSqlConnection& c) {
      return c.selectRows<POSLocalQueueItem>("WHERE queue_type = 'shift_command_outcome_v1'");
    }));
  }

  // Members are destroyed in reverse order, so the journal and the database go before the
  // directory that holds their file is removed.
  QTemporaryDir dir;
  std::shared_ptr<POSLocalDatabase> database;
  std::shared_ptr<SqlShiftCommandJournal> journal;
};

TEST_F(ShiftJournal, TwoRacingPreparesOfOneScopeStoreOneRow) {
  // Both tasks exist before either is awaited, so the second prepare cannot rely on the first
  // having been seen to finish. The first key must win, and the loser gets the winner's command
  // back instead of an error.
  auto first = journal->prepare(closeCommand("pos-shift-close-first"));
  auto second = journal->prepare(closeCommand("pos-shift-close-second"));
  const ShiftCommand a = awaitTask(std::move(first));
  const ShiftCommand b = awaitTask(std::move(second));
  EXPECT_EQ(a.commandKey, "pos-shift-close-first");
  EXPECT_EQ(b, a);
  EXPECT_EQ(rowCount(), 1);
  // Other amounts come back as the stored command, unchanged.
  const ShiftCommand other = closeCommand("pos-shift-close-third", kScopeAna,
                                          R"({"counted_cash_minor":12000,"payment_summaries":[]})");
  const ShiftCommand stored = awaitTask(journal->prepare(other));
  EXPECT_EQ(stored, a);
  // The stored close counts 10000 and the new one 12000. A caller therefore has to compare intents
  // to notice that the command it got back is not the one it asked for.
  EXPECT_FALSE(stored.sameIntent(other));
  reopen();
  // Read through a new connection, which shows that the command is in the file and not just
  // remembered by the journal object.
  EXPECT_EQ(awaitTask(journal->read(kScopeAna)), a);
}

TEST_F(ShiftJournal, TwoStaffScopesSideBySide) {
  awaitTask(journal->prepare(closeCommand("pos-shift-close-ana")));
  awaitTask(journal->prepare(closeCommand("pos-shift-close-marc", kScopeMarc)));
  EXPECT_EQ(rowCount(), 2);
  EXPECT_EQ(awaitTask(journal->read(kScopeMarc))->commandKey, "pos-shift-close-marc");
  EXPECT_EQ(awaitTask(journal->read(kScopeAna))->commandKey, "pos-shift-close-ana");
  // This scope differs from the first only in its third entry, 8 instead of 7. A scope without a
  // row reads as an empty optional, not as an error.
  EXPECT_FALSE(awaitTask(journal->read(R"(["https://api.example.test",1,8,"S001"])")));
  EXPECT_TRUE(awaitTask(journal->anyStored()));
  // A stored command of either scope holds up an install. The next test shows the block lifted
  // once the table is empty.
  EXPECT_TRUE(awaitTask(posShiftCommandBlocksInstall(database)));
}

TEST_F(ShiftJournal, AcknowledgingWithAnotherKeyDeletesNothing) {
  const ShiftCommand stored = awaitTask(journal->prepare(closeCommand("pos-shift-close-a")));
  // Scope, action, shift and body all equal the stored command's, so the key alone must prevent
  // the deletion. A late acknowledgement of one command cannot remove another.
  awaitTask(journal->acknowledge(closeCommand("pos-shift-close-b")));
  EXPECT_EQ(rowCount(), 1);
  awaitTask(journal->acknowledge(stored));
  EXPECT_EQ(rowCount(), 0);
  EXPECT_FALSE(awaitTask(posShiftCommandBlocksInstall(database)));
}

TEST_F(ShiftJournal, StoredRowsThatFailTheirChecksAreReportedWhole) {
  struct Case {
    const char* name;
    QString action;
    QString key;
    qint64 shiftId;
    QString json;
    bool restores;
  };
  // Shift 0 is accepted for an open but not for a close. The other damaged rows fail on their
  // JSON: text that does not parse, a list where an object is needed, and a currency in lower
  // case.
  const std::vector<Case> cases = {
      {"open", "open", "k", 0, R"({"opening_cash_minor":1})", true},
      {"close of shift 0", "close", "k", 0, kClose, false},
      {"not JSON", "open", "k", 0, "{", false},
      {"a list", "open", "k", 0, "[]", false},
      {"cash in lower-case currency", "cash_in", "k", 7,
       R"({"amount_minor":1,"reason":"","currency":"eur","restaurant_id":1,"terminal_id":7})",
       false},
  };
  for (const Case& c : cases) {
    insertRow(kScopeAna, c.key, c.action, c.shiftId, c.json);
    try {
      const auto command = awaitTask(journal->read(kScopeAna));
      // Fails both when a good row reads as empty and when a damaged row is returned as a command.
      // Damage has to surface as the exception below.
      EXPECT_TRUE(c.restores && command) << c.name;
    } catch (const ShiftCommandDamagedError& error) {
      EXPECT_FALSE(c.restores) << c.name;
      // The error carries all five columns exactly as stored, so whoever handles it can still show
      // or settle a row that cannot be turned into a command.
      EXPECT_EQ(error.row(), (StoredShiftCommandRow{kScopeAna, c.key, c.action, c.shiftId, c.json}))
          << c.name;
    }
    // A damaged row of the scope also stops a prepare, and nothing else is stored.
    if (!c.restores) {
      EXPECT_THROW(awaitTask(journal->prepare(closeCommand("pos-shift-close-new"))),
                   ShiftCommandDamagedError)
          << c.name;
    }
    // The cases share one scope, so the table is emptied for the next one. The lambda's c is the
    // connection and hides the loop's case.
    awaitTask(
        database->run([](PosSqlConnection& c) { c.execute("DELETE FROM pos_shift_commands"); }));
  }
}

// Follows one command from the journal into the queue table, then checks that the queue leaves the
// record alone and that a failed second move changes neither table.
TEST_F(ShiftJournal, SettlingMovesTheRowIntoAKeptRecordInOneStep) {
  const ShiftCommand stored = awaitTask(journal->prepare(closeCommand("pos-shift-close-a")));
  const ShiftCommandOutcome refused{ShiftCommandOutcome::Kind::refused,
                                    "SHIFT_NOT_OPEN",
                                    "This shift is not open.",
                                    "S001",
                                    {},
                                    {}};
  EXPECT_TRUE(awaitTask(journal->settle(StoredShiftCommandRow::of(stored), refused)));
  // Together with the single record found below, this shows the move: the row is gone from the
  // journal and its content is kept elsewhere.
  EXPECT_EQ(rowCount(), 0);
  // Settling again finds nothing and writes nothing.
  EXPECT_FALSE(awaitTask(journal->settle(StoredShiftCommandRow::of(stored), refused)));
  auto kept = records();
  ASSERT_EQ(kept.size(), 1u);
  // The record's dedupe key is a fixed prefix plus the command key, so one command key can have
  // only one record. The collision at the end of this test depends on that.
  EXPECT_EQ(kept[0].dedupeKey, "shift_command_outcome:pos-shift-close-a");
  const auto payload = nlohmann::json::parse(kept[0].payloadJson.toStdString());
  EXPECT_EQ(payload["outcome"], "refused");
  EXPECT_EQ(payload["code"], "SHIFT_NOT_OPEN");
  // The request is kept as the original text, not as nested JSON, so it can be compared character
  // for character with what was sent.
  EXPECT_EQ(payload["request_json"], kClose.toStdString());
  EXPECT_EQ(payload["recorded_at"], "2027-01-15T08:00:00.000Z");

  // The queue never counts, claims or marks a record.
  SqlPOSLocalQueueRepository queue(*database);
  // Equal to a default summary, so the record adds to none of the counts.
  EXPECT_EQ(awaitTask(queue.summary()), POSLocalQueueSummary{});
  // Asking from twenty years ahead means a due time still to come cannot be the reason that
  // nothing is claimed.
  EXPECT_TRUE(awaitTask(queue.claimDue(10, QDateTime::currentDateTimeUtc().addYears(20),
                                       POSLocalQueueType::syncAction))
                  .isEmpty());
  // Even with the record's real id, the queue refuses to mark it.
  EXPECT_ANY_THROW(awaitTask(queue.markSucceeded(kept[0].id)));

  // A record already under the key rolls the move back: the row stays.
  const ShiftCommand again = awaitTask(journal->prepare(closeCommand("pos-shift-close-a")));
  // The key was free in the journal, so prepare stored it again, but its record from the first
  // settling still exists. Writing the second record fails, and the deletion of the row must be
  // undone with it, or the command would vanish without a record of this outcome.
  EXPECT_ANY_THROW(awaitTask(journal->settle(StoredShiftCommandRow::of(again), refused)));
  EXPECT_EQ(rowCount(), 1);
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace pos
