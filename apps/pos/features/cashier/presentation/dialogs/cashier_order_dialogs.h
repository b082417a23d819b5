// The ticket panel's dialogs as the terminal shows them: the shared confirmation, the order
// context and capacity questions, continuing and leaving a loaded order, and the shift entry.
#pragma once

#include <QPointer>
#include <functional>

#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_continuation_flow.h"

namespace pos {

class CashierController;

struct CashierOrderDialogsOptions {
  QPointer<CashierController> cashier;  // required
  // The availability of "dine_in", "takeaway" and "delivery"; none: unknown.
  CashierChannelFeature channelFeature;
  // The open shift entry of the shift screens; none: nothing opens.
  std::function<QCoro::Task<>(QWidget* context)> openShift;
};

class CashierOrderDialogs : public CashierDialogs {
 public:
  explicit CashierOrderDialogs(CashierOrderDialogsOptions options);

  QCoro::Task<bool> confirm(QWidget* context, CashierConfirmRequest request) override;
  QCoro::Task<std::optional<OrderContextResolution>> resolveOrderContext(QWidget* context,
                                                                         bool dineInEnabled,
                                                                         bool takeawayEnabled,
                                                                         QString langCode) override;
  QCoro::Task<> showOpenShiftDialog(QWidget* context) override;
  // Manager approval has no dialog on this terminal yet: says so and answers none.
  QCoro::Task<std::optional<QString>> requestBenefitApproval(QWidget* context,
                                                             CashierBenefitApprovalRequest request,
                                                             QString langCode) override;
  QCoro::Task<std::optional<QString>> requestOrderCapacityConfirmation(QWidget* context) override;
  QCoro::Task<bool> continueCurrentTicket(QWidget* context) override;
  QCoro::Task<> cancelCurrentAppend(QWidget* context) override;

 private:
  QString language() const;
  CashierOrderDialogsOptions options_;
};

}  // namespace pos
