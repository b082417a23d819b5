// Settles a journalled payment whose answer was lost: asks the service for the payment made
// under its key and, only when the service knows none, sends the sealed original request
// again under that same key. Never builds a new request or a new key. The lookup proves a
// payment in any shift; only sending again needs the command's own shift, terminal and currency.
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

// How a lookup or a retry of a journalled payment ended.
struct OriginalCollectionOutcome {
  // The command's payment as the service holds it under the key; it may not be confirmed yet.
  std::optional<CheckoutPaymentReceipt> receipt;
  // Why nothing proved it: the service's failure as given, or one made here.
  std::optional<CheckoutFailure> failure;
  // The request sent again was refused for good: the command ends as refused with `failure`.
  bool refused = false;
  // Neither proven nor to be sent again: only a supervised abandon ends the command.
  bool abandonable = false;
};

class OriginalCollectionRetry {
 public:
  struct Checks {
    // The command is still the caller's and of the current command scope; the shift may differ.
    // Asked before and after the lookup.
    std::function<bool()> belongs;
    // The request may go out again here (the command's shift and currency; with a request, its
    // terminal). Asked before opening, and with the opened request before and after sending.
    std::function<bool(const CollectionRequest*)> sendable;
  };

  OriginalCollectionRetry(std::shared_ptr<CheckoutRepository> repository,
                          std::shared_ptr<CollectionRequestStore> store, Checks checks);

  // Asks the service for the payment under the key; sends nothing.
  QCoro::Task<OriginalCollectionOutcome> check(CollectionCommand command);
  // Asks, and sends the sealed request again when the service has no record of the key. A check
  // that stops it or any exception gives the failure "ORIGINAL_COLLECTION_RETRY_UNAVAILABLE".
  QCoro::Task<OriginalCollectionOutcome> run(CollectionCommand command);

 private:
  QCoro::Task<OriginalCollectionOutcome> guarded(CollectionCommand command, bool resend);
  QCoro::Task<OriginalCollectionOutcome> steps(CollectionCommand command, bool resend);

  std::shared_ptr<CheckoutRepository> repository_;
  std::shared_ptr<CollectionRequestStore> store_;
  Checks checks_;
};

// The failure a stopped or failed retry gives.
CheckoutFailure originalCollectionRetryUnavailable();

}  // namespace pos
