// The double's idempotency rules over real HTTP, on whichever keyed route a request meets.
#include <gtest/gtest.h>

#include <QTest>
#include <nlohmann/json.hpp>

#include "tests/apps/pos/shared/await_task.h"
#include "tests/tools/service_double/double_request.h"

namespace pos::test {
namespace {

// Both routes are passed to the double in requests and later to actedCount, so one string names
// the endpoint in both places.
const QString kOrders = QStringLiteral("/v2/pos/orders");
const QString kDrawer = QStringLiteral("/v2/pos/cash-drawer-events");
const QByteArray kOrder = R"({"order_type":"dine_in","items":[{"menu_item_id":11,"quantity":1}]})";
// The same order as kOrder with only approval_token added, so any difference in how the two are
// treated comes from the token.
const QByteArray kOrderApproved =
    R"({"order_type":"dine_in","approval_token":"approved-9","items":[{"menu_item_id":11,"quantity":1}]})";
const QByteArray kOtherOrder =
    R"({"order_type":"dine_in","items":[{"menu_item_id":12,"quantity":2}]})";
const QByteArray kNoItems = R"({"order_type":"dine_in","items":[]})";

// Parsing runs with exceptions off: an empty or non-JSON body becomes a discarded value, fails
// is_object and yields an empty code. That equals the code expected of a success, so one
// comparison serves successes, refusals and lost answers alike.
QByteArray errorCode(const QByteArray& body) {
  const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
  return json.is_object() && json.contains("code")
             ? QByteArray::fromStdString(json["code"].get<std::string>())
             : QByteArray();
}

// One action of a scenario, run in order against the same double. Only a send or a releaseHeld has
// its status and code checked.
struct Step {
  enum class Kind { send, startHeld, releaseHeld } kind = Kind::send;
  DoubleCall call;
  int status = 0;         // expected; 0: no answer
  QByteArray code;        // expected error code; empty for a success
  // A zero-based index into the replies gathered so far, with startHeld steps counted too; -1
  // skips the comparison.
  int sameAnswerAs = -1;  // the step whose answer this one repeats byte for byte
};

// The defaults describe a plain success: no error code, no earlier answer to match and no fault.
Step send(QString path, QByteArray key, QByteArray body, int status, QByteArray code = {},
          int sameAnswerAs = -1, DoubleCall::Fault fault = DoubleCall::Fault::none) {
  return {Step::Kind::send,
          {"POST", std::move(path), std::move(key), std::move(body), fault},
          status,
          std::move(code),
          sameAnswerAs};
}

// The hold fault keeps the answer back, so the zero status is a filler that the loop never
// compares.
Step startHeld(QString path, QByteArray key, QByteArray body) {
  return {Step::Kind::startHeld,
          {"POST", std::move(path), std::move(key), std::move(body), DoubleCall::Fault::hold},
          0,
          {},
          -1};
}

// Carries no call of its own: the answer collected here belongs to the request that the earlier
// startHeld sent.
Step releaseHeld(int status) { return {Step::Kind::releaseHeld, {}, status, {}, -1}; }

TEST(ServiceDoubleIdempotency, OneSetOfRulesForEveryKeyedRoute) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int ordersActed;
    int drawerActed = 0;
  } cases[] = {
      {"same key and body: the first answer again",
       {send(kOrders, "k", kOrder, 201), send(kOrders, "k", kOrder, 201, {}, 0)},
       1},
      {"an approval token added under the same key is the same command",
       {send(kOrders, "k", kOrder, 201), send(kOrders, "k", kOrderApproved, 201, {}, 0)},
       1},
      {"another body under the key is refused",
       {send(kOrders, "k", kOrder, 201),
        send(kOrders, "k", kOtherOrder, 422, "IDEMPOTENCY_KEY_REUSED"),
        send(kOrders, "k", kOrder, 201, {}, 0)},
       1},
      {"a refusal is not kept: the key may come again",
       {send(kOrders, "k", kNoItems, 422, "ITEMS_REQUIRED"), send(kOrders, "k", kOrder, 201),
        send(kOrders, "k", kOrder, 201, {}, 1)},
       2},
      {"while the first is held the key is busy",
       {startHeld(kOrders, "k", kOrder),
        send(kOrders, "k", kOrder, 409, "IDEMPOTENCY_REQUEST_PROCESSING"),
        send(kOrders, "k", kOtherOrder, 422, "IDEMPOTENCY_KEY_REUSED"), releaseHeld(201),
        send(kOrders, "k", kOrder, 201, {}, 3)},
       1},
      {"an answer lost after acting is replayed",
       {send(kOrders, "k", kOrder, 0, {}, -1, DoubleCall::Fault::dropAfterActing),
        send(kOrders, "k", kOrder, 201), send(kOrders, "k", kOrder, 201, {}, 1)},
       1},
      {"keys are per endpoint",
       {send(kOrders, "k", kOrder, 201),
        send(kDrawer, "k", R"({"event_type":"drawer_open","reason":"r","approval_token":"a"})",
             201)},
       1,
       1},
      {"without a key every request acts",
       {send(kOrders, "", kOrder, 201), send(kOrders, "", kOrder, 201)},
       2},
  };
  // Each scenario gets a fresh double, so the key "k" can be used in all of them without one
  // scenario's stored answers reaching the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosServiceDouble service;
    ASSERT_NE(service.listen(), 0);
    std::vector<DoubleReply> replies;
    // The pending request has to outlive its own step, since later steps send others while it
    // waits.
    std::optional<QCoro::Task<DoubleReply>> held;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(testing::Message() << "step " << replies.size());
      DoubleReply reply;
      if (step.kind == Step::Kind::startHeld) {
        held.emplace(callDouble(service, step.call));
        // Without this wait the next step could reach the double first and be taken as the key's
        // original request, instead of meeting a busy key.
        ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 5000));
      } else if (step.kind == Step::Kind::releaseHeld) {
        ASSERT_TRUE(held.has_value());
        service.releaseHeld();
        reply = awaitTask(std::move(*held));
        held.reset();
      } else {
        reply = awaitTask(callDouble(service, step.call));
      }
      // A startHeld step stores its blank reply too, which keeps indices equal to step numbers. In
      // the busy-key scenario the release is step 3, so the final send names 3 as the answer to
      // match.
      replies.push_back(reply);
      if (step.kind == Step::Kind::startHeld) continue;
      EXPECT_EQ(reply.status, step.status) << reply.body.toStdString();
      EXPECT_EQ(errorCode(reply.body), step.code);
      if (step.sameAnswerAs >= 0) {
        EXPECT_EQ(reply.body, replies.at(step.sameAnswerAs).body);
      }
    }
    // Counts requests that were acted on, not answers given. In the refusal scenario three sends
    // expect 2: the refused attempt and the accepted one count, the replay does not.
    EXPECT_EQ(service.actedCount(kOrders), c.ordersActed);
    EXPECT_EQ(service.actedCount(kDrawer), c.drawerActed);
  }
}

// A PUT route meets the same rules without anything of its own.
TEST(ServiceDoubleIdempotency, PutRoutesKeepTheRulesToo) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  // The membership path below names order 5, so that order is put in place before the first PUT.
  service.seedOrder(R"({"id":5,"status":"accepted","payment_status":"unpaid"})");
  const QString path = QStringLiteral("/v2/pos/orders/5/membership");
  const auto put = [&](const QByteArray& body) {
    return awaitTask(callDouble(service, {"PUT", path, "m-1", body}));
  };
  const DoubleReply first = put(R"({"membership_id":1})");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(put(R"({"membership_id":1})").body, first.body);
  const DoubleReply other = put(R"({"membership_id":2})");
  EXPECT_EQ(other.status, 422);
  EXPECT_EQ(errorCode(other.body), "IDEMPOTENCY_KEY_REUSED");
  // Three requests reached the path, but the replay and the refused reuse of the key leave the
  // count at one.
  EXPECT_EQ(service.actedCount(path), 1);
}

}  // namespace
}  // namespace pos::test
