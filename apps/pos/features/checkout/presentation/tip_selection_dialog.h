// Asks whether the customer adds a tip to one payment; the service prices every choice and the
// cashier confirms the preview it answered. Opened with open(); the choice comes as a signal.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/application/tip_selection_controller.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace pos {

class TipSelectionDialog : public QDialog {
  Q_OBJECT
 public:
  TipSelectionDialog(QString language, TipSelectionTarget target,
                     std::function<std::shared_ptr<CheckoutRepository>()> repository,
                     std::function<std::shared_ptr<const RefundCommandContext>()> context,
                     QWidget* parent = nullptr);
  ~TipSelectionDialog() override;

  TipSelectionController& controller() const { return *controller_; }

 Q_SIGNALS:
  // The confirmed preview, or nothing when cancelled; sent once, as the dialog closes.
  void chosen(std::optional<CheckoutPaymentPreview> preview);

 private:
  void render();
  void finish(std::optional<CheckoutPaymentPreview> preview);

  QString language_;
  TipSelectionController* controller_ = nullptr;
  QLabel* busy_ = nullptr;
  QLineEdit* custom_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* tip_ = nullptr;
  QPushButton* none_ = nullptr;
  QPushButton* review_ = nullptr;
  QPushButton* confirm_ = nullptr;
  bool finished_ = false;
};

// Opens the dialog modally (a tap outside does not close it) and returns it; it deletes itself
// once closed.
TipSelectionDialog* showTipSelectionDialog(
    QWidget* parent, const QString& language, TipSelectionTarget target,
    std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context);

}  // namespace pos
