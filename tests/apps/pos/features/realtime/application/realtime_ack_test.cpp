// Acknowledgements: one durable row per event, queued before the id moves on, sent in claims
// of 25 with growing delays, and sent after a crash.
#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>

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
  EXPECT_EQ(ack.header("Idempotency-Key"), "realtime_ack:42");  // the row's, on every send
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
  PosRealtimeQueueProcessor::Sender sender = [&sent](qint64 id, QString key) {
    EXPECT_EQ(key, "realtime_ack:" + QString::number(id));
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

// Given up, an acknowledgement the service never got would have the event offered for ever:
// it waits 5, 15, 60 and then 300 s between sends, always under its key, until it is answered.
TEST(RealtimeAcks, AnUnansweredAcknowledgementBacksOffAndIsNeverGivenUp) {
  RealtimeTerminal t;
  auto fault = PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE","message":"Later"})");
  fault.times = 7;
  t.service().scriptFault("POST", kAckPath, fault);
  const qint64 row = awaitTask(t.queue->repository().enqueueRealtimeAck(9));
  const auto client = t.session->apiClient();
  const QString token =
      QString::fromStdString(awaitTask(client->createRealtimeToken())["token"].get<std::string>());
  PosRealtimeQueueProcessor::Sender sender = [client, token](qint64 id, QString key) {
    return client->ackRealtimeEvent(id, token, key);
  };
  const qint64 waits[] = {5, 15, 60, 300, 300, 300, 300};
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
  EXPECT_EQ(awaitTask(t.queue->repository().readRow(row))->status, "succeeded");
  EXPECT_EQ(t.service().realtimeAcks(), QList<qint64>{9});
  const auto sent = t.service().requestsTo(kAckPath);
  ASSERT_EQ(sent.size(), 8);
  for (const auto& request : sent) EXPECT_EQ(request.header("Idempotency-Key"), "realtime_ack:9");
}

// What ends an acknowledgement and what keeps it queued under its key.
TEST(RealtimeAcks, OnlyARefusalEndsAnAcknowledgement) {
  struct Case {
    const char* name;
    PosDoubleFault fault;
    const char* rowStatus;
  };
  const Case cases[] = {
      {"no answer", PosDoubleFault::closeWithoutAnswer(), "pending"},
      {"408", PosDoubleFault::errorBody(408, R"({"code":"TIMEOUT"})"), "pending"},
      {"429", PosDoubleFault::errorBody(429, R"({"code":"RATE_LIMITED"})"), "pending"},
      {"401", PosDoubleFault::errorBody(401, R"({"code":"REALTIME_TOKEN_INVALID"})"), "pending"},
      {"500", PosDoubleFault::errorBody(500, R"({"code":"INTERNAL"})"), "pending"},
      {"503 not JSON", PosDoubleFault::answer(503, "text/html", "<html>"), "pending"},
      {"409 without a code", PosDoubleFault::errorBody(409, R"({"message":"busy"})"), "pending"},
      {"409 processing",
       PosDoubleFault::errorBody(409, R"({"code":"IDEMPOTENCY_REQUEST_PROCESSING"})"), "pending"},
      {"422 key reused", PosDoubleFault::errorBody(422, R"({"code":"IDEMPOTENCY_KEY_REUSED"})"),
       "pending"},
      {"409 named", PosDoubleFault::errorBody(409, R"({"code":"EVENT_ALREADY_EXPIRED"})"),
       "failed"},
      {"404", PosDoubleFault::errorBody(404, R"({"code":"EVENT_NOT_FOUND"})"), "failed"},
      {"403", PosDoubleFault::errorBody(403, R"({"code":"FORBIDDEN"})"), "failed"},
      {"422", PosDoubleFault::errorBody(422, R"({"code":"EVENT_ID_REQUIRED"})"), "failed"},
  };
  RealtimeTerminal t;
  const auto client = t.session->apiClient();
  const QString token =
      QString::fromStdString(awaitTask(client->createRealtimeToken())["token"].get<std::string>());
  PosRealtimeQueueProcessor::Sender sender = [client, token](qint64 id, QString key) {
    return client->ackRealtimeEvent(id, token, key);
  };
  qint64 eventId = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++eventId;
    t.service().scriptFault("POST", kAckPath, c.fault);
    const qint64 row = awaitTask(t.queue->repository().enqueueRealtimeAck(eventId));
    awaitTask(t.acks->processRealtimeAcks(sender));
    EXPECT_EQ(awaitTask(t.queue->repository().readRow(row))->status, c.rowStatus);
    if (QByteArrayView(c.rowStatus) != "pending") continue;
    t.clockShift += 6;  // past its first wait of 5 s
    awaitTask(t.acks->processRealtimeAcks(sender));
    EXPECT_EQ(awaitTask(t.queue->repository().readRow(row))->status, "succeeded");
  }
  // Each pending one was carried out once, when the service answered.
  QList<qint64> expected;
  for (qint64 id = 101; id <= 109; ++id) expected.append(id);
  EXPECT_EQ(t.service().realtimeAcks(), expected);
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

// The service recorded the acknowledgement and answered, but the terminal was killed before it
// marked the row: after the restart the acknowledgement goes once more under the same key and
// the service replays its answer; it has acknowledged the event once.
TEST(RealtimeAcks, AnAcknowledgementAnsweredJustBeforeAKillIsSentAgainUnderItsKey) {
  RealtimeTerminal t;
  t.service().pushRealtimeEvent(jsonText(callNeedingAck(42)), false);
  QProcess child;
  child.start(QStringLiteral(REALTIME_CRASH_HELPER),
              {t.home.home.path(), t.service().baseUrl(), QStringLiteral("answered")});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray out;
  ASSERT_TRUE(t.waitFor(
      [&] {
        out += child.readAllStandardOutput();
        return out.contains("answered");
      },
      15000));
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(5000));
  EXPECT_EQ(t.service().realtimeAcks(), QList<qint64>{42});
  EXPECT_EQ(t.rows("dedupe_key = 'realtime_ack:42' AND status = 'processing'"), 1);

  t.start();
  ASSERT_TRUE(t.waitFor([&] { return t.rows("status = 'succeeded'") == 1; }));
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == 42; }));
  const auto sent = t.service().requestsTo(kAckPath);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), "realtime_ack:42");
  EXPECT_EQ(sent[1].header("Idempotency-Key"), "realtime_ack:42");
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(t.service().realtimeAcks(), QList<qint64>{42});
  EXPECT_EQ(t.service().actedCount(kAckPath), 1);
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack'"), 1);
}

}  // namespace
}  // namespace pos::test
