// The double's shift routes answer what the terminal checks, refuse what the service refuses,
// and keep the key rules on every write.
#include <gtest/gtest.h>

#include <QTest>
#include <nlohmann/json.hpp>

#include "tests/apps/pos/shared/await_task.h"
#include "tests/tools/service_double/double_request.h"

namespace pos::test {
namespace {

using nlohmann::json;

const QString kShiftRoute = QStringLiteral("/v2/pos/shifts");
const QString kDrawerRoute = QStringLiteral("/v2/pos/cash-drawer-events");

// An answer with its body already parsed, for the checks that look into members.
struct Sent {
  int status = 0;
  json body;
};

// Waits for the answer before returning, so consecutive calls reach the double in order. A body
// that is not JSON parses to a discarded value and does not throw.
Sent exchange(PosServiceDouble& service, const DoubleCall& call) {
  const DoubleReply reply = awaitTask(callDouble(service, call));
  return {reply.status, json::parse(reply.body.toStdString(), nullptr, false)};
}

TEST(ServiceDoubleShifts, OneShiftPerTerminalWithItsCashMovements) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  // With no shift open the route still answers 200 and describes the terminal; only the shift
  // member is null.
  Sent current = exchange(service, {"GET", "/v2/pos/shifts/current", "", ""});
  EXPECT_EQ(current.status, 200);
  EXPECT_TRUE(current.body["shift"].is_null());
  EXPECT_EQ(current.body["terminal"]["status"], "active");
  EXPECT_EQ(current.body["terminal"]["id"], 7);

  const Sent opened =
      exchange(service, {"POST", kShiftRoute, "o1", R"({"opening_cash_minor":5000})"});
  // An assert, because everything below depends on the shift's id.
  ASSERT_EQ(opened.status, 201);
  const json shift = opened.body["shift"];
  const qint64 id = shift["id"].get<qint64>();
  EXPECT_EQ(opened.body["terminal"]["restaurant_id"], 1);
  EXPECT_EQ(shift["restaurant_id"], 1);
  EXPECT_EQ(shift["terminal_id"], 7);
  EXPECT_EQ(shift["opening_cash_minor"], 5000);
  EXPECT_EQ(shift["status"], "open");
  // The id is known only at run time, so it is spliced in as expected_shift_id, the member that
  // ties a movement to one shift.
  const QByteArray cash =
      QByteArray(
          R"({"event_type":"cash_in","amount_minor":700,"reason":"float","expected_shift_id":)") +
      QByteArray::number(id) + "}";

  struct Case {
    const char* name;
    DoubleCall call;
    int status;
    const char* code;  // "" for a success
  };
  // The cases share one double and run in order, against the shift opened above. The repeated
  // movement works only because the case before it has already used key "c1" with the same body.
  const std::vector<Case> cases = {
      {"a second shift",
       {"POST", kShiftRoute, "o2", R"({"opening_cash_minor":1})"},
       409,
       "SHIFT_ALREADY_OPEN"},
      {"a cash movement", {"POST", kDrawerRoute, "c1", cash}, 201, ""},
      {"the same movement again", {"POST", kDrawerRoute, "c1", cash}, 201, ""},
      {"a movement of no amount",
       {"POST", kDrawerRoute, "c2", R"({"event_type":"cash_out","amount_minor":0})"},
       422,
       "VALIDATION_ERROR"},
      {"a movement for another shift",
       {"POST", kDrawerRoute, "c3",
        R"({"event_type":"cash_out","amount_minor":5,"expected_shift_id":1})"},
       409,
       "SHIFT_NOT_OPEN"},
      {"opening the drawer without approval",
       {"POST", kDrawerRoute, "d1", R"({"event_type":"drawer_open"})"},
       403,
       "APPROVAL_TOKEN_REQUIRED"},
      {"closing another shift",
       {"POST", "/v2/pos/shifts/1/close", "z0",
        R"({"counted_cash_minor":0,"payment_summaries":[]})"},
       409,
       "SHIFT_NOT_OPEN"},
  };
  for (const Case& c : cases) {
    const Sent sent = exchange(service, c.call);
    EXPECT_EQ(sent.status, c.status) << c.name;
    // A success has no code member, so the empty default is what gets compared with "".
    EXPECT_EQ(sent.body.value("code", ""), c.code) << c.name;
  }
  const json events = json::parse(service.cashDrawerEventsJson().toStdString());
  // Two requests with key "c1" were answered 201, yet one event is kept: the replay adds none, and
  // neither do the refused movements or the refused drawer opening.
  ASSERT_EQ(events.size(), 1u);
  const json event = events[0];
  EXPECT_EQ(event["shift_id"], id);
  EXPECT_EQ(event["event_type"], "cash_in");
  EXPECT_EQ(event["amount_minor"], 700);
  EXPECT_EQ(event["currency"], "EUR");
  EXPECT_EQ(event["restaurant_id"], 1);
  EXPECT_EQ(event["terminal_id"], 7);

  // A held close keeps its key busy until it is answered.
  const QString close = QStringLiteral("/v2/pos/shifts/%1/close").arg(id);
  const QByteArray counted = R"({"counted_cash_minor":5700,"payment_summaries":[]})";
  // The call is started but not awaited, so the test can send a second request while this one is
  // pending.
  auto held = callDouble(service, {"POST", close, "z1", counted, DoubleCall::Fault::hold});
  // The close must have reached the double before its key is tried again, or the second request
  // could be the one that closes the shift.
  ASSERT_TRUE(pos::test::waitUntil([&] { return service.heldCount() == 1; }, 5000));
  const Sent busy = exchange(service, {"POST", close, "z1", counted});
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body["code"], "IDEMPOTENCY_REQUEST_PROCESSING");
  service.releaseHeld();
  // The answer can be collected only after releaseHeld; awaiting it earlier would wait on a reply
  // that is still being held back.
  const DoubleReply closed = awaitTask(std::move(held));
  ASSERT_EQ(closed.status, 200);
  const json answer = json::parse(closed.body.toStdString());
  EXPECT_EQ(answer["shift"]["status"], "closed");
  EXPECT_EQ(answer["shift"]["counted_cash_minor"], 5700);
  // The opening 5000 plus the single cash_in of 700 makes 5700. Had the replayed movement been
  // counted twice, this would be 6400.
  EXPECT_EQ(answer["shift"]["expected_cash_minor"], 5700);
  EXPECT_EQ(answer["shift"]["id"], id);
  // A new key is used on purpose: "c1" with this body already has a stored answer, while "c4" has
  // to be judged against the shift, which is now closed.
  EXPECT_EQ(exchange(service, {"POST", kDrawerRoute, "c4", cash}).body["code"], "SHIFT_NOT_OPEN");
  current = exchange(service, {"GET", "/v2/pos/shifts/current", "", ""});
  EXPECT_TRUE(current.body["shift"].is_null());
}

}  // namespace
}  // namespace pos::test
