/*
 * Lets a repeated walk of the business journal start from what an earlier walk on the same
 * connection proved, for one scope key and staff number. The start call takes a stamp, looks up
 * the kept proof under it and returns that proof with the rows to prove again, or no proof when a
 * check fails. The caller does the walking, then hands the same start and its new proof to the
 * keep call.
 */
#include "apps/pos/shared/business/data/cloud_handover_walk.h"

#include <algorithm>
#include <string>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

constexpr FiscalKeptWatch kHandoverWalkJournal{"handover_walk_journal", "pos_business_operations",
                                               ""};

// Gives -1 when the query yields no integer, which matches no row count, so the size comparisons
// below then drop the kept proof.
qint64 countOf(PosSqlConnection& c, const QString& sql, const std::vector<PosSqlValue>& args) {
  const std::optional<PosSqlValue> n = c.scalar(sql, args);
  const qint64* count = n ? std::get_if<qint64>(&*n) : nullptr;
  return count ? *count : -1;
}

// Needs `orders` sorted by sequence. With orders at 3 and 7, a search for 5 stops at 7, and the
// equality check makes that a no.
bool provesOrder(const CloudHandoverWalkProof& proof, qint64 sequence) {
  const auto found = std::lower_bound(
      proof.orders.begin(), proof.orders.end(), sequence,
      [](const CloudHandoverWalkOrder& order, qint64 at) { return order.sequence < at; });
  return found != proof.orders.end() && found->sequence == sequence;
}

// The separator keeps apart pairs that would join alike, such as "ab" with "c" and "a" with "bc".
std::string handoverWalkKey(const QString& scopeKey, const QString& staffNo) {
  return (scopeKey + QChar(0x1f) + staffNo).toStdString();
}

}  // namespace

bool cloudHandoverWalkRestsOnCurrent(const QString& type) {
  return type == QLatin1String("refund.cash") || type == QLatin1String("fiscal.replace") ||
         type == QLatin1String("fiscal.cancel");
}

CloudHandoverWalkStart cloudHandoverWalkStart(PosSqlConnection& c, const QString& scopeKey,
                                              const QString& staffNo, qint64 parentFinal,
                                              qint64 finalSequence) {
  CloudHandoverWalkStart start;
  start.stamp = fiscalKeptStamp(c, kHandoverWalkJournal);
  const std::optional<FiscalKept<CloudHandoverWalkProof>> kept = fiscalKept<CloudHandoverWalkProof>(
      c, kHandoverWalkJournal, start.stamp, handoverWalkKey(scopeKey, staffNo));
  // A proof with parent 10 up to row 40 serves parent 12 and final row 50, but not parent 8 (10 >
  // 8) or final row 35 (40 > 35).
  if (!kept || kept->value->parentFinal > parentFinal || kept->value->sequence > finalSequence)
    return start;
  const qint64 sequence = kept->value->sequence;
  if (!kept->written.empty()) {
    const QString list = fiscalRowidList(kept->written);
    // By their rowids alone: the sequence index would otherwise lead and read every row.
    std::vector<POSBusinessOperation> rows = c.selectRows<POSBusinessOperation>(
        QStringLiteral("NOT INDEXED WHERE rowid IN (SELECT value FROM json_each(?)) ORDER BY "
                       "scope_key, operation_sequence"),
        {list});
    // A listed rowid whose row is gone leaves fewer rows than the list holds.
    if (static_cast<qint64>(rows.size()) !=
        countOf(c, QStringLiteral("SELECT count(*) FROM json_each(?)"), {list}))
      return start;
    for (POSBusinessOperation& row : rows) {
      if (row.scopeKey != scopeKey || row.operationSequence > sequence) continue;
      // An order's mapping is kept in sequence order: one written again is walked whole.
      if (row.operationType == QLatin1String("order.create") ||
          provesOrder(*kept->value, row.operationSequence))
        return start;
      start.again.push_back(std::move(row));
    }
  }
  if (!kept->value->current.empty()) {
    std::vector<qint64> sequences = kept->value->current;
    // Both groups are read afresh in one query, so `again` comes out in sequence order whichever
    // group a row came from.
    for (const POSBusinessOperation& row : start.again) sequences.push_back(row.operationSequence);
    const QString list = fiscalRowidList(sequences);
    std::vector<POSBusinessOperation> rows = c.selectRows<POSBusinessOperation>(
        QStringLiteral("WHERE scope_key = ? AND operation_sequence IN (SELECT value FROM "
                       "json_each(?)) ORDER BY operation_sequence"),
        {scopeKey, list});
    if (static_cast<qint64>(rows.size()) !=
        countOf(c, QStringLiteral("SELECT count(*) FROM json_each(?)"), {list}))
      return {start.stamp, nullptr, {}};
    start.again = std::move(rows);
  }
  // Still every sequence from 1 to the kept one, each once (the sequence index is unique).
  if (countOf(c,
              QStringLiteral("SELECT count(*) FROM pos_business_operations WHERE scope_key = ? "
                             "AND operation_sequence BETWEEN 1 AND ?"),
              {scopeKey, sequence}) != sequence)
    return {start.stamp, nullptr, {}};
  // Set only after the last check: with a kept sequence of 5, rows 1, 2, 4 and 5 count 4 and
  // return above. A null `kept` means a whole walk even if `again` already holds rows.
  start.kept = kept->value;
  return start;
}

void keepCloudHandoverWalk(PosSqlConnection& c, const QString& scopeKey, const QString& staffNo,
                           const CloudHandoverWalkStart& start, CloudHandoverWalkProof proof) {
  keepFiscalValue(c, kHandoverWalkJournal, start.stamp, handoverWalkKey(scopeKey, staffNo),
                  std::make_shared<const CloudHandoverWalkProof>(std::move(proof)));
}

}  // namespace pos
