// Asks whether the customer adds a tip to one payment; the service prices every choice and the
// cashier confirms the preview it answered. Opened with open(); the choice comes as a signal.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/application/tip_selection_controller.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;

namespace pos {

class PosButton;
class PosProgressIndicator;
class PosTextEditingController;
class PosVirtualInputField;

// Over the whole window like the settlement it comes from, so that the keyboard of its tip
// field does too.
class TipSelectionDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  TipSelectionDialog(QString language, TipSelectionTarget target,
                     std::function<std::shared_ptr<CheckoutRepository>()> repository,
                     std::function<std::shared_ptr<const RefundCommandContext>()> context,
                     QWidget* parent = nullptr);
  ~TipSelectionDialog() override;

  TipSelectionController& controller() const { return *controller_; }
  // The custom tip: typed on the on-screen decimal keyboard or the hardware keys.
  PosVirtualInputField* customTipField() const { return custom_; }

 Q_SIGNALS:
  // The confirmed preview, or nothing when cancelled; sent once, as the dialog closes.
  void chosen(std::optional<CheckoutPaymentPreview> preview);

 protected:
  void done(int result) override;

 private:
  struct Parts;
  TipSelectionDialog(QString language, TipSelectionTarget target,
                     std::function<std::shared_ptr<CheckoutRepository>()> repository,
                     std::function<std::shared_ptr<const RefundCommandContext>()> context,
                     QWidget* parent, Parts* parts);
  void render();
  void finish(std::optional<CheckoutPaymentPreview> preview);

  QString language_;
  TipSelectionController* controller_ = nullptr;
  QWidget* body_ = nullptr;
  PosProgressIndicator* busy_ = nullptr;
  PosTextEditingController* customText_ = nullptr;
  PosVirtualInputField* custom_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* tip_ = nullptr;
  PosButton* none_ = nullptr;
  PosButton* review_ = nullptr;
  PosButton* confirm_ = nullptr;
  bool finished_ = false;
};

// Opens the dialog modally (a tap outside does not close it) and returns it; it deletes itself
// once closed.
TipSelectionDialog* showTipSelectionDialog(
    QWidget* parent, const QString& language, TipSelectionTarget target,
    std::function<std::shared_ptr<CheckoutRepository>()> repository,
    std::function<std::shared_ptr<const RefundCommandContext>()> context);

}  // namespace pos
