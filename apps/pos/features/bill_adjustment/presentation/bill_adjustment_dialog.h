// Lowers an open bill's total by a final total (rounding) or a discount, with a reason; an
// unresolved earlier adjustment of the bill is shown instead, to send again, check or stop.
// All decisions are the controller's; the dialog collects input and shows its state.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/features/bill_adjustment/application/bill_adjustment_approval.h"
#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pos {

class BillAdjustmentController;
class PosButton;
class PosTextEditingController;
class PosVirtualInputField;

// Opens the manager approval dialog for a request over `context` in the language; the token,
// or none when no manager approved.
using CashierBenefitApprovalDialog = std::function<QCoro::Task<std::optional<QString>>(
    QWidget* context, BillAdjustmentApprovalRequest request, QString languageCode)>;
// Asks the cashier to confirm a stop; true for yes. The dialog's own when empty.
using BillAdjustmentStopConfirmation =
    std::function<QCoro::Task<bool>(QWidget* context, QString title, QString text)>;

struct BillAdjustmentDialogServices {
  QPointer<BillAdjustmentController> controller;
  CashierBenefitApprovalDialog approval;
  BillAdjustmentStopConfirmation confirmStop;
};

class BillAdjustmentDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  BillAdjustmentDialog(QWidget* parent, BillAdjustmentDialogServices services, qint64 billId,
                       QString languageCode, qint64 orderId,
                       std::optional<BillAdjustmentCommand> recoveryCommand = std::nullopt);
  ~BillAdjustmentDialog() override;

  void chooseFinalTotal();
  void chooseDiscount();
  void confirmOrRetry();
  void check();
  void stop();
  void closeWithButton();
  // The back action (Escape) closes only while the controller is not busy.
  void done(int result) override;

  // The amount derived from the input (or the command in recovery), when there is one.
  std::optional<qint64> amountMinor() const;
  bool inputValid() const;
  // A controller call started here has not ended yet.
  bool working() const { return guardedRuns_ > 0; }

 signals:
  // True when closed with the close button after done or stopped, false with the button
  // otherwise, none for the back action.
  void completed(std::optional<bool> changed);

 protected:
 private:
  struct Parts;
  BillAdjustmentDialog(QWidget* parent, BillAdjustmentDialogServices services, qint64 billId,
                       QString languageCode, qint64 orderId,
                       std::optional<BillAdjustmentCommand> recoveryCommand, Parts* parts);
  void render();
  void runGuarded(QCoro::Task<> task);
  BillAdjustmentApprove approveFunction();
  QString currency() const;
  qint64 expectedTotal() const;
  bool belongs() const;
  QString errorText() const;

  BillAdjustmentDialogServices services_;
  qint64 billId_;
  QString language_;
  qint64 orderId_;
  std::optional<BillAdjustmentCommand> recoveryCommand_;
  bool discountMode_ = false;
  bool closing_ = false;
  int guardedRuns_ = 0;
  bool escapedFailure_ = false;

  PosTextEditingController* amountText_;
  PosTextEditingController* reasonText_;
  QLabel* error_;
  QProgressBar* progress_;
  QLabel* message_;
  QLabel* total_;
  QWidget* chips_;
  QPushButton* finalTotalChip_;
  QPushButton* discountChip_;
  QLabel* due_;
  PosVirtualInputField* amountField_;
  PosVirtualInputField* reasonField_;
  QLabel* commandReason_;
  QLabel* review_;
  PosButton* close_;
  PosButton* stop_;
  PosButton* check_;
  PosButton* confirm_;
};

BillAdjustmentDialog* showBillAdjustmentDialog(
    QWidget* context, BillAdjustmentDialogServices services, qint64 billId,
    const QString& languageCode, qint64 orderId,
    std::optional<BillAdjustmentCommand> recoveryCommand = std::nullopt);

}  // namespace pos
