// The member change of a loaded order and the common end of every loaded-order change the
// service failed. The change asks a manager when it overrides a member the cashier did not
// bind, lets the service reprice the order to learn whether a redeemed coupon blocks it, voids
// such coupons with the cashier's consent and sends the change as a durable membership command
// under a key kept while the same change is tried again.
//
// The four operations it stands on (the order's benefit preview, the coupon voids, the
// membership command and its coupon recovery) belong to the loaded-order benefit operations
// and are supplied by the class that completes this one.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <stdexcept>

#include "apps/pos/features/cashier/application/cashier_benefit_states.h"
#include "apps/pos/features/cashier/domain/cashier_benefits.h"

namespace pos {

class CashierController;

// A coupon void that could not be proven; its notice is already in the state.
class CashierCouponVoidRecoveryRequired : public std::runtime_error {
 public:
  CashierCouponVoidRecoveryRequired() : std::runtime_error("coupon void recovery required") {}
};

class CashierLoadedOrderMemberChange : public CashierLoadedOrderBenefitsState {
 public:
  explicit CashierLoadedOrderMemberChange(CashierController& controller);
  ~CashierLoadedOrderMemberChange() override;

  QCoro::Task<bool> updateLoadedOrderMember(CashierCouponVoidConfirm confirmCouponVoid,
                                            qint64 couponId, qint64 memberId,
                                            CashierMemberChangeApproval requestApproval) override;
  QCoro::Task<bool> finishLoadedMutationError(PosApiException error,
                                              std::shared_ptr<CashierBenefitsController> benefits,
                                              qint64 orderId) override;
  QString loadedMutationKey(const QString& description) override;
  void completeLoadedMutation() override;

  // False, with the reason in `submitError`, unless a benefits controller is there and the
  // loaded order's price may change now.
  bool canStartLoadedPriceMutation(const CashierBenefitsController* benefits, qint64 orderId);
  // The controller is alive, the ticket still shows `orderId` and the benefits controller is
  // the same object.
  bool isCurrentLoadedBenefitOrder(const CashierBenefitsController* benefits, qint64 orderId) const;

  const QString& mutationDescription() const { return mutationText_; }

 protected:
  // The service's benefit preview of the loaded order for `memberId` and the code.
  virtual QCoro::Task<CashierBenefitsPreview> previewExistingOrder(
      std::shared_ptr<CashierBenefitsController> benefits, QString promotionCode,
      qint64 memberId) = 0;
  // One durable coupon void per distinct coupon; CashierCouponVoidRecoveryRequired when one
  // is not proven, CashierBenefitApprovalCancelled when the ticket changed meanwhile.
  virtual QCoro::Task<> voidMemberCoupons(std::shared_ptr<CashierBenefitsController> benefits,
                                          QList<qint64> couponIds, qint64 orderId) = 0;
  // The membership command under `key`; after a "MEMBER_COUPON_VOID_REQUIRED" refusal the
  // coupons are voided with the cashier's consent and the command prepared again.
  virtual QCoro::Task<bool> updateMembershipWithCouponRecovery(
      std::shared_ptr<CashierBenefitsController> benefits, QString approvalToken,
      CashierCouponVoidConfirm confirmCouponVoid, QString key, qint64 memberId, qint64 orderId) = 0;
  // Builds the membership command in the ticket's currency and runs it under `key`.
  virtual QCoro::Task<bool> prepareLoadedMembership(QString approvalToken, QString key,
                                                    qint64 memberId, qint64 orderId) = 0;

  CashierController& controller() const { return controller_; }

 private:
  static QCoro::Task<bool> runUpdate(QPointer<CashierController> owner,
                                     CashierLoadedOrderMemberChange* self,
                                     CashierCouponVoidConfirm confirmCouponVoid, qint64 couponId,
                                     qint64 memberId, CashierMemberChangeApproval requestApproval);
  static QCoro::Task<bool> runFinish(QPointer<CashierController> owner,
                                     CashierLoadedOrderMemberChange* self, PosApiException error,
                                     std::shared_ptr<CashierBenefitsController> benefits,
                                     qint64 orderId);

  CashierController& controller_;
  QString mutationText_;
  QString mutationKey_;
};

}  // namespace pos
