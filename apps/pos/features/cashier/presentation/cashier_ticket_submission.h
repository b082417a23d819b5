// Sending the ticket from the panel: the open-shift guard and the order-context question that
// come before the cashier engine's submission. Nothing is sent while either says no, and the
// draft stays as it is.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/cashier/application/cashier_benefit_approval.h"

class QWidget;

namespace pos {

class CashierController;
class CashierDialogs;
class ShiftController;

// The engine's submission: given the approval and the capacity confirmation callbacks, sends
// the draft; the outcome lands in the cashier state.
using CashierCapacityConfirm = std::function<QCoro::Task<std::optional<QString>>()>;
using CashierSubmitOrder =
    std::function<QCoro::Task<>(CashierBenefitApprove approve, CashierCapacityConfirm capacity)>;

struct CashierSubmissionContext {
  QPointer<QWidget> screen;  // the panel; every step stops once it is gone
  QPointer<CashierController> controller;
  QPointer<ShiftController> shifts;   // none in the demo session
  CashierDialogs* dialogs = nullptr;  // outlives the screen
  CashierSubmitOrder submitOrder;
  bool demoSession = false;
};

QCoro::Task<> cashierSubmitWithOpenShiftGuard(CashierSubmissionContext context);
QCoro::Task<> cashierResolveOrderContextAndSubmit(CashierSubmissionContext context,
                                                  bool dineInEnabled, bool takeawayEnabled);

}  // namespace pos
