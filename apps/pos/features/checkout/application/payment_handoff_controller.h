// Hands a pending online payment to the customer: reads the payment behind a collection
// command, asks the service for a short-lived checkout session, and opens its page. One
// controller per dialog; answers that come after it was disposed change nothing.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/data/payment_handoff_repository.h"
#include "apps/pos/features/checkout/domain/collection_command.h"

namespace pos {

class RefundCommandContext;

struct PaymentHandoffState {
  std::optional<CheckoutPaymentReceipt> receipt;
  std::optional<PaymentHandoffGrant> grant;
  bool busy = false;
  bool canIssue = false;
  QString errorKey;
};

struct PaymentHandoffControllerOptions {
  CollectionCommand command;
  std::function<std::shared_ptr<CheckoutRepository>()> repository;     // none while signed out
  std::function<std::shared_ptr<PaymentHandoffRepository>()> handoff;  // none while signed out
  std::function<std::shared_ptr<const RefundCommandContext>()> context;
  std::function<QDateTime()> clock;  // UTC now; the system clock when empty
};

// A new idempotency key and 32 secure random bytes as the exchange key.
PaymentHandoffAttempt createPaymentHandoffAttempt();
// "succeeded" or "captured", in any case.
bool paymentHandoffReceiptPaid(const CheckoutPaymentReceipt& receipt);

class PaymentHandoffController : public QObject {
  Q_OBJECT
 public:
  explicit PaymentHandoffController(PaymentHandoffControllerOptions options,
                                    QObject* parent = nullptr);
  ~PaymentHandoffController() override;

  const PaymentHandoffState& state() const { return state_; }
  const CollectionCommand& command() const { return options_.command; }
  // Builds afresh (the repositories or the command scope changed); a refresh follows.
  void rebuild();
  void dispose();
  QCoro::Task<> refresh();
  QCoro::Task<> issue();
  QCoro::Task<> open();

 Q_SIGNALS:
  void changed();

 private:
  bool pending(const CheckoutPaymentReceipt& receipt) const;
  bool current(qint64 generation) const { return !disposed_ && generation == generation_; }
  QDateTime now() const;
  void dropGrant();
  void publish();
  QCoro::Task<bool> readOriginal(qint64 generation);
  QCoro::Task<> run(bool issuing);
  QCoro::Task<> runSteps(qint64 generation, bool issuing);
  QCoro::Task<> openSteps();

  PaymentHandoffControllerOptions options_;
  PaymentHandoffState state_;
  std::shared_ptr<CheckoutRepository> repository_;
  std::shared_ptr<PaymentHandoffRepository> handoff_;
  std::optional<CheckoutPaymentReceipt> receipt_;
  std::optional<PaymentHandoffGrant> grant_;
  std::optional<PaymentHandoffAttempt> attempt_;
  std::optional<qint64> paymentTransactionId_;
  QTimer expiry_;
  qint64 generation_ = 0;
  bool disposed_ = false;
  bool busy_ = false;
  bool ready_ = false;
  bool shiftOpen_ = false;
  QString errorKey_;
};

}  // namespace pos
