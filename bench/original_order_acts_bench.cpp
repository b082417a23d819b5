// Hand-run timings of the workspace's order acts through the controller and the runtime over a
// real file: journals of about 10^4 and 10^5 records (other sizes may be given as arguments), the
// employee's open shift holding every order under a grant renewed every 5 * 10^4 rows, the fiscal
// core double answering at once. After a start (a new runtime, whose first walks of the chain
// and the history start with it) it times the first discount, then creations of a one-water
// order and additions of a water to the newest order (five each: median and p95), and last the
// shift's first closing, which proves the whole journal. The growth between the sizes is printed
// beside each figure.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/bench_wait.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_day_fill.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kOrderActRuns = 5;
// Rows one grant covers before the next working day's is taken: a grant lasts a day, and an
// order recorded after its grant's end is rightly refused by the workspace's read.
constexpr int kOrderActGrantRows = 50000;

struct OrderActFigures {
  double start = 0;
  double firstDiscount = 0;
  double create = 0;
  double add = 0;
  double firstClose = 0;
};

template <typename Call>
double orderActOnce(const char* what, Call call) {
  return pos::bench::timedMedian(what, 1, call);
}

const MenuItem& orderActWater(ControllerWorld& w) {
  for (const MenuItem& item : w.state().catalog->items) {
    if (item.menuItemId == 4) return item;
  }
  std::fprintf(stderr, "no water on the menu\n");
  std::exit(1);
}

OriginalBusinessOrderView orderActNewest(ControllerWorld& w) {
  return w.state().snapshot->views().front();
}

double orderActSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the state says beside its flags: the failure and why the runtime could not be read.
void orderActPrintState(ControllerWorld& w) {
  const OriginalBusinessState& s = w.state();
  std::printf("state: loading %d, blocked %d, snapshot %d, catalogue %d, failure %d\n", s.loading,
              s.recoveryBlocked, s.snapshot != nullptr, s.catalog != nullptr,
              s.failure ? static_cast<int>(*s.failure) : -1);
  try {
    if (w.source && !w.source->opening()) w.source->read();
  } catch (const std::exception& e) {
    std::printf("the runtime's failure: %s\n", e.what());
  }
}

// As the world's open, but waiting up to an hour rather than two minutes: a slow first refresh
// is timed rather than cut short and taken for a blocked one.
void orderActOpen(ControllerWorld& w, const ControllerSetup& setup) {
  const auto start = std::chrono::steady_clock::now();
  pos::bench::perfControl("enable");
  w.openSource(setup);
  OriginalBusinessController::Options options;
  options.runtime = w.source.get();
  if (setup.catalogContext) options.catalog = &w.catalog;
  if (setup.client) options.client = w.clientRead();
  options.session = w.sessionRead();
  options.managerCheck = setup.managerCheck;
  w.controller = std::make_unique<OriginalBusinessController>(std::move(options));
  if (!pos::bench::waitUntil([&] { return !w.controller->state().loading; }, 3600 * 1000)) {
    std::printf("the first refresh had not ended after %.1f s\n", orderActSince(start));
  } else {
    std::printf("the first refresh ended after %.1f s\n", orderActSince(start));
  }
  pos::bench::perfControl("disable");
  orderActPrintState(w);
}

// Each read of the refresh on its own, so that a blocked one says which read refused and why.
void orderActPrintRefusals(ControllerWorld& w) {
  std::shared_ptr<OriginalBusinessRuntime> runtime;
  try {
    runtime = w.source->read();
  } catch (const std::exception& e) {
    std::printf("runtime: %s\n", e.what());
    return;
  }
  if (!runtime) return;
  const auto step = [](const char* what, auto call) {
    const auto start = std::chrono::steady_clock::now();
    try {
      call();
      std::printf("%s: ran in %.1f s\n", what, orderActSince(start));
    } catch (const std::exception& e) {
      std::printf("%s: refused after %.1f s: %s\n", what, orderActSince(start), e.what());
    } catch (...) {
      std::printf("%s: refused after %.1f s\n", what, orderActSince(start));
    }
  };
  step("snapshot", [&] { awaitTask(runtime->readSnapshot()); });
  step("handover status", [&] { awaitTask(runtime->readCloudHandoverStatus()); });
  step("catalogue", [&] { awaitTask(runtime->loadCatalog(w.catalog.context())); });
  step("online barrier", [&] { awaitTask(runtime->ensureOnlineClear()); });
}

void orderActRequire(bool ran, const char* what) {
  if (ran) return;
  std::fprintf(stderr, "%s did not run\n", what);
  std::exit(1);
}

OrderActFigures orderActRun(int records) {
  ControllerWorld w;
  w.journal.world().core->keepCallArguments = false;
  std::vector<JournalOrderShape> shapes;
  for (int n = 1; n < records; ++n) {
    JournalOrderShape shape = JournalOrderShape::numbered("O-" + std::to_string(n));
    shape.items = Json::array({ordersLine("L1", 4, 1)});
    shapes.push_back(std::move(shape));
  }
  const auto filling = std::chrono::steady_clock::now();
  // The fill's rows are a second apart: 10^5 of them take more than a day.
  int day = 0;
  for (size_t from = 0; from < shapes.size(); from += kOrderActGrantRows) {
    if (from > 0) {
      w.journal.world().core->clock().advance(1000);
      renewGrant(w.journal, ++day, mutationJournalMillis(w.journal.orders.sequence() + 1));
    }
    const size_t to = std::min(shapes.size(), from + kOrderActGrantRows);
    w.journal.createOrders(
        std::vector<JournalOrderShape>(shapes.begin() + from, shapes.begin() + to));
  }
  w.journal.world().core->clock().advance(60000);
  std::printf("-- %d records (filled in %.1f s)\n", records, orderActSince(filling));

  OrderActFigures figures;
  ControllerSetup setup;
  setup.shape.pricingPolicy = FiscalCashierPricingPolicy(Json::object());
  figures.start = orderActOnce("start: the first refresh", [&] { orderActOpen(w, setup); });
  if (!w.state().snapshot || w.state().recoveryBlocked || !w.state().catalog) {
    // Printed, then read once more: the figures after it are those of a second refresh.
    std::printf("the first refresh ended blocked (snapshot %d, catalogue %d); refreshing again\n",
                w.state().snapshot != nullptr, w.state().catalog != nullptr);
    orderActPrintRefusals(w);
    orderActOnce("start: the second refresh", [&] { awaitTask(w.controller->refresh()); });
    orderActRequire(w.state().snapshot && !w.state().recoveryBlocked && w.state().catalog,
                    "the second refresh");
  }
  figures.firstDiscount = orderActOnce("the first discount after a start", [&] {
    orderActRequire(awaitTask(w.controller->discountOrder(
                        orderActNewest(w),
                        OriginalOrderDiscountSelection(QStringLiteral("fixed"), 1, 0, std::nullopt),
                        QStringLiteral("Guest request"), w.controller->revision())),
                    "discount");
  });
  figures.create = pos::bench::timedMedian("create a one-water order", kOrderActRuns, [&] {
    w.journal.world().core->clock().advance(1000);
    w.controller->add(orderActWater(w), {});
    orderActRequire(awaitTask(w.controller->createOrder()), "createOrder");
  });
  figures.add = pos::bench::timedMedian("add a water to the newest order", kOrderActRuns, [&] {
    w.journal.world().core->clock().advance(1000);
    w.controller->add(orderActWater(w), {});
    orderActRequire(awaitTask(w.controller->addItems(orderActNewest(w))), "addItems");
  });
  w.journal.world().core->clock().advance(1000);
  figures.firstClose = orderActOnce("the shift's first closing", [&] {
    orderActRequire(awaitTask(w.controller->closeShift(5000)), "closeShift");
  });
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> sizes{10000, 100000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  }
  std::vector<OrderActFigures> all;
  for (const int records : sizes) all.push_back(orderActRun(records));
  const OrderActFigures& base = all.front();
  for (size_t i = 1; i < all.size(); ++i) {
    const OrderActFigures& f = all[i];
    std::printf(
        "growth %d -> %d records: start %.1fx, first discount %.1fx, create %.1fx, "
        "add %.1fx, first close %.1fx\n",
        sizes.front(), sizes[i], f.start / base.start, f.firstDiscount / base.firstDiscount,
        f.create / base.create, f.add / base.add, f.firstClose / base.firstClose);
  }
  return 0;
}
