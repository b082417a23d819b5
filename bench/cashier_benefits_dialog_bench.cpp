// Hand-run timing of the open benefits dialog: one change of the cashier state (a new submit
// error text) to the dialog rebuilt and its posted work done, on each tab, with a ticket of
// 200 and of 500 lines, on the offscreen platform. Aim: under 16 ms at 200 lines.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <vector>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/data/pos_secret_store.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_dialog.h"
#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "bench/bench_cashier_session.h"
#include "bench/bench_stats.h"

namespace {

using namespace pos;

// The median over this many runs is what gets compared, so a single slow run hardly moves it.
constexpr int kRuns = 200;

// Quantities cycle through 1 to 3, and every seventh line takes 100 off, below the lowest unit
// price of 500. The ids must stay `line-<n>` from 0, because main selects `line-0`.
TicketLines benchLines(int count) {
  QList<TicketLine> lines;
  for (int n = 0; n < count; ++n) {
    TicketLine line;
    line.id = QStringLiteral("line-%1").arg(n);
    line.name = QStringLiteral("Dish number %1").arg(n);
    line.quantity = 1 + n % 3;
    line.unitPriceMinor = 500 + n % 900;
    line.discountMinor = n % 7 == 0 ? 100 : 0;
    lines.push_back(line);
  }
  return TicketLines(std::move(lines));
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
  // that.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pos::bench::BenchCashierSession cashierBench;
  if (!cashierBench.ready()) return 1;
  CashierController& cashier = cashierBench.cashier();

  QWidget window;
  window.resize(1280, 800);
  window.show();
  std::printf("cashier_benefits_dialog_bench: one state change to the rebuilt dialog, %d runs\n",
              kRuns);
  const char* tabs[] = {"item", "order", "promotion code"};
  for (int tab = 0; tab < 3; ++tab) {
    double medians[2] = {0, 0};
    int row = 0;
    for (int count : {200, 500}) {
      // The ticket is published before the dialog exists, so filling it is not part of a timed
      // run.
      cashier.publish(cashier.state().copyWith({.currency = QStringLiteral("EUR"),
                                                .lines = benchLines(count),
                                                .selectedLineId = QStringLiteral("line-0")}));
      CashierBenefitsDialogEnvironment environment;
      environment.cashier = &cashier;
      auto* dialog = new CashierBenefitsDialog(&window, environment);
      dialog->open();
      dialog->showTab(tab);
      // Runs the event loop for 50 ms, so that work left over from opening and switching tabs does
      // not fall into the first run.
      QTest::qWait(50);
      std::vector<double> millis;
      for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Even runs send an empty text and odd runs "Refused", so two runs in a row never publish
        // the same error.
        cashier.publish(cashier.state().copyWith(
            {.submitError = run % 2 ? QStringLiteral("Refused") : QString()}));
        // Work the dialog posts instead of doing inside publish is run here, before the clock is
        // read.
        QCoreApplication::processEvents();
        millis.push_back(double(timer.nsecsElapsed()) / 1e6);
      }
      char what[96];
      std::snprintf(what, sizeof what, "%s tab, %d lines", tabs[tab], count);
      bench::report(what, millis);
      medians[row++] = bench::median(millis);
      // Gone before the next size is published, so one dialog at a time is there to react to the
      // cashier.
      dialog->reject();
      delete dialog;
    }
    // 200 to 500 lines is 2.5 times the ticket: x2.50 means linear cost, and x1.00 a cost that
    // does not depend on the lines.
    std::printf("  growth 200 -> 500 lines: x%.2f\n",
                medians[0] > 0 ? medians[1] / medians[0] : 0.0);
  }
  return 0;
}
