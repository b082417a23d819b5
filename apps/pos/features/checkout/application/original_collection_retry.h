// Settles a journalled payment whose answer was lost: asks the service for the payment made
// under its key and, only when the service knows none, sends the sealed original request
// again under that same key. Never builds a new request or a new key.
#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/checkout_payment.h"
#include "apps/pos/features/checkout/domain/checkout_result.h"
#include "apps/pos/features/checkout/domain/collection_command.h"

namespace pos {

class CheckoutRepository;
class CollectionRequest;
class CollectionRequestStore;

class OriginalCollectionRetry {
 public:
  // Asked before and after every step, with the opened request once there is one; false stops
  // the retry as unconfirmed.
  using Guard = std::function<bool(const CollectionRequest*)>;

  OriginalCollectionRetry(std::shared_ptr<CheckoutRepository> repository,
                          std::shared_ptr<CollectionRequestStore> store, Guard guard);

  // A failure or a known receipt as the service gave it; a stopped guard or any exception is
  // the reconciliation failure "ORIGINAL_COLLECTION_RETRY_UNAVAILABLE".
  QCoro::Task<CheckoutResult<std::optional<CheckoutPaymentReceipt>>> run(CollectionCommand command);

 private:
  QCoro::Task<CheckoutResult<std::optional<CheckoutPaymentReceipt>>> steps(
      CollectionCommand command);

  std::shared_ptr<CheckoutRepository> repository_;
  std::shared_ptr<CollectionRequestStore> store_;
  Guard guard_;
};

// The failure a stopped or failed retry gives.
CheckoutFailure originalCollectionRetryUnavailable();

}  // namespace pos
