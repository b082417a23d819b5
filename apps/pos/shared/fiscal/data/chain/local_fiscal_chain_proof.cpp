#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain_proof.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>

#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"

namespace pos {
namespace {

// A proof as kept: the token is the connection's undo mark written with it, so an undo
// of the transaction or savepoint that kept it brings another value back.
struct KeptChainProof {
  FiscalChainProof proof;
  qint64 token = 0;
  qint64 dataVersion = 0;
  qint64 rewrites = 0;
  qint64 noted = 0;
};

// What one connection keeps. Its life is the connection's: SQLite drops it with the functions
// the watch triggers call when the connection closes.
struct ChainProofStore {
  qint64 rewrites = 0;        // records deleted or changed in a column the audit reads
  std::vector<qint64> noted;  // rowids whose storage receipt changed, oldest first
  qint64 notedBase = 0;       // the count of the entries dropped from the front
  qint64 tokens = 0;
  QHash<QString, KeptChainProof> proofs;  // by installation number
};

// Receipts noted beyond this many are dropped from the front; an older proof then walks whole.
constexpr size_t kChainNotedLimit = 4096;

std::mutex chainStoresMutex;
std::unordered_map<sqlite3*, ChainProofStore*> chainStores;

ChainProofStore* chainStoreIn(sqlite3_context* context) {
  return static_cast<ChainProofStore*>(sqlite3_user_data(context));
}

void chainRewritten(sqlite3_context* context, int, sqlite3_value**) {
  chainStoreIn(context)->rewrites += 1;
}

void chainReceiptNoted(sqlite3_context* context, int, sqlite3_value** argv) {
  ChainProofStore* store = chainStoreIn(context);
  store->noted.push_back(sqlite3_value_int64(argv[0]));
  if (store->noted.size() > kChainNotedLimit) {
    const size_t dropped = kChainNotedLimit / 2;
    store->noted.erase(store->noted.begin(), store->noted.begin() + static_cast<long>(dropped));
    store->notedBase += static_cast<qint64>(dropped);
  }
}

void chainStoreDropped(void* data) {
  auto* store = static_cast<ChainProofStore*>(data);
  {
    const std::lock_guard<std::mutex> lock(chainStoresMutex);
    for (auto it = chainStores.begin(); it != chainStores.end(); ++it) {
      if (it->second == store) {
        chainStores.erase(it);
        break;
      }
    }
  }
  delete store;
}

ChainProofStore* chainStoreOf(PosSqlConnection& c, bool create) {
  sqlite3* db = c.handle();
  {
    const std::lock_guard<std::mutex> lock(chainStoresMutex);
    const auto found = chainStores.find(db);
    if (found != chainStores.end()) return found->second;
  }
  if (!create) return nullptr;
  auto* store = new ChainProofStore;
  if (sqlite3_create_function_v2(db, "pos_fiscal_chain_noted", 1, SQLITE_UTF8, store,
                                 chainReceiptNoted, nullptr, nullptr, nullptr) != SQLITE_OK) {
    delete store;
    return nullptr;
  }
  {
    const std::lock_guard<std::mutex> lock(chainStoresMutex);
    chainStores[db] = store;
  }
  // From here SQLite owns the store: it goes when the connection closes.
  if (sqlite3_create_function_v2(db, "pos_fiscal_chain_rewritten", 0, SQLITE_UTF8, store,
                                 chainRewritten, nullptr, nullptr,
                                 chainStoreDropped) != SQLITE_OK) {
    return nullptr;
  }
  return store;
}

// The columns an audit reads of a record: all but the sync state and the receipts.
constexpr const char* kChainAuditedColumns[] = {"rowid",
                                                "installation_no",
                                                "operation_key",
                                                "scope_key",
                                                "record_sequence",
                                                "request_fingerprint",
                                                "content_fingerprint",
                                                "source_fact_reference",
                                                "operation",
                                                "issued_identity",
                                                "invoice_number",
                                                "issued_date",
                                                "invoice_issued_at",
                                                "snapshot_json",
                                                "record_xml",
                                                "record_hash",
                                                "previous_hash"};

QString chainChangedCondition() {
  QString condition;
  for (const char* column : kChainAuditedColumns) {
    if (!condition.isEmpty()) condition += QStringLiteral(" OR ");
    condition += QStringLiteral("old.%1 IS NOT new.%1").arg(QLatin1String(column));
  }
  return condition;
}

// The connection's own writes to the records, followed by temporary triggers: an undo of the
// transaction that made them takes them away with the token, so a proof never outlives them.
void watchChainRecords(PosSqlConnection& c) {
  static const QString deleted = QStringLiteral(
      "CREATE TEMP TRIGGER IF NOT EXISTS pos_fiscal_chain_deleted AFTER DELETE ON "
      "main.pos_fiscal_records BEGIN SELECT pos_fiscal_chain_rewritten(); END");
  static const QString changed =
      QStringLiteral(
          "CREATE TEMP TRIGGER IF NOT EXISTS pos_fiscal_chain_changed AFTER UPDATE ON "
          "main.pos_fiscal_records WHEN ") +
      chainChangedCondition() + QStringLiteral(" BEGIN SELECT pos_fiscal_chain_rewritten(); END");
  static const QString receipt = QStringLiteral(
      "CREATE TEMP TRIGGER IF NOT EXISTS pos_fiscal_chain_receipt AFTER UPDATE OF "
      "original_storage_receipt_json ON main.pos_fiscal_records WHEN "
      "old.original_storage_receipt_json IS NOT new.original_storage_receipt_json BEGIN SELECT "
      "pos_fiscal_chain_noted(new.rowid); END");
  c.execute(deleted);
  c.execute(changed);
  c.execute(receipt);
}

qint64 chainPragma(PosSqlConnection& c, const QString& pragma) {
  const auto value = c.scalar(pragma);
  const qint64* number = value ? std::get_if<qint64>(&*value) : nullptr;
  return number ? *number : 0;
}

qint64 chainDataVersion(PosSqlConnection& c) {
  return chainPragma(c, QStringLiteral("PRAGMA data_version"));
}

qint64 chainToken(PosSqlConnection& c) { return c.undoMark("fiscal-chain"); }

// A transaction that reads an older snapshot (deferred) keeps nothing and trusts nothing kept.
bool chainConnectionKeeps(PosSqlConnection& c) {
  return c.isAutocommit() || sqlite3_txn_state(c.handle(), "main") == SQLITE_TXN_WRITE;
}

}  // namespace

FiscalChainEpoch fiscalChainEpoch(PosSqlConnection& c) {
  FiscalChainEpoch epoch;
  if (!chainConnectionKeeps(c)) return epoch;
  ChainProofStore* store = chainStoreOf(c, true);
  if (!store) return epoch;
  watchChainRecords(c);
  epoch.keeps = true;
  epoch.dataVersion = chainDataVersion(c);
  epoch.rewrites = store->rewrites;
  epoch.noted = store->notedBase + static_cast<qint64>(store->noted.size());
  return epoch;
}

std::optional<FiscalKeptChainProof> fiscalKeptChainProof(PosSqlConnection& c,
                                                         const FiscalChainEpoch& epoch,
                                                         const QString& installationNo) {
  if (!epoch.keeps) return std::nullopt;
  ChainProofStore* store = chainStoreOf(c, false);
  if (!store) return std::nullopt;
  const auto found = store->proofs.find(installationNo);
  if (found == store->proofs.end()) return std::nullopt;
  const KeptChainProof& kept = *found;
  if (kept.token != chainToken(c) || kept.dataVersion != epoch.dataVersion ||
      kept.rewrites != epoch.rewrites || kept.noted < store->notedBase) {
    store->proofs.erase(found);
    return std::nullopt;
  }
  FiscalKeptChainProof out{kept.proof, {}};
  for (size_t i = static_cast<size_t>(kept.noted - store->notedBase); i < store->noted.size();
       ++i) {
    out.receiptRows.push_back(store->noted[i]);
  }
  return out;
}

void keepFiscalChainProof(PosSqlConnection& c, const FiscalChainEpoch& startedAt,
                          const QString& installationNo, FiscalChainProof proof) {
  if (!startedAt.keeps || !chainConnectionKeeps(c)) return;
  ChainProofStore* store = chainStoreOf(c, false);
  if (!store) return;
  const qint64 dataVersion = chainDataVersion(c);
  if (dataVersion != startedAt.dataVersion || store->rewrites != startedAt.rewrites) {
    store->proofs.remove(installationNo);
    return;
  }
  // Proofs still standing move to the new token with this one; an undo of what follows takes
  // them all back to walking whole.
  const qint64 current = chainToken(c);
  const qint64 token = ++store->tokens;
  c.setUndoMark("fiscal-chain", token);
  for (auto it = store->proofs.begin(); it != store->proofs.end();) {
    if (it->token == current) {
      it->token = token;
      ++it;
    } else {
      it = store->proofs.erase(it);
    }
  }
  store->proofs.insert(installationNo, KeptChainProof{std::move(proof), token, dataVersion,
                                                      startedAt.rewrites, startedAt.noted});
}

void dropFiscalChainProof(PosSqlConnection& c, const QString& installationNo) {
  ChainProofStore* store = chainStoreOf(c, false);
  if (store) store->proofs.remove(installationNo);
}

}  // namespace pos
