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
