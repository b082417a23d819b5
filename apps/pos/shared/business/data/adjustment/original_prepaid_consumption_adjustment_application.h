// The application of a prepaid consumption adjustment: its request facts, the cash delivery
// action documents of its refund legs and the check that only the order's initial pricing
// precedes it; the reduction of the order and bill once every leg's cash is handed over, and the
// read of one leg's cash delivery for the reduction's synchronisation.
// May call: OriginalBusinessRead, OriginalOrderMutations, OriginalOrderSynchronization,
//   OriginalPrepaidConsumptionAdjustmentControls, OriginalPrepaidConsumptionAdjustmentRefunds.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"

namespace pos {

class OriginalBusinessRead;
class OriginalOrderMutations;
class OriginalOrderSynchronization;
class OriginalPrepaidConsumptionAdjustmentControls;
class OriginalPrepaidConsumptionAdjustmentRefunds;

class OriginalPrepaidConsumptionAdjustmentApplication : private LocalBusinessFacet {
 public:
  OriginalPrepaidConsumptionAdjustmentApplication(
      LocalBusinessFrame& frame, OriginalBusinessRead& businessRead,
      OriginalOrderMutations& orderMutations, OriginalOrderSynchronization& orderSynchronization,
      OriginalPrepaidConsumptionAdjustmentControls& prepaidAdjustmentControls,
      OriginalPrepaidConsumptionAdjustmentRefunds& prepaidAdjustmentRefunds)
      : LocalBusinessFacet(frame),
        businessRead_(businessRead),
        orderMutations_(orderMutations),
        orderSynchronization_(orderSynchronization),
        prepaidAdjustmentControls_(prepaidAdjustmentControls),
        prepaidAdjustmentRefunds_(prepaidAdjustmentRefunds) {}

  // Reduces the order of the retained adjustment under `adjustmentOperationKey` once every leg is
  // recorded and its cash confirmed: the order and bill rows moved from the planned before state
  // to the after state, the "order.void_item" entry under `applyOperationKey` directly after the
  // last leg, the adjustment's control row consumed and the entry's sync action queued, in one
  // transaction, or nothing. The same apply key again answers without writing. `permission`
  // answers whether the session still holds the reduction's permissions; it is asked at entry,
  // before the business transaction and after the writes.
  QCoro::Task<OriginalOrderMutationResult> applyPrepaidConsumptionAdjustment(
      LocalFiscalScope scope, QString adjustmentOperationKey, std::function<bool()> permission,
      OriginalBusinessOnlineScope onlineScope, QString applyOperationKey,
      PosTransaction* transaction = nullptr);
  // The cash delivery action document of the leg journalled under `refundOperationKey`, proven
  // to be that leg of its retained adjustment. Writes nothing.
  QCoro::Task<QString> readPrepaidConsumptionAdjustmentCashDeliveryAction(
      LocalFiscalScope scope, QString refundOperationKey, PosTransaction* transaction = nullptr);

  // The eight request facts of the application, in their order; its request fingerprint and
  // journal facts start from them.
  static nlohmann::ordered_json prepaidAdjustmentApplyRequest(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent);
  // The canonical nine-key document of one leg's cash delivery action.
  static QString prepaidAdjustmentAction(const OriginalCashDeliveryAction& action);
  // The delivery document of all legs: a version-1 intent's single leg document, else the list
  // of the legs' documents as texts, in leg order (PosStateError "Complete original cash
  // delivery set required" unless one delivered leg per refund command).
  static QString prepaidAdjustmentActions(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const std::vector<OriginalPrepaidAdjustmentRefundMember>& delivered);
  // PosStateError "Only the complete initial pricing prefix may precede T2" unless every
  // mutation of the content is a discount or a gift and the revision counts exactly them.
  static void requireInitialPrepaidPricingPrefix(const FiscalOriginalOrderContent& content);

 private:
  struct ApplyCall;
  struct ApplyChecked;
  QCoro::Task<OriginalOrderMutationResult> applyIn(PosTransaction& transaction,
                                                   std::shared_ptr<const ApplyCall> call);
  // The checks before the business transaction, on the handle the admission gives.
  QCoro::Task<OriginalOrderMutationResult> applyAdmittedIn(PosTransaction& transaction,
                                                           std::shared_ptr<const ApplyCall> call);
  QCoro::Task<OriginalOrderMutationResult> applyWriteIn(
      PosTransaction& transaction, LocalBusinessAuthority& authority,
      std::shared_ptr<const ApplyCall> call, std::shared_ptr<const ApplyChecked> checked);
  // The scope and the permission, then the online barrier, on the same handle.
  QCoro::Task<void> applyBarrier(PosTransaction& transaction, const ApplyCall& call);
  QCoro::Task<QString> cashDeliveryActionIn(PosTransaction& transaction, LocalFiscalScope scope,
                                            QString refundOperationKey);

  OriginalBusinessRead& businessRead_;
  OriginalOrderMutations& orderMutations_;
  OriginalOrderSynchronization& orderSynchronization_;
  OriginalPrepaidConsumptionAdjustmentControls& prepaidAdjustmentControls_;
  OriginalPrepaidConsumptionAdjustmentRefunds& prepaidAdjustmentRefunds_;
};

}  // namespace pos
