// The declaration itself: registry, CREATE texts, records and companions, and
// the canonical forms of the layout check. No file involved.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_recovery_layout.h"
#include "tests/apps/pos/shared/local_queue/data/pos_local_database/pos_local_test_rows.h"

namespace pos {
namespace {

// Each upper-case letter becomes an underscore and its lower-case form: idxPosLocalQueueDue gives
// idx_pos_local_queue_due. Digits and existing underscores pass through unchanged, and an
// upper-case first letter would produce a leading underscore.
QString snakeCase(const QString& camel) {
  QString out;
  for (const QChar c : camel) {
    if (c.isUpper())
      out += QLatin1Char('_') + c.toLower();
    else
      out += c;
  }
  return out;
}

TEST(PosLocalSchemaRegistry, HoldsTwentyEightTablesAndFiftyFourIndicesInOrder) {
  // The test asks only for the declared objects and runs no statement, so a path in a directory
  // that does not exist is enough.
  POSLocalDatabase database(PosQueryExecutor::file("/nonexistent/never-opened.sqlite"));
  const auto entities = database.allSchemaEntities();
  // 28 tables plus 54 indices make 82 entities. Adding a table or an index changes this total, the
  // fixed positions below and the counts of the newest layout at the end of the file.
  ASSERT_EQ(entities.size(), 82u);
  EXPECT_EQ(entities.front()->entityName(), "pos_local_queue_items");
  EXPECT_EQ(entities.back()->entityName(), "idx_pos_offline_inventory_authorization");
  const auto tables = database.allTables();
  ASSERT_EQ(tables.size(), 28u);
  // Tables come first and in the same order in both lists, as the same objects and not as equal
  // copies. Index number n of the schema therefore stands at entity 28 + n.
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_TRUE(entities[i]->isTable());
    EXPECT_EQ(entities[i], tables[i]);
  }
  for (size_t i = 28; i < entities.size(); ++i) EXPECT_FALSE(entities[i]->isTable());
  // The sum over all tables notices a column added to or dropped from a table whose CREATE text is
  // not compared in full below.
  size_t columns = 0;
  for (const PosTableInfo* table : tables) columns += table->descriptor().columns.size();
  EXPECT_EQ(columns, 312u);
  // The same objects on every call.
  EXPECT_EQ(database.allSchemaEntities(), entities);
  // Addresses are compared: the getter has to hand out the registry's own object. Entity 29 is the
  // second index, 29 - 28 = 1, the same one that posSchemaIndices()[1] describes.
  EXPECT_EQ(&database.pOSFiscalSeries(), tables[9]);
  EXPECT_EQ(&database.idxPosLocalQueueDue(), entities[29]);
}

TEST(PosLocalSchemaRegistry, IndexSqlNamesAreTheGetterInSnakeCase) {
  // The getter name and the SQL name are two separate strings in each descriptor, so renaming an
  // index means changing both.
  for (const PosIndexDescriptor& index : posSchemaIndices())
    EXPECT_EQ(snakeCase(QLatin1String(index.getterName)), QLatin1String(index.sqlName));
}

// The two flags in the descriptors, hasRowidSlot and requiredOnInsert, are worked out again here
// from the key, nullability, default and mode, and must agree for each table and column. A new
// column whose flag does not follow from its declaration fails with its table and column name.
TEST(PosLocalSchemaRegistry, RequiredSlotsAreTheNotNullColumnsWithoutDefaultOrRowKey) {
  for (const PosTableDescriptor* table : posSchemaTables()) {
    // A single INTEGER primary key is SQLite's rowid under another name, so such a table needs no
    // rowid slot of its own. A text key or a key of several columns leaves the rowid separate. The
    // size test comes first, so primaryKey[0] is read only when there is exactly one key column.
    const bool integerKey =
        table->primaryKey.size() == 1 &&
        table->columns[table->columnIndex(table->primaryKey[0])].kind == PosColumnKind::Integer;
    EXPECT_EQ(table->hasRowidSlot, !integerKey) << table->sqlName;
    for (const PosColumnInfo& column : table->columns) {
      // SQLite fills in an integer row key that an insert leaves out, which is why the key column
      // is not required although it is declared NOT NULL. The names are C strings, so they are
      // compared by content and not by pointer.
      const bool rowKey = integerKey && qstrcmp(column.sqlName, table->primaryKey[0]) == 0;
      // In pos_local_queue_items, queue_type is required, status is not because it defaults to
      // 'pending', and id is not because SQLite assigns it. In pos_session_revocations, retry_at
      // is not required because it may be NULL.
      const bool expected = !column.nullable && !column.defaultSql &&
                            column.mode != PosColumnMode::AutoKey && !rowKey;
      EXPECT_EQ(column.requiredOnInsert, expected) << table->sqlName << "." << column.sqlName;
    }
  }
}

TEST(PosLocalSchemaRegistry, TableObjectsCompareByTableAliasAndDatabase) {
  POSLocalDatabase first(PosQueryExecutor::file("/nonexistent/a.sqlite"));
  POSLocalDatabase second(PosQueryExecutor::file("/nonexistent/b.sqlite"));
  const auto& queue = first.pOSLocalQueueItems();
  // The right side is a fresh object for the same table and database: equality goes by what the
  // object stands for, not by its address. Equal objects must also hash alike, or a lookup in a
  // hash container would miss them.
  EXPECT_EQ(queue, POSLocalQueueItemsTable(&first));
  EXPECT_EQ(qHash(queue), qHash(POSLocalQueueItemsTable(&first)));
  // In an upsert, SQLite calls the row that could not be inserted "excluded". The alias changes
  // the name used in statements but keeps the table's own entity name, and it makes the object
  // unequal to the unaliased table.
  const auto excluded = queue.createAlias("excluded");
  EXPECT_EQ(excluded.aliasedName(), "excluded");
  EXPECT_EQ(excluded.entityName(), "pos_local_queue_items");
  EXPECT_FALSE(excluded == queue);
  // The same table of another database is a different object, even though both share one
  // declaration.
  EXPECT_FALSE(second.pOSLocalQueueItems() == queue);
}

// Statements written out in full where the table's description gives them.
TEST(PosLocalSchemaStatements, EqualTheStoredTexts) {
  // The tables are chosen for their different forms: a text key as a table constraint, an
  // AUTOINCREMENT key on the column, booleans with a CHECK on 0 and 1, a CHECK on the whole table,
  // and a key of two columns.
  const struct {
    const char* table;
    const char* text;
  } cases[] = {
      {"pos_submission_recoveries",
       "CREATE TABLE \"pos_submission_recoveries\" (\"scope_key\" TEXT NOT NULL, \"command_key\" "
       "TEXT NOT NULL, \"owner_scope\" TEXT NOT NULL, \"sealed_payload\" TEXT NOT NULL, PRIMARY "
       "KEY (\"scope_key\"))"},
      {"pos_local_queue_items",
       "CREATE TABLE \"pos_local_queue_items\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
       "\"queue_type\" TEXT NOT NULL, \"status\" TEXT NOT NULL DEFAULT 'pending', \"dedupe_key\" "
       "TEXT NOT NULL, \"entity_type\" TEXT NOT NULL DEFAULT '', \"entity_id\" TEXT NOT NULL "
       "DEFAULT '', \"event_id\" INTEGER NOT NULL DEFAULT 0, \"payload_json\" TEXT NOT NULL "
       "DEFAULT '{}', \"priority\" INTEGER NOT NULL DEFAULT 0, \"attempts\" INTEGER NOT NULL "
       "DEFAULT 0, \"last_error\" TEXT NOT NULL DEFAULT '', \"available_at\" INTEGER NOT NULL, "
       "\"created_at\" INTEGER NOT NULL, \"updated_at\" INTEGER NOT NULL)"},
      {"pos_session_revocations",
       "CREATE TABLE \"pos_session_revocations\" (\"command_key\" TEXT NOT NULL, "
       "\"sealed_request\" TEXT NOT NULL, \"confirmed\" INTEGER NOT NULL DEFAULT 0 CHECK "
       "(\"confirmed\" IN (0, 1)), \"needs_action\" INTEGER NOT NULL DEFAULT 0 CHECK "
       "(\"needs_action\" IN (0, 1)), \"attempts\" INTEGER NOT NULL DEFAULT 0, \"retry_at\" "
       "INTEGER NULL, \"created_at\" INTEGER NOT NULL, PRIMARY KEY (\"command_key\"))"},
      {"pos_fiscal_local_identities",
       "CREATE TABLE \"pos_fiscal_local_identities\" (\"slot\" INTEGER NOT NULL, \"generation\" "
       "TEXT NOT NULL, PRIMARY KEY (\"slot\"), CHECK(slot=1 AND length(generation)=26))"},
      {"pos_business_bills",
       "CREATE TABLE \"pos_business_bills\" (\"scope_key\" TEXT NOT NULL, \"bill_no\" TEXT NOT "
       "NULL, \"order_no\" TEXT NOT NULL, \"status\" TEXT NOT NULL DEFAULT 'open', \"version\" "
       "INTEGER NOT NULL DEFAULT 1, \"currency\" TEXT NOT NULL, \"total_minor\" INTEGER NOT NULL, "
       "\"paid_minor\" INTEGER NOT NULL DEFAULT 0, \"refunded_minor\" INTEGER NOT NULL DEFAULT 0, "
       "PRIMARY KEY (\"scope_key\", \"bill_no\"))"},
  };
  for (const auto& c : cases) {
    QString statement = posSchemaTable(c.table)->createStatement();
    // SQLite keeps a table's text in its schema without IF NOT EXISTS, so that phrase is taken out
    // before comparing. The assertion ahead of it makes sure there is a phrase to replace.
    ASSERT_TRUE(statement.startsWith("CREATE TABLE IF NOT EXISTS "));
    statement.replace("CREATE TABLE IF NOT EXISTS ", "CREATE TABLE ");
    EXPECT_EQ(statement, QLatin1String(c.text));
  }
  // The indices are addressed by position, so one inserted before the end of the list shifts the
  // numbers below. New ones at the end leave them alone.
  const auto& indices = posSchemaIndices();
  EXPECT_EQ(indices[0].createStatement(),
            "CREATE UNIQUE INDEX idx_pos_local_queue_dedupe_key ON pos_local_queue_items "
            "(dedupe_key)");
  EXPECT_EQ(indices[1].createStatement(),
            "CREATE INDEX idx_pos_local_queue_due ON pos_local_queue_items (status, available_at, "
            "priority)");
  EXPECT_EQ(indices[2].createStatement(),
            "CREATE INDEX idx_pos_local_queue_entity ON pos_local_queue_items (queue_type, "
            "entity_id)");
  EXPECT_EQ(indices[14].createStatement(),
            "CREATE UNIQUE INDEX idx_pos_fiscal_series_code ON pos_fiscal_series "
            "(issuer_tax_identifier, environment, series_code)");
  EXPECT_EQ(indices[19].createStatement(),
            "CREATE INDEX idx_pos_fiscal_record_scope_operation ON pos_fiscal_records (scope_key, "
            "operation_key)");
  EXPECT_EQ(indices[20].createStatement(),
            "CREATE INDEX idx_pos_fiscal_record_kind ON pos_fiscal_records (scope_key, operation, "
            "invoice_number)");
  // Column 13 counts from zero. Its CHECK measures the text as a BLOB, so the bounds of 1 and
  // 262144 are bytes and not characters, while NULL stays allowed.
  EXPECT_EQ(posSchemaTable("pos_fiscal_authorization_requests")->columns[13].definition(),
            "\"catalog_snapshot\" TEXT NULL CHECK(catalog_snapshot IS NULL OR "
            "length(CAST(catalog_snapshot AS BLOB)) BETWEEN 1 AND 262144)");
}

TEST(PosLocalRecords, DateTimesStoreWholeSecondsAndShowMillisecondsInJson) {
  POSLocalQueueItem row;
  row.id = 4;
  row.queueType = "print_job";
  // 1500 ms tells the two forms apart: the JSON keeps 1500, while the stored value is the whole
  // second 1.
  row.availableAt = QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC);
  // A time before 1970 shows the rounding direction: -1500 ms is stored as -1, cut towards zero,
  // where rounding down would give -2.
  row.createdAt = QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC);
  row.updatedAt = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);
  const nlohmann::ordered_json json = row.toJson();
  // ordered_json keeps keys in the order they were added, so the first key shows that the record
  // writes its fields in declared order. The plain json type would sort them by name.
  EXPECT_EQ(json.begin().key(), "id");
  EXPECT_EQ(json["availableAt"], 1500);
  EXPECT_EQ(std::get<qint64>(posStorageValue(posCell(row.availableAt))), 1);
  EXPECT_EQ(std::get<qint64>(posStorageValue(posCell(row.createdAt))), -1);
  EXPECT_TRUE(row.toString().startsWith("POSLocalQueueItem(id: 4, queueType: print_job, status: "));

  POSSessionRevocationRow revocation;
  EXPECT_TRUE(revocation.toJson()["retryAt"].is_null());
  revocation.retryAt = QDateTime::fromSecsSinceEpoch(5);
  EXPECT_FALSE(revocation == POSSessionRevocationRow{});
  EXPECT_EQ(revocation, revocation);
  EXPECT_NE(qHash(revocation), qHash(POSSessionRevocationRow{}));
}

TEST(PosLocalRecords, InsertConstructorAndColumnMaps) {
  const auto created = QDateTime::fromSecsSinceEpoch(100);
  auto companion = POSSessionRevocationsCompanion::insert("logout-x", "sealed", created);
  const auto columns = companion.toColumns();
  // Only the slots that were set become columns: the three arguments of the insert constructor.
  // The others stay out of the statement, so the database applies its own defaults.
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].first, "command_key");
  EXPECT_EQ(columns[2].first, "created_at");
  EXPECT_EQ(std::get<qint64>(columns[2].second), 100);
  // The expected time is formatted from the same QDateTime, so the text matches in whatever time
  // zone the test runs.
  EXPECT_EQ(companion.toString(),
            "POSSessionRevocationsCompanion(commandKey: Value(logout-x), sealedRequest: "
            "Value(sealed), confirmed: Value.absent(), needsAction: Value.absent(), attempts: "
            "Value.absent(), retryAt: Value.absent(), createdAt: Value(" +
                created.toString(Qt::ISODateWithMs) + "), rowid: Value.absent())");
  // An empty optional that was assigned is a present NULL, which differs from an absent slot: it
  // adds a column. Columns keep the table's order, so retry_at lands at position 2, between
  // sealed_request and created_at.
  companion.retryAt = std::optional<QDateTime>();
  const auto withNull = companion.toColumns();
  ASSERT_EQ(withNull.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(withNull[2].second));
  // Setting confirmed moves retry_at along, because confirmed is declared right after
  // sealed_request and now takes position 2. The boolean is stored as the integer 1.
  companion.confirmed = true;
  EXPECT_EQ(std::get<qint64>(companion.toColumns()[2].second), 1);

  // Building columns does not ask for the required slots, so a companion with a single value is
  // fine here. Completeness is a matter for the validation tested next.
  POSShiftCommandsCompanion onlyKey;
  onlyKey.commandKey = QString("c");
  EXPECT_EQ(onlyKey.toColumns().size(), 1u);
}

TEST(PosLocalRecords, ValidationReportsMissingAndNullFields) {
  POSLocalDatabase database(PosQueryExecutor::file("/nonexistent/x.sqlite"));
  POSSessionRevocationsCompanion partial;
  partial.commandKey = QString("k");
  try {
    // The second argument says whether the row is being inserted. With true, missing required
    // slots are refused, and one error names all of them instead of stopping at the first. With
    // false, as for an update, the same partial companion passes because absent slots just stay
    // unchanged.
    database.pOSSessionRevocations().validateIntegrity(partial, true);
    FAIL() << "an insert without required slots passed";
  } catch (const PosInvalidDataError& error) {
    EXPECT_TRUE(error.message().contains("sealedRequest: missing"));
    EXPECT_TRUE(error.message().contains("createdAt: missing"));
    EXPECT_FALSE(error.message().contains("commandKey: missing"));
  }
  EXPECT_NO_THROW(database.pOSSessionRevocations().validateIntegrity(partial, false));
  // Required slots of each table as its insert constructor takes them.
  const auto failures = posValidationFailures(
      POSBillAdjustmentCommand::table(), POSBillAdjustmentCommandsCompanion{}.slotCells(), true);
  QStringList fields;
  for (const auto& failure : failures) fields << failure.first;
  // The list is compared in order, so the failures have to come in the order of the table's
  // columns. Columns that may be left out do not appear.
  EXPECT_EQ(fields, QStringList({"commandKey", "scopeKey", "orderId", "billId", "commandJson",
                                 "createdAt"}));
  // slot is left unset on purpose: it is the table's single integer key, so its absence is no
  // failure. The generation has the 26 characters that the table's CHECK asks for.
  POSFiscalLocalIdentitiesCompanion identity;
  identity.generation = QString(26, 'A');
  EXPECT_TRUE(
      posValidationFailures(POSFiscalLocalIdentity::table(), identity.slotCells(), true).empty());
}

TEST(PosLocalRecords, MapReadsPrefixedColumnsAndConvertsKinds) {
  POSLocalDatabase database(PosQueryExecutor::file("/nonexistent/x.sqlite"));
  PosResultRow row;
  // The row holds both "t.slot" and a bare "slot", as a join may return them. With the prefix "t"
  // the first one counts, so the result is 1 and not 9, and the text "1" is converted to the
  // column's integer kind.
  row.names = {"t.slot", "t.generation", "slot"};
  row.values = {PosSqlValue{QString("1")}, PosSqlValue{QString("gen")}, PosSqlValue{qint64{9}}};
  const POSFiscalLocalIdentity identity = database.pOSFiscalLocalIdentities().map(row, "t");
  EXPECT_EQ(identity.slot, 1);
  EXPECT_EQ(identity.generation, "gen");
  PosResultRow missing;
  missing.names = {"slot"};
  missing.values = {PosSqlValue{2.7}};
  EXPECT_THROW(database.pOSFiscalLocalIdentities().map(missing), PosDatabaseStateError);
}

std::string canonical(const char* text) { return posCanonicalSchemaStatement(text); }

TEST(PosRecoveryLayoutCanonicalForm, IgnoresSpellingButNotMeaning) {
  const char* base =
      "CREATE TABLE \"t\" (\"a\" TEXT NOT NULL, \"b\" INTEGER NULL CHECK (\"b\" IN (0, 1)), "
      "PRIMARY KEY (\"a\"))";
  // Ignored are letter case, the style of quoting, comments, a trailing semicolon, IF NOT EXISTS,
  // an explicit NULL and the order of columns and constraints. Kept are NOT NULL, the column type,
  // the names inside a CHECK, WITHOUT ROWID, and whether the key stands on the column or in a
  // constraint of its own.
  const struct {
    const char* text;
    bool same;
  } cases[] = {
      {"create table if not exists T(b integer check(b in (0,1)), a text not null, primary "
       "key(a));",
       true},
      {"CREATE TABLE [t] (`a` TEXT NOT NULL /* key */, -- note\n b INTEGER CHECK (\"B\" IN (0, 1)),"
       " PRIMARY KEY (a))",
       true},
      {"CREATE TABLE t (a TEXT NOT NULL, PRIMARY KEY (a), b INTEGER NULL CHECK (b IN (0, 1)))",
       true},
      {"CREATE TABLE t (a TEXT NOT NULL, b INTEGER NOT NULL CHECK (b IN (0, 1)), PRIMARY KEY (a))",
       false},
      {"CREATE TABLE t (a TEXT NOT NULL, b TEXT CHECK (b IN (0, 1)), PRIMARY KEY (a))", false},
      {"CREATE TABLE t (a TEXT NOT NULL, b INTEGER CHECK (\"c\" IN (0, 1)), PRIMARY KEY (a))",
       false},
      {"CREATE TABLE t (a TEXT NOT NULL PRIMARY KEY, b INTEGER CHECK (b IN (0, 1)))", false},
      {"CREATE TABLE t (a TEXT NOT NULL, b INTEGER CHECK (b IN (0, 1)), PRIMARY KEY (a)) "
       "WITHOUT ROWID",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.text) == canonical(base), c.same) << c.text;

  // "<=" is one token and "< =" is two, so blanks may be dropped between tokens but not in a way
  // that joins two operators into one.
  EXPECT_NE(canonical("CREATE TABLE t (a TEXT, CHECK(a<=1))"),
            canonical("CREATE TABLE t (a TEXT, CHECK(a< =1))"));
  // Keywords and names are folded to one case, but the text of a literal is data: a CHECK for
  // 'eur' accepts other rows than one for 'EUR'.
  EXPECT_NE(canonical("CREATE TABLE t (a TEXT, CHECK(a='EUR'))"),
            canonical("CREATE TABLE t (a TEXT, CHECK(a='eur'))"));
  // A doubled quote stays inside the literal. If it ended there, the rest would be read as SQL.
  EXPECT_EQ(canonical("CREATE TABLE t (a TEXT DEFAULT 'it''s')"),
            canonical("create table t (A text default 'it''s')"));
  // Only the shift command table may carry its key on the column.
  EXPECT_EQ(canonical("CREATE TABLE pos_shift_commands (scope_key TEXT NOT NULL PRIMARY KEY, x "
                      "TEXT NOT NULL)"),
            canonical("CREATE TABLE \"pos_shift_commands\" (\"scope_key\" TEXT NOT NULL, \"x\" "
                      "TEXT NOT NULL, PRIMARY KEY (\"scope_key\"))"));
  // Index statements follow the same rules for case, quoting and IF NOT EXISTS as tables do.
  EXPECT_EQ(canonical("CREATE UNIQUE INDEX \"i\" ON [t] (A, \"b\")"),
            canonical("create unique index if not exists i on t (a, b)"));
  // An indexed expression is kept token by token.
  EXPECT_EQ(canonical("CREATE INDEX i ON t (a, (json_extract(b, '$.x')))"),
            canonical("CREATE INDEX i ON t (a,(json_extract( b,'$.x' )))"));
  EXPECT_NE(canonical("CREATE INDEX i ON t (a, (json_extract(b, '$.x')))"),
            canonical("CREATE INDEX i ON t (a, (json_extract(b, '$.y')))"));
}

TEST(PosRecoveryLayoutCanonicalForm, RefusesWhatItCannotRead) {
  // The reader refuses what it does not know instead of guessing, even where SQLite would accept
  // it, as with DESC, COLLATE, a partial index or a quoted name with a hyphen. In the third case
  // the first é sits in a comment and is skipped; the one after the line break is outside and
  // causes the refusal. "A" repeats a because names are folded before they are compared.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"CREATE TABLE t (a TEXT /* open", "Unclosed POS SQL comment"},
      {"CREATE TABLE t (a TEXT DEFAULT 'open)", "Unclosed POS SQL literal"},
      {"CREATE TABLE t (a TEXT) -- é\nx é", "Unrecognized non-ASCII POS SQL syntax"},
      {"DROP TABLE t", "Unrecognized POS schema definition"},
      {"", "Unrecognized POS schema definition"},
      {"CREATE TABLE t AS SELECT 1", "Unrecognized POS table declaration"},
      {"CREATE TABLE t (a TEXT", "Unclosed POS table declaration"},
      {"CREATE TABLE t (a TEXT,, b TEXT)", "Empty POS table declaration"},
      {"CREATE TABLE t (a TEXT, \"A\" TEXT)", "Duplicate POS column declaration"},
      {"CREATE TABLE \"t-x\" (a TEXT)", "Unrecognized POS SQL identifier"},
      {"CREATE INDEX i ON t (a DESC)", "Unrecognized POS index expression"},
      {"CREATE INDEX i ON t (a COLLATE nocase)", "Unrecognized POS index expression"},
      {"CREATE INDEX i ON t (a) WHERE a > 0", "Unrecognized POS index declaration"},
      {"CREATE INDEX i ON t (a, )", "Unrecognized POS index column list"},
      {"CREATE INDEX i ON t (a, (b)", "Unrecognized POS index expression"},
      {"CREATE INDEX i ON t ((b) DESC)", "Unrecognized POS index expression"},
      {"CREATE INDEX i ON t ()", "Unrecognized POS index declaration"},
      {"CREATE INDEX \"i-x\" ON t (a)", "Unrecognized POS SQL identifier"},
  };
  for (const auto& c : cases) {
    try {
      posCanonicalSchemaStatement(c.text);
      // ADD_FAILURE lets the loop go on, so one run reports all statements that were wrongly
      // accepted. An exception of another type is not caught and fails the test.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const PosDatabaseStateError& error) {
      EXPECT_EQ(error.message(), QLatin1String(c.message)) << c.text;
    }
  }
  // Non-ASCII inside quotes is fine.
  EXPECT_NO_THROW(canonical("CREATE TABLE t (a TEXT DEFAULT 'é')"));
}

TEST(PosRecoveryLayoutCanonicalForm, KnownLayoutsHaveTheirTablesAndIndices) {
  // Layout names are not plain version numbers: "2-attributed" and "7-shift" are second forms of a
  // version, and "30" has 6 tables although "29" has 28. The entry "37" has the 28 tables and 54
  // indices of the current declaration.
  const struct {
    const char* layout;
    int tables;
    int indices;
  } cases[] = {{"1", 1, 2},        {"2", 2, 4},    {"2-attributed", 2, 4}, {"3", 3, 7},
               {"4", 3, 7},        {"5", 3, 7},    {"6", 4, 10},           {"7", 4, 10},
               {"7-shift", 5, 10}, {"29", 28, 38}, {"30", 6, 10},          {"32", 28, 40},
               {"33", 28, 44},     {"34", 28, 47}, {"35", 28, 49},         {"36", 28, 51},
               {"37", 28, 54}};
  // One for each entry in the list above, so a layout added without its counts is noticed.
  ASSERT_EQ(posKnownLayoutNames().size(), 17);
  for (const auto& c : cases) {
    const QStringList statements = posKnownLayoutStatements(c.layout);
    int tables = 0;
    // Whatever does not begin with CREATE TABLE is counted as an index below, so a statement of
    // another kind would upset the index count.
    for (const QString& s : statements) tables += s.startsWith("CREATE TABLE") ? 1 : 0;
    EXPECT_EQ(tables, c.tables) << c.layout;
    EXPECT_EQ(statements.size() - tables, c.indices) << c.layout;
  }
  // Version 31 has no layout of its own and is matched against "29". The versions after it each
  // have one under their own number.
  EXPECT_EQ(posLayoutCandidates(31), QStringList{"29"});
  EXPECT_EQ(posLayoutCandidates(32), QStringList{"32"});
  EXPECT_EQ(posLayoutCandidates(33), QStringList{"33"});
  EXPECT_EQ(posLayoutCandidates(34), QStringList{"34"});
  EXPECT_EQ(posLayoutCandidates(35), QStringList{"35"});
  EXPECT_EQ(posLayoutCandidates(36), QStringList{"36"});
  EXPECT_EQ(posLayoutCandidates(37), QStringList{"37"});
  // A version with two known forms returns both, with the plain one first, so a caller has to be
  // ready for more than one candidate.
  EXPECT_EQ(posLayoutCandidates(7), QStringList({"7", "7-shift"}));
  // 12 lies between known versions but has no layout, while 0 and 38 lie just outside the range.
  // An unknown version gives an empty list, not an error.
  EXPECT_TRUE(posLayoutCandidates(12).isEmpty());
  EXPECT_TRUE(posLayoutCandidates(0).isEmpty());
  EXPECT_TRUE(posLayoutCandidates(38).isEmpty());
}

}  // namespace
}  // namespace pos
