// Where one bill merge dialog stands; a new value for every change.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "apps/pos/features/bill_adjustment/domain/bill_merge_command.h"
#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"

namespace pos {

enum class BillMergePhase { loading, selecting, preparing, review, recovery, submitting, done };

struct BillMergeState {
  BillMergePhase phase = BillMergePhase::selecting;
  QList<CheckoutOrder> orders;  // offered for selection, in the order loaded
  QSet<qint64> selected;
  QList<CheckoutBill> bills;  // to combine, or those of the held command
  QList<CheckoutOrder> originalOrders;
  std::optional<BillMergeCommand> command;  // set: only its retry is offered
  std::optional<CheckoutBill> result;
  std::optional<CheckoutFailure> error;
  int page = 0;  // last order page loaded
  bool hasMore = true;
  // A command with no way out that a manager may abandon: its answer proved no merge, or its
  // row does not read back.
  std::optional<QString> abandonableKey;

  bool busy() const {
    return phase == BillMergePhase::loading || phase == BillMergePhase::preparing ||
           phase == BillMergePhase::submitting;
  }
  QString currency() const { return bills.isEmpty() ? QString() : bills.first().currency; }
  qint64 totalMinor() const {
    qint64 sum = 0;
    for (const CheckoutBill& bill : bills) sum += bill.totalMinor;
    return sum;
  }
};

}  // namespace pos
