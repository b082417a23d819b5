// The refund legs of a prepaid consumption adjustment as documents: each leg's request and
// journal facts, the envelope and index read back from a journalled leg, the plan the core
// authenticates again from the retained intent, and the leg's refund taken from that plan. Also
// what a leg stands on: the order's refunds split at the intent, and the advances with their
// earlier refunds found again exactly as the intent retained them.
// May call: OriginalCashDeliveryRecovery, OriginalCashPrepaymentRefunds, OriginalCashPrepayments,
//   OriginalCashRefundSynchronization, OriginalLocalCashRefund, OriginalOrderFulfillment,
//   OriginalOrderSynchronization, OriginalPrepaidConsumptionAdjustmentApplication,
//   OriginalPrepaidConsumptionAdjustmentControls.
#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"

namespace pos {

class OriginalCashDeliveryRecovery;
class OriginalCashPrepaymentRefunds;
class OriginalCashPrepayments;
class OriginalCashRefundSynchronization;
class OriginalLocalCashRefund;
class OriginalOrderFulfillment;
class OriginalOrderSynchronization;

// What a caller that already holds the order's whole refund set hands the prior refund read of
// one advance: the leg's own sequence and the set's operations and refund rows.
struct OriginalPrepaidAdjustmentPriorObservations {
  std::optional<qint64> currentRefundSequence;  // none: one past the intent's sequence
  std::optional<std::vector<POSBusinessOperation>> completeOperations;
  std::optional<std::vector<POSBusinessRefund>> completeFunds;
};

// A recorded leg proven against its intent: its credit note and its refund row.
struct OriginalPrepaidAdjustmentVerifiedLeg {
  POSFiscalRecord correction;
  POSBusinessRefund refund;
};

class OriginalPrepaidConsumptionAdjustmentRefunds : private LocalBusinessFacet {
 public:
  OriginalPrepaidConsumptionAdjustmentRefunds(LocalBusinessFrame& frame,
                                              OriginalCashDeliveryRecovery& cashDeliveryRecovery,
                                              OriginalCashPrepaymentRefunds& cashPrepaymentRefunds,
                                              OriginalCashPrepayments& cashPrepayments,
                                              OriginalCashRefundSynchronization& cashRefundSync,
                                              OriginalLocalCashRefund& localCashRefund,
                                              OriginalOrderFulfillment& orderFulfillment,
                                              OriginalOrderSynchronization& orderSynchronization)
      : LocalBusinessFacet(frame),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        cashPrepaymentRefunds_(cashPrepaymentRefunds),
        cashPrepayments_(cashPrepayments),
        cashRefundSynchronization_(cashRefundSync),
        localCashRefund_(localCashRefund),
        orderFulfillment_(orderFulfillment),
        orderSynchronization_(orderSynchronization) {}

  // The sixteen request members of leg `index`, in their order, from the arguments alone; the
  // request fingerprint of the leg covers them.
  static nlohmann::ordered_json prepaidAdjustmentRefundRequest(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const FiscalCashPrepaymentRefundProjection& projection, qint64 index);
  // The leg's journal facts: the request, then the eight members of the advance, the plan and
  // the marker binding the intent.
  static nlohmann::ordered_json prepaidAdjustmentRefundFacts(
      const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const OriginalCashPrepaymentRefundSource& source,
      const FiscalCashPrepaymentRefundProjection& projection,
      const nlohmann::ordered_json& request);
  // The journalled leg taken apart (PosStateError "Exact signed24 consumption reduction refund
  // required", "Exact original refund intent marker required").
  static OriginalPrepaidAdjustmentRefundEnvelope prepaidAdjustmentRefundEnvelope(
      const POSBusinessOperation& operation);
  // The leg index the facts record once the marker binds this intent, and the expected one when
  // given (PosStateError "Original refund lost its unchanged retained T0", "Exact recorded refund
  // index required").
  static qint64 prepaidAdjustmentRefundIndex(
      const OriginalPrepaidAdjustmentRefundEnvelope& envelope,
      const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const std::optional<OriginalPrepaidConsumptionAdjustmentIntent>& expectedIntent =
          std::nullopt);
  // The core's plan from the intent's snapshot, canonically the retained one (PosStateError
  // "Retained original T0 is not the sole authenticated plan").
  QCoro::Task<FiscalPrepaidConsumptionAdjustmentPlan> prepaidAdjustmentActualPlan(
      OriginalPrepaidConsumptionAdjustmentIntent intent);
  // Leg `index`'s refund from the plan entry, bound by the strict decoder to the advance and the
  // refunds made of it before the adjustment. No core call.
  static FiscalCashPrepaymentRefundProjection prepaidAdjustmentProjectionFromActualPlan(
      const LocalFiscalScope& scope, const OriginalPrepaidConsumptionAdjustmentIntent& intent,
      const FiscalPrepaidConsumptionAdjustmentPlan& plan, qint64 index);
  // The leg's refund from the plan the core authenticates again.
  QCoro::Task<FiscalCashPrepaymentRefundProjection> prepaidAdjustmentExactRefundPlan(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 index);

  // ---- Refund sets of two advances ----
  // None writes; each joins `transaction` when given one.

  // Whether the advances carry an earlier plain refund in the one supported shape: false when no
  // advance has a retained refund, true for the supported shape, else PosStateError "Complete
  // same-tax two-advance prior-B06 positive source required", "Both new refunds must match their
  // complete real original sources", "Invalid bounded minor-unit amount" or "Complete exact
  // refund plan conservation differs". From the arguments alone: the snapshot's request
  // {advances, mutation} and the plan's answer, both decoded.
  static bool prepaidAdjustmentMultiPriorShape(const nlohmann::ordered_json& snapshotRequest,
                                               const nlohmann::ordered_json& planAnswer);
  static bool prepaidAdjustmentMultiPriorShape(
      const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot,
      const FiscalPrepaidConsumptionAdjustmentPlan& plan);
  // Every refund of the order (by order, bill or either advance) with its refund row, split at
  // `throughSequence` into the earlier plain refunds and the intent's own legs after it.
  QCoro::Task<OriginalPrepaidAdjustmentRefundSet> prepaidAdjustmentNormalRefundSet(
      LocalFiscalScope scope, QString billNo, QString orderNo, QStringList paymentNos,
      qint64 throughSequence, std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent,
      PosTransaction* transaction = nullptr);
  // The refund set of an intent of request version 2 (PosStateError "Multi partition requires
  // its recorded v2 intent").
  QCoro::Task<OriginalPrepaidAdjustmentRefundSet> prepaidAdjustmentMultiRefundSet(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      PosTransaction* transaction = nullptr);
  // The legs recorded so far, in leg order.
  QCoro::Task<std::vector<POSBusinessOperation>> prepaidAdjustmentMultiRefundPartition(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      PosTransaction* transaction = nullptr);

  // ---- Cash sources ----
  // None writes; each joins `transaction` when given one, and one opened here is a read only.

  // The advance of leg `refundIndex`.
  QCoro::Task<OriginalCashPrepaymentRefundSource> prepaidAdjustmentOriginalCashSource(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 refundIndex,
      PosTransaction* transaction = nullptr);
  // The advances of the intent in their order: one for request version 1, two for version 2.
  QCoro::Task<std::vector<OriginalCashPrepaymentRefundSource>> prepaidAdjustmentOriginalCashSources(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      PosTransaction* transaction = nullptr);
  // The one advance of a request version 1 intent.
  QCoro::Task<OriginalCashPrepaymentRefundSource> prepaidAdjustmentLegacyOriginalCashSource(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      PosTransaction* transaction = nullptr);
  // The earlier plain refunds of the source's advance as facts {refund_no, occurred_at_utc,
  // meal_amount_minor, tip_amount_minor, correction_document, correction_invoice,
  // correction_tax_summaries}, each confirmed as handed over within [refund, T0]; equal to
  // `retained` when given. `t0` is the intent's instant, `throughSequence` its journal bound.
  QCoro::Task<nlohmann::ordered_json> prepaidAdjustmentPriorCashRefunds(
      LocalFiscalScope scope, OriginalCashPrepaymentRefundSource source,
      QString currentOperationKey, std::optional<nlohmann::ordered_json> retained, FiscalInstant t0,
      qint64 throughSequence, OriginalPrepaidAdjustmentPriorObservations observations = {},
      PosTransaction* transaction = nullptr);

  // ---- Delivered legs ----
  // None writes. A leg not yet recorded or handed over, or an earlier refund handed over after
  // the intent, is OriginalCashRefundDependenciesPending.

  // Leg `index`, proven against the intent, its cash handed over and confirmed.
  QCoro::Task<OriginalPrepaidAdjustmentRefundMember> prepaidAdjustmentDeliveredRefund(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 index,
      PosTransaction* transaction = nullptr);
  // Every leg in leg order: the group's for request version 2.
  QCoro::Task<std::vector<OriginalPrepaidAdjustmentRefundMember>> prepaidAdjustmentDeliveredRefunds(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      PosTransaction* transaction = nullptr);
  // The legs, the earlier refunds of the advances and the advances of a request version 2
  // intent, read twice in one transaction that must see no write (PosStateError "Complete
  // original refund reader observed a write" and the other texts of each step).
  QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup> prepaidAdjustmentDeliveredRefundGroup(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      PosTransaction* transaction = nullptr);
  // The stored rows behind the advances and every refund of `all`, as the canonical text of the
  // completion history {operations, funds, records, grants, cash, shifts, journals} (PosStateError
  // "Original grant archive actor differs", or the counts of what is missing).
  QCoro::Task<QString> prepaidAdjustmentCompleteHistoryRows(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      std::vector<OriginalCashPrepaymentRefundSource> sources,
      std::vector<POSBusinessOperation> all, std::vector<POSBusinessRefund> funds,
      PosTransaction* transaction = nullptr);
  // A recorded leg's refund row, proven against the intent its facts name (and `expectedIntent`
  // when given).
  QCoro::Task<POSBusinessRefund> verifyPrepaidConsumptionAdjustmentRefund(
      LocalFiscalScope scope, POSBusinessOperation operation,
      std::optional<OriginalPrepaidConsumptionAdjustmentIntent> expectedIntent = std::nullopt,
      PosTransaction* transaction = nullptr);
  // The five stages of one leg: journal operation, refund row with drawer event and shift,
  // credit note, inherited fields, occurrence and issuer address; each fails with its own text.
  QCoro::Task<OriginalPrepaidAdjustmentVerifiedLeg> verifyPrepaidConsumptionAdjustmentRefundFacts(
      LocalFiscalScope scope, POSBusinessOperation operation,
      OriginalPrepaidAdjustmentRefundEnvelope envelope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, OriginalCashPrepaymentRefundSource source,
      FiscalCashPrepaymentRefundProjection projection, qint64 index,
      PosTransaction* transaction = nullptr);

  // ---- Recording the legs ----

  // The bill leg `index` of a request version 2 intent starts from: the legs before it recorded
  // and delivered, the order and bill exactly as the advances, their earlier refunds and those
  // legs left them (PosStateError "The next exact multi refund must follow its actual prefix",
  // "Original multi cash delivery prefix changed", "Invalid bounded minor-unit amount", "Actual
  // complete multi bill/funds/version changed"). Reads only, on the caller's transaction.
  QCoro::Task<OriginalCashPrepaymentRefundBill> prepaidAdjustmentMultiRefundBill(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 index,
      PosTransaction* transaction = nullptr);
  // Whether every document the whole adjustment still writes fits its limit when each value not
  // yet known takes its longest form; nothing for request version 1 (PosStateError "Invalid
  // bounded minor-unit amount", "Fiscal snapshot exceeds budget", or a snapshot's own text).
  // Reads only; asks the core for each leg's refund again. Gives the canonical bytes it sized,
  // 0 for version 1.
  QCoro::Task<qint64> prepaidAdjustmentMultiBudget(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      PosTransaction* transaction = nullptr);
  // Leg `refundIndex` of the retained adjustment under `adjustmentOperationKey`: its credit note
  // of the advance's invoice, refund row, drawer movement, bill moved and "refund.cash" entry at
  // exactly the journal position the intent reserved, then its not-started delivery and its sync
  // action. `isCurrent` (required) answers whether the session still holds "payment.refund". A
  // recorded leg is proven again, queued again under the same key and returned; nothing else is
  // written. One transaction; any refusal leaves nothing.
  QCoro::Task<POSBusinessRefund> refundPrepaidConsumptionAdjustment(
      LocalFiscalScope scope, QString adjustmentOperationKey, std::function<bool()> isCurrent,
      OriginalBusinessOnlineScope onlineScope, qint64 refundIndex,
      PosTransaction* transaction = nullptr);

 private:
  QCoro::Task<POSBusinessRefund> refundLegIn(PosTransaction& transaction, LocalFiscalScope scope,
                                             QString adjustmentOperationKey,
                                             std::function<bool()> isCurrent,
                                             OriginalBusinessOnlineScope onlineScope, qint64 index);
  // Steps of the leg inside its admission, on the same handle.
  struct LegCall;
  QCoro::Task<POSBusinessRefund> refundLegAdmittedIn(PosTransaction& transaction,
                                                     std::shared_ptr<const LegCall> call);
  QCoro::Task<QString> refundLegParticipant(PosTransaction& transaction,
                                            LocalBusinessAuthority& authority,
                                            std::shared_ptr<const LegCall> call,
                                            OriginalCashPrepaymentRefundBill bill,
                                            nlohmann::ordered_json facts);
  QCoro::Task<void> legBarrier(PosTransaction& transaction, std::shared_ptr<const LegCall> call);
  QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup> prepaidAdjustmentDeliveredGroupIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent);
  QCoro::Task<std::vector<OriginalCashPrepaymentRefundSource>> prepaidAdjustmentMultiSourcesIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, bool inside);
  QCoro::Task<OriginalCashPrepaymentRefundSource> prepaidAdjustmentLegacySourceIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, bool inside);
  // The order's creation row and its content at the intent's sequence, checked against the
  // intent's expected revision, digest and before state (`changed` names the failure). `inside`:
  // the caller handed its own transaction.
  struct AdjustmentT0Source {
    POSBusinessOperation operation;
    FiscalOriginalOrderContent content;
  };
  QCoro::Task<AdjustmentT0Source> prepaidAdjustmentT0Source(
      PosTransaction& transaction, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, bool inside, const char* changed);
  // The advance's payment operation, signed record and authority checked against the snapshot
  // advance (`differs` names the failure of the four comparisons).
  QCoro::Task<OriginalCashPrepaymentRefundSource> prepaidAdjustmentAdvanceSource(
      PosTransaction& transaction, LocalFiscalScope scope, POSBusinessPayment payment,
      QString operationKey, nlohmann::ordered_json advance,
      FiscalOriginalOrderPrepaymentSource prepayment, QString contentSha256, const char* differs);

  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalCashPrepaymentRefunds& cashPrepaymentRefunds_;
  OriginalCashPrepayments& cashPrepayments_;
  OriginalCashRefundSynchronization& cashRefundSynchronization_;
  OriginalLocalCashRefund& localCashRefund_;
  OriginalOrderFulfillment& orderFulfillment_;
  OriginalOrderSynchronization& orderSynchronization_;
};

}  // namespace pos
