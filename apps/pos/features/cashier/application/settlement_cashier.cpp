// The settlement's view of the cashier controller.
#include "apps/pos/features/cashier/application/settlement_cashier.h"

#include <QPointer>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"

namespace pos {
namespace {

// The settlement keeps the cashier's own context inside the one it holds.
SettlementTicketContext portContext(CashierSettlementTicketContext context) {
  // The plain fields are copied out here, before the next statement moves `context` away; reading
  // them after the move would be wrong.
  SettlementTicketContext out{context.orderId, context.ticketIntent, context.fromSubmittedDraft,
                              nullptr};
  out.ticket = std::make_shared<const CashierSettlementTicketContext>(std::move(context));
  return out;
}

// The cast is unchecked: it holds because `portContext` is what puts a
// CashierSettlementTicketContext into `ticket`. A null ticket stays null, so callers test the
// result before using it.
const CashierSettlementTicketContext* cashierContext(const SettlementTicketContext& context) {
  return static_cast<const CashierSettlementTicketContext*>(context.ticket.get());
}

// Valid for snapshots built by `snapshot()`, which stores the controller's state object in
// `ticket`. Callers test `ticket` first, because they dereference the result.
const CashierState* cashierStateOf(const SettlementTicketSnapshot& snapshot) {
  return static_cast<const CashierState*>(snapshot.ticket.get());
}

class CashierControllerSettlementCashier : public SettlementCashier {
 public:
  explicit CashierControllerSettlementCashier(CashierController* controller)
      : controller_(controller) {}

  SettlementTicketSnapshot snapshot() const override {
    // A missing controller and a missing session both give an empty snapshot, so the methods below
    // need to test only `ticket` to cover both cases.
    if (!controller_ || !controller_->session()) return {};
    return {controller_->stateObject(), PosSessionIdentity::current(*controller_->session())};
  }

  std::optional<SettlementTicketContext> contextForLoadedOrder(qint64 orderId) const override {
    const SettlementTicketSnapshot now = snapshot();
    if (!now.ticket) return std::nullopt;
    auto context =
        CashierSettlementTicketContext::forLoadedOrder(orderId, now.session, *cashierStateOf(now));
    if (!context) return std::nullopt;
    return portContext(std::move(*context));
  }

  std::optional<SettlementTicketContext> contextForSubmittedDraft(
      qint64 orderId, const SettlementTicketSnapshot& before) const override {
    // `before` is the caller's earlier snapshot and `now` is read here; the context is built from
    // both, so an empty one on either side yields no context.
    const SettlementTicketSnapshot now = snapshot();
    if (!now.ticket || !before.ticket) return std::nullopt;
    auto context = CashierSettlementTicketContext::forSubmittedDraft(
        *cashierStateOf(now), now.session, orderId, before.session, *cashierStateOf(before));
    if (!context) return std::nullopt;
    return portContext(std::move(*context));
  }

  bool matches(const SettlementTicketContext& context) const override {
    const SettlementTicketSnapshot now = snapshot();
    const CashierSettlementTicketContext* own = cashierContext(context);
    // The order of the tests matters: both pointers are proved non-null before the state is
    // dereferenced.
    return now.ticket && own && own->matches(*cashierStateOf(now), now.session);
  }

  void updateLoadedBillFacts(qint64 billId, qint64 paidMinor, const QString& splitMode,
                             qint64 totalMinor) override {
    if (controller_)
      controller_->memberAndBill().updateLoadedBillFacts(billId, paidMinor, splitMode, totalMinor);
  }

  QCoro::Task<bool> completeAndClosePaidOrderPartyAfterSettlement(qint64 orderId) override {
    if (!controller_) co_return false;
    // `controller_` is used only before the suspension. It may turn null while the task is
    // awaited, so code added after the `co_await` has to test it again.
    QCoro::Task<bool> closing = controller_->completeAndClosePaidOrderPartyAfterSettlement(orderId);
    co_return co_await closing;
  }

  bool clearTicketAfterOwnedSettlement(const SettlementTicketContext& context, qint64 orderId,
                                       const QString& orderNo) override {
    const CashierSettlementTicketContext* own = cashierContext(context);
    // False also covers a vanished controller and a context without a ticket, so a caller cannot
    // read it as one particular cause.
    return controller_ && own &&
           controller_->memberAndBill().clearTicketAfterOwnedSettlement(*own, orderId, orderNo);
  }

  QCoro::Task<> refreshTables() override {
    if (!controller_) co_return;
    QCoro::Task<> refreshing = controller_->catalogRefresh().refreshTables();
    co_await refreshing;
  }

  // `context` is taken by value so that the coroutine frame owns it; `own` points into that copy
  // and stays valid across a suspension.
  QCoro::Task<> showSubmittedDraftOrder(SettlementTicketContext context, qint64 orderId) override {
    // The order asked for has to be the one the context was made for: with a context for order 41,
    // a call for 42 returns without loading.
    if (!controller_ || orderId < 1 || orderId != context.orderId) co_return;
    const CashierSettlementTicketContext* own = cashierContext(context);
    const SettlementTicketSnapshot now = snapshot();
    // The state is read afresh and tested with no suspension before the load is called, so a
    // ticket that has moved on from the submitted draft is left alone.
    if (!own || !now.ticket || !own->stillHoldsSubmittedDraft(*cashierStateOf(now), now.session))
      co_return;
    QCoro::Task<> loading = controller_->loadOrderIntoTicket(orderId, QString());
    co_await loading;
  }

 private:
  // Not owned: the pointer clears itself when the controller is destroyed, which is why each
  // method tests it, directly or through `snapshot()`.
  QPointer<CashierController> controller_;
};

}  // namespace

std::shared_ptr<SettlementCashier> settlementCashierOf(CashierController* controller) {
  return std::make_shared<CashierControllerSettlementCashier>(controller);
}

}  // namespace pos
