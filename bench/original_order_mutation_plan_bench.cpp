// Hand-run timings of FiscalOriginalOrderMutationPlan::fromCore on plans just under the 4 MiB
// budget, one filled by the state's roots and one by stock (the state's consumptions and the
// plan's own), and of inventoryConsumptions, which reads the whole text again on every call.
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "bench/bench_stats.h"
#include "bench/original_order_mutation_bench_state.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kPlanRuns = 15;
// Room left under the budget for the digits that grow with the counts.
constexpr qint64 kPlanTarget = pos::kFiscalOrderMutationBudget - 16384;

// Items added at revision 257 of `state`, consuming `consumptions` single portions.
std::string planText(const Json& state, int consumptions) {
  Json consumed = Json::array();
  for (int i = 0; i < consumptions; ++i) {
    consumed.push_back(Json{{"allocation_no", pos::bench::allocationNo(i % 256)}, {"quantity", 1}});
  }
  const Json command{{"version", 1},
                     {"operation_key", "op-257"},
                     {"operation_type", "order.add_items"},
                     {"expected_revision", 256},
                     {"expected_content_sha256", std::string(64, 'c')}};
  return pos::fiscalOrderedJsonUtf8(Json{
      {"version", 1},
      {"operation_key", "op-257"},
      {"operation_type", "order.add_items"},
      {"authorization_fingerprint", std::string(64, 'b')},
      {"command", command},
      {"before_revision", 256},
      {"before_content_sha256", std::string(64, 'c')},
      {"after_revision", 257},
      {"after_content_sha256",
       pos::fiscalUtf8(pos::fiscalSnapshotFingerprint(state, pos::kFiscalOrderMutationBudget))},
      {"state", state},
      {"inventory_consumptions", std::move(consumed)},
      {"inventory_releases", Json::array()}});
}

// The plan of `build(n)` with the largest n under the target, found from the sizes at two
// small counts (the size grows linearly in n).
std::string filledPlan(const std::function<std::string(int)>& build) {
  const double small = static_cast<double>(build(1000).size());
  const double perEntry = (static_cast<double>(build(2000).size()) - small) / 1000;
  int n = 1000 + static_cast<int>((static_cast<double>(kPlanTarget) - small) / perEntry);
  std::string text = build(n);
  while (static_cast<qint64>(text.size()) > kPlanTarget) text = build(n -= 16);
  std::printf("  %d entries\n", n);
  return text;
}

void measurePlan(const char* name, const std::string& utf8) {
  const QString text = QString::fromStdString(utf8);
  std::printf("%s: %.3f MiB\n", name, static_cast<double>(utf8.size()) / (1 << 20));
  pos::bench::timedMedian("  fromCore", kPlanRuns, [&] {
    try {
      if (pos::FiscalOriginalOrderMutationPlan::fromCore(text).planText().isEmpty()) {
        std::printf("bad plan\n");
      }
    } catch (const pos::PosError& error) {
      std::printf("  refused: %s\n", qPrintable(error.message()));
    }
  });
  pos::bench::timedMedian("  one parse of the text", kPlanRuns, [&] {
    if (!pos::readFiscalJson(text).is_object()) std::printf("bad text\n");
  });
  const pos::FiscalOriginalOrderMutationPlan plan =
      pos::FiscalOriginalOrderMutationPlan::fromCore(text);
  pos::bench::timedMedian("  inventoryConsumptions", kPlanRuns, [&] {
    if (plan.inventoryConsumptions().empty()) std::printf("no consumptions\n");
  });
}

}  // namespace

int main() {
  std::printf("order mutation plan, budget 4 MiB\n");
  std::printf(
      "full passes in fromCore: over the plan text 2 (its UTF-8 form, the parse); over the\n"
      "state 3 (its canonical write, its SHA-256, the state's parse of that text), then one walk\n"
      "of the checks over the decoded plan and one over the state; inventoryConsumptions: 2 over\n"
      "the plan text (its UTF-8 form, the parse) on every call\n");
  measurePlan("filled by roots", filledPlan([](int roots) {
                return planText(pos::bench::benchState(roots, 256, 256), 256);
              }));
  measurePlan("filled by stock", filledPlan([](int consumptions) {
                return planText(pos::bench::benchState(100, consumptions / 2, 100),
                                consumptions - consumptions / 2);
              }));
  return 0;
}
