// The grant requests an employee archived in a scope, found by the text each is held by (its
// envelope, nonce and staff number) through a map kept with the connection: a proof asks for the
// rows of one text and pays for the one it finds, not for every request of the employee's days.
// The map follows this connection's writes row by row and is made again whole on any doubt (see
// fiscal_kept_states.h). Runs on the connection's worker.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class PosSqlConnection;

// The text an archived row is held by; throws when the row cannot give one.
using FiscalGrantHeldText = std::function<QString(const POSFiscalAuthorizationRequest&)>;

struct FiscalGrantArchiveCandidates {
  bool archived = false;  // the employee has an archived request in the scope
  // By id: the rows held by the text asked for, and every row whose held text could not be made
  // (its proof fails again as it failed when the map was made).
  std::vector<POSFiscalAuthorizationRequest> rows;
};

// The candidates for `named` among the requests with an envelope of (`scopeKey`, `staffNo`).
// `named` is asked for only when the employee has archived any.
FiscalGrantArchiveCandidates fiscalGrantArchiveCandidates(PosSqlConnection& c,
                                                          const QString& scopeKey,
                                                          const QString& staffNo,
                                                          const std::function<QString()>& named,
                                                          const FiscalGrantHeldText& held);

}  // namespace pos
