// The controller's part for reducing or voiding submitted lines and for menu item
// availability. It holds nothing yet; it comes with the item adjustments.
#pragma once

namespace pos {

class CashierController;

class CashierItemAdjustmentState {
 public:
  explicit CashierItemAdjustmentState(CashierController& controller) : controller_(controller) {}
  CashierController& controller() const { return controller_; }

 private:
  CashierController& controller_;
};

}  // namespace pos
