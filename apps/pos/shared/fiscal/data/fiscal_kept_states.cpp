#include "apps/pos/shared/fiscal/data/fiscal_kept_states.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

// Distinct rowids one kept value follows at most; past them it is derived again. A month of a
// busy terminal's journal is followed in about a megabyte a value, which bounds what a value no
// act asks for again can hold.
constexpr size_t kKeptWrittenLimit = size_t{1} << 16;
// Notes a watch's log holds at most: past them the oldest half no kept value still reads is
// dropped, and the values that would read it are derived again. An update notes its row twice.
constexpr size_t kKeptLogLimit = size_t{1} << 18;

// A value as kept. It holds its place in its watch's log: the rows written since are the notes
// after it, so keeping or noting costs the same however many values the connection keeps.
struct KeptEntry {
  std::shared_ptr<const void> value;
  qint64 dataVersion = 0;
  qint64 noted = 0;
};

struct KeptWatchState {
  std::string name;
  // Every rowid of the watched rows this connection wrote, in the order noted; `base` notes came
  // before its first.
  std::vector<qint64> log;
  qint64 base = 0;
  std::unordered_map<std::string, KeptEntry> values;
};

qint64 keptNotedCount(const KeptWatchState& watch) {
  return watch.base + static_cast<qint64>(watch.log.size());
}

// Drops the notes no kept value reads; when that is not enough, the oldest half with the values
// that read it.
void trimKeptLog(KeptWatchState& watch) {
  qint64 oldest = keptNotedCount(watch);
  for (const auto& [key, entry] : watch.values) oldest = std::min(oldest, entry.noted);
  const qint64 half = static_cast<qint64>(kKeptLogLimit / 2);
  qint64 from = std::max(oldest, watch.base);
  if (keptNotedCount(watch) - from > half) from = keptNotedCount(watch) - half;
  watch.log.erase(watch.log.begin(), watch.log.begin() + (from - watch.base));
  watch.base = from;
  for (auto it = watch.values.begin(); it != watch.values.end();) {
    if (it->second.noted < from) {
      it = watch.values.erase(it);
    } else {
      ++it;
    }
  }
}

// What one connection keeps. Its life is the connection's: SQLite drops it with the function the
// watch triggers call when the connection closes. Every value stands on one undo mark, the last
// the store wrote: a keep moves the values still standing to a new mark with it, so an undo of
// the transaction or savepoint that kept any of them brings another mark back and all of them
// are derived again.
struct KeptStore {
  qint64 tokens = 0;
  std::vector<std::unique_ptr<KeptWatchState>> watches;
};

std::mutex keptStoresMutex;
std::unordered_map<sqlite3*, KeptStore*> keptStores;

void keptRowNoted(sqlite3_context* context, int, sqlite3_value** argv) {
  auto* store = static_cast<KeptStore*>(sqlite3_user_data(context));
  const qint64 index = sqlite3_value_int64(argv[0]);
  if (index < 0 || index >= static_cast<qint64>(store->watches.size())) return;
  KeptWatchState& watch = *store->watches[static_cast<size_t>(index)];
  watch.log.push_back(sqlite3_value_int64(argv[1]));
  if (watch.log.size() >= kKeptLogLimit) trimKeptLog(watch);
}

void keptStoreDropped(void* data) {
  auto* store = static_cast<KeptStore*>(data);
  {
    const std::lock_guard<std::mutex> lock(keptStoresMutex);
    for (auto it = keptStores.begin(); it != keptStores.end(); ++it) {
      if (it->second == store) {
        keptStores.erase(it);
        break;
      }
    }
  }
  delete store;
}

KeptStore* keptStoreOf(PosSqlConnection& c, bool create) {
  sqlite3* db = c.handle();
  {
    const std::lock_guard<std::mutex> lock(keptStoresMutex);
    const auto found = keptStores.find(db);
    if (found != keptStores.end()) return found->second;
  }
  if (!create) return nullptr;
  auto* store = new KeptStore;
  // From here SQLite owns the store: it goes when the connection closes.
  if (sqlite3_create_function_v2(db, "pos_fiscal_kept_noted", 2, SQLITE_UTF8, store, keptRowNoted,
                                 nullptr, nullptr, keptStoreDropped) != SQLITE_OK) {
    return nullptr;
  }
  const std::lock_guard<std::mutex> lock(keptStoresMutex);
  keptStores[db] = store;
  return store;
}

KeptWatchState* keptWatchOf(KeptStore& store, const FiscalKeptWatch& watch, qint64* index) {
  for (size_t i = 0; i < store.watches.size(); ++i) {
    if (store.watches[i]->name == watch.name) {
      if (index) *index = static_cast<qint64>(i);
      return store.watches[i].get();
    }
  }
  return nullptr;
}

// The watch's condition on `row`; a condition that names no row (such as "0") is taken as it is,
// without the warning QString::arg would print at every stamp.
QString keptRows(const FiscalKeptWatch& watch, const char* row) {
  return QString::fromLatin1(watch.rows).replace(QStringLiteral("%1"), QLatin1String(row));
}

QString keptRowCondition(const FiscalKeptWatch& watch, const char* row) {
  if (!*watch.rows) return QString();
  return QStringLiteral(" WHEN ") + keptRows(watch, row);
}

// This connection's writes to the watched rows, followed by temporary triggers. Run at every
// stamp: a trigger made inside a transaction that is undone goes with it.
void followKeptRows(PosSqlConnection& c, const FiscalKeptWatch& watch, qint64 index) {
  const QString name = QStringLiteral("pos_fiscal_kept_") + QLatin1String(watch.name);
  const QString table = QStringLiteral("main.") + QLatin1String(watch.table);
  const QString noted = QStringLiteral(" BEGIN SELECT pos_fiscal_kept_noted(%1, %2.rowid); END");
  const QString number = QString::number(index);
  c.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1_inserted AFTER INSERT ON %2")
                .arg(name, table) +
            keptRowCondition(watch, "new") + noted.arg(number, QStringLiteral("new")));
  c.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1_deleted AFTER DELETE ON %2")
                .arg(name, table) +
            keptRowCondition(watch, "old") + noted.arg(number, QStringLiteral("old")));
  const QString of =
      *watch.columns ? QStringLiteral(" OF ") + QString::fromLatin1(watch.columns) : QString();
  QString updated =
      QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1_updated AFTER UPDATE%3 ON %2")
          .arg(name, table, of);
  if (*watch.rows) {
    updated += QStringLiteral(" WHEN (") + keptRows(watch, "old") + QStringLiteral(") OR (") +
               keptRows(watch, "new") + QLatin1Char(')');
  }
  // A new rowid is noted too: the old one is gone.
  c.execute(updated + QStringLiteral(" BEGIN SELECT pos_fiscal_kept_noted(%1, old.rowid); SELECT "
                                     "pos_fiscal_kept_noted(%1, new.rowid); END")
                          .arg(number));
}

qint64 keptPragma(PosSqlConnection& c, const QString& pragma) {
  const auto value = c.scalar(pragma);
  const qint64* number = value ? std::get_if<qint64>(&*value) : nullptr;
  return number ? *number : 0;
}

qint64 keptDataVersion(PosSqlConnection& c) {
  return keptPragma(c, QStringLiteral("PRAGMA data_version"));
}

qint64 keptToken(PosSqlConnection& c) { return c.undoMark("fiscal-kept"); }

// A transaction that reads an older snapshot (deferred) keeps nothing and trusts nothing kept,
// unless the watch allows it (see the header); one that has not read yet begins its snapshot with
// the data_version the stamp reads.
bool keptConnectionKeeps(PosSqlConnection& c, const FiscalKeptWatch& watch) {
  return watch.inReadTransactions || c.isAutocommit() ||
         sqlite3_txn_state(c.handle(), "main") == SQLITE_TXN_WRITE;
}

// Whether what the store keeps stands on the connection's undo mark; when not, it is dropped.
bool keptStoreStands(PosSqlConnection& c, KeptStore& store) {
  if (keptToken(c) == store.tokens) return true;
  for (const auto& watch : store.watches) watch->values.clear();
  return false;
}

}  // namespace

FiscalKeptStamp fiscalKeptStamp(PosSqlConnection& c, const FiscalKeptWatch& watch) {
  FiscalKeptStamp stamp;
  if (!keptConnectionKeeps(c, watch)) return stamp;
  KeptStore* store = keptStoreOf(c, true);
  if (!store) return stamp;
  qint64 index = 0;
  KeptWatchState* state = keptWatchOf(*store, watch, &index);
  if (!state) {
    auto made = std::make_unique<KeptWatchState>();
    made->name = watch.name;
    state = made.get();
    index = static_cast<qint64>(store->watches.size());
    store->watches.push_back(std::move(made));
  }
  followKeptRows(c, watch, index);
  stamp.keeps = true;
  stamp.dataVersion = keptDataVersion(c);
  stamp.noted = keptNotedCount(*state);
  return stamp;
}

std::optional<FiscalKeptValue> fiscalKeptValue(PosSqlConnection& c, const FiscalKeptWatch& watch,
                                               const FiscalKeptStamp& stamp,
                                               const std::string& key) {
  if (!stamp.keeps) return std::nullopt;
  KeptStore* store = keptStoreOf(c, false);
  KeptWatchState* state = store ? keptWatchOf(*store, watch, nullptr) : nullptr;
  if (!state) return std::nullopt;
  if (!keptStoreStands(c, *store)) return std::nullopt;
  const auto found = state->values.find(key);
  if (found == state->values.end()) return std::nullopt;
  const KeptEntry& kept = found->second;
  if (kept.dataVersion != stamp.dataVersion || kept.noted > stamp.noted ||
      kept.noted < state->base) {
    state->values.erase(found);
    return std::nullopt;
  }
  std::vector<qint64> written(state->log.begin() + (kept.noted - state->base), state->log.end());
  std::sort(written.begin(), written.end());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  if (written.size() > kKeptWrittenLimit) {
    state->values.erase(found);
    return std::nullopt;
  }
  return FiscalKeptValue{kept.value, std::move(written)};
}

void keepFiscalValue(PosSqlConnection& c, const FiscalKeptWatch& watch,
                     const FiscalKeptStamp& startedAt, const std::string& key,
                     std::shared_ptr<const void> value) {
  if (!startedAt.keeps) return;
  KeptStore* store = keptStoreOf(c, false);
  KeptWatchState* state = store ? keptWatchOf(*store, watch, nullptr) : nullptr;
  if (!state) return;
  if (!keptConnectionKeeps(c, watch) || keptDataVersion(c) != startedAt.dataVersion ||
      keptNotedCount(*state) != startedAt.noted) {
    state->values.erase(key);
    return;
  }
  keptStoreStands(c, *store);
  ++store->tokens;
  c.setUndoMark("fiscal-kept", store->tokens);
  state->values[key] = KeptEntry{std::move(value), startedAt.dataVersion, startedAt.noted};
}

void dropFiscalValue(PosSqlConnection& c, const FiscalKeptWatch& watch, const std::string& key) {
  KeptStore* store = keptStoreOf(c, false);
  KeptWatchState* state = store ? keptWatchOf(*store, watch, nullptr) : nullptr;
  if (state) state->values.erase(key);
}

QString fiscalRowidList(std::vector<qint64> rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  QByteArray list = "[";
  for (qint64 rowid : rowids) {
    if (list.size() > 1) list += ',';
    list += QByteArray::number(rowid);
  }
  list += ']';
  return QString::fromLatin1(list);
}

}  // namespace pos
