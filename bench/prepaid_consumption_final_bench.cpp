// Hand-run timings of FiscalPrepaidConsumptionFinalSnapshot::multiple with 1,000 actual refunds
// on the fiscal core double's plan of 1,000 advances, the plan's re-verification and the precise
// final financial input included, and of those two on their own. A plan of the full 4 MiB cannot
// go with 1,000 refunds: the request holds every advance and every credit note again and would
// pass its own 4 MiB first, and the re-verification reads the plan's canonical text, so padding
// would not be read.
#include <QCoreApplication>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_final.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_final_fixture.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kFinalRuns = 5;
constexpr int kFinalAdvances = 1000;

// Two paellas and 99 waters (EUR 421.00); 999 advances of EUR 0.36 of water and one of the rest
// of the water and the paellas. The void of every water returns each advance's water.
Json finalBenchAdvances() {
  Json advances = Json::array();
  for (int i = 1; i < kFinalAdvances; ++i) {
    advances.push_back(
        pos::test::adjustmentAdvance(i, Json::array({pos::test::adjustmentWater(36, "0.09")})));
  }
  advances.push_back(pos::test::adjustmentAdvance(
      kFinalAdvances, Json::array({pos::test::adjustmentWater(3636, "9.09"),
                                   pos::test::adjustmentPaella(2500, 227, "2")})));
  return advances;
}

double finalBenchMiB(const QString& text) {
  return static_cast<double>(pos::fiscalUtf8(text).size()) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  pos::test::PreciseFinalFixture fixture;
  fixture.order.selection["items"] =
      Json::array({pos::test::ordersLine("L1", 3, 2), pos::test::ordersLine("L2", 4, 99)});
  fixture.chain = fixture.order.chain();
  fixture.created =
      pos::test::awaitTask(fixture.core.rebuildOfflineOrderMutationState(fixture.chain))
          .contentDigest();
  Json request = fixture.multiRequest(finalBenchAdvances());
  request["mutation"]["command"] = fixture.waterVoid();
  request["mutation"]["command"]["void_lines"][0]["quantity"] = 99;
  // Refunds a second apart from 14:10, so a thousand stay before the completion.
  const pos::test::PreciseFinalCase c = fixture.planned(request);
  Json refunds = c.refunds;
  for (size_t i = 0; i < refunds.size(); ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2025-03-01T14:%02d:%02dZ", 10 + int(i / 60), int(i % 60));
    refunds[i]["occurred_at_utc"] = at;
    refunds[i]["correction_document"]["issued_at"] = at;
  }
  const pos::FiscalInstant completedAt =
      pos::FiscalInstant::utc(253402300799999000);  // 9999-12-31T23:59:59.999Z

  std::printf("prepaid consumption final, %d advances, %zu actual refunds\n", kFinalAdvances,
              refunds.size());
  std::printf("adjustment request %.3f MiB, plan %.3f MiB, actual refunds %.3f MiB\n",
              finalBenchMiB(c.snapshot.encode()), finalBenchMiB(c.plan.encoded()),
              finalBenchMiB(pos::fiscalCanonicalJson(refunds, 1 << 30)));
  std::printf(
      "full passes in multiple: the plan decoder's over the kept plan (see\n"
      "prepaid_adjustment_plan_bench); the adjustment request parsed once; the plan's text\n"
      "parsed once more for its final plan, refund entries and required refund;\n"
      "per actual refund its canonical document and the canonical comparisons of its lines,\n"
      "summaries, address and twelve identity keys; the request written canonically once; the\n"
      "mutation plan parsed and fingerprinted once, the small sources read a few times for the\n"
      "line keys, and the precise input written canonically once\n"
      "the request of both texts fits its 4 MiB, so the refusal is the precise input's: a\n"
      "thousand credit notes cannot fit its 256 KiB\n");
  pos::bench::timedMedian("  multiple", kFinalRuns, [&] {
    try {
      const pos::FiscalPrepaidConsumptionFinalSnapshot snapshot =
          pos::FiscalPrepaidConsumptionFinalSnapshot::multiple(
              refunds, c.snapshot, c.plan, completedAt, pos::test::kPreciseZone);
      std::printf("  accepted: %.3f MiB\n", finalBenchMiB(snapshot.encoded()));
    } catch (const pos::PosError& error) {
      std::printf("  refused: %s\n", qPrintable(error.message()));
    }
  });
  pos::bench::timedMedian("  the plan's re-verification alone", kFinalRuns, [&] {
    if (pos::FiscalPrepaidConsumptionAdjustmentPlan::fromCore(c.plan.encoded(), c.snapshot)
            .encoded()
            .isEmpty()) {
      std::printf("bad plan\n");
    }
  });
  pos::bench::timedMedian("  the precise input alone", kFinalRuns, [&] {
    const pos::FiscalPreciseLineKeyMapping mapping =
        pos::preciseOriginalLineKeys(c.plan.before(), c.plan.after());
    Json values{{"refunds", refunds},
                {"completed_at_utc", "9999-12-31T23:59:59.999Z"},
                {"issue_timezone", "Europe/Madrid"}};
    const std::string text = pos::fiscalCanonicalJsonUtf8(
        pos::preciseFinalFinancialInput(values, pos::readFiscalJson(c.snapshot.encode()), c.plan,
                                        mapping),
        1 << 30);
    std::printf("  precise input %.3f MiB (budget 0.25 MiB)\n",
                static_cast<double>(text.size()) / (1 << 20));
  });
  return 0;
}
