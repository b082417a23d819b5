/*
 * Moves the last catalogue answer of a context between its callers and a byte store, under one key
 * per context. Loading reads the bytes first and decodes them on a pool thread; saving checks
 * version and context key, encodes on a pool thread and only then writes. Both ways of saving meet
 * in write, which turns an encoding failure brought back from the worker into an exception. Bytes
 * that cannot be used count as no entry, while a failure of the store reaches the caller.
 */
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/features/cashier/domain/cashier_json.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;
using J = CashierJson;

// Anything that does not decode into an entry of this very context is no entry.
std::optional<POSCatalogCacheEntry> decodeEntry(const QByteArray& bytes,
                                                const POSCatalogCacheContext& context) {
  // A throw while decoding ends here as well, so damaged bytes cost the caller a fresh fetch and
  // not an exception out of the future.
  try {
    std::optional<POSCatalogCacheEntry> entry = POSCatalogCacheEntry::decode(bytes);
    // The frame carries its own context, which has to equal the one asked for: a frame of area 0
    // found under the key of area 3 is dropped.
    if (!entry || entry->context() != context || entry->catalogVersion <= 0 ||
        entry->contextKey.isEmpty())
      return std::nullopt;
    return entry;
  } catch (...) {
    return std::nullopt;
  }
}

// The worker's result: bytes, or a non-empty error that write throws on the awaiting side.
struct Encoded {
  QByteArray text;
  QString error;
};

// Maps the menus when that was not done yet; a menus answer that does not map is not kept.
Encoded encodeEntry(POSCatalogCacheEntry entry, std::shared_ptr<const Json> menus) {
  try {
    // A mapping the caller brought wins. Without menus, as when a whole entry is saved, the entry
    // is encoded as it came.
    if (!entry.mappedMenus && menus)
      entry.mappedMenus = std::make_shared<const CashierCatalog>(
          buildCatalogFromApi(QString(), *menus, Json::object()));
    return {entry.encode(), {}};
  } catch (const std::exception&) {
    return {{}, QStringLiteral("Catalog cache entry could not be encoded")};
  }
}

}  // namespace

POSCatalogCacheRepository::POSCatalogCacheRepository(std::shared_ptr<POSCatalogCacheStore> store)
    : store_(std::move(store)) {}

QCoro::Task<std::optional<POSCatalogCacheEntry>> POSCatalogCacheRepository::load(
    POSCatalogCacheContext context) {
  // The local pointer keeps the store alive while this coroutine is suspended, even if the
  // repository goes meanwhile.
  std::shared_ptr<POSCatalogCacheStore> store = store_;
  const std::optional<QByteArray> text = co_await store->read(context.cacheKey());
  if (!text || text->isEmpty()) co_return std::nullopt;
  auto job = [bytes = *text, context] { return decodeEntry(bytes, context); };
  QFuture<std::optional<POSCatalogCacheEntry>> future = QtConcurrent::run(job);
  co_return co_await future;
}

QCoro::Task<> POSCatalogCacheRepository::save(POSCatalogCacheContext context,
                                              std::shared_ptr<const Json> menus,
                                              std::shared_ptr<const Json> tables,
                                              std::shared_ptr<const CashierCatalog> mapped) {
  static const Json none = Json::object();
  const Json& menusJson = menus ? *menus : none;
  POSCatalogCacheEntry entry;
  entry.restaurantId = context.restaurantId;
  entry.langCode = context.langCode;
  entry.orderType = context.orderType;
  entry.areaId = context.areaId;
  entry.catalogVersion = J::integer(menusJson, "catalog_version");
  entry.contextKey = J::text(menusJson, "context_key");
  if (entry.catalogVersion <= 0 || entry.contextKey.isEmpty()) co_return;
  if (const auto next = J::optionalText(menusJson, "next_revalidate_at"))
    entry.nextRevalidateAt = posParseIso8601(*next);
  entry.mappedMenus = std::move(mapped);
  entry.tables = std::move(tables);
  co_await write(std::move(entry), std::move(menus));
}

QCoro::Task<> POSCatalogCacheRepository::save(POSCatalogCacheEntry entry) {
  if (entry.catalogVersion <= 0 || entry.contextKey.isEmpty()) co_return;
  co_await write(std::move(entry), nullptr);
}

QCoro::Task<> POSCatalogCacheRepository::write(POSCatalogCacheEntry entry,
                                               std::shared_ptr<const Json> menus) {
  // Taken before the entry is moved into the job, which leaves its strings unspecified.
  const QString key = entry.context().cacheKey();
  // The job owns its entry and hands encodeEntry a copy; the catalogue and the tables are shared
  // pointers, so that copy stays cheap.
  auto job = [entry = std::move(entry), menus = std::move(menus)] {
    return encodeEntry(entry, menus);
  };
  QFuture<Encoded> future = QtConcurrent::run(job);
  Encoded encoded = co_await future;
  if (!encoded.error.isEmpty()) throw PosFormatError(encoded.error);
  std::shared_ptr<POSCatalogCacheStore> store = store_;
  co_await store->write(key, std::move(encoded.text));
}

std::shared_ptr<POSCatalogCacheRepository> posCatalogCacheRepositoryProvider() {
  static std::shared_ptr<POSCatalogCacheRepository> repository;
  // When open throws, the pointer stays null and the next call tries again.
  if (!repository)
    repository = std::make_shared<POSCatalogCacheRepository>(PosFileCatalogCacheStore::open());
  return repository;
}

}  // namespace pos
