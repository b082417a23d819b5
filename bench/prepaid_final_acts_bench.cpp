// Hand-run timings of the final settlement's acts on full money tables, over a real file: on a
// shift the service confirmed, prepaid orders with one advance each, accepted with their sale,
// readied and picked up (their events accepted), a zero balance (one set menu) and a remainder
// with three refunds of the advance handed over (three set menus), and one settlement applied
// before the fill. Then the journal is filled with other payments' cash rows to 10^4 and 10^5
// rows, and the payments, refunds with their deliveries, fiscal records and final controls copied
// (payloads as the acts wrote them) to about as many rows again. Timed after the start's walk,
// with the fiscal core double at once and after 5 ms a call: the quote, the intent's preparation,
// the remainder's cash confirmation, the application (a zero balance; a remainder with refunds)
// and the sync command of the applied settlement; the time and core calls of each act and of its
// longest write, against the goals: each act within 1.5x from 10^4 to 10^5 rows, a quote under
// 1 s at 5 ms a call. Each application's statements are printed by time, the costliest first, to
// trace what grows.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "bench/bench_stats.h"
#include "bench/bench_write_watch.h"
#include "bench/business_journal_fill.h"
#include "bench/prepaid_money_fill.h"
#include "tests/apps/pos/shared/business/data/applied_final_settlements.h"
#include "tests/apps/pos/shared/business/data/final_sync_world.h"

namespace {

using namespace pos;
using namespace pos::test;
using pos::bench::ActFigure;
using pos::bench::CoreFigure;

constexpr int kRemainderRefunds = 3;
constexpr int kQuoteRuns = 3;

struct ActOrder {
  int n = 0;
  QString source;
  QString key;
};

// Order O-n of `menus` set menus on the confirmed shift, accepted, its advance of EUR 10.00
// collected and its sale accepted, `refunds` meal refunds of EUR 1.00 of it handed over, then
// readied and picked up, both events accepted.
ActOrder acceptedPrepaidOrder(FinalIntentWorld& w, const Json& shift, int n, qint64 menus,
                              int refunds, int& refundNumber) {
  BusinessJournalFixture& f = w.f;
  FiscalClockDouble& clock = f.world().core->clock();
  JournalOrderShape shape = JournalOrderShape::numbered("O-" + std::to_string(n));
  shape.items = Json::array({ordersLine("L1", 5, menus)});
  const MutationOrder order = f.createOrder(shape);
  f.acceptOrder(order, shift);
  clock.advance(60000);
  JournalAdvance advance;
  advance.paymentNo = appliedUlid('P', n);
  advance.fiscalKey = appliedUlid('A', n);
  advance.key = "op-advance-" + std::to_string(n);
  f.collectCashPrepayment(order, advance);
  JournalCash cash;
  cash.key = advance.key;
  cash.fiscalKey = advance.fiscalKey;
  f.acceptSale(BusinessJournalFixture::saleBinding(false, order.orderNo), cash);
  for (int r = 0; r < refunds; ++r) {
    clock.advance(1000);
    refundFinalAdvance(f, ++refundNumber, advance.paymentNo, 100, 0,
                       QString::fromStdString(order.billNo));
  }
  const auto now = [&f](JournalAppend& event) {
    event.occurredAtMillis = pos::bench::fiscalWallMillis(f);
  };
  const std::string ready = "op-ready-" + std::to_string(n);
  clock.advance(2000);
  f.acceptFulfillment(f.ready(order, ready, now));
  clock.advance(1000);
  f.acceptFulfillment(f.pickup(order, "op-complete-" + std::to_string(n), ready, now));
  clock.advance(60000);
  return ActOrder{n, QString::fromStdString(order.createKey),
                  QString::fromStdString(appliedUlid('Q', n))};
}

struct ActFigures {
  std::map<std::string, ActFigure> acts;
  std::vector<std::string> order;
  void add(const std::string& name, const ActFigure& figure) {
    if (!acts.count(name)) order.push_back(name);
    acts[name] = figure;
  }
};

// The acts of one order's settlement, each timed with its core calls.
void settle(FinalIntentWorld& w, LocalBusinessRepository& business, const ActOrder& order,
            const std::string& kind, ActFigures& figures, pos::bench::WriteWatch& writes) {
  FiscalCoreDouble& core = *w.f.world().core;
  const auto once = [&core, &writes](const std::function<void()>& act) {
    return pos::bench::timedAct(core, writes, act);
  };
  OriginalCashFinalPrepaymentQuote quoted =
      awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
          w.f.scope(), QStringLiteral("S-1"), order.source));
  std::vector<double> quotes;
  ActFigure quote;
  for (int run = 0; run < kQuoteRuns; ++run) {
    quote = once([&] {
      quoted = awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
          w.f.scope(), QStringLiteral("S-1"), order.source));
    });
    quotes.push_back(quote.millis);
  }
  quote.millis = pos::bench::median(quotes);
  figures.add("quote, " + kind, quote);
  const qint64 remainder = quoted.amountMinor();
  const QString paymentNo = QString::fromStdString(appliedUlid('Y', order.n));
  const QString fiscalKey = QString::fromStdString(appliedUlid('X', order.n));
  w.f.world().core->clock().advance(1000);
  figures.add("prepare, " + kind,
              once([&] { w.prepareWith(business, quoted, order.key, paymentNo, fiscalKey); }));
  w.f.world().core->clock().advance(1000);
  if (remainder > 0) {
    figures.add("cash confirmation, " + kind,
                once([&] { w.confirmWith(business, remainder + 200, 100, 100, order.key); }));
    w.f.world().core->clock().advance(1000);
  }
  std::optional<OriginalCashFinalPrepaymentApplication> applied;
  // The application's statements traced, to show what grows with the tables.
  writes.profile(true);
  figures.add("application, " + kind, once([&] {
                applied.emplace(awaitBounded(
                    business.cashFinalPrepaymentApplications().applyCashFinalPrepaymentIntent(
                        w.f.scope(), w.online, order.key)));
              }));
  writes.profile(false);
  writes.printProfile(("the application, " + kind).c_str(), 5);
  w.f.orders.adopt(applied->operation());
  w.f.world().core->clock().advance(1000);
  QString outcome;
  figures.add(
      "sync command, " + kind, once([&] {
        outcome = syncOutcome([&] {
          OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction none =
              [](const CurrentCashFinalPrepaymentSyncRead*, PosTransaction&) -> QCoro::Task<void> {
            co_return;
          };
          awaitBounded(
              business.cashFinalPrepaymentSynchronization().withCashFinalSyncCommandFromOperation(
                  w.f.scope(), applied->operation(), 11, 22, QStringLiteral("1.0.0"), none));
        });
      }));
  if (outcome != QLatin1String("ok")) {
    std::printf("  sync command of %s: %s\n", kind.c_str(), qPrintable(outcome));
  }
}

// One world of `rows` journal rows: both kinds of order for each pace, settled act by act.
std::map<int, ActFigures> measure(qint64 rows) {
  FinalIntentWorld w(0);
  w.f.world().core->keepCallArguments = false;
  const Json shift = w.f.confirmedShift();
  w.f.world().core->clock().advance(60000);
  int refunds = 0;
  std::map<int, std::pair<ActOrder, ActOrder>> orders;
  int n = 0;
  for (const int delay : {0, 5}) {
    const ActOrder zero = acceptedPrepaidOrder(w, shift, ++n, 1, 0, refunds);
    const ActOrder remainder = acceptedPrepaidOrder(w, shift, ++n, 3, kRemainderRefunds, refunds);
    orders[delay] = {zero, remainder};
  }
  // One settlement applied, so that the copies carry a final control.
  const ActOrder settled = acceptedPrepaidOrder(w, shift, ++n, 1, 0, refunds);
  {
    LocalBusinessRepository business = w.f.business();
    ActFigures ignored;
    pos::bench::WriteWatch writes(w.f);
    settle(w, business, settled, "template", ignored, writes);
  }
  pos::bench::fillOtherCashRows(w.f, rows);
  const std::map<QString, qint64> copied =
      pos::bench::copyMoneyRows(w.f, static_cast<int>(rows / 20));
  std::printf("%lld journal rows\n", static_cast<long long>(pos::bench::businessJournalRows(w.f)));
  pos::bench::printMoneyRows(copied);
  LocalBusinessRepository business = w.f.business();
  FiscalCoreDouble& core = *w.f.world().core;
  // The start's walk pays the connection's first walks of the chain and the journal; the first
  // quote after it then costs what a later one does.
  const CoreFigure walk = pos::bench::timedCoreCall(
      core, {}, [&] { awaitTask(walkOriginalBusinessHistory(business, w.f.scope())); });
  std::printf("  the start's walk: %.1f ms, %zu core calls\n", walk.millis, walk.calls);
  const CoreFigure first = pos::bench::timedCoreCall(core, {}, [&] {
    awaitBounded(business.cashFinalPrepaymentSources().readCashFinalPrepaymentQuote(
        w.f.scope(), QStringLiteral("S-1"), orders[0].first.source));
  });
  std::printf("  the connection's first quote after it: %.1f ms, %zu core calls\n", first.millis,
              first.calls);
  std::map<int, ActFigures> figures;
  pos::bench::WriteWatch writes(w.f);
  for (const int delay : {0, 5}) {
    core.unscriptedDelay = std::chrono::milliseconds(delay);
    settle(w, business, orders[delay].first, "zero balance", figures[delay], writes);
    settle(w, business, orders[delay].second,
           "remainder with " + std::to_string(kRemainderRefunds) + " refunds", figures[delay],
           writes);
    core.unscriptedDelay = {};
    for (const std::string& name : figures[delay].order) {
      const ActFigure& figure = figures[delay].acts[name];
      std::printf(
          "  core %d ms: %-46s %9.1f ms  %5zu core calls; its write %7.1f ms, %3zu core "
          "calls\n",
          delay, name.c_str(), figure.millis, figure.calls, figure.write.millis,
          figure.write.calls);
    }
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The sizes may be given, smaller and larger (10^4 and 10^5 unless given).
  const qint64 smaller = argc > 2 ? std::atoll(argv[1]) : 10000;
  const qint64 larger = argc > 2 ? std::atoll(argv[2]) : 100000;
  std::map<int, ActFigures> small = measure(smaller);
  std::map<int, ActFigures> large = measure(larger);
  for (const int delay : {0, 5}) {
    for (const std::string& name : small[delay].order) {
      const double growth = large[delay].acts[name].millis / small[delay].acts[name].millis;
      std::printf("core %d ms: %-46s %lld -> %lld rows %.2fx (goal: within 1.5x) %s\n", delay,
                  name.c_str(), static_cast<long long>(smaller), static_cast<long long>(larger),
                  growth, growth <= 1.5 ? "met" : "MISSED");
    }
  }
  for (const auto& [name, figure] : large[5].acts) {
    if (name.rfind("quote", 0) == 0) {
      std::printf("%s at %lld rows, core 5 ms: %.1f ms (goal: under 1 s) %s\n", name.c_str(),
                  static_cast<long long>(larger), figure.millis,
                  figure.millis < 1000 ? "met" : "MISSED");
    }
  }
  return 0;
}
