// Reads of business rows by a fixed WHERE clause, inside the caller's handle when it gives one,
// and the two comparisons their readers make of what the rows store.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

template <class Row>
QCoro::Task<std::vector<Row>> originalBusinessRows(POSLocalDatabase& database,
                                                   PosTransaction* transaction, QString where,
                                                   std::vector<PosSqlValue> args) {
  std::function<std::vector<Row>(PosSqlConnection&)> step = [where, args](PosSqlConnection& c) {
    // A kept proof compares what the archive answered.
    if constexpr (std::is_same_v<Row, POSFiscalAuthorizationRequest>) {
      return fiscalArchiveRows(c, where, args);
    } else {
      return c.selectRows<Row>(where, args);
    }
  };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  std::vector<Row> rows = co_await reading;
  co_return rows;
}

// The scope's rows of a money table matching any of `terms`, in rowid order: the scope is ?1 and
// each term names its own numbered arguments. Each term is read through its own index, since one
// index cannot serve an OR and the scope's index alone reads every row of the scope.
inline QString originalScopeRowsWhere(const QString& table, const QStringList& terms) {
  QString sql = QStringLiteral("WHERE rowid IN (");
  for (const QString& term : terms) {
    if (&term != &terms.front()) sql += QStringLiteral(" UNION ALL ");
    sql += QStringLiteral("SELECT rowid FROM %1 WHERE scope_key = ?1 AND %2").arg(table, term);
  }
  return sql + QStringLiteral(") ORDER BY rowid");
}

// An order's or its bill's rows of a money table: arguments scope, order, bill.
inline QString originalOrderOrBillWhere(const QString& table) {
  return originalScopeRowsWhere(table,
                                {QStringLiteral("order_no = ?2"), QStringLiteral("bill_no = ?3")});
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

// Milliseconds since the epoch of a stored zoned instant text, floored as the rows' "_at_millis"
// columns are; none for anything else.
inline std::optional<qint64> originalStoredMillis(const QString& text) {
  const std::optional<FiscalInstant> instant = readFiscalZonedInstant(text);
  if (!instant) return std::nullopt;
  const qint64 micros = instant->microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}
inline std::optional<qint64> originalStoredMillis(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  return originalStoredMillis(fiscalText(value.get_ref<const std::string&>()));
}

// Whether two values have the same canonical text within `budget` (the writer's state errors
// above it).
inline bool sameOriginalCanonical(const nlohmann::ordered_json& one,
                                  const nlohmann::ordered_json& other, qint64 budget = 65536) {
  return fiscalCanonicalJson(one, budget) == fiscalCanonicalJson(other, budget);
}

// A stored text decoded as the object whose canonical form (within `budget`) it is; none for any
// other text.
inline std::optional<nlohmann::ordered_json> canonicalOriginalObject(const QString& stored,
                                                                     qint64 budget) {
  try {
    nlohmann::ordered_json decoded = readFiscalJson(stored);
    if (decoded.is_object() && fiscalCanonicalJson(decoded, budget) == stored) return decoded;
  } catch (const PosError&) {
  }
  return std::nullopt;
}

}  // namespace pos
