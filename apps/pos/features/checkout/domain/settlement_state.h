// What one settlement shows: its phase, the order and bill, the methods, the tender, the
// command in flight and why the last step failed.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/features/checkout/domain/cash_tender.h"
#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_fiscal.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/checkout_payment.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/features/checkout/domain/collection_command.h"

namespace pos {

enum class SettlementPhase {
  idle,
  preparing,
  ready,
  submitting,
  awaitingPayment,
  succeeded,
  failed,
  reconciliationRequired,
};

QString settlementPhaseName(SettlementPhase phase);

// The order is collected as a whole against its fiscal document, not through a bill.
bool checkoutOrderUsesOrderCollection(const CheckoutOrder& order);
// The order can still take money.
bool checkoutOrderIsPayable(const CheckoutOrder& order);
// A postpaid dine-in order of a table party: paying it in full may close the party.
bool checkoutOrderSupportsAutomaticTableClear(const CheckoutOrder& order);

struct SettlementState {
  SettlementPhase phase = SettlementPhase::idle;
  std::optional<CheckoutOrder> order;
  std::optional<CheckoutBill> bill;  // none for an order collected as a whole
  QList<CheckoutPaymentMethod> methods;
  std::optional<CheckoutPaymentMethod> selectedMethod;
  std::optional<CheckoutFailure> error;
  QString stepKey;
  qint64 changeMinor = 0;
  QString paidWith;
  // Started from an order id or a journalled command, not from the ticket's draft.
  bool settlesLoadedOrder = false;
  std::optional<CashTenderState> cashTender;
  std::optional<CashTenderState> submittedCashTender;
  std::optional<CheckoutPaymentReceipt> pendingReceipt;
  std::optional<CheckoutFiscalPolicy> fiscalPolicy;
  std::optional<CollectionCommand> collectionCommand;
  std::optional<BillAdjustmentCommand> pendingBillAdjustment;
  // The key of an unresolved command the service has no record of and that cannot be sent
  // again; a manager may abandon it.
  std::optional<QString> abandonableKey;

  bool usesOrderCollection() const;
  qint64 dueMinor() const;
  qint64 collectionOrderId() const;
  bool hasCollectionSource() const;
  // The bill's currency, else the order's, else empty.
  QString currency() const;
  // Work under way or an outcome still open: an update must wait.
  bool holdsSettlement() const;
};

}  // namespace pos
