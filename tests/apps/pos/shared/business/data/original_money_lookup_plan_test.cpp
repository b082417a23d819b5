// An order's payments and refunds, a settlement's fiscal records and the orders a written row
// names are found through their own indices, on a fresh file and on one upgraded from the layout
// before those indices.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTemporaryDir>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/original_order_rows_kept.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_recovery_layout.h"
#include "tests/apps/pos/shared/local_queue/data/pos_local_database/pos_local_test_wait.h"

namespace pos::test {
namespace {

// Asks SQLite how it would run the lookups that the production code builds, and searches the
// answer for the indices that must appear and the scans that must not. Only plans are read, so the
// files hold no business rows and the bound values are made up. The tests that loop over both
// kinds of file open a new one and one written in an older layout, which the database upgrades on
// opening, because an index missing from the upgrade would show only there.
const QString kPayments = QStringLiteral("pos_business_payments");
const QString kRefunds = QStringLiteral("pos_business_refunds");
const QString kRecords = QStringLiteral("pos_fiscal_records");

// Returns the plan with one step to a line. Column 3 of EXPLAIN QUERY PLAN is the text of the
// step, after its id, its parent and an unused column. Each step ends in a newline, which some
// checks below use to match the end of a step. The lambda holds the statement and arguments by
// reference, which holds because wait keeps this call open until the work is done.
QString planOfStatement(POSLocalDatabase& database, const QString& statement,
                        std::vector<PosSqlValue> args) {
  return wait(database.run([&](PosSqlConnection& c) {
    QString details;
    for (const PosResultRow& row :
         c.select(QStringLiteral("EXPLAIN QUERY PLAN ") + statement, args))
      details += std::get<QString>(row.at(3)) + QLatin1Char('\n');
    return details;
  }));
}

// A file of the layout `layout` at `version`, which the database then upgrades.
void writeLayout(const QString& path, const QString& layout, int version) {
  // Local to this function, so the connection is closed before the database under test opens the
  // same path.
  PosSqlConnection older(path);
  // Layout and version are committed together, so the file never holds tables without the number
  // that tells the database where to start upgrading.
  older.execute(QStringLiteral("BEGIN"));
  for (const QString& statement : posKnownLayoutStatements(layout)) older.execute(statement);
  older.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
  older.execute(QStringLiteral("COMMIT"));
}

// The database's file in `dir`: fresh, or of the layout before `upgradedFrom` when given.
QString databaseFile(const QTemporaryDir& dir, const char* upgradedFrom) {
  const QString path = dir.filePath(QStringLiteral("pos_local_queue.sqlite"));
  // Without a layout nothing is written: the path names a file that does not exist yet, and the
  // database creates it.
  if (upgradedFrom) {
    const QString layout = QString::fromLatin1(upgradedFrom);
    // One text serves as both the layout's name and its version: "33" writes layout 33 and sets
    // user_version to 33.
    writeLayout(path, layout, layout.toInt());
  }
  return path;
}

// Selecting every column means that the lookup indices cannot answer alone, so the table itself
// must be visited. That is why the callers can expect a rowid search of the table beside the
// covering indices.
QString planOf(POSLocalDatabase& database, const QString& table, const QString& where,
               std::vector<PosSqlValue> args) {
  return planOfStatement(database, QStringLiteral("SELECT * FROM %1 ").arg(table) + where,
                         std::move(args));
}

// Each lookup joins several terms that may match, and one term without an index would be enough to
// make SQLite read the whole scope. The entries therefore list one index for each term, and all of
// them must be in the plan.
TEST(OriginalMoneyLookupPlan, EveryTermOfAnOrdersMoneyRowsUsesItsOwnIndex) {
  const QString payments = originalOrderOrBillWhere(kPayments);
  const QString refunds = originalOrderOrBillWhere(kRefunds);
  // A JSON list bound as one value, which json_each opens into two payment numbers. The statement
  // stays the same however many payments are asked for.
  const QString json = QStringLiteral("[\"p1\",\"p2\"]");
  const struct {
    const char* name;
    QString table;
    QString where;
    std::vector<PosSqlValue> args;
    QStringList indices;
  } lookups[] = {
      {"payments of an order or its bill",
       kPayments,
       payments + QStringLiteral(" LIMIT ?4"),
       {QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("b"), qint64{1002}},
       {"idx_pos_business_payment_order (scope_key=? AND order_no=?)",
        "idx_pos_business_payment_bill (scope_key=? AND bill_no=?)"}},
      {"refunds of an order or its bill",
       kRefunds,
       refunds + QStringLiteral(" LIMIT ?4"),
       {QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("b"), qint64{4097}},
       {"idx_pos_business_refund_order (scope_key=? AND order_no=?)",
        "idx_pos_business_refund_bill (scope_key=? AND bill_no=?)"}},
      {"refunds of a payment, its order or its bill",
       kRefunds,
       originalScopeRowsWhere(kRefunds,
                              {QStringLiteral("payment_no = ?2"), QStringLiteral("order_no = ?3"),
                               QStringLiteral("bill_no = ?4")}) +
           QStringLiteral(" LIMIT 3"),
       {QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("o"), QStringLiteral("b")},
       {"idx_pos_business_refund_payment (scope_key=? AND payment_no=?)",
        "idx_pos_business_refund_order (scope_key=? AND order_no=?)",
        "idx_pos_business_refund_bill (scope_key=? AND bill_no=?)"}},
      {"refunds of an order, its bill or two payments",
       kRefunds,
       originalScopeRowsWhere(kRefunds,
                              {QStringLiteral("order_no = ?2"), QStringLiteral("bill_no = ?3"),
                               QStringLiteral("payment_no IN (SELECT value FROM json_each(?4))")}) +
           QStringLiteral(" LIMIT ?5"),
       {QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("b"), json, qint64{9}},
       {"idx_pos_business_refund_order (scope_key=? AND order_no=?)",
        "idx_pos_business_refund_bill (scope_key=? AND bill_no=?)",
        "idx_pos_business_refund_payment (scope_key=? AND payment_no=?)"}},
      {"fiscal records of an operation or its source fact",
       kRecords,
       fiscalRecordsOfKeyOrSourceWhere() + QStringLiteral(" LIMIT 2"),
       {QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("p")},
       {"idx_pos_fiscal_record_scope_operation (scope_key=? AND operation_key=?)",
        "idx_pos_fiscal_record_source (scope_key=? AND source_fact_reference=?)"}},
  };
  for (const bool upgraded : {false, true}) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Layout 33 is the starting point here; the later tests begin from 34, 35 and 36.
    POSLocalDatabase database(PosQueryExecutor::file(databaseFile(dir, upgraded ? "33" : nullptr)));
    for (const auto& lookup : lookups) {
      SCOPED_TRACE(std::string(lookup.name) + (upgraded ? ", upgraded" : ", fresh"));
      const QString plan = planOf(database, lookup.table, lookup.where, lookup.args);
      // The terms yield rowids, and the rows are then fetched by them one at a time.
      EXPECT_TRUE(plan.contains(
          QStringLiteral("SEARCH %1 USING INTEGER PRIMARY KEY (rowid=?)").arg(lookup.table)))
          << plan.toStdString();
      // Covering means that the rowids of a term come from the index alone, without a visit to the
      // table for rows that are then dropped.
      for (const QString& index : lookup.indices)
        EXPECT_TRUE(plan.contains(QStringLiteral("USING COVERING INDEX ") + index))
            << plan.toStdString();
      EXPECT_FALSE(plan.contains(QStringLiteral("SCAN ") + lookup.table)) << plan.toStdString();
      // The closing bracket matters. A search on the scope alone prints (scope_key=?) and reads
      // all its rows, while (scope_key=? AND order_no=?) does not contain that text and passes.
      EXPECT_FALSE(plan.contains(QStringLiteral("(scope_key=?)"))) << plan.toStdString();
      // Rowid order comes from the list itself.
      EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE FOR ORDER BY"))) << plan.toStdString();
    }
  }
}

// Placing a written row reads the rows its keys name, never every payment or refund of its scope:
// a journal row's key finds its payment and its refund by their fiscal operation.
TEST(OriginalMoneyLookupPlan, AWrittenRowIsPlacedThroughTheIndicesOfItsKeys) {
  const QStringList placements = originalOrderRowsPlacements();
  // An empty list would let the loops below pass without checking a single statement.
  ASSERT_FALSE(placements.isEmpty());
  for (const bool upgraded : {false, true}) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is opened once for each layout, and all placements are planned against it.
    POSLocalDatabase database(PosQueryExecutor::file(databaseFile(dir, upgraded ? "34" : nullptr)));
    for (const QString& placement : placements) {
      SCOPED_TRACE(placement.toStdString() + (upgraded ? ", upgraded" : ", fresh"));
      // Every placement takes the same two values, the scope and a JSON list, here with one
      // number.
      const QString plan =
          planOfStatement(database, placement, {QStringLiteral("s"), QStringLiteral("[1]")});
      // The rows are reached by their rowids, so the cost follows the length of the list and not
      // the size of the table.
      EXPECT_TRUE(plan.contains(QStringLiteral("USING INTEGER PRIMARY KEY (rowid=?)")))
          << plan.toStdString();
      // The prefix covers every table whose name begins with pos_. A scan of json_each is still
      // allowed, as walking the short list is how the lookup begins.
      EXPECT_FALSE(plan.contains(QStringLiteral("SCAN pos_"))) << plan.toStdString();
      EXPECT_FALSE(plan.contains(QStringLiteral("(scope_key=?)"))) << plan.toStdString();
    }
  }
}

// A payment's refunds in refund order are found through the payment's index and sorted, not read
// in order through the scope's key.
TEST(OriginalMoneyLookupPlan, APaymentsRefundsInOrderUseThePaymentsIndex) {
  // Only a new file is tried here, with no older layout written first.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  POSLocalDatabase database(
      PosQueryExecutor::file(dir.filePath(QStringLiteral("pos_local_queue.sqlite"))));
  // The condition is put into a statement that calls the refunds r, so its columns need that
  // prefix.
  const QString plan = planOfStatement(
      database,
      originalDeliveryRefundsInOrder(QStringLiteral("r.scope_key = ? AND r.payment_no = ?")),
      {QStringLiteral("s"), QStringLiteral("p")});
  // SQLite could also walk the scope's key, which already has the right order, and skip the sort.
  // That would read the refunds of every payment in the scope. A sort of one payment's refunds is
  // accepted instead, so this test does not forbid a TEMP B-TREE.
  EXPECT_TRUE(plan.contains(
      QStringLiteral("idx_pos_business_refund_payment (scope_key=? AND payment_no=?)")))
      << plan.toStdString();
  EXPECT_FALSE(plan.contains(QStringLiteral("(scope_key=?)"))) << plan.toStdString();
}

// A delivery check's newest refunds of the scope or of a shift, and the workspace's counts of an
// employee's orders, cost the rows they find and not the scope's history.
TEST(OriginalMoneyLookupPlan, AShiftsNewestRefundsAndAnEmployeesOrderCountsReadTheirOwnIndex) {
  const QString scope = QStringLiteral("r.scope_key = ?");
  const QString shift = QStringLiteral("r.scope_key = ? AND r.shift_no = ?");
  const std::vector<PosSqlValue> ofScope{QStringLiteral("s")};
  const std::vector<PosSqlValue> ofShift{QStringLiteral("s"), QStringLiteral("S-1")};
  // Takes the arguments by value, so ofScope and ofShift stay as they are and can be used again by
  // the next entry.
  const auto after = [](std::vector<PosSqlValue> args, PosSqlValue more) {
    args.push_back(std::move(more));
    return args;
  };
  // Each entry carries the one piece of plan it must show. The scope's newest refund is the entry
  // that expects a scan: the check against a TEMP B-TREE below then shows that the newest is not
  // found by sorting the refunds. The lookups after a rowid expect rowid>?, so they start behind
  // the given row, and the list expects rowid=?, one search for each number.
  const struct {
    const char* name;
    QString statement;
    std::vector<PosSqlValue> args;
    QString reads;
  } reads[] = {
      {"the scope's newest refund", originalDeliveryHighestRefund(scope, true), ofScope,
       QStringLiteral("SCAN r")},
      {"a shift's newest refund", originalDeliveryHighestRefund(shift, false), ofShift,
       QStringLiteral("COVERING INDEX idx_pos_business_refund_shift (scope_key=? AND shift_no=?)")},
      {"the scope's refunds after a rowid", originalDeliveryRefundsByRowid(scope, "> ?", false),
       after(ofScope, qint64{7}), QStringLiteral("INTEGER PRIMARY KEY (rowid>?)")},
      {"a shift's refunds after a rowid", originalDeliveryRefundsByRowid(shift, "> ?", false),
       after(ofShift, qint64{7}), QStringLiteral("INTEGER PRIMARY KEY (rowid>?)")},
      {"a shift's refunds of a list",
       originalDeliveryRefundsByRowid(shift, "IN (SELECT value FROM json_each(?))", false),
       after(ofShift, QStringLiteral("[1,2]")), QStringLiteral("INTEGER PRIMARY KEY (rowid=?)")},
      {"a payment's refunds after a rowid",
       originalDeliveryRefundsByRowid(QStringLiteral("r.scope_key = ? AND r.payment_no = ?"), "> ?",
                                      true),
       {QStringLiteral("s"), QStringLiteral("p"), qint64{7}},
       QStringLiteral("idx_pos_business_refund_payment (scope_key=? AND payment_no=? AND "
                      "rowid>?)")},
      {"an employee's order counts",
       originalOrderCountsSelect(),
       {QStringLiteral("s"), QStringLiteral("S001")},
       QStringLiteral("COVERING INDEX idx_pos_business_order_staff (scope_key=? AND staff_no=?)")},
  };
  for (const bool upgraded : {false, true}) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    POSLocalDatabase database(PosQueryExecutor::file(databaseFile(dir, upgraded ? "35" : nullptr)));
    for (const auto& read : reads) {
      SCOPED_TRACE(std::string(read.name) + (upgraded ? ", upgraded" : ", fresh"));
      const QString plan = planOfStatement(database, read.statement, read.args);
      EXPECT_TRUE(plan.contains(read.reads)) << plan.toStdString();
      // The newline ties the match to the end of a step, so this finds a search that stops at the
      // scope and narrows no further.
      EXPECT_FALSE(plan.contains(QStringLiteral("(scope_key=?)\n"))) << plan.toStdString();
      // SQLite reports this for sorting, grouping and DISTINCT alike, so the rows must already
      // arrive in the order that the statement needs.
      EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << plan.toStdString();
    }
  }
}

// A shift's opening or closing names the orders whose rows carry its number: each table is read
// through its index of the shift (the journal through its index of the facts' member), never
// scanned.
TEST(OriginalMoneyLookupPlan, TheOrdersOfAShiftAreReadThroughEachTablesShiftIndex) {
  const QStringList selects = originalOrderRowsOfShifts();
  // Stops the test if a select is added or dropped, so that the change is noticed here. It also
  // makes sure that front() below has an element.
  ASSERT_EQ(selects.size(), 5);
  for (const bool upgraded : {false, true}) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    POSLocalDatabase database(PosQueryExecutor::file(databaseFile(dir, upgraded ? "36" : nullptr)));
    for (const QString& select : selects) {
      SCOPED_TRACE(select.toStdString() + (upgraded ? ", upgraded" : ", fresh"));
      // The shifts are bound as a JSON list too, here with the single number S-1.
      const QString plan =
          planOfStatement(database, select, {QStringLiteral("s"), QStringLiteral("[\"S-1\"]")});
      // The statements use the short names o and w, and the plan prints those and not the tables'
      // names. With the newline the match is a step that is nothing more than a scan of that name.
      EXPECT_FALSE(plan.contains(QStringLiteral("SCAN o\n"))) << plan.toStdString();
      EXPECT_FALSE(plan.contains(QStringLiteral("SCAN w\n"))) << plan.toStdString();
      EXPECT_FALSE(plan.contains(QStringLiteral("(scope_key=?)\n"))) << plan.toStdString();
    }
    // The first select has to be the journal's, so the order of the list matters. Its index is on
    // an expression and not on a column, and SQLite prints such a term as <expr>, which is why no
    // column name stands in the expected text.
    EXPECT_TRUE(planOfStatement(database, selects.front(),
                                {QStringLiteral("s"), QStringLiteral("[\"S-1\"]")})
                    .contains(QStringLiteral("idx_pos_business_operation_shift (scope_key=? AND "
                                             "<expr>=?)")));
  }
}

}  // namespace
}  // namespace pos::test
