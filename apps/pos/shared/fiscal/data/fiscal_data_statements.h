// How the fiscal repositories reach the local database: a step runs in the caller's transaction
// when there is one, else on its own.
#pragma once

#include <QCoroTask>
#include <QString>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

template <class F>
auto fiscalDataRun(POSLocalDatabase& database, PosTransaction* transaction, F step)
    -> QCoro::Task<std::invoke_result_t<F&, PosSqlConnection&>> {
  if (transaction) return transaction->run(std::move(step));
  return database.run(std::move(step));
}

// The fiscal records a fixed WHERE clause selects, its values bound, inside the transaction.
QCoro::Task<std::vector<POSFiscalRecord>> fiscalRecordsWhere(PosTransaction& transaction,
                                                             QString where,
                                                             std::vector<PosSqlValue> args);

}  // namespace pos
