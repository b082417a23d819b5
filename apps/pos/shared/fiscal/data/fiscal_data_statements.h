// How the fiscal repositories reach the local database: a step runs in the caller's transaction
// when there is one, else on its own.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>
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

// The mutation rows of one order as the journal selects them (up to `throughSequence` when given,
// at most 257), once every mutation body of the scope has proved to be JSON; `invalidJson` and no
// rows when one has not.
struct OriginalOrderMutationRows {
  bool invalidJson = false;
  std::vector<POSBusinessOperation> rows;
};
OriginalOrderMutationRows selectOriginalOrderMutationRows(PosSqlConnection& c,
                                                          const QString& scopeKey,
                                                          const QString& orderNo,
                                                          const QString& createKey,
                                                          std::optional<qint64> throughSequence);

// Whether the scope's journal holds a mutation row naming `sourceKey` as its source order
// operation; the first match ends the search, and a body that is no JSON names nothing.
bool journalHasMutationOfSource(PosSqlConnection& c, const QString& scopeKey,
                                const QString& sourceKey);

}  // namespace pos
