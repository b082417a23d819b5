// Acknowledgements: one durable row per event, queued before the id moves on, sent in claims
// of 25 with growing delays, and sent after a crash.
#include <gtest/gtest.h>

#include <QProcess>

#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

const QString kAckPath = "/v2/pos/realtime/events/ack";

ordered_json callNeedingAck(qint64 id) {
  return {{"event_id", id},
          {"event_type", "waiter_call.created"},
          {"requires_ack", true},
          {"payload", {{"waiter_call_id", 3}, {"table_name", "T1"}}}};
}

// Every realtime token the double handed out, as the terminal sent them.
QStringList tokensSeen(PosServiceDouble& service) {
  QStringList tokens;
  for (const auto& request : service.requests())
    if (request.hasQuery("token") && !tokens.contains(request.queryValue("token")))
      tokens.append(request.queryValue("token"));
  return tokens;
}

TEST(RealtimeAcks, AnEventThatAsksIsQueuedOnceAndAcknowledged) {
  LogCapture log;
  RealtimeTerminal t;
  t.start();
  ASSERT_TRUE(t.waitConnected());
  t.push(callNeedingAck(42));
  ASSERT_TRUE(t.waitFor([&] { return t.service().realtimeAcks() == QList<qint64>{42}; }));
  ASSERT_TRUE(t.waitFor([&] { return t.rows("status = 'succeeded'") == 1; }));
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack' AND dedupe_key = 'realtime_ack:42' AND "
                   "entity_type = 'realtime_event' AND entity_id = '42' AND event_id = 42 AND "
                   "payload_json = '{\"event_id\":42}' AND priority = 80"),
            1);
  const auto ack = t.service().requestsTo(kAckPath).first();
  EXPECT_EQ(ack.body, R"({"event_id":42})");
  EXPECT_TRUE(ack.hasHeader("Idempotency-Key"));
  EXPECT_TRUE(ack.hasHeader("X-Terminal-Token"));

  // Replayed after the stored id went back: no second row, no second acknowledgement.
  awaitTask(t.home.prefs->setInt("pos.realtime.last_event_id.r1.t7", 0));
  t.session->publish(t.session->state().copyWith({.staffNo = QString("S002")}));
  ASSERT_TRUE(t.waitConnected());
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 42; }));
  QTest::qWait(200);
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack'"), 1);
  EXPECT_EQ(t.service().realtimeAcks(), QList<qint64>{42});

  // No token in the data folder or the log.
  const QByteArray files = t.home.allFileBytes();
  const QString logged = LogCapture::lines().join('\n');
  const QStringList tokens = tokensSeen(t.service());
  ASSERT_FALSE(tokens.isEmpty());
  for (const QString& token : tokens) {
    EXPECT_FALSE(files.contains(token.toUtf8())) << token.toStdString();
    EXPECT_FALSE(logged.contains(token)) << token.toStdString();
  }
}

TEST(RealtimeAcks, ThirtyDueRowsGoOutTwentyFiveThenFive) {
  RealtimeTerminal t;
  for (qint64 id = 1; id <= 30; ++id) awaitTask(t.queue->repository().enqueueRealtimeAck(id));
  QList<qint64> sent;
  PosRealtimeQueueProcessor::Sender sender = [&sent](qint64 id) {
    sent.append(id);
    return finished();
  };
  awaitTask(t.acks->processRealtimeAcks(sender));
  EXPECT_EQ(sent.size(), 25);
  awaitTask(t.acks->processRealtimeAcks(sender));
  EXPECT_EQ(sent.size(), 30);
  EXPECT_EQ(QSet<qint64>(sent.begin(), sent.end()).size(), 30);
  EXPECT_EQ(t.rows("status = 'succeeded'"), 30);
}

TEST(RealtimeAcks, AFailingSendWaitsFiveFifteenSixtyAndThreeHundredSecondsThenFails) {
  RealtimeTerminal t;
  auto fault = PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Later"})");
  fault.times = -1;
  t.service().scriptFault("POST", kAckPath, fault);
  const qint64 row = awaitTask(t.queue->repository().enqueueRealtimeAck(9));
  const auto client = t.session->apiClient();
  PosRealtimeQueueProcessor::Sender sender = [client](qint64 id) {
    return client->ackRealtimeEvent(id, "token-of-the-test");
  };
  const qint64 waits[] = {5, 15, 60, 300};
  int sends = 0;
  for (qint64 wait : waits) {
    const QDateTime before = t.clockNow();
    awaitTask(t.acks->processRealtimeAcks(sender));
    const auto stored = awaitTask(t.queue->repository().readRow(row));
    EXPECT_EQ(stored->status, "pending");
    // `before` is read just ahead of the failed send: the due time may lie one second later.
    EXPECT_GE(stored->availableAt, before.addSecs(wait).toSecsSinceEpoch()) << wait;
    EXPECT_LE(stored->availableAt, before.addSecs(wait + 1).toSecsSinceEpoch()) << wait;
    EXPECT_EQ(stored->lastError, "UNAVAILABLE: Later");
    awaitTask(t.acks->processRealtimeAcks(sender));  // not due yet: nothing is sent
    EXPECT_EQ(t.service().requestsTo(kAckPath).size(), ++sends);
    t.clockShift += wait;
  }
  awaitTask(t.acks->processRealtimeAcks(sender));
  EXPECT_EQ(awaitTask(t.queue->repository().readRow(row))->status, "failed");
  EXPECT_EQ(t.service().requestsTo(kAckPath).size(), 5);
}

TEST(RealtimeAcks, AKilledTerminalSendsItsAcknowledgementAfterTheRestart) {
  RealtimeTerminal t;
  t.service().pushRealtimeEvent(jsonText(callNeedingAck(42)), false);
  auto stall = PosDoubleFault::stall();
  stall.times = -1;
  t.service().scriptFault("POST", kAckPath, stall);
  QProcess child;
  child.start(QStringLiteral(REALTIME_CRASH_HELPER), {t.home.home.path(), t.service().baseUrl()});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(t.waitFor([&] { return !t.service().requestsTo(kAckPath).isEmpty(); }, 15000));
  child.kill();
  child.waitForFinished();
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(t.rows("dedupe_key = 'realtime_ack:42' AND status = 'processing'"), 1);
  EXPECT_FALSE(t.storedLastEventId());  // killed before the id was stored

  t.service().clearFaults();
  t.start();
  ASSERT_TRUE(t.waitFor([&] { return t.service().realtimeAcks() == QList<qint64>{42}; }));
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 42; }));
  // The replay of event 42 adds neither a row nor a second notice.
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack'"), 1);
  EXPECT_EQ(t.state().notices.size(), 1);
  ASSERT_TRUE(t.waitFor([&] { return t.rows("status = 'succeeded'") == 1; }));
}

}  // namespace
}  // namespace pos::test
