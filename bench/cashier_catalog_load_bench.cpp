// Hand-run timings of the cashier's catalogue loading against the service double on 127.0.0.1,
// for a generated menu of 2,000 and of 20,000 items: a start up to the first cached menu on
// screen (cache read, mapping of the tables, apply; the network held back; goal < 200 ms at
// 20,000 items), its three steps apart with the cache file's checked read, a live load up to
// the applied catalogue with an empty cache, and the cache save. Also the bytes that the
// forced revalidation downloads per hour for a 2,000-item menu.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/data/pos_catalog_cache_repository.h"
#include "apps/pos/features/cashier/data/pos_file_catalog_cache_store.h"
#include "apps/pos/features/cashier/domain/cashier_catalog.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tests/apps/pos/features/auth/application/session_test_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using namespace pos;
using Json = nlohmann::ordered_json;

constexpr int kRuns = 5;

double medianMs(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Bench {
  test::SessionHome home;
  std::unique_ptr<PosSessionController> session;
  int folders = 0;

  bool start() {
    home.savePairing(true);
    session = home.start();
    return test::SessionHome::settle(*session) &&
           session->state().phase == PosSessionPhase::authenticated;
  }

  std::shared_ptr<POSCatalogCacheRepository> newCache() {
    return std::make_shared<POSCatalogCacheRepository>(std::make_shared<PosFileCatalogCacheStore>(
        home.home.filePath(QStringLiteral("cache%1").arg(++folders))));
  }

  // Milliseconds from building a controller to a ready catalogue.
  double timeToReady(const std::shared_ptr<POSCatalogCacheRepository>& cache) {
    CashierControllerOptions options;
    options.session = session.get();
    options.preferences = home.prefs;
    options.catalogCache = cache;
    QElapsedTimer timer;
    timer.start();
    CashierController cashier(std::move(options));
    if (!pos::test::waitUntil([&] { return cashier.state().catalogStatus == CatalogStatus::ready; },
                              60000))
      return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // Let the load finish (and save) before the controller goes.
    home.service.releaseHeld();
    test::awaitTask(cashier.catalogRefresh().loadCatalog());
    return ms;
  }
};

void run(Bench& bench, int items) {
  PosServiceDouble& service = bench.home.service;
  service.useGeneratedMenu(items);
  const QString path = QStringLiteral("/v2/pos/restaurants/%1/catalog-snapshot")
                           .arg(PosServiceDouble::kRestaurantId);

  std::vector<double> live;
  std::shared_ptr<POSCatalogCacheRepository> primed;
  for (int i = 0; i < kRuns; ++i) {
    primed = bench.newCache();
    live.push_back(bench.timeToReady(primed));
  }
  std::vector<double> cached;
  for (int i = 0; i < kRuns; ++i) {
    service.scriptFault("GET", path, PosDoubleFault::hold());
    cached.push_back(bench.timeToReady(primed));
  }

  const POSCatalogCacheContext context{PosServiceDouble::kRestaurantId, QStringLiteral("zh-CN"),
                                       QStringLiteral("dine_in"), 0};
  std::vector<double> file, read, map, apply, save;
  const auto store = std::make_shared<PosFileCatalogCacheStore>(
      bench.home.home.filePath(QStringLiteral("cache%1").arg(bench.folders)));
  qsizetype bytes = 0;
  std::optional<POSCatalogCacheEntry> entry;
  QElapsedTimer timer;
  for (int i = 0; i < kRuns; ++i) {
    timer.start();
    bytes = test::awaitTask(store->read(context.cacheKey())).value_or(QByteArray()).size();
    file.push_back(double(timer.nsecsElapsed()) / 1e6);
    timer.start();
    entry = test::awaitTask(primed->load(context));
    read.push_back(double(timer.nsecsElapsed()) / 1e6);
    if (!entry) return;
    timer.start();
    const CashierCatalog catalog =
        cashierCatalogWithTables(*entry->mappedMenus, QStringLiteral("EUR"), *entry->tables);
    map.push_back(double(timer.nsecsElapsed()) / 1e6);
    timer.start();
    const CashierState state = CashierCatalogRefreshState::catalogState(
        catalog, CashierState::initial(QStringLiteral("zh-CN")));
    apply.push_back(double(timer.nsecsElapsed()) / 1e6);
    timer.start();
    test::awaitTask(primed->save(*entry));
    save.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  std::printf("%6d items: start to cached menu %8.1f ms (read %7.1f, map %7.1f, apply %6.1f)\n",
              items, medianMs(cached), medianMs(read), medianMs(map), medianMs(apply));
  std::printf("              live load, empty cache %8.1f ms; cache save %7.1f ms\n",
              medianMs(live), medianMs(save));
  std::printf("              cache file %.1f MB, its checked read %.1f ms\n", double(bytes) / 1e6,
              medianMs(file));

  if (items == 2000) {
    // The revalidation downloads snapshot, tables and menus every 5..30 s (the double says 20).
    const std::shared_ptr<const PosApiClient> client = bench.session->apiClient();
    const std::string menus =
        test::awaitTask(client->listMenus(PosServiceDouble::kRestaurantId, 0,
                                          QStringLiteral("zh-CN"), QStringLiteral("dine_in")))
            .dump();
    const std::string tables = entry->tables->dump();
    const double perLoad = double(menus.size() + tables.size());
    std::printf("              menus answer %zu bytes, tables %zu bytes\n", menus.size(),
                tables.size());
    for (const int seconds : {5, 20, 30})
      std::printf("              forced revalidation every %2d s: %.1f MB per hour\n", seconds,
                  perLoad * (3600.0 / seconds) / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Bench bench;
  if (!bench.start()) {
    std::fprintf(stderr, "the session did not sign in against the double\n");
    return 1;
  }
  std::printf("cashier_catalog_load_bench: median of %d runs\n", kRuns);
  for (const int items : {2000, 20000}) run(bench, items);
  return 0;
}
