#include "apps/pos/features/checkout/application/original_collection_retry.h"

#include "apps/pos/features/checkout/data/checkout_repository.h"
#include "apps/pos/features/checkout/data/collection_request_store.h"
#include "apps/pos/features/checkout/domain/collection_request.h"

namespace pos {

using RetryAnswer = CheckoutResult<std::optional<CheckoutPaymentReceipt>>;

CheckoutFailure originalCollectionRetryUnavailable() {
  return CheckoutFailure(CheckoutFailureKind::reconciliationRequired,
                         QStringLiteral("ORIGINAL_COLLECTION_RETRY_UNAVAILABLE"),
                         QStringLiteral("settlement.collection_unconfirmed"));
}

OriginalCollectionRetry::OriginalCollectionRetry(std::shared_ptr<CheckoutRepository> repository,
                                                 std::shared_ptr<CollectionRequestStore> store,
                                                 Guard guard)
    : repository_(std::move(repository)), store_(std::move(store)), guard_(std::move(guard)) {}

QCoro::Task<RetryAnswer> OriginalCollectionRetry::run(CollectionCommand command) {
  try {
    auto stepping = steps(std::move(command));
    RetryAnswer answer = co_await std::move(stepping);
    co_return answer;
  } catch (...) {
  }
  co_return RetryAnswer(CheckoutFailureResult{originalCollectionRetryUnavailable()});
}

QCoro::Task<RetryAnswer> OriginalCollectionRetry::steps(CollectionCommand command) {
  const auto unavailable = [] {
    return RetryAnswer(CheckoutFailureResult{originalCollectionRetryUnavailable()});
  };
  const auto holds = [this](const CollectionRequest* request) {
    return !guard_ || guard_(request);
  };
  if (!repository_ || !store_ || !holds(nullptr)) co_return unavailable();
  const qint64 orderId = command.targetType == CollectionTargetType::order ? command.orderId : 0;
  auto looking = repository_->getCollectionCommand(command.billId, command.key,
                                                   command.settlementBillPayerId, orderId);
  RetryAnswer found = co_await std::move(looking);
  if (!holds(nullptr)) co_return unavailable();
  if (!found.isSuccess() || found.value()) co_return found;
  auto opening = store_->open(command);
  const CollectionRequest request = co_await std::move(opening);
  if (!holds(&request)) co_return unavailable();
  auto sending = repository_->createOriginalPayment(request);
  const CheckoutResult<CheckoutPaymentReceipt> sent = co_await std::move(sending);
  if (!holds(&request)) co_return unavailable();
  if (sent.isSuccess())
    co_return RetryAnswer(CheckoutSuccess<std::optional<CheckoutPaymentReceipt>>{
        std::optional<CheckoutPaymentReceipt>(sent.value())});
  const CheckoutFailure& failure = *sent.failure();
  co_return RetryAnswer(CheckoutFailureResult{CheckoutFailure(
      CheckoutFailureKind::reconciliationRequired, failure.code(), failure.messageKey())});
}

}  // namespace pos
