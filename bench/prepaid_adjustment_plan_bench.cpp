// Hand-run timings of FiscalPrepaidConsumptionAdjustmentPlan::fromCore, its nested decoders
// included, on the fiscal core double's plans with 10 and 1,000 refund entries, and on the
// latter padded to the 4 MiB budget.
#include <QCoreApplication>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"

namespace {

using Json = nlohmann::ordered_json;

// Shared by the decode and the bare parse, so that both medians rest on the same number of runs.
constexpr int kAdjustmentRuns = 9;

// `refunds` - 1 small advances the void gives back in full, then one that holds what remains
// and EUR 0.10 more, which its refund returns.
Json adjustmentBenchAdvances(int refunds) {
  Json advances = Json::array();
  for (int i = 1; i < refunds; ++i) {
    advances.push_back(pos::test::adjustmentAdvance(
        i, Json::array({pos::test::adjustmentPaella(10, 1, "0.008")})));
  }
  advances.push_back(pos::test::adjustmentAdvance(
      refunds, Json::array({pos::test::adjustmentPaella(1260, 115, "1.008"),
                            pos::test::adjustmentWater(400, "1")})));
  return advances;
}

void measureAdjustment(const char* name, const QString& text,
                       const pos::FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot) {
  // The budget is in bytes of UTF-8 while a QString counts UTF-16 units, so the text is converted
  // to get its size.
  std::printf("%s: %.3f MiB\n", name,
              static_cast<double>(pos::fiscalUtf8(text).size()) / (1 << 20));
  // A refusal is caught within the run and printed, so the remaining runs and cases still go
  // ahead; its time then covers only the work before the refusal.
  pos::bench::timedMedian("  fromCore", kAdjustmentRuns, [&] {
    try {
      if (pos::FiscalPrepaidConsumptionAdjustmentPlan::fromCore(text, snapshot)
              .encoded()
              .isEmpty()) {
        std::printf("bad plan\n");
      }
    } catch (const pos::PosError& error) {
      std::printf("  refused: %s\n", qPrintable(error.message()));
    }
  });
  // The bare parse gives a floor to compare with: what fromCore takes beyond it goes into its
  // checks, canonical writes and nested decoders.
  pos::bench::timedMedian("  one parse of the text", kAdjustmentRuns, [&] {
    if (!pos::readFiscalJson(text).is_object()) std::printf("bad text\n");
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::printf("prepaid consumption adjustment plan, budget 4 MiB\n");
  std::printf(
      "full passes in fromCore over the answer: 3 (its UTF-8 form, the parse, the canonical\n"
      "write kept); the request text parsed once; the mutation plan and both sources each written\n"
      "back once and then run through their own decoders; per refund entry its request built and\n"
      "written canonically, its answer written and decoded by the refund projection, and its kept\n"
      "plan read once; the final plan walked once\n");
  QString largest;
  pos::test::AdjustmentFixture fixture;
  // Going from 10 to 1000 entries shows whether the time grows in step with the entries or faster.
  for (const int refunds : {10, 1000}) {
    const Json request = fixture.request(adjustmentBenchAdvances(refunds));
    const pos::FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
        pos::test::AdjustmentFixture::snapshotOf(request);
    // The snapshot and the answer come from the same request, as fromCore decodes the answer
    // against that snapshot.
    const QString text = fixture.answerOf(request);
    const std::string name = std::to_string(refunds) + " refund entries";
    measureAdjustment(name.c_str(), text, snapshot);
    // Only the larger plan is padded. A space is one UTF-16 unit and one byte of UTF-8, so the
    // number of spaces is simply the bytes left in the budget. JSON allows white space after the
    // value, so the same snapshot still fits and only the text's length changes.
    if (refunds == 1000) {
      // White space up to the budget: every byte is still read.
      const QString padded =
          text + QString(pos::kFiscalPrepaidAdjustmentBudget - pos::fiscalUtf8(text).size(), u' ');
      measureAdjustment("1000 refund entries padded to 4 MiB", padded, snapshot);
    }
  }
  return 0;
}
