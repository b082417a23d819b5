// The durable benefit commands of a loaded order that the benefits dialog drives: a manual
// discount, gift or reversal, the promotion code, and the member change with the member
// coupons it has to void first. Each goes through the loaded benefit engine, one at a time.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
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

class CashierLoadedOrderBenefits : public CashierLoadedOrderMemberChange,
                                   public CashierLoadedOrderPriceState {
 public:
  using CashierLoadedOrderMemberChange::CashierLoadedOrderMemberChange;

  // Price changes of the loaded order, each a durable manual benefit command; the outcome is
  // in the state (`submitting`, `submitError`, the recovery flags). A change beyond the
  // cashier's rights asks `approve` once and goes out again under the same key with the token.
  // The type is "fixed", "percentage" (with the amount it comes to) or "rounding"; the order's
  // earlier discounts are voided first.
  QCoro::Task<> applyLoadedOrderDiscount(qint64 amountMinor, QString discountType,
                                         int rateBasisPoints, QString reason,
                                         CashierBenefitApprovalCallback approve) override;
  QCoro::Task<> clearLoadedOrderDiscount() override;
  // Of the selected line; a gift on it is voided first, then a discount.
  QCoro::Task<> applyLoadedOrderItemDiscount(qint64 amountMinor, QString reason,
                                             CashierBenefitApprovalCallback approve) override;
  QCoro::Task<> clearLoadedOrderItemDiscount() override;
  // True when the gift was applied; a discount on the line is voided first.
  QCoro::Task<bool> applyLoadedOrderItemGift(QString reason, QString reasonCode,
                                             CashierBenefitApprovalCallback approve) override;
  QCoro::Task<> clearLoadedOrderItemGift() override;

  // Sets the loaded order's promotion code (an empty code removes it) after a preview shows it
  // applies; true when the order now carries it.
  QCoro::Task<bool> validateAndApplyLoadedOrderPromotionCode(QString code) override;
  QCoro::Task<> clearLoadedOrderPromotionCode() override;
  // A pending command is tried again; otherwise the order is read again while its facts are
  // pending. True when the ticket shows the order as the service has it.
  QCoro::Task<bool> refreshLoadedOrderBenefitFacts() override;

  // Why a replacement stopped half way, in `langCode`: the earlier discount is gone and the
  // new one was not applied.
  static QString replacedNotAppliedText(const QString& langCode);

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
  struct Mutation;
  CashierLoadedBenefitRecoveryState* engine() const;
  static QCoro::Task<bool> runMutation(QPointer<CashierController> owner,
                                       CashierLoadedOrderBenefits* self, Mutation mutation,
                                       CashierBenefitApprovalCallback approve);
  static QCoro::Task<> runGuardedVoid(QPointer<CashierController> owner,
                                      CashierLoadedOrderBenefits* self, qint64 adjustmentId,
                                      QString reason);
  static QCoro::Task<nlohmann::ordered_json> runVoid(CashierLoadedOrderBenefits* self,
                                                     qint64 orderId, qint64 adjustmentId,
                                                     QString reason);
};

}  // namespace pos
