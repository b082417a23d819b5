/*
 * Checks how the JSON of a stored order becomes what the cashier works with: ticket lines, the
 * bill still to be paid, the order's context, its extra charges and the lock on adding items. The
 * readers are independent and each takes the whole order; benefit facts are handed to the line
 * reader from outside. The lock and the context's status then feed the decision whether an order
 * is appended to, followed by a new one at the same table, or blocked, and permissions are checked
 * against that decision. Missing values mostly fall back to defaults, while values of the wrong
 * type raise a format error.
 */
#include "apps/pos/features/cashier/domain/loaded_order_context.h"

#include <gtest/gtest.h>

#include "apps/pos/features/cashier/domain/order_continuation.h"
#include "tests/apps/pos/features/cashier/domain/cashier_test_json.h"

namespace pos {
namespace {

using test::json;
using test::Json;

TEST(LoadedOrderLinesTest, CombosFoldIntoTheirParent) {
  const QList<TicketLine> lines = ticketLinesFromPOSOrder(json(R"({"items":[
    {"id":10,"name":"Menu","quantity":2,"unit_price_minor":1500,"menu_id":3,"category_id":12,
     "menu_item_id":345,"total_minor":3000,"options_text":"  ","note":" no ice ",
     "options":[{"spec_group_id":4,"spec_option_id":5,"option_name":" Large ","price_delta_minor":100,"quantity":5000},
                {"spec_option_id":0,"option_name":"dropped"},{"spec_option_id":6,"option_name":" "},"x"]},
    {"id":11,"parent_order_item_id":10,"quantity":"4","combo_selection_quantity":2,
     "combo_group_id":7,"combo_option_id":70,"menu_item_id":700,"combo_group_name":" Side ",
     "name":"Fries","unit_price_minor":50,"total_minor":200,
     "options":[{"spec_option_id":8,"option_name":"Salt"}]},
    {"id":12,"parent_order_item_id":10,"quantity":2.0,"total_minor":100},
    {"id":13,"parent_order_item_id":99,"name":"Orphan","status":"ACTIVE","options_text":" extra hot "},
    {"id":14,"status":"voided","name":"Gone"},
    {"id":15,"parent_order_item_id":14,"name":"Child of gone","total_minor":70},
    "not an item"
  ]})"));
  ASSERT_EQ(lines.size(), 3);
  const TicketLine& menu = lines[0];
  // The line id is built from the order item id, which keeps it apart from the ids of lines not
  // yet submitted.
  EXPECT_EQ(menu.id, QStringLiteral("submitted-10"));
  EXPECT_EQ(menu.orderItemId, 10);
  EXPECT_EQ(menu.name, QStringLiteral("Menu"));
  EXPECT_EQ(menu.quantity, 2);
  EXPECT_EQ(menu.unitPriceMinor, 1500);
  EXPECT_EQ(menu.menuItemId, 345);
  // Blank options text means no text at all, not an empty string.
  EXPECT_FALSE(menu.specText.has_value());
  EXPECT_EQ(menu.note, QStringLiteral("no ice"));
  EXPECT_TRUE(menu.isSubmittedSnapshot);
  EXPECT_FALSE(menu.isPacked);
  EXPECT_FALSE(menu.previewSubtotalMinor.has_value());
  // The parent's total takes in its children: 3000 + 200 + 100. The children are no lines of their
  // own, so their money would otherwise be missing from the ticket.
  EXPECT_EQ(menu.snapshotTotalMinor, 3300);
  // An option needs a positive id and a name that is not blank. The entry with id 0, the one with
  // a blank name and the text "x" are all skipped without an error.
  ASSERT_EQ(menu.options.size(), 1);
  EXPECT_EQ(menu.options[0].specGroupId, 4);
  EXPECT_EQ(menu.options[0].name, QStringLiteral("Large"));
  // 5000 is cut to 999, the same upper limit as for a line's quantity.
  EXPECT_EQ(menu.options[0].quantity, 999);
  ASSERT_EQ(menu.comboSelections.size(), 2);
  const TicketComboSelection& fries = menu.comboSelections[0];
  EXPECT_EQ(fries.comboGroupId, 7);
  EXPECT_EQ(fries.comboOptionId, 70);
  EXPECT_EQ(fries.componentMenuItemId, 700);
  EXPECT_EQ(fries.groupName, QStringLiteral("Side"));
  EXPECT_EQ(fries.name, QStringLiteral("Fries"));
  EXPECT_EQ(fries.priceDeltaMinor, 50);
  // This is how often the option was chosen, taken from combo_selection_quantity, and not the
  // item's own quantity of "4", which covers both menus.
  EXPECT_EQ(fries.quantity, 2);
  // Tells a selection quantity that the order gave from the 1 that is assumed when the key is
  // missing, as for the second selection below.
  EXPECT_TRUE(fries.selectionQuantityKnown);
  EXPECT_DOUBLE_EQ(fries.componentQuantity, 1.0);  // 4 / 2 / 2
  EXPECT_TRUE(fries.imageUrl.isEmpty());
  ASSERT_EQ(fries.options.size(), 1);
  const TicketComboSelection& second = menu.comboSelections[1];
  EXPECT_EQ(second.quantity, 1);
  EXPECT_FALSE(second.selectionQuantityKnown);
  EXPECT_DOUBLE_EQ(second.componentQuantity, 1.0);  // 2 / 2 / 1
  // An item without a name gets this fixed fallback text, so the line can still be shown.
  EXPECT_EQ(second.name, QStringLiteral("菜品"));

  EXPECT_EQ(lines[1].id, QStringLiteral("submitted-13"));
  EXPECT_EQ(lines[1].specText, QStringLiteral("extra hot"));
  EXPECT_TRUE(lines[1].comboSelections.isEmpty());
  // The child of a voided parent keeps its own total of 70, since there is no parent line to add
  // it to.
  EXPECT_EQ(lines[2].id, QStringLiteral("submitted-15"));
  EXPECT_EQ(lines[2].snapshotTotalMinor, 70);
}

TEST(LoadedOrderLinesTest, Quantities) {
  // Quantities end up between 1 and 999. Halves round away from zero, so 2.5 gives 3, and -2.5 is
  // raised to 1 like any value below it. Text is read as a decimal number after trimming: "1e2" is
  // 100, but "0x10", "nan" and "inf" count as unreadable and give 1. 1e300 has to be limited
  // before it is turned into an integer, because C++ leaves that conversion undefined for values
  // out of range.
  struct Case {
    Json quantity;
    qint64 line;
  } cases[] = {
      {0, 1},       {-3, 1},      {"abc", 1},
      {"", 1},      {" ", 1},     {2.5, 3},
      {"2.5", 3},   {1500, 999},  {"12", 12},
      {" 7 ", 7},   {2.4, 2},     {-2.5, 1},
      {"nan", 1},   {"inf", 1},   {"0x10", 1},
      {"1e2", 100}, {1e300, 999}, {"99999999999999999999", 999},
      {nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity.dump());
    const Json order = {{"items", Json::array({{{"id", 1}, {"quantity", c.quantity}}})}};
    // QList::value returns a default line when the list is empty, so a dropped item cannot cause a
    // read past the end here.
    EXPECT_EQ(ticketLinesFromPOSOrder(order).value(0).quantity, c.line);
  }
  // A missing key gives the same 1 as the null in the table.
  EXPECT_EQ(ticketLinesFromPOSOrder(json(R"({"items":[{"id":1}]})")).value(0).quantity, 1);
}

TEST(LoadedOrderLinesTest, BenefitFactsMarkGiftsAndDiscounts) {
  LoadedOrderBenefitFacts facts;
  // The map is keyed by order item id. The values are gift id, amount and reason, then discount
  // id, amount and reason; an id of 0 means there is no such benefit.
  facts.itemFacts.insert(1, {41, 500, QStringLiteral("Birthday"), 0, 0, {}});
  facts.itemFacts.insert(2, {0, 0, {}, 42, 150, QStringLiteral("Staff")});
  const QList<TicketLine> lines =
      ticketLinesFromPOSOrder(json(R"({"items":[{"id":1},{"id":2},{"id":3}]})"), facts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].isGift);
  EXPECT_EQ(lines[0].giftAdjustmentId, 41);
  // Loaded gifts get this fixed code, and the text from the order goes into giftReason. A line
  // without a gift has an empty code.
  EXPECT_EQ(lines[0].giftReasonCode, QStringLiteral("loaded_order"));
  EXPECT_EQ(lines[0].giftReason, QStringLiteral("Birthday"));
  EXPECT_FALSE(lines[1].isGift);
  EXPECT_TRUE(lines[1].giftReasonCode.isEmpty());
  EXPECT_EQ(lines[1].discountAdjustmentId, 42);
  EXPECT_EQ(lines[1].discountMinor, 150);
  EXPECT_EQ(lines[1].discountReason, QStringLiteral("Staff"));
  // Item 3 has no entry in the map and stays an ordinary line.
  EXPECT_FALSE(lines[2].isGift);
  EXPECT_EQ(lines[2].discountMinor, 0);
}

TEST(LoadedOrderBillTest, ActiveBill) {
  // A null status marks a row where no bill is expected. When bills are split by item or by
  // orderer, the kept bills are added up, paid ones included, and the id is that of the last one.
  // By orderer: the voided bill and the one with total 0 drop out, leaving 400 + 300 = 700. Paid
  // amounts are first held between 0 and the bill's own total, so -50 counts as 0 and 999 as 300.
  // A split by amount is not added up, and its last bill stands alone with 400.
  struct Case {
    const char* name;
    const char* bills;
    qint64 id;
    qint64 total;
    qint64 paid;
    const char* status;
    const char* split;
  } cases[] = {
      {"an open bill beside a voided one",
       R"([{"id":1,"status":"voided","total_minor":500},{"id":2,"status":"open","total_minor":1000,"paid_minor":0}])",
       2, 1000, 0, "open", ""},
      {"the last of several candidates",
       R"([{"id":1,"status":"OPEN","total_minor":300},{"id":2,"status":"Locked","total_minor":700,"paid_minor":100}])",
       2, 700, 100, "locked", ""},
      {"split by item: the family as one locked bill",
       R"([{"id":1,"status":"paid","split_mode":"by_item","total_minor":600,"paid_minor":600},
           {"id":2,"status":"open","split_mode":"BY_ITEM","total_minor":400,"paid_minor":0}])",
       2, 1000, 600, "locked", "by_item"},
      {"split by orderer skips voided and empty bills",
       R"([{"id":1,"status":"voided","split_mode":"by_orderer","total_minor":900},
           {"id":2,"status":"open","split_mode":"by_orderer","total_minor":400,"paid_minor":-50},
           {"id":3,"status":"open","split_mode":"by_orderer","total_minor":0,"paid_minor":0},
           {"id":4,"status":"paid","split_mode":"by_orderer","total_minor":300,"paid_minor":999}])",
       4, 700, 300, "locked", "by_orderer"},
      {"split by amount is no family",
       R"([{"id":1,"status":"open","split_mode":"by_amount","total_minor":600,"paid_minor":100},
           {"id":2,"status":"open","split_mode":"by_amount","total_minor":400}])",
       2, 400, 0, "open", "by_amount"},
      {"every bill paid", R"([{"id":1,"status":"open","total_minor":500,"paid_minor":500}])", 0, 0,
       0, nullptr, nullptr},
      {"no bills", R"([])", 0, 0, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs only the bills, since the other keys of an order may be missing.
    const Json order = {{"bill_facts", json(c.bills)}};
    const std::optional<Json> bill = activeLoadedBillFromOrder(order);
    // This has to be an ASSERT: the loop reads from the bill further down and must not get there
    // when the expectation is wrong.
    ASSERT_EQ(bill.has_value(), c.status != nullptr);
    const LoadedOrderContext context = loadedOrderContextFromOrder(order, "dine_in", 0);
    // Without an active bill the context holds zeros, so these three checks run for those rows as
    // well.
    EXPECT_EQ(context.billId, c.id);
    EXPECT_EQ(context.billTotalMinor, c.total);
    EXPECT_EQ(context.billPaidMinor, c.paid);
    if (!bill) continue;
    // Only the meaning of the status is compared: a bill passed on as it is may still have the
    // order's spelling, such as "OPEN".
    EXPECT_EQ(QString::fromStdString((*bill)["status"].get<std::string>()).toLower(),
              QString::fromUtf8(c.status));
    EXPECT_EQ(context.billSplitMode, QString::fromUtf8(c.split));
  }
  // Money that cannot fit 64 bits saturates instead of wrapping.
  const Json huge = json(R"({"bill_facts":[
    {"id":1,"status":"open","split_mode":"by_item","total_minor":9223372036854775807,"paid_minor":1},
    {"id":2,"status":"open","split_mode":"by_item","total_minor":9223372036854775807}]})");
  // The largest 64-bit value is added to itself here. A plain signed addition would overflow,
  // which is undefined in C++.
  EXPECT_EQ(loadedOrderContextFromOrder(huge, "", 0).billTotalMinor, INT64_MAX);
}

TEST(LoadedOrderContextTest, FactsOfTheOrder) {
  // The last two arguments are fallbacks for the order type and the table session id. This order
  // has a type, so "takeaway" is ignored, but it has no session id, so 55 is used.
  const LoadedOrderContext c = loadedOrderContextFromOrder(json(R"({
    "order_type":" dine_in ","table_code":" T4 ","table_id":4,"table_session_party_id":9,
    "status":"Ready","payment_status":"UNPAID","effective_kds_pending":true,
    "order_confirmation_print":{"state":"attention_required","attention_code":" uncertain ",
                                "last_printed_at":"2024-05-01T10:00:00Z"},
    "member":{"membership_id":77,"membership_no":" M-1 ","display_name":" Ana ","tier_code":" gold ",
              "points_balance":120.7,"binding_source":" QR_Scan "},
    "membership_binding_source":"manual"})"),
                                                           "takeaway", 55);
  EXPECT_EQ(c.orderType, QStringLiteral("dine_in"));
  EXPECT_EQ(c.tableName, QStringLiteral("T4"));
  EXPECT_EQ(c.tableId, 4);
  EXPECT_EQ(c.tableSessionId, 55);
  EXPECT_EQ(c.tableSessionPartyId, 9);
  // The case is kept on purpose of the contract: the continuation rule compares the status
  // exactly, and "Ready" does not pass there as "ready".
  EXPECT_EQ(c.status, QStringLiteral("Ready"));
  EXPECT_EQ(c.paymentStatus, QStringLiteral("UNPAID"));
  // A pending kitchen flag without a kds_status reads as queued. With a status, as in "cooking"
  // below, that status is kept.
  EXPECT_EQ(c.kdsStatus, QStringLiteral("queued"));
  EXPECT_EQ(c.orderConfirmationPrint.state, OrderConfirmationPrintState::attentionRequired);
  // The attention code is trimmed before it is compared. An uncertain print may be requested
  // again, whereas a pending one may not.
  EXPECT_TRUE(c.orderConfirmationPrint.isUncertain());
  EXPECT_TRUE(c.orderConfirmationPrint.canRequestPrint());
  ASSERT_TRUE(c.orderConfirmationPrint.lastPrintedAt.has_value());
  // The order gives the time in UTC; it is converted to local time for the cashier.
  EXPECT_EQ(c.orderConfirmationPrint.lastPrintedAt->timeSpec(), Qt::LocalTime);
  EXPECT_EQ(c.memberId, 77);
  EXPECT_EQ(c.memberNo, QStringLiteral("M-1"));
  EXPECT_EQ(c.memberName, QStringLiteral("Ana"));
  EXPECT_EQ(c.memberTierCode, QStringLiteral("gold"));
  EXPECT_EQ(c.memberPointsBalance, 120);
  // The member's own binding source wins over the one at the order's top level, and is trimmed and
  // lowercased.
  EXPECT_EQ(c.memberBindingSource, QStringLiteral("qr_scan"));

  // The opposite of the first order: a blank type takes the fallback, and the order's own session
  // id 8 wins over 55. A member or print entry that is text and not an object counts as absent and
  // raises no error.
  const LoadedOrderContext bare = loadedOrderContextFromOrder(json(R"({
    "order_type":"  ","table_session_id":8,"kds_status":"done","member":"nobody",
    "membership_binding_source":" Staff ","order_confirmation_print":"printed"})"),
                                                              "takeaway", 55);
  EXPECT_EQ(bare.orderType, QStringLiteral("takeaway"));
  EXPECT_EQ(bare.tableSessionId, 8);
  // Without the pending flag, the status "done" is not taken over.
  EXPECT_EQ(bare.kdsStatus, QStringLiteral("not_sent"));
  EXPECT_EQ(bare.orderConfirmationPrint.state, OrderConfirmationPrintState::notRequested);
  EXPECT_EQ(bare.memberId, 0);
  // With no usable member, the source comes from the top level of the order.
  EXPECT_EQ(bare.memberBindingSource, QStringLiteral("staff"));
  EXPECT_EQ(loadedOrderContextFromOrder(
                json(R"({"effective_kds_pending":true,"kds_status":"cooking"})"), "", 0)
                .kdsStatus,
            QStringLiteral("cooking"));
  EXPECT_FALSE(
      OrderConfirmationPrintSummary::fromJson(json(R"({"state":"pending"})")).canRequestPrint());
}

TEST(LoadedOrderChargesTest, OnlyActiveFeesWithAnAmount) {
  // A missing status counts as active, but a given one must be exactly "active": "ACTIVE" and the
  // number 1 both drop their line. A line type that is a number, an unlisted type such as
  // "discount", and an amount of 0 are passed over too. That leaves 250, 300 and 12.
  const QList<LoadedOrderCharge> charges = loadedOrderChargesFromOrder(json(R"({"price_lines":[
    {"line_type":"service_charge","amount_minor":250},
    {"line_type":"delivery_fee","status":"active","amount_minor":300,"label":"Delivery"},
    {"line_type":"service_charge","status":"ACTIVE","amount_minor":100},
    {"line_type":"packaging_fee","status":"voided","amount_minor":100},
    {"line_type":"mandatory_service_fee","amount_minor":0},
    {"line_type":"discount","amount_minor":500},
    {"line_type":7,"amount_minor":500},
    {"line_type":"packaging_fee","status":1,"amount_minor":40},
    {"line_type":"mandatory_service_fee","amount_minor":12.9,"label":"Fee"}]})"));
  ASSERT_EQ(charges.size(), 3);
  EXPECT_TRUE(charges[0].label.isEmpty());
  EXPECT_EQ(charges[0].amountMinor, 250);
  EXPECT_EQ(charges[1].label, QStringLiteral("Delivery"));
  // 12.9 is cut to 12, not rounded to 13.
  EXPECT_EQ(charges[2].amountMinor, 12);
}

TEST(LoadedOrderLockTest, AppendFinancialLock) {
  // One sign of money is enough to lock: a payment status other than unpaid or empty, a captured
  // payment, a refund even on a failed payment, or a bill with 1 minor unit paid. Payment statuses
  // ignore case, while a bill's "locked" must match exactly. A voided bill is left out altogether,
  // so its 500 paid does not lock. A split by payer locks before anything is paid.
  struct Case {
    const char* order;
    bool locked;
  } cases[] = {
      {R"({})", false},
      {R"({"payment_status":"unpaid"})", false},
      {R"({"payment_status":"UnPaid"})", false},
      {R"({"payment_status":""})", false},
      {R"({"payment_status":"PAID"})", true},
      {R"({"payment_status":"partial"})", true},
      {R"({"payment_facts":[{"status":"Captured"}]})", true},
      {R"({"payment_facts":[{"status":"failed"}]})", false},
      {R"({"payment_facts":[{"status":"failed","refund_count":1}]})", true},
      {R"({"bill_facts":[{"status":"LOCKED"}]})", false},
      {R"({"bill_facts":[{"status":"locked"}]})", true},
      {R"({"bill_facts":[{"status":"paid"}]})", true},
      {R"({"bill_facts":[{"status":"open","paid_minor":1}]})", true},
      {R"({"bill_facts":[{"status":"open","split_mode":"by_payer"}]})", true},
      {R"({"bill_facts":[{"status":"open","split_mode":"BY_ITEM"}]})", false},
      {R"({"bill_facts":[{"status":"voided","paid_minor":500,"split_mode":"by_item"}]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    EXPECT_EQ(orderHasAppendFinancialLock(json(c.order)), c.locked);
  }
}

TEST(OrderContinuationTest, DecisionTable) {
  // An unlocked order that is still in progress can be appended to whether or not the party is
  // open. Once it is completed or locked, only an open party allows a new order at the same table.
  // A cancelled order or an unknown status is blocked even with an open party.
  struct Case {
    bool locked;
    bool partyOpen;
    const char* status;
    OrderContinuation continuation;
  } cases[] = {
      {false, false, "submitted", OrderContinuation::append},
      {false, true, "accepted", OrderContinuation::append},
      {false, false, "preparing", OrderContinuation::append},
      {false, false, "ready", OrderContinuation::append},
      {false, false, "Ready", OrderContinuation::blocked},
      {false, true, "completed", OrderContinuation::newSameTable},
      {false, false, "completed", OrderContinuation::blocked},
      {false, true, "cancelled", OrderContinuation::blocked},
      {false, true, "", OrderContinuation::blocked},
      {true, true, "submitted", OrderContinuation::newSameTable},
      {true, false, "submitted", OrderContinuation::blocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(resolveOrderContinuation(c.locked, c.partyOpen, QString::fromUtf8(c.status)),
              c.continuation);
  }
  // The text carries the type name as a prefix, so code that stores or compares it must not expect
  // the bare value.
  EXPECT_EQ(orderContinuationText(OrderContinuation::newSameTable),
            QStringLiteral("OrderContinuation.newSameTable"));
}

TEST(OrderContinuationTest, LoadedOrdersEndToEnd) {
  // The open party is an input of its own and is not read from the order. With 500 of 900 paid the
  // bill locks the order, so the same JSON gives a new order with an open party and a block
  // without one.
  struct Case {
    const char* order;
    bool partyOpen;
    OrderContinuation continuation;
  } cases[] = {
      {R"({"status":"ready","payment_status":"unpaid"})", false, OrderContinuation::append},
      {R"({"status":"completed","order_type":"dine_in"})", true, OrderContinuation::newSameTable},
      {R"({"status":"completed","order_type":"takeaway"})", false, OrderContinuation::blocked},
      {R"({"status":"submitted","bill_facts":[{"status":"open","total_minor":900,"paid_minor":500}]})",
       true, OrderContinuation::newSameTable},
      {R"({"status":"submitted","bill_facts":[{"status":"open","total_minor":900,"paid_minor":500}]})",
       false, OrderContinuation::blocked},
      {R"({"status":"cancelled","payment_status":"unpaid"})", true, OrderContinuation::blocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    const Json order = json(c.order);
    // Only the status is taken from the context here; the lock is read from the order itself.
    const LoadedOrderContext context = loadedOrderContextFromOrder(order, "takeaway", 0);
    EXPECT_EQ(
        resolveOrderContinuation(orderHasAppendFinancialLock(order), c.partyOpen, context.status),
        c.continuation);
  }
}

TEST(OrderContinuationTest, Permissions) {
  // Appending needs order.update or order.add_items, and a new order needs order.create; neither
  // right stands in for the other. Demo mode skips the permissions and even lets a blocked order
  // through.
  struct Case {
    OrderContinuation continuation;
    QStringList permissions;
    bool demo;
    bool allowed;
  } cases[] = {
      {OrderContinuation::append, {"order.update"}, false, true},
      {OrderContinuation::append, {"order.add_items"}, false, true},
      {OrderContinuation::append, {"order.create"}, false, false},
      {OrderContinuation::newSameTable, {"order.update"}, false, false},
      {OrderContinuation::newSameTable, {"order.create"}, false, true},
      {OrderContinuation::blocked, {"order.create", "order.update"}, false, false},
      {OrderContinuation::blocked, {}, true, true},
      {OrderContinuation::newSameTable, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(orderContinuationText(c.continuation).toStdString());
    EXPECT_EQ(canContinueOrder(c.continuation, c.permissions, c.demo), c.allowed);
  }
}

TEST(LoadedOrderMappingTest, AWrongTypeIsAFormatError) {
  // Text is accepted as the quantity of an item but not as that of an option or a combo selection,
  // and true or a list is refused everywhere it is tried. Ids and amounts must be numbers, and
  // names and statuses must be text.
  struct Case {
    const char* order;
    int reader;  // 0 lines, 1 context, 2 charges, 3 lock
  } cases[] = {
      {R"({"items":{}})", 0},
      {R"({"items":[{"id":"1"}]})", 0},
      {R"({"items":[{"id":1,"quantity":true}]})", 0},
      {R"({"items":[{"id":1,"name":5}]})", 0},
      {R"({"items":[{"id":1,"status":1}]})", 0},
      {R"({"items":[{"id":1,"total_minor":"100"}]})", 0},
      {R"({"items":[{"id":1,"options":[{"quantity":"2"}]}]})", 0},
      {R"({"items":[{"id":1},{"id":2,"parent_order_item_id":1,"combo_selection_quantity":"2"}]})",
       0},
      {R"({"items":[{"id":1},{"id":2,"parent_order_item_id":1,"quantity":[]}]})", 0},
      {R"({"table_id":"4"})", 1},
      {R"({"order_type":1})", 1},
      {R"({"status":false})", 1},
      {R"({"bill_facts":[{"total_minor":"5"}]})", 1},
      {R"({"member":{"membership_no":12}})", 1},
      {R"({"effective_kds_pending":true,"kds_status":1})", 1},
      {R"({"price_lines":[{"line_type":"service_charge","amount_minor":"1"}]})", 2},
      {R"({"price_lines":{}})", 2},
      {R"({"payment_status":1})", 3},
      {R"({"payment_facts":[{"refund_count":"1"}]})", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    const Json order = json(c.order);
    // formatErrorOf gives back the error text, empty when nothing was raised. Just one reader runs
    // per row, so an error from another reader cannot hide that the intended one accepted the
    // value.
    EXPECT_FALSE(test::formatErrorOf([&] {
                   if (c.reader == 0) ticketLinesFromPOSOrder(order);
                   if (c.reader == 1) loadedOrderContextFromOrder(order, "", 0);
                   if (c.reader == 2) loadedOrderChargesFromOrder(order);
                   if (c.reader == 3) orderHasAppendFinancialLock(order);
                 }).isEmpty());
  }
}

}  // namespace
}  // namespace pos
