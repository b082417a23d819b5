// The engine behind every benefit change of a loaded order (coupon redeem or void, promotion
// code, member, manual discount, gift or reversal): the command is prepared against the
// ticket, made durable in the submission recovery store, sent once under its key, proven from
// the order read back, applied, and only then removed from the store. A run whose ticket,
// session, client or benefits controller changed stops at its next step and leaves the record.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/features/cashier/application/cashier_benefit_states.h"
#include "apps/pos/features/cashier/data/submission_recovery_store.h"

namespace pos {

class CashierController;
class PosApiClient;

class CashierLoadedBenefitEngine : public CashierLoadedBenefitRecoveryState {
 public:
  // Yields the benefits controller for a client.
  using ControllerFor = std::function<std::shared_ptr<CashierBenefitsController>(
      std::shared_ptr<const PosApiClient>)>;

  explicit CashierLoadedBenefitEngine(CashierController& controller,
                                      ControllerFor controllerFor = {});
  ~CashierLoadedBenefitEngine() override;

  QCoro::Task<bool> prepareLoadedCouponRedemption(qint64 couponId, qint64 membershipId,
                                                  qint64 orderId) override;
  QCoro::Task<bool> prepareLoadedCouponOperation(nlohmann::ordered_json payload,
                                                 QString originalKey = QString()) override;
  QCoro::Task<bool> executeLoadedCouponOperation(bool keepSubmitting = false) override;
  void restoreLoadedCouponOperation(const SubmissionRecoveryIntent& intent,
                                    const QString& scopeKey) override;
  QCoro::Task<bool> retryLoadedCouponOperation() override;
  QString couponOperationNotice() const override;
  std::shared_ptr<const nlohmann::ordered_json> lastConfirmedManualOrder() const override {
    return lastManualOrder_;
  }
  std::shared_ptr<CashierBenefitsController> benefitsController() override;

  // The command held for this build of the ticket, if any.
  const std::optional<SubmissionRecoveryIntent>& intent() const;
  const QString& scopeKey() const { return scopeKey_; }
  bool sentMark() const { return sent_; }

  // Why the ticket may not take a loaded-order benefit change now, in `langCode`.
  static QString ticketRefusedText(const QString& langCode);
  // The notice of `mode`'s kind (any other mode: the coupon void's), in `langCode`.
  static QString noticeFor(const QString& langCode, const QString& mode);

 private:
  struct Run;
  static QCoro::Task<bool> runPrepare(QPointer<CashierController> owner,
                                      nlohmann::ordered_json payload, QString originalKey);
  static QCoro::Task<bool> runExecute(QPointer<CashierController> owner, bool keepSubmitting);
  static QCoro::Task<bool> runRetry(QPointer<CashierController> owner);
  static QCoro::Task<nlohmann::ordered_json> sendCommand(Run run, nlohmann::ordered_json payload,
                                                         QString key);
  void holdIntent(SubmissionRecoveryIntent intent, QString scopeKey);
  void forgetIntent();
  QString heldMode() const;

  CashierController& controller_;
  ControllerFor controllerFor_;
  std::shared_ptr<const PosApiClient> benefitsClient_;
  std::shared_ptr<CashierBenefitsController> benefits_;
  std::optional<SubmissionRecoveryIntent> intent_;
  qint64 intentGeneration_ = -1;
  QString scopeKey_;
  bool sent_ = false;
  std::shared_ptr<const nlohmann::ordered_json> lastManualOrder_;
};

}  // namespace pos
