// The orders repository against the service double: one call per operation, and every service
// error as an OrdersFailure with the scope of the request that failed.
#include "apps/pos/features/orders/data/orders_repository.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_api_client.h"
#include "tests/apps/pos/features/orders/orders_test_client.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using test::awaitTask;
using test::ordersTestClient;

// Googletest builds a new fixture for every test, so the orders, scripted faults and request log
// held by the double start fresh, and no test sees the state another one left.
class OrdersRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { service.listen(); }

  std::shared_ptr<const PosApiClient> client(const QString& staffToken) const {
    return ordersTestClient(service, staffToken);
  }

  // The failure the call ended with; fails the test when it succeeded.
  template <class T>
  static OrdersFailure failureOf(QCoro::Task<T> task) {
    // An exception thrown by the task comes out of awaitTask. OrdersFailure is the one type caught
    // here; anything else leaves this method, and googletest reports it as a failure of the
    // running test.
    try {
      awaitTask(std::move(task));
    } catch (const OrdersFailure& failure) {
      return failure;
    }
    // ADD_FAILURE marks the test as failed but does not stop it, and the method still has to
    // return something, so the caller goes on with a blank failure.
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
  // This has to be an ASSERT: the next check reads element 0, which does not exist if no request
  // arrived.
  ASSERT_EQ(service.requestsTo(path).size(), 1);
  EXPECT_TRUE(service.requestsTo(path)[0]
                  .header("Idempotency-Key")
                  .startsWith("pos-order-confirmation-print-"));
  const nlohmann::ordered_json order = awaitTask(orders->get(orderId));
  EXPECT_EQ(order.value("id", qint64(0)), orderId);
  // A null client gives a null repository, so callers must test the result before they use it.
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
  // The reason passed here is empty, yet the body expected below says
  // customer_left_without_payment. The command test further down passes "anything" and expects the
  // same text, so the argument does not reach the service.
  awaitTask(orders->cancelPendingPayment(6103, {}));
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
    // Splitting at the slashes gives an empty field 0, then v2, pos, orders and the id, so field 4
    // of /v2/pos/orders/6101/accept is 6101.
    const QString orderId = each.path.section('/', 4, 4);
    EXPECT_EQ(nlohmann::json::parse(service.orderJson(orderId.toLongLong())).value("status", ""),
              each.status.toStdString());
  }
  // Order 6101 is accepted and paid by now, so both a second accept and a cancel are refused.
  // These calls must follow the loop, which expects exactly one request on the accept route.
  EXPECT_EQ(failureOf(orders->accept(6101)).code(), "ORDER_STATUS_INVALID");
  EXPECT_EQ(failureOf(orders->cancelPendingPayment(6101, {})).code(), "ORDER_STATUS_INVALID");
  EXPECT_EQ(nlohmann::json::parse(service.orderJson(6101)).value("status", ""), "accepted");
}

TEST_F(OrdersRepositoryTest, ConfirmationPrintJobsAbsentOrZeroCountAsNone) {
  std::shared_ptr<OrdersRepository> orders =
      posOrdersRepositoryFor(client(PosServiceDouble::kStaffSessionToken));
  service.seedOrder(R"({"id":6201,"status":"submitted"})");
  // The same order is printed three times: a count of 3 comes back as 3, 0 as 0, and an unset
  // count also as 0, so a caller cannot tell an absent count from a zero one.
  for (const std::optional<int> jobs :
       {std::optional<int>(3), std::optional<int>(0), std::optional<int>()}) {
    service.setConfirmationPrintJobs(jobs);
    EXPECT_EQ(awaitTask(orders->printOrderConfirmation(6201)), jobs.value_or(0));
  }
}

TEST_F(OrdersRepositoryTest, ServiceErrorsBecomeOrdersFailures) {
  const auto valid = client(PosServiceDouble::kStaffSessionToken);
  // The temporary repository lives until the end of the full expression. failureOf has awaited the
  // task by then, so the coroutine does not outlive the object it was called on.
  const OrdersFailure missing = failureOf(ApiOrdersRepository(valid).get(987654));
  EXPECT_FALSE(missing.unauthorized());
  EXPECT_FALSE(missing.code().isEmpty());

  // An unaccepted session sets unauthorized, which the unknown order above does not. The failure
  // carries the scope of the client that sent the request, so it can be matched to that session.
  const auto expired = client(QStringLiteral("not-a-session"));
  const OrdersFailure refused = failureOf(ApiOrdersRepository(expired).printOrderConfirmation(1));
  EXPECT_TRUE(refused.unauthorized());
  EXPECT_EQ(refused.sessionScope(), expired->requestSessionScope());
}

// The page's commands: one POST each, to the order's own route, with its body keys in order and a
// fresh key of its operation.
TEST_F(OrdersRepositoryTest, EachCommandPostsOnceToItsRoute) {
  const auto put = [this](const char* order) { ASSERT_TRUE(service.putOrder(order)); };
  put(R"({"id":42,"status":"accepted","payment_status":"unpaid","item_batches":[)"
      R"({"batch_no":"B1","status":"submitted"},{"batch_no":"B2","status":"submitted"}]})");
  put(R"({"id":43,"status":"ready","payment_status":"paid","order_type":"takeaway"})");
  put(R"({"id":44,"status":"ready","payment_status":"paid","order_type":"delivery"})");
  auto orders = posOrdersRepositoryFor(client(PosServiceDouble::kStaffSessionToken));
  struct Case {
    const char* name;
    // One signature serves all the calls. reprintReceipt yields a number, so its case awaits it in
    // a lambda coroutine and drops the result. Such a coroutine reads its captures through the
    // closure, which must stay alive until the task ends.
    pos::test::TestFunction<QCoro::Task<>()> call;
    const char* path;
    const char* body;
    const char* keyPrefix;
  };
  // The order of the cases matters: the cancel comes last, so the batch calls meet order 42 while
  // it is still accepted, and order 43 is reprinted before the pickup completes it.
  const Case cases[] = {
      {"accept batch", [&] { return orders->acceptItemBatch(42, "B1"); },
       "/v2/pos/orders/42/item-batches/B1/accept", "{}", "pos-order-item-batch-accept-B1-"},
      {"reject batch", [&] { return orders->rejectItemBatch(42, "B2", "Out of stock"); },
       "/v2/pos/orders/42/item-batches/B2/reject", R"({"reason":"Out of stock"})",
       "pos-order-item-batch-reject-B2-"},
      {"reprint", [&]() -> QCoro::Task<> { co_await orders->reprintReceipt(43); },
       "/v2/pos/orders/43/receipt-reprints", "{}", "pos-receipt-reprint-"},
      {"pickup", [&] { return orders->confirmPickup(43); }, "/v2/pos/orders/43/complete",
       R"({"reason":"customer_picked_up","fulfillment_confirmation":"customer_picked_up"})",
       "pos-order-complete-"},
      {"delivery", [&] { return orders->confirmDelivery(44); }, "/v2/pos/orders/44/complete",
       R"({"reason":"merchant_delivered","fulfillment_confirmation":"merchant_delivered"})",
       "pos-order-complete-"},
      {"cancel unpaid",
       [&]() -> QCoro::Task<> { co_await orders->cancelPendingPayment(42, "anything"); },
       "/v2/pos/orders/42/cancel-unpaid", R"({"reason":"customer_left_without_payment"})",
       "pos-order-cancel-unpaid-"},
  };
  for (const Case& c : cases) {
    // Emptying the log makes the count of 1 below cover this call alone.
    service.clearRequests();
    awaitTask(c.call());
    ASSERT_EQ(service.requests().size(), 1) << c.name;
    const PosDoubleRequest sent = service.lastRequest();
    EXPECT_EQ(sent.method, "POST") << c.name;
    EXPECT_EQ(sent.rawPath, c.path) << c.name;
    EXPECT_EQ(sent.body, c.body) << c.name;
    EXPECT_TRUE(sent.header("Idempotency-Key").startsWith(c.keyPrefix)) << c.name;
  }
  const nlohmann::ordered_json stored =
      nlohmann::ordered_json::parse(service.orderJson(42).toStdString());
  EXPECT_EQ(stored["status"], "cancelled");
  EXPECT_EQ(stored["item_batches"][0]["status"], "accepted");
  EXPECT_EQ(stored["item_batches"][1]["status"], "rejected");
  EXPECT_EQ(nlohmann::ordered_json::parse(service.orderJson(44).toStdString())["status"],
            "completed");
}

TEST_F(OrdersRepositoryTest, RefusalsKeepTheirCodesAnd401ItsScope) {
  // With this order each command fails for a reason of its own: B1 is already decided, B9 does not
  // exist, the pickup needs a ready order, and the cancel meets a completed and paid one.
  ASSERT_TRUE(service.putOrder(
      R"({"id":42,"status":"completed","payment_status":"paid","item_batches":[{"batch_no":"B1","status":"accepted"}]})"));
  const auto valid = client(PosServiceDouble::kStaffSessionToken);
  ApiOrdersRepository orders(valid);
  const OrdersFailure decided = failureOf(orders.acceptItemBatch(42, "B1"));
  EXPECT_EQ(decided.code(), "ITEM_BATCH_NOT_PENDING");
  EXPECT_FALSE(decided.unauthorized());
  EXPECT_EQ(failureOf(orders.rejectItemBatch(42, "B9", "x")).code(), "ITEM_BATCH_NOT_FOUND");
  EXPECT_EQ(failureOf(orders.confirmPickup(42)).code(), "ORDER_NOT_READY_FOR_COMPLETION");
  EXPECT_EQ(failureOf(orders.cancelPendingPayment(42, {})).code(), "ORDER_STATUS_INVALID");

  // The script replaces the double's own answer on this route. A 403 keeps its code but does not
  // count as unauthorized, unlike the refused session token further down.
  service.scriptFault(
      "POST", "/v2/pos/orders/42/receipt-reprints",
      PosDoubleFault::errorBody(403, R"({"code":"PERMISSION_DENIED","message":"No."})"));
  const OrdersFailure forbidden = failureOf(orders.reprintReceipt(42));
  EXPECT_EQ(forbidden.code(), "PERMISSION_DENIED");
  EXPECT_FALSE(forbidden.unauthorized());

  const auto expired = client(QStringLiteral("not-a-session"));
  const OrdersFailure refused = failureOf(ApiOrdersRepository(expired).confirmDelivery(42));
  EXPECT_TRUE(refused.unauthorized());
  EXPECT_EQ(refused.sessionScope(), expired->requestSessionScope());
  EXPECT_NE(refused.sessionScope(), valid->requestSessionScope());

  // The connection ends without an answer, so there is no service code to pass on. The failure
  // gets NETWORK_ERROR instead and is not taken for a lost session.
  service.scriptFault("POST", "/v2/pos/orders/42/item-batches/B1/accept",
                      PosDoubleFault::closeWithoutAnswer());
  const OrdersFailure offline = failureOf(orders.acceptItemBatch(42, "B1"));
  EXPECT_EQ(offline.code(), "NETWORK_ERROR");
  EXPECT_FALSE(offline.unauthorized());
}

TEST_F(OrdersRepositoryTest, JobsQueuedIsReadAsANumber) {
  ASSERT_TRUE(service.putOrder(R"({"id":42,"status":"completed","payment_status":"paid"})"));
  service.addOrderReceipt(42, R"({"lines":["A42"]})");
  ApiOrdersRepository orders(client(PosServiceDouble::kStaffSessionToken));
  const QString path = QStringLiteral("/v2/pos/orders/42/receipt-reprints");
  // A script serves one request, so each answer covers the next reprint. The last reprint has none
  // left and gets the double's own reply: one job, for the receipt added above.
  const auto answer = [&](const char* body) {
    service.scriptFault("POST", path, PosDoubleFault::answer(200, "application/json", body));
  };
  // A missing count reads as 0 and the float 2.0 as 2, but the text "2" makes the call throw
  // instead of being converted.
  answer(R"({"order_id":42})");
  EXPECT_EQ(awaitTask(orders.reprintReceipt(42)), 0);
  answer(R"({"jobs_queued":2.0})");
  EXPECT_EQ(awaitTask(orders.reprintReceipt(42)), 2);
  answer(R"({"jobs_queued":"2"})");
  EXPECT_ANY_THROW(awaitTask(orders.reprintReceipt(42)));
  EXPECT_EQ(awaitTask(orders.reprintReceipt(42)), 1);
}

// A batch number travels as one encoded segment of the order's own route, or not at all.
TEST_F(OrdersRepositoryTest, HostileBatchNumbersStayInTheirSegment) {
  // Sent raw, the ? would start the query and the # the fragment, and the route would end after
  // B2.
  ASSERT_TRUE(service.putOrder(R"({"id":42,"status":"accepted","item_batches":[)"
                               R"({"batch_no":"B2?x=1","status":"submitted"},)"
                               R"({"batch_no":"B2#x","status":"submitted"}]})"));
  const auto valid = client(PosServiceDouble::kStaffSessionToken);
  ApiOrdersRepository orders(valid);
  // The bytes of ?, = and # are 3F, 3D and 23 in hex, so B2?x=1 travels as B2%3Fx%3D1. The raw
  // path is compared because a decoded one would not show the encoding.
  const std::pair<const char*, const char*> sent[] = {
      {"B2?x=1", "/v2/pos/orders/42/item-batches/B2%3Fx%3D1/accept"},
      {"B2#x", "/v2/pos/orders/42/item-batches/B2%23x/accept"},
  };
  for (const auto& [batchNo, rawPath] : sent) {
    service.clearRequests();
    awaitTask(orders.acceptItemBatch(42, QString::fromUtf8(batchNo)));
    ASSERT_EQ(service.requests().size(), 1) << batchNo;
    EXPECT_EQ(service.lastRequest().rawPath, rawPath);
  }
  service.clearRequests();
  // These values are refused before anything is sent, not encoded: slashes and dot segments could
  // lead to another route, a line break could split a header, and an empty value leaves no
  // segment. The failure is marked local and still carries the client's scope.
  for (const char* batchNo :
       {"../../../waiter-calls/9/resolve", "B2\r\nX-Injected: 1", ".", "..", "", "a/b"}) {
    const OrdersFailure refused =
        failureOf(orders.rejectItemBatch(42, QString::fromUtf8(batchNo), "x"));
    EXPECT_TRUE(refused.local()) << batchNo;
    EXPECT_FALSE(refused.unauthorized());
    EXPECT_EQ(refused.sessionScope(), valid->requestSessionScope());
  }
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(OrdersRepositoryTest, TheSourceKeepsOneRepositoryPerClient) {
  std::shared_ptr<const PosApiClient> current = client(PosServiceDouble::kStaffSessionToken);
  // The lambda captures the variable by reference, so assigning to it below changes what the
  // source sees on its next call.
  OrdersRepositorySource source([&] { return current; });
  const auto first = source.current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(source.current(), first);
  // The token is the same but the client is another object, and that alone calls for a new
  // repository. The first one is still held here, so its address cannot be reused and make the two
  // pointers equal.
  current = client(PosServiceDouble::kStaffSessionToken);
  const auto second = source.current();
  EXPECT_NE(second, first);
  current = nullptr;
  EXPECT_EQ(source.current(), nullptr);
}

}  // namespace
}  // namespace pos
