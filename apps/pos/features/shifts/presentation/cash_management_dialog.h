// Cash put into or taken out of the drawer during the open shift, recorded as a durable shift
// command. While a command is unconfirmed the shift recovery dialog stands in its place.
#pragma once

#include <QPointer>
#include <functional>

#include "apps/pos/features/shifts/presentation/shift_recovery_dialog.h"

class QLabel;

namespace pos {

class PosButton;
class PosElidedLabel;
class PosTextEditingController;
class PosVirtualInputField;
struct ShiftState;

class CashManagementDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  CashManagementDialog(QWidget* parent, ShiftScreenServices services);

  bool isCashIn() const { return cashIn_; }
  void selectMode(bool cashIn);
  PosTextEditingController* amountText() const { return amount_; }
  PosTextEditingController* reasonText() const { return reason_; }
  bool isSubmitting() const { return submitting_; }
  const QString& errorText() const { return error_; }
  const QString& successMessage() const { return success_; }
  // The recovery dialog standing in for this one, if any.
  ShiftRecoveryDialog* recovery() const { return recovery_; }
  void submit();
  // Shows what the shift state asks for: the recovery dialog, the confirmation or the form.
  void render();

 private:
  struct Parts;
  CashManagementDialog(QWidget* parent, ShiftScreenServices services, Parts* parts);
  void renderForm(const ShiftState& state);
  void submitted(bool recorded, qint64 amountMinor, bool cashIn);
  QString currency() const;

  ShiftScreenServices services_;
  bool cashIn_ = true;
  bool submitting_ = false;
  QString error_;
  QString success_;
  PosTextEditingController* amount_;
  PosTextEditingController* reason_;
  QWidget* form_;
  QWidget* done_;
  QWidget* pills_;
  QWidget* expectedBox_;
  QLabel* hint_;
  PosVirtualInputField* amountField_;
  PosVirtualInputField* reasonField_;
  QLabel* errorLabel_;
  QLabel* successLabel_;
  PosButton* cancel_;
  PosButton* confirm_;
  PosButton* doneButton_;
  QPointer<ShiftRecoveryDialog> recovery_;
  bool hiddenForRecovery_ = false;
  bool pillsCashIn_ = true;
  bool pillsEnabled_ = true;
  QString expectedShown_;
};

// Opens the dialog; `onClosed` runs once it is closed (also when the recovery dialog ended it).
CashManagementDialog* showCashManagementDialog(QWidget* context, ShiftScreenServices services,
                                               std::function<void()> onClosed = {});

}  // namespace pos
