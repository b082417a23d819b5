// A terminal that submits a takeaway ticket over the files of a given home and waits, with the
// request on the wire or its answer lost, for the test to kill it.
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "tests/apps/pos/features/cashier/application/cashier_crash_terminal.h"

using namespace pos;

namespace {

QCoro::Task<> submitAndReport(CashierController* cashier) {
  std::fputs("sending\n", stdout);
  std::fflush(stdout);
  QCoro::Task<> submitting = cashier->submission().submitOrder(nullptr, nullptr);
  co_await submitting;
  std::fputs("answered\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 2;
  CashierCrashTerminal terminal(QDir(args[1]), args[2]);
  CashierController cashier(terminal.options);
  // The takeaway menu, then one espresso, then the submit once the ticket can go.
  int stage = 0;
  QObject::connect(&cashier, &CashierController::changed, &app, [&] {
    const CashierState& state = cashier.state();
    const bool ready = !state.ticketEditLocked() && state.catalogStatus == CatalogStatus::ready;
    if (stage == 0 && ready) {
      stage = 1;
      QTimer::singleShot(0, &app,
                         [&] { cashier.orderContext().setOrderType(QStringLiteral("takeaway")); });
    } else if (stage == 1 && ready && state.orderType == QLatin1String("takeaway")) {
      stage = 2;
      QTimer::singleShot(0, &app, [&] {
        const QList<MenuItem> items = cashier.state().items;
        for (const MenuItem& item : items)
          if (item.menuItemId == 11) cashier.addConfiguredItem(item, {});
      });
    } else if (stage == 2 && state.canSubmit()) {
      stage = 3;
      QTimer::singleShot(0, &app, [&] { submitAndReport(&cashier); });
    }
  });
  const int code = app.exec();
  terminal.database->close();
  return code;
}
