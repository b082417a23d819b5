// The durable benefit commands of a loaded order that the benefits dialog drives: a manual
// discount, gift or reversal, the promotion code, and the member change with the member
// coupons it has to void first. Each goes through the loaded benefit engine, one at a time.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>

#include "apps/pos/features/cashier/application/cashier_loaded_order_member_change.h"

namespace pos {

struct LoadedManualBenefitCommand;

// A manual benefit was sent but not proven; the engine already shows its notice.
class CashierManualBenefitRecoveryRequired : public std::runtime_error {
 public:
  CashierManualBenefitRecoveryRequired() : std::runtime_error("manual benefit recovery required") {}
};

// The coupons a "MEMBER_COUPON_VOID_REQUIRED" refusal names: its details' `coupon_ids`, the
// positive ones in order (a missing number counting as 0); without such a list the ticket's
// member coupon when there is one.
QList<qint64> cashierCouponIdsFromError(const PosApiException& error, qint64 memberCouponId);

class CashierLoadedOrderBenefits : public CashierLoadedOrderMemberChange {
 public:
  using CashierLoadedOrderMemberChange::CashierLoadedOrderMemberChange;

  // The confirmed order. PosApiException 400 "VALIDATION_ERROR" when the command does not
  // read back (nothing stored); CashierManualBenefitRecoveryRequired when not proven.
  QCoro::Task<nlohmann::ordered_json> submitLoadedManualBenefit(LoadedManualBenefitCommand command,
                                                                QString key);
  // An empty code removes the order's code. A fresh key.
  QCoro::Task<bool> prepareLoadedPromotionCode(qint64 orderId, QString promotionCode);

  QCoro::Task<bool> prepareLoadedMembership(QString approvalToken, QString key, qint64 memberId,
                                            qint64 orderId) override;
  QCoro::Task<> voidMemberCoupons(std::shared_ptr<CashierBenefitsController> benefits,
                                  QList<qint64> couponIds, qint64 orderId) override;
  QCoro::Task<bool> updateMembershipWithCouponRecovery(
      std::shared_ptr<CashierBenefitsController> benefits, QString approvalToken,
      CashierCouponVoidConfirm confirmCouponVoid, QString key, qint64 memberId,
      qint64 orderId) override;

 protected:
  QCoro::Task<CashierBenefitsPreview> previewExistingOrder(
      std::shared_ptr<CashierBenefitsController> benefits, QString promotionCode,
      qint64 memberId) override;

 private:
  CashierLoadedBenefitRecoveryState* engine() const;
};

}  // namespace pos
