#include "apps/pos/shared/fiscal/data/fiscal_kept_seal_prefix.h"

#include <memory>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

constexpr FiscalKeptWatch kSealPrefixJournal{"seal_prefix_journal", "pos_business_operations", ""};
constexpr FiscalKeptWatch kSealPrefixArchive{"seal_prefix_archive",
                                             "pos_fiscal_authorization_requests", ""};

struct KeptSealPrefix {
  QString digest;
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

}  // namespace

FiscalSealPrefixStart fiscalSealPrefixStart(PosSqlConnection& c, const QString& scopeKey,
                                            qint64 finalSequence, const QString& trustedKeys) {
  FiscalSealPrefixStart start;
  start.key = (scopeKey + QChar(0x1f) + QString::number(finalSequence) + QChar(0x1f) + trustedKeys)
                  .toStdString();
  start.journal = fiscalKeptStamp(c, kSealPrefixJournal);
  start.archive = fiscalKeptStamp(c, kSealPrefixArchive);
  const auto journal = fiscalKept<KeptSealPrefix>(c, kSealPrefixJournal, start.journal, start.key);
  const auto archive = fiscalKept<KeptSealPrefix>(c, kSealPrefixArchive, start.archive, start.key);
  if (!journal || !archive || journal->value != archive->value || !archive->written.empty() ||
      !sealPrefixUntouched(c, scopeKey, finalSequence, journal->written)) {
    return start;
  }
  start.digest = journal->value->digest;
  return start;
}

void keepFiscalSealPrefix(PosSqlConnection& c, const FiscalSealPrefixStart& start,
                          const QString& digest) {
  const auto value = std::make_shared<const KeptSealPrefix>(KeptSealPrefix{digest});
  keepFiscalValue(c, kSealPrefixJournal, start.journal, start.key, value);
  keepFiscalValue(c, kSealPrefixArchive, start.archive, start.key, value);
}

}  // namespace pos
