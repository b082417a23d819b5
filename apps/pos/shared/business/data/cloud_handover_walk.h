// What a cloud handover's walk of the business journal proved, kept with the connection: every
// row up to a sequence, and the order each order.create row mapped to. The next walk (the same
// run's second read, or the next handover above its released parent) proves again only the rows
// this connection wrote at or below the kept point and walks the rows above it; on any doubt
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
};

struct CloudHandoverWalkStart {
  FiscalKeptStamp stamp;
  std::shared_ptr<const CloudHandoverWalkProof> kept;  // none: walk everything
  std::vector<POSBusinessOperation> again;  // rows written at or below the kept point, by sequence
};

// Where the walk of the scope starts for a parent released at `parentFinal` and a seal whose last
// row is `finalSequence`.
CloudHandoverWalkStart cloudHandoverWalkStart(PosSqlConnection& c, const QString& scopeKey,
                                              qint64 parentFinal, qint64 finalSequence);
// Keeps `proof` when nothing was written to the journal since `start` was read.
void keepCloudHandoverWalk(PosSqlConnection& c, const QString& scopeKey,
                           const CloudHandoverWalkStart& start, CloudHandoverWalkProof proof);

}  // namespace pos
