// Asked when the service held back a new order because its channel reached its order
// threshold: an authorised employee may continue with a reason. A tap outside does nothing.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {

class CashierDialogButton;
class PosTextEditingController;
class PosVirtualInputField;

class OrderCapacityConfirmationDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  OrderCapacityConfirmationDialog(QWidget* parent, const QString& langCode);
  PosTextEditingController* reason() const { return reason_; }
  bool missingReasonShown() const { return missingReason_; }
  // The trimmed reason it closed with; none for "Go back".
  const std::optional<QString>& result() const { return result_; }
  void confirm();

 private:
  struct Parts;
  OrderCapacityConfirmationDialog(QWidget* parent, const QString& langCode, Parts parts);
  QString language_;
  PosTextEditingController* reason_;
  PosVirtualInputField* field_;
  bool missingReason_ = false;
  std::optional<QString> result_;
};

// None at once when `context` is gone; otherwise the dialog's answer.
QCoro::Task<std::optional<QString>> requestOrderCapacityConfirmation(QWidget* context,
                                                                     QString langCode);

}  // namespace pos
