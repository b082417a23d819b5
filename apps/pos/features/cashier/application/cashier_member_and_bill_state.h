// The controller's part for an order loaded into the ticket: its snapshot, its bill facts and
// the member of the draft. It holds nothing yet; loading an order comes with the order
// loading of the cashier.
#pragma once

namespace pos {

class CashierController;

class CashierMemberAndBillState {
 public:
  explicit CashierMemberAndBillState(CashierController& controller) : controller_(controller) {}
  CashierController& controller() const { return controller_; }

 private:
  CashierController& controller_;
};

}  // namespace pos
