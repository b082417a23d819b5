// A terminal that applies a manual discount to a loaded order over the files of a given home
// and waits, its request acted on but not answered, for the test to kill it.
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/domain/loaded_benefit_commands.h"
#include "tests/apps/pos/features/cashier/application/cashier_crash_terminal.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

QCoro::Task<> discountAndReport(CashierController* cashier, qint64 orderId) {
  const nlohmann::ordered_json body{{"discount_type", "fixed"},
                                    {"amount_minor", 500},
                                    {"rate_basis_points", 0},
                                    {"order_item_id", 0},
                                    {"reason", "Regular"}};
  const LoadedManualBenefitCommand command{orderId, QStringLiteral("EUR"),
                                           QStringLiteral("discount"),
                                           std::make_shared<const nlohmann::ordered_json>(body)};
  test::reportCrashPoint("sending");
  QCoro::Task<bool> preparing =
      cashier->benefitParts().loadedBenefitRecovery->prepareLoadedCouponOperation(
          command.payload());
  co_await preparing;
  test::reportCrashPoint("answered");
}

}  // namespace

POS_TEST_HELPER(cashier_loaded_benefit_crash_helper) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) return 2;
  const qint64 orderId = args[3].toLongLong();
  CashierCrashTerminal terminal(QDir(args[1]), args[2]);
  terminal.options.benefits = cashierBenefitParts;
  CashierController cashier(terminal.options);
  // The order on the ticket once the terminal is ready, then the discount.
  int stage = 0;
  QObject::connect(&cashier, &CashierController::changed, &app, [&] {
    const CashierState& state = cashier.state();
    const bool ready = !state.ticketEditLocked() && state.catalogStatus == CatalogStatus::ready;
    if (stage == 0 && ready) {
      stage = 1;
      QTimer::singleShot(0, &app, [&] { cashier.loadOrderIntoTicket(orderId, QString()); });
    } else if (stage == 1 && ready && state.appendOrderId == orderId) {
      stage = 2;
      QTimer::singleShot(0, &app, [&] { discountAndReport(&cashier, orderId); });
    }
  });
  const int code = app.exec();
  terminal.database->close();
  return code;
}
