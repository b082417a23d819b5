// Hand-run timings of the fiscal print dialog's read of one order over a real file: an order paid
// exactly by its advance, completed and its prepayment rounding applied through the terminal's
// acts, beside 10^4 and then 10^5 settlements of other orders in the journal (half of them
// rounding adjustments, recorded by two employees). The read finds the order's rounding through
// the connection's locator, so it should cost what the order holds, not the scope's settlements.
// Each size prints the median of the rounding lookup through the locator and by the plain query
// over the scope (the cost the read paid before), then of the whole read; the growth from 10^4 to
// 10^5 last, against its goal.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/fiscal/application/local_fiscal_print_coordinator.h"
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "bench/bench_stats.h"
#include "bench/business_journal_fill.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_final_prepayment_world.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/original_business/original_business_runtime_factory.h"
#include "tests/support/prepayment_rounding_application_fixture.h"

namespace {

using namespace pos;
using namespace pos::test;

constexpr int kPrintReadRuns = 21;
// The read may grow by this much from 10^4 to 10^5 settlements.
constexpr double kPrintReadGrowthGoal = 1.5;

struct PrintReadFigures {
  double located = 0;
  double plain = 0;
  double read = 0;
};

// The rounded order O-1 and `settlements` settlements of other orders, all dated at the clock's
// instant (10^5 rows a second apart would run past the grant's day).
struct RoundedOrder {
  explicit RoundedOrder(qint64 settlements)
      : w(finalMenus(1), {{.amount = 1000}}, true, BusinessJournalFixture::roundingProtocols(),
          originalRuntimeScope(),
          [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot["country_code"] = "ES"; }) {
    w.f.world().core->keepCallArguments = false;
    RoundingApplicationShape shape;
    shape.printable = true;
    applyTestRounding(w.f, w.createKey(), QStringLiteral("op-complete"), shape);
    const qint64 at = w.f.world().core->clock().wallNow().microsecondsSinceEpoch() / 1000;
    pos::bench::fillBusinessJournalRows(
        w.f, w.f.orders.sequence() + settlements, "prepayment.apply",
        [](qint64 sequence) {
          return Json{{"order_no", "O-S" + std::to_string(sequence / 2)},
                      {"kind", sequence % 2 ? "prepayment_rounding_adjustment"
                                            : "prepayment_final_settlement"}};
        },
        at);
    // A colleague recorded every tenth settlement.
    w.f.world().sql(
        QStringLiteral("UPDATE pos_business_operations SET staff_no = 'S002' WHERE "
                       "operation_type = 'prepayment.apply' AND operation_sequence % 10 "
                       "= 0 AND operation_key LIKE 'fill-%'"));
    w.f.world().core->clock().advance(1000);
    // The terminal's printer parts, paired to the runtime's printer scope; nothing is printed.
    home.pair(w.f.scope().serverOrigin(), kRuntimeRestaurantId, kRuntimeTerminalId);
    NetworkESCPOSPrintAdapter::Options options;
    options.preferences = home.prefs;
    options.printService = io.printService;
    std::shared_ptr<POSPrintAdapter> adapter = std::make_shared<NetworkESCPOSPrintAdapter>(options);
    factory.printing.printAdapter = [adapter] { return adapter; };
    factory.printing.printerPreferences = home.prefs;
    factory.printing.printerBaseUrl = w.f.scope().serverOrigin();
    runtime = factory.make();
  }

  FinalWorld w;
  OriginalBusinessRuntimeFactory factory{w.f};
  PrinterHome home;
  BinaryMessenger messenger;
  POSPrinterIo io = posMakePrinterIo(&messenger);
  std::shared_ptr<OriginalBusinessRuntime> runtime;
};

PrintReadFigures printReadRun(qint64 settlements) {
  RoundedOrder order(settlements);
  BusinessJournalFixture& f = order.w.f;
  const QString scopeKey = f.scope().scopeKey();
  const OriginalOperationLookup rounding = originalOrderRoundingLookup(QStringLiteral("O-1"));
  const auto lookup = [&](bool located) {
    const auto rows = awaitBounded(f.world().database->run([&](PosSqlConnection& c) {
      return located ? locateOriginalOperations(c, scopeKey, rounding)
                     : selectOriginalOperationsBySql(c, scopeKey, rounding);
    }));
    if (rows.size() != 1) std::abort();
  };
  const auto read = [&] {
    if (awaitBounded(order.runtime->readFiscalPrints(QStringLiteral("O-1"))).isEmpty())
      std::abort();
  };
  // The connection's first lookup reads the scope's members once; only later ones count.
  lookup(true);
  read();
  const std::string size = std::to_string(settlements) + " settlements: ";
  PrintReadFigures figures;
  figures.located = pos::bench::timedMedian((size + "rounding lookup, locator").c_str(),
                                            kPrintReadRuns, [&] { lookup(true); });
  figures.plain = pos::bench::timedMedian((size + "rounding lookup, plain query").c_str(),
                                          kPrintReadRuns, [&] { lookup(false); });
  figures.read = pos::bench::timedMedian((size + "readFiscalPrints of the order").c_str(),
                                         kPrintReadRuns, read);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const PrintReadFigures small = printReadRun(10000);
  const PrintReadFigures large = printReadRun(100000);
  const double growth = large.read / small.read;
  std::printf(
      "growth 10^4 -> 10^5 settlements: lookup %.2fx (plain query %.2fx), read %.2fx "
      "(goal: within %.1fx) %s\n",
      large.located / small.located, large.plain / small.plain, growth, kPrintReadGrowthGoal,
      growth <= kPrintReadGrowthGoal ? "met" : "NOT MET");
  return 0;
}
