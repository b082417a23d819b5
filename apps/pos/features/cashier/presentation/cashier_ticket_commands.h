// The neighbours the ticket's lines and action bar reach beyond the shared dialogs: the member,
// benefits, split, settlement, item adjustment and approval dialogs, the guest-check print and
// the engine's operations that have no home in the cashier controller yet. Each one left empty
// disables the command that needs it, and the command says so.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "apps/pos/features/cashier/application/cashier_item_adjustment_state.h"
#include "apps/pos/features/cashier/domain/ticket_line.h"
#include "apps/pos/features/cashier/presentation/cashier_ticket_submission.h"

class QWidget;

namespace pos {

// What a manager is asked to approve.
struct CashierManagerApprovalAsk {
  QString action;
  QString reasonText;
  qint64 targetId = 0;
  QString targetType;
  QString title;
  QVariantMap context;
};

// How a guest-check print ended.
struct CashierGuestCheckOutcome {
  std::optional<qint64> jobsQueued;  // set on success
  bool unauthenticated = false;
  QString sessionScope;
  QString code;
  QString messageKey;
};

struct CashierTicketCommands {
  using Screen = QWidget*;
  std::function<QCoro::Task<>(Screen)> memberLookup;
  std::function<QCoro::Task<>(Screen)> benefitsDialog;
  std::function<QCoro::Task<>(Screen, qint64 orderId)> splitDialog;
  std::function<QCoro::Task<>(Screen)> demoSplitDialog;
  // Order 0: the draft, which the settlement dialog submits first.
  std::function<QCoro::Task<>(Screen, qint64 orderId)> settlementDialog;
  std::function<QCoro::Task<>(Screen)> quickSettlementDialog;
  std::function<QCoro::Task<std::optional<OrderItemAdjustmentRequest>>(
      Screen, OrderItemAdjustmentAction, TicketLine)>
      itemAdjustmentDialog;
  std::function<QCoro::Task<>(Screen)> itemAdjustmentBlockedDialog;
  // The approval token, or none when refused or cancelled.
  std::function<QCoro::Task<std::optional<QString>>(Screen, CashierManagerApprovalAsk)>
      managerApproval;
  // The engine's send of an adjustment; its failures land as the submit error.
  std::function<QCoro::Task<>(QString token, TicketLine, OrderItemAdjustmentRequest)>
      adjustSubmittedLine;
  std::function<QCoro::Task<CashierGuestCheckOutcome>(qint64 orderId, qint64 billId)>
      printGuestCheck;
  // The engine's submission of the draft.
  CashierSubmitOrder submitOrder;
  // The retries of the amounts the service has not confirmed (the benefits area's).
  std::function<QCoro::Task<>()> retryLoadedBenefit;
  std::function<QCoro::Task<>()> refreshLoadedOrderBenefitFacts;
  std::function<QCoro::Task<>()> refreshNewOrderPreview;
  std::function<QCoro::Task<>()> refreshAppendPreview;
};

class CashierController;

// The commands the cashier engine itself answers: submission, item adjustments and the preview
// refreshes. The dialogs' commands stay empty for the screen that owns them to fill.
CashierTicketCommands cashierEngineTicketCommands(CashierController* controller);

// Why a command whose neighbour is missing is disabled.
QString cashierCommandUnavailableText(QStringView langCode);

}  // namespace pos
