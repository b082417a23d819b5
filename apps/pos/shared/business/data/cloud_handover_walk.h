// What a cloud handover's walk of the business journal proved for one employee, kept with the
// connection: every row up to a sequence, and the order each order.create row mapped to. The
// next walk (the same run's second read, or the next handover above its released parent) proves
// again only the rows this connection wrote at or below the kept point and the rows whose proof
// rests on the current authority and permissions (refunds and invoice corrections), and walks the
// rows above it; on any doubt
// (another connection's commit, an undone transaction, a reopened file, a written row gone, an
// order.create written, a parent below the one the kept orders were told apart above) it walks
// everything, as the first walk of a connection does (see fiscal_kept_states.h). Runs on the
// connection's worker.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class PosSqlConnection;

struct CloudHandoverWalkOrder {
  qint64 sequence = 0;
  qint64 orderId = 0;
  QString orderNo;
};

struct CloudHandoverWalkProof {
  qint64 sequence = 0;                         // rows 1 to this one proven, without a gap
  qint64 parentFinal = 0;                      // the orders above this one were told apart
  std::vector<CloudHandoverWalkOrder> orders;  // by sequence
  std::vector<qint64> current;  // the rows proven against the current authority, by sequence
};

// Whether a row of `type` is proven against the current authority and permissions.
bool cloudHandoverWalkRestsOnCurrent(const QString& type);

struct CloudHandoverWalkStart {
  FiscalKeptStamp stamp;
  std::shared_ptr<const CloudHandoverWalkProof> kept;  // none: walk everything
  // The rows written at or below the kept point and those proven against the current authority,
  // by sequence.
  std::vector<POSBusinessOperation> again;
};

// Where the walk of the scope starts for a parent released at `parentFinal` and a seal whose last
// row is `finalSequence`.
CloudHandoverWalkStart cloudHandoverWalkStart(PosSqlConnection& c, const QString& scopeKey,
                                              const QString& staffNo, qint64 parentFinal,
                                              qint64 finalSequence);
// Keeps `proof` when nothing was written to the journal since `start` was read.
void keepCloudHandoverWalk(PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
                           const CloudHandoverWalkStart& start, CloudHandoverWalkProof proof);

}  // namespace pos
