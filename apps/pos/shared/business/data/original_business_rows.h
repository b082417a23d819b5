// Reads of business rows by a fixed WHERE clause, inside the caller's handle when it gives one.
#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

template <class Row>
QCoro::Task<std::vector<Row>> originalBusinessRows(POSLocalDatabase& database,
                                                   PosTransaction* transaction, QString where,
                                                   std::vector<PosSqlValue> args) {
  std::function<std::vector<Row>(PosSqlConnection&)> step = [where, args](PosSqlConnection& c) {
    return c.selectRows<Row>(where, args);
  };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  std::vector<Row> rows = co_await reading;
  co_return rows;
}

// The one row of the clause; PosStateError "Exact local business row required" for none or
// several.
template <class Row>
QCoro::Task<Row> originalBusinessRow(POSLocalDatabase& database, PosTransaction* transaction,
                                     QString where, std::vector<PosSqlValue> args) {
  auto reading = originalBusinessRows<Row>(database, transaction,
                                           where + QStringLiteral(" LIMIT 2"), std::move(args));
  const std::vector<Row> rows = co_await reading;
  if (rows.size() != 1) throw PosStateError(QStringLiteral("Exact local business row required"));
  co_return rows.front();
}

}  // namespace pos
