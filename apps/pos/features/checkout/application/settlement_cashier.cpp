// The settlement's view of the cashier controller.
#include <QPointer>

#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/checkout/application/settlement_ports.h"

namespace pos {
namespace {

class CashierControllerSettlementCashier : public SettlementCashier {
 public:
  explicit CashierControllerSettlementCashier(CashierController* controller)
      : controller_(controller) {}

  SettlementTicketSnapshot snapshot() const override {
    if (!controller_ || !controller_->session()) return {};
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
    if (!now.state || !before.state) return std::nullopt;
    return CashierSettlementTicketContext::forSubmittedDraft(*now.state, now.session, orderId,
                                                             before.session, *before.state);
  }

  bool matches(const CashierSettlementTicketContext& context) const override {
    const SettlementTicketSnapshot now = snapshot();
    return now.state && context.matches(*now.state, now.session);
  }

  void updateLoadedBillFacts(qint64 billId, qint64 paidMinor, const QString& splitMode,
                             qint64 totalMinor) override {
    if (controller_)
      controller_->memberAndBill().updateLoadedBillFacts(billId, paidMinor, splitMode, totalMinor);
  }

  QCoro::Task<bool> completeAndClosePaidOrderPartyAfterSettlement(qint64 orderId) override {
    if (!controller_) co_return false;
    QCoro::Task<bool> closing = controller_->completeAndClosePaidOrderPartyAfterSettlement(orderId);
    co_return co_await closing;
  }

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

 private:
  QPointer<CashierController> controller_;
};

}  // namespace

std::shared_ptr<SettlementCashier> settlementCashierOf(CashierController* controller) {
  return std::make_shared<CashierControllerSettlementCashier>(controller);
}

}  // namespace pos
