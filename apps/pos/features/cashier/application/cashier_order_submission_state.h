// The controller's part for submitting the ticket as an order and for restoring an
// unfinished submission after a restart.
#pragma once

#include <QCoroTask>

namespace pos {

class CashierController;

class CashierOrderSubmissionState {
 public:
  explicit CashierOrderSubmissionState(CashierController& controller) : controller_(controller) {}

  // Restores the draft of an unfinished submission; always ends with `submitting` false.
  // Recovery records come with the order submission: until then there is nothing to
  // restore and this only unlocks the ticket.
  QCoro::Task<> restoreOriginalSubmission();

 private:
  CashierController& controller_;
};

}  // namespace pos
