// The settlement's printers: the order's server print jobs and the payment confirmation slip.
#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/application/settlement_ports.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"

namespace pos {
namespace {

// Both handles arrive by value, so the coroutine's own frame keeps the client alive across the
// await, whatever becomes of the callback that started it.
QCoro::Task<> dispatchWith(QPointer<POSServerPrintDispatcher> dispatcher,
                           std::shared_ptr<const PosApiClient> client, qint64 orderId) {
  if (!dispatcher || !client) co_return;
  QCoro::Task<POSServerPrintDispatchResult> dispatching =
      dispatcher->dispatchOrderJobs(std::optional<PosApiClient>(*client), orderId);
  co_await dispatching;
}

QCoro::Task<> printConfirmationWith(std::shared_ptr<const PosApiClient> client, qint64 orderId) {
  if (!client) co_return;
  PosApiTask printing = client->printPaymentConfirmation(orderId);
  co_await printing;
}

}  // namespace

std::function<QCoro::Task<>(qint64)> settlementOrderPrintDispatch(
    POSServerPrintDispatcher* dispatcher, SettlementClientReader client) {
  // A raw pointer captured in the callback would dangle once the dispatcher is destroyed; the
  // QPointer reads null instead, and dispatchWith then ends without work.
  QPointer<POSServerPrintDispatcher> guarded(dispatcher);
  return [guarded, client](qint64 orderId) {
    // The reader is asked at each call, not when the callback is made, so a later sign-in or
    // sign-out counts. An empty reader is treated as no client.
    return dispatchWith(guarded, client ? client() : nullptr, orderId);
  };
}

std::function<QCoro::Task<>(qint64)> settlementPaymentConfirmationPrint(
    SettlementClientReader client) {
  return [client](qint64 orderId) {
    return printConfirmationWith(client ? client() : nullptr, orderId);
  };
}

}  // namespace pos
