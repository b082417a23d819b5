// How the fiscal repositories reach the local database: a step runs in the caller's transaction
// when there is one, else on its own.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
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

// The rows of `table` that `tail` (WHERE/ORDER BY ...) selects, handed to `each` as selectRows maps
// them, but each text column named in `byteColumns` also as its UTF-8 bytes where the file holds it
// as well-formed text (a QString would give the same bytes back): the mapped member is then left
// empty and the bytes are read as they lie. Any other value of such a column maps as selectRows
// maps it. `each` runs no statement of its own.
using FiscalRowBytes = std::vector<std::optional<QByteArray>>;
void selectFiscalRowsWithBytes(
    PosSqlConnection& c, const PosTableDescriptor& table,
    const std::vector<const char*>& byteColumns, const QString& tail,
    const std::vector<PosSqlValue>& args,
    const std::function<void(const std::vector<PosCell>&, FiscalRowBytes)>& each);

// A row of `Row` with the bytes of its columns, as selectFiscalRowsWithBytes hands them over.
template <class Row>
struct FiscalRowWithBytes {
  Row row;
  FiscalRowBytes bytes;
  // The bytes of the `index`th named column, or null when the row's member holds its text.
  const QByteArray* bytesOf(size_t index) const {
    return index < bytes.size() && bytes[index] ? &*bytes[index] : nullptr;
  }
};

template <class Row>
std::vector<FiscalRowWithBytes<Row>> selectFiscalRowsWithBytes(
    PosSqlConnection& c, const std::vector<const char*>& byteColumns, const QString& tail,
    const std::vector<PosSqlValue>& args) {
  std::vector<FiscalRowWithBytes<Row>> rows;
  selectFiscalRowsWithBytes(c, Row::table(), byteColumns, tail, args,
                            [&rows](const std::vector<PosCell>& cells, FiscalRowBytes bytes) {
                              rows.push_back({Row::fromCells(cells), std::move(bytes)});
                            });
  return rows;
}

// The scope's fiscal records (?1) of an operation key (?2) or a source fact (?3), in rowid order:
// each read through its own index, since one index cannot serve the OR and the scope's index alone
// reads every record of the scope.
inline QString fiscalRecordsOfKeyOrSourceWhere() {
  return QStringLiteral(
      "WHERE rowid IN (SELECT rowid FROM pos_fiscal_records WHERE scope_key = ?1 AND "
      "operation_key = ?2 UNION ALL SELECT rowid FROM pos_fiscal_records WHERE scope_key = ?1 AND "
      "source_fact_reference = ?3) ORDER BY rowid");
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
