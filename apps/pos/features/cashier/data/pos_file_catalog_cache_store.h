// The catalogue cache's own store: one file per key in a cache folder, named by the key's
// SHA-256, replaced atomically and read and written on a worker thread. One context's menus
// are megabytes, too much for the preferences file that is rewritten at every change.
#pragma once

#include <QThreadPool>
#include <memory>

#include "apps/pos/features/cashier/data/pos_catalog_cache_store.h"

namespace pos {

class PosFileCatalogCacheStore : public POSCatalogCacheStore {
 public:
  // Over `folder`, made when missing. Throws PosStateError when it cannot be made.
  explicit PosFileCatalogCacheStore(QString folder);
  ~PosFileCatalogCacheStore() override;

  // The terminal's store: "catalog_cache" in the application-support folder.
  // Throws PosStateError when that folder cannot be made.
  static std::shared_ptr<PosFileCatalogCacheStore> open();

  // A file that is not a whole value written by this store (cut short, altered, another
  // key's) reads as nothing; it is replaced by the next write.
  QCoro::Task<std::optional<QByteArray>> read(QString key) override;
  QCoro::Task<> write(QString key, QByteArray value) override;

  // The file that holds `key`.
  QString filePath(const QString& key) const;

 private:
  QString folder_;
  // One worker keeps the writes of a key in their order.
  std::unique_ptr<QThreadPool> worker_;
};

}  // namespace pos
