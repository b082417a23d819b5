// Lookups of the journal by a facts member through the connection's locator, inside the caller's
// handle when it gives one: a lookup costs the rows that name the value, not the scope's history.
#pragma once

#include <QString>
#include <vector>

#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

QCoro::Task<std::vector<POSBusinessOperation>> locatedOriginalOperations(
    POSLocalDatabase& database, PosTransaction* transaction, QString scopeKey,
    OriginalOperationLookup lookup);

// The operation keys of the same rows, in the same order.
QCoro::Task<std::vector<QString>> locatedOriginalOperationKeys(POSLocalDatabase& database,
                                                               PosTransaction* transaction,
                                                               QString scopeKey,
                                                               OriginalOperationLookup lookup);

}  // namespace pos
