// Where the journal's selector values are: which rows carry a facts member's value, kept per
// connection so that a page of the read model and a lookup by a facts member cost what they
// return, not the journal's history. The answers are those of the plain queries over
// json_extract, which stay here for comparison.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {

// Up to 51 order rows of the employee after the cursor's position, newest "order.create" first
// (orders without one last), ties by order number; an order with two creations is listed twice.
std::vector<OriginalBusinessPagedOrder> locateOriginalOrderPage(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const OriginalBusinessPageCursor& cursor);
// The same page by the plain join.
std::vector<OriginalBusinessPagedOrder> selectOriginalOrderPageBySql(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
    const OriginalBusinessPageCursor& cursor);

// Whether `field` is a facts member a paged lookup of the read model may select by.
bool isOriginalOperationSelector(const QString& field);

// The most rows one lookup returns, and the limit that returns every row found.
constexpr int kOriginalLookupBound = 1001;
constexpr int kOriginalLookupEvery = 0;

// A lookup of the scope's journal by a facts member: the rows of `types` whose facts' `field` is
// the text `value` and that meet `also` (a condition over the row's columns, fixed in code, with
// its arguments `alsoArgs`), by ascending sequence, at most `limit` (1 to 1001, or every row).
struct OriginalOperationLookup {
  QStringList types;
  QString field;
  QString value;
  int limit = 1;
  QString also;
  std::vector<PosSqlValue> alsoArgs;
};

// The rows of the lookup: the candidates come from the connection's mirror of the member, and the
// plain query's own condition decides among them.
std::vector<POSBusinessOperation> locateOriginalOperations(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const OriginalOperationLookup& lookup);
// The same rows by the plain query over the scope's journal.
std::vector<POSBusinessOperation> selectOriginalOperationsBySql(
    PosSqlConnection& c, const QString& scopeKey, const OriginalOperationLookup& lookup);

// The order's prepayment rounding adjustments: the "prepayment.apply" rows whose facts name the
// order and the kind "prepayment_rounding_adjustment", whoever recorded them, at most two (one is
// the order's final ticket; two require recovery).
OriginalOperationLookup originalOrderRoundingLookup(const QString& orderNo);

// The scope's rows of the types whose facts' `field` is the text `value`, by ascending sequence,
// at most `limit`.
std::vector<POSBusinessOperation> locateOriginalOperations(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const QStringList& types,
                                                           const QString& field,
                                                           const QString& value, int limit);
// The same rows by the plain query.
std::vector<POSBusinessOperation> selectOriginalOperationsBySql(PosSqlConnection& c,
                                                                const QString& scopeKey,
                                                                const QStringList& types,
                                                                const QString& field,
                                                                const QString& value, int limit);

// The employee's shift whose "shift.open" row is newest (shifts without one last, ties by shift
// number), as the plain join's row of pos_business_shifts; none without a shift.
std::optional<PosResultRow> locateLatestOriginalShift(PosSqlConnection& c, const QString& scopeKey,
                                                      const QString& staffNo);
// The same by the plain join.
std::optional<PosResultRow> selectLatestOriginalShiftBySql(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const QString& staffNo);
// The scope's "refund.cash" rows of an order: those whose facts name the order number, the bill
// number or one of the payment numbers, by ascending sequence, at most `limit` (1 to 1001).
std::vector<POSBusinessOperation> locateOrderRefundOperations(
    PosSqlConnection& c, const QString& scopeKey, const QString& orderNo, const QString& billNo,
    const QStringList& paymentNos, int limit);
// The same rows by the plain query.
std::vector<POSBusinessOperation> selectOrderRefundOperationsBySql(
    PosSqlConnection& c, const QString& scopeKey, const QString& orderNo, const QString& billNo,
    const QStringList& paymentNos, int limit);

// A page of up to 50 cash events of the shift after (`afterSequence`, `afterEvent`), ordered by
// the sequence of the journal row naming each (0 without one; an event named twice is listed
// twice) and by event number: event_no, payment_no, staff_no, currency, amount_minor, event_type,
// refund_no, source_sequence.
std::vector<PosResultRow> locateClosingCashPage(PosSqlConnection& c, const QString& scopeKey,
                                                const QString& shiftNo, qint64 afterSequence,
                                                const QString& afterEvent);
// The same page by the plain join.
std::vector<PosResultRow> selectClosingCashPageBySql(PosSqlConnection& c, const QString& scopeKey,
                                                     const QString& shiftNo, qint64 afterSequence,
                                                     const QString& afterEvent);

// At most `limit` payments of an order, in the order of their bill and rowid, through the order
// index.
std::vector<POSBusinessPayment> locateOrderPayments(PosSqlConnection& c, const QString& scopeKey,
                                                    const QString& orderNo, qint64 limit);

// Whether a payment ("payment.cash") or refund ("refund.cash") row of the employee has no journal
// row of that type naming it; of the rows `among` (rowids of the type's table) alone when given.
bool locateOrphanedProjection(PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
                              const QString& type, const std::vector<qint64>* among = nullptr);
// The same by the plain query.
bool selectOrphanedProjectionBySql(PosSqlConnection& c, const QString& scopeKey,
                                   const QString& staffNo, const QString& type);

// The workspace's counts of an employee's orders, ?1 the scope and ?2 the employee: all of them
// ("total"), the open ones ("unpaid") and those to review ("review").
QString originalOrderCountsSelect();

// An employee's orders of a scope: all, open, and those in any status but open, paid and
// cancelled (awaiting review).
struct OriginalOrderCounts {
  qint64 total = 0;
  qint64 unpaid = 0;
  qint64 review = 0;
  bool operator==(const OriginalOrderCounts&) const = default;
};
// The employee's order counts, kept with the connection per scope and employee with the class of
// each order counted: the order rows this connection writes since are read again and moved
// between the counts; another connection's commit or any doubt counts them all again.
OriginalOrderCounts locateEmployeeOrderCounts(PosSqlConnection& c, const QString& scopeKey,
                                              const QString& staffNo);
// The same by the plain query.
OriginalOrderCounts selectEmployeeOrderCountsBySql(PosSqlConnection& c, const QString& scopeKey,
                                                   const QString& staffNo);

// The sequence of the scope's first "refund.cash" row below `beforeSequence` that has no refund
// row, if any: the entries without one, kept with the connection and following the entries and
// refund rows it inserts (read whole again on any other write or doubt), answer; the plain query
// when a sequence is not an integer.
std::optional<qint64> locateRefundEntryWithoutRow(PosSqlConnection& c, const QString& scopeKey,
                                                  qint64 beforeSequence);
// The same by the plain query.
std::optional<qint64> selectRefundEntryWithoutRowBySql(PosSqlConnection& c, const QString& scopeKey,
                                                       qint64 beforeSequence);

// Reads the scope's lookups by order number, by source order and by payment number once, as the
// first act that finds an order or an advance would: for an early walk, outside its transaction.
void warmOriginalBusinessLocator(PosSqlConnection& c, const QString& scopeKey);

}  // namespace pos
