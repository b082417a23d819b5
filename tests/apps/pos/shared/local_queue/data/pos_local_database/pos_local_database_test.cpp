// The database on real files in a temporary folder: creation, upgrades from
// every older layout, refusals that leave the file untouched, the tables'
// checks and unique indices, and a round trip of every record.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_migration.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_recovery_layout.h"
#include "tests/apps/pos/shared/local_queue/data/pos_local_database/pos_local_test_rows.h"
#include "tests/apps/pos/shared/local_queue/data/pos_local_database/pos_local_test_wait.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::fileHash;
using test::sampleCells;
using test::storedValues;

// Gives each test its own empty folder and two ways into the file there: writeFile and
// storedSchema use a bare connection, while openError goes through POSLocalDatabase and so through
// creation, upgrade and refusal. A test usually prepares the file with the first and judges what
// the second made of it.
class PosLocalDatabaseFileTest : public ::testing::Test {
 protected:
  QString path() const { return dir_.filePath("pos_local_queue.sqlite"); }

  // Writes a file directly, as an older build or another program would.
  void writeFile(const QStringList& statements, int version) {
    // The bare connection neither creates nor checks a schema here, so a file can hold any layout
    // under any version number.
    PosSqlConnection connection(path());
    connection.execute("BEGIN");
    for (const QString& statement : statements) connection.execute(statement);
    connection.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
    connection.execute("COMMIT");
  }

  // Opens through the database object and returns the error text, if any.
  QString openError() {
    // Constructing the object does not touch the file yet; the first run does. The object is gone
    // when this returns, so callers can go on to read, hash or replace the file.
    POSLocalDatabase database(PosQueryExecutor::file(path()));
    try {
      // The result is dropped: the call is there to force the opening, whose error comes out of
      // the wait.
      test::wait(database.run([](PosSqlConnection& c) { return c.totalChanges(); }));
    } catch (const std::exception& error) {
      return QString::fromUtf8(error.what());
    }
    return {};
  }

  // Maps "type:name" to the SQL text that SQLite keeps, for example "table:pos_refund_commands".
  // The indices SQLite makes by itself have no SQL text and sqlite_sequence is its own table, so
  // both are left out.
  std::map<std::string, std::string> storedSchema() {
    PosSqlConnection connection(path());
    std::map<std::string, std::string> out;
    for (const auto& row : connection.select(
             "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name != "
             "'sqlite_sequence'"))
      out[std::get<QString>(row.at(0)).toStdString() + ":" +
          std::get<QString>(row.at(1)).toStdString()] = std::get<QString>(row.at(2)).toStdString();
    return out;
  }

  // A new fixture is built for each test, so no file passes from one test to the next; the folder
  // is removed with the fixture.
  QTemporaryDir dir_;
};

// Compares the created file with the descriptors word for word, so a change to a table or an index
// shows up here as well as in the version number.
TEST_F(PosLocalDatabaseFileTest, CreatesAllEntitiesAtVersion37InAMissingFolder) {
  // Neither "a" nor "a/b" exists yet, so the opening has to make the folders before SQLite can
  // create the file.
  const QString nested = dir_.filePath("a/b/pos_local_queue.sqlite");
  {
    // The inner scope ends the database object before the file is opened again directly below.
    POSLocalDatabase database(PosQueryExecutor::file(nested));
    const auto mode = test::wait(database.run(
        [](PosSqlConnection& c) { return std::get<QString>(*c.scalar("PRAGMA journal_mode")); }));
    EXPECT_EQ(mode, "wal");
  }
  PosSqlConnection connection(nested);
  EXPECT_EQ(std::get<qint64>(*connection.scalar("PRAGMA user_version")), 37);
  std::map<QString, QString> stored;
  for (const auto& row :
       connection.select("SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name != "
                         "'sqlite_sequence'"))
    stored[std::get<QString>(row.at(0))] = std::get<QString>(row.at(1));
  // Tables and indices together: the 28 tables counted in EveryRecordRoundTrips leave 54 other
  // objects.
  ASSERT_EQ(stored.size(), 82u);
  for (const PosTableDescriptor* table : posSchemaTables()) {
    QString expected = table->createStatement();
    // SQLite keeps a table's text without the IF NOT EXISTS, so the phrase is taken out of the
    // expected text too. A table that is missing from the file reads as an empty string through
    // operator[] and fails the comparison.
    expected.replace("CREATE TABLE IF NOT EXISTS ", "CREATE TABLE ");
    EXPECT_EQ(stored[QLatin1String(table->sqlName)], expected);
  }
  for (const PosIndexDescriptor& index : posSchemaIndices())
    EXPECT_EQ(stored[QLatin1String(index.sqlName)], index.createStatement());
  EXPECT_NO_THROW(verifyPOSRecoveryLayout(connection, 37));
}

// What the process keeps for one database object lives and dies with that object: another
// object, even one made later at the freed address, starts with nothing.
TEST_F(PosLocalDatabaseFileTest, AnAttachmentBelongsToItsDatabaseObjectAlone) {
  struct Kept {
    QStringList entries;
  };
  // The attachment is made empty on its first use and then kept: the entry appended through one
  // call is there in the next.
  auto first = std::make_unique<POSLocalDatabase>(PosQueryExecutor::file(path()));
  first->attachment<Kept>().entries.append("sending");
  EXPECT_EQ(first->attachment<Kept>().entries, QStringList{"sending"});
  // The same file path does not make two objects share an attachment.
  POSLocalDatabase other(PosQueryExecutor::file(path()));
  EXPECT_TRUE(other.attachment<Kept>().entries.isEmpty());
  first.reset();
  // Several rounds give the allocator more chances to hand out an address that was just freed.
  // Each round leaves an entry behind, which the next would find if attachments were looked up by
  // address and outlived their object.
  for (int i = 0; i < 4; ++i) {
    auto again = std::make_unique<POSLocalDatabase>(PosQueryExecutor::file(path()));
    EXPECT_TRUE(again->attachment<Kept>().entries.isEmpty());
    again->attachment<Kept>().entries.append("left behind");
  }
}

TEST_F(PosLocalDatabaseFileTest, DefaultFileLivesInTheApplicationSupportFolder) {
  // Qt takes the user's data folder from this variable on Linux, so the default path lands in the
  // test's own folder and not in the real one.
  qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
  {
    POSLocalDatabase database(openPOSLocalDatabase());
    // Only the first statement opens the file, so it must still be absent after construction.
    EXPECT_FALSE(QFile::exists(dir_.filePath("data/quorvane_pos/pos_local_queue.sqlite")));
    test::wait(database.run([](PosSqlConnection&) {}));
  }
  EXPECT_TRUE(QFile::exists(dir_.filePath("data/quorvane_pos/pos_local_queue.sqlite")));
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  qunsetenv("XDG_DATA_HOME");
}

TEST_F(PosLocalDatabaseFileTest, ReopeningACurrentFileOnlyVerifiesIt) {
  // The first call creates the file, the second takes the path for a file already at the current
  // version.
  ASSERT_EQ(openError(), "");
  const auto before = storedSchema();
  ASSERT_EQ(openError(), "");
  EXPECT_EQ(storedSchema(), before);
}

// Two openers of a new file: the second read version 0 before the first created the schema;
// when it gets the lock it must find the schema made, not refuse the file.
TEST_F(PosLocalDatabaseFileTest, CreatingAfterAnotherOpenerCreatedTheFileLeavesItAsItIs) {
  ASSERT_EQ(openError(), "");
  const auto before = storedSchema();
  {
    // Calling the creation step directly stands for the opener that decided to create while the
    // file was still at version 0. By now the file is complete at version 37, which is what it has
    // to notice.
    PosSqlConnection late(path());
    EXPECT_NO_THROW(posCreateLocalSchema(late));
  }
  EXPECT_EQ(storedSchema(), before);
  EXPECT_EQ(openError(), "");
}

// Every layout an older build wrote upgrades to the current one and keeps its rows.
TEST_F(PosLocalDatabaseFileTest, UpgradesEveryKnownLayout) {
  // A layout is named apart from its version because the two do not match one to one. Versions 2
  // and 7 each come in two layouts, so the number alone does not tell the upgrade what it has, and
  // version 31 is tested with the layout of 29.
  const struct {
    const char* layout;
    int version;
  } cases[] = {{"1", 1},   {"2", 2},   {"2-attributed", 2}, {"3", 3},   {"4", 4},   {"5", 5},
               {"6", 6},   {"7", 7},   {"7-shift", 7},      {"29", 29}, {"30", 30}, {"29", 31},
               {"32", 32}, {"33", 33}, {"34", 34},          {"35", 35}, {"36", 36}, {"37", 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    // Each case starts without a file; the connection of the round before was closed at the end of
    // its body.
    QFile::remove(path());
    QStringList statements = posKnownLayoutStatements(c.layout);
    // This row fits every layout in the list, since it names only columns they share. The count
    // after the upgrade shows that it was neither lost nor doubled.
    statements << "INSERT INTO pos_local_queue_items (queue_type, dedupe_key, available_at, "
                  "created_at, updated_at) VALUES ('sync_action', 'k', 1, 1, 1)";
    // This row is written only where the upgrade has to add a column to pos_refund_commands, so
    // that there is an old row to look at afterwards.
    if (QString(c.layout) == "2")
      statements << "INSERT INTO pos_refund_commands (command_key, scope_key, order_id, "
                    "payment_id, shift_id, amount_minor, currency, reason, action, created_at) "
                    "VALUES ('r', 's', 1, 2, 3, 4, 'EUR', 'x', 'create', 5)";
    writeFile(statements, c.version);
    ASSERT_EQ(openError(), "");
    PosSqlConnection connection(path());
    EXPECT_EQ(std::get<qint64>(*connection.scalar("PRAGMA user_version")), 37);
    EXPECT_NO_THROW(verifyPOSRecoveryLayout(connection, 37));
    EXPECT_EQ(std::get<qint64>(*connection.scalar("SELECT count(*) FROM pos_local_queue_items")),
              1);
    // The position matters as well as the value: ALTER TABLE puts a new column last, and the
    // layout check that follows an upgrade accepts the table with the column there.
    if (QString(c.layout) == "2") {
      // The added column stands after the older ones and is NULL in the old row.
      const auto columns = connection.select("SELECT name FROM pragma_table_info(?)",
                                             {QString("pos_refund_commands")});
      EXPECT_EQ(std::get<QString>(columns.back().at(0)), "bill_attribution_json");
      EXPECT_TRUE(std::holds_alternative<std::monostate>(
          *connection.scalar("SELECT bill_attribution_json FROM pos_refund_commands")));
    }
  }
}

// Shows what an old command means once it is read as a current record: no tip, empty contract and
// request texts, and a settlement bill as its target.
TEST_F(PosLocalDatabaseFileTest, UpgradedRowsTakeTheDefaultsOfAddedColumns) {
  QStringList statements = posKnownLayoutStatements("3");
  // The insert names neither the tip, the contract, the sealed request nor the target type, so
  // those four values below come from the upgrade's column defaults and not from this row.
  statements << "INSERT INTO pos_collection_commands (command_key, scope_key, order_id, bill_id, "
                "shift_id, method_id, method_code, method_name, method_provider, method_online, "
                "amount_minor, currency, created_at) VALUES ('c', 's', 1, 2, 3, 4, 'cash', "
                "'Cash', 'manual', 0, 500, 'EUR', 9)";
  writeFile(statements, 3);
  POSLocalDatabase database(PosQueryExecutor::file(path()));
  // The same run that reads the rows also opens the file, so the upgrade is finished before the
  // SELECT sees the table.
  const auto rows = test::wait(
      database.run([](PosSqlConnection& c) { return c.selectRows<POSCollectionCommand>(); }));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tipAmountMinor, 0);
  EXPECT_EQ(rows[0].moneyContract, "");
  EXPECT_EQ(rows[0].sealedRequest, "");
  EXPECT_EQ(rows[0].targetType, "settlement_bill");
  EXPECT_FALSE(rows[0].methodOnline);
}

// A refused file keeps every byte.
TEST_F(PosLocalDatabaseFileTest, RefusesUnknownFilesAndLeavesThemUnchanged) {
  // The three texts mark three grounds for refusal: a version that is not known, a view or
  // trigger, and tables or indices that differ from the version's layout. The whole text is
  // compared, so a case refused on the wrong ground fails.
  const QString contract = "Unrecognized POS local schema contract; retain database";
  const QString unsupported = "Unsupported POS local recovery layout; retain this database";
  const QString object = "Unrecognized POS local schema object; retain database";
  // Builds the list anew on each call, so a case can edit its copy without changing the layout of
  // the next.
  auto current = [] { return posKnownLayoutStatements("37"); };
  const struct {
    const char* name;
    pos::test::TestFunction<QStringList()> statements;
    // The number written to the file, often on purpose not the one its statements belong to.
    // Version 0 is also what a new file has; there it is the table inside that leads to the
    // refusal.
    int version;
    QString message;
  } cases[] = {
      {"unversioned with a table", [] { return QStringList{"CREATE TABLE notes (x TEXT)"}; }, 0,
       "Unversioned POS database contains original data; retain database"},
      {"version 12", [] { return posKnownLayoutStatements("7"); }, 12, unsupported},
      {"version 38", current, 38, unsupported},
      {"version 31 with the indices of 32", [] { return posKnownLayoutStatements("32"); }, 31,
       contract},
      {"version 32 with the indices of 33", [] { return posKnownLayoutStatements("33"); }, 32,
       contract},
      {"version 33 with the indices of 34", [] { return posKnownLayoutStatements("34"); }, 33,
       contract},
      {"version 34 with the indices of 35", [] { return posKnownLayoutStatements("35"); }, 34,
       contract},
      {"version 35 with the indices of 36", [] { return posKnownLayoutStatements("36"); }, 35,
       contract},
      {"version 36 with the indices of 37", current, 36, contract},
      {"extra index",
       [&] { return current() << "CREATE INDEX idx_extra ON pos_local_queue_items (entity_id)"; },
       37, contract},
      {"extra table", [&] { return current() << "CREATE TABLE extra (x TEXT)"; }, 37, contract},
      {"view", [&] { return current() << "CREATE VIEW v AS SELECT 1"; }, 37, object},
      {"trigger",
       [&] {
         return current() << "CREATE TRIGGER tr AFTER INSERT ON pos_local_queue_items BEGIN "
                             "SELECT 1; END";
       },
       37, object},
      {"missing index",
       [&] {
         QStringList s = current();
         s.removeLast();
         return s;
       },
       37, contract},
      {"tampered check",
       [&] {
         QStringList s = current();
         // One millisecond more in a check of 24 hours is enough: the layout is compared by its
         // text, not just by the names of tables and columns. If the replacement found nothing,
         // the file would be the current layout and open without an error, so the case would fail.
         for (QString& t : s) t.replace("86400000", "86400001");
         return s;
       },
       37, contract},
      {"tampered index expression",
       [&] {
         QStringList s = current();
         // Only the JSON path inside an index expression changes here, while the name of the index
         // and its table stay the same.
         for (QString& t : s) t.replace("$.facts.shift_no", "$.facts.order_no");
         return s;
       },
       37, contract},
      {"column of another type",
       [&] {
         QStringList s = current();
         // The first statement of the layout creates the table with this column. The names all
         // stay as they were; only the declared type differs.
         s[0].replace("\"event_id\" INTEGER", "\"event_id\" TEXT");
         return s;
       },
       37, contract},
      {"version 2 matching no layout of 2", [] { return posKnownLayoutStatements("3"); }, 2,
       contract},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path());
    writeFile(c.statements(), c.version);
    // Taken before the opening, so the comparison catches any write to the file, a rolled-back
    // upgrade's leftovers included. Switching a file to WAL also rewrites its header, so that may
    // happen only after the layout is accepted.
    const QByteArray before = fileHash(path());
    EXPECT_EQ(openError(), c.message);
    EXPECT_EQ(fileHash(path()), before);
    PosSqlConnection connection(path());
    // Reading the version comes after the last hash, so this extra connection has no part in the
    // comparison.
    EXPECT_EQ(std::get<qint64>(*connection.scalar("PRAGMA user_version")), c.version);
  }
}

// A failed opening must stay failed: a later statement may not find a connection that looks open
// but skipped its checks.
TEST_F(PosLocalDatabaseFileTest, AFailedOpeningFailsEveryLaterStatement) {
  {
    // The block closes the file, which flushes the bytes before they are hashed. 4096 times 'x'
    // lacks the header SQLite looks for, so it is not a database.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
  }
  const QByteArray before = fileHash(path());
  POSLocalDatabase database(PosQueryExecutor::file(path()));
  // The first round meets the failing opening, the second asks the same object again and must get
  // the same kind of error.
  for (int i = 0; i < 2; ++i)
    EXPECT_THROW(test::wait(database.run([](PosSqlConnection&) {})), PosSqliteError);
  EXPECT_EQ(fileHash(path()), before);
}

// Adds a finished, empty schema and a second, direct connection to the file. Tests of the tables'
// own rules write through connection_; tests of records and companions go through a
// POSLocalDatabase.
class PosLocalDatabaseRowsTest : public PosLocalDatabaseFileTest {
 protected:
  void SetUp() override {
    // The opening creates the schema that the bare connection would not. If it fails, the test
    // body does not run.
    ASSERT_EQ(openError(), "");
    connection_ = std::make_unique<PosSqlConnection>(path());
  }
  // Inserts the sample row of a table with some columns replaced.
  void insertSample(const char* table, const std::map<QString, PosCell>& changes = {}) {
    const PosTableDescriptor& descriptor = *posSchemaTable(table);
    auto cells = sampleCells(descriptor);
    for (const auto& [column, value] : changes) {
      // Without this check a misspelt column would turn -1 into a huge index. The assertion leaves
      // only this helper, so no row is inserted, but the test itself goes on and is marked as
      // failed.
      const int at = descriptor.columnIndex(column);
      ASSERT_GE(at, 0) << column.toStdString();
      cells[static_cast<size_t>(at)] = value;
    }
    // The values go in as they are, without a companion, so it is the table's own constraints that
    // judge them.
    test::insertStored(*connection_, descriptor, storedValues(cells));
  }
  std::unique_ptr<PosSqlConnection> connection_;
};

// A round trip of every record through its companion and back.
TEST_F(PosLocalDatabaseRowsTest, EveryRecordRoundTrips) {
  POSLocalDatabase database(PosQueryExecutor::file(path()));
  // Counts the expansions below, so a table added to or dropped from the list has to be
  // acknowledged in the final number.
  int tables = 0;
// Expanded once for each table. The sample row goes through its companion into the file and comes
// back through selectRows, and must equal the sample in value and hash. The file is new, so
// exactly one row is expected. Where the first column is an automatic key the database picks its
// value, so the expected row takes the rowid that the insert returned in place of the sample's.
#define POS_ROUND_TRIP(Decl, Row, sql, getter, rowid, COLUMNS, KEY, CHECKS)                     \
  {                                                                                             \
    SCOPED_TRACE(sql);                                                                          \
    const Row sample = Row::fromCells(sampleCells(Row::table()));                               \
    const auto companion = Decl##Companion::fromRow(sample);                                    \
    const auto read = test::wait(database.run([companion](PosSqlConnection& c) {                \
      const qint64 rowid = c.insert(companion);                                                 \
      return std::make_pair(rowid, c.selectRows<Row>());                                        \
    }));                                                                                        \
    ASSERT_EQ(read.second.size(), 1u);                                                          \
    EXPECT_GT(read.first, 0);                                                                   \
    auto cells = sampleCells(Row::table());                                                     \
    if (Row::table().columns[0].mode == PosColumnMode::AutoKey) cells[0] = PosCell{read.first}; \
    const Row expected = Row::fromCells(cells);                                                 \
    EXPECT_EQ(read.second[0], expected) << read.second[0].toString().toStdString();             \
    EXPECT_EQ(qHash(read.second[0]), qHash(expected));                                          \
    ++tables;                                                                                   \
  }
  POS_LOCAL_SCHEMA_TABLES(POS_ROUND_TRIP)
#undef POS_ROUND_TRIP
  EXPECT_EQ(tables, 28);
}

TEST_F(PosLocalDatabaseRowsTest, InsertOrIgnoreUpsertAndUpdate) {
  POSLocalDatabase database(PosQueryExecutor::file(path()));
  const auto now = QDateTime::fromSecsSinceEpoch(1700000000);
  // Both companions carry the same command key and differ in the sealed request, which tells later
  // which of them was kept.
  auto first = POSSessionRevocationsCompanion::insert("logout-a", "sealed-1", now);
  auto second = POSSessionRevocationsCompanion::insert("logout-a", "sealed-2", now);
  const auto rows = test::wait(database.run([&](PosSqlConnection& c) {
    // With OrIgnore the return value tells the outcome: a rowid above 0 for a new row, 0 for a
    // repeat that was dropped without an error. The row read back still holds "sealed-1".
    EXPECT_GT(c.insert(first, PosInsertMode::OrIgnore), 0);
    EXPECT_EQ(c.insert(second, PosInsertMode::OrIgnore), 0);
    return c.selectRows<POSSessionRevocationRow>();
  }));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sealedRequest, "sealed-1");
  EXPECT_FALSE(rows[0].confirmed);
  EXPECT_EQ(rows[0].attempts, 0);
  EXPECT_FALSE(rows[0].retryAt.has_value());

  const auto after = test::wait(database.run([&](PosSqlConnection& c) {
    EXPECT_EQ(c.upsert(second), 1);
    // Only the two slots set here are written. The others stay absent, which is why attempts still
    // reads 0 afterwards.
    POSSessionRevocationsCompanion confirm;
    confirm.confirmed = true;
    // A null QString counts as a value that was set, not as an absent slot: the sealed request is
    // emptied and reads back as "".
    confirm.sealedRequest = QString();
    EXPECT_EQ(c.update(confirm, "command_key = ?", {QString("logout-a")}), 1);
    // Nothing is set, so nothing is updated, although the condition "1" matches every row.
    EXPECT_EQ(c.update(POSSessionRevocationsCompanion{}, "1"), 0);
    // The journal's own statement touches only unconfirmed rows.
    EXPECT_EQ(c.execute("UPDATE pos_session_revocations SET needs_action=?,retry_at=?,"
                        "attempts=attempts+1 WHERE command_key=? AND confirmed=0",
                        {qint64{1}, qint64{5}, QString("logout-a")}),
              0);
    return c.selectRows<POSSessionRevocationRow>();
  }));
  // The attempts still at 0 confirm the result of the journal's statement: the row was already
  // confirmed, so its counter did not move.
  EXPECT_TRUE(after[0].confirmed);
  EXPECT_EQ(after[0].sealedRequest, "");
  EXPECT_EQ(after[0].attempts, 0);

  // A refused companion runs no SQL at all.
  POSSessionRevocationsCompanion incomplete;
  // An insert needs its required slots, while the update above accepted a companion with just as
  // few. The error type shows who refused: PosInvalidDataError here, not the PosSqliteError of a
  // broken constraint.
  incomplete.commandKey = QString("logout-b");
  EXPECT_THROW(test::wait(database.run([&](PosSqlConnection& c) { c.insert(incomplete); })),
               PosInvalidDataError);
}

TEST_F(PosLocalDatabaseRowsTest, QueueRowWithOnlyRequiredSlotsTakesTheDefaults) {
  POSLocalDatabase database(PosQueryExecutor::file(path()));
  // Dates are stored in whole seconds. The 999 ms are chosen to show that they are cut off and not
  // rounded: 1700000000999 reads back as 1700000000000, where rounding would give 1700000001000.
  const auto at = QDateTime::fromMSecsSinceEpoch(1700000000999);
  const auto rows = test::wait(database.run([&](PosSqlConnection& c) {
    // The dedupe keys differ, so the two rows can stand side by side; the three dates are all this
    // insert takes besides the type and the key.
    c.insert(POSLocalQueueItemsCompanion::insert("print_job", "print_job:1", at, at, at));
    c.insert(POSLocalQueueItemsCompanion::insert("print_job", "print_job:2", at, at, at));
    return c.selectRows<POSLocalQueueItem>("ORDER BY id");
  }));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_LT(rows[0].id, rows[1].id);
  EXPECT_EQ(rows[0].status, "pending");
  EXPECT_EQ(rows[0].payloadJson, "{}");
  EXPECT_EQ(rows[0].entityType, "");
  EXPECT_EQ(rows[0].eventId, 0);
  EXPECT_EQ(rows[0].availableAt.toMSecsSinceEpoch(), 1700000000000);
}

TEST_F(PosLocalDatabaseRowsTest, TableChecksRefuseMalformedRows) {
  // The same scope goes to two tables that judge it differently: one accepts upper-case hex, the
  // other refuses it.
  const QString hexUpper(64, 'A');
  // Most limits are tried on both sides. The fiscal sample is confirmed at 1000, so an end at
  // 86401000 passes and 86401001 does not. Text limits differ in what they count: 4094 times é and
  // two quotes are 4096 characters but 8190 bytes, which one authorization table accepts and the
  // other, counting bytes, refuses.
  const struct {
    const char* what;
    const char* table;
    // Replaces columns of a sample row that is valid by itself, so a refusal comes from the
    // change. Some states need several columns at once: a refund of the tip alone passes only when
    // its fiscal key is NULL too.
    std::map<QString, PosCell> changes;
    bool accepted;
  } cases[] = {
      {"validity of exactly 24 h",
       "pos_fiscal_installations",
       {{"valid_until_millis", qint64{1000 + 86400000}}},
       true},
      {"validity over 24 h",
       "pos_fiscal_installations",
       {{"valid_until_millis", qint64{1000 + 86400001}}},
       false},
      {"validity ending at confirmation",
       "pos_fiscal_installations",
       {{"valid_until_millis", qint64{1000}}},
       false},
      {"empty chain with a hash",
       "pos_fiscal_installations",
       {{"last_record_sequence", qint64{0}}},
       false},
      {"chain without a 64-character hash",
       "pos_fiscal_installations",
       {{"last_hash", QString("short")}},
       false},
      {"elapsed before authorization",
       "pos_fiscal_installations",
       {{"last_elapsed_millis", qint64{0}}},
       false},
      {"boolean other than 0/1", "pos_fiscal_installations", {{"suspended", qint64{2}}}, false},
      {"boolean other than 0/1", "pos_collection_commands", {{"method_online", qint64{2}}}, false},
      {"unknown document type", "pos_fiscal_series", {{"document_type", QString("bill")}}, false},
      {"negative last number", "pos_fiscal_series", {{"last_number", qint64{-1}}}, false},
      {"sequence 0", "pos_fiscal_records", {{"record_sequence", qint64{0}}}, false},
      {"operation other than issue/cancel",
       "pos_fiscal_records",
       {{"operation", QString("void")}},
       false},
      {"issue without identity", "pos_fiscal_records", {{"issued_identity", PosCell{}}}, false},
      {"cancel with identity", "pos_fiscal_records", {{"operation", QString("cancel")}}, false},
      {"pending with a receipt", "pos_fiscal_records", {{"sync_state", QString("pending")}}, false},
      {"ingested without a receipt",
       "pos_fiscal_records",
       {{"server_receipt_json", PosCell{}}},
       false},
      {"sending without attempt", "pos_fiscal_print_intents", {{"attempt_key", PosCell{}}}, false},
      {"queued with attempt", "pos_fiscal_print_intents", {{"state", QString("queued")}}, false},
      {"upper-case hex scope accepted here",
       "pos_fiscal_replacement_commands",
       {{"scope_key", hexUpper}},
       true},
      {"request of 1 byte",
       "pos_fiscal_replacement_commands",
       {{"request_json", QString("x")}},
       false},
      {"replacement of itself",
       "pos_fiscal_replacements",
       {{"replacement_fiscal_operation_key", QString("orig")}},
       false},
      {"upper-case hex scope",
       "pos_fiscal_cloud_replacement_commands",
       {{"scope_key", hexUpper}},
       false},
      {"claim beginning with 8",
       "pos_fiscal_cloud_replacement_commands",
       {{"claim_no", QString("81ARZ3NDEKTSV4RRFFQ69G5FAV")}},
       false},
      {"claim with I",
       "pos_fiscal_cloud_replacement_commands",
       {{"claim_no", QString("01ARZ3NDEKTSV4RRFFQ69G5FAI")}},
       false},
      {"claim with lower case",
       "pos_fiscal_cloud_replacement_commands",
       {{"claim_no", QString("01ARZ3NDEKTSV4RRFFQ69G5FAv")}},
       false},
      {"claim of 25",
       "pos_fiscal_cloud_replacement_commands",
       {{"claim_no", QString("01ARZ3NDEKTSV4RRFFQ69G5FA")}},
       false},
      {"command key with a space",
       "pos_fiscal_cloud_replacement_commands",
       {{"command_key", QString("a b")}},
       false},
      {"request that is not JSON",
       "pos_fiscal_cloud_replacement_commands",
       {{"request_json", QString("{x")}},
       false},
      {"millis as text",
       "pos_fiscal_cloud_replacement_commands",
       {{"created_at_millis", QString("abc")}},
       false},
      {"unknown status", "pos_fiscal_authorization_requests", {{"status", QString("open")}}, false},
      {"accepted without envelope",
       "pos_fiscal_authorization_requests",
       {{"envelope", PosCell{}}},
       false},
      {"denied with empty code",
       "pos_fiscal_authorization_requests",
       {{"status", QString("denied")}, {"denial_code", QString("")}},
       false},
      {"4096 characters with a multi-byte one",
       "pos_fiscal_authorization_requests",
       {{"request_json", QString("\"") + QString(4094, QChar(0xe9)) + "\""}},
       true},
      {"seal of 1 byte",
       "pos_fiscal_authorization_requests",
       {{"business_seal_json", QString("x")}},
       false},
      {"identity slot 2", "pos_fiscal_local_identities", {{"slot", qint64{2}}}, false},
      {"binding registration of 1 character",
       "pos_fiscal_scope_bindings",
       {{"registration_json", QString("x")}},
       false},
      {"refund in dollars", "pos_business_refunds", {{"currency", QString("USD")}}, false},
      {"refund amount not meal plus tip",
       "pos_business_refunds",
       {{"amount_minor", qint64{4}}},
       false},
      {"tip-only refund with fiscal key",
       "pos_business_refunds",
       {{"amount_minor", qint64{1}}, {"meal_amount_minor", qint64{0}}},
       false},
      {"tip-only refund",
       "pos_business_refunds",
       {{"amount_minor", qint64{1}},
        {"meal_amount_minor", qint64{0}},
        {"fiscal_operation_key", PosCell{}}},
       true},
      {"unknown at revision 3",
       "pos_cash_delivery_actions",
       {{"state", QString("unknown")}},
       false},
      {"confirmed without attempt",
       "pos_cash_delivery_actions",
       {{"active_attempt_key", PosCell{}}},
       false},
      {"legacy unknown at 1",
       "pos_cash_delivery_actions",
       {{"state", QString("legacy_unknown")},
        {"revision", qint64{1}},
        {"active_attempt_key", PosCell{}}},
       true},
      {"updated before created",
       "pos_cash_delivery_actions",
       {{"created_at_millis", qint64{5}}, {"updated_at_millis", qint64{4}}},
       false},
      {"updated at created",
       "pos_cash_delivery_actions",
       {{"created_at_millis", qint64{5}}, {"updated_at_millis", qint64{5}}},
       true},
      {"history of 8192 bytes",
       "pos_cash_delivery_actions",
       {{"history_json", QString("\"") + QString(8190, 'x') + "\""}},
       true},
      {"history of 8193 bytes",
       "pos_cash_delivery_actions",
       {{"history_json", QString("\"") + QString(8191, 'x') + "\""}},
       false},
      {"4096 characters with a multi-byte one",
       "pos_cash_delivery_recovery_authorizations",
       {{"request_json", QString("\"") + QString(4094, QChar(0xe9)) + "\""}},
       false},
      {"denied with empty code",
       "pos_cash_delivery_recovery_authorizations",
       {{"status", QString("denied")}, {"denial_code", QString("")}},
       true},
      {"negative elapsed",
       "pos_cash_delivery_recovery_authorizations",
       {{"last_elapsed_millis", qint64{-1}}},
       false},
      {"consumed equal to granted",
       "pos_offline_inventory_allocations",
       {{"consumed_quantity", qint64{5}}},
       true},
      {"consumed over granted",
       "pos_offline_inventory_allocations",
       {{"consumed_quantity", qint64{6}}},
       false},
      {"granted over 2^31-1",
       "pos_offline_inventory_allocations",
       {{"granted_quantity", qint64{2147483648}}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.what);
    // Each case works on an empty table: its row is undone at the end of the round, so an accepted
    // row cannot collide with the next sample.
    connection_->execute("SAVEPOINT c");
    bool accepted = true;
    try {
      insertSample(c.table, c.changes);
    } catch (const PosSqliteError& error) {
      accepted = false;
      // The low byte is the primary code, whatever the extended one: a failed CHECK gives 275, and
      // 275 & 0xff is 19. A mistake in the SQL itself would give another code and not pass as a
      // refusal.
      EXPECT_EQ(error.code() & 0xff, 19) << error.what();  // SQLITE_CONSTRAINT
    }
    EXPECT_EQ(accepted, c.accepted);
    connection_->execute("ROLLBACK TO c");
    // ROLLBACK TO undoes the row but keeps the savepoint open, so it has to be released as well.
    connection_->execute("RELEASE c");
  }
}

// Changes the last character and keeps the length and the kind of character, so that checks on
// length or alphabet still pass: "k1" becomes "k2", a final 'A' becomes 'B' and a final 'B'
// becomes 'C'. Characters that are neither digits nor upper case end as 'b' or 'c'. The text must
// not be empty.
QString mutated(const QString& text) {
  QString out = text;
  const QChar last = out.back();
  out.back() = last.isDigit()   ? QChar(last == '1' ? '2' : '1')
               : last.isUpper() ? QChar(last == 'B' ? 'C' : 'B')
                                : QChar(last == 'b' ? 'c' : 'b');
  return out;
}

// Each unique index refuses a second row that repeats its columns, and only its
// columns: everything else that is unique is changed.
TEST_F(PosLocalDatabaseRowsTest, EveryUniqueIndexRefusesARepeat) {
  int unique = 0;
  for (const PosIndexDescriptor& index : posSchemaIndices()) {
    if (!index.unique) continue;
    ++unique;
    SCOPED_TRACE(index.sqlName);
    const PosTableDescriptor& table = *posSchemaTable(index.tableName);
    QStringList indexed;
    for (const char* column : index.columns) indexed << column;
    // Collects the columns of the primary key and of every unique index on this table. The index
    // under test is among them; its columns are skipped when the values are changed.
    QStringList others;
    for (const char* column : table.primaryKey) others << column;
    for (const PosIndexDescriptor& other : posSchemaIndices())
      if (other.unique && qstrcmp(other.tableName, index.tableName) == 0)
        for (const char* column : other.columns) others << column;
    auto cells = sampleCells(table);
    connection_->execute("SAVEPOINT u");
    // The first row is the plain sample. The same cells are then altered to make the second.
    test::insertStored(*connection_, table, storedValues(cells));
    for (const QString& column : others) {
      // The document type is one of three; the installation alone makes the key new.
      if (indexed.contains(column) || column == "document_type") continue;
      PosCell& cell = cells[static_cast<size_t>(table.columnIndex(column))];
      // A cell that holds NULL matches neither type and stays NULL, which is harmless since NULLs
      // do not collide in a unique index.
      if (auto* text = std::get_if<QString>(&cell)) *text = mutated(*text);
      if (auto* number = std::get_if<qint64>(&cell)) *number += 1;
    }
    try {
      test::insertStored(*connection_, table, storedValues(cells));
      // Only reached when the insert did not throw, that is, when the index let the repeat
      // through.
      ADD_FAILURE() << "second row accepted";
    } catch (const PosSqliteError& error) {
      QStringList qualified;
      for (const QString& column : indexed) qualified << table.sqlName + QString(".") + column;
      // SQLite names the columns that collided as table.column, in the order of the index.
      // Comparing them shows that the index under test refused the row and not the primary key or
      // another index.
      EXPECT_TRUE(error.message().contains("UNIQUE constraint failed: " + qualified.join(", ")))
          << error.what();
    }
    // The refused insert undid only itself; the first row is still there and would be in the way
    // of the next index on the same table.
    connection_->execute("ROLLBACK TO u");
    connection_->execute("RELEASE u");
  }
  // Guards the loop as a whole: an index that lost its unique flag would simply be skipped above.
  EXPECT_EQ(unique, 26);
}

// SQLite treats NULLs in a unique index as different from each other, so any number of commands
// may have no active slot, while a given slot belongs to one command at a time.
TEST_F(PosLocalDatabaseRowsTest, NullSlotsNeverCollide) {
  insertSample("pos_refund_commands", {{"active_slot", PosCell{}}});
  EXPECT_NO_THROW(insertSample("pos_refund_commands",
                               {{"active_slot", PosCell{}}, {"command_key", QString("k2")}}));
  insertSample("pos_refund_commands",
               {{"command_key", QString("k3")}, {"active_slot", QString("s:1")}});
  // The k3 row was accepted with the same other columns and k4 is a new key, so the repeated slot
  // "s:1" is the only ground for a refusal.
  auto repeat = [&] {
    insertSample("pos_refund_commands",
                 {{"command_key", QString("k4")}, {"active_slot", QString("s:1")}});
  };
  EXPECT_THROW(repeat(), PosSqliteError);
}

// SQLite parses REGEXP but has no function behind it until the application registers one, and
// pos_contains and current_time_millis are the application's own. The queries run through
// POSLocalDatabase, whose connection must have them all.
TEST_F(PosLocalDatabaseRowsTest, ApplicationFunctionsAreRegistered) {
  POSLocalDatabase database(PosQueryExecutor::file(path()));
  const auto values = test::wait(database.run([](PosSqlConnection& c) {
    return c.select(
        "SELECT 'abc123' REGEXP '^[a-z]+[0-9]{3}$', 'abc' REGEXP '^b', pos_contains('Ünïcode', "
        "'üNÏ'), pos_contains('Hello', 'ell'), pos_contains('Hello', 'ELL', 1), sqrt(16.0), "
        "power(2, 10), current_time_millis() > 1600000000000");
  }));
  ASSERT_EQ(values.size(), 1u);
  const auto& row = values[0];
  // REGEXP takes the text on its left and the pattern on its right; "abc" does not match "^b", so
  // the next value is 0.
  EXPECT_EQ(std::get<qint64>(row.at(0)), 1);
  EXPECT_EQ(std::get<qint64>(row.at(1)), 0);
  // Without a third argument pos_contains ignores case, beyond ASCII too: "üNÏ" is found in
  // "Ünïcode". A third argument of 1 makes case count, so "ELL" is not found in "Hello".
  EXPECT_EQ(std::get<qint64>(row.at(2)), 1);
  EXPECT_EQ(std::get<qint64>(row.at(3)), 1);
  EXPECT_EQ(std::get<qint64>(row.at(4)), 0);
  EXPECT_DOUBLE_EQ(std::get<double>(row.at(5)), 4.0);
  EXPECT_DOUBLE_EQ(std::get<double>(row.at(6)), 1024.0);
  // The bound lies in the past when counted in milliseconds, while a clock that answered in
  // seconds would stay far below it.
  EXPECT_EQ(std::get<qint64>(row.at(7)), 1);
  // A pattern that does not compile is an error of the statement, not a plain "no match", so a bad
  // pattern cannot pass for an empty result.
  EXPECT_THROW(
      test::wait(database.run([](PosSqlConnection& c) { c.select("SELECT 'a' REGEXP '('"); })),
      PosSqliteError);
}

}  // namespace
}  // namespace pos
