/*
 * Runs check and run through one coroutine, steps, which looks the command up by its key and, only
 * when told to resend, opens the stored request and sends it. guarded wraps steps so that an
 * exception becomes an unavailable outcome. An outcome carries either a receipt or a failure, with
 * refused or abandonable telling the caller how the command may end. The caller's checks are asked
 * again after the awaits, because the scope or shift can change while an answer is on its way.
 */
#include "apps/pos/features/checkout/application/original_collection_retry.h"

#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/collection_request.h"

namespace pos {
namespace {

// The kind and the message key are the same for all these failures; only the code tells them
// apart.
CheckoutFailure unconfirmedFailure(const char* code) {
  return CheckoutFailure(CheckoutFailureKind::reconciliationRequired, QString::fromLatin1(code),
                         QStringLiteral("settlement.collection_unconfirmed"));
}

// With abandonable left false the command stays open for another try.
OriginalCollectionOutcome unproven(CheckoutFailure failure, bool abandonable = false) {
  OriginalCollectionOutcome out;
  out.failure = std::move(failure);
  out.abandonable = abandonable;
  return out;
}

OriginalCollectionOutcome unavailable(bool abandonable = false) {
  return unproven(originalCollectionRetryUnavailable(), abandonable);
}

}  // namespace

CheckoutFailure originalCollectionRetryUnavailable() {
  return unconfirmedFailure("ORIGINAL_COLLECTION_RETRY_UNAVAILABLE");
}

OriginalCollectionRetry::OriginalCollectionRetry(std::shared_ptr<CheckoutRepository> repository,
                                                 std::shared_ptr<CollectionRequestStore> store,
                                                 Checks checks)
    : repository_(std::move(repository)), store_(std::move(store)), checks_(std::move(checks)) {}

QCoro::Task<OriginalCollectionOutcome> OriginalCollectionRetry::check(CollectionCommand command) {
  return guarded(std::move(command), false);
}

QCoro::Task<OriginalCollectionOutcome> OriginalCollectionRetry::run(CollectionCommand command) {
  return guarded(std::move(command), true);
}

QCoro::Task<OriginalCollectionOutcome> OriginalCollectionRetry::guarded(CollectionCommand command,
                                                                        bool resend) {
  try {
    auto stepping = steps(std::move(command), resend);
    OriginalCollectionOutcome outcome = co_await std::move(stepping);
    co_return outcome;
  } catch (...) {
  }
  // An exception doesn't tell whether a payment was made, so the command is not marked
  // abandonable.
  co_return unavailable();
}

// Reads the members through this after suspending, so the object must outlive the task.
QCoro::Task<OriginalCollectionOutcome> OriginalCollectionRetry::steps(CollectionCommand command,
                                                                      bool resend) {
  // A check that was not supplied counts as passed.
  const auto belongs = [this] { return !checks_.belongs || checks_.belongs(); };
  // Includes belongs, so a request is never sendable for a command that is no longer the caller's.
  const auto sendable = [this, &belongs](const CollectionRequest* request) {
    return belongs() && (!checks_.sendable || checks_.sendable(request));
  };
  if (!repository_ || !store_ || !belongs()) co_return unavailable();
  // Only a command that targets an order passes its order id; others look up with 0.
  const qint64 orderId = command.targetType == CollectionTargetType::order ? command.orderId : 0;
  auto looking = repository_->getCollectionCommand(command.billId, command.key,
                                                   command.settlementBillPayerId, orderId);
  const CheckoutResult<std::optional<CheckoutPaymentReceipt>> found = co_await std::move(looking);
  if (!belongs()) co_return unavailable();
  if (!found.isSuccess()) {
    // A lookup refused for good can never prove the payment.
    const CheckoutFailure failure = *found.failure();
    co_return unproven(failure, checkoutRefusedForGood(failure));
  }
  if (found.value()) {
    // Sent again, the key would only bring back what the service holds: a payment that is not
    // this command's leaves it without a way to be proven.
    if (!command.matches(*found.value()))
      co_return unproven(unconfirmedFailure("COLLECTION_FACT_MISMATCH"), true);
    OriginalCollectionOutcome proven;
    proven.receipt = found.value();
    co_return proven;
  }
  // The service has no record of the key: only now may the sealed request go out again, and
  // only in the shift, terminal and currency it names.
  if (!sendable(nullptr)) co_return unavailable(true);
  // The service knows no payment, but a run could still send the request, so a plain check does
  // not offer abandoning.
  if (!resend) co_return unavailable();
  std::optional<CollectionRequest> request;
  // Caught here and not in guarded: a request that can't be opened ends as unrecoverable and
  // abandonable, not as a plain unavailable.
  try {
    auto opening = store_->open(command);
    request = co_await std::move(opening);
  } catch (...) {
    request.reset();
  }
  if (!belongs()) co_return unavailable();
  if (!request) co_return unproven(unconfirmedFailure("ORIGINAL_COLLECTION_UNRECOVERABLE"), true);
  // The first call had no request to compare. Nothing has been sent yet, so abandoning is still
  // offered.
  if (!sendable(&*request)) co_return unavailable(true);
  auto sending = repository_->createOriginalPayment(*request);
  const CheckoutResult<CheckoutPaymentReceipt> sent = co_await std::move(sending);
  // Changed while the request was out: its outcome is unknown.
  if (!sendable(&*request)) co_return unavailable();
  if (!sent.isSuccess()) {
    const CheckoutFailure failure = *sent.failure();
    // A final refusal of the request itself ends the command as refused; a final refusal of the
    // lookup above only makes it abandonable.
    if (checkoutRefusedForGood(failure)) {
      OriginalCollectionOutcome refused;
      refused.failure = failure;
      refused.refused = true;
      co_return refused;
    }
    // A failure that would come back on each resend allows abandoning, but is not a refusal of the
    // payment.
    co_return unproven(failure, checkoutRefusedOnEveryResend(failure));
  }
  if (!command.matches(sent.value()))
    co_return unproven(unconfirmedFailure("COLLECTION_FACT_MISMATCH"));
  OriginalCollectionOutcome proven;
  proven.receipt = sent.value();
  co_return proven;
}

}  // namespace pos
