// Hand-run timings of the reads a two-advance adjustment makes in the journal, over a real file
// of 10^4 and 10^5 rows: the order's refund set (an earlier plain refund and both legs), the
// order's advance selectors and one advance's refunds, each through the connection's locator.
// Then the delivered group of an adjustment whose two legs were recorded and handed over, read
// twice in its one transaction, and the completion history document built from its rows, after
// the journal was filled behind the legs.
// Then the recording of one leg: a one-advance leg recorded by the product after the journal was
// filled behind its advance, and the two-advance leg's budget and bill after its first leg.
// Then a two-advance leg 0 recorded with its budget, over a small plan and one whose after
// invoice is near its bound: its time, its core calls and the canonical bytes its budget built.
// Each line prints the median time of one read; the growth from the smaller journal to the
// larger is printed last and should stay within 1.5x, as the reads cost what they return.
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_leg_world.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_mutations.h"
#include "tests/support/fiscal/fiscal_core_double_orders.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kAdjustmentBenchRuns = 40;
// The kept water's invoiced name of the large intent: the after invoice, which the plan carries
// three times, close to its 256 KiB bound.
constexpr int kLargeWaterName = 258000;

Json benchAdvances() {
  return Json::array({adjustmentAdvance(1, Json::array({adjustmentPaella(1000, 90, "0.8")})),
                      adjustmentAdvance(2, Json::array({adjustmentPaella(1500, 137, "1.2"),
                                                        adjustmentWater(400, "1")}))});
}

std::string benchPayment(int index) {
  return benchAdvances().at(index).at("payment").at("payment_no").get<std::string>();
}

// A refund of the order and its refund row.
POSBusinessOperation benchRefund(BusinessJournalFixture& f, const std::string& key,
                                 const std::string& refundNo, const std::string& payment,
                                 Json facts) {
  facts["refund_no"] = refundNo;
  facts["payment_no"] = payment;
  facts["order_no"] = "O-1";
  facts["bill_no"] = "B-1";
  const POSBusinessOperation row = f.append(JournalAppend("refund.cash", key, facts));
  f.world().sql(
      QStringLiteral(
          "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
          "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, order_no, "
          "bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
          "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
          "occurred_at_millis) VALUES (?, ?, ?, ?, 'op-advance', 'F-0', 'F-1', 'O-1', 'B-1', "
          "'S-1', 'S-1', 'S001', 'EUR', 100, 100, 0, 'r', '{}', 'x', 1)"),
      {f.scope().scopeKey(), QString::fromStdString(refundNo), QString::fromStdString(key),
       QString::fromStdString(payment)});
  return row;
}

struct AdjustmentFigures {
  double refundSet = 0;
  double selectors = 0;
  double priorRefunds = 0;
};

AdjustmentFigures measure(qint64 rows) {
  BusinessJournalFixture f;
  pos::bench::fillBusinessJournal(f, rows);
  const qint64 upper =
      benchRefund(f, "op-b06-1", "R-B06", benchPayment(0), {{"refund_kind", "advance_payment"}})
          .operationSequence;
  const OriginalPrepaidConsumptionAdjustmentIntent intent =
      retainedAdjustmentIntent(workedScope(), 2, 2, benchAdvances(), upper);
  const QString digest = fiscalSnapshotFingerprint(intent.intent(), 8388608);
  for (qint64 index = 0; index < 2; ++index) {
    const Json identity = intent.refundIdentityAt(index);
    Json facts{{"refund_kind", "advance_consumption_adjustment"},
               {"refund_index", index},
               {"fiscal_operation_key", identity.at("fiscal_operation_key")},
               {"adjustment_operation_key", fiscalUtf8(intent.operationKey())},
               {"intent_payload_sha256", fiscalUtf8(digest)}};
    benchRefund(f, identity.at("operation_key").get<std::string>(),
                identity.at("refund_no").get<std::string>(),
                intent.advanceForRefund(index).at("payment").at("payment_no").get<std::string>(),
                facts);
  }
  LocalBusinessRepository business = f.business();
  const QString scopeKey = f.scope().scopeKey();
  const std::string size = std::to_string(f.orders.sequence()) + " rows";
  AdjustmentFigures figures;
  figures.refundSet =
      pos::bench::timedMedian(("refund set, " + size).c_str(), kAdjustmentBenchRuns, [&] {
        const OriginalPrepaidAdjustmentRefundSet set =
            awaitTask(business.readers().prepaidAdjustmentMultiRefundSet(business, f.scope(),
                                                                         intent, nullptr));
        if (set.current.size() != 2 || set.prior.size() != 1) std::printf("  unexpected set\n");
      });
  figures.selectors =
      pos::bench::timedMedian(("advance selectors, " + size).c_str(), kAdjustmentBenchRuns, [&] {
        awaitTask(locatedOriginalOperationKeys(
            *f.world().database, nullptr, scopeKey,
            OriginalOperationLookup{{QStringLiteral("payment.cash")},
                                    QStringLiteral("order_no"),
                                    QStringLiteral("O-1"),
                                    kOriginalLookupBound,
                                    QStringLiteral("operation_sequence <= ?"),
                                    {upper}}));
      });
  figures.priorRefunds = pos::bench::timedMedian(
      ("one advance's refunds, " + size).c_str(), kAdjustmentBenchRuns, [&] {
        const auto rows = awaitTask(locatedOriginalOperations(
            *f.world().database, nullptr, scopeKey,
            OriginalOperationLookup{{QStringLiteral("refund.cash")},
                                    QStringLiteral("payment_no"),
                                    QString::fromStdString(benchPayment(0)),
                                    3,
                                    {},
                                    {}}));
        if (rows.size() != 2) std::printf("  unexpected refunds\n");
      });
  return figures;
}

struct GroupFigures {
  double group = 0;
  double history = 0;
  size_t historyBytes = 0;
};

GroupFigures measureGroup(qint64 rows) {
  AdjustmentLegsWorld w;
  w.deliveredLegs();
  pos::bench::fillBusinessJournal(w.f, rows, 0, kDeliveredT0Millis + 60000);
  LocalBusinessRepository business = w.f.business();
  const std::string size = std::to_string(w.f.orders.sequence()) + " rows";
  const std::vector<OriginalCashPrepaymentRefundSource> sources = awaitTask(
      business.prepaidAdjustmentRefunds().prepaidAdjustmentOriginalCashSources(w.f.scope(), w.t0));
  const OriginalPrepaidAdjustmentRefundSet set = awaitTask(
      business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundSet(w.f.scope(), w.t0));
  GroupFigures figures;
  figures.group =
      pos::bench::timedMedian(("delivered group, " + size).c_str(), kAdjustmentBenchRuns / 4, [&] {
        const OriginalPrepaidAdjustmentDeliveredGroup group =
            awaitTask(business.readers().prepaidAdjustmentDeliveredRefundGroup(
                business, w.f.scope(), w.t0, nullptr));
        if (group.delivered.size() != 2) std::printf("  unexpected group\n");
      });
  // The core double's grant envelopes carry no payload text, so its grants are never found and
  // the document ends at its completeness check: every row is read, none is written out.
  figures.history = pos::bench::timedMedian(
      ("completion history rows, " + size).c_str(), kAdjustmentBenchRuns, [&] {
        try {
          const QString text =
              awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentCompleteHistoryRows(
                  w.f.scope(), w.t0, sources, set.all, set.funds));
          figures.historyBytes = static_cast<size_t>(text.toUtf8().size());
        } catch (const PosStateError&) {
          figures.historyBytes = 0;
        }
      });
  return figures;
}

struct LegFigures {
  double leg = 0;
  double replay = 0;
  double budget = 0;
  double bill = 0;
  size_t legCalls = 0;
  size_t budgetCalls = 0;
};

// A one-advance order paid, the journal filled to `rows` rows, its adjustment prepared and its leg
// recorded once (then replayed); a two-advance adjustment's budget and next bill after `rows`.
LegFigures measureLeg(qint64 rows) {
  LegFigures figures;
  BusinessJournalFixture f(
      [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); });
  f.openShift();
  JournalOrderShape shape;
  shape.items = Json::array({ordersLine("L1", 3, 1), ordersLine("L2", 4, 1)});
  const MutationOrder order = f.createOrder(shape);
  JournalAdvance advance;
  advance.paymentNo = "01JAQZ0000000000000000PAY1";
  advance.fiscalKey = "01JAQZ0000000000000000ADV1";
  advance.key = "op-advance-1";
  advance.amountMinor = 1650;
  f.collectCashPrepayment(order, advance);
  pos::bench::fillBusinessJournal(f, rows, 0, kPrepareMillis - 30000);
  const std::string size = std::to_string(f.orders.sequence()) + " rows";
  PrepareWorld prepared(f);
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  if (prepared.prepare(PrepareAsk{}, &intent) != QLatin1String("ok")) std::printf("  no intent\n");
  f.trustAt(kPrepareMillis + 1000);
  LegWorld w(f);
  const std::size_t before = f.world().core->calls().size();
  figures.leg = pos::bench::timedMedian(("one-advance leg, " + size).c_str(), 1, [&] {
    if (w.leg() != kRecorded) std::printf("  leg refused\n");
  });
  figures.legCalls = f.world().core->calls().size() - before;
  figures.replay = pos::bench::timedMedian(("one-advance leg replayed, " + size).c_str(), 5, [&] {
    if (w.leg() != kRecorded) std::printf("  replay refused\n");
  });

  AdjustmentLegsWorld two;
  const POSBusinessOperation first = two.leg(0);
  two.deliver(first);
  pos::bench::fillBusinessJournal(two.f, rows, 0, kDeliveredT0Millis + 60000);
  LocalBusinessRepository business = two.business();
  const std::size_t asked = two.f.world().core->calls().size();
  figures.budget = pos::bench::timedMedian(
      ("two-advance budget, " + size).c_str(), kAdjustmentBenchRuns / 4, [&] {
        awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiBudget(two.f.scope(),
                                                                                   two.t0));
      });
  figures.budgetCalls = (two.f.world().core->calls().size() - asked) / (kAdjustmentBenchRuns / 4);
  figures.bill = pos::bench::timedMedian(
      ("two-advance bill of leg 1, " + size).c_str(), kAdjustmentBenchRuns / 4, [&] {
        awaitTask(business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiRefundBill(
            two.f.scope(), two.t0, 1));
      });
  return figures;
}

// Every text `from` in `value` replaced by `to`.
void replaceBenchText(Json& value, const std::string& from, const std::string& to) {
  if (value.is_string() && value.get_ref<const std::string&>() == from) value = to;
  if (value.is_structured()) {
    for (Json& member : value) replaceBenchText(member, from, to);
  }
}

// The double's planner, with the water the void keeps named by `nameBytes` more letters in the
// state after (only its invoice line names it): a plan as large as the core may give, which the
// leg and its budget carry as they stand.
FiscalDoubleOrderPlanner paddedBenchPlanner(int nameBytes) {
  return [nameBytes](const Json& chain, const Json& command, const Json& stateBefore,
                     const QString& beforeContentSha256) {
    Json plan = plannedFiscalDoubleOrderMutation(chain, command, stateBefore, beforeContentSha256);
    replaceBenchText(plan["state"], "Agua",
                     "Agua " + std::string(static_cast<size_t>(nameBytes), 'a'));
    plan["after_content_sha256"] = fiscalUtf8(fiscalDoubleStateDigest(plan.at("state")));
    return plan;
  };
}

struct TwoAdvanceLegFigures {
  double leg = 0;
  double budget = 0;
  size_t legCalls = 0;
  size_t budgetCalls = 0;
  qint64 budgetBytes = 0;
  size_t planBytes = 0;
};

// Two advances of 10.00 and 6.50 paying the order, the journal filled to `rows` rows, the
// adjustment prepared by the product (the kept water's name `nameBytes` letters longer in the
// plan) and its first leg recorded by the product (its budget inside); then the budget alone, as
// the next leg asks it.
TwoAdvanceLegFigures measureTwoAdvanceLeg(qint64 rows, int nameBytes) {
  TwoAdvanceLegFigures figures;
  PrepareWorld prepared(PrepareWorld::journal(PrepareGrant::admittingAdjustments), {1000, 650});
  BusinessJournalFixture& f = prepared.f;
  if (nameBytes > 0) f.world().core->orderMutationPlanner = paddedBenchPlanner(nameBytes);
  pos::bench::fillBusinessJournal(f, rows, 0, kPrepareMillis - 30000);
  const std::string size = std::to_string(f.orders.sequence()) + " rows";
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
  const QString made = prepared.prepare(PrepareAsk::twoAdvances(), &intent);
  if (made != QLatin1String("ok")) {
    std::printf("  no intent: %s\n", qPrintable(made));
    return figures;
  }
  figures.planBytes = fiscalUtf8(intent->plan().encoded()).size();
  LegWorld w(f);
  const std::string what =
      "two-advance leg 0 (plan " + std::to_string(figures.planBytes) + " bytes), " + size;
  const std::size_t before = f.world().core->calls().size();
  figures.leg = pos::bench::timedMedian(what.c_str(), 1, [&] {
    const QString recorded = w.leg();
    if (recorded != kRecorded) std::printf("  leg refused: %s\n", qPrintable(recorded));
  });
  figures.legCalls = f.world().core->calls().size() - before;
  LocalBusinessRepository business = f.business();
  const int runs = kAdjustmentBenchRuns / 8;
  const std::size_t asked = f.world().core->calls().size();
  figures.budget = pos::bench::timedMedian(("  its budget again, " + size).c_str(), runs, [&] {
    try {
      figures.budgetBytes = awaitTask(
          business.prepaidAdjustmentRefunds().prepaidAdjustmentMultiBudget(f.scope(), *w.t0));
    } catch (const PosError& error) {
      std::printf("  budget refused: %s\n", qPrintable(error.message()));
    }
  });
  figures.budgetCalls = (f.world().core->calls().size() - asked) / runs;
  return figures;
}

void reportTwoAdvanceLeg(const char* name, int nameBytes) {
  const TwoAdvanceLegFigures small = measureTwoAdvanceLeg(10000, nameBytes);
  const TwoAdvanceLegFigures large = measureTwoAdvanceLeg(100000, nameBytes);
  std::printf(
      "%s: plan %zu bytes; core calls: leg %zu, budget %zu (10^5: %zu, %zu); budget sized %lld "
      "canonical bytes (10^5: %lld)\n",
      name, small.planBytes, small.legCalls, small.budgetCalls, large.legCalls, large.budgetCalls,
      static_cast<long long>(small.budgetBytes), static_cast<long long>(large.budgetBytes));
  std::printf("%s, 10^4 -> 10^5 rows: leg %.2fx, budget %.2fx\n", name, large.leg / small.leg,
              large.budget / small.budget);
}

}  // namespace

void measureReads() {
  const AdjustmentFigures small = measure(10000);
  const AdjustmentFigures large = measure(100000);
  std::printf("10^4 -> 10^5 rows: refund set %.2fx, advance selectors %.2fx, refunds %.2fx\n",
              large.refundSet / small.refundSet, large.selectors / small.selectors,
              large.priorRefunds / small.priorRefunds);
  const GroupFigures smallGroup = measureGroup(10000);
  const GroupFigures largeGroup = measureGroup(100000);
  std::printf("history document %zu bytes (0: stopped at its completeness check)\n",
              largeGroup.historyBytes);
  std::printf("10^4 -> 10^5 rows: delivered group %.2fx, completion history %.2fx\n",
              largeGroup.group / smallGroup.group, largeGroup.history / smallGroup.history);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // "legs": only the recording of the legs; "two": only the two-advance legs.
  const std::string only = argc < 2 ? std::string() : std::string(argv[1]);
  if (only.empty()) measureReads();
  reportTwoAdvanceLeg("small two-advance intent", 0);
  reportTwoAdvanceLeg("large two-advance intent", kLargeWaterName);
  if (only == "two") return 0;
  const LegFigures smallLeg = measureLeg(10000);
  const LegFigures largeLeg = measureLeg(100000);
  std::printf("core calls: one-advance leg %zu, two-advance budget %zu (both sizes: %zu, %zu)\n",
              smallLeg.legCalls, smallLeg.budgetCalls, largeLeg.legCalls, largeLeg.budgetCalls);
  std::printf("10^4 -> 10^5 rows: leg %.2fx, replay %.2fx, budget %.2fx, bill %.2fx\n",
              largeLeg.leg / smallLeg.leg, largeLeg.replay / smallLeg.replay,
              largeLeg.budget / smallLeg.budget, largeLeg.bill / smallLeg.bill);
  return 0;
}
