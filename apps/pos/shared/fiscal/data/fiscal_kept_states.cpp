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
// The written rows of a value are sorted and made unique once their list doubles past this.
constexpr size_t kKeptWrittenCompactFrom = 1024;

// A value as kept: the token is the connection's undo mark written with it, so an undo
// of the transaction or savepoint that kept it brings another value back. `written` holds every
// rowid of the watched rows this connection wrote since, each note appended to the value itself,
// so how long ago it was kept costs nothing but the distinct rows written since.
struct KeptEntry {
  std::shared_ptr<const void> value;
  qint64 token = 0;
  qint64 dataVersion = 0;
  qint64 noted = 0;
  std::vector<qint64> written;
  size_t compactAt = kKeptWrittenCompactFrom;
  bool overflowed = false;  // more distinct rows written than followed: never trusted again
};

void compactKeptWritten(KeptEntry& entry) {
  std::sort(entry.written.begin(), entry.written.end());
  entry.written.erase(std::unique(entry.written.begin(), entry.written.end()), entry.written.end());
  if (entry.written.size() > kKeptWrittenLimit) {
    entry.overflowed = true;
    std::vector<qint64>().swap(entry.written);
    return;
  }
  entry.compactAt = std::max(kKeptWrittenCompactFrom, entry.written.size() * 2);
}

struct KeptWatchState {
  std::string name;
  qint64 noted = 0;  // how many writes of the watched rows this connection noted
  std::unordered_map<std::string, KeptEntry> values;
};

// What one connection keeps. Its life is the connection's: SQLite drops it with the function the
// watch triggers call when the connection closes.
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
  ++watch.noted;
  const qint64 rowid = sqlite3_value_int64(argv[1]);
  for (auto& [key, entry] : watch.values) {
    if (entry.overflowed) continue;
    entry.written.push_back(rowid);
    if (entry.written.size() >= entry.compactAt) compactKeptWritten(entry);
  }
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

QString keptRowCondition(const FiscalKeptWatch& watch, const char* row) {
  if (!*watch.rows) return QString();
  return QStringLiteral(" WHEN ") + QString::fromLatin1(watch.rows).arg(QLatin1String(row));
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
    updated += QStringLiteral(" WHEN (") +
               QString::fromLatin1(watch.rows).arg(QLatin1String("old")) +
               QStringLiteral(") OR (") +
               QString::fromLatin1(watch.rows).arg(QLatin1String("new")) + QLatin1Char(')');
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

qint64 keptNotedCount(const KeptWatchState& watch) { return watch.noted; }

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
  const auto found = state->values.find(key);
  if (found == state->values.end()) return std::nullopt;
  KeptEntry& kept = found->second;
  if (kept.overflowed || kept.token != keptToken(c) || kept.dataVersion != stamp.dataVersion ||
      kept.noted > stamp.noted) {
    state->values.erase(found);
    return std::nullopt;
  }
  compactKeptWritten(kept);
  if (kept.overflowed) {
    state->values.erase(found);
    return std::nullopt;
  }
  return FiscalKeptValue{kept.value, kept.written};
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
  // Values still standing move to the new token with this one; an undo of what follows takes
  // them all back to being derived again.
  const qint64 current = keptToken(c);
  ++store->tokens;
  const qint64 token = store->tokens;
  c.setUndoMark("fiscal-kept", token);
  for (const auto& other : store->watches) {
    for (auto it = other->values.begin(); it != other->values.end();) {
      if (it->second.token == current) {
        it->second.token = token;
        ++it;
      } else {
        it = other->values.erase(it);
      }
    }
  }
  KeptEntry& kept = state->values[key];
  kept = KeptEntry{};
  kept.value = std::move(value);
  kept.token = token;
  kept.dataVersion = startedAt.dataVersion;
  kept.noted = startedAt.noted;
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
