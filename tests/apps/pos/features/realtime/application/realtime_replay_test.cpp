// Replay of missed events at each start: pages, the reset of a stale id, malformed pages and
// events, and the handler's first check.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

ordered_json kitchenEvent(qint64 id = 0) {
  ordered_json event{{"event_type", "order.kitchen_changed"}, {"payload", {{"order_id", 5}}}};
  if (id > 0) event["event_id"] = id;
  return event;
}

QByteArray page(const ordered_json& items, qint64 max, bool more) {
  return jsonText({{"items", items}, {"max_event_id", max}, {"has_more", more}});
}

TEST(RealtimeReplay, PagesUntilTheServiceHasNoMoreThenOpensTheSocket) {
  RealtimeTerminal t;
  for (int i = 0; i < 150; ++i) t.service().pushRealtimeEvent(jsonText(kitchenEvent()), false);
  t.start();
  ASSERT_TRUE(t.waitConnected());
  EXPECT_EQ(t.state().lastEventId, 150);
  EXPECT_EQ(t.storedLastEventId(), 150);
  EXPECT_EQ(t.state().refreshTick, 150);
  EXPECT_EQ(t.cashier.tableReloads, 150);
  const auto pages = t.service().requestsTo("/v2/pos/realtime/events");
  ASSERT_EQ(pages.size(), 2);
  EXPECT_EQ(pages[0].queryValue("after_id"), "0");
  EXPECT_EQ(pages[0].queryValue("limit"), "100");
  EXPECT_FALSE(pages[0].hasHeader("X-Terminal-Token"));  // the token alone authorises a page
  EXPECT_EQ(pages[1].queryValue("after_id"), "100");
  // The socket asks only for what came after the replay.
  EXPECT_EQ(QUrlQuery(t.platform.lastUri).queryItemValue("after_id"), "150");
  EXPECT_EQ(t.platform.lastUri.path(), "/v2/pos/realtime/ws");
}

TEST(RealtimeReplay, AStoredIdAboveTheServicesLogResetsOnce) {
  RealtimeTerminal t({.beforeStart = [](SessionHome& home) {
    awaitTask(home.prefs->setInt("pos.realtime.last_event_id.r1.t7", 500));
  }});
  const QString path = "/v2/pos/realtime/events";
  auto answer = [&](const QByteArray& body) {
    t.service().scriptFault("GET", path, PosDoubleFault::answer(200, "application/json", body));
  };
  answer(page(ordered_json::array(), 120, false));  // after 500: nothing that high
  answer(page(ordered_json::array({kitchenEvent(1), kitchenEvent(2)}), 120, true));
  answer(page(ordered_json::array({kitchenEvent(3)}), 1, false));  // lower again: no second reset
  t.start();
  ASSERT_TRUE(t.waitConnected());
  const auto pages = t.service().requestsTo(path);
  ASSERT_EQ(pages.size(), 3);
  EXPECT_EQ(pages[0].queryValue("after_id"), "500");
  EXPECT_EQ(pages[1].queryValue("after_id"), "0");
  EXPECT_EQ(pages[2].queryValue("after_id"), "2");
  EXPECT_EQ(t.state().lastEventId, 3);
  EXPECT_EQ(t.storedLastEventId(), 3);
}

// A frame handled while a recovery pass's page is on its way raises the id above the page's
// maximum; that is no reset of the service's log, so nothing is handled again.
TEST(RealtimeReplay, AFrameHandledWhileAPageIsOnItsWayIsNoReset) {
  RealtimeTerminal t({.manualTimers = true});
  for (int i = 0; i < 3; ++i) t.service().pushRealtimeEvent(jsonText(kitchenEvent()), false);
  t.start();
  ASSERT_TRUE(t.waitConnected());
  ASSERT_EQ(t.state().lastEventId, 3);
  const qint64 tick = t.state().refreshTick;
  t.service().scriptFault("GET", "/v2/pos/realtime/events", PosDoubleFault::hold());
  ASSERT_TRUE(t.timers.fireRepeating());
  ASSERT_TRUE(t.waitFor([&] { return t.service().heldCount() == 1; }));
  t.service().sendRealtimeFrame(jsonText(kitchenEvent(9)));
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 9; }));
  t.service().releaseHeld();  // the page: nothing after 3, maximum 3
  ASSERT_TRUE(
      t.waitFor([&] { return t.service().requestsTo("/v2/pos/realtime/events").size() == 2; }));
  QTest::qWait(200);
  EXPECT_EQ(t.state().lastEventId, 9);
  EXPECT_EQ(t.storedLastEventId(), 9);
  EXPECT_EQ(t.state().refreshTick, tick + 1);
  EXPECT_FALSE(t.lastIdWentBack);
}

TEST(RealtimeReplay, APageWithoutANumericMaximumFailsTheStartAndKeepsTheId) {
  RealtimeTerminal t({.beforeStart = [](SessionHome& home) {
    awaitTask(home.prefs->setInt("pos.realtime.last_event_id.r1.t7", 40));
  }});
  for (int i = 0; i < 40; ++i) t.service().pushRealtimeEvent(jsonText(kitchenEvent()), false);
  const QByteArray bodies[] = {
      jsonText({{"items", ordered_json::array({kitchenEvent(41)})}, {"has_more", false}}),
      jsonText({{"items", ordered_json::array({kitchenEvent(41)})}, {"max_event_id", "41"}}),
      jsonText({{"items", {{"event_id", 41}}}, {"max_event_id", 41}}),
  };
  for (const QByteArray& body : bodies)
    t.service().scriptFault("GET", "/v2/pos/realtime/events",
                            PosDoubleFault::answer(200, "application/json", body));
  t.start();
  // Each malformed page ends a start; the fourth start finds the real log and connects.
  ASSERT_TRUE(t.waitConnected());
  EXPECT_EQ(t.service().requestsTo("/v2/pos/realtime/events").size(), 4);
  EXPECT_EQ(t.state().lastEventId, 40);
  EXPECT_EQ(t.state().refreshTick, 0);
  EXPECT_EQ(t.platform.connects, 1);
}

TEST(RealtimeReplay, APoisonEventIsSkippedAndTheRestAreHandled) {
  LogCapture log;
  RealtimeTerminal t;
  t.push(kitchenEvent());
  t.service().pushRealtimeEvent(
      R"({"event_type":"waiter_call.created","payload":{"waiter_call_id":"9","table_name":"Secret table"}})",
      false);
  t.push(kitchenEvent());
  t.start();
  ASSERT_TRUE(t.waitConnected());
  EXPECT_EQ(t.state().lastEventId, 3);
  EXPECT_EQ(t.state().refreshTick, 2);
  EXPECT_TRUE(t.state().notices.isEmpty());
  const QString logged = LogCapture::lines().join('\n');
  EXPECT_TRUE(logged.contains("id 2 type \"waiter_call.created\"")) << logged.toStdString();
  EXPECT_FALSE(logged.contains("Secret table"));
}

// An event that does not decode says nothing trustworthy, its id included: recorded, an id far
// beyond the log would have every later event ignored until the next reset.
TEST(RealtimeReplay, AMalformedEventWithAHugeIdMovesNothing) {
  const auto malformed = [](qint64 id) {
    return jsonText({{"event_id", id}, {"event_type", 5}, {"requires_ack", true}});
  };
  RealtimeTerminal t;
  t.push(kitchenEvent(1));
  t.service().pushRealtimeEvent(malformed(9'000'000'000'000'000'000), false);
  t.start();
  ASSERT_TRUE(t.waitConnected());
  EXPECT_EQ(t.state().lastEventId, 1);
  EXPECT_EQ(t.storedLastEventId(), 1);
  EXPECT_EQ(QUrlQuery(t.platform.lastUri).queryItemValue("after_id"), "1");
  // From the socket too: the events after it are handled.
  t.service().sendRealtimeFrame(malformed(8'000'000'000'000'000'000));
  t.service().sendRealtimeFrame(jsonText(kitchenEvent(2)));
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 2; }));
  EXPECT_EQ(t.storedLastEventId(), 2);
  EXPECT_EQ(t.state().refreshTick, 2);
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack'"), 0);
}

TEST(RealtimeReplay, AnEventAtTheLastIdDoesNothing) {
  RealtimeTerminal t({.beforeStart = [](SessionHome& home) {
    awaitTask(home.prefs->setInt("pos.realtime.last_event_id.r1.t7", 5));
  }});
  for (int i = 1; i <= 5; ++i) t.push(kitchenEvent());
  t.start();
  ASSERT_TRUE(t.waitConnected());
  t.service().sendRealtimeFrame(jsonText({{"event_id", 5},
                                          {"event_type", "waiter_call.created"},
                                          {"requires_ack", true},
                                          {"payload", {{"waiter_call_id", 3}}}}));
  t.service().sendRealtimeFrame(jsonText(kitchenEvent(6)));
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 6; }));
  EXPECT_TRUE(t.state().notices.isEmpty());
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack'"), 0);
  EXPECT_EQ(t.state().refreshTick, 1);
}

}  // namespace
}  // namespace pos::test

#include "moc_realtime_test_support.cpp"
