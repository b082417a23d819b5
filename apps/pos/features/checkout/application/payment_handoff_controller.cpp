/*
 * Tracks the payment behind one collection command and the grant issued for it, and emits changed
 * when it publishes a new state. refresh and issue share run and runSteps: both read the payment
 * first, and only issue goes on to create a grant, which it keeps after a second read. open
 * refreshes as well and continues only with the same unexpired grant. rebuild and dispose raise
 * the generation; coroutines compare it with their own after an await, so a late answer can't
 * write into newer state. busy_ turns away overlapping calls.
 */
#include "apps/pos/features/checkout/application/payment_handoff_controller.h"

#include <QPointer>

#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/security/pos_aes_gcm.h"

namespace pos {
namespace {

const QString kUnconfirmed = QStringLiteral("settlement.collection_unconfirmed");
const QString kOpenShift = QStringLiteral("settlement.go_open_shift");

}  // namespace

// The two keys form one attempt and are reused as a pair when a create is repeated.
PaymentHandoffAttempt createPaymentHandoffAttempt() {
  PaymentHandoffAttempt attempt;
  attempt.idempotencyKey = createPosIdempotencyKey(QStringLiteral("checkout-session"));
  // 32 bytes make 44 Base64 characters with one padding sign, so the key is 43 characters long and
  // fits in a URL.
  attempt.exchangeKey = QString::fromLatin1(posSecureRandomBytes(32).toBase64(
      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  return attempt;
}

bool paymentHandoffReceiptPaid(const CheckoutPaymentReceipt& receipt) {
  const QString status = receipt.status.toLower();
  return status == QLatin1String("succeeded") || status == QLatin1String("captured");
}

PaymentHandoffController::PaymentHandoffController(PaymentHandoffControllerOptions options,
                                                   QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  expiry_.setSingleShot(true);
  // When the grant runs out the attempt goes too, so the next issue asks with new keys.
  connect(&expiry_, &QTimer::timeout, this, [this] {
    if (disposed_) return;
    dropGrant();
    attempt_.reset();
    errorKey_ = kUnconfirmed;
    publish();
  });
  rebuild();
}

PaymentHandoffController::~PaymentHandoffController() { dispose(); }

void PaymentHandoffController::rebuild() {
  // Raised before anything is replaced, so coroutines begun earlier find themselves outdated. This
  // also holds after dispose, which a rebuild undoes.
  ++generation_;
  disposed_ = false;
  repository_ = options_.repository ? options_.repository() : nullptr;
  handoff_ = options_.handoff ? options_.handoff() : nullptr;
  const auto context = options_.context ? options_.context() : nullptr;
  // If this is false, refresh and issue return at once without publishing.
  ready_ = context && context->scope() == options_.command.scope && repository_ && handoff_;
  // Kept apart from ready_: the payment can be read without an open shift, but a grant can't be
  // issued.
  shiftOpen_ = context && context->shiftId() > 0;
  receipt_.reset();
  grant_.reset();
  attempt_.reset();
  paymentTransactionId_.reset();
  expiry_.stop();
  busy_ = false;
  errorKey_.clear();
  state_ = PaymentHandoffState{};
  const qint64 generation = generation_;
  QPointer<PaymentHandoffController> self(this);
  // Waits for the event loop, so a caller that has just constructed the controller can connect to
  // changed before the first publish.
  QTimer::singleShot(0, this, [self, generation] {
    if (self && self->current(generation)) {
      // Dropping the task handle does not stop a QCoro coroutine that has started.
      QCoro::Task<> refreshing = self->refresh();
      Q_UNUSED(refreshing);
    }
  });
}

void PaymentHandoffController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
  expiry_.stop();
  grant_.reset();
  attempt_.reset();
}

QDateTime PaymentHandoffController::now() const {
  return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

// Compares the status in its exact case, unlike paymentHandoffReceiptPaid.
bool PaymentHandoffController::pending(const CheckoutPaymentReceipt& receipt) const {
  return receipt.status == QLatin1String("pending") && options_.command.method.online &&
         receipt.provider != QLatin1String("manual");
}

// The grant and its timer end together, or the timer would later report an expiry for a grant
// already gone. The attempt is left to the caller.
void PaymentHandoffController::dropGrant() {
  grant_.reset();
  expiry_.stop();
}

void PaymentHandoffController::publish() {
  if (disposed_) return;
  state_.receipt = receipt_;
  state_.grant = grant_;
  state_.busy = busy_;
  // Doesn't take busy_ into account; run ignores an issue while busy.
  state_.canIssue = ready_ && shiftOpen_ && receipt_ && pending(*receipt_);
  state_.errorKey = errorKey_;
  Q_EMIT changed();
}

QCoro::Task<bool> PaymentHandoffController::readOriginal(qint64 generation) {
  QPointer<PaymentHandoffController> self(this);
  const CollectionCommand command = options_.command;
  auto repository = repository_;
  const qint64 orderId = command.targetType == CollectionTargetType::order ? command.orderId : 0;
  auto reading = repository->getCollectionCommand(command.billId, command.key,
                                                  command.settlementBillPayerId, orderId);
  const CheckoutResult<std::optional<CheckoutPaymentReceipt>> answer = co_await std::move(reading);
  // Test self first: the controller may have been deleted during the await.
  if (!self || !self->current(generation)) co_return false;
  // The first accepted payment fixes the id for later reads. After payment 31, an answer with 32
  // is rejected even if it matches the command.
  if (answer.isSuccess() && answer.value() && command.matches(*answer.value()) &&
      (!paymentTransactionId_ || *paymentTransactionId_ == answer.value()->id)) {
    paymentTransactionId_ = answer.value()->id;
    receipt_ = *answer.value();
    // A payment that is no longer pending has no use for a checkout session.
    if (!pending(*receipt_)) dropGrant();
    co_return true;
  }
  receipt_.reset();
  dropGrant();
  errorKey_ = kUnconfirmed;
  co_return false;
}

QCoro::Task<> PaymentHandoffController::refresh() { return run(false); }
QCoro::Task<> PaymentHandoffController::issue() { return run(true); }

// Not a coroutine itself: busy_ is set and published before the steps begin, so a second call is
// turned away at once.
QCoro::Task<> PaymentHandoffController::run(bool issuing) {
  if (disposed_ || busy_ || !ready_) return []() -> QCoro::Task<> { co_return; }();
  busy_ = true;
  errorKey_.clear();
  publish();
  return runSteps(generation_, issuing);
}

QCoro::Task<> PaymentHandoffController::runSteps(qint64 generation, bool issuing) {
  QPointer<PaymentHandoffController> self(this);
  try {
    QCoro::Task<bool> reading = readOriginal(generation);
    const bool read = co_await std::move(reading);
    if (read && self && self->current(generation) && issuing && self->receipt_ &&
        self->pending(*self->receipt_)) {
      if (!self->shiftOpen_) {
        self->errorKey_ = kOpenShift;
      } else if (!self->grant_ || self->grant_->expiresAt <= self->now()) {
        // An attempt left from a failed create is reused, so the service sees the same request
        // again.
        if (!self->attempt_) self->attempt_ = createPaymentHandoffAttempt();
        // Copied because the member can be reset while the create is awaited.
        const PaymentHandoffAttempt attempt = *self->attempt_;
        auto handoff = self->handoff_;
        auto creating = handoff->create(attempt, *self->paymentTransactionId_);
        const CheckoutResult<PaymentHandoffGrant> created = co_await std::move(creating);
        if (self && self->current(generation)) {
          if (!created.isSuccess()) {
            // The attempt stays: the next issue repeats the same request with the same keys.
            self->dropGrant();
            self->errorKey_ = created.failure()->kind() == CheckoutFailureKind::shiftRequired
                                  ? kOpenShift
                                  : kUnconfirmed;
          } else if (created.value().expiresAt <= self->now()) {
            // The grant arrived already expired; repeating the same keys is avoided by starting a
            // new attempt next time.
            self->attempt_.reset();
            self->dropGrant();
            self->errorKey_ = kUnconfirmed;
          } else {
            // The payment may have been settled while the grant was created, so it is read again
            // before the grant is offered. A failed read sets the error itself.
            QCoro::Task<bool> again = self->readOriginal(generation);
            const bool stillRead = co_await std::move(again);
            if (stillRead && self && self->current(generation) && self->receipt_ &&
                self->pending(*self->receipt_)) {
              // Checked a second time because the read in between took time.
              if (created.value().expiresAt <= self->now()) {
                self->attempt_.reset();
                self->dropGrant();
                self->errorKey_ = kUnconfirmed;
              } else {
                self->grant_ = created.value();
                // A grant that expires 90 seconds from now starts the timer with 90000 ms; the
                // lower bound keeps the interval from going negative.
                self->expiry_.start(
                    std::max<qint64>(0, self->now().msecsTo(created.value().expiresAt)));
              }
            }
          }
        }
      }
    }
  } catch (...) {
    if (self && self->current(generation)) {
      self->dropGrant();
      self->errorKey_ = kUnconfirmed;
    }
  }
  // After a rebuild this is skipped, since busy_ may by then belong to a newer run.
  if (self && self->current(generation)) {
    self->busy_ = false;
    self->publish();
  }
}

QCoro::Task<> PaymentHandoffController::open() {
  if (busy_ || disposed_ || !grant_) return []() -> QCoro::Task<> { co_return; }();
  return openSteps();
}

QCoro::Task<> PaymentHandoffController::openSteps() {
  QPointer<PaymentHandoffController> self(this);
  const qint64 generation = generation_;
  // Copied before the refresh, which may drop or replace the grant.
  const PaymentHandoffGrant remembered = *grant_;
  QCoro::Task<> refreshing = refresh();
  co_await std::move(refreshing);
  // Opens only if the refresh left the payment pending and the grant identical; a replaced grant
  // is not opened in its place.
  if (!self || !self->current(generation) || !self->receipt_ || !self->pending(*self->receipt_) ||
      !self->grant_ || !(*self->grant_ == remembered) || remembered.expiresAt <= self->now())
    co_return;
  self->busy_ = true;
  self->publish();
  bool opened = false;
  try {
    opened = self->handoff_ && self->handoff_->open(remembered);
  } catch (...) {
    opened = false;
  }
  if (!self->current(generation)) co_return;
  // The grant stays after a failed opening, so open can be called again until it expires.
  if (!opened) self->errorKey_ = kUnconfirmed;
  self->busy_ = false;
  self->publish();
}

}  // namespace pos

#include "moc_payment_handoff_controller.cpp"
