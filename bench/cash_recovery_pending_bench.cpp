// Hand-run timings of the supervisor's recovery runtime: `pending`, `archivePending` and
// `readHistory` at 100, 1000 and 4096 refunds in a business journal of 10^4 and 10^5 rows, the
// fiscal core double answering at once. The refunds are S001's, accepted by the service with
// their deliveries confirmed, read by the manager M001 (two employees), and one more refund of
// S001 not yet accepted; the journal is then filled with ready steps of another order. Each call
// is timed first on the connection, again, and once more after that refund was accepted and its
// delivery confirmed, and an append (one write transaction) is timed while each
// first call runs: the longest wait of the appends made back to back meanwhile.
//   cash_recovery_pending_bench                 every size (the fill takes minutes)
//   cash_recovery_pending_bench REFUNDS ROWS    one size
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/pos/shared/business/application/original_cash_delivery_recovery_runtime.h"
#include "bench/bench_stats.h"
#include "bench/bench_wait.h"
#include "bench/cash_archive_bench_refunds.h"

namespace {

using namespace pos;
using namespace pos::test;

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool* done) {
  try {
    co_await task;
  } catch (const std::exception& error) {
    std::printf("  failed: %s\n", error.what());
  } catch (...) {
    std::printf("  failed\n");
  }
  *done = true;
}

struct Timed {
  double millis = 0;
  double appendWaitMillis = 0;  // the longest, 0 when none was made
  int appends = 0;
};

// `call` to its end; with `appends`, one write transaction after another meanwhile.
Timed timedCall(const std::function<QCoro::Task<void>()>& call, POSLocalDatabase& database,
                bool appends) {
  Timed timed;
  bool done = false;
  const Clock::time_point start = Clock::now();
  auto running = flagWhenDone(call(), &done);
  while (appends && !done) {
    bool appended = false;
    const Clock::time_point asked = Clock::now();
    auto appending = flagWhenDone(
        [](POSLocalDatabase* db) -> QCoro::Task<void> {
          auto writing = db->writeTransaction([](PosSqlConnection& c) {
            c.execute(QStringLiteral("INSERT INTO temp.bench_appends DEFAULT VALUES"));
          });
          co_await writing;
        }(&database),
        &appended);
    pos::bench::waitUntil([&] { return appended; }, 600000);
    timed.appendWaitMillis = std::max(timed.appendWaitMillis, millisSince(asked));
    ++timed.appends;
  }
  pos::bench::waitUntil([&] { return done; }, 3600000);
  timed.millis = millisSince(start);
  return timed;
}

std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> managerRuntime(ArchiveWorld& w) {
  FiscalCoreDouble& core = *w.f.world().core;
  const QString staffNo = QString::fromLatin1(PosServiceDouble::kManagerStaffNo);
  w.f.world().staffReader = [staffNo] { return staffNo; };
  w.permissions = {QStringLiteral("order.read"), QStringLiteral("cashier.shift.read"),
                   QStringLiteral("payment.refund"), QStringLiteral("pos.approval.approve")};
  OriginalCashDeliveryRecoveryParts parts{
      pairedTlsClient(w.endpoint.baseUrl, w.endpoint.authority,
                      PosServiceDouble::kManagerSessionToken),
      w.pairing,
      w.identity,
      w.f.world().database,
      staffNo,
      std::shared_ptr<FiscalCoreService>(w.f.world().core),
      std::shared_ptr<FiscalClock>(w.f.world().core, &core.clock()),
      [] { return true; },
      FiscalConsumerImplementation::defaultImplementation(),
      [&w](const QString& permission) { return w.permissions.count(permission) > 0; },
      std::make_shared<LocalBusinessRepository>(w.f.business()),
      std::shared_ptr<OriginalCashDeliveryArchiveCoordinator>(w.coordinator(staffNo)),
      nullptr,
      nullptr};
  return std::make_shared<OriginalCashDeliveryRecoveryRuntime>(std::move(parts));
}

void runSize(int refunds, qint64 rows) {
  PosServiceDouble service;
  pos::bench::listenOrEnd(service);
  ArchiveWorld w(service);
  w.f.world().core->answerAtOnce = true;
  const pos::bench::FilledArchiveWorld filled = pos::bench::fillArchiveWorld(w, refunds, rows, 3);
  const QStringList& made = filled.refunds;
  const qint64 journalRows = filled.journalRows;
  FiscalClockDouble& clock = w.f.world().core->clock();

  std::shared_ptr<OriginalCashDeliveryRecoveryRuntime> r;
  qsizetype listed = 0;
  const std::function<QCoro::Task<void>()> pending = [&]() -> QCoro::Task<void> {
    auto reading = r->pending();
    listed = (co_await reading).size();
  };
  const std::function<QCoro::Task<void>()> archivePending = [&]() -> QCoro::Task<void> {
    auto reading = r->archivePending();
    listed = (co_await reading).size();
  };
  const std::function<QCoro::Task<void>()> history = [&]() -> QCoro::Task<void> {
    auto reading = r->readHistory();
    listed = (co_await reading).size();
  };
  struct Call {
    const char* name;
    const std::function<QCoro::Task<void>()>& call;
  };
  const Call calls[] = {
      {"pending", pending}, {"archivePending", archivePending}, {"readHistory", history}};
  const std::string size =
      std::to_string(refunds) + " refunds, " + std::to_string(journalRows) + " rows";
  for (size_t i = 0; i < std::size(calls); ++i) {
    const Call& one = calls[i];
    // A fresh connection to the file: nothing kept.
    w.adopt(w.file());
    r = managerRuntime(w);
    w.f.world().sql(QStringLiteral("CREATE TEMP TABLE bench_appends (n INTEGER)"));
    POSLocalDatabase& database = *w.f.world().database;
    pos::bench::perfControl("enable");
    const Timed first = timedCall(one.call, database, true);
    const qsizetype firstListed = listed;
    const Timed again = timedCall(one.call, database, false);
    pos::bench::perfControl("disable");
    // One more refund of S001, made before the fill, accepted and its delivery confirmed now by
    // its own employee.
    clock.advance(1000);
    w.f.world().staffReader = [] { return QStringLiteral("S001"); };
    pos::bench::settleBenchRefund(w, filled.unsettled.at(qsizetype(i)), refunds + 2 + int(i));
    w.f.world().staffReader = [] { return QString::fromLatin1(PosServiceDouble::kManagerStaffNo); };
    const Timed after = timedCall(one.call, database, true);
    std::printf(
        "%-14s %s: first %9.1f ms (lists %lld; longest wait of %d appends %.1f ms), again "
        "%8.1f ms, after a new refund %8.1f ms (lists %lld; longest append wait %.1f ms)\n",
        one.name, size.c_str(), first.millis, static_cast<long long>(firstListed), first.appends,
        first.appendWaitMillis, again.millis, after.millis, static_cast<long long>(listed),
        after.appendWaitMillis);
  }
  if (made.size() != refunds) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 2) {
    runSize(std::atoi(argv[1]), std::atoll(argv[2]));
    return 0;
  }
  for (const qint64 rows : {qint64(10000), qint64(100000)}) {
    for (const int refunds : {100, 1000, 4096}) runSize(refunds, rows);
  }
  return 0;
}
