// Every service call about the benefits of a ticket or a loaded order. The repository reads
// and checks the preview answers; the controller shapes the preview requests from the ticket.
// Both exist only while the session has an API client and keep no state of their own.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_benefits.h"

namespace pos {

class PosApiClient;
struct CashierState;

// Every value of a new-order preview request, spelled out.
struct CashierOrderPreviewRequest {
  QString idempotencyKey;
  QString orderType;
  QString langCode;
  std::optional<qint64> memberId;
  std::optional<qint64> memberCouponId;
  std::optional<QString> promotionCode;
  std::optional<qint64> tableId;
  std::optional<qint64> tableSessionId;
  std::optional<qint64> tableSessionPartyId;
  std::optional<qint64> guestCount;
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  nlohmann::ordered_json manualIntents = nlohmann::ordered_json::array();
};

using CashierBenefitsTask = QCoro::Task<nlohmann::ordered_json>;

class CashierBenefitsRepository {
 public:
  virtual ~CashierBenefitsRepository() = default;
  // With manual intents the answer must carry a complete manual quote.
  virtual QCoro::Task<CashierBenefitsPreview> previewOrder(CashierOrderPreviewRequest request) = 0;
  virtual QCoro::Task<CashierBenefitsPreview> previewAppendItems(QString idempotencyKey,
                                                                 nlohmann::ordered_json items,
                                                                 qint64 orderId) = 0;
  virtual QCoro::Task<CashierBenefitsPreview> previewExistingOrder(
      std::optional<qint64> memberId, qint64 orderId, std::optional<QString> promotionCode) = 0;
  virtual CashierBenefitsTask getOrder(qint64 orderId) = 0;
  // The answer is dropped: the call succeeding is what counts.
  virtual QCoro::Task<> redeemMemberCoupon(qint64 couponId, QString idempotencyKey,
                                           qint64 orderId) = 0;
  virtual QCoro::Task<> voidMemberCoupon(qint64 couponId, qint64 expectedOrderId,
                                         qint64 expectedPriceLineId, QString idempotencyKey) = 0;
  virtual CashierBenefitsTask updateOrderPromotionCode(QString idempotencyKey, qint64 orderId,
                                                       QString promotionCode) = 0;
  virtual CashierBenefitsTask updateOrderMembership(QString approvalToken, QString idempotencyKey,
                                                    qint64 memberId, qint64 orderId) = 0;
  virtual CashierBenefitsTask voidAdjustment(qint64 adjustmentId, QString idempotencyKey,
                                             qint64 orderId, QString reason) = 0;
  virtual CashierBenefitsTask applyItemGift(QString approvalToken, QString idempotencyKey,
                                            qint64 orderId, qint64 orderItemId, QString reason,
                                            QString reasonCode) = 0;
  // Order item 0: a discount of the whole order.
  virtual CashierBenefitsTask applyDiscount(qint64 amountMinor, QString approvalToken,
                                            QString discountType, QString idempotencyKey,
                                            qint64 orderId, qint64 orderItemId,
                                            qint64 rateBasisPoints, QString reason) = 0;
};

class ApiCashierBenefitsRepository : public CashierBenefitsRepository {
 public:
  explicit ApiCashierBenefitsRepository(std::shared_ptr<const PosApiClient> client)
      : client_(std::move(client)) {}
  QCoro::Task<CashierBenefitsPreview> previewOrder(CashierOrderPreviewRequest request) override;
  QCoro::Task<CashierBenefitsPreview> previewAppendItems(QString idempotencyKey,
                                                         nlohmann::ordered_json items,
                                                         qint64 orderId) override;
  QCoro::Task<CashierBenefitsPreview> previewExistingOrder(
      std::optional<qint64> memberId, qint64 orderId,
      std::optional<QString> promotionCode) override;
  CashierBenefitsTask getOrder(qint64 orderId) override;
  QCoro::Task<> redeemMemberCoupon(qint64 couponId, QString idempotencyKey,
                                   qint64 orderId) override;
  QCoro::Task<> voidMemberCoupon(qint64 couponId, qint64 expectedOrderId,
                                 qint64 expectedPriceLineId, QString idempotencyKey) override;
  CashierBenefitsTask updateOrderPromotionCode(QString idempotencyKey, qint64 orderId,
                                               QString promotionCode) override;
  CashierBenefitsTask updateOrderMembership(QString approvalToken, QString idempotencyKey,
                                            qint64 memberId, qint64 orderId) override;
  CashierBenefitsTask voidAdjustment(qint64 adjustmentId, QString idempotencyKey, qint64 orderId,
                                     QString reason) override;
  CashierBenefitsTask applyItemGift(QString approvalToken, QString idempotencyKey, qint64 orderId,
                                    qint64 orderItemId, QString reason,
                                    QString reasonCode) override;
  CashierBenefitsTask applyDiscount(qint64 amountMinor, QString approvalToken, QString discountType,
                                    QString idempotencyKey, qint64 orderId, qint64 orderItemId,
                                    qint64 rateBasisPoints, QString reason) override;

 private:
  std::shared_ptr<const PosApiClient> client_;
};

class CashierBenefitsController {
 public:
  explicit CashierBenefitsController(std::shared_ptr<CashierBenefitsRepository> repository)
      : repository_(std::move(repository)) {}
  // The controller over the client's API repository; none without a client.
  static std::shared_ptr<CashierBenefitsController> forClient(
      std::shared_ptr<const PosApiClient> client);

  // The new-order preview of the ticket's draft lines under a fresh "order-preview" key; the
  // code is sent trimmed and upper-cased.
  QCoro::Task<CashierBenefitsPreview> preview(const CashierState& state,
                                              const QString& promotionCode);
  // The request `preview` sends for the ticket.
  static CashierOrderPreviewRequest previewRequest(const CashierState& state,
                                                   const QString& promotionCode,
                                                   QString idempotencyKey);
  // Every draft line against the loaded order, under a fresh "order-item-preview" key.
  QCoro::Task<CashierBenefitsPreview> previewAppendItems(const CashierState& state);
  CashierBenefitsRepository& repository() const { return *repository_; }

 private:
  std::shared_ptr<CashierBenefitsRepository> repository_;
};

}  // namespace pos
