// The service's checkout sessions for a pending online payment, and the hand-over of the page
// to the system browser.
#pragma once

#include <QDateTime>
#include <QUrl>
#include <functional>
#include <memory>

#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/domain/payment_handoff.h"

namespace pos {

class PosApiClient;

// Opens an address in an external application; true when it was handed over.
class PaymentHandoffLauncher {
 public:
  virtual ~PaymentHandoffLauncher() = default;
  virtual bool openUrl(const QUrl& address) = 0;
};

class PaymentHandoffRepository {
 public:
  virtual ~PaymentHandoffRepository() = default;
  virtual CheckoutTask<PaymentHandoffGrant> create(PaymentHandoffAttempt attempt,
                                                   qint64 paymentTransactionId) = 0;
  // True when the page of a grant still valid was handed to the browser.
  virtual bool open(const PaymentHandoffGrant& grant) = 0;
};

class ApiPaymentHandoffRepository : public PaymentHandoffRepository {
 public:
  ApiPaymentHandoffRepository(std::shared_ptr<const PosApiClient> client,
                              std::shared_ptr<PaymentHandoffLauncher> launcher,
                              QString webDomain = posCompiledWebDomain(),
                              std::function<QDateTime()> clock = {});
  CheckoutTask<PaymentHandoffGrant> create(PaymentHandoffAttempt attempt,
                                           qint64 paymentTransactionId) override;
  bool open(const PaymentHandoffGrant& grant) override;

 private:
  std::shared_ptr<const PosApiClient> client_;
  std::shared_ptr<PaymentHandoffLauncher> launcher_;
  QString webDomain_;
  std::function<QDateTime()> clock_;
};

}  // namespace pos
