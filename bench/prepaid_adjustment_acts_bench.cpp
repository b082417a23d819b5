// Hand-run timings of a prepaid consumption adjustment's acts on full money tables, over a real
// file: an order of a paella and a water paid by one advance of EUR 16.50 on the open shift,
// then the journal filled with other payments' cash rows to 10^4 and 10^5 rows and the money
// tables grown by copies of what a settled world's acts wrote (payments, refunds with their
// deliveries, fiscal records, final controls). Timed, with the fiscal core double at once and
// after 5 ms a call, each on a world of its own, after the start's walk: the adjustment's
// preparation (the paella voided), its refund leg, the application of the reduction after the leg's
// cash was handed over, the adjusted content, and, the order served and picked up, the precise
// final quote; time and core calls of each and of its longest write, against the goals: each act
// within 1.5x from 10^4 to 10^5 rows, a leg's write under 0.5 s and a quote under 1 s at 5 ms a
// call. A second preparation, of
// another prepaid order on the same connection, shows what a preparation costs once the connection
// has read.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "bench/bench_stats.h"
#include "bench/bench_write_watch.h"
#include "bench/business_journal_fill.h"
#include "bench/prepaid_money_fill.h"
#include "tests/apps/pos/shared/business/data/final_settlement.h"
#include "tests/apps/pos/shared/business/data/prepaid_adjustment_apply_world.h"

namespace {

using namespace pos;
using namespace pos::test;
using pos::bench::ActFigure;
using pos::bench::CoreFigure;

const std::vector<std::string> kActs = {"preparation", "second preparation", "leg",
                                        "application", "adjusted content",   "precise final quote"};

qint64 mirrorRowsRead(BusinessJournalFixture& f) {
  std::function<qint64(PosSqlConnection&)> count = [](PosSqlConnection& c) {
    return c.mirrorRowsRead();
  };
  return awaitTask(f.world().database->run(std::move(count)));
}

// A settled order of three advances and ten refunds, each handed over: the rows the copies take.
std::unique_ptr<FinalWorld> settledTemplate() {
  auto w = std::make_unique<FinalWorld>(finalMenus(3), std::vector<FinalAdvance>{}, false);
  w->f.world().core->keepCallArguments = false;
  for (int n = 1; n <= 3; ++n) w->advance(n, {.amount = 500, .tip = 100});
  for (int n = 1; n <= 10; ++n) w->refund(FinalWorld::paymentNo((n - 1) % 3 + 1), 50, 0);
  w->f.world().core->clock().advance(1000);
  w->complete(pos::bench::fiscalWallMillis(w->f));
  settleFinal(*w);
  return w;
}

std::map<std::string, ActFigure> measure(FinalWorld& source, qint64 rows,
                                         std::chrono::milliseconds delay) {
  PrepareWorld w;
  BusinessJournalFixture& f = w.f;
  FiscalCoreDouble& core = *f.world().core;
  core.keepCallArguments = false;
  // Another order like the first, paid in full by its own advance.
  JournalOrderShape second = JournalOrderShape::numbered("O-2");
  second.items = Json::array({ordersLine("L1", 3, 1), ordersLine("L2", 4, 1)});
  MutationOrder other = f.createOrder(f.withRuleReference(std::move(second)));
  JournalAdvance advance;
  advance.paymentNo = "01JAQZ0000000000000000PAY2";
  advance.fiscalKey = "01JAQZ0000000000000000ADV2";
  advance.key = "op-advance-O-2";
  advance.amountMinor = 1650;
  // The advance after the order's creation instant.
  core.clock().advance(10000);
  f.collectCashPrepayment(other, advance);
  pos::bench::fillOtherCashRows(f, rows);
  const std::map<QString, qint64> copied =
      pos::bench::copyMoneyRows(f, static_cast<int>(rows / 40), &source.f);
  std::map<std::string, ActFigure> figures;
  std::map<std::string, qint64> mirrored;
  pos::bench::WriteWatch writes(f);
  // Under perf's control fifo, only the acts are sampled.
  const auto timed = [&](const std::string& name, const std::function<void()>& act) {
    const qint64 before = mirrorRowsRead(f);
    core.unscriptedDelay = delay;
    pos::bench::perfControl("enable");
    figures[name] = pos::bench::timedAct(core, writes, act);
    pos::bench::perfControl("disable");
    core.unscriptedDelay = {};
    mirrored[name] = mirrorRowsRead(f) - before;
  };
  // The connection's lookups of the journal are read once, by the start's walk, before the acts.
  QString outcome;
  const CoreFigure walk = pos::bench::timedCoreCall(core, {}, [&] {
    LocalBusinessRepository business = f.business();
    awaitBounded(walkOriginalBusinessHistory(business, f.scope()));
  });
  std::printf("  the start's walk, %lld rows: %.1f ms, %zu core calls\n",
              static_cast<long long>(rows), walk.millis, walk.calls);
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> t0;
  timed("preparation", [&] { outcome = w.prepare(PrepareAsk{}, &t0); });
  if (outcome != QLatin1String("ok")) {
    std::fprintf(stderr, "the preparation was refused: %s\n", qPrintable(outcome));
    std::exit(1);
  }
  std::swap(w.order, other);
  PrepareAsk ask;
  ask.key = kOtherAdjustKey;
  ask.legKey = kSecondLegKey;
  ask.legRefund = kSecondLegRefund;
  ask.legFiscal = QStringLiteral("01JAQZ0000000000000000CRN3");
  ask.paymentNo = QString::fromStdString(advance.paymentNo);
  ask.billVersion =
      f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-2'")).front().version;
  timed("second preparation", [&] { outcome = w.prepare(ask); });
  std::swap(w.order, other);
  if (outcome != QLatin1String("ok")) {
    std::fprintf(stderr, "the second preparation was refused: %s\n", qPrintable(outcome));
    std::exit(1);
  }
  f.trustAt(kPrepareMillis + 1000);
  const QString legKey =
      QString::fromStdString(t0->refundIdentityAt(0).at("operation_key").get<std::string>());
  timed("leg", [&] {
    LocalBusinessRepository business = f.business();
    awaitBounded(business.prepaidAdjustmentRefunds().refundPrepaidConsumptionAdjustment(
        f.scope(), kAdjustKey, [] { return true; }, w.online(), 0));
  });
  deliverAdjustmentLeg(f, legKey, kPrepareMillis + 5000);
  f.orders.adopt(f.row(legKey));
  // The product's readers of reduced orders, as the runtime wires them.
  auto adjusted = std::make_shared<LocalPrepaidAdjustmentFinalReader>();
  std::unique_ptr<SqlLocalFiscalRepository> fiscal = f.fiscalWith(adjusted);
  adjusted->bind(*fiscal);
  LocalBusinessRepository business(*fiscal, f.world().database, productOriginalBusinessReaders());
  f.trustAt(kApplyMillis);
  timed("application", [&] {
    awaitBounded(business.prepaidAdjustmentApplication().applyPrepaidConsumptionAdjustment(
        f.scope(), kAdjustKey, [] { return true; }, w.online(), kApplyKey));
  });
  const POSBusinessOperation t2 = f.row(kApplyKey);
  f.orders.adopt(t2);
  const POSBusinessOperation create = f.row(QString::fromStdString(w.order.createKey));
  timed("adjusted content", [&] {
    awaitBounded(business.readers().readPrepaidConsumptionAdjustmentContent(
        business, f.scope(), create, std::nullopt, true, nullptr));
  });
  const auto after = [&t2](qint64 millis) {
    return
        [at = t2.occurredAtMillis + millis](JournalAppend& event) { event.occurredAtMillis = at; };
  };
  f.ready(w.order, "op-ready-O-1", after(1000));
  f.pickup(w.order, "op-pickup-O-1", "op-ready-O-1", after(2000));
  f.trustAt(t2.occurredAtMillis + 60000);
  timed("precise final quote", [&] {
    awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
        f.scope(), QString::fromLatin1(kJournalShift), create.operationKey));
  });
  std::printf("%lld journal rows, core %lld ms\n",
              static_cast<long long>(pos::bench::businessJournalRows(f)),
              static_cast<long long>(delay.count()));
  pos::bench::printMoneyRows(copied);
  for (const std::string& act : kActs) {
    const ActFigure& figure = figures[act];
    std::printf(
        "  %-22s %9.1f ms  %5zu core calls; its write %7.1f ms, %3zu core calls  %7lld "
        "journal mirror rows read\n",
        act.c_str(), figure.millis, figure.calls, figure.write.millis, figure.write.calls,
        static_cast<long long>(mirrored[act]));
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The sizes may be given, smaller and larger (10^4 and 10^5 unless given).
  const qint64 sizes[2] = {argc > 2 ? std::atoll(argv[1]) : 10000,
                           argc > 2 ? std::atoll(argv[2]) : 100000};
  const std::unique_ptr<FinalWorld> source = settledTemplate();
  std::map<std::string, ActFigure> figures[2][2];
  for (int r = 0; r < 2; ++r) {
    for (int d = 0; d < 2; ++d) {
      figures[r][d] = measure(*source, sizes[r], std::chrono::milliseconds(5 * d));
    }
  }
  for (int d = 0; d < 2; ++d) {
    for (const std::string& act : kActs) {
      const double growth = figures[1][d][act].millis / figures[0][d][act].millis;
      std::printf("core %d ms: %-22s %lld -> %lld rows %.2fx (goal: within 1.5x) %s\n", 5 * d,
                  act.c_str(), static_cast<long long>(sizes[0]), static_cast<long long>(sizes[1]),
                  growth, growth <= 1.5 ? "met" : "MISSED");
    }
  }
  const ActFigure& leg = figures[1][1]["leg"];
  const ActFigure& quote = figures[1][1]["precise final quote"];
  std::printf(
      "leg at %lld rows, core 5 ms: %.1f ms, its write %.1f ms with %zu core calls (goal: "
      "a leg's write under 0.5 s) %s\n",
      static_cast<long long>(sizes[1]), leg.millis, leg.write.millis, leg.write.calls,
      leg.write.millis < 500 ? "met" : "MISSED");
  std::printf("precise final quote at %lld rows, core 5 ms: %.1f ms (goal: under 1 s) %s\n",
              static_cast<long long>(sizes[1]), quote.millis,
              quote.millis < 1000 ? "met" : "MISSED");
  return 0;
}
