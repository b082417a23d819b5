// The checkout repository over the service's API. Writes that move money or change a bill ask
// the bill adjustment guard first and send nothing while it refuses; writes whose only safe
// recovery is a resend under the same key turn every unproven outcome into
// reconciliationRequired.
#pragma once

#include <memory>

#include "apps/pos/features/checkout/data/checkout_repository.h"

namespace pos {

class BillAdjustmentRecoveryGuard;
class PosApiClient;
class PosApiException;

struct ApiCheckoutRepositoryParts {
  std::shared_ptr<const PosApiClient> client;
  QString currency;  // the session's, the fallback of every mapped order, bill and split
  std::shared_ptr<const BillAdjustmentRecoveryGuard> guard;
  std::shared_ptr<const CheckoutRefundMapping> refunds;
  std::shared_ptr<const BillAdjustmentReceiptVerifier> adjustmentReceipts;
};

// What a service failure tells the caller to do. For an ambiguous write an answer that does
// not name a business refusal (408, 5xx, no answer, a 409 without a readable code, an
// idempotency code at 409 or 422, a changed collection context) is reconciliationRequired.
CheckoutFailureKind checkoutFailureKindFor(const PosApiException& error, bool ambiguousWrite);

class ApiCheckoutRepository : public CheckoutRepository {
 public:
  // Throws PosArgumentError when a part is missing.
  explicit ApiCheckoutRepository(ApiCheckoutRepositoryParts parts);

  const PosApiClient& client() const;
  const QString& currency() const;

  CheckoutTask<CheckoutOrder> getOrder(qint64 orderId) override;
  CheckoutTask<CheckoutBill> getBill(qint64 billId) override;
  CheckoutTask<CheckoutBill> createBill(QString idempotencyKey, qint64 orderId,
                                        std::optional<qint64> tableSessionPartyId) override;
  CheckoutTask<QList<CheckoutPaymentMethod>> listPaymentMethods() override;
  CheckoutTask<CheckoutFiscalPolicy> getFiscalPolicy(qint64 totalMinor) override;
  CheckoutTask<CheckoutPaymentPreview> previewPayment(qint64 billId, qint64 orderId,
                                                      std::optional<qint64> payerId,
                                                      qint64 paymentMethodId,
                                                      qint64 tipAmountMinor) override;
  CheckoutTask<CheckoutPaymentReceipt> createOriginalPayment(CollectionRequest request) override;
  CheckoutTask<std::optional<CheckoutPaymentReceipt>> getCollectionCommand(
      qint64 billId, QString idempotencyKey, std::optional<qint64> payerId,
      qint64 orderId = 0) override;
  CheckoutTask<qint64> printGuestCheck(qint64 billId) override;
  CheckoutTask<CheckoutBill> mergeBills(QString idempotencyKey, QString reason,
                                        QList<qint64> sourceBillIds, qint64 targetBillId) override;
  CheckoutTask<CheckoutSplitFamily> splitGroups(qint64 billId,
                                                QList<CheckoutSplitGroupInput> groups,
                                                QString idempotencyKey,
                                                SplitCheckoutMode splitMode) override;
  CheckoutTask<CheckoutBill> replacePayers(qint64 billId, QString idempotencyKey,
                                           QList<SplitPayerInput> payers,
                                           QString splitMode) override;
  CheckoutTask<CheckoutBill> adjustBill(BillAdjustmentCommand command,
                                        QString approvalToken) override;
  CheckoutTask<CheckoutBill> lookupBillAdjustment(BillAdjustmentCommand command,
                                                  RefundCommandContext context) override;
  CheckoutTask<bool> stopBillAdjustment(BillAdjustmentCommand command,
                                        RefundCommandContext context) override;
  CheckoutTask<std::shared_ptr<const BillAdjustmentReconciliationEvidence>>
  queryDamagedBillAdjustment(BillAdjustmentReconciliationReference reference,
                             RefundCommandContext context) override;
  CheckoutTask<std::shared_ptr<const BillAdjustmentUnrecordedStopEvidence>>
  stopUnrecordedBillAdjustment(BillAdjustmentReconciliationReference reference,
                               RefundCommandContext context) override;
  CheckoutTask<CheckoutRefundResult> createRefund(
      qint64 amountMinor, std::optional<RefundBillAttribution> billAttribution,
      QString idempotencyKey, QString moneyContract, qint64 paymentTransactionId, QString reason,
      std::optional<qint64> tipAmountMinor) override;
  CheckoutTask<CheckoutRefundResult> completeManualRefund(QString idempotencyKey,
                                                          qint64 refundId) override;
  CheckoutTask<std::optional<CheckoutRefundResult>> getRefundCommand(
      QString action, QString idempotencyKey, qint64 paymentTransactionId) override;
  CheckoutTask<RefundBillSource> getRefundBillSource(qint64 billId, QString currency) override;

 private:
  std::shared_ptr<const ApiCheckoutRepositoryParts> parts_;
};

}  // namespace pos
