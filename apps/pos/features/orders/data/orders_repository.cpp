/*
 * Sends order requests through one shared API client and turns its PosApiExceptions into
 * OrdersFailure. Reads, order confirmations and the plain accept and reject translate in place;
 * the page's commands go through runOrderWrite, which also translates a request the client refused
 * to build. The repository holds nothing but its client. OrdersRepositorySource caches one
 * repository per client, so a different instance tells callers that the session's client changed.
 */
#include "apps/pos/features/orders/data/orders_repository.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

namespace {

OrdersFailure ordersFailureOf(const PosApiException& error) {
  return OrdersFailure(error.sessionScope().value_or(QString()), error.message(), error.code(),
                       error.statusCode() == 401);
}

// "jobs_queued": absent or null gives 0, a number its integer part; anything else fails.
qint64 jobsQueued(const nlohmann::ordered_json& answer) {
  if (!answer.is_object()) return 0;
  const auto found = answer.find("jobs_queued");
  if (found == answer.end() || found->is_null()) return 0;
  if (found->is_number_integer()) return found->get<qint64>();
  if (found->is_number()) {
    const double value = found->get<double>();
    // Converting a double outside qint64's range is undefined, so the limits sit just inside 2^63,
    // about 9.223e18. The negated test also refuses NaN, for which both comparisons are false. A
    // value of 2.9 passes and is cut to 2.
    if (!(value > -9.2e18 && value < 9.2e18)) throw std::runtime_error("Invalid jobs_queued");
    return static_cast<qint64>(value);
  }
  throw std::runtime_error("Invalid jobs_queued");
}

// A request the client refused to build: nothing left the terminal.
OrdersFailure localRefusalOf(const PosApiClient& client) {
  // The scope comes from the client, as there is no PosApiException to carry one. The 401 flag is
  // false because no server answered.
  return OrdersFailure(
      client.requestSessionScope(),
      QStringLiteral("The request was refused on this terminal; nothing was sent."),
      QString::fromLatin1(OrdersFailure::kLocalRefusalCode), false);
}

// One write of the page: the client's call awaited, its failures as OrdersFailure.
QCoro::Task<nlohmann::ordered_json> runOrderWrite(std::shared_ptr<const PosApiClient> client,
                                                  std::function<PosApiTask()> call) {
  // call() runs inside the try, so a failure thrown while the request is being built is translated
  // like one from the await. Both parameters are taken by value and live in this coroutine's frame
  // until the request ends.
  try {
    PosApiTask sending = call();
    nlohmann::ordered_json answer = co_await sending;
    co_return answer;
  } catch (const PosApiException& error) {
    throw ordersFailureOf(error);
  } catch (const PosApiArgumentError&) {
    throw localRefusalOf(*client);
  }
}

}  // namespace

// what_ is built from the members because the parameters have been moved from by then; this relies
// on the class declaring what_ after code_ and message_. Code "NETWORK_ERROR" with message "Timed
// out" gives "NETWORK_ERROR: Timed out".
OrdersFailure::OrdersFailure(QString sessionScope, QString message, QString code, bool unauthorized)
    : sessionScope_(std::move(sessionScope)),
      message_(std::move(message)),
      code_(std::move(code)),
      unauthorized_(unauthorized),
      what_((code_ + QStringLiteral(": ") + message_).toStdString()) {}

ApiOrdersRepository::ApiOrdersRepository(std::shared_ptr<const PosApiClient> client)
    : client_(std::move(client)) {
  // The methods dereference client_ unchecked, so null is refused here; posOrdersRepositoryFor
  // tests first and returns null instead.
  if (!client_) throw PosArgumentError(QStringLiteral("An API client is required"));
}

QCoro::Task<nlohmann::ordered_json> ApiOrdersRepository::list(int page, int pageSize,
                                                              QString status, QString paymentStatus,
                                                              qint64 tableSessionId) {
  // Copied into the coroutine frame: if the repository is destroyed while the request is
  // suspended, the client still lives, and nothing after the await touches a member.
  auto client = client_;
  try {
    PosApiTask listing = client->listOrders(page, pageSize, status, paymentStatus, tableSessionId);
    nlohmann::ordered_json answer = co_await listing;
    co_return answer;
  } catch (const PosApiException& error) {
    throw ordersFailureOf(error);
  }
}

QCoro::Task<nlohmann::ordered_json> ApiOrdersRepository::get(qint64 orderId) {
  const std::shared_ptr<const PosApiClient> client = client_;
  try {
    nlohmann::ordered_json order = co_await client->getOrder(orderId);
    co_return order;
  } catch (const PosApiException& error) {
    throw ordersFailureOf(error);
  }
}

QCoro::Task<qint64> ApiOrdersRepository::printOrderConfirmation(qint64 orderId) {
  const std::shared_ptr<const PosApiClient> client = client_;
  // Declared outside the try so the count is read after it: the std::runtime_error that jobsQueued
  // throws for a malformed count leaves unchanged, not as an OrdersFailure.
  nlohmann::ordered_json answer;
  try {
    answer = co_await client->printOrderConfirmation(orderId);
  } catch (const PosApiException& error) {
    throw ordersFailureOf(error);
  }
  co_return jobsQueued(answer);
}

QCoro::Task<> ApiOrdersRepository::accept(qint64 orderId) {
  const std::shared_ptr<const PosApiClient> client = client_;
  try {
    co_await client->acceptOrder(orderId);
  } catch (const PosApiException& error) {
    throw ordersFailureOf(error);
  }
}

QCoro::Task<> ApiOrdersRepository::reject(qint64 orderId, QString reason) {
  const std::shared_ptr<const PosApiClient> client = client_;
  try {
    co_await client->rejectOrder(orderId, reason);
  } catch (const PosApiException& error) {
    throw ordersFailureOf(error);
  }
}

// --- The orders page's commands

QCoro::Task<> ApiOrdersRepository::acceptItemBatch(qint64 orderId, QString batchNo) {
  auto client = client_;
  // Captured by value, and runOrderWrite keeps its own copy of the function, so the batch number
  // outlives the suspended request.
  const std::function<PosApiTask()> call = [client, orderId, batchNo] {
    return client->acceptOrderItemBatch(batchNo, orderId);
  };
  QCoro::Task<nlohmann::ordered_json> sending = runOrderWrite(client, call);
  co_await sending;
}

QCoro::Task<> ApiOrdersRepository::rejectItemBatch(qint64 orderId, QString batchNo,
                                                   QString reason) {
  auto client = client_;
  const std::function<PosApiTask()> call = [client, orderId, batchNo, reason] {
    return client->rejectOrderItemBatch(batchNo, orderId, reason);
  };
  QCoro::Task<nlohmann::ordered_json> sending = runOrderWrite(client, call);
  co_await sending;
}

QCoro::Task<qint64> ApiOrdersRepository::reprintReceipt(qint64 orderId) {
  auto client = client_;
  const std::function<PosApiTask()> call = [client, orderId] {
    return client->reprintReceipt(orderId);
  };
  QCoro::Task<nlohmann::ordered_json> sending = runOrderWrite(client, call);
  const nlohmann::ordered_json answer = co_await sending;
  co_return jobsQueued(answer);
}

QCoro::Task<nlohmann::ordered_json> ApiOrdersRepository::cancelPendingPayment(qint64 orderId,
                                                                              QString) {
  auto client = client_;
  const std::function<PosApiTask()> call = [client, orderId] {
    return client->cancelPendingPaymentOrder(orderId);
  };
  QCoro::Task<nlohmann::ordered_json> sending = runOrderWrite(client, call);
  nlohmann::ordered_json answer = co_await sending;
  co_return answer;
}

QCoro::Task<> ApiOrdersRepository::confirmPickup(qint64 orderId) {
  auto client = client_;
  // The same code that OrderFulfillmentState::fromOrder requires in a takeaway's
  // "fulfillment_action"; confirmDelivery sends the delivery counterpart.
  const std::function<PosApiTask()> call = [client, orderId] {
    return client->completeOrder(orderId, QStringLiteral("customer_picked_up"),
                                 QStringLiteral("customer_picked_up"));
  };
  QCoro::Task<nlohmann::ordered_json> sending = runOrderWrite(client, call);
  co_await sending;
}

QCoro::Task<> ApiOrdersRepository::confirmDelivery(qint64 orderId) {
  auto client = client_;
  const std::function<PosApiTask()> call = [client, orderId] {
    return client->completeOrder(orderId, QStringLiteral("merchant_delivered"),
                                 QStringLiteral("merchant_delivered"));
  };
  QCoro::Task<nlohmann::ordered_json> sending = runOrderWrite(client, call);
  co_await sending;
}

// --- End of the orders page's commands

OrdersRepositorySource::OrdersRepositorySource(
    std::function<std::shared_ptr<const PosApiClient>()> client)
    : client_(std::move(client)) {}

std::shared_ptr<OrdersRepository> OrdersRepositorySource::current() {
  std::shared_ptr<const PosApiClient> client = client_ ? client_() : nullptr;
  if (!client) {
    // Forgetting the repository means that even the same client, returning after a gap, gets a new
    // instance.
    repository_.reset();
    lastClient_.reset();
    return nullptr;
  }
  // Clients are compared by identity: A twice gives one repository, then B gives another.
  // lastClient_ is weak but cannot expire while the repository is cached, since that repository
  // owns the same client; a new client therefore cannot appear at the old address and be mistaken
  // for it.
  if (!repository_ || lastClient_.lock() != client) {
    repository_ = posOrdersRepositoryFor(client);
    lastClient_ = client;
  }
  return repository_;
}

std::shared_ptr<OrdersRepository> posOrdersRepositoryFor(
    std::shared_ptr<const PosApiClient> client) {
  if (!client) return nullptr;
  return std::make_shared<ApiOrdersRepository>(std::move(client));
}

}  // namespace pos
