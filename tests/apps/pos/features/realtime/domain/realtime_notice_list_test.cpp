/*
 * Checks the rules for the list of realtime notices: adding, replacing, suppressing, resolving and
 * snoozing. The list runs newest first, and the functions hand back their result, so a test must
 * assign it before the next step. Which notices concern the same matter decides what a new one
 * replaces; the same idea gives the keys by which dismissed notices are remembered. Those keys and
 * their stored JSON form are covered at the end.
 */
#include <gtest/gtest.h>

#include "apps/pos/features/realtime/domain/pos_realtime_notice_list.h"
#include "apps/pos/features/realtime/domain/pos_realtime_state.h"

namespace pos {
namespace {

PosRealtimeNotice notice(qint64 eventId, const char* type, qint64 orderId = 0) {
  PosRealtimeNotice n;
  n.eventId = eventId;
  n.eventType = type;
  n.orderId = orderId;
  return n;
}
// The submitted status is what makes an order notice wait for acceptance and so count as active.
PosRealtimeNotice listOrderNotice(qint64 eventId, qint64 orderId) {
  PosRealtimeNotice n = notice(eventId, "order.created", orderId);
  n.orderStatus = "submitted";
  return n;
}
PosRealtimeNotice listBatchNotice(qint64 eventId, qint64 orderId, const char* batchNo) {
  PosRealtimeNotice n = notice(eventId, "order.item_batch.submitted", orderId);
  n.batchNo = batchNo;
  n.batchStatus = "submitted";
  return n;
}
// The order id links the proof to the order notices it suppresses; the request id is what later
// lifts that suppression.
PosRealtimeNotice transferNotice(qint64 eventId, qint64 requestId, qint64 orderId) {
  PosRealtimeNotice n = notice(eventId, "payment.manual_transfer.proof_submitted", orderId);
  n.manualTransferRequestId = requestId;
  return n;
}
// Reduces a list to its event ids, so one comparison covers both content and order.
QList<qint64> ids(const QList<PosRealtimeNotice>& list) {
  QList<qint64> out;
  for (const auto& n : list) out.append(n.eventId);
  return out;
}

// The matter is the kind of notice plus its subject, so an order notice and an items-added notice
// of order 5 live side by side. The last argument of posPushNotice tells whether the matter was
// dismissed before.
TEST(RealtimeNoticeList, ANewNoticeReplacesItsMatterAndKeepsTheRest) {
  QList<PosRealtimeNotice> list;
  list = posPushNotice(list, listOrderNotice(1, 5), false).notices;
  list = posPushNotice(list, notice(2, "order.items_added", 5), false).notices;
  const auto again = posPushNotice(list, listOrderNotice(3, 5), false);
  // The second order notice of order 5 replaces the first; the items-added one stays.
  EXPECT_EQ(ids(again.notices), (QList<qint64>{3, 2}));
  EXPECT_TRUE(again.announce);  // a later event of the order, not the same one again

  PosRealtimeNotice call = notice(4, "waiter_call.created");
  // Both calls carry id 8 and differ only in event id, so the second counts as the same call and
  // takes the place of the first.
  call.waiterCallId = 8;
  list = posPushNotice(again.notices, call, false).notices;
  PosRealtimeNotice sameCall = notice(5, "waiter_call.created");
  sameCall.waiterCallId = 8;
  const auto replaced = posPushNotice(list, sameCall, true);
  EXPECT_EQ(ids(replaced.notices), (QList<qint64>{5, 3, 2}));
  EXPECT_TRUE(replaced.notices.first().hiddenFromPopup);  // dismissed before: back hidden
  EXPECT_FALSE(replaced.announce);

  // A resolved notice is replaced alike, and a new matter is announced.
  QList<PosRealtimeNotice> done{listOrderNotice(6, 9).withResolved(true)};
  const auto fresh = posPushNotice(done, listOrderNotice(7, 9), false);
  EXPECT_EQ(ids(fresh.notices), (QList<qint64>{7}));
  EXPECT_TRUE(fresh.announce);
}

TEST(RealtimeNoticeList, KeepsTheNewestFifty) {
  QList<PosRealtimeNotice> list;
  // These notices have no order id, so each is a matter of its own and none replaces another. That
  // is what lets the list fill up to its limit; event 51 then pushes out event 1.
  for (qint64 id = 1; id <= 50; ++id)
    list = posPushNotice(list, notice(id, "order.items_added"), false).notices;
  list = posPushNotice(list, notice(51, "order.items_added"), false).notices;
  ASSERT_EQ(list.size(), kPosRealtimeMaxNotices);
  EXPECT_EQ(list.first().eventId, 51);
  EXPECT_EQ(list.last().eventId, 2);
}

// Batch numbers repeat between orders, so B2 of order 100 and B2 of order 200 must stay separate
// when added, when resolved and in their keys.
TEST(RealtimeNoticeList, BatchesCountWithinTheirOrder) {
  QList<PosRealtimeNotice> list;
  list = posPushNotice(list, listBatchNotice(-10, 100, "B2"), false).notices;
  const auto second = posPushNotice(list, listBatchNotice(-11, 200, "B2"), false);
  EXPECT_EQ(ids(second.notices), (QList<qint64>{-11, -10}));
  EXPECT_TRUE(second.announce);
  const auto resolved = posResolveItemBatchNotices(second.notices, 100, "B2");
  // An assertion that stops the test, since the lines below dereference the optional. It is empty
  // when no notice changed, which lets a caller skip needless work.
  ASSERT_TRUE(resolved);
  EXPECT_TRUE((*resolved)[1].resolved);
  EXPECT_FALSE((*resolved)[0].resolved);
  EXPECT_FALSE(posResolveItemBatchNotices(*resolved, 100, "B2"));  // nothing left to change
  // An empty batch number resolves nothing, even for an order that has a batch notice.
  EXPECT_FALSE(posResolveItemBatchNotices(*resolved, 100, ""));
  EXPECT_NE(posNoticeAcknowledgementKey(listBatchNotice(1, 100, "B2")),
            posNoticeAcknowledgementKey(listBatchNotice(1, 200, "B2")));
}

// While a proof is being checked, the order's own notice must not ask for action. It stays in the
// list but is inactive, marked with the request that holds it back.
TEST(RealtimeNoticeList, AProofUnderReviewSuppressesItsOrderUntilTheTransferIsResolved) {
  QList<PosRealtimeNotice> list{listOrderNotice(1, 5)};
  list = posPushNotice(list, transferNotice(2, 31, 5), false).notices;
  EXPECT_EQ(list[1].suppressedByManualTransferRequestId, 31);
  EXPECT_FALSE(list[1].isActive());
  // A later order notice of that order arrives suppressed, even when it was dismissed before.
  list = posPushNotice(list, listOrderNotice(3, 5), true).notices;
  EXPECT_EQ(list[0].suppressedByManualTransferRequestId, 31);
  EXPECT_FALSE(list[0].hiddenFromPopup);

  // The order id is passed as 0, as when the caller does not know it. It has to be found through
  // request 31, or the order notice would stay suppressed with no proof left to review.
  const auto resolution = posResolveTransferNotices(list, 31, 0);
  EXPECT_EQ(resolution.orderId, 5);  // taken from the transfer notice
  EXPECT_EQ(resolution.notices[0].suppressedByManualTransferRequestId, 0);
  EXPECT_TRUE(resolution.notices[0].isActive());
  EXPECT_TRUE(resolution.notices[1].resolved);
  EXPECT_TRUE(resolution.notices[1].hiddenFromPopup);
}

// Resolving order 5 leaves its items-added notice alone, but the print state goes to both notices
// of that order, as it describes the order and not one notice.
TEST(RealtimeNoticeList, ResolvingTouchesOnlyItsMatter) {
  PosRealtimeNotice call = notice(3, "waiter_call.created");
  call.waiterCallId = 8;
  const QList<PosRealtimeNotice> list{listOrderNotice(1, 5), notice(2, "order.items_added", 5),
                                      call};
  const auto orders = posResolveOrderNotices(list, 5);
  EXPECT_TRUE(orders[0].resolved && orders[0].hiddenFromPopup);
  EXPECT_FALSE(orders[1].resolved);
  const auto calls = posResolveWaiterCallNotices(list, 8);
  EXPECT_TRUE(calls[2].resolved);
  const OrderConfirmationPrintSummary pending{OrderConfirmationPrintState::pending, {}, {}};
  const auto printed = posWithOrderConfirmationPrint(list, 5, pending);
  EXPECT_EQ(printed[0].orderConfirmationPrint, pending);
  EXPECT_EQ(printed[1].orderConfirmationPrint, pending);
  EXPECT_EQ(printed[2].orderConfirmationPrint, OrderConfirmationPrintSummary{});
  EXPECT_EQ(ids(posWithoutEvent(list, 2)), (QList<qint64>{1, 3}));
  // Snoozing hides notices from the popup without removing or resolving them.
  const auto snoozed = posSnoozed(list, std::nullopt);
  EXPECT_TRUE(snoozed[0].hiddenFromPopup && snoozed[2].hiddenFromPopup);
  EXPECT_EQ(snoozed.size(), 3);
}

TEST(RealtimeAcknowledgedKeys, NamesTheMatterAndKeepsTheNewestHundred) {
  PosRealtimeNotice call = notice(-4, "waiter_call.created");
  call.waiterCallId = 8;
  // The most specific subject names the key: a transfer uses its request id although it also has
  // an order. The event id serves only where the items-added notice has no order to name.
  const std::pair<PosRealtimeNotice, const char*> keys[] = {
      {transferNotice(-31, 31, 5), "manual-transfer:31"},
      {call, "waiter-call:8"},
      {listBatchNotice(9, 5, "B1"), "item-batch:5:B1"},
      {notice(-7, "order.items_added"), "order.items_added:event:-7"},
      {listOrderNotice(9, 5), "order.created:order:5"},
  };
  for (const auto& [n, key] : keys) EXPECT_EQ(posNoticeAcknowledgementKey(n), key);

  QStringList remembered;
  // The 101st key pushes out the oldest, "1". Remembering "50" again moves it to the end without
  // growing the list, so a recently used key is dropped later.
  for (int i = 1; i <= 101; ++i) remembered = posRememberNoticeKey(remembered, QString::number(i));
  EXPECT_EQ(remembered.size(), kPosRealtimeMaxAcknowledgedKeys);
  EXPECT_EQ(remembered.first(), "2");
  remembered = posRememberNoticeKey(remembered, "50");
  EXPECT_EQ(remembered.last(), "50");
  EXPECT_EQ(remembered.size(), kPosRealtimeMaxAcknowledgedKeys);

  EXPECT_EQ(posDecodeAcknowledgedNoticeKeys(posEncodeAcknowledgedNoticeKeys({"a", "b"})),
            (QStringList{"a", "b"}));
  // Stored text that is absent, blank, broken or not an array gives an empty list instead of an
  // error. Within an array, entries are trimmed, and blanks, non-text values and duplicates are
  // skipped, so " a " and "a" become one key.
  const std::pair<std::optional<QString>, QStringList> decoded[] = {
      {std::nullopt, {}},
      {"  ", {}},
      {"{\"a\":1}", {}},
      {"not json", {}},
      {R"([" a ", "", 3, "a", "b"])", {"a", "b"}},
  };
  for (const auto& [text, expected] : decoded)
    EXPECT_EQ(posDecodeAcknowledgedNoticeKeys(text), expected)
        << text.value_or("none").toStdString();
  EXPECT_EQ(posRealtimeScopedKey("pos.realtime.last_event_id", 3, 7),
            "pos.realtime.last_event_id.r3.t7");
  // With one id at 0 the whole suffix is dropped, not just its half.
  EXPECT_EQ(posRealtimeScopedKey("pos.realtime.last_event_id", 3, 0), "pos.realtime.last_event_id");
}

}  // namespace
}  // namespace pos
