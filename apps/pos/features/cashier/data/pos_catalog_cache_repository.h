// The catalogue cache: the newest menus and tables answer of every catalogue context.
#pragma once

#include <QCoroTask>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/data/pos_catalog_cache_entry.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_store.h"

namespace pos {

class POSCatalogCacheRepository {
 public:
  explicit POSCatalogCacheRepository(std::shared_ptr<POSCatalogCacheStore> store);

  // The entry of that context, or nothing: an absent, damaged, older-form or other context's
  // entry, or one without a positive version and a context key, counts as none. A failure of
  // the store's read throws. Decoding runs on a worker thread.
  QCoro::Task<std::optional<POSCatalogCacheEntry>> load(POSCatalogCacheContext context);

  // Stores the answers when the menus carry a positive "catalog_version" and a non-empty
  // "context_key"; otherwise writes nothing and an older entry stays. `mapped` is the menus as
  // buildCatalogFromApi maps them with an empty fallback currency; without it they are mapped
  // here. Throws PosFormatError when those keys (or "next_revalidate_at") are of another JSON
  // type or the menus do not map, and a failure of the store's write.
  QCoro::Task<> save(POSCatalogCacheContext context,
                     std::shared_ptr<const nlohmann::ordered_json> menus,
                     std::shared_ptr<const nlohmann::ordered_json> tables,
                     std::shared_ptr<const CashierCatalog> mapped = nullptr);
  // Stores an entry under its own context, on the same terms.
  QCoro::Task<> save(POSCatalogCacheEntry entry);

 private:
  QCoro::Task<> write(POSCatalogCacheEntry entry,
                      std::shared_ptr<const nlohmann::ordered_json> menus);

  std::shared_ptr<POSCatalogCacheStore> store_;
};

// The application's repository over the file store in the application-support folder, made
// on first use. Throws PosStateError when that store cannot be made.
std::shared_ptr<POSCatalogCacheRepository> posCatalogCacheRepositoryProvider();

}  // namespace pos
