/*
 * Turns the cashier's state into the ticket the settlement screens read, and offers it as a source
 * tied to the controller. The source stores no ticket: it passes on the controller's change
 * signal, and each call of ticket() builds a new copy from the current state.
 */
#include "apps/pos/features/cashier/presentation/cashier_settlement_ticket.h"

#include <QPointer>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_label.h"

namespace pos {
namespace {

class ControllerTicketSource : public SettlementTicketSource {
 public:
  explicit ControllerTicketSource(CashierController* controller)
      : SettlementTicketSource(controller), controller_(controller) {
    connect(controller, &CashierController::changed, this, &SettlementTicketSource::changed);
  }
  SettlementTicket ticket() const override {
    return controller_ ? settlementTicketOf(controller_->state()) : SettlementTicket();
  }

 private:
  // Reads null once the controller is gone; ticket() then answers an empty ticket.
  QPointer<CashierController> controller_;
};

}  // namespace

// The copy is independent of the state, so later changes don't reach it. Amounts come from the
// state's own totals and are not added up again here.
SettlementTicket settlementTicketOf(const CashierState& state) {
  SettlementTicket out;
  out.langCode = state.langCode;
  out.currency = state.currency;
  out.tableName = state.tableName;
  out.ticketLabel = cashierTicketLabel(state);
  // Gift lines are kept and carry their flag, so the list matches the state's lines in number and
  // order.
  for (const TicketLine& line : state.lines)
    out.lines.append({line.name, line.quantity, line.isGift, line.dueMinor()});
  out.subtotalMinor = state.subtotalMinor();
  out.ticketDiscountMinor = state.ticketDiscountMinor();
  out.billAdjustmentMinor = state.billAdjustmentMinor;
  out.billAdjustmentReason = state.billAdjustmentReason;
  out.dueMinor = state.dueMinor();
  out.memberId = state.memberId;
  out.memberDisplayLabel = state.memberDisplayLabel();
  out.memberPointsBalance = state.memberPointsBalance;
  out.benefitCount = state.benefitCount();
  out.promotionCode = state.promotionCode;
  out.memberCouponId = state.memberCouponId;
  out.memberCouponDisplayLabel = state.memberCouponDisplayLabel();
  return out;
}

SettlementTicketSource* cashierSettlementTicketSource(CashierController* controller) {
  if (!controller) return nullptr;
  // The source is found again among the controller's direct children, which is how repeated calls
  // share one instance.
  auto* source =
      controller->findChild<SettlementTicketSource*>(QString(), Qt::FindDirectChildrenOnly);
  return source ? source : new ControllerTicketSource(controller);
}

}  // namespace pos
