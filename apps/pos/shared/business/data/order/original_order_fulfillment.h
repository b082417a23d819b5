// The kitchen's ready step and the pick-up of a catalogue order: their rows proven, the steps
// journalled with their sync actions, and the invoice facts of a picked-up order.
// May call: OriginalOrderMutations, OriginalOrderSynchronization.
#pragma once

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"

namespace pos {

class OriginalOrderMutations;
class OriginalOrderSynchronization;

class OriginalOrderFulfillment : private LocalBusinessFacet {
 public:
  OriginalOrderFulfillment(LocalBusinessFrame& frame, OriginalOrderMutations& orderMutations,
                           OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        orderMutations_(orderMutations),
        orderSynchronization_(orderSynchronization) {}

  // ---- Ready and pick-up rows ----

  // A verified "order.ready" or "order.complete" row; a pickup proves its ready event too. The
  // signed-in employee's own row is proven as its actor, a colleague's as history.
  QCoro::Task<POSBusinessOperation> readOriginalFulfillmentOperation(
      LocalFiscalScope scope, QString operationKey, PosTransaction* transaction = nullptr);
  // The content of a delivery order that may be fulfilled: supported, with exactly its one
  // precise reduction.
  QCoro::Task<FiscalOriginalOrderContent> originalDeliveryFulfillmentContent(
      LocalFiscalScope scope, POSBusinessOperation sourceOrderOperation,
      PosTransaction* transaction = nullptr);
  // Refuses a delivery order the offline flow does not support; for any other order only that
  // its state has no delivery.
  static void requireOriginalDeliverySource(const POSBusinessOperation& sourceOrderOperation,
                                            const FiscalOriginalOrderMutationState& state);

  // ---- Order fulfilment steps ----

  // The kitchen's ready step of a catalogue take-away or delivery order: its "order.ready"
  // operation and its sync action in one business transaction. The same key again returns the
  // stored row; a second ready step is PosStateError "Original pickup must follow one actual
  // ready event".
  QCoro::Task<POSBusinessOperation> markOriginalOrderReady(LocalFiscalScope scope,
                                                           QString operationKey,
                                                           QString sourceOrderOperationKey,
                                                           PosTransaction* transaction = nullptr);
  // The pick-up (a delivery's hand-over) after the order's one ready step, recorded with the
  // order's own type.
  QCoro::Task<POSBusinessOperation> completeOriginalOrderPickup(
      LocalFiscalScope scope, QString operationKey, QString readyOperationKey,
      QString sourceOrderOperationKey, PosTransaction* transaction = nullptr);
  // Queues the sync action of a proven ready or pick-up row; the queue row's id.
  QCoro::Task<qint64> enqueueOriginalFulfillmentSync(LocalFiscalScope scope, QString operationKey,
                                                     PosTransaction* transaction = nullptr);
  // The invoice facts of a picked-up catalogue order: its draft's facts with the pick-up's
  // instant, issued date, time zone and date rule. Before the pick-up the pending signal
  // (POSOriginalDependencyPending, OfflineOrderSourcePending).
  QCoro::Task<nlohmann::ordered_json> originalFulfilledInvoiceFacts(
      LocalFiscalScope scope, QString orderNo, PosTransaction* transaction = nullptr);
  // The order's ready and pick-up rows in journal order, each proven.
  QCoro::Task<std::vector<POSBusinessOperation>> originalOrderFulfillmentEvents(
      LocalFiscalScope scope, QString sourceOrderOperationKey, PosTransaction* transaction);

 private:
  QCoro::Task<POSBusinessOperation> recordOriginalFulfillment(
      PosTransaction& transaction, LocalFiscalScope scope, QString operationKey,
      QString sourceOrderOperationKey, std::optional<QString> readyOperationKey,
      QString operationType, QString completionOrderType);
  // The one proven creation of the order number.
  QCoro::Task<POSBusinessOperation> originalCreateForOrder(LocalFiscalScope scope, QString orderNo,
                                                           PosTransaction* transaction);

  OriginalOrderMutations& orderMutations_;
  OriginalOrderSynchronization& orderSynchronization_;
};
}  // namespace pos
