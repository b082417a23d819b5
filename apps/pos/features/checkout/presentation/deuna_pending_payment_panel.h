// The wallet payment that waits for the customer: the QR code the service returned, the
// amount, how long it is valid, and the print and check actions.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_payment.h"

namespace pos {

struct DeunaPendingPaymentActions {
  std::function<void()> print;
  std::function<void()> check;
};

class DeunaPendingPaymentPanel : public QWidget {
  Q_OBJECT
 public:
  DeunaPendingPaymentPanel(const std::optional<CheckoutPaymentReceipt>& receipt,
                           const QString& currency, const QColor& heading,
                           DeunaPendingPaymentActions actions, const QString& langCode,
                           QWidget* parent = nullptr);
};

}  // namespace pos
