// A supervisor's reconciliation of cash refund deliveries whose outcome is unknown: a screen over
// the recovery controller, which does the work. The dialog decides what is shown and offered;
// the profile page opens it only while the fiscal setup is enabled.
#pragma once

#include <QPointer>
#include <optional>

#include "apps/pos/features/refunds/application/cash_delivery_recovery_controller.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QCheckBox;
class QLineEdit;

namespace pos {

class PosSessionController;

class SupervisorCashDeliveryDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  SupervisorCashDeliveryDialog(QWidget* parent, CashDeliveryRecoveryController* controller,
                               PosSessionController* session, bool fiscalSetupEnabled);
  ~SupervisorCashDeliveryDialog() override;

  // Closing is refused while the controller is busy.
  void done(int result) override;
  const QString& language() const { return lang_; }

 private:
  void render();
  void sessionChanged();
  void reasonEdited(const QString& text);
  void updateConfirmation();
  void clearAttestation();
  QWidget* buildPage();
  QWidget* buildSelected(const OriginalCashDeliveryView& view, bool ready, bool pending);
  QString text(const char* key) const;

  QPointer<CashDeliveryRecoveryController> controller_;
  QPointer<PosSessionController> session_;
  bool fiscalSetupEnabled_;
  QString lang_;
  // What the last build saw, and the form's own state.
  std::optional<qint64> seenGeneration_;
  std::optional<QString> seenKey_;
  bool seenAnything_ = false;
  std::optional<QString> chosenHistory_;
  QString reason_;
  bool attested_ = false;
  QWidget* body_;
  QWidget* page_ = nullptr;
  QLineEdit* reasonField_ = nullptr;
  QWidget* reasonError_ = nullptr;
  QCheckBox* attestation_ = nullptr;
  QWidget* confirm_ = nullptr;
};

}  // namespace pos
