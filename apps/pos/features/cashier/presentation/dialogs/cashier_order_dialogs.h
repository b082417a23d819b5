// The ticket panel's dialogs as the terminal shows them: the shared confirmation, the order
// context and capacity questions, continuing and leaving a loaded order, and the shift entry.
#pragma once

#include <QPointer>
#include <functional>

#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/order_continuation_flow.h"

namespace pos {

class CashierController;

struct CashierOrderDialogsOptions {
  QPointer<CashierController> cashier;  // required
  // The availability of "dine_in", "takeaway" and "delivery"; none: unknown.
  CashierChannelFeature channelFeature;
  // The open shift entry of the shift screens; none: nothing opens.
  std::function<QCoro::Task<>(QWidget* context)> openShift;
  // The session and approval service the manager approval dialog asks; the language is the
  // caller's.
  ManagerApprovalEnvironment approval;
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
  // The manager approval dialog; none when no manager approved.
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
