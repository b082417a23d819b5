// The benefit side of the cashier controller: every price-relevant change marks the previews
// stale and restarts one 350 ms timer; the preview then asked of the service prices the
// ticket. One generation counter, shared by both previews, lets only the latest run apply its
// answer, and the very line list and session state the run started from must still be there.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/cashier/application/cashier_benefit_states.h"

namespace pos {

class CashierBenefitsController;
class CashierController;
class PosApiClient;

class CashierBenefitPreviewState : public CashierBenefitsState {
 public:
  // Yields the benefits controller for the session's client; none without a client.
  using ControllerFor = std::function<std::shared_ptr<CashierBenefitsController>(
      std::shared_ptr<const PosApiClient>)>;
  static constexpr int kDebounceMs = 350;

  explicit CashierBenefitPreviewState(CashierController& controller,
                                      ControllerFor controllerFor = {});
  ~CashierBenefitPreviewState() override;

  void invalidateCashierBenefits() override;
  void disposeCashierBenefitsState() override;

  // The new-order preview now, with the code the cashier typed or the ticket's own; true only
  // when a valid preview was stored. Never throws.
  QCoro::Task<bool> refreshNewOrderPreview(std::optional<QString> candidateCode = std::nullopt);
  // The append preview of the draft lines for the loaded order now. Never throws.
  QCoro::Task<bool> refreshAppendPreview();

  qint64 generation() const { return generation_; }
  bool debouncePending() const { return timer_.isActive(); }

 private:
  std::shared_ptr<CashierBenefitsController> benefitsController() const;
  void restartTimer(bool append);
  static QCoro::Task<bool> runNewOrder(QPointer<CashierController> owner,
                                       std::optional<QString> candidateCode);
  static QCoro::Task<bool> runAppend(QPointer<CashierController> owner);

  CashierController& controller_;
  ControllerFor controllerFor_;
  QTimer timer_;
  bool timerForAppend_ = false;
  qint64 generation_ = 0;
};

}  // namespace pos
