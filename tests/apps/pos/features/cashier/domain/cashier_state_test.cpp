/*
 * Checks CashierState, a value that is changed by calling copyWith with a CashierStateChange and
 * using the new state it returns. Much of the behaviour lies in what one change drags along: a new
 * table drops the party, new lines drop a priced preview, and the clear flags reset whole groups
 * of fields. The remaining tests build states this way and read the answers derived from them,
 * such as the visible items, the amount due, whether the ticket can be submitted or edited, and
 * the labels. Amounts are integers in minor units.
 */
#include "apps/pos/features/cashier/domain/cashier_state.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

#include <gtest/gtest.h>

#include <functional>
#include "tests/support/test_function.h"

namespace pos {
namespace {

// A line whose name is its id. With submitted set it stands for something already on the loaded
// order, while a plain line is still to be sent; the append cases put one of each on a ticket.
TicketLine stateLine(const char* id, qint64 unitPrice, bool submitted = false) {
  TicketLine l;
  l.id = QString::fromLatin1(id);
  l.name = l.id;
  l.unitPriceMinor = unitPrice;
  l.isSubmittedSnapshot = submitted;
  return l;
}

// Keeps the sums consistent: preview(300) has a subtotal of 400, a discount of 100 and a total of
// 300. The total is the number the tests look for, and the version decides in DueAmountPaths
// whether that total is used for a draft.
CashierBenefitsPreview preview(qint64 total, const char* manualVersion = "") {
  CashierBenefitsPreview p;
  p.subtotalMinor = total + 100;
  p.discountMinor = 100;
  p.totalMinor = total;
  p.taxPriceMode = QStringLiteral("inclusive");
  p.taxMinor = 7;
  p.charges = {{QStringLiteral("Service"), 50}};
  p.manualQuoteVersion = QString::fromLatin1(manualVersion);
  return p;
}

// A state loaded with order 9 at table 4, party 7.
CashierState loadedState() {
  // The party is given together with the table, since a change of table alone would reset it to 0.
  // Append mode is left off, so this order is only being viewed. Member, coupon, promotion and
  // adjustment values are there so that leaving the order can be seen to clear them.
  return CashierState::initial("en").copyWith(
      {.lines = TicketLines({stateLine("submitted-1", 500, true)}),
       .selectedTableId = 4,
       .selectedTableSessionId = 70,
       .selectedTableSessionPartyId = 7,
       .appendOrderId = 9,
       .appendOrderLabel = QStringLiteral("#9"),
       .loadedTableSessionPartyId = 7,
       .loadedOrderStatus = QStringLiteral("accepted"),
       .loadedOrderTotalMinor = 500,
       .memberId = 3,
       .memberCouponId = 4,
       .promotionCode = QStringLiteral("SPRING"),
       .loadedOrderAdjustmentIds = QList<qint64>{1},
       .selectingTableForNewTicket = true,
       .pendingMenuItemIntent = PendingMenuItemIntent{}});
}

// The total of a loaded order starts at -1, meaning unknown, so that 0 can be a real total. The
// table name starts as a translated text and not as an empty string, so it depends on the language
// passed in.
TEST(CashierStateTest, InitialState) {
  const CashierState s = CashierState::initial("fr", "USD");
  EXPECT_EQ(s.langCode, "fr");
  EXPECT_EQ(s.currency, "USD");
  EXPECT_EQ(s.tableName, posT("fr", "ticket.no_table"));
  EXPECT_EQ(CashierState::initial("en").tableName, "No table");
  EXPECT_EQ(s.billAdjustmentType, "fixed");
  EXPECT_EQ(s.orderType, "dine_in");
  EXPECT_EQ(s.guestCount, 1);
  EXPECT_EQ(s.loadedOrderTotalMinor, -1);
  EXPECT_EQ(s.catalogStatus, CatalogStatus::none);
  EXPECT_EQ(s.rightMode, CashierRightMode::menu);
  EXPECT_TRUE(s.lines.isEmpty());
  EXPECT_EQ(CashierState::initial("es").currency, "EUR");
}

TEST(CashierStateTest, CopyWithRulesAndClearFlags) {
  // Both previews are set with a valid status, because a promotion status other than valid drops
  // the new-order preview even when the same change supplies it.
  const CashierState loaded =
      loadedState().copyWith({.appendModeActive = true,
                              .promotionPreviewStatus = CashierPromotionPreviewStatus::valid,
                              .newOrderPreview = preview(300),
                              .appendPreview = preview(400),
                              .appendPreviewStatus = CashierPromotionPreviewStatus::valid});
  // Without this check the cases that expect a preview to disappear would also pass if it had
  // never been there.
  ASSERT_TRUE(loaded.appendPreview && loaded.newOrderPreview);

  // Every case starts from the same const state, so they do not build on each other and can be
  // reordered. The designated initializers name only the fields a change touches; the checks cover
  // what else moved with them.
  struct Case {
    const char* name;
    CashierStateChange change;
    pos::test::TestFunction<void(const CashierState&)> check;
  } cases[] = {
      {"a new table resets the party",
       {.selectedTableId = 5},
       [](const CashierState& s) { EXPECT_EQ(s.selectedTableSessionPartyId, 0); }},
      {"the same table keeps it",
       {.selectedTableId = 4},
       [](const CashierState& s) { EXPECT_EQ(s.selectedTableSessionPartyId, 7); }},
      {"a new order type resets it",
       {.orderType = QStringLiteral("takeaway")},
       [](const CashierState& s) { EXPECT_EQ(s.selectedTableSessionPartyId, 0); }},
      {"a given party wins",
       {.selectedTableId = 5, .selectedTableSessionPartyId = 8},
       [](const CashierState& s) { EXPECT_EQ(s.selectedTableSessionPartyId, 8); }},
      {"lines alone drop the new-order preview, and another list the append preview",
       {.lines = TicketLines()},
       [](const CashierState& s) {
         // The new-order preview was priced for the old lines and goes whenever lines come without
         // a new one. The append preview goes because the list is a different object, and its
         // status falls back to idle with it.
         EXPECT_FALSE(s.newOrderPreview);
         EXPECT_FALSE(s.appendPreview);
         EXPECT_EQ(s.appendPreviewStatus, CashierPromotionPreviewStatus::idle);
       }},
      {"lines with a preview keep the given preview",
       {.lines = TicketLines(), .newOrderPreview = preview(1)},
       [](const CashierState& s) {
         // Ends the check here when the preview is missing, before the next line dereferences it.
         ASSERT_TRUE(s.newOrderPreview);
         EXPECT_EQ(s.newOrderPreview->totalMinor, 1);
       }},
      {"append mode off drops the append preview",
       {.appendModeActive = false},
       [](const CashierState& s) { EXPECT_FALSE(s.appendPreview); }},
      {"another order drops it",
       {.appendOrderId = 10},
       [](const CashierState& s) { EXPECT_FALSE(s.appendPreview); }},
      {"the same order keeps it",
       {.appendOrderId = 9, .appendModeActive = true},
       [](const CashierState& s) { EXPECT_TRUE(s.appendPreview); }},
      {"a preview status other than valid drops the preview, even a given one",
       {.promotionPreviewStatus = CashierPromotionPreviewStatus::stale,
        .newOrderPreview = preview(1)},
       [](const CashierState& s) { EXPECT_FALSE(s.newOrderPreview); }},
      {"clearing the selection wins",
       {.selectedLineId = QStringLiteral("x"), .clearSelectedLineId = true},
       [](const CashierState& s) { EXPECT_FALSE(s.selectedLineId); }},
      {"the coupon",
       {.memberCouponName = QStringLiteral("n"), .clearMemberCoupon = true},
       [](const CashierState& s) {
         // The clear flag beats the name given in the same change. Only the coupon goes; member 3
         // stays.
         EXPECT_EQ(s.memberCouponId, 0);
         EXPECT_TRUE(s.memberCouponName.isEmpty());
         EXPECT_EQ(s.memberId, 3);
       }},
      {"the member takes the coupon with it",
       {.clearMember = true},
       [](const CashierState& s) {
         // The reverse does not hold: a coupon is tied to its member, so clearing the member
         // leaves no coupon id behind.
         EXPECT_EQ(s.memberId, 0);
         EXPECT_EQ(s.memberCouponId, 0);
       }},
      {"the promotion preview",
       {.taxMinor = 5, .clearPromotionPreview = true},
       [](const CashierState& s) {
         // The given tax of 5 loses to the flag and ends at 0. The append preview has a life of
         // its own and survives.
         EXPECT_FALSE(s.newOrderPreview);
         EXPECT_EQ(s.promotionPreviewStatus, CashierPromotionPreviewStatus::idle);
         EXPECT_EQ(s.taxMinor, 0);
         EXPECT_TRUE(s.appendPreview);
       }},
      {"given intent values are used over the clear",
       {.selectingTableForNewTicket = true, .clearOrderContextIntent = true},
       [](const CashierState& s) {
         // Here the rule is turned round: a value given in the change outlives the clear, and only
         // the intent that was not given is emptied. This allows one change to drop the old intent
         // and start a new one.
         EXPECT_TRUE(s.selectingTableForNewTicket);
         EXPECT_FALSE(s.pendingMenuItemIntent);
       }},
      {"leaving the loaded order",
       {.selectingTableForNewTicket = true,
        .pendingMenuItemIntent = PendingMenuItemIntent{},
        .clearAppendTarget = true},
       [](const CashierState& s) {
         // Leaving the order is the widest reset. It ends append mode, forgets the order's total,
         // adjustments, member and promotion, and, unlike the case above, also clears the intent
         // values given in the same change.
         EXPECT_EQ(s.appendOrderId, 0);
         EXPECT_FALSE(s.appendModeActive);
         EXPECT_EQ(s.loadedOrderTotalMinor, -1);
         EXPECT_TRUE(s.loadedOrderAdjustmentIds.isEmpty());
         EXPECT_EQ(s.selectedTableSessionPartyId, 0);
         EXPECT_EQ(s.selectedTableId, 4);  // the table stays
         EXPECT_EQ(s.memberId, 0);
         EXPECT_TRUE(s.promotionCode.isEmpty());
         EXPECT_FALSE(s.newOrderPreview);
         EXPECT_FALSE(s.appendPreview);
         // Both were supplied in the change, so these two checks show that clearAppendTarget
         // outranks them.
         EXPECT_FALSE(s.selectingTableForNewTicket);
         EXPECT_FALSE(s.pendingMenuItemIntent);
         // The submitted line is still on the ticket: a caller that wants an empty one has to pass
         // new lines as well.
         EXPECT_EQ(s.lines.size(), 1);
       }},
      {"leaving it with a party given",
       {.selectedTableSessionPartyId = 7, .clearAppendTarget = true},
       [](const CashierState& s) { EXPECT_EQ(s.selectedTableSessionPartyId, 7); }},
  };
  // The name of the case goes into the trace, as the checks inside the lambdas do not say which
  // change they belong to.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(loaded.copyWith(c.change));
  }
  // The same list object again is not "another list".
  const CashierState same = loaded.copyWith({.lines = loaded.lines});
  EXPECT_TRUE(same.appendPreview);
  // Passing lines without a preview is enough to drop this one, even when they are the very same
  // list.
  EXPECT_FALSE(same.newOrderPreview);
  EXPECT_TRUE(same.lines.isSameList(loaded.lines));
  // Two empty lists hold equal content but are separate objects, so identity and not equality
  // decides.
  EXPECT_FALSE(TicketLines().isSameList(TicketLines()));
}

// Looks at the selected line first, then at the filters over menu items and tables. The filters
// are set through copyWith on one base state, so each expectation shows a single filter or a named
// pair.
TEST(CashierStateTest, SelectionAndVisibleLists) {
  CashierState s = CashierState::initial("en").copyWith(
      {.lines = TicketLines({stateLine("a", 1), stateLine("b", 2)})});
  // With nothing selected, or with an id that is no longer on the ticket, the first line is taken.
  // Only an empty ticket gives a null pointer, which callers have to expect.
  EXPECT_EQ(s.selectedLine()->id, "a");
  EXPECT_EQ(s.copyWith({.selectedLineId = QStringLiteral("b")}).selectedLine()->id, "b");
  EXPECT_EQ(s.copyWith({.selectedLineId = QStringLiteral("gone")}).selectedLine()->id, "a");
  EXPECT_EQ(CashierState::initial("en").selectedLine(), nullptr);

  MenuItem beef;
  beef.id = QStringLiteral("m1");
  beef.categoryKey = QStringLiteral("hot");
  beef.name = QStringLiteral("Beef RICE");
  // Copies beef and then overwrites id, category, name and search code, so the two items differ
  // just in the fields that the filters read.
  MenuItem tea = beef;
  tea.id = QStringLiteral("m6");
  tea.categoryKey = QStringLiteral("drink");
  tea.name = QStringLiteral("Tea");
  tea.searchCode = QStringLiteral("NC");
  DiningTable t1;
  t1.key = QStringLiteral("t1");
  t1.name = QStringLiteral("Mesa 1");
  t1.areaName = QStringLiteral("Terraza");
  DiningTable t2 = t1;
  t2.key = QStringLiteral("t22");
  t2.name = QStringLiteral("Bar");
  t2.areaName = QStringLiteral("Sala");
  s = s.copyWith({.items = QList{beef, tea}, .tables = QList{t1, t2}});

  // Joins the ids in the order returned, so the comparison checks the order as well as the
  // membership.
  const auto ids = [](const QList<MenuItem>& items) {
    QStringList out;
    for (const MenuItem& i : items) out << i.id;
    return out.join(',');
  };
  // "__all__" is a reserved key that switches the category filter off.
  EXPECT_EQ(ids(s.copyWith({.selectedCategoryId = QStringLiteral("__all__")}).visibleItems()),
            "m1,m6");
  EXPECT_EQ(ids(s.copyWith({.selectedCategoryId = QStringLiteral("hot")}).visibleItems()), "m1");
  // The query is trimmed and matched without regard to case: "  rice " finds "Beef RICE".
  EXPECT_EQ(ids(s.copyWith({.selectedCategoryId = QStringLiteral("__all__"),
                            .menuSearchQuery = QStringLiteral("  rice ")})
                    .visibleItems()),
            "m1");
  // "nc" does not occur in the name "Tea"; the item is found through its search code "NC".
  EXPECT_EQ(ids(s.copyWith({.selectedCategoryId = QStringLiteral("__all__"),
                            .menuSearchQuery = QStringLiteral("nc")})
                    .visibleItems()),
            "m6");
  const auto tableNames = [](const QList<DiningTable>& tables) {
    QStringList out;
    for (const DiningTable& t : tables) out << t.name;
    return out.join(',');
  };
  EXPECT_EQ(tableNames(s.visibleTables()), "Mesa 1,Bar");
  // The area filter ignores the blanks around the name.
  EXPECT_EQ(tableNames(s.copyWith({.tableAreaFilter = QStringLiteral(" Sala ")}).visibleTables()),
            "Bar");
  // A table search looks at more than the name: "T22" matches the key t22, and "terr" below
  // matches the area Terraza.
  EXPECT_EQ(tableNames(s.copyWith({.tableSearchQuery = QStringLiteral("T22")}).visibleTables()),
            "Bar");
  EXPECT_EQ(tableNames(s.copyWith({.tableSearchQuery = QStringLiteral("terr")}).visibleTables()),
            "Mesa 1");
}

// The amount due comes from different sources depending on the state: a draft adds up its lines, a
// trusted preview supplies its own total, and a viewed order uses its bill, its stored total or,
// failing both, its lines and charges.
TEST(CashierStateTest, DueAmountPaths) {
  TicketLine discounted = stateLine("a", 1000);
  discounted.discountMinor = 100;
  // The base for the draft cases is 1000 - 100 + 500 = 1400, so a result of 1400 means that the
  // extra value in the case was ignored.
  const CashierState draft = CashierState::initial("en").copyWith(
      {.lines = TicketLines({discounted, stateLine("b", 500)})});
  // The stored total of this order is 500 and its payment status is not set.
  const CashierState viewed = loadedState();

  struct Case {
    const char* name;
    CashierState state;
    // From 1400, an adjustment of 200 leaves 1200, a valid discount of 300 leaves 1100 and
    // exclusive tax of 90 makes 1490, while 5000 off stops at 0. A bill of 800 with 300 paid
    // leaves 500 even though the order says paid, and 900 paid leaves 0 rather than -100. With the
    // total unknown, the line of 500 and the charge of 40 make 540.
    qint64 due;
  } cases[] = {
      {"the lines, less the bill adjustment", draft.copyWith({.billAdjustmentMinor = 200}), 1200},
      {"a valid promotion discount",
       draft.copyWith({.promotionPreviewStatus = CashierPromotionPreviewStatus::valid,
                       .promotionPreviewDiscountMinor = 300}),
       1100},
      {"a stale one does not count",
       draft.copyWith({.promotionPreviewStatus = CashierPromotionPreviewStatus::stale,
                       .promotionPreviewDiscountMinor = 300}),
       1400},
      {"exclusive tax on top",
       draft.copyWith({.taxPriceMode = QStringLiteral("exclusive"), .taxMinor = 90}), 1490},
      {"inclusive tax is information",
       draft.copyWith({.taxPriceMode = QStringLiteral("inclusive"), .taxMinor = 90}), 1400},
      {"never below 0", draft.copyWith({.billAdjustmentMinor = 5000}), 0},
      {"a manual-v1 preview counts with manual benefits",
       draft.copyWith({.promotionPreviewStatus = CashierPromotionPreviewStatus::valid,
                       .newOrderPreview = preview(999, "manual-v1")}),
       999},
      {"another preview does not",
       draft.copyWith({.promotionPreviewStatus = CashierPromotionPreviewStatus::valid,
                       .newOrderPreview = preview(999)}),
       1400},
      {"the append preview",
       viewed
           .copyWith(
               {.lines = TicketLines({stateLine("submitted-1", 500, true), stateLine("n", 300)}),
                .appendModeActive = true})
           .copyWith({.appendPreview = preview(777),
                      .appendPreviewStatus = CashierPromotionPreviewStatus::valid}),
       777},
      {"a viewed order's total", viewed, 500},
      {"a viewed paid order", viewed.copyWith({.loadedOrderPaymentStatus = QStringLiteral("paid")}),
       0},
      {"a loaded bill's remainder wins over paid",
       viewed.copyWith({.loadedOrderPaymentStatus = QStringLiteral("paid"),
                        .loadedBillId = 3,
                        .loadedBillTotalMinor = 800,
                        .loadedBillPaidMinor = 300}),
       500},
      {"an overpaid bill",
       viewed.copyWith(
           {.loadedBillId = 3, .loadedBillTotalMinor = 800, .loadedBillPaidMinor = 900}),
       0},
      {"a viewed order of unknown total, from its lines and charges",
       viewed.copyWith({.loadedOrderTotalMinor = -1,
                        .loadedOrderCharges = QList<LoadedOrderCharge>{{"Service", 40}}}),
       540},
  };
  // In the append case the preview is set by a second copyWith, after the new line list is in
  // place, because a change of list drops the preview held for the old one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.state.dueMinor(), c.due);
  }
  // The subtotal is taken before discounts, 1000 + 500, and the billable amount after the line
  // discount of 100.
  EXPECT_EQ(draft.subtotalMinor(), 1500);
  EXPECT_EQ(draft.lineDiscountMinor(), 100);
  EXPECT_EQ(draft.ticketDiscountMinor(), 100);
  EXPECT_EQ(draft.billableMinor(), 1400);
}

// Keeps apart two questions that are easy to mix up, whether the ticket can be sent and whether it
// can still be edited, and then checks what may follow an order that is already loaded.
TEST(CashierStateTest, SubmitAndLockPredicates) {
  // The smallest draft that can be sent: one new line and a ready catalogue. No table is chosen
  // although the order type is dine_in, so canSubmit does not stand for a table check; needsTable
  // answers that.
  const CashierState ready = CashierState::initial("en").copyWith(
      {.lines = TicketLines({stateLine("a", 100)}), .catalogStatus = CatalogStatus::ready});
  // loadedState carries a promotion code that was never validated, and such a code blocks
  // submitting in the draft case below. It is emptied here so that only the append rules decide.
  const CashierState appending = loadedState().copyWith(
      {.lines = TicketLines({stateLine("submitted-1", 500, true), stateLine("n", 300)}),
       .catalogStatus = CatalogStatus::ready,
       .appendModeActive = true,
       .promotionCode = QString()});
  struct Case {
    const char* name;
    CashierState state;
    // Neither flag follows from the other. A loading catalogue stops submitting but leaves the
    // ticket editable, whereas a pending recovery locks the ticket and still lets it be submitted,
    // whatever the catalogue and the code say.
    bool canSubmit;
    bool locked;
  } cases[] = {
      {"a ready draft", ready, true, false},
      {"no pending line",
       CashierState::initial("en").copyWith({.catalogStatus = CatalogStatus::ready}), false, false},
      {"submitting", ready.copyWith({.submitting = true}), false, true},
      {"catalogue still loading", ready.copyWith({.catalogStatus = CatalogStatus::loading}), false,
       false},
      {"a recovery submits whatever the catalogue and code",
       ready.copyWith({.catalogStatus = CatalogStatus::loading,
                       .submissionRecoveryPending = true,
                       .promotionCode = QStringLiteral("X")}),
       true, true},
      {"an unchecked promotion code", ready.copyWith({.promotionCode = QStringLiteral("X")}), false,
       false},
      {"a validated one",
       ready.copyWith({.promotionCode = QStringLiteral("X"),
                       .promotionPreviewStatus = CashierPromotionPreviewStatus::valid}),
       true, false},
      {"facts being read", ready.copyWith({.loadedOrderFactsPending = true}), false, true},
      {"a benefit recovery", ready.copyWith({.loadedMembershipRecoveryPending = true}), false,
       true},
      {"appending to an order that allows it", appending, true, false},
      {"appending to one that no longer does",
       appending.copyWith({.loadedOrderStatus = QStringLiteral("completed")}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.state.canSubmit(), c.canSubmit);
    EXPECT_EQ(c.state.ticketEditLocked(), c.locked);
  }

  // Viewed but not in append mode: the order is accepted and nothing is paid, so more can be added
  // to it or it can be settled.
  const CashierState viewed = loadedState();
  EXPECT_TRUE(viewed.isViewingExistingOrder());
  EXPECT_EQ(viewed.orderContinuation(), OrderContinuation::append);
  EXPECT_TRUE(viewed.canAppendLoadedOrder());
  EXPECT_TRUE(viewed.shouldSettleExistingOrder());
  // A first payment fixes the price, so no line may be added to this order any more.
  const CashierState partPaid =
      viewed.copyWith({.loadedOrderPaymentStatus = QStringLiteral("partially_paid")});
  EXPECT_TRUE(partPaid.loadedOrderPriceLocked());
  EXPECT_FALSE(partPaid.canAppendLoadedOrder());
  // Money on the order leaves only a new ticket for the open party.
  EXPECT_EQ(partPaid.orderContinuation(), OrderContinuation::newSameTable);
  // The paid amount is 0 here, which shows that a split by item is enough on its own to rule out
  // appending.
  EXPECT_EQ(
      viewed.copyWith({.loadedBillSplitMode = QStringLiteral("by_item"), .loadedBillPaidMinor = 0})
          .orderContinuation(),
      OrderContinuation::newSameTable);
  // Neither an order nor a table is there to continue from.
  EXPECT_EQ(CashierState::initial("en").orderContinuation(), OrderContinuation::blocked);
  EXPECT_TRUE(CashierState::initial("en").needsTable());
  EXPECT_FALSE(ready.copyWith({.orderType = QStringLiteral("takeaway")}).needsTable());
  // A takeaway draft can be paid straight away, while the next check shows that a draft at a table
  // has to be submitted as an order before checkout.
  EXPECT_TRUE(ready.copyWith({.orderType = QStringLiteral("takeaway")}).canQuickSettleDraft());
  EXPECT_TRUE(ready.copyWith({.selectedTableId = 3}).mustSubmitDineInBeforeCheckout());
}

TEST(CashierStateTest, BenefitCountAndLabels) {
  TicketLine gift = stateLine("g", 100);
  gift.isGift = true;
  TicketLine discounted = stateLine("d", 100);
  discounted.discountMinor = 10;
  const CashierState s = CashierState::initial("en").copyWith(
      {.lines = TicketLines({gift, discounted, stateLine("p", 100)}),
       .billAdjustmentMinor = 5,
       .memberCouponId = 2,
       .promotionPreviewCount = 2});
  // One gift, one discounted line, one bill adjustment, one coupon and two promotions make 6; the
  // plain line "p" adds nothing. Once the preview is valid the count is 5, so the same fields
  // count differently by status.
  EXPECT_EQ(s.benefitCount(), 6);
  EXPECT_EQ(
      s.copyWith({.promotionPreviewStatus = CashierPromotionPreviewStatus::valid}).benefitCount(),
      5);
  // A code that has not been validated yet already counts as a benefit.
  EXPECT_TRUE(
      CashierState::initial("en").copyWith({.promotionCode = QStringLiteral("A")}).hasBenefits());

  // The member label is the trimmed name or else the number, shortened past 12 code points: 13
  // digits leave the last 8, and with an emoji at the end 7 digits and the emoji remain. The
  // coupon label joins name and code, but shows one of them alone when the other is blank or both
  // are the same.
  struct Label {
    const char* name;
    const char* number;
    const char* coupon;
    const char* code;
    const char* memberLabel;
    const char* couponLabel;
  } labels[] = {
      {" Ana ", "123", "Welcome", "WELCOME", "Ana", "Welcome · WELCOME"},
      {"", " 1234567890123 ", "Same", "Same", "…67890123", "Same"},
      {"", "123456789012", "", " C1 ", "123456789012", "C1"},
      {"", "1234567890123😀", "Only", "", "…7890123😀", "Only"},
  };
  for (const Label& l : labels) {
    SCOPED_TRACE(l.number);
    const CashierState m =
        CashierState::initial("en").copyWith({.memberNo = QString::fromUtf8(l.number),
                                              .memberName = QString::fromUtf8(l.name),
                                              .memberCouponName = QString::fromUtf8(l.coupon),
                                              .memberCouponCode = QString::fromUtf8(l.code)});
    EXPECT_EQ(m.memberDisplayLabel(), QString::fromUtf8(l.memberLabel));
    EXPECT_EQ(m.memberCouponDisplayLabel(), QString::fromUtf8(l.couponLabel));
  }
}

}  // namespace
}  // namespace pos
