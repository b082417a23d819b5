// What the refund dialog shows: the order, its refundable payments, the entry, and the
// command in flight or restored from the journal.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/checkout_refund_values.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/features/refunds/domain/refund_command.h"

namespace pos {

enum class RefundPhase {
  idle,
  loading,
  ready,
  submitting,
  succeeded,
  failed,
  reconciliationRequired
};

struct RefundState {
  RefundPhase phase = RefundPhase::idle;
  std::optional<CheckoutOrder> order;
  QList<CheckoutPaymentFact> payments;  // the refundable ones, in the order's order
  std::optional<CheckoutPaymentFact> selectedPayment;
  std::optional<CheckoutRefundResult> result;
  std::optional<CheckoutFailure> error;
  std::optional<QString> commandCurrency;
  bool restored = false;
  std::optional<RefundCommand> command;
  std::optional<RefundBillSource> refundSource;
  bool sourceLoading = false;
  QMap<qint64, qint64> itemAmounts;  // bill item id -> amount
  // The key of an unresolved command with no way out, which a manager may abandon.
  std::optional<QString> abandonableKey;

  bool needsAttribution() const;
  // The sum of the item amounts; -1 as soon as one is negative.
  qint64 selectedMealMinor() const;
  // A refund is being sent or its outcome is open (an update must not restart the terminal).
  bool holdsRefund() const;
};

}  // namespace pos
