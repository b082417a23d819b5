/*
 * Drives a real cashier controller against an in-process service double and checks what the ticket
 * state holds after orders are loaded, settled or closed with their table. Tests seed or script
 * the double, start a controller, await one of its tasks and then read the published state, often
 * with the requests the double recorded. The order matters: a fault has to be scripted before the
 * call it should hit, and table orders are seeded before the controller reads the tables. Both
 * fixture names are aliases of one class and serve to group the tests into loaded orders and table
 * sessions.
 */
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

using CashierLoadedOrders = CashierDoubleTest;
using CashierTableSessions = CashierDoubleTest;

// A paid, served order of a party sitting at `tableId`; returns its id.
qint64 seedPaidOrder(PosServiceDouble& service, qint64 orderId, qint64 tableId,
                     const char* partyValue = nullptr, qint64* partyOut = nullptr) {
  // The session has to be open before the order is written, because the order's JSON carries the
  // ids of the session and of its first party.
  const qint64 sessionId = service.openTableSession(tableId, 2);
  const qint64 partyId = service.firstTablePartyId(sessionId);
  // The caller gets the party the double really opened, even when partyValue makes the order claim
  // something else.
  if (partyOut) *partyOut = partyId;
  // partyValue is spliced in as raw JSON, so a text value must bring its own quotes: null, 0 and
  // "abc" in quotes are possible. Without it the order names its real party.
  const std::string party = partyValue ? partyValue : std::to_string(partyId);
  // The facts agree with each other: one item of 180, an order total of 180, a paid bill over 180
  // and a succeeded payment without refunds. For orderId 9200 the order number is A9200 and the
  // bill id 9201.
  const std::string order =
      R"({"id":)" + std::to_string(orderId) + R"(,"order_no":"A)" + std::to_string(orderId) +
      R"(","status":"accepted","payment_status":"paid","order_type":"dine_in",)"
      R"("table_id":)" +
      std::to_string(tableId) + R"(,"table_session_id":)" + std::to_string(sessionId) +
      R"(,"table_session_party_id":)" + party +
      R"(,"currency":"EUR","total_minor":180,"effective_kds_required":true,)"
      R"("effective_kds_pending":false,"kds_status":"served",)"
      R"("items":[{"id":1,"status":"active","parent_order_item_id":0,"quantity":1,)"
      R"("name":"Espresso","unit_price_minor":180,"menu_id":1,"category_id":1,)"
      R"("menu_item_id":11,"total_minor":180}],)"
      R"("bill_facts":[{"id":)" +
      std::to_string(orderId + 1) +
      R"(,"status":"paid","total_minor":180,"paid_minor":180,"split_mode":""}],)"
      R"("payment_facts":[{"status":"succeeded","refund_count":0}],)"
      R"("price_lines":[],"adjustments":[]})";
  return service.seedOrder(QByteArray::fromStdString(order));
}

// Selecting a table is enough to load its order when there is one; the test compares the order,
// bill, tax and line facts in the state with those of the double.
TEST_F(CashierLoadedOrders, ATableWithOneOrderLoadsItsFactsAndBill) {
  CashierController& c = readyCashier();
  // table() looks the table up in what the controller has read, so readyCashier() has to come
  // first.
  await(c.selectTable(*table(PosServiceDouble::kUnpaidTableId)));
  const CashierState& s = c.state();
  EXPECT_EQ(s.appendOrderId, PosServiceDouble::kUnpaidOrderId);
  EXPECT_EQ(s.ticketNo, "D-031");
  EXPECT_EQ(s.selectedTableId, PosServiceDouble::kUnpaidTableId);
  EXPECT_EQ(s.selectedTableSessionId, PosServiceDouble::kUnpaidSessionId);
  // No party was selected by hand, so the selected id stays 0 while the loaded one is taken from
  // the order. Code that needs the party of a loaded order has to read the loaded id.
  EXPECT_EQ(s.selectedTableSessionPartyId, 0);
  EXPECT_EQ(s.loadedTableSessionPartyId, PosServiceDouble::kUnpaidPartyId);
  EXPECT_EQ(s.loadedOrderStatus, "accepted");
  EXPECT_EQ(s.loadedOrderPaymentStatus, "unpaid");
  EXPECT_EQ(s.loadedOrderKdsStatus, "preparing");
  EXPECT_EQ(s.loadedOrderTotalMinor, 4250);
  EXPECT_EQ(s.loadedBillId, 8001);
  EXPECT_EQ(s.loadedBillTotalMinor, 4250);
  // Prices include tax: the order and bill totals are both 4250, and the 386 of tax is not added
  // on top.
  EXPECT_EQ(s.taxPriceMode, "inclusive");
  EXPECT_EQ(s.taxMinor, 386);
  ASSERT_EQ(s.loadedOrderCharges.size(), 1);
  EXPECT_EQ(s.loadedOrderCharges[0].amountMinor, 200);
  // Burgers and the combo with its two children folded in; the voided espresso is gone.
  ASSERT_EQ(s.lines.size(), 2);
  EXPECT_TRUE(s.lines[0].isSubmittedSnapshot);
  EXPECT_EQ(s.lines[1].comboSelections.size(), 2);
  // Loading also selects the first line, so the ticket does not open without a selection.
  EXPECT_EQ(s.selectedLineId, s.lines[0].id);

  // A lifecycle refresh after the tables takes the service's new facts only.
  await(c.catalogRefresh().refreshTables());
  // These checks ask for the state again instead of using s, which was bound before the refresh
  // published anything.
  EXPECT_EQ(c.state().appendOrderId, PosServiceDouble::kUnpaidOrderId);
  EXPECT_EQ(c.state().tableRefreshError, QString());
}

// An order the double made for this terminal answers the kitchen facts the lifecycle refresh
// needs: refreshed after the tables (as after every payment) it raises no sync failure.
TEST_F(CashierLoadedOrders, AnOrderMadeHereRefreshesWithoutASyncFailure) {
  // The order comes from createTakeawayOrder() rather than from seeded JSON, so the kitchen facts
  // in its answer are the double's own.
  CashierController& c = readyCashier();
  const qint64 orderId = createTakeawayOrder();
  await(c.loadOrderIntoTicket(orderId, QString()));
  ASSERT_EQ(c.state().appendOrderId, orderId);
  await(c.catalogRefresh().refreshTables());
  EXPECT_EQ(c.state().tableRefreshError, QString());
  // An order that has not gone to the kitchen reports not_sent, which the refresh must accept as a
  // fact and not treat as missing.
  EXPECT_EQ(c.state().loadedOrderKdsStatus, "not_sent");
  EXPECT_EQ(c.state().loadedOrderPaymentStatus, "unpaid");
}

// Two ways a load ends without an order: the service refuses the id, or the load is cancelled
// while its answer is still on the way.
TEST_F(CashierLoadedOrders, AServiceErrorShowsItsTextAndALateAnswerIsDropped) {
  CashierController& c = readyCashier();
  // No order was seeded under this id. The failure has to leave a text for the cashier and no
  // half-loaded ticket.
  await(c.loadOrderIntoTicket(424242, QString()));
  EXPECT_FALSE(c.state().isLoaded());
  EXPECT_FALSE(c.state().submitError.isEmpty());

  // The hold keeps the answer back until releaseHeld(), which makes the order of cancel and answer
  // certain instead of a matter of timing.
  home.service.scriptFault("GET",
                           QStringLiteral("/v2/pos/orders/%1").arg(PosServiceDouble::kPaidOrderId),
                           PosDoubleFault::hold());
  // The task starts running at the call and is kept, not awaited, so that the test can act while
  // the request is open.
  auto late = c.loadOrderIntoTicket(PosServiceDouble::kPaidOrderId, QString());
  // Cancelling before the request has reached the service would test a load that was stopped
  // early, not an answer that comes late.
  ASSERT_TRUE(waitFor([&] { return home.service.heldCount() == 1; }));
  c.memberAndBill().cancelOrderLoad();
  home.service.releaseHeld();
  // The load is awaited to its end after the release; checking earlier would pass simply because
  // the answer had not been handled yet.
  await(std::move(late));
  EXPECT_FALSE(c.state().isLoaded());
}

// The payment status follows from paid against total: 0 of 1000 keeps the old status, 400 of 1000
// gives partially_paid, and 1200 of 1000 gives paid with the paid amount capped at 1000.
TEST_F(CashierLoadedOrders, BillFactsAfterAPayment) {
  CashierController& c = readyCashier();
  await(c.loadOrderIntoTicket(PosServiceDouble::kUnpaidOrderId, QString()));
  CashierMemberAndBillState& bill = c.memberAndBill();
  bill.updateLoadedBillFacts(5, 0, QStringLiteral("BY_AMOUNT"), 1000);
  EXPECT_EQ(c.state().loadedOrderPaymentStatus, "unpaid") << "nothing paid keeps the status";
  bill.updateLoadedBillFacts(5, 400, QStringLiteral("BY_AMOUNT"), 1000);
  EXPECT_EQ(c.state().loadedOrderPaymentStatus, "partially_paid");
  // The overpaid amount shows the cap, and the upper-case split mode comes out in lower case.
  bill.updateLoadedBillFacts(5, 1200, QStringLiteral("BY_AMOUNT"), 1000);
  EXPECT_EQ(c.state().loadedBillId, 5);
  EXPECT_EQ(c.state().loadedBillPaidMinor, 1000);
  EXPECT_EQ(c.state().loadedBillTotalMinor, 1000);
  EXPECT_EQ(c.state().loadedBillSplitMode, "by_amount");
  EXPECT_EQ(c.state().loadedOrderPaymentStatus, "paid");
  // Not in append mode, nor without a loaded order or bill.
  const std::shared_ptr<const CashierState> before = c.stateObject();
  bill.updateLoadedBillFacts(0, 10, QString(), 10);
  EXPECT_EQ(c.stateObject(), before);
}

// A settlement context ties a payment to the ticket and session it began with, so that a late
// result cannot clear a ticket the cashier has moved on to. The test changes one part at a time
// and asks whether the context still matches.
TEST_F(CashierLoadedOrders, ASettlementContextFollowsTheTicketAndTheSessionIdentity) {
  home.service.seedOrder(R"({"id":9300,"status":"accepted","payment_status":"unpaid",
      "order_type":"takeaway","currency":"EUR","total_minor":180,"kds_status":"queued",
      "items":[{"id":1,"status":"active","quantity":1,"name":"Espresso","unit_price_minor":180,
      "menu_id":1,"category_id":1,"menu_item_id":11}]})");
  CashierController& c = readyCashier();
  await(c.loadOrderIntoTicket(9300, QString()));
  ASSERT_TRUE(c.state().isLoaded());
  // A context is given for the order that is loaded, here 9300; asking for 9301 on the same state
  // yields none.
  const auto context =
      CashierSettlementTicketContext::forLoadedOrder(9300, c.currentSessionIdentity(), c.state());
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->matches(c.state(), c.currentSessionIdentity()));
  EXPECT_FALSE(
      CashierSettlementTicketContext::forLoadedOrder(9301, c.currentSessionIdentity(), c.state()));

  // A permissions-only publish is the same session.
  session->publish(session->state().copyWith({.permissions = QStringList{"order.read"}}));
  EXPECT_TRUE(context->matches(c.state(), c.currentSessionIdentity()));
  PosSessionIdentity other = c.currentSessionIdentity();
  // The staff number is part of the identity, so another person at the terminal does not inherit
  // the settlement.
  other.staffNo = QStringLiteral("9999");
  EXPECT_FALSE(context->matches(c.state(), other));

  // Equal lines in another list object are another ticket.
  const CashierState copied = c.state().copyWith({.lines = TicketLines(c.state().lines.list())});
  EXPECT_FALSE(context->matches(copied, c.currentSessionIdentity()));
  // The ticket still matches here, so the refusal comes from the order id alone. This check has to
  // precede the successful clear, which empties the ticket.
  EXPECT_FALSE(c.memberAndBill().clearTicketAfterOwnedSettlement(*context, 9301, "X"));
  // Clearing empties the ticket but keeps the order number it was given as lastOrderNo.
  EXPECT_TRUE(c.memberAndBill().clearTicketAfterOwnedSettlement(*context, 9300, "A-7"));
  EXPECT_FALSE(c.state().isLoaded());
  EXPECT_EQ(c.state().lastOrderNo, "A-7");
  EXPECT_EQ(c.state().tableName, text("ticket.no_table"));
}

// Adding a line breaks both checks: the state then has another list object, which fails matches(),
// and another set of line ids, which fails stillHoldsSubmittedDraft().
TEST_F(CashierLoadedOrders, ASubmittedDraftContextStopsMatchingAfterALineIsAdded) {
  CashierController& c = readyCashier();
  c.addConfiguredItem(*item(11), {});
  const CashierState before = c.state();
  const PosSessionIdentity identity = c.currentSessionIdentity();
  const auto context =
      CashierSettlementTicketContext::forSubmittedDraft(c.state(), identity, 77, identity, before);
  ASSERT_TRUE(context);
  c.addConfiguredItem(*item(16), {});
  EXPECT_FALSE(context->matches(c.state(), identity));
  EXPECT_FALSE(context->stillHoldsSubmittedDraft(c.state(), identity));
}

// The lines a draft submitted for settlement sent are recognised by their ids and quantities,
// also renamed into another list; a changed quantity, another session or a cleared ticket is
// not that draft.
TEST_F(CashierLoadedOrders, ASubmittedDraftIsRecognisedByItsLinesAlsoRenamed) {
  CashierController& c = readyCashier();
  // Two different items give two lines, so that one can be changed below while the other stays as
  // it was sent.
  c.addConfiguredItem(*item(11), {});
  c.addConfiguredItem(*item(16), {});
  const CashierState before = c.state();
  const PosSessionIdentity identity = c.currentSessionIdentity();
  const auto context =
      CashierSettlementTicketContext::forSubmittedDraft(c.state(), identity, 77, identity, before);
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->stillHoldsSubmittedDraft(c.state(), identity));

  QList<TicketLine> renamed;
  for (const TicketLine& line : c.state().lines)
    renamed.push_back(line.copyWith({.name = line.name + QStringLiteral(" (EN)")}));
  // Same ids and quantities in a new list: the strict matches() fails on the new list object,
  // while the draft check looks past the names and still holds.
  const CashierState relocalized = c.state().copyWith({.lines = TicketLines(renamed)});
  EXPECT_FALSE(context->matches(relocalized, identity));
  EXPECT_TRUE(context->stillHoldsSubmittedDraft(relocalized, identity));

  // The second line goes from quantity 1 to 2, with its id and the other line unchanged, so the
  // quantity alone makes the draft a different one.
  renamed[1] = renamed[1].copyWith({.quantity = 2});
  EXPECT_FALSE(context->stillHoldsSubmittedDraft(
      c.state().copyWith({.lines = TicketLines(renamed)}), identity));
  PosSessionIdentity other = identity;
  other.staffNo = QStringLiteral("9999");
  // The unchanged state is used again, so that nothing but the other staff number can cause the
  // mismatch.
  EXPECT_FALSE(context->stillHoldsSubmittedDraft(c.state(), other));
  c.memberAndBill().clearTicketAfterSettlement(QStringLiteral("A-8"));
  EXPECT_FALSE(context->stillHoldsSubmittedDraft(c.state(), identity));
}

// An unknown feature state is treated like a disabled one: selectMember() leaves the member id at
// 0 in both cases.
TEST_F(CashierLoadedOrders, AMemberIsBoundOnlyWhileTheFeatureIsEnabled) {
  for (const POSFeatureState feature :
       {POSFeatureState::enabled, POSFeatureState::disabled, POSFeatureState::unknown}) {
    // The previous controller goes first, so that two of them do not work on the same home at
    // once.
    cashier.reset();
    CashierController& c = startCashier(feature);
    // Waiting for the lock to end rules it out as the reason why a member was not bound.
    ASSERT_TRUE(waitFor([&] { return !c.state().ticketEditLocked(); }));
    c.memberAndBill().selectMember(31, "M-31", "Lena", "gold", 120, 4, "Coffee", "CF");
    EXPECT_EQ(c.state().memberId, feature == POSFeatureState::enabled ? 31 : 0);
    if (feature != POSFeatureState::enabled) continue;
    EXPECT_EQ(c.state().memberBindingSource, "pos_staff");
    EXPECT_EQ(c.state().memberCouponId, 4);
    // Clearing the member has to drop the coupon too, since the coupon was bound through that
    // member.
    c.memberAndBill().clearMember();
    EXPECT_EQ(c.state().memberId, 0);
    EXPECT_EQ(c.state().memberCouponId, 0);
  }
}

// --- Table sessions

TEST_F(CashierTableSessions, CloseEmptyClearsTheTicketOrIsRefusedWhileOrdersRemain) {
  CashierController& c = readyCashier();
  await(c.selectTable(*table(PosServiceDouble::kEmptySessionTableId)));
  ASSERT_EQ(c.state().selectedTableSessionId, PosServiceDouble::kEmptySessionId);
  await(c.closeEmptySelectedTableSession());
  // The double is asked as well as the ticket, because an emptied ticket alone would not show that
  // the session was closed.
  EXPECT_FALSE(home.service.tableSessionOpen(PosServiceDouble::kEmptySessionId));
  EXPECT_FALSE(c.state().submitting);
  EXPECT_EQ(c.state().selectedTableId, 0);
  EXPECT_EQ(c.state().tableName, text("ticket.no_table"));
  EXPECT_EQ(c.state().submitError, QString());

  await(c.selectTable(*table(PosServiceDouble::kUnpaidTableId)));
  ASSERT_EQ(c.state().selectedTableSessionId, PosServiceDouble::kUnpaidSessionId);
  await(c.closeEmptySelectedTableSession());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_EQ(c.state().submitError, text("ticket.clear_conflict"));
  // After the refusal the session is still open in the service and the ticket carries the conflict
  // text.
  EXPECT_TRUE(home.service.tableSessionOpen(PosServiceDouble::kUnpaidSessionId));

  // Without a session: nothing is sent.
  c.clearSubmitError();
  c.orderContext().setOrderType(QStringLiteral("takeaway"));
  await(c.closeEmptySelectedTableSession());
  EXPECT_EQ(c.state().submitError, text("ticket.select_table_to_clear"));
}

// A new ticket of a table's dining group that holds nothing yet may still become a take-away;
// once it holds lines it stays with the group.
TEST_F(CashierTableSessions, AnEmptyTicketOfADiningGroupMayLeaveItForTakeaway) {
  CashierController& c = readyCashier();
  TicketLine line;
  line.id = QStringLiteral("11");
  line.name = QStringLiteral("Espresso");
  line.quantity = 1;
  for (const bool withLine : {false, true}) {
    SCOPED_TRACE(withLine ? "with a line" : "empty");
    // The ticket is published straight into the state, so the test needs no table session 77 in
    // the double. The two rounds differ in their lines alone.
    CashierStateChange bound{.tableName = QStringLiteral("T5"),
                             .lines = withLine ? TicketLines({line}) : TicketLines(),
                             .orderType = QStringLiteral("dine_in"),
                             .selectedTableId = 5,
                             .selectedTableSessionId = 77,
                             .selectedTableSessionPartyId = 8};
    c.publish(c.state().copyWith(bound));
    c.orderContext().setOrderType(QStringLiteral("takeaway"));
    // The empty ticket turns to takeaway and loses table 5 and party 8; with a line the change is
    // ignored as a whole and the three fields keep their values.
    EXPECT_EQ(c.state().orderType, withLine ? "dine_in" : "takeaway");
    EXPECT_EQ(c.state().selectedTableSessionPartyId, withLine ? 8 : 0);
    EXPECT_EQ(c.state().selectedTableId, withLine ? 5 : 0);
  }
}

// A broken answer and a 401 must both reset submitting; otherwise the ticket would stay busy after
// the request is over.
TEST_F(CashierTableSessions, FailuresThatAreNoRefusalLeaveSubmittingFalse) {
  CashierController& c = readyCashier();
  await(c.selectTable(*table(PosServiceDouble::kEmptySessionTableId)));
  const QString path = QStringLiteral("/v2/pos/table-sessions/%1/close-empty")
                           .arg(PosServiceDouble::kEmptySessionId);
  home.service.scriptFault("POST", path, PosDoubleFault::malformedJson());
  await(c.closeEmptySelectedTableSession());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_FALSE(c.state().submitError.isEmpty());

  home.service.scriptFault("POST", path,
                           PosDoubleFault::errorBody(401, R"({"code":"UNAUTHORIZED"})"));
  await(c.closeEmptySelectedTableSession());
  EXPECT_FALSE(c.state().submitting);
  // The 401 does more than fail the close: it locks the session.
  EXPECT_EQ(session->state().phase, PosSessionPhase::locked);
}

// Follows the close of a paid party through a block, its success, repeated closes after a
// settlement, and an unpaid order that may not be cleared.
TEST_F(CashierTableSessions, CompleteAndCloseClosesAPaidPartyOrSaysWhyNot) {
  // Seeded before the controller starts, so that the first reading of the tables already shows
  // table 5 with its session.
  const qint64 orderId = seedPaidOrder(home.service, 9200, 5);
  CashierController& c = readyCashier();
  await(c.selectTable(*table(5)));
  ASSERT_EQ(c.state().appendOrderId, orderId);
  ASSERT_TRUE(c.state().canCompleteAndClearLoadedOrder());
  // Kept now, because the successful close below empties the ticket and with it the loaded party
  // id.
  const qint64 partyId = c.state().loadedTableSessionPartyId;

  // Blanks and capitals in the service's reason must not matter: this value still gives the text
  // for refund_pending.
  home.service.setTablePartyBlockReason(partyId, QStringLiteral(" Refund_Pending "));
  await(c.completeAndCloseLoadedOrderParty());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_EQ(c.state().submitError, text("refund.provider_pending"));
  const QList<PosDoubleRequest> sent = home.service.requestsTo(
      QStringLiteral("/v2/pos/table-parties/%1/complete-and-close").arg(partyId));
  ASSERT_EQ(sent.size(), 1);
  const Json body = Json::parse(sent[0].body.toStdString());
  EXPECT_EQ(body["trigger"], "staff_confirmed");
  EXPECT_EQ(body["reason"], "pos_staff_complete_and_clear");

  // With the block lifted the same call succeeds, which shows that the refusal left the order
  // loaded and ready for another try.
  home.service.setTablePartyBlockReason(partyId, QString());
  await(c.completeAndCloseLoadedOrderParty());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_FALSE(c.state().isLoaded());
  EXPECT_EQ(c.state().selectedTableId, 0);
  EXPECT_TRUE(table(5) && table(5)->sessionId == 0) << "the tables were read again";

  // A party closed already counts as closed, whatever the case and blanks of the outcome.
  EXPECT_TRUE(await(c.completeAndClosePaidOrderPartyAfterSettlement(orderId)));
  const QString close = QStringLiteral("/v2/pos/table-parties/%1/complete-and-close").arg(partyId);
  // An outcome of already closed wins over party_closed false. Otherwise party_closed must be a
  // real boolean: the string "true" does not count, even beside the outcome closed.
  const std::pair<const char*, bool> answers[] = {
      {R"({"outcome":" Already_CLOSED ","party_closed":false})", true},
      {R"({"outcome":"closed","party_closed":"true"})", false},
      {R"({"outcome":"blocked","party_closed":false,"block_reason":"bill_locked"})", false},
  };
  for (const auto& [answer, closes] : answers) {
    home.service.scriptFault("POST", close,
                             PosDoubleFault::answer(200, "application/json", answer));
    EXPECT_EQ(await(c.completeAndClosePaidOrderPartyAfterSettlement(orderId)), closes) << answer;
  }

  // An unpaid order is not cleared.
  await(c.selectTable(*table(PosServiceDouble::kUnpaidTableId)));
  await(c.completeAndCloseLoadedOrderParty());
  EXPECT_EQ(c.state().submitError, text("ticket.complete_clear_blocked"));
}

// The message is a pure function of language and reason, so no controller or double is started. A
// reason without its own text, such as kitchen or an empty one, gets the general one.
TEST(CashierTableClearBlock, EveryBlockReasonHasItsText) {
  const QString lang = QStringLiteral("en");
  const auto t = [&](const char* key) { return posT(lang, key); };
  const QString transfer =
      t("manual_transfer.title") + " · " + t("manual_transfer.status_reviewing");
  const QList<std::pair<QString, QString>> cases = {
      {"waiting_payment", t("ticket.complete_clear_blocked")},
      {"bill_locked", t("ticket.complete_clear_blocked")},
      {"pending_transfer_review", transfer},
      {"refund_pending", t("refund.provider_pending")},
      {"kitchen", t("ticket.complete_clear_other_blocked")},
      {"", t("ticket.complete_clear_other_blocked")},
  };
  for (const auto& [reason, expected] : cases)
    EXPECT_EQ(CashierController::tableClearBlockMessage(lang, reason), expected)
        << reason.toStdString();
}

// When the order itself names no usable party, the close takes the party of the loaded ticket, and
// without that it gives up before sending a close.
TEST_F(CashierTableSessions, ThePostpaidCloseFallsBackToTheLoadedParty) {
  CashierController& c = readyCashier();
  struct Case {
    const char* party;  // as the order says it
    bool ticketKnowsParty;
    bool closes;
  };
  // Party 0 and a text that is no number count as no party, like null. The first two rounds close
  // through the ticket's party; the last has neither source.
  const Case cases[] = {{"0", true, true}, {"\"abc\"", true, true}, {"null", false, false}};
  // A table of its own for each round, so the sessions and parties do not mix.
  const qint64 tables[] = {1, 2, 5};
  qint64 orderId = 9400;
  for (int i = 0; i < 3; ++i) {
    const Case& test = cases[i];
    qint64 partyId = 0;
    const qint64 id = seedPaidOrder(home.service, orderId++, tables[i], test.party, &partyId);
    // A snapshot of just the id and party is enough to make the ticket know the party that the
    // order's JSON hides.
    if (test.ticketKnowsParty)
      c.memberAndBill().applyLoadedOrderSnapshot(
          Json{{"id", id}, {"table_session_party_id", partyId}});
    else
      c.memberAndBill().clearTicketAfterSettlement(QString());
    // Cleared after the setup, so the count below covers the close alone: two requests when the
    // order is read and the party closed, one when it stops after reading.
    home.service.clearRequests();
    EXPECT_EQ(await(c.completeAndClosePaidOrderPartyAfterSettlement(id)), test.closes)
        << test.party;
    EXPECT_EQ(home.service.requests().size(), test.closes ? 2 : 1) << test.party;
  }
  EXPECT_FALSE(await(c.completeAndClosePaidOrderPartyAfterSettlement(0)));
  // A failed close changes nothing and says false.
  home.service.scriptFault("GET", "/v2/pos/orders/9400",
                           PosDoubleFault::errorBody(503, R"({"code":"UNAVAILABLE"})"));
  // Comparing the state objects, not their fields, shows that the failed close did not publish
  // anything.
  const std::shared_ptr<const CashierState> kept = c.stateObject();
  EXPECT_FALSE(await(c.completeAndClosePaidOrderPartyAfterSettlement(9400)));
  EXPECT_EQ(c.stateObject(), kept);
}

TEST_F(CashierTableSessions, MovingASessionReadsTheTablesAgain) {
  CashierController& c = readyCashier();
  // An empty optional means the move succeeded; a value is the text to show. The tables checked
  // next come from the new reading that follows.
  EXPECT_EQ(await(c.moveTableSession(PosServiceDouble::kEmptySessionId, 13)), std::nullopt);
  EXPECT_EQ(table(13)->sessionId, PosServiceDouble::kEmptySessionId);
  EXPECT_EQ(table(PosServiceDouble::kEmptySessionTableId)->sessionId, 0);
  // A refusal comes back as its text; a 401 too, after the sign-out was asked for.
  EXPECT_TRUE(await(c.moveTableSession(PosServiceDouble::kEmptySessionId, 3)).has_value());
  home.service.scriptFault(
      "POST",
      QStringLiteral("/v2/pos/table-sessions/%1/move-table").arg(PosServiceDouble::kEmptySessionId),
      PosDoubleFault::errorBody(401, R"({"code":"UNAUTHORIZED","message":"Signed out"})"));
  // The caller still gets the service's message although the 401 locks the session.
  EXPECT_EQ(await(c.moveTableSession(PosServiceDouble::kEmptySessionId, 1)),
            QStringLiteral("Signed out"));
  EXPECT_EQ(session->state().phase, PosSessionPhase::locked);
}

}  // namespace
}  // namespace pos::cashier_test
