// Hand-run timings of the original business workspace on the offscreen platform at 1280 x 720:
// a page of 50 cards (49 unpaid waters and a paid sale with its cash refund), a flag change
// (the controller busy on, then off) rendered and repainted, which must stay within a frame of
// 16 ms, and a new snapshot's rebuild of every card. Median and 95th percentile, and the share of
// each that the text lookups of one such render take (the same lookups timed on their own).
#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_business_workspace.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_workspace_harness.h"
#include "tests/support/original_business/original_workspace_fixtures.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kRuns = 40;

// The sale O-1 refunded in cash, and 49 waters besides.
struct BenchJournal : OriginalUndeliveredRefundJournal {
  BenchJournal() {
    std::vector<JournalOrderShape> shapes;
    for (int n = 2; n <= 50; ++n)
      shapes.push_back(JournalOrderShape::numbered("W-" + std::to_string(n)));
    f.createOrders(shapes);
  }
};

using BenchWorld = ControllerOver<BenchJournal>;

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The texts one workspace render looks up, and those of one card's build.
const char* const kWorkspaceKeys[] = {"title",
                                      "refresh",
                                      "scope",
                                      "archive_check",
                                      "archive_title",
                                      "delivery_pending",
                                      "context",
                                      "close_shift",
                                      "open",
                                      "synced",
                                      "handover",
                                      "archive_handover_pending",
                                      "menu",
                                      "selection",
                                      "new_order",
                                      "empty",
                                      "local_records",
                                      "unpaid",
                                      "record_review",
                                      "record_hint",
                                      "page_changed",
                                      "page_failure",
                                      "all_records",
                                      "unpaid",
                                      "delivery_filter",
                                      "previous_page",
                                      "page",
                                      "next_page"};
const char* const kCardKeys[] = {"unpaid",        "waiting", "synced", "add_items", "void_items",
                                 "cancel_unpaid", "ready",   "refund", "pickup",    "cash"};

double lookupMillis(int cards) {
  const auto start = std::chrono::steady_clock::now();
  for (const char* key : kWorkspaceKeys) originalBusinessText("en", QString::fromLatin1(key));
  posT("en", "common.close");
  for (int c = 0; c < cards; ++c) {
    for (const char* key : kCardKeys) originalBusinessText("en", QString::fromLatin1(key));
    posT("en", "cashier.discount");
    posT("en", "cashier.gift");
  }
  return millisSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  BenchWorld w;
  WorkspaceHarness<BenchWorld> h(w);
  OriginalBusinessWorkspace* workspace = h.open(QStringLiteral("en"), QSize(1280, 720));
  if (workspace->cards().size() != 50) {
    std::fprintf(stderr, "the page shows %lld cards, not 50\n",
                 static_cast<long long>(workspace->cards().size()));
    return 1;
  }
  std::printf("original_workspace_bench: %d runs each, 50 cards, 1280 x 720, offscreen\n", kRuns);

  // Busy on: the state moves flags only, the same cards are shown and enabled anew. Busy off
  // comes with the command's new snapshot, and so with a rebuild.
  std::vector<double> flagMillis;
  std::vector<double> afterMillis;
  const int flagsBefore = workspace->flagUpdates();
  for (int run = 0; run < kRuns; ++run) {
    const auto gate = std::make_shared<ActGate>();
    auto start = std::chrono::steady_clock::now();
    auto running = h.controller()->command(held(gate));
    workspace->repaint();
    flagMillis.push_back(millisSince(start));
    start = std::chrono::steady_clock::now();
    gate->release();
    awaitTask(std::move(running));
    QApplication::processEvents();
    workspace->repaint();
    afterMillis.push_back(millisSince(start));
  }
  pos::bench::report("flag change (busy on), repainted", flagMillis);
  pos::bench::report("command's end (busy off, new snapshot)", afterMillis);
  if (workspace->flagUpdates() - flagsBefore < kRuns) {
    std::fprintf(stderr, "busy did not move the flags alone\n");
    return 1;
  }

  // A new snapshot (a refresh reads the page again): every card takes its new view.
  std::vector<double> rebuildMillis;
  const int rebuildsBefore = workspace->cardRebuilds();
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    awaitTask(h.controller()->refresh());
    QApplication::processEvents();
    workspace->repaint();
    rebuildMillis.push_back(millisSince(start));
  }
  pos::bench::report("refresh with a new snapshot, 50 cards rebuilt", rebuildMillis);
  if (workspace->cardRebuilds() - rebuildsBefore < kRuns) {
    std::fprintf(stderr, "a refresh did not rebuild the cards\n");
    return 1;
  }

  // The same refresh of a controller without the workspace: what the rebuild of the cards adds.
  h.close();
  w.open();
  std::vector<double> bareMillis;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    awaitTask(w.controller->refresh());
    bareMillis.push_back(millisSince(start));
  }
  pos::bench::report("the same refresh without the workspace", bareMillis);
  std::printf("  the cards' rebuild: %.3f ms of the refresh's median\n",
              pos::bench::median(rebuildMillis) - pos::bench::median(bareMillis));

  std::vector<double> flagLookups;
  std::vector<double> rebuildLookups;
  for (int run = 0; run < kRuns; ++run) {
    flagLookups.push_back(lookupMillis(0));
    rebuildLookups.push_back(lookupMillis(50));
  }
  const double flag = pos::bench::median(flagMillis);
  const double rebuild = pos::bench::median(rebuildMillis) - pos::bench::median(bareMillis);
  std::printf("  text lookups of a flag change: %.3f ms, %.1f %% of it\n",
              pos::bench::median(flagLookups), 100 * pos::bench::median(flagLookups) / flag);
  std::printf("  text lookups of a rebuild: %.3f ms, %.1f %% of the cards' rebuild\n",
              pos::bench::median(rebuildLookups),
              100 * pos::bench::median(rebuildLookups) / rebuild);
  std::printf("  flag change within a 16 ms frame: %s\n",
              pos::bench::percentile(flagMillis, 0.95) <= 16 ? "yes" : "no");
  return 0;
}
