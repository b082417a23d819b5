// The benches' history of an employee's own refunds made by the terminal's acts
// (tests/support/original_business/original_day_fill.h), and the workspace's controller over it:
// what the refresh, the cash delivery and the own cash archive benches time.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_business/original_day_fill.h"

namespace pos::bench {

// The employee's acts until the journal holds `rows` rows: the first `refunds` sales each
// refunded one unit with its cash handed out and confirmed, a shift each 200 orders and a working
// day's grant each 2,000 rows; a shift left open.
inline void fillByOwnActs(pos::test::OriginalDayFill& day,
                          pos::test::BusinessJournalFixture& journal, int refunds, qint64 rows) {
  qint64 grantFrom = 0;
  int n = 0;
  day.openShift();
  while (n < refunds || businessJournalRows(journal) < rows) {
    if (++n % 200 == 0) {
      day.closeShift();
      if (businessJournalRows(journal) - grantFrom >= 2000) {
        day.nextWorkingDay();
        grantFrom = businessJournalRows(journal);
      }
      day.openShift();
    }
    pos::test::DayFillSale sale = day.payInCash(day.order(n, 2));
    if (n <= refunds) day.refundOneUnit(sale);
  }
}

// A journal the employee's acts filled so, with its day's acts for more; the core double keeps
// no call arguments. With `padded`, the acts make the refunds' sales alone and ready steps of
// another order, dated after the last act, fill the journal up to `rows` rows: as fast as SQL
// writes them.
struct OwnRefundsJournal {
  OwnRefundsJournal(int refunds, qint64 rows, bool padded = false) {
    journal.world().core->keepCallArguments = false;
    const auto filling = std::chrono::steady_clock::now();
    fillByOwnActs(day, journal, refunds, padded ? 0 : rows);
    if (padded) {
      // The filler chains on to the acts' last row.
      const std::vector<POSBusinessOperation> last = journal.rowsOf<POSBusinessOperation>(
          QStringLiteral("ORDER BY operation_sequence DESC LIMIT 1"));
      if (!last.empty()) journal.orders.adopt(last.front());
      day.tick();
      fillBusinessJournal(journal, rows, 0,
                          journal.world().core->clock().wallNow().microsecondsSinceEpoch() / 1000);
      day.tick();
    }
    std::printf("%d own refunds, %lld journal rows: filled in %.0f s\n", refunds,
                static_cast<long long>(businessJournalRows(journal)),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());
  }

  pos::test::OriginalRuntimeJournal journal;
  pos::test::OriginalDayFill day{journal};
};

inline double millisOf(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The workspace's controller over the fill's file, its runtime the fill's factory's, the
// session's client asked for the own cash archive.
struct OwnRefundsWorkspace {
  OwnRefundsWorkspace(pos::test::BusinessJournalFixture& journal, pos::test::OriginalDayFill& day) {
    pos::test::ControllerSetup setup;
    setup.client = true;
    setup.catalogContext = false;
    source = std::make_unique<OriginalBusinessRuntimeSource>(pos::test::controllerSourceOptions(
        journal, day.factory(), catalog, permissions, client, setup));
    OriginalBusinessController::Options options;
    options.runtime = source.get();
    options.client = [client = client] { return client; };
    options.session = pos::test::controllerSessionRead(day.factory(), permissions);
    controller = std::make_unique<OriginalBusinessController>(std::move(options));
    pos::test::waitUntil([&] { return !controller->state().loading; }, 600000);
  }

  std::shared_ptr<QStringList> permissions = pos::test::everyControllerPermission();
  std::shared_ptr<const PosApiClient> client =
      std::make_shared<const PosApiClient>(pos::test::originalRuntimeClient());
  FiscalSetupCatalogContextSource catalog{
      FiscalSetupCashierView{QStringLiteral("takeaway"), QStringLiteral("es"), 0, {}}};
  std::unique_ptr<OriginalBusinessRuntimeSource> source;
  std::unique_ptr<OriginalBusinessController> controller;
};

// How long one cash sale (ready, pickup, cash) of the fill takes alone, and while `meanwhile`
// runs: it is started just before the sale and awaited after it.
inline void printCashSaleWait(pos::test::OriginalDayFill& day, int& next, const char* what,
                              const std::function<QCoro::Task<>()>& meanwhile) {
  const OriginalBusinessOrderView alone = day.order(++next, 2);
  const double aloneMillis = millisOf([&] { day.payInCash(alone); });
  const OriginalBusinessOrderView during = day.order(++next, 2);
  QCoro::Task<> running = meanwhile();
  const double duringMillis = millisOf([&] { day.payInCash(during); });
  pos::test::awaitTask(std::move(running));
  std::printf("  a cash sale (ready, pickup, cash): %.1f ms alone, %.1f ms while %s runs\n",
              aloneMillis, duringMillis, what);
}

}  // namespace pos::bench
