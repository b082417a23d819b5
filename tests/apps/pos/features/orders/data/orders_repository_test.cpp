// The orders repository against the service double: one call per operation, and every service
// error as an OrdersFailure with the scope of the request that failed.
#include "apps/pos/features/orders/data/orders_repository.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using test::awaitTask;

class OrdersRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { service.listen(); }

  std::shared_ptr<const PosApiClient> client(const QString& staffToken) const {
    PosApiClientOptions options;
    options.connectTimeout = std::chrono::milliseconds(3000);
    options.receiveTimeout = std::chrono::milliseconds(3000);
    options.keyFactory = [](const QString& operation) {
      static int made = 0;
      return QStringLiteral("pos-%1-k%2").arg(operation).arg(++made);
    };
    return std::make_shared<const PosApiClient>(
        PosApiClient::forBaseUrl(service.baseUrl(), QString::number(PosServiceDouble::kTerminalId),
                                 PosServiceDouble::kTerminalToken, staffToken, options));
  }

  // The failure the call ended with; fails the test when it succeeded.
  template <class T>
  static OrdersFailure failureOf(QCoro::Task<T> task) {
    try {
      awaitTask(std::move(task));
    } catch (const OrdersFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "the call succeeded";
    return OrdersFailure({}, {}, {}, false);
  }

  PosServiceDouble service;
};

TEST_F(OrdersRepositoryTest, ConfirmationPrintAndFetch) {
  const qint64 orderId = service.seedOrder(
      R"({"id":5501,"status":"submitted","payment_status":"unpaid","order_type":"takeaway",)"
      R"("currency":"EUR","total_minor":900,"items":[],"price_lines":[],"adjustments":[]})");
  std::shared_ptr<OrdersRepository> orders =
      posOrdersRepositoryFor(client(PosServiceDouble::kStaffSessionToken));
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(awaitTask(orders->printOrderConfirmation(orderId)), 1);
  const QString path = QStringLiteral("/v2/pos/orders/%1/confirmation-prints").arg(orderId);
  ASSERT_EQ(service.requestsTo(path).size(), 1);
  EXPECT_TRUE(service.requestsTo(path)[0]
                  .header("Idempotency-Key")
                  .startsWith("pos-order-confirmation-print-"));
  const nlohmann::ordered_json order = awaitTask(orders->get(orderId));
  EXPECT_EQ(order.value("id", qint64(0)), orderId);
  EXPECT_EQ(posOrdersRepositoryFor(nullptr), nullptr);
}

// Each action posts its body under a key of its own operation; a status that does not allow it
// is refused with the service's code, and nothing changes.
TEST_F(OrdersRepositoryTest, OpenOrderActionsSendTheirBodiesAndRefuseAWrongStatus) {
  std::shared_ptr<OrdersRepository> orders =
      posOrdersRepositoryFor(client(PosServiceDouble::kStaffSessionToken));
  service.seedOrder(R"({"id":6101,"status":"submitted","payment_status":"paid"})");
  service.seedOrder(R"({"id":6102,"status":"pending","payment_status":"paid"})");
  service.seedOrder(R"({"id":6103,"status":"pending","payment_status":"unpaid"})");
  awaitTask(orders->accept(6101));
  awaitTask(orders->reject(6102, QStringLiteral("POS rejected")));
  awaitTask(orders->cancelPendingPayment(6103));
  struct Sent {
    QString path;
    QByteArray body;
    QByteArray keyPrefix;
    QByteArray status;
  };
  const QList<Sent> sent = {
      {"/v2/pos/orders/6101/accept", "{}", "pos-order-accept-", "accepted"},
      {"/v2/pos/orders/6102/reject", R"({"reason":"POS rejected"})", "pos-order-reject-",
       "rejected"},
      {"/v2/pos/orders/6103/cancel-unpaid", R"({"reason":"customer_left_without_payment"})",
       "pos-order-cancel-unpaid-", "cancelled"},
  };
  for (const Sent& each : sent) {
    SCOPED_TRACE(each.path.toStdString());
    const QList<PosDoubleRequest> requests = service.requestsTo(each.path);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].body, each.body);
    EXPECT_TRUE(requests[0].header("Idempotency-Key").startsWith(each.keyPrefix));
    const QString orderId = each.path.section('/', 4, 4);
    EXPECT_EQ(nlohmann::json::parse(service.orderJson(orderId.toLongLong())).value("status", ""),
              each.status.toStdString());
  }
  EXPECT_EQ(failureOf(orders->accept(6101)).code(), "ORDER_STATUS_INVALID");
  EXPECT_EQ(failureOf(orders->cancelPendingPayment(6101)).code(), "ORDER_STATUS_INVALID");
  EXPECT_EQ(nlohmann::json::parse(service.orderJson(6101)).value("status", ""), "accepted");
}

TEST_F(OrdersRepositoryTest, ConfirmationPrintJobsAbsentOrZeroCountAsNone) {
  std::shared_ptr<OrdersRepository> orders =
      posOrdersRepositoryFor(client(PosServiceDouble::kStaffSessionToken));
  service.seedOrder(R"({"id":6201,"status":"submitted"})");
  for (const std::optional<int> jobs :
       {std::optional<int>(3), std::optional<int>(0), std::optional<int>()}) {
    service.setConfirmationPrintJobs(jobs);
    EXPECT_EQ(awaitTask(orders->printOrderConfirmation(6201)), jobs.value_or(0));
  }
}

TEST_F(OrdersRepositoryTest, ServiceErrorsBecomeOrdersFailures) {
  const auto valid = client(PosServiceDouble::kStaffSessionToken);
  const OrdersFailure missing = failureOf(ApiOrdersRepository(valid).get(987654));
  EXPECT_FALSE(missing.unauthorized());
  EXPECT_FALSE(missing.code().isEmpty());

  const auto expired = client(QStringLiteral("not-a-session"));
  const OrdersFailure refused = failureOf(ApiOrdersRepository(expired).printOrderConfirmation(1));
  EXPECT_TRUE(refused.unauthorized());
  EXPECT_EQ(refused.sessionScope(), expired->requestSessionScope());
}

}  // namespace
}  // namespace pos
