// Everything the ticket panel opens beyond itself: the cashier's order and member dialogs, the
// shift dialogs and the shared confirmation. The screen that builds the panel hands in one
// implementation; the panel never reaches a dialog any other way.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "apps/pos/features/cashier/application/cashier_benefit_approval.h"

class QWidget;

namespace pos {

enum class OrderContextResolution { takeaway, selectTable };

// An amount card under the question: the label, the formatted amount, its colour.
struct CashierConfirmAmount {
  QString label;
  QString amount;
  QColor colour;
};

// What the shared confirmation shows; labels are texts, not keys.
struct CashierConfirmRequest {
  QString title;
  QString message;
  QString subtitle;
  QString cancelLabel;
  QString confirmLabel;
  QString icon;         // a name of the terminal's icon set
  QString confirmIcon;  // empty: none
  bool destructive = false;
  QList<CashierConfirmAmount> amounts;  // side by side, as the question's extra content
};

class CashierDialogs {
 public:
  virtual ~CashierDialogs() = default;

  // True only when confirmed; dismissing answers false.
  virtual QCoro::Task<bool> confirm(QWidget* context, CashierConfirmRequest request) = 0;
  // Nothing when dismissed.
  virtual QCoro::Task<std::optional<OrderContextResolution>> resolveOrderContext(
      QWidget* context, bool dineInEnabled, bool takeawayEnabled, QString langCode) = 0;
  // Completes when the shift dialogs are done.
  virtual QCoro::Task<> showOpenShiftDialog(QWidget* context) = 0;
  // The approval token, or none when refused or cancelled.
  virtual QCoro::Task<std::optional<QString>> requestBenefitApproval(
      QWidget* context, CashierBenefitApprovalRequest request, QString langCode) = 0;
  // The reason typed to continue over the order capacity, or none.
  virtual QCoro::Task<std::optional<QString>> requestOrderCapacityConfirmation(
      QWidget* context) = 0;
  // True when the ticket now continues the loaded order.
  virtual QCoro::Task<bool> continueCurrentTicket(QWidget* context) = 0;
  virtual QCoro::Task<> cancelCurrentAppend(QWidget* context) = 0;
};

}  // namespace pos
