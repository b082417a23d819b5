/*
 * Runs a journal lookup as a coroutine step on the database, within the caller's transaction when
 * one is passed, and returns either the whole rows or just their operation keys. The key form
 * awaits the row form, so both share one query path.
 */
#include "apps/pos/shared/business/data/original_located_operations.h"

#include <functional>
#include <utility>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"

namespace pos {

QCoro::Task<std::vector<POSBusinessOperation>> locatedOriginalOperations(
    POSLocalDatabase& database, PosTransaction* transaction, QString scopeKey,
    OriginalOperationLookup lookup) {
  // The step holds its own copies of the scope key and lookup, so it does not depend on the
  // caller's objects while it waits to run.
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, lookup](PosSqlConnection& c) {
        return locateOriginalOperations(c, scopeKey, lookup);
      };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  std::vector<POSBusinessOperation> rows = co_await reading;
  co_return rows;
}

QCoro::Task<std::vector<QString>> locatedOriginalOperationKeys(POSLocalDatabase& database,
                                                               PosTransaction* transaction,
                                                               QString scopeKey,
                                                               OriginalOperationLookup lookup) {
  auto reading =
      locatedOriginalOperations(database, transaction, std::move(scopeKey), std::move(lookup));
  const std::vector<POSBusinessOperation> rows = co_await reading;
  std::vector<QString> keys;
  keys.reserve(rows.size());
  for (const POSBusinessOperation& row : rows) keys.push_back(row.operationKey);
  co_return keys;
}

}  // namespace pos
