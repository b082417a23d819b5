// The settlement's view of the cashier controller and the printers.
#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/checkout/application/settlement_ports.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/printing/application/pos_server_print_dispatcher.h"

namespace pos {
namespace {

// Gives the settlement its access to the cashier controller without owning it. The state is read
// anew on each call, and once the controller is gone the methods answer with an empty value or
// false, or do nothing.
class CashierControllerSettlementCashier : public SettlementCashier {
 public:
  explicit CashierControllerSettlementCashier(CashierController* controller)
      : controller_(controller) {}

  SettlementTicketSnapshot snapshot() const override {
    // An empty snapshot has a null state, which the methods below test before using the session.
    if (!controller_ || !controller_->session()) return {};
    // State and session identity are taken in one call, so they describe the same moment.
    return {controller_->stateObject(), PosSessionIdentity::current(*controller_->session())};
  }

  std::optional<CashierSettlementTicketContext> contextForLoadedOrder(
      qint64 orderId) const override {
    const SettlementTicketSnapshot now = snapshot();
    if (!now.state) return std::nullopt;
    return CashierSettlementTicketContext::forLoadedOrder(orderId, now.session, *now.state);
  }

  std::optional<CashierSettlementTicketContext> contextForSubmittedDraft(
      qint64 orderId, const SettlementTicketSnapshot& before) const override {
    const SettlementTicketSnapshot now = snapshot();
    // Needs both sides: the snapshot the caller took before submitting and the one taken now.
    if (!now.state || !before.state) return std::nullopt;
    return CashierSettlementTicketContext::forSubmittedDraft(*now.state, now.session, orderId,
                                                             before.session, *before.state);
  }

  bool matches(const CashierSettlementTicketContext& context) const override {
    const SettlementTicketSnapshot now = snapshot();
    // Without a current state no context matches, so a signed-out cashier counts as a changed
    // ticket.
    return now.state && context.matches(*now.state, now.session);
  }

  void updateLoadedBillFacts(qint64 billId, qint64 paidMinor, const QString& splitMode,
                             qint64 totalMinor) override {
    if (controller_)
      controller_->memberAndBill().updateLoadedBillFacts(billId, paidMinor, splitMode, totalMinor);
  }

  QCoro::Task<bool> completeAndClosePaidOrderPartyAfterSettlement(qint64 orderId) override {
    // A missing controller gives the same false as a closing that did not succeed.
    if (!controller_) co_return false;
    QCoro::Task<bool> closing = controller_->completeAndClosePaidOrderPartyAfterSettlement(orderId);
    co_return co_await closing;
  }

  // False covers both a missing controller and a ticket that was not cleared.
  bool clearTicketAfterOwnedSettlement(const CashierSettlementTicketContext& context,
                                       qint64 orderId, const QString& orderNo) override {
    return controller_ &&
           controller_->memberAndBill().clearTicketAfterOwnedSettlement(context, orderId, orderNo);
  }

  QCoro::Task<> refreshTables() override {
    if (!controller_) co_return;
    QCoro::Task<> refreshing = controller_->catalogRefresh().refreshTables();
    co_await refreshing;
  }

  // The context is taken by value, so it doesn't depend on the caller's copy while the order
  // loads.
  QCoro::Task<> showSubmittedDraftOrder(CashierSettlementTicketContext context,
                                        qint64 orderId) override {
    // The order must be the one the context was made for: a context for order 12 can't load order
    // 13.
    if (!controller_ || orderId < 1 || orderId != context.orderId) co_return;
    const SettlementTicketSnapshot now = snapshot();
    // If the ticket no longer holds the submitted draft, loading would replace what the cashier
    // has there now, so nothing happens.
    if (!now.state || !context.stillHoldsSubmittedDraft(*now.state, now.session)) co_return;
    QCoro::Task<> loading = controller_->loadOrderIntoTicket(orderId, QString());
    co_await loading;
  }

 private:
  // Becomes null by itself when the controller is destroyed.
  QPointer<CashierController> controller_;
};

// The parameters are held by value in the coroutine frame, so the client lives until the dispatch
// ends.
QCoro::Task<> dispatchWith(QPointer<POSServerPrintDispatcher> dispatcher,
                           std::shared_ptr<const PosApiClient> client, qint64 orderId) {
  if (!dispatcher || !client) co_return;
  QCoro::Task<POSServerPrintDispatchResult> dispatching =
      dispatcher->dispatchOrderJobs(std::optional<PosApiClient>(*client), orderId);
  // The dispatch result is dropped; callers learn only that the dispatch has finished.
  co_await dispatching;
}

QCoro::Task<> printConfirmationWith(std::shared_ptr<const PosApiClient> client, qint64 orderId) {
  if (!client) co_return;
  PosApiTask printing = client->printPaymentConfirmation(orderId);
  // The answer is awaited but not looked at, so a failure returned in it goes no further.
  co_await printing;
}

}  // namespace

std::function<QCoro::Task<>(qint64)> settlementOrderPrintDispatch(
    POSServerPrintDispatcher* dispatcher, SettlementClientReader client) {
  QPointer<POSServerPrintDispatcher> guarded(dispatcher);
  // The client is read at each print, not when this function is made, so a later sign-in or
  // sign-out takes effect. The work runs in a free coroutine with its own arguments, so the
  // closure may be destroyed meanwhile.
  return [guarded, client](qint64 orderId) {
    return dispatchWith(guarded, client ? client() : nullptr, orderId);
  };
}

std::function<QCoro::Task<>(qint64)> settlementPaymentConfirmationPrint(
    SettlementClientReader client) {
  // Reads the client at print time as well; with no reader or no client the task ends without
  // printing.
  return [client](qint64 orderId) {
    return printConfirmationWith(client ? client() : nullptr, orderId);
  };
}

// A null controller is accepted and gives a cashier with empty snapshots.
std::shared_ptr<SettlementCashier> settlementCashierOf(CashierController* controller) {
  return std::make_shared<CashierControllerSettlementCashier>(controller);
}

}  // namespace pos
