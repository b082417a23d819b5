#include "apps/pos/shared/fiscal/data/local_fiscal_grant_archive.h"

#include <QHash>
#include <QList>
#include <algorithm>
#include <memory>
#include <set>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

// Kept in read transactions too: a start's walk proves refunds a page in each one, and would
// otherwise hold every archived request of the employee again for every refund.
constexpr FiscalKeptWatch kGrantArchiveWatch{"grant_archive", "pos_fiscal_authorization_requests",
                                             "", "", true};

constexpr char kGrantArchiveRows[] =
    "WHERE scope_key = ? AND staff_no = ? AND envelope IS NOT NULL ORDER BY id";

// Candidate rows read once are kept with the map, a few at most: a walk asks for the same
// employee's one or two grants on every row.
constexpr qsizetype kGrantArchiveKeptRows = 16;

// One employee's archive: each row by its held text, and the rows that have none. `read` holds
// candidate rows as read while the map stood; it is used on the connection's worker alone.
struct GrantArchiveMap {
  bool any() const { return !heldOf.isEmpty() || !failing.empty(); }
  QHash<qint64, QString> heldOf;
  QHash<QString, QList<qint64>> byHeld;
  std::set<qint64> failing;
  mutable QHash<qint64, POSFiscalAuthorizationRequest> read;
};

void addGrantArchiveRow(GrantArchiveMap& map, const POSFiscalAuthorizationRequest& row,
                        const FiscalGrantHeldText& held) {
  const qint64 id = row.id;
  QString text;
  try {
    text = held(row);
  } catch (...) {
    map.failing.insert(id);
    return;
  }
  map.heldOf.insert(id, text);
  map.byHeld[text].append(id);
}

void removeGrantArchiveRow(GrantArchiveMap& map, qint64 id) {
  map.read.remove(id);
  map.failing.erase(id);
  const auto found = map.heldOf.find(id);
  if (found == map.heldOf.end()) return;
  const auto listed = map.byHeld.find(*found);
  if (listed != map.byHeld.end() && (listed->removeOne(id), listed->isEmpty()))
    map.byHeld.erase(listed);
  map.heldOf.erase(found);
}

std::string grantArchiveKey(const QString& scopeKey, const QString& staffNo) {
  return (scopeKey + QChar(0x1f) + staffNo).toStdString();
}

std::vector<POSFiscalAuthorizationRequest> grantArchiveRowsById(PosSqlConnection& c,
                                                                const QString& scopeKey,
                                                                const QString& staffNo,
                                                                const std::vector<qint64>& ids) {
  return c.selectRows<POSFiscalAuthorizationRequest>(
      QStringLiteral("WHERE id IN (SELECT value FROM json_each(?)) AND scope_key = ? AND "
                     "staff_no = ? AND envelope IS NOT NULL ORDER BY id"),
      {fiscalRowidList(ids), scopeKey, staffNo});
}

FiscalGrantArchiveCandidates grantArchiveCandidatesOn(PosSqlConnection& c, const QString& scopeKey,
                                                      const QString& staffNo,
                                                      const std::function<QString()>& named,
                                                      const FiscalGrantHeldText& held) {
  const FiscalKeptStamp stamp = fiscalKeptStamp(c, kGrantArchiveWatch);
  const std::string key = grantArchiveKey(scopeKey, staffNo);
  std::shared_ptr<const GrantArchiveMap> map;
  if (auto kept = fiscalKept<GrantArchiveMap>(c, kGrantArchiveWatch, stamp, key)) {
    map = kept->value;
    if (!kept->written.empty()) {
      // The rows this connection wrote since are read again; the others stand as mapped.
      auto moved = std::make_shared<GrantArchiveMap>(*map);
      const std::vector<qint64>& written = kept->written;
      for (qint64 id : written) removeGrantArchiveRow(*moved, id);
      for (const POSFiscalAuthorizationRequest& row :
           grantArchiveRowsById(c, scopeKey, staffNo, written))
        addGrantArchiveRow(*moved, row, held);
      map = moved;
      keepFiscalValue(c, kGrantArchiveWatch, stamp, key, map);
    }
  } else {
    auto made = std::make_shared<GrantArchiveMap>();
    for (const POSFiscalAuthorizationRequest& row : c.selectRows<POSFiscalAuthorizationRequest>(
             QString::fromLatin1(kGrantArchiveRows), {scopeKey, staffNo}))
      addGrantArchiveRow(*made, row, held);
    map = made;
    keepFiscalValue(c, kGrantArchiveWatch, stamp, key, map);
  }

  FiscalGrantArchiveCandidates out;
  out.archived = map->any();
  if (!out.archived) return out;
  const QString text = named();
  std::vector<qint64> ids(map->failing.begin(), map->failing.end());
  const auto matched = map->byHeld.constFind(text);
  if (matched != map->byHeld.constEnd()) ids.insert(ids.end(), matched->begin(), matched->end());
  if (ids.empty()) return out;
  // By id, as the statement orders them; only the rows not yet read are read.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (qsizetype(ids.size()) > kGrantArchiveKeptRows) {
    out.rows = grantArchiveRowsById(c, scopeKey, staffNo, ids);
    return out;
  }
  std::vector<qint64> unread;
  for (qint64 id : ids) {
    if (!map->read.contains(id)) unread.push_back(id);
  }
  if (!unread.empty()) {
    if (map->read.size() + qsizetype(unread.size()) > kGrantArchiveKeptRows) {
      map->read.clear();
      unread = ids;
    }
    for (const POSFiscalAuthorizationRequest& row :
         grantArchiveRowsById(c, scopeKey, staffNo, unread))
      map->read.insert(row.id, row);
  }
  for (qint64 id : ids) {
    const auto found = map->read.constFind(id);
    if (found != map->read.constEnd()) out.rows.push_back(*found);
  }
  return out;
}

// What a proof found: whether the employee archived any, and the rows found as read now.
std::string grantArchiveAnswer(PosSqlConnection& c, const FiscalGrantArchiveCandidates& found) {
  std::vector<qint64> ids;
  for (const POSFiscalAuthorizationRequest& row : found.rows) ids.push_back(row.id);
  return (found.archived ? "a" : "-") + fiscalArchiveRowsAnswer(c, ids);
}

}  // namespace

FiscalGrantArchiveCandidates fiscalGrantArchiveCandidates(PosSqlConnection& c,
                                                          const QString& scopeKey,
                                                          const QString& staffNo,
                                                          const std::function<QString()>& named,
                                                          const FiscalGrantHeldText& held) {
  FiscalGrantArchiveCandidates found = grantArchiveCandidatesOn(c, scopeKey, staffNo, named, held);
  if (!fiscalArchiveNoteOpen(c)) return found;
  // The rows a text finds change only with the rows held by it or that hold none.
  const QString text = found.archived ? named() : QString();
  noteFiscalArchiveRead(
      c,
      "held\x1f" + fiscalArchiveArgsKey({scopeKey, staffNo, text, qint64(found.archived ? 1 : 0)}),
      [scopeKey, staffNo, named, held](PosSqlConnection& again) {
        return grantArchiveAnswer(again,
                                  grantArchiveCandidatesOn(again, scopeKey, staffNo, named, held));
      });
  return found;
}

}  // namespace pos
