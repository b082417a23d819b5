// Hand-run timings of a shift closing's verification over a real file: journals of about 10^4
// and 10^5 records (other sizes may be given as the first two arguments, the runs per figure as
// the third, 3 unless given) as days of service leave them, the employee's 300 archived grant
// requests first, orders paid in cash through the terminal's cash act, every tenth one discounted
// before, every fifth one partly refunded, a new shift every 200 orders, each row as the
// terminal's acts write it, so that a seal's reconciliation (printed first) passes over the fill.
// The connection's first walk (the whole journal) is timed once, then the first close after a start
// (another connection's commit) before and after the start's walk, and a later one; then each run
// adds the newest shift's 200 orders and times its closing verification, with the fiscal core
// double answering at once and after 2 ms a call. Each line prints the median time and the core
// calls one verification makes; the growth between the sizes is printed last, with the goals: under
// 10 s at 10^5 records with the core at once, and the newest shift's close flat in the number of
// earlier shifts (within 1.5x). The journal dates its rows a second apart and a grant lasts at most
// a day, so the employee takes a fresh grant at the shift change of each new working day (about
// 20,000 rows): the history spans several grants, each archived in turn as the next one comes.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/original_shift_closing_readers.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_journal_world.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_order_mutation_world.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"

#include "apps/pos/shared/business/application/original_business_history_walk.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"

namespace {

using namespace pos;
using namespace pos::test;

struct CloseFigure {
  double millis = 0;
  size_t calls = 0;
  qint64 records = 0;
};

qint64 journalRecords(BusinessJournalFixture& f) { return pos::bench::businessJournalRows(f); }

// The employee's requests of 299 earlier working days archived, released as each next day's
// came; today's, as the fixture installed it, stays the active one every row names.
void archiveGrants(BusinessJournalFixture& f, int days) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  FiscalRepositoryWorld& world = f.world();
  const QString today = QStringLiteral("fiscal-grant-") + QString::fromStdString(world.facts.nonce);
  const PosResultRow active = world
                                  .select(QStringLiteral("SELECT id, active_slot FROM "
                                                         "pos_fiscal_authorization_requests WHERE "
                                                         "command_key = ?"),
                                          {today})
                                  .front();
  for (int day = 1; day < days; ++day) {
    FiscalTestGrant earlier = world.facts;
    char nonce[65];
    std::snprintf(nonce, sizeof nonce, "e%063x", day);
    earlier.nonce = nonce;
    earlier.authorization.authorizationNo += "-" + std::to_string(day);
    journalRetained(world, earlier, std::nullopt);
  }
  world.sql(QStringLiteral("UPDATE pos_fiscal_authorization_requests SET active_slot = NULL "
                           "WHERE id <> ?"),
            {active.at(0)});
  world.sql(QStringLiteral("UPDATE pos_fiscal_authorization_requests SET active_slot = ? WHERE "
                           "id = ?"),
            {active.at(1), active.at(0)});
}

// One sale: the order, every tenth discounted, paid in cash, every fifth partly refunded.
void sell(CashRefundWorld& w, int n, int shift) {
  BusinessJournalFixture& f = w.f;
  JournalOrderShape shape =
      f.withRuleReference(JournalOrderShape::numbered("O-" + std::to_string(n)));
  shape.shiftNo = "S-" + std::to_string(shift);
  MutationOrder order = f.createOrder(shape);
  if (n % 10 == 0) f.mutate(order, "order.discount", OrderMutationWorld::discount(1));
  JournalCash cash;
  cash.paymentNo = "P-" + std::to_string(n);
  cash.fiscalKey = dayFillNumbered("01JAQZ0000000000S", n);
  cash.key = "op-pay-P-" + std::to_string(n);
  f.collectCash(order, cash);
  if (n % 5 == 0) {
    JournalRefund refund = w.refund(std::to_string(n), w.unit());
    refund.correctionKey = dayFillNumbered("01JAQZ0000000000R", n);
    refund.negativeKey = dayFillNumbered("01JAQZ0000000000N", n);
    refund.shiftNo = shape.shiftNo;
    f.refundCash(cash.paymentNo, refund);
  }
}

// Rows one grant covers before the employee takes the next day's: far below the day of rows a
// second apart it lasts.
constexpr qint64 kWorkingDayRows = 20000;

struct Day {
  int shift = 1;
  int next = 2;          // the next order number
  int grant = 0;         // the working days since the first
  qint64 grantFrom = 0;  // the sequence the current grant was taken at
};

// What a start leaves the walking connection.
void startAgain(BusinessJournalFixture& f) { pos::bench::anotherConnectionCommit(f); }

// The shift closed with the drawer's expected cash as the close act leaves it, so that a seal
// reconciles it; the act itself would refuse while the fill's refunds await their deliveries.
void closeAsTheAct(BusinessJournalFixture& f, const QString& shiftNo) {
  LocalBusinessRepository closing = f.business(closingReaders());
  const POSBusinessShift open = awaitTask(closing.frame().shift(f.scope(), shiftNo, true));
  const qint64 expected = awaitTask(closing.businessRead().verifiedClosingCash(f.scope(), open));
  f.closeShiftOperation(shiftNo.toStdString(), expected, expected);
}

// The open shift closed and the next one opened through the act; with `newDay`, under the next
// working day's grant.
void nextShift(BusinessJournalFixture& f, Day& day, bool newDay = false) {
  int& shift = day.shift;
  LocalBusinessRepository acts = f.business();
  closeAsTheAct(f, QStringLiteral("S-%1").arg(shift));
  ++shift;
  f.world().core->clock().advance(1000);
  if (newDay) {
    renewGrant(f, ++day.grant, mutationJournalMillis(f.orders.sequence() + 1));
    day.grantFrom = f.orders.sequence();
  }
  const QString opening = QStringLiteral("op-open-S-%1").arg(shift);
  awaitTask(acts.shiftSynchronization().openShift(f.scope(), 5000, opening,
                                                  QStringLiteral("S-%1").arg(shift)));
  // The act moved the head: the fixture's writers go on after its row.
  f.orders.adopt(f.row(opening));
}

// Orders paid and refunded until the journal holds `records` rows, a new working day's grant
// taken at the first shift change past a day's rows; the last shift stays open.
void fillDay(CashRefundWorld& w, Day& day, qint64 records) {
  for (; journalRecords(w.f) < records; ++day.next) {
    if (day.next % 200 == 0) {
      nextShift(w.f, day, w.f.orders.sequence() - day.grantFrom >= kWorkingDayRows);
    }
    sell(w, day.next, day.shift);
  }
}

// The newest shift: the open one closed, the next opened and 200 orders sold in it.
QString newestShift(CashRefundWorld& w, Day& day) {
  nextShift(w.f, day);
  for (int i = 0; i < 199; ++i, ++day.next) sell(w, day.next, day.shift);
  return QStringLiteral("S-%1").arg(day.shift);
}

double verifyOnce(BusinessJournalFixture& f, const QString& shiftNo,
                  std::chrono::milliseconds delay, size_t* calls) {
  LocalBusinessRepository business = f.business(closingReaders());
  const POSBusinessShift shift = awaitTask(business.frame().shift(f.scope(), shiftNo, true));
  FiscalCoreDouble& core = *f.world().core;
  if (delay.count() > 0) pos::bench::paceFiscalCore(core, 4 * 2000, delay);
  const size_t before = core.calls().size();
  const auto start = std::chrono::steady_clock::now();
  awaitTask(business.businessRead().verifyOriginalClosingSources(f.scope(), shift));
  awaitTask(business.businessRead().verifiedClosingCash(f.scope(), shift));
  const auto end = std::chrono::steady_clock::now();
  *calls = core.calls().size() - before;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The start's walk, timed.
double walkAtStart(BusinessJournalFixture& f) {
  LocalBusinessRepository business = f.business(closingReaders());
  const auto start = std::chrono::steady_clock::now();
  awaitTask(walkOriginalBusinessHistory(business, f.scope()));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The first close after a start, without and with the start's walk done, and a later one over
// the same journal, with the core at once.
void verifyAfterStart(BusinessJournalFixture& f, const QString& shiftNo) {
  const long long records = journalRecords(f);
  size_t calls = 0;
  startAgain(f);
  const double cold = verifyOnce(f, shiftNo, std::chrono::milliseconds(0), &calls);
  std::printf("first close after a start, no walk yet, %lld records: %.1f ms (%zu core calls)\n",
              records, cold, calls);
  startAgain(f);
  const double walk = walkAtStart(f);
  const double warm = verifyOnce(f, shiftNo, std::chrono::milliseconds(0), &calls);
  std::printf(
      "the start's walk, %lld records: %.1f ms; then the first close: %.1f ms (%zu core calls)\n",
      records, walk, warm, calls);
  const double later = verifyOnce(f, shiftNo, std::chrono::milliseconds(0), &calls);
  std::printf(
      "a later close, %lld records: %.1f ms (%zu core calls); first after the walk %.2fx "
      "(goal: within 1.5x)\n",
      records, later, calls, warm / later);
}

// The newest shift's close, `runs` times, each over a shift of its own.
CloseFigure verifyNewest(CashRefundWorld& w, Day& day, std::chrono::milliseconds delay, int runs) {
  std::vector<double> times;
  size_t calls = 0;
  for (int run = 0; run < runs; ++run) {
    const QString shiftNo = newestShift(w, day);
    times.push_back(verifyOnce(w.f, shiftNo, delay, &calls));
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const qint64 records = journalRecords(w.f);
  std::printf(
      "newest shift's close, %lld records, core at %lld ms: median %.1f ms of %d "
      "(%zu core calls)\n",
      static_cast<long long>(records), static_cast<long long>(delay.count()), median, runs, calls);
  return {median, calls, records};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 sizes[2] = {10000, 100000};
  for (int i = 1; i < argc && i <= 2; ++i) sizes[i - 1] = std::atoll(argv[i]);
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  CloseFigure figures[2][2];
  for (int i = 0; i < 2; ++i) {
    CashRefundWorld w;
    w.f.world().core->keepCallArguments = false;
    const auto filling = std::chrono::steady_clock::now();
    archiveGrants(w.f, 300);
    Day day;
    fillDay(w, day, sizes[i]);
    std::printf("filled %lld records under %d grants in %.0f s\n",
                static_cast<long long>(journalRecords(w.f)), day.grant + 1,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());
    std::printf("the fill's seal reconciliation: %s\n",
                qPrintable(pos::bench::businessJournalSealOutcome(w.f)));
    size_t calls = 0;
    startAgain(w.f);
    const double first = verifyOnce(w.f, QStringLiteral("S-%1").arg(day.shift),
                                    std::chrono::milliseconds(0), &calls);
    std::printf(
        "the connection's first walk, %lld records, core at 0 ms: %.1f ms (%zu core "
        "calls)\n",
        static_cast<long long>(journalRecords(w.f)), first, calls);
    verifyAfterStart(w.f, QStringLiteral("S-%1").arg(day.shift));
    figures[i][0] = verifyNewest(w, day, std::chrono::milliseconds(0), runs);
    figures[i][1] = verifyNewest(w, day, std::chrono::milliseconds(2), runs);
  }
  for (int d = 0; d < 2; ++d) {
    std::printf(
        "newest shift's close, core at %d ms: %lld -> %lld records: time %.2fx, core "
        "calls %.2fx (goal: flat, within 1.5x)\n",
        2 * d, static_cast<long long>(figures[0][d].records),
        static_cast<long long>(figures[1][d].records), figures[1][d].millis / figures[0][d].millis,
        double(figures[1][d].calls) / double(figures[0][d].calls));
  }
  std::printf(
      "newest shift's close at %lld records, core at 0 ms: %.1f ms (goal: under 10000 "
      "ms)\n",
      static_cast<long long>(figures[1][0].records), figures[1][0].millis);
  return 0;
}
