#include "apps/pos/shared/fiscal/data/fiscal_kept_seal_prefix.h"

#include <algorithm>
#include <memory>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

constexpr FiscalKeptWatch kSealPrefixJournal{"seal_prefix_journal", "pos_business_operations", ""};
// Every column but the seal's and its receipts', which the walk never reads: keeping a seal or a
// receipt leaves the digest standing.
constexpr FiscalKeptWatch kSealPrefixArchive{
    "seal_prefix_archive", "pos_fiscal_authorization_requests", "",
    "id, command_key, scope_key, staff_no, active_slot, request_json, request_fingerprint, "
    "trusted_keys_json, status, decision_revision, envelope, authorization_no, denial_code, "
    "catalog_snapshot"};

// The walk reads every column of a journal row but its delivery state (status, request and
// receipt), which syncs write on rows long walked.
constexpr FiscalKeptWatch kSealWalkJournal{
    "seal_walk_journal", "pos_business_operations", "",
    "scope_key, operation_key, operation_sequence, operation_type, staff_no, "
    "request_fingerprint, payload_json, occurred_at_millis"};
// Points kept for one scope: the newest walks' ends and their last whole pages'.
constexpr size_t kSealWalkPoints = 8;

struct KeptSealWalkPoints {
  std::vector<std::shared_ptr<const FiscalSealWalkPoint>> points;  // by ascending sequence
};

struct KeptSealPrefix {
  QString digest;
  std::shared_ptr<const FiscalSealArchiveFacts> facts;
};

qint64 sealPrefixCount(PosSqlConnection& c, const QString& sql,
                       const std::vector<PosSqlValue>& args) {
  const std::optional<PosSqlValue> value = c.scalar(sql, args);
  const qint64* count = value ? std::get_if<qint64>(&*value) : nullptr;
  return count ? *count : -1;
}

// Whether the rows this connection wrote leave the prefix as it was walked: each one still there
// (by rowid alone) and above the prefix, or of another scope.
bool sealPrefixUntouched(PosSqlConnection& c, const QString& scopeKey, qint64 finalSequence,
                         const std::vector<qint64>& written) {
  if (written.empty()) return true;
  const QString list = fiscalRowidList(written);
  const qint64 listed =
      sealPrefixCount(c, QStringLiteral("SELECT count(*) FROM json_each(?)"), {list});
  const qint64 standing = sealPrefixCount(
      c,
      QStringLiteral("SELECT count(*) FROM pos_business_operations NOT INDEXED WHERE rowid IN "
                     "(SELECT value FROM json_each(?)) AND (scope_key <> ? OR "
                     "operation_sequence > ?)"),
      {list, scopeKey, finalSequence});
  return listed >= 0 && standing == listed;
}

// Whether the scope still holds exactly the rows walked up to `point`: those this connection wrote
// since are untouched, none moved out of it, and its last row is the one walked.
bool sealWalkPointStands(PosSqlConnection& c, const QString& scopeKey,
                         const FiscalSealWalkPoint& point, const std::vector<qint64>& written) {
  if (written.empty()) return true;
  if (!sealPrefixUntouched(c, scopeKey, point.sequence, written)) return false;
  const qint64 rows = sealPrefixCount(
      c,
      QStringLiteral("SELECT count(*) FROM pos_business_operations WHERE scope_key = ? AND "
                     "operation_sequence <= ?"),
      {scopeKey, point.sequence});
  const qint64 last = sealPrefixCount(
      c,
      QStringLiteral("SELECT count(*) FROM pos_business_operations WHERE scope_key = ? AND "
                     "operation_sequence = ? AND operation_key = ?"),
      {scopeKey, point.sequence, point.lastKey});
  return rows == point.rows && last == 1;
}

std::string sealPrefixKey(const QString& scopeKey, qint64 finalSequence,
                          const QString& trustedKeys) {
  return (scopeKey + QChar(0x1f) + QString::number(finalSequence) + QChar(0x1f) + trustedKeys)
      .toStdString();
}

}  // namespace

FiscalSealWalkResume fiscalSealWalkResume(PosSqlConnection& c, const QString& scopeKey,
                                          const QString& scopeJson, const QString& trustedKeys) {
  FiscalSealWalkResume resume;
  resume.stamp = fiscalKeptStamp(c, kSealWalkJournal);
  resume.key = (QStringLiteral("walk") + QChar(0x1f) + scopeKey + QChar(0x1f) + scopeJson +
                QChar(0x1f) + trustedKeys)
                   .toStdString();
  const auto kept = fiscalKept<KeptSealWalkPoints>(c, kSealWalkJournal, resume.stamp, resume.key);
  if (!kept) return resume;
  for (const auto& point : kept->value->points) {
    if (sealWalkPointStands(c, scopeKey, *point, kept->written)) resume.points.push_back(point);
  }
  return resume;
}

void keepFiscalSealWalkPoints(
    PosSqlConnection& c, const FiscalSealWalkResume& resume,
    const std::vector<std::shared_ptr<const FiscalSealWalkPoint>>& points) {
  auto kept = std::make_shared<KeptSealWalkPoints>();
  for (const auto& standing : resume.points) {
    const bool replaced = std::any_of(points.begin(), points.end(), [&](const auto& point) {
      return point->sequence == standing->sequence;
    });
    if (!replaced) kept->points.push_back(standing);
  }
  kept->points.insert(kept->points.end(), points.begin(), points.end());
  std::sort(kept->points.begin(), kept->points.end(),
            [](const auto& a, const auto& b) { return a->sequence < b->sequence; });
  if (kept->points.size() > kSealWalkPoints) {
    kept->points.erase(kept->points.begin(),
                       kept->points.end() - static_cast<std::ptrdiff_t>(kSealWalkPoints));
  }
  keepFiscalValue(c, kSealWalkJournal, resume.stamp, resume.key, std::move(kept));
}

void dropFiscalSealWalkPoints(PosSqlConnection& c, const FiscalSealWalkResume& resume) {
  dropFiscalValue(c, kSealWalkJournal, resume.key);
}

// Kept under the watch of every row (the seal's columns too): a row's proof is compared with the
// row as it is read again, so no write drops them; another connection's commit does.
constexpr FiscalKeptWatch kSealArchiveProofs{"seal_archive_proofs",
                                             "pos_fiscal_authorization_requests", "0"};

FiscalSealArchiveProofsStart fiscalSealArchiveProofs(PosSqlConnection& c, const QString& scopeKey,
                                                     const QString& scopeJson,
                                                     const QString& trustedKeys) {
  FiscalSealArchiveProofsStart start;
  start.stamp = fiscalKeptStamp(c, kSealArchiveProofs);
  start.key = (QStringLiteral("archive") + QChar(0x1f) + scopeKey + QChar(0x1f) + scopeJson +
               QChar(0x1f) + trustedKeys)
                  .toStdString();
  if (auto kept =
          fiscalKept<FiscalSealArchiveProofs>(c, kSealArchiveProofs, start.stamp, start.key)) {
    start.proofs = std::move(kept->value);
  }
  return start;
}

void keepFiscalSealArchiveProofs(PosSqlConnection& c, const FiscalSealArchiveProofsStart& start,
                                 std::shared_ptr<const FiscalSealArchiveProofs> proofs) {
  keepFiscalValue(c, kSealArchiveProofs, start.stamp, start.key, std::move(proofs));
}

FiscalSealPrefixStart fiscalSealWalkStart(PosSqlConnection& c) {
  FiscalSealPrefixStart start;
  start.journal = fiscalKeptStamp(c, kSealPrefixJournal);
  start.archive = fiscalKeptStamp(c, kSealPrefixArchive);
  return start;
}

void keepFiscalSealWalk(PosSqlConnection& c, FiscalSealPrefixStart start, const QString& scopeKey,
                        qint64 finalSequence, const QString& trustedKeys, const QString& digest,
                        std::shared_ptr<const FiscalSealArchiveFacts> facts) {
  start.key = sealPrefixKey(scopeKey, finalSequence, trustedKeys);
  keepFiscalSealPrefix(c, start, digest, std::move(facts));
}

FiscalSealPrefixStart fiscalSealPrefixStart(PosSqlConnection& c, const QString& scopeKey,
                                            qint64 finalSequence, const QString& trustedKeys) {
  FiscalSealPrefixStart start = fiscalSealWalkStart(c);
  start.key = sealPrefixKey(scopeKey, finalSequence, trustedKeys);
  const auto journal = fiscalKept<KeptSealPrefix>(c, kSealPrefixJournal, start.journal, start.key);
  const auto archive = fiscalKept<KeptSealPrefix>(c, kSealPrefixArchive, start.archive, start.key);
  if (!journal || !archive || journal->value != archive->value || !journal->value->facts ||
      !sealPrefixUntouched(c, scopeKey, finalSequence, journal->written)) {
    return start;
  }
  start.digest = journal->value->digest;
  start.facts = journal->value->facts;
  start.archiveWritten = archive->written;
  return start;
}

void keepFiscalSealPrefix(PosSqlConnection& c, const FiscalSealPrefixStart& start,
                          const QString& digest,
                          std::shared_ptr<const FiscalSealArchiveFacts> facts) {
  const auto value =
      std::make_shared<const KeptSealPrefix>(KeptSealPrefix{digest, std::move(facts)});
  keepFiscalValue(c, kSealPrefixJournal, start.journal, start.key, value);
  keepFiscalValue(c, kSealPrefixArchive, start.archive, start.key, value);
}

}  // namespace pos
