// The web socket: frames, reconnection with back-off, and at most one socket across changes
// of the session.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

// Drives the controller over real loopback sockets and counts how many are tried, opened and held
// at once. Events made here carry no id: push puts them in the service's log, which numbers them,
// and they reach the terminal by socket or by a later replay. sendRealtimeFrame writes to the
// socket alone and leaves the log as it is, so such frames bring their own id or none. Tests that
// expect nothing to happen wait longer than the default reconnect delay of 100 ms before they
// count.
ordered_json waiterCall(qint64 callId) {
  return {{"event_type", "waiter_call.created"},
          {"payload", {{"waiter_call_id", callId}, {"table_name", "T2"}}}};
}

TEST(RealtimeSocket, FramesThatAreNotEventObjectsAreIgnoredAndAPoisonFrameStopsNothing) {
  RealtimeTerminal t;
  t.start();
  ASSERT_TRUE(t.waitConnected());
  t.service().sendRealtimeFrame("not json");
  t.service().sendRealtimeFrame("[1,2,3]");
  t.service().sendRealtimeFrame("\"text\"");
  // The order number is not text, so the event does not decode. Were its id 1 recorded all the
  // same, the real event 1 pushed next would be ignored.
  t.service().sendRealtimeFrame(
      R"({"event_id":1,"event_type":"order.created","payload":{"order_no":7}})");
  t.push(waiterCall(4));  // event 1 in the log: the poison frame took no id
  t.service().sendRealtimeFrame(jsonText({{"event_id", 2},
                                          {"event_type", "waiter_call.created"},
                                          {"payload", {{"waiter_call_id", 5}}}}));
  // Ids are handled in rising order, so reaching 2 means that event 1 has been dealt with as well.
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 2; }));
  ASSERT_EQ(t.state().notices.size(), 2);
  QList<qint64> calls;
  for (const auto& notice : t.state().notices) calls.append(notice.waiterCallId);
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (QList<qint64>{4, 5}));
  EXPECT_TRUE(t.state().connected);
}

TEST(RealtimeSocket, ADroppedSocketReconnectsAndWhatCameMeanwhileIsHandledOnce) {
  RealtimeTerminal t;
  t.start();
  ASSERT_TRUE(t.waitConnected());
  t.push(waiterCall(1));
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 1; }));
  t.service().dropRealtimeSockets();
  // The loss must be noticed first; otherwise the next push could run against the state from
  // before the drop.
  ASSERT_TRUE(t.waitFor([&] { return !t.state().connected; }));
  t.push(waiterCall(2));  // logged while nobody listens
  ASSERT_TRUE(t.waitConnected());
  t.push(waiterCall(3));
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 3; }));
  EXPECT_EQ(t.state().notices.size(), 3);
  // The first socket and its one replacement.
  EXPECT_EQ(t.service().realtimeSocketsOpened(), 2);
  EXPECT_EQ(t.maxSockets, 1);
  // One tick for each event, whether it came by socket or by replay; event 2 handled twice would
  // give 4.
  EXPECT_EQ(t.state().refreshTick, 3);
}

TEST(RealtimeSocket, FailedStartsBackOffFromThreeSecondsToAMinuteAndAnOpenSocketResetsIt) {
  // The timers are fired by hand, so the real delays are recorded without being waited for.
  RealtimeTerminal t({.reconnectDelay = std::chrono::milliseconds(3000),
                      .maxReconnectDelay = std::chrono::milliseconds(60000),
                      .manualTimers = true});
  const QString tokens = "/v2/pos/realtime-tokens";
  auto fault = PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Later"})");
  // Six refusals, then one answer with an empty token: seven starts that fail before a socket is
  // tried.
  fault.times = 6;
  t.service().scriptFault("POST", tokens, fault);
  t.service().scriptFault("POST", tokens,
                          PosDoubleFault::answer(200, "application/json", R"({"token":""})"));
  t.start();
  // Each failed start asks for exactly one timer, and firing it begins the next start.
  for (int attempt = 1; attempt <= 7; ++attempt) {
    ASSERT_TRUE(t.waitFor([&] { return t.timers.oneShots().size() == attempt; })) << attempt;
    EXPECT_FALSE(t.state().connected);
    ASSERT_TRUE(t.timers.fireOneShot());
  }
  ASSERT_TRUE(t.waitConnected());
  // The delay doubles from 3000; 48000 would become 96000 and is held at 60000, where it stays for
  // the seventh failure.
  EXPECT_EQ(t.timers.oneShots(), (QList<qint64>{3000, 6000, 12000, 24000, 48000, 60000, 60000}));
  t.service().dropRealtimeSockets();
  ASSERT_TRUE(t.waitFor([&] { return t.timers.oneShots().size() == 8; }));
  // The open socket put the delay back to its beginning; without that this would be 60000 again.
  EXPECT_EQ(t.timers.oneShots().last(), 3000);
  // Seven failures and one success. The eighth timer is never fired, so no ninth request follows.
  EXPECT_EQ(t.service().requestsTo(tokens).size(), 8);
}

TEST(RealtimeSocket, ARefusedUpgradeIsAFailedStart) {
  RealtimeTerminal t;
  t.service().refuseRealtimeUpgrades(2);
  t.start();
  ASSERT_TRUE(t.waitConnected());
  // Two refused attempts and the one that opened; the service counts only the last as a socket.
  EXPECT_EQ(t.platform.connects, 3);
  EXPECT_EQ(t.service().realtimeSocketsOpened(), 1);
  // An unknown token is refused without an upgrade.
  QUrl stranger = t.platform.lastUri;
  stranger.setQuery("token=unknown&after_id=0");
  // Calls the opening function directly, past the recording platform and the controller, so no
  // retry follows the failure.
  EXPECT_THROW(awaitTask(posOpenRealtimeWebSocket(stranger, std::chrono::milliseconds(3000))),
               PosStateError);
  EXPECT_EQ(t.service().realtimeSocketsOpened(), 1);
}

TEST(RealtimeSocket, ASessionChangeRebuildsWithOneSocketAndABusyToggleKeepsEverything) {
  RealtimeTerminal t;
  t.start();
  ASSERT_TRUE(t.waitConnected());
  t.push(waiterCall(1));
  ASSERT_TRUE(t.waitFor([&] { return t.state().notices.size() == 1; }));

  // Busy, an error text and the permissions are not a new session.
  t.session->publish(t.session->state().copyWith({.busy = true, .error = QString("x")}));
  t.session->publish(t.session->state().copyWith({.permissions = QStringList(), .busy = false}));
  // Time for a mistaken rebuild to close the socket or open another.
  QTest::qWait(200);
  EXPECT_EQ(t.state().notices.size(), 1);
  EXPECT_TRUE(t.state().connected);
  EXPECT_EQ(t.service().realtimeSocketsOpened(), 1);

  // Another staff member is: the list empties and one socket comes back after the replay.
  t.session->publish(t.session->state().copyWith({.staffNo = QString("S002")}));
  // Checked without waiting: the old session's notices must be gone as soon as the change is
  // published.
  EXPECT_TRUE(t.state().notices.isEmpty());
  EXPECT_FALSE(t.state().connected);
  ASSERT_TRUE(t.waitConnected());
  EXPECT_EQ(t.service().realtimeSocketsOpened(), 2);
  EXPECT_EQ(t.maxSockets, 1);
  EXPECT_EQ(t.state().lastEventId, 1);  // the stored id, not a second replay of event 1
  EXPECT_EQ(t.service().requestsTo("/v2/pos/realtime/events").last().queryValue("after_id"), "1");
}

TEST(RealtimeSocket, AStartOfAnEarlierSessionNeverOpensASecondSocket) {
  RealtimeTerminal t;
  // Stops the first start halfway, before it has a token. The hold takes one request, so the next
  // session's request is answered.
  t.service().scriptFault("POST", "/v2/pos/realtime-tokens", PosDoubleFault::hold());
  t.start();
  ASSERT_TRUE(t.waitFor([&] { return t.service().heldCount() == 1; }));
  t.session->publish(t.session->state().copyWith({.staffNo = QString("S002")}));
  ASSERT_TRUE(t.waitConnected());  // the new session's own start
  t.service().releaseHeld();       // the old start gets its token now
  // Time for the old start to go on with its late token; a socket opened by it would raise both
  // counts to 2.
  QTest::qWait(500);
  EXPECT_EQ(t.service().openRealtimeSockets(), 1);
  EXPECT_EQ(t.service().realtimeSocketsOpened(), 1);
  EXPECT_EQ(t.maxSockets, 1);
}

TEST(RealtimeSocket, LeavingTheSessionClosesTheSocket) {
  RealtimeTerminal t;
  t.start();
  ASSERT_TRUE(t.waitConnected());
  t.session->signOut();
  ASSERT_TRUE(t.waitFor([&] { return t.service().openRealtimeSockets() == 0; }));
  EXPECT_FALSE(t.state().connected);
  // Longer than the reconnect delay, so a close mistaken for a lost connection would have opened a
  // second socket.
  QTest::qWait(300);
  EXPECT_EQ(t.service().realtimeSocketsOpened(), 1);
}

TEST(RealtimeSocket, AnUnauthorisedTokenRequestSignsTheStaffOut) {
  RealtimeTerminal t;
  t.service().scriptFault(
      "POST", "/v2/pos/realtime-tokens",
      PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID","message":"Sign in"})"));
  t.start();
  // The 401 ends the session instead of leading to a retry with back-off.
  ASSERT_TRUE(
      t.waitFor([&] { return t.session->state().phase != PosSessionPhase::authenticated; }));
  QTest::qWait(300);
  // The address needs a token, so without one the platform is never asked to connect.
  EXPECT_EQ(t.platform.connects, 0);
}

}  // namespace
}  // namespace pos::test
