// What staff do with notices: accept, reject and cancel orders, decide add-on batches, print
// confirmations, resolve waiter calls, dismiss and snooze.
#include <gtest/gtest.h>

#include "tests/apps/pos/features/realtime/application/realtime_test_support.h"

namespace pos::test {
namespace {

using nlohmann::ordered_json;

// Carries no event_id of its own; pushed() finds the notice by the id that push() returns.
ordered_json orderCreated(qint64 orderId) {
  return {{"event_type", "order.created"},
          {"payload", {{"order_id", orderId}, {"status", "submitted"}, {"order_no", "A1"}}}};
}

// batchNo goes in unchecked, so tests can pass an empty or unusable one. The table is fixed at T3,
// which the review test tells apart from the order's own T8.
ordered_json batchSubmitted(qint64 orderId, const char* batchNo) {
  return {{"event_type", "order.item_batch.submitted"},
          {"payload", {{"order_id", orderId}, {"batch_no", batchNo}, {"table_name", "T3"}}}};
}

// Rethrows to get back the concrete type and with it code() and message(). Another exception type
// turns into code "none", so the caller's comparison fails and shows both codes, rather than the
// exception escaping the test. The pointer must hold an exception, as std::rethrow_exception
// requires.
RealtimeActionFailure actionFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const RealtimeActionFailure& failure) {
    return failure;
  } catch (...) {
  }
  return RealtimeActionFailure("none", "not an action failure");
}

// GoogleTest builds a new fixture for each test, so notices, scripted faults and request counts
// start afresh in each one.
class RealtimeActions : public ::testing::Test {
 protected:
  void SetUp() override {
    t.start();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests may
    // assume a connected terminal.
    ASSERT_TRUE(t.waitConnected());
  }
  // Returns a copy taken when the notice first appears. It doesn't follow later changes, which is
  // why tests read resolved and print states again through noticeOf(). It uses EXPECT because
  // ASSERT needs a void function; the empty notice on a timeout avoids dereferencing null.
  PosRealtimeNotice pushed(const ordered_json& event) {
    const qint64 id = t.push(event);
    EXPECT_TRUE(t.waitFor([&] { return t.noticeOf(id) != nullptr; }));
    return t.noticeOf(id) ? *t.noticeOf(id) : PosRealtimeNotice{};
  }
  // Matches a substring of the path and counts POSTs alone, so order reads by GET don't disturb a
  // check that no action was sent.
  int requestsMatching(const QString& part) {
    int count = 0;
    for (const auto& request : t.service().requests())
      if (request.method == "POST" && request.path.contains(part)) ++count;
    return count;
  }
  RealtimeTerminal t;
};

TEST_F(RealtimeActions, TwoTapsSendOneRequestAndTheOrderIsBusyMeanwhile) {
  t.service().putOrder(R"({"id":9,"status":"submitted"})");
  const PosRealtimeNotice notice = pushed(orderCreated(9));
  // Both baselines are read after the push, so what the arriving event itself caused isn't counted
  // as an effect of the accept.
  const qint64 tick = t.state().refreshTick;
  const int tables = t.cashier.tableReloads;
  // The held answer keeps the first accept under way, so the second tap and the busy check both
  // fall inside it.
  t.service().scriptFault("POST", "/v2/pos/orders/9/accept", PosDoubleFault::hold());
  auto first = t.controller->acceptOrderNotice(notice);
  auto second = t.controller->acceptOrderNotice(notice);
  ASSERT_TRUE(t.waitFor([&] { return t.service().heldCount() == 1; }));
  EXPECT_TRUE(t.state().isOrderProcessing(9));
  awaitTask(std::move(second));  // returned at once, without a request
  t.service().releaseHeld();
  awaitTask(std::move(first));
  EXPECT_EQ(t.service().actedCount("/v2/pos/orders/9/accept"), 1);
  EXPECT_FALSE(t.state().isOrderProcessing(9));
  EXPECT_TRUE(t.noticeOf(notice.eventId)->resolved);
  // One step for two taps: the tap that was turned away causes no refresh of its own.
  EXPECT_EQ(t.state().refreshTick, tick + 1);
  EXPECT_EQ(t.cashier.tableReloads, tables + 1);
}

TEST_F(RealtimeActions, ANoticeWithoutTheIdsItsActionNeedsIsDismissedInstead) {
  const PosRealtimeNotice order =
      pushed({{"event_type", "order.created"}, {"payload", {{"status", "submitted"}}}});
  awaitTask(t.controller->acceptOrderNotice(order));
  EXPECT_EQ(t.noticeOf(order.eventId), nullptr);
  // The order id is valid here; the empty batch number alone is enough to have the notice
  // dismissed.
  const PosRealtimeNotice batch = pushed(batchSubmitted(5, ""));
  awaitTask(t.controller->acceptItemBatchNotice(batch));
  EXPECT_EQ(t.noticeOf(batch.eventId), nullptr);
  const PosRealtimeNotice call =
      pushed({{"event_type", "waiter_call.created"}, {"payload", {{"table_name", "T1"}}}});
  awaitTask(t.controller->resolveWaiterCallNotice(call));
  EXPECT_EQ(t.noticeOf(call.eventId), nullptr);
  // This notice was dismissed above; without an order id printing reports 0 queued jobs and
  // doesn't throw.
  EXPECT_EQ(awaitTask(t.controller->printOrderConfirmationNotice(order)), 0);
  EXPECT_EQ(requestsMatching("/v2/pos/orders/") + requestsMatching("/v2/pos/waiter-calls/"), 0);
}

TEST_F(RealtimeActions, ARejectionRefusedWith401SignsOutAndFailsWithTheServicesCode) {
  t.service().putOrder(R"({"id":9,"status":"submitted"})");
  const PosRealtimeNotice notice = pushed(orderCreated(9));
  t.service().scriptFault(
      "POST", "/v2/pos/orders/9/reject",
      PosDoubleFault::errorBody(401, R"({"code":"STAFF_SESSION_INVALID","message":"Sign in"})"));
  const auto failure = actionFailure(failureOf(t.controller->rejectOrderNotice(notice)));
  EXPECT_EQ(failure.code(), "STAFF_SESSION_INVALID");
  EXPECT_NE(t.session->state().phase, PosSessionPhase::authenticated);
  // A sound that must not come can't be polled for, so a late one gets 200 ms to show up before
  // the check.
  QTest::qWait(200);
  for (const auto& alert : t.platform.of("alert"))  // no reject sound for a refusal
    EXPECT_NE(alert.first, "realtime/alert_reject.mp3");
}

TEST_F(RealtimeActions, ARejectionPlaysTheRejectSoundEvenWithAlertSoundsOff) {
  // Switched off before the push so that the new order adds no alert: the wait below ends at the
  // first alert of any kind, which then has to be the reject sound.
  awaitTask(t.controller->setAlertSoundEnabled(false));
  t.service().putOrder(R"({"id":9,"status":"submitted"})");
  const PosRealtimeNotice notice = pushed(orderCreated(9));
  awaitTask(t.controller->rejectOrderNotice(notice));
  const auto reject = t.service().requestsTo("/v2/pos/orders/9/reject");
  ASSERT_EQ(reject.size(), 1);
  // The caller gave no reason, so the controller sends its fixed text.
  EXPECT_EQ(reject[0].body, R"({"reason":"POS rejected from notification"})");
  ASSERT_TRUE(t.waitFor([&] { return !t.platform.of("alert").isEmpty(); }));
  EXPECT_EQ(t.platform.of("alert").last().first, "realtime/alert_reject.mp3");
}

TEST_F(RealtimeActions, AConfirmationPrintThatQueuedNothingAsksTheServiceForTheRealState) {
  t.service().putOrder(R"({"id":9,"status":"submitted",
                           "order_confirmation_print":{"state":"attention_required"}})");
  const PosRealtimeNotice notice = pushed(orderCreated(9));
  // A second notice for order 9, so the loop below can show that a print updates both notices of
  // the order and not just the one tapped.
  pushed({{"event_type", "order.items_added"}, {"payload", {{"order_id", 9}}}});
  const QString path = "/v2/pos/orders/9/confirmation-prints";
  t.service().scriptFault("POST", path,
                          PosDoubleFault::answer(200, "application/json", R"({"jobs_queued":0})"));
  // Baseline for the order list: a print that queued 0 jobs must add exactly one read of it, from
  // which the notice takes attention_required.
  const int listsBefore = t.service().requestsTo("/v2/pos/orders").size();
  EXPECT_EQ(awaitTask(t.controller->printOrderConfirmationNotice(notice)), 0);
  ASSERT_TRUE(t.waitFor([&] {
    return t.noticeOf(notice.eventId)->orderConfirmationPrint.state ==
           OrderConfirmationPrintState::attentionRequired;
  }));
  EXPECT_EQ(t.service().requestsTo("/v2/pos/orders").size(), listsBefore + 1);

  t.service().scriptFault("POST", path,
                          PosDoubleFault::answer(200, "application/json", R"({"jobs_queued":2})"));
  // With jobs queued, the count is handed back and the order's notices go to pending, replacing
  // the attention_required read before.
  EXPECT_EQ(awaitTask(t.controller->printOrderConfirmationNotice(notice)), 2);
  for (const auto& n : t.state().notices)
    EXPECT_EQ(n.orderConfirmationPrint.state, OrderConfirmationPrintState::pending);

  EXPECT_EQ(awaitTask(t.controller->printPaymentConfirmationNotice(notice)), 1);
  EXPECT_EQ(t.service().requestsTo("/v2/pos/orders/9/payment-confirmation-print").size(), 1);
}

TEST_F(RealtimeActions, BatchActionsRefuseABlankReasonOrAnUnusableBatchNumberBeforeSending) {
  // The service decides only a batch it holds, still awaiting its decision.
  t.service().putOrder(R"({"id":5,"item_batches":[{"batch_no":"B1","status":"submitted"}]})");
  const PosRealtimeNotice notice = pushed(batchSubmitted(5, "B1"));
  auto failure = actionFailure(failureOf(t.controller->rejectItemBatchNotice(notice, " \t ")));
  EXPECT_EQ(failure.code(), "BAD_REQUEST");
  EXPECT_EQ(failure.message(), "A rejection reason is required");
  // The slash would split the number over two path segments, as in /item-batches/B/1/accept, so it
  // is refused before a request is built.
  const PosRealtimeNotice odd = pushed(batchSubmitted(6, "B/1"));
  failure = actionFailure(failureOf(t.controller->acceptItemBatchNotice(odd)));
  EXPECT_EQ(failure.code(), "BAD_REQUEST");
  // A refusal before sending must not leave the order marked busy, or later actions on it would be
  // blocked.
  EXPECT_FALSE(t.state().isOrderProcessing(6));
  // Has to be counted before the valid rejection below, which does send a request to such a path.
  EXPECT_EQ(requestsMatching("/item-batches/"), 0);

  // The reason is trimmed before it is sent: "  sold out " arrives as "sold out".
  awaitTask(t.controller->rejectItemBatchNotice(notice, "  sold out "));
  const auto sent = t.service().requestsTo("/v2/pos/orders/5/item-batches/B1/reject");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].body, R"({"reason":"sold out"})");
  EXPECT_TRUE(t.noticeOf(notice.eventId)->resolved);
}

TEST_F(RealtimeActions, TheBatchReviewReadsTheServicesOrder) {
  t.service().putOrder(R"({"id":5,"currency":"EUR","total_minor":2000,"table_name":"T8",
    "item_batches":[{"batch_no":"B1","status":"submitted","batch_sequence":1},
                    {"batch_no":"B2","status":"accepted"}],
    "items":[{"id":1,"add_batch_no":"B1","status":"pending_acceptance","name":"Menu","total_minor":800},
             {"id":2,"add_batch_no":"B1","status":"active","name":"Soup","parent_order_item_id":1,
              "total_minor":200}]})");
  PosRealtimeNotice notice = pushed(batchSubmitted(5, "B1"));
  const PosItemBatchReview review = awaitTask(t.controller->loadItemBatchReview(notice));
  EXPECT_EQ(review.tableName, "T3");  // the notice's table first
  // 800 for Menu plus 200 for Soup, though their statuses differ; the order's total of 2000 isn't
  // used.
  EXPECT_EQ(review.batchTotalMinor, 1000);
  // Soup names item 1 as its parent, so it sits under Menu as a child and the batch's two items
  // make one line.
  ASSERT_EQ(review.lines.size(), 1);
  EXPECT_EQ(review.lines[0].children.size(), 1);

  const PosRealtimeNotice decided = pushed(batchSubmitted(5, "B2"));
  auto failure = actionFailure(failureOf(t.controller->loadItemBatchReview(decided)));
  EXPECT_EQ(failure.code(), "ORDER_BATCH_ALREADY_DECIDED");
  // The failed review also settles the notice, since the service has already accepted B2.
  EXPECT_TRUE(t.noticeOf(decided.eventId)->resolved);
  notice.batchNo = "B7";
  EXPECT_EQ(actionFailure(failureOf(t.controller->loadItemBatchReview(notice))).code(),
            "ORDER_BATCH_NOT_FOUND");
  // The batch number is still B7, so this also shows that a missing order is reported ahead of a
  // missing batch.
  notice.orderId = 404;
  EXPECT_EQ(actionFailure(failureOf(t.controller->loadItemBatchReview(notice))).code(),
            "ORDER_NOT_FOUND");
  // Kept for last because it ends the session. The notice still names the missing order 404, yet
  // the missing session is what gets reported.
  t.session->signOut();
  EXPECT_EQ(actionFailure(failureOf(t.controller->loadItemBatchReview(notice))).code(),
            "POS_SESSION_REQUIRED");
}

TEST_F(RealtimeActions, WaiterCallsResolveHereOrElsewhereAndADismissedOneReturnsHidden) {
  const PosRealtimeNotice call =
      pushed({{"event_type", "waiter_call.created"},
              {"payload", {{"waiter_call_id", 4}, {"table_name", "T1"}}}});
  const qint64 tick = t.state().refreshTick;
  const int tables = t.cashier.tableReloads;
  awaitTask(t.controller->resolveWaiterCallNotice(call));
  EXPECT_EQ(t.service().requestsTo("/v2/pos/waiter-calls/4/resolve").size(), 1);
  EXPECT_TRUE(t.noticeOf(call.eventId)->resolved);
  EXPECT_EQ(t.state().refreshTick, tick + 1);
  // Unlike accepting an order, resolving a call moves the refresh tick but doesn't reload the
  // tables.
  EXPECT_EQ(t.cashier.tableReloads, tables);

  const PosRealtimeNotice other =
      pushed({{"event_type", "waiter_call.created"}, {"payload", {{"waiter_call_id", 6}}}});
  // Sent with push() and awaited through lastEventId, as pushed() would wait for a notice under
  // this event's own id. The earlier notice is matched by waiter_call_id 6.
  const qint64 resolvedId =
      t.push({{"event_type", "waiter_call.resolved"}, {"payload", {{"waiter_call_id", 6}}}});
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == resolvedId; }));
  EXPECT_TRUE(t.noticeOf(other.eventId)->resolved);

  const PosRealtimeNotice third =
      pushed({{"event_type", "waiter_call.created"}, {"payload", {{"waiter_call_id", 7}}}});
  t.controller->dismissNotice(third.eventId);
  EXPECT_EQ(t.noticeOf(third.eventId), nullptr);
  // Lets announcements still under way finish, so the baseline below already includes them.
  QTest::qWait(400);
  const int spoken = t.platform.of("speak").size();
  // A new event id for the same call 7: the dismissal is remembered by call, so the notice comes
  // back but stays out of the popup.
  const PosRealtimeNotice back =
      pushed({{"event_type", "waiter_call.created"}, {"payload", {{"waiter_call_id", 7}}}});
  EXPECT_TRUE(back.hiddenFromPopup);
  QTest::qWait(400);
  EXPECT_EQ(t.platform.of("speak").size(), spoken);  // not announced again

  t.controller->snoozeAllNotices();
  // Snoozing hides the notices without removing them from the list.
  for (const auto& n : t.state().notices) EXPECT_TRUE(n.hiddenFromPopup);
}

TEST_F(RealtimeActions, PrintTasksRefreshThePrintersAndCatalogueChangesReloadTheMenu) {
  const qint64 tick = t.state().refreshTick;
  // The payload is an explicit empty object because a bare {} would become JSON null in nlohmann.
  const qint64 print =
      t.push({{"event_type", "print.task.created"}, {"payload", ordered_json::object()}});
  // Waits for both conditions, so the handled event id alone doesn't let the checks below run
  // before the dispatcher's recoveries.
  ASSERT_TRUE(
      t.waitFor([&] { return t.state().lastEventId == print && t.dispatcher.recoveries >= 2; }));
  EXPECT_GE(t.health.refreshes, 2);  // before the claim, and in the claim's own refresh step
  EXPECT_EQ(t.state().refreshTick, tick + 1);
  const qint64 catalog = t.push({{"event_type", "catalog.changed"}});
  ASSERT_TRUE(t.waitFor([&] { return t.state().lastEventId == catalog; }));
  EXPECT_EQ(t.cashier.catalogReloads, 1);
  // Still the value left by the print task: a catalogue change reloads the menu without moving the
  // refresh tick.
  EXPECT_EQ(t.state().refreshTick, tick + 1);
}

}  // namespace
}  // namespace pos::test
