// The controller's part for the order context: order type, the take-away switch and the
// table of a new ticket. It holds nothing yet; it comes with the table operations.
#pragma once

namespace pos {

class CashierController;

class CashierOrderContextState {
 public:
  explicit CashierOrderContextState(CashierController& controller) : controller_(controller) {}
  CashierController& controller() const { return controller_; }

 private:
  CashierController& controller_;
};

}  // namespace pos
