// Item adjustments, menu availability and the continuation of a loaded order against the
// double: an adjustment whose outcome is unknown keeps its key and first token, so a void
// reduces a line once.
#include "apps/pos/features/cashier/application/cashier_item_adjustment_state.h"
#include "apps/pos/features/cashier/application/cashier_order_continuation_state.h"
#include "apps/pos/features/cashier/application/cashier_order_submission_state.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {
namespace {

// Drives a cashier controller against the service double and checks both sides of each step: what
// the ticket state shows and what the double received or now holds. All tests but the restore one
// begin with loaded(), which brings the double's unpaid order onto the ticket. From there they
// send adjustments through itemAdjustments(), or continue the order through continuation(), append
// mode and submission(). Faults are scripted for a method and path before the call they are meant
// to hit. Tests that need more permissions replace the session first and build the cashier on it
// afterwards.
const QString kAdjustPath =
    QStringLiteral("/v2/pos/orders/%1/item-adjustments").arg(PosServiceDouble::kUnpaidOrderId);

class CashierAdjustmentTest : public CashierDoubleTest {
 protected:
  // The session again, its staff member holding `permissions`.
  void signInWith(const char* permissionsJson) {
    // The old session is gone before the permissions are stored, and the new one is built
    // afterwards, so it starts from the stored list.
    session.reset();
    await(home.prefs->setString(pos_session_keys::pref("staff_permissions"),
                                QString::fromLatin1(permissionsJson)));
    PosSessionControllerOptions options = home.options();
    session = std::make_unique<PosSessionController>(options);
    session->build();
    // A fatal assertion leaves just this helper, which has to return void for it to compile; the
    // calling test carries on.
    ASSERT_TRUE(test::SessionHome::settle(*session));
  }
  // The unpaid order of table 3 on the ticket: two burgers and a lunch combo.
  CashierController& loaded() {
    CashierController& c = readyCashier();
    // Selecting the table is what loads its order; appendOrderId then ties the ticket to that
    // order.
    await(c.selectTable(*table(PosServiceDouble::kUnpaidTableId)));
    EXPECT_EQ(c.state().appendOrderId, PosServiceDouble::kUnpaidOrderId);
    return c;
  }
  // A copy of the line as the state shows it at the time of the call, so calling it again after an
  // adjustment gives the new quantity.
  TicketLine burgers() const { return cashier->state().lines[0]; }
  // Gives a fresh request each time, so a test can change single fields without affecting the next
  // one.
  OrderItemAdjustmentRequest reduceByOne() const {
    return {OrderItemAdjustmentAction::reduceQuantity,
            1,
            OrderItemAdjustmentReason::customerCancel,
            "Guest cancelled",
            false,
            std::nullopt};
  }
  QList<PosDoubleRequest> adjustments() const { return home.service.requestsTo(kAdjustPath); }
  static Json body(const PosDoubleRequest& request) {
    return Json::parse(request.body.toStdString());
  }
  // Reads the order from the double and not from the ticket. An item that is no longer active
  // counts as 0, while -1 means the order does not list it, so a voided line cannot be mistaken
  // for a wrong id.
  qint64 quantityOnService(qint64 orderItemId) const {
    const Json order =
        Json::parse(home.service.orderJson(PosServiceDouble::kUnpaidOrderId).toStdString());
    for (const auto& item : order["items"])
      if (item["id"] == orderItemId)
        return item["status"] == "active" ? item["quantity"].get<qint64>() : 0;
    return -1;
  }
};

TEST_F(CashierAdjustmentTest, ATimeoutKeepsTheKeyAndFirstTokenAndBlocksAnotherAdjustment) {
  CashierController& c = loaded();
  // The stalled request is recorded but not carried out: one adjustment is counted below while the
  // service still holds two burgers.
  home.service.scriptFault("POST", kAdjustPath, PosDoubleFault::stall());
  await(c.itemAdjustments().adjustSubmittedLine("token-1", burgers(), reduceByOne()));
  ASSERT_EQ(adjustments().size(), 1);
  // The attempt stays pending although submitting is false again, so the ticket is usable while
  // the outcome is still open.
  EXPECT_TRUE(c.itemAdjustments().attemptPending());
  EXPECT_FALSE(c.state().submitting);
  EXPECT_EQ(quantityOnService(1), 2);
  const QByteArray key = adjustments()[0].header("Idempotency-Key");
  EXPECT_TRUE(key.startsWith("pos-order-item-adjust-9001-1-"));

  // Another adjustment is refused without a request until the first is resolved.
  OrderItemAdjustmentRequest other = reduceByOne();
  // A delta of 2 makes this a different request for the same line. The token is the same as
  // before, so the refusal does not hinge on it.
  other.quantityDelta = 2;
  await(c.itemAdjustments().adjustSubmittedLine("token-1", burgers(), other));
  EXPECT_EQ(adjustments().size(), 1);
  EXPECT_EQ(c.state().submitError, text("error.network"));

  home.service.clearFaults();
  // The same reduction with a new token resumes the pending attempt: key and token-1 come from the
  // first try, and token-2 is not sent.
  await(c.itemAdjustments().adjustSubmittedLine("token-2", burgers(), reduceByOne()));
  const auto sent = adjustments();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[1].header("Idempotency-Key"), key);
  EXPECT_EQ(body(sent[1])["approval_token"], "token-1");
  EXPECT_EQ(body(sent[1])["items"][0]["order_item_id"], 1);
  EXPECT_FALSE(c.itemAdjustments().attemptPending());
  // Two requests reached the service, but the line went from 2 to 1 and not to 0.
  EXPECT_EQ(quantityOnService(1), 1);
  EXPECT_EQ(c.state().lines[0].quantity, 1);
}

// Here the service does act and then drops the answer. One POST is enough: the controller settles
// the attempt without sending it again, and both the ticket and the service show the new quantity.
TEST_F(CashierAdjustmentTest, ALostAnswerIsReconciledFromTheOrder) {
  struct Case {
    const char* name;
    qsizetype line;
    qint64 orderItemId;
    OrderItemAdjustmentAction action;
    qint64 delta;
    qint64 remaining;
  };
  // Both cases run on the same ticket, so their order matters. The first leaves one burger on its
  // line, which keeps the combo at index 1 for the second.
  const Case cases[] = {
      {"two burgers less one", 0, 1, OrderItemAdjustmentAction::reduceQuantity, 1, 1},
      {"the combo voided", 1, 2, OrderItemAdjustmentAction::voidItem, 1, 0},
  };
  CashierController& c = loaded();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Forgets the requests of the previous case, so the count of 1 below covers this pass alone.
    home.service.clearRequests();
    home.service.scriptFault("POST", kAdjustPath, PosDoubleFault::dropAfterActing());
    // Copied, because the adjustment changes the list the line comes from.
    const TicketLine line = c.state().lines[k.line];
    ASSERT_EQ(line.orderItemId, k.orderItemId);
    OrderItemAdjustmentRequest request = reduceByOne();
    request.action = k.action;
    request.quantityDelta = k.delta;
    await(c.itemAdjustments().adjustSubmittedLine(QString(), line, request));
    EXPECT_EQ(adjustments().size(), 1);
    EXPECT_FALSE(c.itemAdjustments().attemptPending());
    EXPECT_FALSE(c.state().submitting);
    EXPECT_EQ(quantityOnService(k.orderItemId), k.remaining);
    // Searched by order item id and not by index, since a voided line leaves the ticket; for the
    // combo the search must end at end().
    const auto shown =
        std::find_if(c.state().lines.begin(), c.state().lines.end(),
                     [&](const TicketLine& l) { return l.orderItemId == k.orderItemId; });
    if (k.remaining > 0) {
      ASSERT_NE(shown, c.state().lines.end());
      EXPECT_EQ(shown->quantity, k.remaining);
    } else {
      EXPECT_EQ(shown, c.state().lines.end());
    }
  }
}

TEST_F(CashierAdjustmentTest, ASoldOutMarkUpdatesTheMenuAndAnUnprintedVoidTicketIsSaid) {
  CashierController& c = loaded();
  // The item has to be on sale at first, or the check after the adjustment would prove nothing.
  ASSERT_FALSE(item(12)->isSoldOut);
  OrderItemAdjustmentRequest request = reduceByOne();
  // The sold-out mark travels in the same request as the reduction. The businessDay mode is sent
  // as "business_day", and the menu item then shows that same text.
  request.markMenuItemSoldOut = true;
  request.soldOutMode = SoldOutMode::businessDay;
  await(c.itemAdjustments().adjustSubmittedLine(QString(), burgers(), request));
  ASSERT_EQ(adjustments().size(), 1);
  EXPECT_EQ(body(adjustments()[0])["items"][0]["sold_out_mode"], "business_day");
  EXPECT_TRUE(item(12)->isSoldOut);
  EXPECT_EQ(item(12)->soldOutMode, "business_day");
  // No print dispatcher was given: the void ticket waits in the queue.
  EXPECT_EQ(c.state().submitError, text("ticket.adjust_print_queued"));
}

TEST_F(CashierAdjustmentTest, RestoringASoldOutItemPutsItBackOnSale) {
  CashierController& c = readyCashier();
  // Item 17 starts sold out and item 11 on sale, which gives one item for each path through the
  // restore.
  ASSERT_TRUE(item(17)->isSoldOut);
  await(c.itemAdjustments().restoreMenuItem(*item(11)));  // on sale: nothing is sent
  EXPECT_TRUE(home.service.requestsTo("/v2/pos/menu-items/11/availability").isEmpty());
  await(c.itemAdjustments().restoreMenuItem(*item(17)));
  const auto sent = home.service.requestsTo("/v2/pos/menu-items/17/availability");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_TRUE(sent[0].header("Idempotency-Key").startsWith("pos-menu-item-restore-17-"));
  EXPECT_FALSE(item(17)->isSoldOut);
  EXPECT_TRUE(item(17)->soldOutMode.isEmpty());
  EXPECT_FALSE(c.state().submitting);
}

TEST_F(CashierAdjustmentTest, ContinuationIsRefusedWithoutPermissionAndWhenTheOrderMoved) {
  CashierController& c = loaded();
  // The seeded staff member may only check out.
  EXPECT_FALSE(await(c.continuation().prepareOrderContinuation(OrderContinuation::append)));
  EXPECT_EQ(c.state().submitError, text("ticket.append_permission_required"));
  // The cashier goes before signInWith() replaces the session; loaded() then builds a new one on
  // it.
  cashier.reset();

  signInWith(R"(["order.add_items","order.create"])");
  CashierController& again = loaded();
  Json order = Json::parse(home.service.orderJson(PosServiceDouble::kUnpaidOrderId).toStdString());
  // Moves the order to another party on the service while the ticket still holds the party it
  // loaded. Preparing the continuation has to notice the difference.
  order["table_session_party_id"] = 99;
  ASSERT_TRUE(home.service.putOrder(QByteArray::fromStdString(order.dump())));
  EXPECT_FALSE(await(again.continuation().prepareOrderContinuation(OrderContinuation::append)));
  EXPECT_EQ(again.state().submitError, text("ticket.append_target_changed"));
  EXPECT_FALSE(again.state().submitting);
  // The refusal does not take over party 99: the ticket keeps what it had loaded.
  EXPECT_EQ(again.state().loadedTableSessionPartyId, PosServiceDouble::kUnpaidPartyId);
}

TEST_F(CashierAdjustmentTest, AppendModeIsEnteredAfterTheOrderIsReadAgainAndLeftKeepingTheOrder) {
  signInWith(R"(["order.add_items","order.create"])");
  CashierController& c = loaded();
  ASSERT_EQ(c.state().orderContinuation(), OrderContinuation::append);
  // Preparation has to succeed before append mode is entered.
  ASSERT_TRUE(await(c.continuation().prepareOrderContinuation(OrderContinuation::append)));
  c.enterAppendMode();
  EXPECT_TRUE(c.state().appendModeActive);
  c.cancelAppendMode();
  EXPECT_FALSE(c.state().appendModeActive);
  // Leaving append mode does not detach the ticket from its order.
  EXPECT_EQ(c.state().appendOrderId, PosServiceDouble::kUnpaidOrderId);
}

TEST_F(CashierAdjustmentTest, AnAppendRefusedAsPriceLockedKeepsTheUnsentLines) {
  signInWith(R"(["order.add_items","order.create"])");
  CashierController& c = loaded();
  ASSERT_TRUE(await(c.continuation().prepareOrderContinuation(OrderContinuation::append)));
  c.enterAppendMode();
  ASSERT_TRUE(c.state().appendModeActive);
  c.addConfiguredItem(*item(11), {});
  ASSERT_EQ(c.state().pendingLines().size(), 1);
  // Scripted after the line is added and before the submit it should refuse.
  home.service.scriptAppendRefusal(409, QStringLiteral("ORDER_PRICE_LOCKED"));
  await(c.submission().submitOrder(nullptr, nullptr));
  EXPECT_EQ(c.state().submitError, text("ticket.append_target_changed"));
  EXPECT_TRUE(c.state().appendModeActive);
  EXPECT_FALSE(c.state().submitting);
  // A refusal is a definite answer, so there is nothing to recover. The mode and the unsent line
  // stay, ready for another submit.
  EXPECT_FALSE(c.state().submissionRecoveryPending);
  ASSERT_EQ(c.state().pendingLines().size(), 1);
  EXPECT_EQ(c.state().pendingLines()[0].menuItemId, 11);
  EXPECT_EQ(c.state().submittedLines().size(), 2);

  // The same lines again are appended under the same key, then the order is loaded again.
  await(c.submission().submitOrder(nullptr, nullptr));
  const auto appends = home.service.requestsTo(
      QStringLiteral("/v2/pos/orders/%1/items").arg(PosServiceDouble::kUnpaidOrderId));
  ASSERT_EQ(appends.size(), 2);
  EXPECT_EQ(appends[0].header("Idempotency-Key"), appends[1].header("Idempotency-Key"));
  EXPECT_FALSE(c.state().appendModeActive);
  EXPECT_TRUE(c.state().pendingLines().isEmpty());
  // The two lines loaded at first and the appended one make three.
  EXPECT_EQ(c.state().submittedLines().size(), 3);
}

}  // namespace
}  // namespace pos::cashier_test
