// Notices rebuilt and corrected from the service's own lists: pending add-on batches, proofs
// waiting for review, and the orders behind notices that wait for acceptance.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

// Fills the service double with orders, transfers and events, starts a terminal and reads back the
// notices the controller built from them. An order made here ties its single item to its single
// batch by the batch number: id 100 gives table "T100" and item 1000. State is read only after
// waitConnected, because the first rebuild belongs to the start. Rebuilt notices carry negative
// event ids and those of pushed events carry the log's positive ones, and the lookups rely on
// that. Later changes come from a repeated pass, a pushed event or a call on the controller, so
// most checks wait for them.
QByteArray orderWithBatch(qint64 id, const char* batchNo, const char* status = "submitted") {
  return jsonText({{"id", id},
                   {"status", "accepted"},
                   {"order_no", "A" + std::to_string(id)},
                   {"table_name", "T" + std::to_string(id)},
                   {"item_batches",
                    {{{"batch_no", batchNo},
                      {"status", status},
                      {"batch_sequence", 2},
                      {"submitted_at", "2024-05-01T10:00:00Z"}}}},
                   {"items",
                    {{{"id", id * 10},
                      {"add_batch_no", batchNo},
                      {"status", "active"},
                      {"total_minor", 500}}}}});
}

// Points into the controller's own list, or is null when the order has no batch notice. Look it up
// again after anything that may change the list.
const PosRealtimeNotice* batchOf(const RealtimeTerminal& t, qint64 orderId) {
  for (const auto& n : t.state().notices)
    if (n.orderId == orderId && n.eventType == "order.item_batch.submitted") return &n;
  return nullptr;
}

TEST(RealtimeRecovery, BatchTwoOfTwoOrdersStaysApartThroughRebuildAndDecision) {
  // The default interval is a minute; 300 ms lets several passes run inside one wait.
  RealtimeTerminal t({.recoveryInterval = std::chrono::milliseconds(300)});
  // Both orders use the batch number "B2", so only the order id can keep the two notices apart.
  t.service().putOrder(orderWithBatch(100, "B2"));
  t.service().putOrder(orderWithBatch(200, "B2"));
  t.start();
  ASSERT_TRUE(t.waitConnected());
  ASSERT_TRUE(batchOf(t, 100) && batchOf(t, 200));
  // A copy, since accepting the batch changes the list the pointer leads into.
  const PosRealtimeNotice first = *batchOf(t, 100);
  EXPECT_LT(first.eventId, 0);
  EXPECT_NE(first.eventId, batchOf(t, 200)->eventId);
  EXPECT_EQ(first.priority, "high");
  EXPECT_EQ(first.tableName, "T100");
  // The order's one item carries this batch number and 500, so the batch total is 500.
  EXPECT_EQ(first.batchTotalMinor, 500);
  EXPECT_TRUE(first.requiresItemBatchDecision());
  EXPECT_EQ(t.rows("queue_type = 'realtime_ack'"), 0);  // rebuilt notices are never acknowledged

  awaitTask(t.controller->acceptItemBatchNotice(first));
  EXPECT_TRUE(batchOf(t, 100)->resolved);
  EXPECT_FALSE(batchOf(t, 200)->resolved);
  // The next passes find order 200's batch still open and order 100's decided.
  const int listed = t.service().requestsTo("/v2/pos/orders").size();
  // The count was taken after the decision, so both further requests belong to passes that could
  // undo or repeat it.
  ASSERT_TRUE(
      t.waitFor([&] { return t.service().requestsTo("/v2/pos/orders").size() >= listed + 2; }));
  EXPECT_TRUE(batchOf(t, 100)->resolved);
  EXPECT_FALSE(batchOf(t, 200)->resolved);
  // Still one notice for each order: a pass that finds a known batch again adds no second one.
  EXPECT_EQ(t.state().notices.size(), 2);
}

TEST(RealtimeRecovery, ABatchDecidedElsewhereIsResolvedByTheNextPass) {
  RealtimeTerminal t({.recoveryInterval = std::chrono::milliseconds(300)});
  t.service().putOrder(orderWithBatch(100, "B1"));
  t.start();
  ASSERT_TRUE(t.waitConnected());
  ASSERT_TRUE(batchOf(t, 100) && !batchOf(t, 100)->resolved);
  // Same order and batch, decided this time. No event is pushed, so only a repeated pass can bring
  // the news.
  t.service().putOrder(orderWithBatch(100, "B1", "accepted"));
  ASSERT_TRUE(t.waitFor([&] { return batchOf(t, 100)->resolved; }));
}

TEST(RealtimeRecovery, OrderNoticesAreCheckedAgainstTheService) {
  RealtimeTerminal t;
  t.service().putOrder(R"({"id":13,"status":"submitted",
                           "order_confirmation_print":{"state":"printed"}})");
  t.service().putOrder(R"({"id":14,"status":"accepted"})");
  // The log numbers these events 1 to 4 in push order, which is why noticeOfOrder takes 10 off the
  // order id. Order 11 is never given to the service.
  for (qint64 order : {11, 12, 13, 14}) {
    t.service().pushRealtimeEvent(
        jsonText({{"event_type", "order.created"},
                  {"payload", {{"order_id", order}, {"status", "submitted"}}}}),
        false);
  }
  auto lost = PosDoubleFault::closeWithoutAnswer();
  lost.times = -1;
  // A lost connection must not be read like a 404: it says nothing about whether the order exists.
  t.service().scriptFault("GET", "/v2/pos/orders/12", lost);
  t.start();
  ASSERT_TRUE(t.waitConnected());
  auto noticeOfOrder = [&](qint64 order) { return t.noticeOf(order - 10); };
  EXPECT_TRUE(noticeOfOrder(11)->resolved);   // 404: the order does not exist
  EXPECT_FALSE(noticeOfOrder(12)->resolved);  // no answer: left as it was
  EXPECT_FALSE(noticeOfOrder(13)->resolved);  // still submitted: its print state only
  EXPECT_EQ(noticeOfOrder(13)->orderConfirmationPrint.state, OrderConfirmationPrintState::printed);
  EXPECT_TRUE(noticeOfOrder(14)->resolved);  // accepted meanwhile
  // The printed state reached the notice without a request for order 13 by itself.
  EXPECT_EQ(t.service().requestsTo("/v2/pos/orders/13").size(), 0);
}

TEST(RealtimeRecovery, ProofsWaitingForReviewAreRebuiltAndADismissedOneComesBackHidden) {
  RealtimeTerminal t;
  // Two of the four count: the confirmed one no longer waits and id 0 names no request. The second
  // gives its number as request_id instead of id.
  t.service().setManualTransfers(R"([
    {"id":31,"status":"proof_submitted","order_id":5,"table_name":"T1","display_number":"88",
     "amount_minor":4200,"currency":"EUR","submitted_at":"2024-05-01T10:00:00Z"},
    {"request_id":32,"status":"reviewing"},
    {"id":33,"status":"confirmed"},
    {"id":0,"status":"proof_submitted"}])");
  t.start();
  ASSERT_TRUE(t.waitConnected());
  ASSERT_EQ(t.state().notices.size(), 2);
  // The event id of a rebuilt proof is its request id negated, so request 31 becomes -31.
  const PosRealtimeNotice* proof = t.noticeOf(-31);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->totalMinor, 4200);
  EXPECT_EQ(proof->orderLabel, "88");
  EXPECT_EQ(proof->createdAt, QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate));
  EXPECT_TRUE(t.noticeOf(-32));
  // The start's replay announces only the first active notice.
  ASSERT_TRUE(t.waitFor([&] { return !t.platform.of("speak").isEmpty(); }));
  // Twice the 150 ms of a default alert, so a second announcement would have been spoken by now.
  QTest::qWait(300);
  EXPECT_EQ(t.platform.of("speak").size(), 1);

  t.controller->dismissNotice(-31);
  // The key names the transfer, not the event id, and is stored per terminal. Reading is repeated
  // until the write has landed.
  ASSERT_TRUE(t.waitFor([&] {
    const auto keys =
        awaitTask(t.home.prefs->getString("pos.realtime.acknowledged_notice_keys.r1.t7"));
    return keys == QString(R"(["manual-transfer:31"])");
  }));
  // Another staff number makes a new session. The service still lists request 31, so only the
  // stored key can tell that it was dismissed.
  t.session->publish(t.session->state().copyWith({.staffNo = QString("S002")}));
  ASSERT_TRUE(t.waitConnected());
  ASSERT_TRUE(t.noticeOf(-31));
  EXPECT_TRUE(t.noticeOf(-31)->hiddenFromPopup);
}

TEST(RealtimeRecovery, AProofSuppressesItsOrderUntilTheTransferIsDecided) {
  RealtimeTerminal t;
  t.service().setManualTransfers(R"([{"id":31,"status":"proof_submitted","order_id":5,
                                      "table_name":"Terrace 2"}])");
  t.service().putOrder(R"({"id":5,"status":"submitted"})");
  t.start();
  ASSERT_TRUE(t.waitConnected());
  // Pushed once connected, so the notice arrives through the socket while the proof for order 5 is
  // already listed.
  const qint64 order = t.push(
      {{"event_type", "order.created"}, {"payload", {{"order_id", 5}, {"status", "submitted"}}}});
  ASSERT_TRUE(t.waitFor([&] { return t.noticeOf(order); }));
  EXPECT_EQ(t.noticeOf(order)->suppressedByManualTransferRequestId, 31);
  // A proof event is completed from the service's request.
  const qint64 proof = t.push({{"event_type", "payment.manual_transfer.proof_submitted"},
                               {"payload", {{"id", 31}, {"order_id", 5}}}});
  // The event itself has no table name; "Terrace 2" can only come from the service's transfer
  // list.
  ASSERT_TRUE(
      t.waitFor([&] { return t.noticeOf(proof) && t.noticeOf(proof)->tableName == "Terrace 2"; }));
  const int lists = t.service().requestsTo("/v2/pos/orders").size();
  // This event names the transfer by request_id where the proof event used id; both must lead to
  // 31.
  t.push({{"event_type", "payment.manual_transfer.confirmed"}, {"payload", {{"request_id", 31}}}});
  ASSERT_TRUE(t.waitFor([&] { return t.noticeOf(proof)->resolved; }));
  // 0 means no transfer holds the order back. The service still has it as submitted, so it becomes
  // active again.
  EXPECT_EQ(t.noticeOf(order)->suppressedByManualTransferRequestId, 0);
  EXPECT_TRUE(t.noticeOf(order)->isActive());
  // The order it names is checked again.
  ASSERT_TRUE(t.waitFor([&] { return t.service().requestsTo("/v2/pos/orders").size() > lists; }));
  // The transfer is resolved by now, yet the call still answers with its order.
  EXPECT_EQ(t.controller->resolveManualTransferNotice(31), 5);
}

}  // namespace
}  // namespace pos::test
