// The four parts of the cashier controller that the benefits area supplies: the durable
// benefit commands of a loaded order, its discounts, gifts, member and promotion code, the
// benefit previews of the ticket, and the gifts and discounts applied after an order is
// created. The controller runs without any part it was not given.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/domain/cashier_benefit_submission.h"

namespace pos {

class CashierController;
class PosApiClient;

class CashierBenefitsController;
class PosApiException;
struct SubmissionRecoveryIntent;

// The durable benefit commands of a loaded order, one at a time: each is made durable in the
// submission recovery store before it is sent, and proven from the order read back.
class CashierLoadedBenefitRecoveryState {
 public:
  virtual ~CashierLoadedBenefitRecoveryState() = default;
  // A redemption of `couponId` for the member, under a new key; true once proven and applied.
  virtual QCoro::Task<bool> prepareLoadedCouponRedemption(qint64 couponId, qint64 membershipId,
                                                          qint64 orderId) = 0;
  // Prepares and runs one command (`originalKey` empty: a new key from the payload's mode).
  // False when another command is pending or the outcome is not proven (the notice is then in
  // `submitError`). Only a definite refusal of a first run leaves as PosApiException.
  virtual QCoro::Task<bool> prepareLoadedCouponOperation(nlohmann::ordered_json payload,
                                                         QString originalKey = QString()) = 0;
  // Runs the held command again (store, send unless already sent, read, prove, apply); a
  // first run keeps `submitting` on for its caller.
  virtual QCoro::Task<bool> executeLoadedCouponOperation(bool keepSubmitting = false) = 0;
  // Holds a command read back from the store under `scopeKey`, not yet sent, with its ticket
  // restored locked and the notice shown. PosFormatError "Original coupon operation ticket
  // mismatch" (or the payload's own) when its draft does not fit its payload.
  virtual void restoreLoadedCouponOperation(const SubmissionRecoveryIntent& intent,
                                            const QString& scopeKey) = 0;
  // With a command pending and nothing submitting: runs it again; else false.
  virtual QCoro::Task<bool> retryLoadedCouponOperation() = 0;
  // The notice of the held or pending kind, in the ticket's language.
  virtual QString couponOperationNotice() const = 0;
  // The order read when the last manual benefit was proven; none since the last preparation.
  virtual std::shared_ptr<const nlohmann::ordered_json> lastConfirmedManualOrder() const = 0;
  // The one benefits controller of the session's current client; none without a client.
  virtual std::shared_ptr<CashierBenefitsController> benefitsController() = 0;
};

// Asks the cashier whether the member coupons listed (possibly none) may be voided first.
using CashierCouponVoidConfirm = std::function<QCoro::Task<bool>(QList<qint64>)>;
// Asks a manager to approve replacing member `currentMemberId` by `newMemberId` (0: removal);
// yields the approval token, or nothing when no manager approved.
using CashierMemberChangeApproval =
    std::function<QCoro::Task<std::optional<QString>>(qint64 currentMemberId, qint64 newMemberId)>;

// The member, discounts, gifts and promotion code of a loaded order.
class CashierLoadedOrderBenefitsState {
 public:
  virtual ~CashierLoadedOrderBenefitsState() = default;
  // Sets, replaces (`memberId` > 0) or removes (0) the loaded order's member, then redeems
  // `couponId` of the new member when it is above 0; true when all of it succeeded.
  virtual QCoro::Task<bool> updateLoadedOrderMember(
      CashierCouponVoidConfirm confirmCouponVoid, qint64 couponId, qint64 memberId,
      CashierMemberChangeApproval requestApproval) = 0;
  // The common end of a loaded-order change the service failed: gives up or keeps the change's
  // key, re-reads the order when the outcome is unknown and shows the error. Always false.
  virtual QCoro::Task<bool> finishLoadedMutationError(
      PosApiException error, std::shared_ptr<CashierBenefitsController> benefits,
      qint64 orderId) = 0;
  // The key of the change `description`: the held one while the description is the same.
  virtual QString loadedMutationKey(const QString& description) = 0;
  virtual void completeLoadedMutation() = 0;
};

// Asks a manager; yields the approval token, or nothing when no manager approved.
using CashierBenefitApprovalCallback =
    std::function<QCoro::Task<std::optional<QString>>(CashierBenefitApprovalRequest)>;

// The price changes of a loaded order, each a durable command whose outcome is in the state
// (`submitting`, `submitError`, the recovery flags). A change beyond the cashier's rights asks
// `approve` once and goes out again under the same key with the token.
class CashierLoadedOrderPriceState {
 public:
  virtual ~CashierLoadedOrderPriceState() = default;
  // The type is "fixed", "percentage" (with the amount it comes to) or "rounding".
  virtual QCoro::Task<> applyLoadedOrderDiscount(qint64 amountMinor, QString discountType,
                                                 int rateBasisPoints, QString reason,
                                                 CashierBenefitApprovalCallback approve) = 0;
  virtual QCoro::Task<> clearLoadedOrderDiscount() = 0;
  // Of the selected line, else the first.
  virtual QCoro::Task<> applyLoadedOrderItemDiscount(qint64 amountMinor, QString reason,
                                                     CashierBenefitApprovalCallback approve) = 0;
  virtual QCoro::Task<> clearLoadedOrderItemDiscount() = 0;
  // True when the gift was applied.
  virtual QCoro::Task<bool> applyLoadedOrderItemGift(QString reason, QString reasonCode,
                                                     CashierBenefitApprovalCallback approve) = 0;
  virtual QCoro::Task<> clearLoadedOrderItemGift() = 0;
  // An empty code removes the order's code; true when the order now carries what was asked.
  virtual QCoro::Task<bool> validateAndApplyLoadedOrderPromotionCode(QString code) = 0;
  virtual QCoro::Task<> clearLoadedOrderPromotionCode() = 0;
  // A pending command is tried again; otherwise the order is read again while its facts are
  // pending.
  virtual QCoro::Task<bool> refreshLoadedOrderBenefitFacts() = 0;
};

class CashierBenefitsState {
 public:
  virtual ~CashierBenefitsState() = default;
  // After every change of the ticket's lines, order type or table: the previews are stale
  // and fetched again after a pause.
  virtual void invalidateCashierBenefits() = 0;
  // Before every rebuild: pending preview work is cancelled and answers in flight dropped.
  virtual void disposeCashierBenefitsState() = 0;
};

// The order submission's name for the same callback.
using CashierBenefitApproval = CashierBenefitApprovalCallback;

// The inputs of both routines: the order the create or append answered (its `items` are
// read) and the submission's own key, from which every benefit key derives.
struct CashierBenefitSubmission {
  std::shared_ptr<const PosApiClient> client;
  qint64 orderId = 0;
  std::shared_ptr<const nlohmann::ordered_json> order;
  QString baseKey;
  CashierBenefitApprovalCallback approval;  // may be empty
};

class CashierBenefitSubmissionState {
 public:
  virtual ~CashierBenefitSubmissionState() = default;
  // After the order exists: the draft's gift lines, then its line and order discounts, one
  // call at a time. The first failure stops the run (CashierBenefitApprovalCancelled when no
  // manager approved, else the service's error). Each yields the names of the lines whose
  // benefit was not sent because no new order item was found for them.
  virtual QCoro::Task<QStringList> applyGiftLines(CashierBenefitSubmission submission) = 0;
  virtual QCoro::Task<QStringList> applyDiscounts(CashierBenefitSubmission submission) = 0;
};

struct CashierBenefitParts {
  std::unique_ptr<CashierLoadedBenefitRecoveryState> loadedBenefitRecovery;
  std::unique_ptr<CashierLoadedOrderBenefitsState> loadedOrderBenefits;
  std::unique_ptr<CashierBenefitsState> benefits;
  std::unique_ptr<CashierBenefitSubmissionState> benefitSubmission;
};

// Makes the parts for one controller object; they live as long as it does.
using CashierBenefitFactory = std::function<CashierBenefitParts(CashierController&)>;

}  // namespace pos
