// The runtime's prepaid consumption adjustment: whether it is offered at all, the check of the
// API client it is prepared against, the protocol question the service is asked in the test
// environment, and each step (prepare, refund leg, apply) as one guarded write of the runtime.
// A supervisor may set aside a reduction that got stranded before any cash moved. Nothing here
// keeps state: the control row, the refund rows and the journal record where each adjustment
// stands.
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/recovery/pos_supervised_abandon_check.h"

namespace pos {

inline constexpr const char* kPrepaidReductionPairingText =
    "Current original prepaid reduction pairing differs";
inline constexpr const char* kPrepaidReductionMultipleText =
    "Signed multiple-advance adjustment protocol required";
inline constexpr const char* kPrepaidReductionProtocolText =
    "Server original prepaid reduction protocol unavailable";
inline constexpr const char* kPrepaidReductionCapabilityText =
    "Original prepaid reduction capability unavailable";
inline constexpr const char* kPrepaidReductionAbandonText =
    "Only an untouched stranded prepaid reduction may be abandoned";
// What the manager who sets a stranded reduction aside must hold.
inline constexpr const char* kPrepaidReductionAbandonPermission = "order.void_item";

struct OriginalPrepaidAdjustmentRuntimeOptions {
  // None: the runtime's own automatic print.
  OriginalAutomaticFiscalPrint automaticFiscalPrint;
  // The terminal's manager sign-in; none: nothing is set aside.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
};

// The inputs of a preparation besides the API client, as the controller derives them.
struct OriginalPrepaidAdjustmentPreparation {
  QString operationKey;
  QString fiscalOperationKey;  // of the first refund leg
  qint64 expectedBillVersion = 0;
  qint64 expectedContentRevision = 0;
  QString contentSha256;
  QString paymentNo;  // of the first advance
  QString reason;
  // One {operation_key, refund_no, fiscal_operation_key} per advance; none for one advance.
  std::optional<nlohmann::ordered_json> refundIdentities;
  QString refundNo;            // of the first leg
  QString refundOperationKey;  // of the first leg
  nlohmann::ordered_json voidLines;
  QString shiftNo;
  QString sourceOrderOperationKey;
};

class OriginalPrepaidConsumptionAdjustmentRuntime {
 public:
  // PosArgumentError without a runtime.
  OriginalPrepaidConsumptionAdjustmentRuntime(
      std::shared_ptr<const OriginalBusinessRuntime> runtime,
      OriginalPrepaidAdjustmentRuntimeOptions options = {});

  // What every operation here requires of the employee.
  static QSet<QString> permissions();

  // The session current; a test environment, or production with the reviewed release; every
  // permission; the grant's void and refund operations; cash refunds allowed; the online scope
  // on the pairing's restaurant, terminal and the scope's origin.
  bool canAdjustPrepaidConsumption() const;
  bool canAdjustMultiplePrepaidConsumption() const;

  // The retained intent of the key, or none. A read: no barrier.
  QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntent(QString operationKey) const;
  // The client must be the pairing's (PosStateError "Current original prepaid reduction pairing
  // differs"). A new single-advance intent in the test environment first asks the service for
  // the first adjustment protocol, outside any transaction, and checks everything again after.
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> preparePrepaidConsumptionAdjustmentIntent(
      PosApiClient client, OriginalPrepaidAdjustmentPreparation preparation) const;
  // Leg `refundIndex` of the intent's refunds; its credit note printed after the commit.
  QCoro::Task<POSBusinessRefund> refundPrepaidConsumptionAdjustment(QString operationKey,
                                                                    qint64 refundIndex) const;
  QCoro::Task<OriginalOrderMutationResult> applyPrepaidConsumptionAdjustment(
      QString operationKey, QString applyOperationKey) const;

  // Whether the open adjustment of the key can no longer go on; none without an intent. A read.
  QCoro::Task<OriginalPrepaidAdjustmentStranding> readPrepaidConsumptionAdjustmentStranding(
      QString operationKey) const;
  // Sets a reduction stranded before any refund aside once another staff member holding
  // "order.void_item" signs in with `managerStaffNo` and `pin` (that session revoked by the
  // check). The manager is asked only for a reduction that qualifies; nothing is written on any
  // refusal. The PIN is wiped however the call ends.
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> abandonPrepaidConsumptionAdjustment(
      QString operationKey, QString managerStaffNo, QString pin) const;

 private:
  // PosStateError "Current original prepaid reduction pairing differs" unless `client` is the
  // pairing's own over its https origin; the currency failure first.
  void _prepaidAdjustmentClient(const PosApiClient& client) const;
  void requireCapability() const;
  QCoro::Task<void> enter() const;
  // Binding and currency, the capability, then `body` as one guarded write.
  template <class R>
  QCoro::Task<R> capableWrite(OriginalBusinessBody<R> body) const;

  std::shared_ptr<const OriginalBusinessRuntime> runtime_;
  OriginalPrepaidAdjustmentRuntimeOptions options_;
};

}  // namespace pos
