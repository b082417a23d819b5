// Hand-run timings of a settlement payment: from the cashier's confirmation (pay) to the first
// byte of the payment request reaching the service double on 127.0.0.1, for cash over a real
// journal file and sealed request store; p50 and p95 over fresh orders.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/shared/await_task.h"

namespace {

using pos::test::awaitTask;

double settlementPercentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  QTemporaryDir dir;
  pos::PosServiceDouble service;
  if (!dir.isValid() || service.listen(0) == 0) return 1;
  const qint64 shift = service.openShiftFor(pos::PosServiceDouble::kTerminalId, 0);
  pos::test::SettlementRig rig(dir.path(), service, shift);
  const QString payments = QStringLiteral("/v2/pos/payment-transactions");
  std::vector<double> millis;
  for (int i = 0; i < rounds; ++i) {
    const qint64 orderId = 70000 + i;
    service.putOrder(pos::test::settlementOrderJson(orderId, 4230, 0));
    pos::SettlementController controller(rig.options());
    awaitTask(controller.prepare(orderId));
    if (controller.state().phase != pos::SettlementPhase::ready) return 2;
    for (const auto& method : controller.state().methods)
      if (method.isCash()) controller.selectMethod(method);
    controller.updateCashReceived(QStringLiteral("50"));
    const auto before = service.requestsTo(payments).size();
    QElapsedTimer timer;
    timer.start();
    auto paying = controller.pay();
    while (service.requestsTo(payments).size() == before)
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    awaitTask(std::move(paying));
    if (controller.state().phase != pos::SettlementPhase::succeeded) return 3;
  }
  std::printf("%-46s p50 %7.3f ms  p95 %7.3f ms  (n=%zu)\n", "confirm to first request byte",
              settlementPercentile(millis, 0.5), settlementPercentile(millis, 0.95), millis.size());
  return 0;
}
