// The screen parts the open and close shift dialogs share: the card of one payment method
// with its amount and difference reason, the method's label, and the amount confirmation.
#pragma once

#include <QCoroTask>
#include <QLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "apps/pos/features/shifts/domain/shift_payment_reconciliation.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;

namespace pos {

class PosTextEditingController;
class PosVirtualInputField;

// The display name, else a name for the codes the terminal knows, else the code, else
// "Payment method".
QString shiftPaymentMethodLabel(const QWidget* context, const ShiftPaymentMethodBalance& balance);
// A name for a method code the terminal knows, in the screen's language; else the code, else
// "Payment method".
QString shiftPaymentMethodCodeLabel(const QWidget* context, const QString& methodCode);

// The card's inner width below which its details stand above the input. Side by side the
// input column is 190 wide (wider, up to 330, when its label needs it).
inline constexpr int kShiftCardBreakpoint = 520;

class ShiftPaymentBalanceInputCard : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    ShiftPaymentMethodBalance balance = {};
    PosTextEditingController* amountInput = nullptr;  // owned by the dialog
    PosTextEditingController* noteInput = nullptr;    // owned by the dialog
    std::function<void()> onChanged = {};
    bool first = false;
    bool opening = false;
    bool editable = false;
  };
  ShiftPaymentBalanceInputCard(Options options, QWidget* parent = nullptr);

  // The amount as typed when editable (none when it does not parse), else the system amount.
  std::optional<qint64> countedMinor() const;
  // Counted minus system, only for an editable amount that parses.
  std::optional<qint64> differenceMinor() const;
  bool allowNegative() const;
  bool isStacked() const;
  bool hasAmberBorder() const;
  const ShiftPaymentMethodBalance& balance() const { return options_.balance; }
  // Recomputes the difference, the border, the errors and the note field from the inputs.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString amountLabelText() const;

  Options options_;
  PosVirtualInputField* amountField_ = nullptr;
  PosVirtualInputField* noteField_ = nullptr;
  QLabel* amountError_ = nullptr;
  QLabel* noteError_ = nullptr;
  QWidget* facts_ = nullptr;
  QString factsShown_;
  bool amber_ = false;
};

// Shows the amounts once more; true only when its confirm button was pressed. A tap outside
// does not close it.
QCoro::Task<bool> showShiftAmountConfirmationDialog(
    QWidget* context, std::vector<ShiftPaymentReconciliationEntry> entries, bool opening);

}  // namespace pos
