// Where one bill adjustment dialog stands; a new value for every change.
#pragma once

#include <QtGlobal>
#include <optional>

#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"

namespace pos {

// Loading, approval and submitting count as busy, done and stopped as finished; idle, editing and
// recovery are neither, so a new phase needs a decision in both helpers below.
enum class BillAdjustmentPhase {
  idle,
  loading,
  editing,
  approval,
  submitting,
  done,
  recovery,
  stopped
};

// A default value stands for no order at all: idle, orderId 0, and no bill, command or error.
struct BillAdjustmentState {
  BillAdjustmentPhase phase = BillAdjustmentPhase::idle;
  qint64 orderId = 0;
  std::optional<CheckoutBill> bill;
  std::optional<BillAdjustmentCommand> command;
  std::optional<CheckoutFailure> error;

  bool busy() const {
    return phase == BillAdjustmentPhase::loading || phase == BillAdjustmentPhase::submitting ||
           phase == BillAdjustmentPhase::approval;
  }
  bool finished() const {
    return phase == BillAdjustmentPhase::done || phase == BillAdjustmentPhase::stopped;
  }
};

}  // namespace pos
