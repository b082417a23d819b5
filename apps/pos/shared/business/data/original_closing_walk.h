// What a shift closing's walk proved, kept with the connection: the journal up to a sequence and
// every order of the employee then. The next walk proves again only what this connection wrote
// since (journal rows below the kept point, and the orders named by the rows it wrote to the
// orders, bills, payments and refunds) and walks the rows added above it; on any doubt (another
// connection's commit, an undone transaction, a reopened file, a written row gone, a fiscal record
// or cash event that was there when the walk was kept written again) it walks everything, as the
// first walk of a connection does (see fiscal_kept_states.h). Runs on the connection's worker.
#pragma once

#include <QSet>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/business/data/original_order_page_index.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/fiscal/data/original_order_rows_kept.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class PosSqlConnection;

struct OriginalClosingWalkProof {
  qint64 sequence = 0;
  std::optional<QString> operationKey;
  // False for a walk kept a page at a time before its end: the next one covers the orders after
  // `ordersAfter` in the pages' order (every order without it).
  bool ordersCovered = true;
  std::optional<OriginalOrderPagePosition> ordersAfter;
  // The highest rowids of the fiscal records and cash events when it was kept: rows above them
  // were added since, and what was walked never read them.
  std::vector<qint64> heldRowids;
  // The highest journal rowid when a close kept it with no payment or refund of the employee
  // orphaned; none when kept by a walk alone. Journal rows added above it only name more rows.
  std::optional<qint64> projectionsCheckedTo;
};

struct OriginalClosingWalkStart {
  std::vector<FiscalKeptStamp> stamps;
  std::shared_ptr<const OriginalClosingWalkProof> kept;  // none: walk everything
  std::vector<qint64> journalWritten;                    // rowids, oldest write first
  QSet<QString> ordersWritten;          // the order numbers of the order rows written since
  std::vector<qint64> paymentsWritten;  // rowids of the payment rows written since
  std::vector<qint64> refundsWritten;   // rowids of the refund rows written since
};

OriginalClosingWalkStart originalClosingWalkStart(PosSqlConnection& c, const QString& scopeKey,
                                                  const QString& staffNo);
// Keeps `proof` when nothing was written since `start` was read; a walk that failed keeps
// nothing, and what was kept before it stands (its written rows are proven again each time).
// `projectionsChecked`: the close found no payment or refund orphaned.
void keepOriginalClosingWalk(PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
                             const OriginalClosingWalkStart& start,
                             const OriginalClosingWalkProof& proof,
                             bool projectionsChecked = false);
// The payment or refund rows of `type` ("payment.cash", "refund.cash") a close checks for an
// orphan: those written since a kept close found none, while every journal row written since
// was added after it; none: every row of the employee.
std::optional<std::vector<qint64>> originalClosingProjectionsAgain(
    const OriginalClosingWalkStart& start, const QString& type);

// Where a kept walk resumes: the rows this connection wrote at or below the kept point, by
// sequence, and the rows their chain checks meet (their neighbours and the kept point's row).
// None when a written row or a neighbour is gone: the walk is then whole.
struct OriginalClosingResumption {
  qint64 sequence = 0;
  std::vector<POSBusinessOperation> again;
  std::map<qint64, POSBusinessOperation> rows;
  std::optional<QString> keyAt(qint64 at) const;
};
std::optional<OriginalClosingResumption> originalClosingResumption(
    PosSqlConnection& c, const QString& scopeKey, const OriginalClosingWalkProof& kept,
    const std::vector<qint64>& written);

// A walk of the journal as far as it went: where it started from, what it proved again and the
// point it reached; `more` when it stopped at its count of rows.
struct OriginalClosingJournalWalk {
  OriginalClosingWalkStart start;
  std::optional<OriginalClosingResumption> resumption;
  qint64 walkedFrom = 0;
  OriginalClosingWalkProof reached;
  bool more = false;
};

// How far a walk's cover of the employee's orders went: the positions it counted, the last one it
// proved, and whether it reached the last order.
struct OriginalClosingOrdersCovered {
  qint64 listed = 0;
  std::optional<OriginalOrderPagePosition> after;
  bool whole = true;
};

// The employee's orders a resumed walk proves again, in the pages' order: those named by the
// journal rows above `walkedFrom` and by `again` (their order, source order, payment or refund),
// and `written`; and how many positions the pages list.
struct OriginalClosingOrdersAgain {
  std::vector<OriginalBusinessPagedOrder> orders;
  qint64 listed = 0;
};
OriginalClosingOrdersAgain originalClosingOrdersAgain(
    PosSqlConnection& c, const QString& scopeKey, const QString& staffNo, qint64 walkedFrom,
    const std::vector<POSBusinessOperation>& again, const QSet<QString>& written);

}  // namespace pos
