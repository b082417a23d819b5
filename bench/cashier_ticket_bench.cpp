// Hand-run timings of the cashier engine: a tap on a menu item up to the published state (a
// merging add, an appending add and an increment) with a 2,000-item catalogue and a ticket of
// 200 and of 500 lines, the menu item of each of 500 lines in a 20,000-item menu (what the
// ticket panel asks on every render of a loaded order), and encodeSubmissionDraft of 500 lines.
// The repaint after a tap is the workspace's; the engine's part should stay well under 1 ms.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/domain/submission_draft.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "bench/bench_cashier_session.h"

namespace {

using namespace pos;

constexpr int kCatalogItems = 2000;
constexpr int kRuns = 400;

// Every third item has a size to choose, every twentieth a combo.
MenuItem benchItem(int n) { return bench::benchMenuItem(n); }

ItemConfiguration benchConfiguration(int n) {
  ItemConfiguration configuration;
  if (n % 3 == 0)
    configuration.specs = {{10, 100 + n % 3, QStringLiteral("Large"), 150, 1},
                           {11, 200, QStringLiteral("Extra cheese"), 80, 2}};
  if (n % 20 == 0) {
    TicketComboSelection main;
    main.comboGroupId = 5;
    main.comboOptionId = 501;
    main.componentMenuItemId = 70;
    main.groupName = QStringLiteral("Main");
    main.name = QStringLiteral("Burger");
    main.priceDeltaMinor = 120;
    main.componentQuantity = 0.5;
    configuration.comboSelections = {main};
  }
  return configuration;
}

struct Figures {
  double median;
  double p99;
};

Figures measure(const std::function<void()>& setup, const std::function<void()>& run) {
  std::vector<double> micros;
  micros.reserve(kRuns);
  QElapsedTimer timer;
  for (int i = 0; i < kRuns; ++i) {
    if (setup) setup();
    timer.start();
    run();
    micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

void report(const char* what, int lines, Figures f) {
  std::printf("%-34s %4d lines   median %8.1f us   p99 %8.1f us\n", what, lines, f.median, f.p99);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  pos::bench::BenchCashierSession cashierBench([](PosSessionControllerOptions& options) {
    options.apiOptions.keyFactory = [](const QString& op) { return "pos-" + op + "-bench"; };
  });
  if (!cashierBench.ready()) return 1;
  CashierController& cashier = cashierBench.cashier();
  int published = 0;
  QObject::connect(&cashier, &CashierController::changed, [&] { ++published; });

  CashierCatalog catalog;
  catalog.currency = QStringLiteral("EUR");
  catalog.categories.push_back({QStringLiteral("__all__"), QStringLiteral("All")});
  for (int n = 0; n < kCatalogItems; ++n) catalog.items.push_back(benchItem(n));
  cashier.publish(CashierCatalogRefreshState::catalogState(catalog, cashier.state()));

  std::printf("cashier_ticket_bench: %d catalogue items, %d runs each\n", kCatalogItems, kRuns);
  for (const int lines : {200, 500}) {
    cashier.publish(
        cashier.state().copyWith({.lines = TicketLines(), .clearSelectedLineId = true}));
    for (int n = 0; n < lines; ++n)
      cashier.addConfiguredItem(catalog.items[n], benchConfiguration(n));
    if (cashier.state().lines.size() != lines) return 1;

    // The ticket's middle line again: the key of every earlier candidate is looked at.
    const int middle = lines / 2;
    report("merging add", lines, measure(nullptr, [&] {
             cashier.addConfiguredItem(catalog.items[middle], benchConfiguration(middle));
           }));
    // An item not on the ticket: every line is compared, then one line is appended.
    const int fresh = kCatalogItems - 1;
    report("appending add", lines,
           measure([&] { cashier.removeLine(catalog.items[fresh].id); },
                   [&] { cashier.addConfiguredItem(catalog.items[fresh], {}); }));
    cashier.removeLine(catalog.items[fresh].id);
    const QString lastId = cashier.state().lines[lines - 1].id;
    report("increment", lines, measure(nullptr, [&] { cashier.incrementLine(lastId); }));
  }

  // The ticket panel asks for each submitted line's menu item on every render: the 500 lines
  // against a 20,000-item menu.
  CashierCatalog large = catalog;
  for (int n = kCatalogItems; n < 20000; ++n) large.items.push_back(benchItem(n));
  cashier.publish(CashierCatalogRefreshState::catalogState(large, cashier.state()));
  const TicketLines ticket = cashier.state().lines;
  int found = 0;
  report("menu item of every line, 20000 items", int(ticket.size()), measure(nullptr, [&] {
           for (const TicketLine& line : ticket) found += cashier.repeatMenuItem(line) ? 1 : 0;
         }));
  if (found == 0) return 1;

  const CashierState state = cashier.state();
  report("encodeSubmissionDraft", int(state.lines.size()),
         measure(nullptr, [&] { (void)encodeSubmissionDraft(state); }));
  std::string text;
  report("encodeSubmissionDraft + JSON text", int(state.lines.size()),
         measure(nullptr, [&] { text = posCompactJson(encodeSubmissionDraft(state)); }));
  std::printf("draft text of %lld lines: %zu bytes; %d states published\n",
              static_cast<long long>(state.lines.size()), text.size(), published);
  return 0;
}
