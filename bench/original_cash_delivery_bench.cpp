// Hand-run timings of the scope-wide pending cash delivery check, which every original business
// snapshot and every order mutation guard pays: 100, 1000 and 4096 local cash refunds of the
// terminal's own acts, two per sale, each with its confirmed delivery, the fiscal core double
// answering at once. Each refund is proven again with its plan in a read transaction (the
// snapshot's), so the time, the core calls and the growth are printed. Then, on 5000 such refunds,
// the check and a discount of an unrelated open order in write transactions, where the proof of
// the confirmed deliveries is kept with the connection: the first pays the full walk, the later
// ones only what is not confirmed or new; and the business seal's precheck over 1000 refunds read
// by another employee (so the fast path ends at once and the full check decides), first and again.
// With "snapshot N": the workspace's snapshot (a read transaction) over N such refunds, the first
// after a start and again, and again after one more refund: its delivery check keeps the proof of
// the confirmed deliveries with the connection as the write transactions do. With "walked N": a
// start's walk of the history over N such refunds (its longest page of refunds, each in a read
// transaction of its own), then the first check in a write transaction, the first snapshot and
// another employee's first seal precheck.
// With "workspace": the hand-over of a refund's cash: the workspace's controller's read of it, and
// that read with the runtime's start and confirm after it, over 100 and 1,000 earlier refunds
// of the employee's own acts handed out and ready steps of another order up to 10^4 and 10^5
// journal rows (or the refunds and rows given after it), and how long a cash sale waits while a
// hand-over runs. Goal: flat in the rows and the earlier refunds (within 1.5x).
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "bench/bench_stats.h"
#include "bench/cash_refund_bench_sales.h"
#include "bench/original_discount_bench_step.h"
#include "bench/own_refunds_workspace.h"
#include "tests/apps/pos/shared/business/data/cash_delivery_test_refunds.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"

namespace {

using namespace pos;
using namespace pos::test;

struct DeliveryFigure {
  double millis = 0;
  size_t coreCalls = 0;
};

// The scope's `refunds` refunds, two per sale, each delivered; the shift opened by its journal
// row where the workspace reads it.
std::unique_ptr<BusinessJournalFixture> deliveredRefunds(int refunds, bool journaledShift = false) {
  auto made = std::make_unique<BusinessJournalFixture>(replacementSaleGrant);
  BusinessJournalFixture& f = *made;
  f.world().core->keepCallArguments = false;
  CashDeliveryRefunds deliveries(f.world());
  if (journaledShift) {
    f.openShiftOperation();
  } else {
    f.openShift();
  }
  OriginalCashDeliveryJournal journal(f.world().database, [] { return true; });
  pos::bench::refundCashSalesTwice(
      f, refunds, 1, [](const MutationOrder&, const JournalCash&) {},
      [&](const JournalRefund& refund, int) {
        const POSBusinessOperation row = f.row(QString::fromStdString(refund.key));
        const OriginalCashDeliverySource source =
            OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), row);
        deliveries.ensureNew(journal, source, "S001", row.occurredAtMillis);
        awaitTask(journal.start(source, "S001", "bench-attempt", 1, row.occurredAtMillis + 10));
        awaitTask(journal.confirm(source, "S001", "bench-attempt", 2, row.occurredAtMillis + 20));
      });
  return made;
}

// `runs` checks of the scope's `refunds` refunds.
DeliveryFigure pendingMillis(int refunds, int runs) {
  const std::unique_ptr<BusinessJournalFixture> made = deliveredRefunds(refunds);
  BusinessJournalFixture& f = *made;
  LocalBusinessRepository business = f.business();
  const size_t before = f.world().core->calls().size();
  std::string outcome = "none pending";
  const std::string what = "pending deliveries of " + std::to_string(refunds) + " refunds";
  DeliveryFigure figure;
  figure.millis = pos::bench::timedMedian(what.c_str(), runs, [&] {
    try {
      if (!awaitTask(business.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), {}))
               .isEmpty()) {
        outcome = "some pending";
      }
    } catch (const PosError& error) {
      outcome = error.message().toStdString();
    }
  });
  figure.coreCalls = (f.world().core->calls().size() - before) / static_cast<size_t>(runs);
  std::printf("  %s, %zu core calls a check\n", outcome.c_str(), figure.coreCalls);
  return figure;
}

// The first call of `call` and the median of `runs` more, as "first, again".
std::pair<double, double> firstAndAgain(const std::string& what, int runs,
                                        const std::function<void()>& call) {
  const double first = pos::bench::timedMedian((what + ", first").c_str(), 1, call);
  const double again = pos::bench::timedMedian((what + ", again").c_str(), runs, call);
  return {first, again};
}

// The check in write transactions and a discount of an unrelated open order on `refunds`
// delivered refunds: the medians after the first of each.
std::pair<double, double> keptMillis(int refunds) {
  const std::unique_ptr<BusinessJournalFixture> made = deliveredRefunds(refunds);
  BusinessJournalFixture& f = *made;
  LocalBusinessRepository business = f.business();
  const std::string size = std::to_string(refunds) + " refunds";
  const auto pendingInWrite = [&] {
    std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [&](PosTransaction& t) {
      return business.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), {}, &t);
    };
    const QStringList pending = awaitTask(f.world().database->transaction(std::move(body)));
    if (!pending.isEmpty()) {
      std::printf("  %lld pending, the first %s\n", static_cast<long long>(pending.size()),
                  pending.front().toStdString().c_str());
      std::abort();
    }
  };
  const double pending =
      firstAndAgain("pending in a write transaction, " + size, 5, pendingInWrite).second;

  JournalOrderShape shape = JournalOrderShape::numbered("O-open");
  MutationOrder order = f.createOrder(shape);
  f.world().core->clock().advance(60000);
  int n = 0;
  const auto discount = [&] {
    pos::bench::discountBenchOrder(f, business, order,
                                   QStringLiteral("bench-discount-") + QString::number(++n));
  };
  const double discounted = firstAndAgain("discount of an open order, " + size, 5, discount).second;
  return {pending, discounted};
}

// The business seal's precheck over `refunds` refunds read by another employee.
double precheckMillis(int refunds) {
  const std::unique_ptr<BusinessJournalFixture> made = deliveredRefunds(refunds);
  BusinessJournalFixture& f = *made;
  f.world().staffReader = [] { return QStringLiteral("S002"); };
  LocalBusinessRepository business = f.business();
  return firstAndAgain(
             "seal precheck, " + std::to_string(refunds) + " refunds of S001 read by S002", 3,
             [&] {
               awaitTask(business.cashDeliveryRecovery().precheckBusinessSealCashDeliveryStatus(
                   f.scope()));
             })
      .second;
}

// The readers the workspace's snapshot reads through: no sale here ends in a final application.
std::shared_ptr<JournalFixtureReaders> workspaceReaders() {
  auto readers = std::make_shared<JournalFixtureReaders>();
  readers->finalApplicationForOrder = [](const QString&) {
    return std::optional<POSBusinessOperation>();
  };
  return readers;
}

// The workspace's snapshot over `refunds` delivered refunds: first, again, and after one more
// refund by this connection; the core calls of each.
void snapshotMillis(int refunds) {
  const std::unique_ptr<BusinessJournalFixture> made = deliveredRefunds(refunds, true);
  BusinessJournalFixture& f = *made;
  const std::shared_ptr<JournalFixtureReaders> readers = workspaceReaders();
  LocalBusinessRepository business = f.business(readers);
  const std::string size = std::to_string(refunds) + " refunds";
  size_t calls = 0;
  const auto snapshot = [&] {
    const size_t before = f.world().core->calls().size();
    const OriginalBusinessSnapshot read =
        awaitTask(business.businessRead().readOriginalBusinessSnapshot(f.scope(), true));
    calls = f.world().core->calls().size() - before;
    if (read.pendingCashDeliveries() != 0) {
      std::printf("  %lld pending\n", static_cast<long long>(read.pendingCashDeliveries()));
      std::abort();
    }
  };
  const double first =
      pos::bench::timedMedian(("snapshot, " + size + ", first").c_str(), 1, snapshot);
  const size_t firstCalls = calls;
  const double again =
      pos::bench::timedMedian(("snapshot, " + size + ", again").c_str(), 5, snapshot);
  const size_t againCalls = calls;
  // One more sale and refund, its delivery not yet confirmed: proven alone.
  const MutationOrder order = f.createOrder(JournalOrderShape::numbered("O-more"));
  JournalCash cash;
  cash.paymentNo = "P-more";
  cash.key = "op-pay-P-more";
  cash.fiscalKey = bench::benchFiscalKey("01JAQX", 1);
  f.collectCash(order, cash);
  f.world().core->clock().advance(1000);
  JournalRefund refund;
  refund.refundNo = "R-more";
  refund.key = "op-refund-R-more";
  refund.correctionKey = bench::benchFiscalKey("01JAQW", 1);
  refund.selections = replacementSaleUnit(f, QString::fromStdString(cash.fiscalKey));
  f.refundCash(cash.paymentNo, refund);
  const POSBusinessOperation row = f.row(QString::fromStdString(refund.key));
  OriginalCashDeliveryJournal journal(f.world().database, [] { return true; });
  CashDeliveryRefunds deliveries(f.world());
  deliveries.ensureNew(journal, OriginalCashDeliveryRecovery::cashDeliverySource(f.scope(), row),
                       "S001", row.occurredAtMillis);
  const auto pendingOne = [&] {
    const size_t before = f.world().core->calls().size();
    const OriginalBusinessSnapshot read =
        awaitTask(business.businessRead().readOriginalBusinessSnapshot(f.scope(), true));
    calls = f.world().core->calls().size() - before;
    if (read.pendingCashDeliveries() != 1) std::abort();
  };
  const double added =
      pos::bench::timedMedian(("snapshot, " + size + ", one more refund").c_str(), 1, pendingOne);
  std::printf(
      "snapshot over %s: first %.1f ms (%zu core calls), again %.1f ms (%zu core calls), after "
      "one more refund %.1f ms (%zu core calls); goal: again and after one more flat in the "
      "refunds\n",
      size.c_str(), first, firstCalls, again, againCalls, added, calls);
}

// A start's walk of the history over `refunds` delivered refunds, then the first check, snapshot
// and colleague's seal precheck.
void walkedMillis(int refunds) {
  const std::unique_ptr<BusinessJournalFixture> made = deliveredRefunds(refunds, true);
  BusinessJournalFixture& f = *made;
  const std::shared_ptr<JournalFixtureReaders> readers = workspaceReaders();
  LocalBusinessRepository business = f.business(readers);
  const std::string size = std::to_string(refunds) + " refunds";
  // The delivery pages one by one, as the walk runs them, for the longest; then the whole walk,
  // which finds them kept.
  double pages = 0;
  double longest = 0;
  int count = 0;
  for (bool more = true; more;) {
    const auto start = std::chrono::steady_clock::now();
    more = awaitTask(business.cashDeliveryRecovery().walkCashDeliveriesPage(
        f.scope(), kOriginalHistoryWalkRefunds));
    const double page =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    pages += page;
    longest = std::max(longest, page);
    ++count;
  }
  const double walk =
      pos::bench::timedMedian(("the rest of the start's walk, " + size).c_str(), 1,
                              [&] { awaitTask(walkOriginalBusinessHistory(business, f.scope())); });
  const auto check = [&] {
    std::function<QCoro::Task<QStringList>(PosTransaction&)> body = [&](PosTransaction& t) {
      return business.cashDeliveryRecovery().pendingCashDeliveries(f.scope(), {}, &t);
    };
    if (!awaitTask(f.world().database->transaction(std::move(body))).isEmpty()) std::abort();
  };
  const double first = pos::bench::timedMedian(
      ("pending in a write transaction after the walk, " + size + ", first").c_str(), 1, check);
  const double snapshot =
      pos::bench::timedMedian(("snapshot after the walk, " + size + ", first").c_str(), 1, [&] {
        const OriginalBusinessSnapshot read =
            awaitTask(business.businessRead().readOriginalBusinessSnapshot(f.scope(), true));
        if (read.pendingCashDeliveries() != 0) std::abort();
      });
  // Then another employee's seal precheck: its fast path ends at the first refund, and the full
  // check finds the walk's proof.
  f.world().staffReader = [] { return QStringLiteral("S002"); };
  LocalBusinessRepository colleague = f.business(readers);
  const double precheck = pos::bench::timedMedian(
      ("seal precheck by S002 after the walk, " + size + ", first").c_str(), 1, [&] {
        awaitTask(
            colleague.cashDeliveryRecovery().precheckBusinessSealCashDeliveryStatus(f.scope()));
      });
  std::printf(
      "start's walk over %s: %d pages of %lld refunds in %.0f ms, the longest %.1f ms, the rest "
      "(the shift's refunds) %.1f ms; after it the first check %.2f ms and the first snapshot "
      "%.2f ms (goal under 100 ms at 5000; a snapshot's own reads take the rest), another "
      "employee's first seal precheck %.2f ms (goal under 1 s at 1000)\n",
      size.c_str(), count, static_cast<long long>(kOriginalHistoryWalkRefunds), pages, longest,
      walk, first, snapshot, precheck);
}

}  // namespace

// The controller's read of the refund's delivery as the dialog opens it, then the start and the
// confirm through the runtime, as the controller's command runs them; ends the bench when the
// read answers none. (The controller's own start asks for the workspace's catalogue, which the
// day's fill, signed under another menu, cannot load.)
QCoro::Task<> handOver(OriginalBusinessController* controller,
                       std::shared_ptr<OriginalBusinessRuntime> runtime, QString key) {
  auto reading = controller->readCashDelivery(key, controller->revision());
  const std::optional<OriginalCashDeliveryView> view = co_await reading;
  if (!view || !view->action()) {
    std::fprintf(stderr, "the controller read no delivery of %s\n", qPrintable(key));
    std::exit(1);
  }
  const QString attempt = createPosIdempotencyKey(QStringLiteral("cash-delivery"));
  auto beginning = runtime->beginCashDelivery(attempt, view->action()->revision(), key);
  const OriginalCashDeliveryView begun = co_await beginning;
  auto confirming = runtime->confirmCashDelivery(attempt, begun.action()->revision(), key);
  const OriginalCashDeliveryView confirmed = co_await confirming;
  if (confirmed.action()->state() != OriginalCashDeliveryState::confirmed) {
    std::fprintf(stderr, "no delivery of %s confirmed\n", qPrintable(key));
    std::exit(1);
  }
}

struct HandOverFigure {
  double controllerMillis = 0;
  double runtimeMillis = 0;
};

HandOverFigure workspaceHandOver(int refunds, qint64 rows) {
  constexpr int kPairs = 7;
  pos::bench::OwnRefundsJournal filled(refunds, rows, true);
  OriginalRuntimeJournal& journal = filled.journal;
  OriginalDayFill& day = filled.day;
  // Refunds of the open shift whose cash waits to be handed over: a pair each.
  int next = 2000000;
  QStringList waiting;
  for (int i = 0; i < 2 * kPairs + 1; ++i) {
    DayFillSale sale = day.payInCash(day.order(++next, 2));
    day.refundOneUnit(sale, false);
    waiting << *sale.refundKey;
  }
  pos::bench::OwnRefundsWorkspace workspace(journal, day);
  OriginalBusinessController& controller = *workspace.controller;
  awaitTask(controller.refresh());
  const std::string size = std::to_string(refunds) + " earlier refunds, " +
                           std::to_string(pos::bench::businessJournalRows(journal)) +
                           " journal rows";
  HandOverFigure figure;
  int pair = 0;
  figure.controllerMillis =
      pos::bench::timedMedian(("controller: read, " + size).c_str(), kPairs, [&] {
        if (!awaitTask(controller.readCashDelivery(waiting.at(pair++), controller.revision()))) {
          std::fprintf(stderr, "the controller read no delivery\n");
          std::exit(1);
        }
      });
  const std::shared_ptr<OriginalBusinessRuntime> runtime = workspace.source->read();
  pair = 0;
  figure.runtimeMillis = pos::bench::timedMedian(
      ("controller's read, then the runtime's start and confirm, " + size).c_str(), kPairs,
      [&] { awaitTask(handOver(&controller, runtime, waiting.at(pair++))); });
  const QString last = waiting.at(pair);
  pos::bench::printCashSaleWait(day, next, "a hand-over",
                                [&] { return handOver(&controller, runtime, last); });
  return figure;
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "kept") {
    const int refunds = argc > 2 ? std::atoi(argv[2]) : 5000;
    const auto [pending, discounted] = keptMillis(refunds);
    const double precheck = precheckMillis(refunds / 5);
    std::printf(
        "%d refunds, write transaction, after the first: check %.2f ms, discount of an "
        "open order %.2f ms (goal under 100 ms at 5000)\n",
        refunds, pending, discounted);
    std::printf(
        "seal precheck, %d refunds of another employee, after the first: %.2f ms (goal "
        "under 1 s at 1000)\n",
        refunds / 5, precheck);
    return 0;
  }
  if (mode == "walked") {
    walkedMillis(argc > 2 ? std::atoi(argv[2]) : 5000);
    return 0;
  }
  if (mode == "workspace") {
    if (argc > 3) {
      workspaceHandOver(std::atoi(argv[2]), std::atoll(argv[3]));
      return 0;
    }
    for (const int refunds : {100, 1000}) {
      const HandOverFigure few = workspaceHandOver(refunds, 10000);
      const HandOverFigure many = workspaceHandOver(refunds, 100000);
      std::printf(
          "%d earlier refunds, from 10^4 to 10^5 rows: controller's read %.2fx, hand-over %.2fx "
          "(goal under 1.5x)\n",
          refunds, many.controllerMillis / few.controllerMillis,
          many.runtimeMillis / few.runtimeMillis);
    }
    return 0;
  }
  if (mode == "snapshot") {
    snapshotMillis(argc > 2 ? std::atoi(argv[2]) : 100);
    return 0;
  }
  const int only = std::atoi(mode.c_str());
  if (only > 0) {
    pendingMillis(only, 3);
    return 0;
  }
  const DeliveryFigure hundred = pendingMillis(100, 5);
  const DeliveryFigure thousand = pendingMillis(1000, 3);
  // One check at the bound: it takes minutes.
  const DeliveryFigure bound = pendingMillis(4096, 1);
  std::printf("1000 refunds: %.2f ms (goal under 1 s)\n", thousand.millis);
  std::printf("growth from 100 to 1000 refunds: %.2fx (core calls %.2fx)\n",
              thousand.millis / hundred.millis,
              double(thousand.coreCalls) / double(hundred.coreCalls));
  std::printf("growth from 1000 to 4096 refunds: %.2fx (core calls %.2fx)\n",
              bound.millis / thousand.millis, double(bound.coreCalls) / double(thousand.coreCalls));
  return 0;
}
