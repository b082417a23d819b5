// Hand-run timings of OriginalPrepaidConsumptionAdjustmentIntent::fromJson on a stored intent
// built over the fiscal core double's plan of many advances, the plan close to its 4 MiB budget.
#include <QCoreApplication>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "bench/bench_stats.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/apps/pos/shared/fiscal/domain/prepaid_adjustment_fixture.h"

namespace {

using Json = nlohmann::ordered_json;

// Every timing in measureIntent uses this one count, so the median of a part and the median of the
// whole rest on equally many runs.
constexpr int kIntentBenchRuns = 9;

// The order of the fixture with `waters` more waters, so that every state the plan carries is
// that much longer.
Json intentBenchItems(int waters) {
  Json items = Json::array({pos::test::ordersLine("L1", 3, 2), pos::test::ordersLine("L2", 4, 1)});
  for (int i = 0; i < waters; ++i) {
    items.push_back(pos::test::ordersLine(("W" + std::to_string(i)).c_str(), 4, 1));
  }
  return items;
}

// `refunds` - 1 advances of EUR 0.10 of paella, which the void gives back in full, then one of
// the rest of the order, whose refund returns the rest of the paella voided: the advances add up
// to the order, as several advances must.
Json intentBenchAdvances(int refunds, int waters, int padding) {
  Json advances = Json::array();
  Json small = pos::test::adjustmentPaella(10, 1, "0.008");
  // Only the small advances carry the long description, so it is repeated `refunds` - 1 times: 119
  // copies of 31000 bytes are about 3.5 MiB. The padding must not be negative, since the cast
  // would turn it into a huge length.
  small["description"] = "Paella " + std::string(static_cast<std::size_t>(padding), 'p');
  for (int i = 1; i < refunds; ++i) {
    advances.push_back(pos::test::adjustmentAdvance(i, Json::array({small})));
  }
  // Each small advance takes 10 cents and 0.008 of a paella at EUR 12.50, so amount and quantity
  // must shrink together: 120 refunds leave 1310 cents and 1.048. `refunds` must stay below 251,
  // where both reach zero.
  const qint64 paella = 2500 - 10 * (refunds - 1);
  const int thousandths = 2000 - 8 * (refunds - 1);
  // Adding 1000 and dropping the first digit keeps the leading zeros of the fraction: 1048
  // thousandths give "1." and "048", where a plain remainder would give "1.48".
  const std::string quantity = std::to_string(thousandths / 1000) + "." +
                               std::to_string(1000 + thousandths % 1000).substr(1);
  // The second argument is the 10% tax contained in the amount, found as the amount less its net
  // rounded to the nearest cent: for 1310, 13105 / 11 gives 1191 net and 119 tax.
  Json lines = Json::array(
      {pos::test::adjustmentPaella(paella, paella - (paella * 10 + 5) / 11, quantity.c_str()),
       pos::test::adjustmentWater(400, "1")});
  for (int i = 0; i < waters; ++i) {
    Json water = pos::test::adjustmentWater(400, "1");
    water["line_key"] = "W" + std::to_string(i);
    lines.push_back(std::move(water));
  }
  advances.push_back(pos::test::adjustmentAdvance(refunds, lines));
  return advances;
}

// The sizes are bytes of UTF-8. `storedBytes` is more than the sum of the texts inside, because
// their quotes are escaped once more when they become JSON strings.
struct IntentBenchInput {
  Json stored;
  std::size_t planBytes = 0;
  std::size_t snapshotBytes = 0;
  std::size_t storedBytes = 0;
};

// Builds the stored form from the inside out: the core double plans the request, then the
// adjustment, its control and the intent are written around the same snapshot and plan. Values
// that occur in several layers are taken from one source, so that the layers agree.
IntentBenchInput intentBenchInput(int refunds, int waters, int padding) {
  pos::test::AdjustmentFixture fixture(intentBenchItems(waters));
  Json request = fixture.request(intentBenchAdvances(refunds, waters, padding));
  // This reference points into `request`, so the key set through it is part of the snapshot taken
  // next. Adding members to `request` or its mutation while it is in use could move the command
  // and leave the reference dangling, as an ordered_json object keeps its members in a vector.
  Json& command = request["mutation"]["command"];
  command["operation_key"] = pos::test::adjustmentUlid('A', 1);
  const pos::FiscalPrepaidConsumptionAdjustmentSnapshot snapshot =
      pos::test::AdjustmentFixture::snapshotOf(request);
  const pos::FiscalPrepaidConsumptionAdjustmentPlan plan =
      pos::test::awaitTask(fixture.core.preparePrepaidConsumptionAdjustment(snapshot));
  // This one string is both hashed into `source_fingerprint` and stored as `snapshot_json`.
  // Encoding it differently in either place would break the match between them.
  const std::string snapshotText = pos::fiscalUtf8(snapshot.encode());
  const std::string planText = pos::fiscalUtf8(plan.encoded());
  // One set of three keys per advance, numbered like the advances; the letters K, N and F keep the
  // three kinds apart under the same number.
  Json identities = Json::array();
  for (int i = 1; i <= refunds; ++i) {
    identities.push_back(Json{{"operation_key", pos::test::adjustmentUlid('K', i)},
                              {"refund_no", pos::test::adjustmentUlid('N', i)},
                              {"fiscal_operation_key", pos::test::adjustmentUlid('F', i)}});
  }
  // The key, void lines and reason are copied from the command the plan was made for. The expected
  // bill version counts one step per advance above 1, so 10 refunds give 11.
  const Json adjustment{
      {"version", 2},
      {"adjustment_operation_key", command.at("operation_key")},
      {"source_order_operation_key", pos::test::kOrdersCreateKey},
      {"order_no", "O-1"},
      {"bill_no", "B-1"},
      {"shift_no", "S-1"},
      {"source_sequence_upper", 41},
      {"expected_order_version", 1},
      {"expected_bill_version", 1 + refunds},
      {"expected_content_revision", 1},
      {"expected_content_sha256", pos::fiscalUtf8(fixture.created)},
      {"void_lines", command.at("void_lines")},
      {"reason", command.at("reason")},
      {"refund_commands", identities},
      {"source_fingerprint", pos::fiscalUtf8(pos::fiscalSha256Hex(snapshotText))}};
  const pos::LocalFiscalScope scope = pos::test::workedScope();
  // The fingerprint covers the scope's own fingerprint and the operation type besides the request,
  // so the same request under another scope gives another value.
  const Json control{{"scope", pos::fiscalUtf8(pos::fiscalSnapshotFingerprint(scope.toJson()))},
                     {"type", "order.prepaid_consumption_adjustment"},
                     {"request", adjustment}};
  // The plan is parsed only to take its authorization fingerprint over into the intent, which
  // spares computing it a second time here.
  const Json planValue = pos::readFiscalJson(planText);
  // `request_json` holds the adjustment as text, not as an object, so it is escaped again when the
  // intent itself becomes text.
  const Json intent{
      {"version", 1},
      {"scope", scope.toJson()},
      {"staff_no", "S001"},
      {"request_json", pos::fiscalCanonicalJsonUtf8(adjustment)},
      {"request_fingerprint", pos::fiscalUtf8(pos::fiscalSnapshotFingerprint(control))},
      {"occurred_at_utc", command.at("occurred_at_utc")},
      {"authorization_fingerprint", planValue.at("mutation").at("authorization_fingerprint")},
      {"offline_authorization",
       {{"envelope", pos::fiscalUtf8(fixture.order.envelope())},
        {"nonce", pos::test::kWorkedNonce},
        {"staff_no", "S001"}}}};
  IntentBenchInput input;
  input.stored = Json{{"version", 1},
                      {"intent_json", pos::fiscalCanonicalJsonUtf8(intent, 8388608)},
                      {"snapshot_json", snapshotText},
                      {"plan_json", planText}};
  input.planBytes = planText.size();
  input.snapshotBytes = snapshotText.size();
  input.storedBytes = pos::fiscalCanonicalJsonUtf8(input.stored, 8388608).size();
  return input;
}

// The input is built before any clock starts. The whole of fromJson is timed first, then its parts
// on the same texts, so that the parts can be set against the whole.
void measureIntent(int refunds, int waters, int padding) {
  const IntentBenchInput input = intentBenchInput(refunds, waters, padding);
  std::printf(
      "%d refunds, %d more waters, descriptions of %d bytes: plan %.3f MiB, snapshot %.3f MiB, "
      "stored %.3f MiB\n",
      refunds, waters, padding, static_cast<double>(input.planBytes) / (1 << 20),
      static_cast<double>(input.snapshotBytes) / (1 << 20),
      static_cast<double>(input.storedBytes) / (1 << 20));
  const pos::LocalFiscalScope scope = pos::test::workedScope();
  pos::bench::timedMedian("  fromJson", kIntentBenchRuns, [&] {
    // The catch stands inside the timed call, so a refusal is printed on each run and the bench
    // goes on. A median printed beside refusals covers only the work done up to the refusal.
    try {
      if (pos::OriginalPrepaidConsumptionAdjustmentIntent::fromJson(input.stored, scope)
              .encode()
              .isEmpty()) {
        std::printf("bad intent\n");
      }
    } catch (const pos::PosError& error) {
      std::printf("  refused: %s: %s\n", qPrintable(error.typeName()), qPrintable(error.message()));
    }
  });
  // Built once outside the timing, since the plan's decoder needs a snapshot to check against and
  // its cost must not count as the plan's.
  const pos::FiscalPrepaidConsumptionAdjustmentSnapshot snapshot = [&] {
    const Json value = pos::readFiscalJson(input.stored.at("snapshot_json").get<std::string>());
    return pos::FiscalPrepaidConsumptionAdjustmentSnapshot(value.at("advances"),
                                                           value.at("mutation"));
  }();
  pos::bench::timedMedian("  of which the snapshot rebuilt", kIntentBenchRuns, [&] {
    const Json value = pos::readFiscalJson(input.stored.at("snapshot_json").get<std::string>());
    if (pos::FiscalPrepaidConsumptionAdjustmentSnapshot(value.at("advances"), value.at("mutation"))
            .encode()
            .isEmpty()) {
      std::printf("bad snapshot\n");
    }
  });
  // The conversion to UTF-16 happens once here, so the figure for the plan leaves out that pass,
  // which fromJson does make.
  const QString planText = pos::fiscalText(input.stored.at("plan_json").get<std::string>());
  pos::bench::timedMedian("  of which the plan decoded", kIntentBenchRuns, [&] {
    if (pos::FiscalPrepaidConsumptionAdjustmentPlan::fromCore(planText, snapshot)
            .encoded()
            .isEmpty()) {
      std::printf("bad plan\n");
    }
  });
  pos::bench::timedMedian("  of which the stored form written", kIntentBenchRuns, [&] {
    if (pos::fiscalCanonicalJson(input.stored, 8388608).isEmpty()) std::printf("bad form\n");
  });
  // This parse is not a part of fromJson, which takes the value already parsed. It reads only the
  // outer object, as the nested texts remain strings, and serves as a yardstick.
  const std::string text = pos::fiscalCanonicalJsonUtf8(input.stored, 8388608);
  pos::bench::timedMedian("  one parse of the stored text", kIntentBenchRuns, [&] {
    if (!pos::readFiscalJson(text).is_object()) std::printf("bad text\n");
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::printf("prepaid consumption adjustment intent: plan budget 4 MiB, stored budget 8 MiB\n");
  // These pass counts are fixed text, not measured, so a change to the decoders has to be carried
  // over here by hand.
  std::printf(
      "full passes of fromJson over the stored input (the caller's parse of the row not counted):\n"
      "the snapshot text 4 (parsed, rebuilt and written canonically, the written form turned to\n"
      "UTF-8 and compared); the plan text 5 (turned to UTF-16 and back, parsed and written\n"
      "canonically by the plan's decoder, the kept text compared), its mutation part read once\n"
      "more; the intent and request texts 2 each (parsed, written canonically and compared);\n"
      "then the whole stored form written canonically once. Target: median under 300 ms\n");
  struct IntentBenchCase {
    int refunds;
    int waters;
    int padding;
  };
  // The first case is the small baseline. The last two differ only in padding, so the difference
  // between them shows the cost of longer text with the number of entries unchanged.
  for (const IntentBenchCase& c : {IntentBenchCase{10, 0, 0}, IntentBenchCase{120, 97, 2000},
                                   IntentBenchCase{120, 97, 31000}}) {
    measureIntent(c.refunds, c.waters, c.padding);
  }
  return 0;
}
