// The reads that the original order reads, the read model and the handover reach in the cash,
// prepaid adjustment and final prepayment journals. Each journal's own component implements its
// methods, and the product's readers call them.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

class LocalBusinessRepository;
class OfflineOriginalCashFinalPrepaymentReceipt;
class OfflineOriginalCashRefundReceipt;
class OfflineOriginalCloudFiscalReplacementReceipt;
class OfflineOriginalFiscalCancellationReceipt;
class OfflineOriginalFiscalReplacementReceipt;
class OfflineOriginalPrepaymentRoundingReceipt;
class OriginalPrepaidConsumptionAdjustmentIntent;

// Which cash deliveries a check reaches: those of a payment, of a shift, or, with none, of the
// scope; a handover may pass over released legacy history.
struct OriginalCashDeliveryOptions {
  std::optional<QString> paymentNo;
  std::optional<QString> shiftNo;
  bool allowReleasedLegacyHistory = false;
};

// A stored refund of a prepaid consumption adjustment taken apart: its decoded body, the body's
// facts and the facts' "consumption_adjustment_refund" marker.
struct OriginalPrepaidAdjustmentRefundEnvelope {
  nlohmann::ordered_json payload;
  nlohmann::ordered_json facts;
  nlohmann::ordered_json marker;
};

// The refunds of an adjustment of several advances at its intent: every refund of the order, the
// adjustment's own refund operations and their refund rows, and the refunds made before it.
struct OriginalPrepaidAdjustmentRefundSet {
  std::vector<POSBusinessOperation> all;
  std::vector<POSBusinessOperation> current;
  std::vector<POSBusinessRefund> funds;
  std::vector<POSBusinessOperation> prior;
};

// One refund of a delivered group with its refund row and its cash delivery.
struct OriginalPrepaidAdjustmentRefundMember {
  POSBusinessOperation operation;
  POSBusinessRefund refund;
  OriginalCashDeliveryAction action;
};

// The delivered refunds of an adjustment of several advances, the earlier refunds of the same
// advances and the advances themselves.
struct OriginalPrepaidAdjustmentDeliveredGroup {
  std::vector<OriginalPrepaidAdjustmentRefundMember> delivered;
  std::vector<OriginalPrepaidAdjustmentRefundMember> prior;
  std::vector<OriginalCashPrepaymentRefundSource> sources;
};

// The current final prepayment sync read of a "payment.cash" row: its application's row and
// cash payment (none for a zero balance), and the accepted final receipt read from it (none
// without one).
struct OriginalCashFinalPrepaymentSyncRead {
  POSBusinessOperation operation;
  std::optional<POSBusinessPayment> payment;
  std::shared_ptr<const OfflineOriginalCashFinalPrepaymentReceipt> receipt;
};

// Every method is handed the repository frame it serves and joins `transaction` when given one.
class OriginalBusinessReaders {
 public:
  virtual ~OriginalBusinessReaders() = default;
  // True for readers holding nothing of their own, so that what one instance proved another
  // would prove alike.
  virtual bool answerAlike() const { return false; }

  // ---- Prepaid consumption adjustments ----

  // The retained intent of the adjustment operation, or none.
  virtual QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntent(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, QString adjustmentOperationKey,
                                         PosTransaction* transaction) = 0;
  // The same intent read as history: the one `recordedStaffNo` prepared, whoever reads it.
  virtual QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
  readPrepaidConsumptionAdjustmentIntentOf(LocalBusinessRepository& repository,
                                           LocalFiscalScope scope, QString adjustmentOperationKey,
                                           QString recordedStaffNo,
                                           PosTransaction* transaction) = 0;
  // The JSON text of the refund's cash delivery action.
  virtual QCoro::Task<QString> readPrepaidConsumptionAdjustmentCashDeliveryAction(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString refundOperationKey,
      PosTransaction* transaction) = 0;
  // The verified content of an order holding a prepaid consumption adjustment.
  virtual QCoro::Task<FiscalOriginalOrderContent> readPrepaidConsumptionAdjustmentContent(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      POSBusinessOperation sourceOrderOperation, std::optional<qint64> throughSequence,
      bool verifyProjection, PosTransaction* transaction) = 0;

  // The refund row of a "refund.cash" operation inside a prepaid consumption adjustment, proven
  // against the adjustment's retained intent and its advances.
  virtual QCoro::Task<POSBusinessRefund> verifyPrepaidConsumptionAdjustmentRefund(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation refundRow,
      PosTransaction* transaction) = 0;

  // The envelope of a "refund.cash" row of an adjustment (PosStateError "Exact signed24
  // consumption reduction refund required", "Exact original refund intent marker required").
  virtual OriginalPrepaidAdjustmentRefundEnvelope prepaidAdjustmentRefundEnvelope(
      const POSBusinessOperation& refundRow) = 0;
  // The refund set of an intent of request version 2.
  virtual QCoro::Task<OriginalPrepaidAdjustmentRefundSet> prepaidAdjustmentMultiRefundSet(
      LocalBusinessRepository& repository, LocalFiscalScope scope,
      OriginalPrepaidConsumptionAdjustmentIntent intent, PosTransaction* transaction) = 0;
  // The delivered refund group of an intent of request version 2, read in one transaction.
  virtual QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup>
  prepaidAdjustmentDeliveredRefundGroup(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                        OriginalPrepaidConsumptionAdjustmentIntent intent,
                                        PosTransaction* transaction) = 0;
  // The canonical form two delivery actions are compared by.
  virtual QString prepaidAdjustmentAction(const OriginalCashDeliveryAction& action) = 0;

  // The advance sources of the advances the adjustment refunds.
  virtual QCoro::Task<std::vector<OriginalCashPrepaymentRefundSource>>
  prepaidAdjustmentOriginalCashSources(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                       OriginalPrepaidConsumptionAdjustmentIntent intent,
                                       PosTransaction* transaction) = 0;

  // The delivered refunds of an intent of request version 1, one per refund identity, each with
  // its confirmed cash delivery.
  virtual QCoro::Task<std::vector<OriginalPrepaidAdjustmentRefundMember>>
  prepaidAdjustmentDeliveredRefunds(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                    OriginalPrepaidConsumptionAdjustmentIntent intent,
                                    PosTransaction* transaction) = 0;

  // ---- Cash ----

  // Passes while no cash delivery the options reach waits for reconciliation.
  virtual QCoro::Task<void> requireCashDeliveriesResolved(LocalBusinessRepository& repository,
                                                          LocalFiscalScope scope,
                                                          OriginalCashDeliveryOptions options,
                                                          PosTransaction* transaction) = 0;
  // The refund's cash delivery view.
  virtual QCoro::Task<OriginalCashDeliveryView> readCashDelivery(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString refundOperationKey,
      PosTransaction* transaction) = 0;
  // The same of history: the refund as `recordedStaffNo` recorded it, whoever is signed in now.
  virtual QCoro::Task<OriginalCashDeliveryView> readCashDeliveryOf(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString refundOperationKey,
      QString recordedStaffNo, PosTransaction* transaction) = 0;
  // The same view of an already verified refund.
  virtual QCoro::Task<OriginalCashDeliveryView> readVerifiedCashDelivery(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation refundRow,
      POSBusinessRefund refund, PosTransaction* transaction) = 0;
  // The current employee's "payment.cash" row of the key.
  virtual QCoro::Task<POSBusinessOperation> cashOperation(LocalBusinessRepository& repository,
                                                          LocalFiscalScope scope,
                                                          QString operationKey,
                                                          PosTransaction* transaction) = 0;
  // The verified payment row of a cash operation.
  virtual QCoro::Task<POSBusinessPayment> verifiedCash(LocalBusinessRepository& repository,
                                                       LocalFiscalScope scope,
                                                       POSBusinessOperation cashRow,
                                                       PosTransaction* transaction) = 0;
  // The cash payment row of a verified final settlement of a prepaid order ("payment.cash" of
  // the kind "final_consumption"), or none when the settlement collected no cash.
  virtual QCoro::Task<std::optional<POSBusinessPayment>> verifyCashFinalApplication(
      LocalBusinessRepository& repository, LocalFiscalScope scope, POSBusinessOperation cashRow,
      PosTransaction* transaction) = 0;
  // The verified refund row of a "refund.cash" operation of the current employee.
  virtual QCoro::Task<POSBusinessRefund> verifiedRefund(LocalBusinessRepository& repository,
                                                        LocalFiscalScope scope,
                                                        POSBusinessOperation refundRow,
                                                        PosTransaction* transaction) = 0;
  // The verified refund receipt, or none while the refund is pending.
  virtual QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
  readVerifiedOriginalRefundReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                    POSBusinessOperation refundRow,
                                    PosTransaction* transaction) = 0;

  // The verified receipt of a cash refund whose cash delivery is recorded, or none while the
  // refund is pending. `isCurrent` answers whether the reading employee is still the one that
  // began; `sourceStaff` is handed each staff number the refund turns out to belong to.
  virtual QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
  readCashDeliveryRefundReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                QString refundOperationKey, std::function<bool()> isCurrent,
                                std::function<void(const QString&)> sourceStaff,
                                qint64 restaurantId, qint64 terminalId,
                                PosTransaction* transaction) = 0;

  // The captured cash command of a "payment.cash" row, proven again; its values hold
  // "fiscal_operation_key".
  virtual QCoro::Task<nlohmann::ordered_json> restoreCashSync(LocalBusinessRepository& repository,
                                                              LocalFiscalScope scope,
                                                              QString cashOperationKey,
                                                              PosTransaction* transaction) = 0;
  // The refund's sync command (its values) or none, and its accepted receipt or none; both ask
  // `refundCheck` first.
  virtual QCoro::Task<std::optional<nlohmann::ordered_json>> readOriginalCashRefundSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      std::function<bool()> refundCheck, PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
  readOriginalCashRefundReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                nlohmann::ordered_json command, std::function<bool()> refundCheck,
                                PosTransaction* transaction) = 0;
  // The same three reads of history: the row as `recordedStaffNo` recorded it, whoever is signed
  // in now.
  virtual QCoro::Task<nlohmann::ordered_json> restoreCashSyncOf(LocalBusinessRepository& repository,
                                                                LocalFiscalScope scope,
                                                                QString cashOperationKey,
                                                                QString recordedStaffNo,
                                                                PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<nlohmann::ordered_json>> readOriginalCashRefundSyncOf(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      QString recordedStaffNo, std::function<bool()> refundCheck, PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<OfflineOriginalCashRefundReceipt>>
  readOriginalCashRefundReceiptOf(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                  nlohmann::ordered_json command, QString recordedStaffNo,
                                  std::function<bool()> refundCheck,
                                  PosTransaction* transaction) = 0;

  // ---- Invoice corrections ----
  // Each sync read gives the captured command's values, or none; each receipt read the accepted
  // receipt of that command, or none.

  virtual QCoro::Task<std::optional<nlohmann::ordered_json>> readOriginalInvoiceReplacementSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<OfflineOriginalFiscalReplacementReceipt>>
  readOriginalInvoiceReplacementReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                        nlohmann::ordered_json command,
                                        PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<nlohmann::ordered_json>> readOriginalInvoiceCancellationSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<OfflineOriginalFiscalCancellationReceipt>>
  readOriginalInvoiceCancellationReceipt(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, nlohmann::ordered_json command,
                                         PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<nlohmann::ordered_json>> readCloudInvoiceReplacementSync(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString operationKey,
      PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<OfflineOriginalCloudFiscalReplacementReceipt>>
  readCloudInvoiceReplacementReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                     nlohmann::ordered_json command,
                                     PosTransaction* transaction) = 0;

  // ---- Final prepayments and prepayment rounding ----

  virtual QCoro::Task<void> requireAcceptedCashFinalPrepayment(LocalBusinessRepository& repository,
                                                               LocalFiscalScope scope,
                                                               QString operationKey,
                                                               PosTransaction* transaction) = 0;
  virtual QCoro::Task<void> requireAcceptedPrepaymentRounding(LocalBusinessRepository& repository,
                                                              LocalFiscalScope scope,
                                                              QString operationKey,
                                                              PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<OfflineOriginalCashFinalPrepaymentReceipt>>
  readVerifiedCashFinalPrepaymentReceipt(LocalBusinessRepository& repository,
                                         LocalFiscalScope scope, POSBusinessOperation row,
                                         PosTransaction* transaction) = 0;
  virtual QCoro::Task<std::optional<OfflineOriginalPrepaymentRoundingReceipt>>
  readVerifiedPrepaymentRoundingReceipt(LocalBusinessRepository& repository, LocalFiscalScope scope,
                                        POSBusinessOperation row, PosTransaction* transaction) = 0;
  // Passes while no final-consumption control and no prepayment rounding intent of the shift
  // waits for recovery.
  virtual QCoro::Task<void> requireCashFinalPrepaymentIntentsResolved(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString shiftNo,
      PosTransaction* transaction) = 0;
  // The row's current final prepayment sync read; none when there is none.
  virtual QCoro::Task<std::optional<OriginalCashFinalPrepaymentSyncRead>>
  readCashFinalPrepaymentSync(LocalBusinessRepository& repository, LocalFiscalScope scope,
                              QString operationKey, PosTransaction* transaction) = 0;
  // Re-verifies a rounding "prepayment.apply" row.
  virtual QCoro::Task<void> verifyRoundingApplication(LocalBusinessRepository& repository,
                                                      LocalFiscalScope scope,
                                                      POSBusinessOperation row,
                                                      PosTransaction* transaction) = 0;
  // True for a "prepayment.apply" row whose facts' kind is the rounding adjustment.
  virtual bool isRoundingApplication(const POSBusinessOperation& row) = 0;
  // The order's stored final application row, or none.
  virtual QCoro::Task<std::optional<POSBusinessOperation>> cashFinalApplicationForOrder(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString orderNo,
      PosTransaction* transaction) = 0;

  // ---- Order views built by their own journals ----

  // The views of a prepaid order settled by its final application (`application`, a
  // "payment.cash" or "prepayment.apply" row), by a rounding application, or picked up and
  // awaiting its final application.
  virtual QCoro::Task<OriginalBusinessOrderView> cashFinalAppliedOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation source, POSBusinessOperation application,
      PosTransaction* transaction) = 0;
  virtual QCoro::Task<OriginalBusinessOrderView> roundingAppliedOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation source, POSBusinessOperation application,
      PosTransaction* transaction) = 0;
  virtual QCoro::Task<OriginalBusinessOrderView> cashFinalAwaitingApplicationOrderView(
      LocalBusinessRepository& repository, LocalFiscalScope scope, QString staffNo,
      POSBusinessOrder order, POSBusinessOperation source, FiscalOriginalOrderContent content,
      std::vector<POSBusinessOperation> fulfillmentEvents, PosTransaction* transaction) = 0;

  // ---- Order sources at a shift closing ----

  // The order's "order.create" row for a shift closing, signed or legacy.
  virtual QCoro::Task<POSBusinessOperation> closingOrderSource(LocalBusinessRepository& repository,
                                                               LocalFiscalScope scope,
                                                               QString orderNo,
                                                               PosTransaction* transaction) = 0;
};

// The product's readers: each hands over to the repository it is given, joining the transaction
// it is given. The original business runtime refuses to open on this build, so none is reached
// there.
std::shared_ptr<OriginalBusinessReaders> productOriginalBusinessReaders();

}  // namespace pos
