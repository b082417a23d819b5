// The kept control row of a prepaid consumption adjustment: its preparation once per key and per
// open order, the read of the intent it holds, with which every later step of the adjustment
// starts, and the supervised abandon of an adjustment no later step can ever continue.
// May call: OriginalCashDeliveryRecovery, OriginalCashPrepaymentRefunds, OriginalCashPrepayments,
//   OriginalOrderFulfillment, OriginalOrderMutations, OriginalPrepaidConsumptionAdjustmentRefunds.
#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/business/data/local_business_frame.h"
#include "apps/pos/shared/business/data/original_online_command_barrier.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

class OriginalCashDeliveryRecovery;
class OriginalCashPrepaymentRefunds;
class OriginalCashPrepayments;
class OriginalOrderFulfillment;
class OriginalOrderMutations;
class OriginalPrepaidConsumptionAdjustmentRefunds;

// The adjustment was abandoned under supervision: its control row stays, no step continues it.
class OriginalPrepaidAdjustmentAbandoned : public PosStateError {
 public:
  OriginalPrepaidAdjustmentAbandoned()
      : PosStateError(
            QStringLiteral("Original prepaid reduction was abandoned under supervision")) {}
  QString typeName() const override { return QStringLiteral("OriginalPrepaidAdjustmentAbandoned"); }
};

// Whether an open adjustment can still go on. Stranded: the journal head moved past what its own
// legs could have written, so no further leg nor its application can ever be recorded.
enum class OriginalPrepaidAdjustmentStranding { none, beforeRefund, afterRefund };

class OriginalPrepaidConsumptionAdjustmentControls : private LocalBusinessFacet {
 public:
  OriginalPrepaidConsumptionAdjustmentControls(
      LocalBusinessFrame& frame, OriginalCashDeliveryRecovery& cashDeliveryRecovery,
      OriginalCashPrepaymentRefunds& cashPrepaymentRefunds,
      OriginalCashPrepayments& cashPrepayments, OriginalOrderFulfillment& orderFulfillment,
      OriginalOrderMutations& orderMutations,
      OriginalPrepaidConsumptionAdjustmentRefunds& prepaidAdjustmentRefunds)
      : LocalBusinessFacet(frame),
        cashDeliveryRecovery_(cashDeliveryRecovery),
        cashPrepaymentRefunds_(cashPrepaymentRefunds),
        cashPrepayments_(cashPrepayments),
        orderFulfillment_(orderFulfillment),
        orderMutations_(orderMutations),
        prepaidAdjustmentRefunds_(prepaidAdjustmentRefunds) {}

  // The control row's dedupe key: the scope's fingerprint and that of {operation_key}.
  static QString prepaidAdjustmentDedupe(const LocalFiscalScope& scope,
                                         const QString& operationKey);
  // The current employee's retained intent of the adjustment operation, or none without a
  // control row. Every column of the row must be what the preparation wrote (PosStateError
  // "Retained prepaid adjustment control changed"); an open row must not have been touched since
  // (PosStateError "Prepared original control was changed"); an abandoned one is refused with
  // OriginalPrepaidAdjustmentAbandoned. The decoder's format errors pass through. One
  // transaction (a savepoint of the caller's); writes nothing.
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntent(LocalFiscalScope scope, QString operationKey,
                                         PosTransaction* transaction = nullptr);
  // The same read of history: the intent as `recordedStaffNo` (the employee of the journal row
  // that names it) prepared it, whoever is signed in now; the same refusals.
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntentOf(LocalFiscalScope scope, QString operationKey,
                                           QString recordedStaffNo,
                                           PosTransaction* transaction = nullptr);

  // The intent of reducing the current employee's open, unfulfilled order paid in full by one
  // cash advance (two with `refundIdentities`), planned by the core and kept as an open control
  // row before any cash moves. The same key with the same inputs answers the retained intent
  // without asking the core; any other input under it is refused. `refundGuard` and
  // `voidGuard` (required) answer whether the session is current and holds "payment.refund" and
  // "order.void_item". `refundIdentities`: the legs' {operation_key, refund_no,
  // fiscal_operation_key}, the first being the given leg's. Every refusal leaves nothing
  // written. One transaction.
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> preparePrepaidConsumptionAdjustmentIntent(
      LocalFiscalScope scope, QString operationKey, QString fiscalOperationKey,
      qint64 expectedBillVersion, qint64 expectedContentRevision, QString contentSha256,
      std::function<bool()> refundGuard, std::function<bool()> voidGuard,
      OriginalBusinessOnlineScope onlineScope, QString paymentNo, QString reason,
      std::optional<nlohmann::ordered_json> refundIdentities, QString refundNo,
      QString refundOperationKey, nlohmann::ordered_json voidLines, QString shiftNo,
      QString sourceOrderOperationKey, PosTransaction* transaction = nullptr);

  // The first open control row of an order, by queue type and entity id (the queue's entity
  // index): the statement the preparation asks before it writes another.
  static QString prepaidAdjustmentOpenControlSql();

  // Whether the open adjustment of `intent` is stranded, before or after any of its refunds: by
  // key lookups of its identities and the installation's head only. Writes nothing.
  QCoro::Task<OriginalPrepaidAdjustmentStranding> prepaidAdjustmentStranding(
      LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
      PosTransaction* transaction = nullptr);
  // Sets the current employee's stranded adjustment that paid nothing back aside under the
  // supervision of `managerStaffNo` (verified by the caller): its control row becomes "failed"
  // with "abandoned:" + requester + ":" + manager, nothing else changes. PosStateError "Only an
  // untouched stranded prepaid reduction may be abandoned" for any other adjustment. One
  // transaction.
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> abandonPrepaidConsumptionAdjustment(
      LocalFiscalScope scope, QString operationKey, QString managerStaffNo,
      PosTransaction* transaction = nullptr);

 private:
  struct PrepareCall;
  struct PrepareSources;
  // The business repository's scope check, then both guards (PosStateError "Current prepaid
  // reduction and refund permissions required").
  void requirePrepareGuards(const LocalFiscalScope& scope, const std::function<bool()>& refundGuard,
                            const std::function<bool()>& voidGuard) const;
  // The composite admission's own check: the guards and the online barrier, through its handle.
  QCoro::Task<void> prepareCheck(PosTransaction& transaction, LocalFiscalScope scope,
                                 OriginalBusinessOnlineScope onlineScope,
                                 std::function<bool()> refundGuard,
                                 std::function<bool()> voidGuard);
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> prepareIn(PosTransaction& transaction,
                                                                    LocalFiscalScope scope,
                                                                    PrepareCall call);
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> prepareSourcesIn(
      PosTransaction& transaction, LocalFiscalScope scope, PrepareCall call);
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> prepareControlIn(
      PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
      PrepareCall call, PrepareSources sources);
  // `recordedStaffNo`: the employee the intent must be of; none: the one signed in.
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>> readIntent(
      LocalFiscalScope scope, QString operationKey, std::optional<QString> recordedStaffNo,
      PosTransaction* transaction);
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> abandonIn(PosTransaction& transaction,
                                                                    LocalFiscalScope scope,
                                                                    QString operationKey,
                                                                    QString managerStaffNo);
  QCoro::Task<OriginalPrepaidAdjustmentStranding> strandingIn(
      PosTransaction& transaction, const LocalFiscalScope& scope,
      const OriginalPrepaidConsumptionAdjustmentIntent& intent);

  OriginalCashDeliveryRecovery& cashDeliveryRecovery_;
  OriginalCashPrepaymentRefunds& cashPrepaymentRefunds_;
  OriginalCashPrepayments& cashPrepayments_;
  OriginalOrderFulfillment& orderFulfillment_;
  OriginalOrderMutations& orderMutations_;
  OriginalPrepaidConsumptionAdjustmentRefunds& prepaidAdjustmentRefunds_;
};

}  // namespace pos
