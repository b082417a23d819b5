// About twenty seconds of steady events over loopback with the socket dropped every few
// seconds and one poison event: each event is handled once and acknowledged once, the last
// event id never goes back, and there is never more than one socket.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

TEST(RealtimeSoak, SteadyEventsWithDropsAndAPoisonEventAreEachHandledAndAcknowledgedOnce) {
  RealtimeTerminal t({.reconnectDelay = std::chrono::milliseconds(100),
                      .maxReconnectDelay = std::chrono::milliseconds(400),
                      .recoveryInterval = std::chrono::milliseconds(500)});
  t.start();
  ASSERT_TRUE(t.waitConnected());

  QList<qint64> valid;
  qint64 poison = 0;
  int drops = 0;
  QElapsedTimer clock;
  clock.start();
  QTimer pusher;
  QObject::connect(&pusher, &QTimer::timeout, [&] {
    const qint64 ms = clock.elapsed();
    if (poison == 0 && ms > 7000) {
      poison = t.service().pushRealtimeEvent(
          R"({"event_type":"order.created","requires_ack":true,"payload":{"table_name":7}})");
      return;
    }
    valid.append(t.push({{"event_type", "order.kitchen_changed"},
                         {"requires_ack", true},
                         {"payload", {{"order_id", valid.size() + 1}}}}));
    if (ms / 3000 > drops) {
      ++drops;
      t.service().dropRealtimeSockets();
    }
  });
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    t.maxSockets = std::max(t.maxSockets, t.service().openRealtimeSockets());
  });
  pusher.start(50);
  sampler.start(10);
  QTest::qWait(16000);
  pusher.stop();

  const qint64 last = valid.last();
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == last; }, 10000));
  ASSERT_TRUE(t.waitFor([&] { return t.service().realtimeAcks().size() >= valid.size(); }, 15000));
  QTest::qWait(1000);  // more recovery passes: nothing may come twice
  sampler.stop();

  EXPECT_GE(drops, 5);
  EXPECT_GT(poison, 0);
  // A 50 ms timer pushes about 320 in 16 s; a loaded machine fires it less often.
  EXPECT_GT(valid.size(), 150);
  EXPECT_EQ(t.state().refreshTick, valid.size());
  EXPECT_EQ(t.cashier.tableReloads, t.state().refreshTick);
  QList<qint64> acked = t.service().realtimeAcks();
  std::sort(acked.begin(), acked.end());
  EXPECT_EQ(acked, valid);
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack'"), valid.size());
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack' AND status = 'succeeded'"), valid.size());
  EXPECT_FALSE(t.lastIdWentBack);
  EXPECT_LE(t.maxSockets, 1);
  EXPECT_GE(t.service().realtimeSocketsOpened(), drops + 1);
}

}  // namespace
}  // namespace pos::test
