// Shows the checkout page of a pending online payment as a QR code for the customer's phone,
// and opens it in the system browser. Closing tells whether the payment is paid.
#pragma once

#include <QCoroTask>
#include <QUrl>
#include <memory>

#include "apps/pos/features/checkout/application/payment_handoff_controller.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

namespace pos {

// The system browser, through the desktop's URL handler.
class DesktopPaymentHandoffLauncher : public PaymentHandoffLauncher {
 public:
  bool openUrl(const QUrl& address) override;
};

class PaymentHandoffDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  PaymentHandoffDialog(QWidget* parent, PaymentHandoffControllerOptions options, QString langCode);
  ~PaymentHandoffDialog() override;

  PaymentHandoffController& controller() const { return *controller_; }
  bool paid() const;
  void done(int result) override;

 Q_SIGNALS:
  // Once, as the dialog closes.
  void closedWithPaid(bool paid);

 private:
  void render();

  PaymentHandoffController* controller_;
  QString lang_;
  QWidget* body_;
  QWidget* view_ = nullptr;
  bool finished_ = false;
};

// Opens the dialog modally; true when it closed with the payment paid.
QCoro::Task<bool> showPaymentHandoffDialog(QWidget* context,
                                           PaymentHandoffControllerOptions options,
                                           QString langCode);

}  // namespace pos
