#include "apps/pos/shared/business/data/original_online_command_barrier.h"

#include <QUrl>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

namespace {

constexpr qint64 kOnlineScopeIdMax = 9007199254740991;  // 2^53 - 1

// The five journals whose scope column is a plain key, in the order their storage is checked.
// Table names come from here only, never from data. `pending` is empty for the submission
// journal, where any row of the scope is pending.
struct PlainOnlineJournal {
  OriginalOnlineCommandKind kind;
  const char* table;
  const char* pending;
};
constexpr PlainOnlineJournal kPlainOnlineJournals[] = {
    {OriginalOnlineCommandKind::submission, "pos_submission_recoveries", ""},
    {OriginalOnlineCommandKind::collection, "pos_collection_commands",
     "active_order IS NOT NULL OR active_bill IS NOT NULL"},
    {OriginalOnlineCommandKind::refund, "pos_refund_commands", "active_slot IS NOT NULL"},
    {OriginalOnlineCommandKind::merge, "pos_bill_merge_commands",
     "active_order IS NOT NULL OR active_target IS NOT NULL"},
    {OriginalOnlineCommandKind::adjustment, "pos_bill_adjustment_commands",
     "active_order IS NOT NULL OR active_bill IS NOT NULL"},
};

// A shift scope must be [text, integer > 0, integer > 0, text not blank after trimming]. The
// CASE keeps the JSON functions away from a text that is not JSON, where they would fail.
constexpr char kMalformedShiftScopes[] =
    "SELECT COUNT(*) AS n FROM pos_shift_commands WHERE CASE"
    " WHEN json_valid(scope_key) IS NOT 1 THEN 1"
    " WHEN json_type(scope_key) IS NOT 'array' OR json_array_length(scope_key) IS NOT 4 THEN 1"
    " WHEN json_type(scope_key,'$[0]') IS NOT 'text'"
    " OR json_type(scope_key,'$[1]') IS NOT 'integer'"
    " OR json_type(scope_key,'$[2]') IS NOT 'integer'"
    " OR json_type(scope_key,'$[3]') IS NOT 'text' THEN 1"
    " WHEN json_extract(scope_key,'$[1]')<=0 OR json_extract(scope_key,'$[2]')<=0 THEN 1"
    " WHEN trim(json_extract(scope_key,'$[3]'),?)='' THEN 1"
    " ELSE 0 END=1";

constexpr char kPendingShifts[] =
    "SELECT COUNT(*) AS n FROM pos_shift_commands WHERE json_extract(scope_key,'$[0]')=? AND "
    "json_extract(scope_key,'$[1]')=? AND json_extract(scope_key,'$[2]')=?";

// Every character the terminal's trim strips, for SQLite's trim(): its default strips spaces
// only, and a staff number of other white space must count as blank here as it does for the
// shift journal.
const QString& trimmedCharacters() {
  static const QString characters = [] {
    QString all;
    for (char16_t c = 1; c < 0xFFFF; ++c)
      if (posIsTrimmedSpace(QChar(c))) all += QChar(c);
    return all;
  }();
  return characters;
}

// The journals' rows this connection wrote, one watch a journal, in kPlainOnlineJournals' order
// and the shift journal last. Names and tables are the code's own.
constexpr FiscalKeptWatch kOnlineJournalWatches[] = {
    {"online_submissions", "pos_submission_recoveries", ""},
    {"online_collections", "pos_collection_commands", ""},
    {"online_refunds", "pos_refund_commands", ""},
    {"online_merges", "pos_bill_merge_commands", ""},
    {"online_adjustments", "pos_bill_adjustment_commands", ""},
    {"online_shifts", "pos_shift_commands", ""},
};
constexpr size_t kOnlineShiftWatch = 5;
static_assert(std::size(kOnlineJournalWatches) == std::size(kPlainOnlineJournals) + 1);

// The rows a check reads: all of them, or (after a clean check kept with the connection) only
// the rowids written since, as a JSON list.
struct OnlineJournalRows {
  const QString* written[std::size(kOnlineJournalWatches)] = {};
};

qint64 onlineJournalCount(PosSqlConnection& c, QString sql, std::vector<PosSqlValue> args,
                          const QString* written) {
  if (written) {
    // The same count over the written rows alone, read by rowid first (an index on the scope
    // would otherwise lead and read every row of the scope): "SELECT ... FROM t WHERE c" becomes
    // "WITH kept_rows AS MATERIALIZED (the written rows of t) SELECT ... FROM kept_rows WHERE c".
    const qsizetype from = sql.indexOf(QStringLiteral(" FROM "));
    const qsizetype where = sql.indexOf(QStringLiteral(" WHERE "), from);
    const QString table = sql.mid(from + 6, where - from - 6);
    sql = QStringLiteral("WITH kept_rows AS MATERIALIZED (SELECT * FROM ") + table +
          QStringLiteral(" WHERE rowid IN (SELECT value FROM json_each(?))) ") + sql.left(from) +
          QStringLiteral(" FROM kept_rows") + sql.mid(where);
    args.insert(args.begin(), PosSqlValue(*written));
  }
  const std::vector<PosResultRow> rows = c.select(sql, args);
  const PosSqlValue* n = rows.size() == 1 ? rows.front().find(QStringLiteral("n")) : nullptr;
  const qint64* count = n ? std::get_if<qint64>(n) : nullptr;
  if (!count) throw OriginalOnlineCommandStorageUnavailable();
  return *count;
}

void requireWellFormed(PosSqlConnection& c, const QString& sql,
                       const std::vector<PosSqlValue>& args, const QString* written) {
  if (onlineJournalCount(c, sql, args, written) != 0)
    throw OriginalOnlineCommandStorageUnavailable();
}

void requireAbsent(PosSqlConnection& c, OriginalOnlineCommandKind kind, const QString& sql,
                   const std::vector<PosSqlValue>& args, const QString* written) {
  if (onlineJournalCount(c, sql, args, written) != 0) throw OriginalOnlineCommandPending(kind);
}

QString plainJournalSql(const PlainOnlineJournal& journal, const QString& where) {
  return QStringLiteral("SELECT COUNT(*) AS n FROM ") + QLatin1String(journal.table) +
         QStringLiteral(" WHERE (") + where + QLatin1Char(')');
}

// The journals in the barrier's order; the first malformed or pending one throws.
void checkOnlineJournals(PosSqlConnection& c, const OriginalBusinessOnlineScope& scope,
                         const OnlineJournalRows& rows) {
  for (size_t i = 0; i < std::size(kPlainOnlineJournals); ++i)
    requireWellFormed(
        c,
        plainJournalSql(kPlainOnlineJournals[i],
                        QStringLiteral("length(scope_key)<>64 OR scope_key GLOB '*[^0-9a-f]*'")),
        {}, rows.written[i]);
  const PlainOnlineJournal& submissions = kPlainOnlineJournals[0];
  requireAbsent(c, submissions.kind, plainJournalSql(submissions, QStringLiteral("scope_key=?")),
                {scope.submissionScope()}, rows.written[0]);
  requireWellFormed(c, QLatin1String(kMalformedShiftScopes), {trimmedCharacters()},
                    rows.written[kOnlineShiftWatch]);
  requireAbsent(c, OriginalOnlineCommandKind::shift, QLatin1String(kPendingShifts),
                {scope.serverOrigin(), scope.restaurantId(), scope.terminalId()},
                rows.written[kOnlineShiftWatch]);
  for (size_t i = 0; i < std::size(kPlainOnlineJournals); ++i) {
    const PlainOnlineJournal& journal = kPlainOnlineJournals[i];
    if (!*journal.pending) continue;
    const QString where = QStringLiteral("scope_key=? AND (") + QLatin1String(journal.pending) +
                          QStringLiteral(" OR acknowledged_at IS NULL)");
    requireAbsent(c, journal.kind, plainJournalSql(journal, where), {scope.commandScopeKey()},
                  rows.written[i]);
  }
}

// A clean check of the scope is kept with the connection: while no other connection commits,
// every row it did not write since is as that check found it (well-formed, not pending), so only
// the rows it wrote are checked again, in the same order, with the same queries. On any doubt
// every row is checked.
void checkOnlineJournalsKept(PosSqlConnection& c, const OriginalBusinessOnlineScope& scope) {
  const std::string key =
      (scope.submissionScope() + QChar(0x1f) + scope.commandScopeKey() + QChar(0x1f) +
       scope.serverOrigin() + QChar(0x1f) + QString::number(scope.restaurantId()) + QChar(0x1f) +
       QString::number(scope.terminalId()))
          .toStdString();
  FiscalKeptStamp stamps[std::size(kOnlineJournalWatches)];
  QString lists[std::size(kOnlineJournalWatches)];
  OnlineJournalRows rows;
  bool kept = true;
  bool written = false;
  for (size_t i = 0; i < std::size(kOnlineJournalWatches); ++i) {
    stamps[i] = fiscalKeptStamp(c, kOnlineJournalWatches[i]);
    std::optional<FiscalKeptValue> clean =
        kept ? fiscalKeptValue(c, kOnlineJournalWatches[i], stamps[i], key) : std::nullopt;
    kept = clean.has_value();
    if (!kept) continue;
    lists[i] = fiscalRowidList(clean->written);
    written = written || !clean->written.empty();
    rows.written[i] = &lists[i];
  }
  if (kept && !written) return;
  try {
    checkOnlineJournals(c, scope, kept ? rows : OnlineJournalRows{});
  } catch (...) {
    // Checked whole next time.
    for (const FiscalKeptWatch& watch : kOnlineJournalWatches) dropFiscalValue(c, watch, key);
    throw;
  }
  const auto mark = std::make_shared<const bool>(true);
  for (size_t i = 0; i < std::size(kOnlineJournalWatches); ++i)
    keepFiscalValue(c, kOnlineJournalWatches[i], stamps[i], key, mark);
}

// An http or https origin exactly as it spells itself: parsing and writing back the scheme,
// host and port must give the same text.
bool isOwnServerOrigin(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme();
  const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : 0;
  if (!url.isValid() || defaultPort == 0 || url.host().isEmpty() || !url.userInfo().isEmpty() ||
      url.port() == defaultPort)
    return false;
  // Written out from its parts: QUrl writes back an empty user information ("https://@host").
  const QString host = url.host(QUrl::FullyEncoded);
  QString origin = scheme + QStringLiteral("://");
  origin += host.contains(u':') ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  if (url.port() != -1) origin += QLatin1Char(':') + QString::number(url.port());
  return origin == text;
}

bool isOnlineScopeId(qint64 id) { return id >= 1 && id <= kOnlineScopeIdMax; }

}  // namespace

QString originalOnlineCommandKindName(OriginalOnlineCommandKind kind) {
  switch (kind) {
    case OriginalOnlineCommandKind::submission:
      return QStringLiteral("submission");
    case OriginalOnlineCommandKind::shift:
      return QStringLiteral("shift");
    case OriginalOnlineCommandKind::collection:
      return QStringLiteral("collection");
    case OriginalOnlineCommandKind::refund:
      return QStringLiteral("refund");
    case OriginalOnlineCommandKind::merge:
      return QStringLiteral("merge");
    case OriginalOnlineCommandKind::adjustment:
      return QStringLiteral("adjustment");
  }
  return {};
}

OriginalBusinessOnlineScope::OriginalBusinessOnlineScope(QString submissionScope,
                                                         QString commandScopeKey,
                                                         QString serverOrigin, qint64 restaurantId,
                                                         qint64 terminalId)
    : submissionScope_(std::move(submissionScope)),
      commandScopeKey_(std::move(commandScopeKey)),
      serverOrigin_(std::move(serverOrigin)),
      restaurantId_(restaurantId),
      terminalId_(terminalId) {}

void OriginalBusinessOnlineScope::validate() const {
  if (!isFiscalFingerprint(submissionScope_) || !isFiscalFingerprint(commandScopeKey_) ||
      !isOwnServerOrigin(serverOrigin_) || !isOnlineScopeId(restaurantId_) ||
      !isOnlineScopeId(terminalId_))
    throw PosFormatError(QStringLiteral("Invalid original online command scope"));
}

OriginalOnlineCommandPending::OriginalOnlineCommandPending(OriginalOnlineCommandKind kind)
    : PosError(QStringLiteral("Original online ") + originalOnlineCommandKindName(kind) +
               QStringLiteral(" requires recovery")),
      kind_(kind) {}

OriginalOnlineCommandStorageUnavailable::OriginalOnlineCommandStorageUnavailable()
    : PosError(QStringLiteral("Original online command storage is unavailable")) {}

SqlOriginalOnlineCommandBarrier::SqlOriginalOnlineCommandBarrier(
    std::shared_ptr<POSLocalDatabase> database)
    : database_(std::move(database)) {}

QCoro::Task<> SqlOriginalOnlineCommandBarrier::ensureClear(OriginalBusinessOnlineScope scope,
                                                           PosTransaction* transaction) const {
  scope.validate();
  std::function<void(PosSqlConnection&)> step = [scope](PosSqlConnection& c) {
    checkOnlineJournalsKept(c, scope);
  };
  try {
    if (!database_) throw OriginalOnlineCommandStorageUnavailable();
    QCoro::Task<> reading = fiscalDataRun(*database_, transaction, std::move(step));
    co_await reading;
  } catch (const OriginalOnlineCommandPending&) {
    throw;
  } catch (const OriginalOnlineCommandStorageUnavailable&) {
    throw;
  } catch (...) {
    throw OriginalOnlineCommandStorageUnavailable();
  }
}

}  // namespace pos
