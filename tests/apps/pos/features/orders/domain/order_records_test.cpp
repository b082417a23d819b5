// Reading the service's order objects into the orders page's records.
#include "apps/pos/features/orders/domain/order_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Parses the order's text and reads it as a summary. The fallback currency applies when the order
// names none, so cases that leave both out read as EUR.
OrderSummary summaryOf(const char* json, const QString& fallback = QStringLiteral("EUR")) {
  return OrderSummary::fromMap(ordered_json::parse(json), fallback);
}

TEST(OrderRecords, SummaryDefaultsAndContext) {
  // The fallback is given in lower case on purpose: "gbp" must come out as "GBP", just as the
  // order's own "usd" comes out as "USD" further down.
  const OrderSummary bare = summaryOf(R"({"id":7})", "gbp");
  EXPECT_EQ(bare.paymentStatus, "unpaid");
  EXPECT_EQ(bare.currency, "GBP");
  EXPECT_FALSE(bare.displayLabel.isEmpty());
  EXPECT_FALSE(bare.createdAt.has_value());
  EXPECT_EQ(bare.timeText({}), "");

  // A table code equal to the table name is shown once, and a differing pair is joined after
  // trimming, so " T1 " and "Terrace" give "T1 · Terrace". The bare table id is used when there is
  // neither code nor name, and an order with none of these fields gives an empty text, not an
  // error.
  const std::pair<const char*, const char*> contexts[] = {
      {R"({"table_code":"T1","table_name":"T1"})", "T1"},
      {R"({"table_code":" T1 ","table_name":"Terrace"})", "T1 · Terrace"},
      {R"({"table_name":"Terrace"})", "Terrace"},
      {R"({"table_id":7})", "Table #7"},
      {R"({"pickup_code":"  42 "})", "Pickup 42"},
      {R"({"order_source":"platform"})", "platform"},
      {R"({})", ""},
  };
  for (const auto& [order, context] : contexts)
    EXPECT_EQ(posOrderContextFromMap(ordered_json::parse(order)), context) << order;

  const OrderSummary full = summaryOf(
      R"({"id":9,"order_no":"A9","display_number_text":"K-9","order_type":"takeaway",)"
      R"("currency":"usd","total_minor":1250.9,"item_count":3,"created_at":"2026-03-01T12:05:00Z"})");
  EXPECT_EQ(full.displayLabel, "K-9");
  EXPECT_EQ(full.currency, "USD");
  // The fraction of a minor unit is cut off, not rounded: 1250.9 reads as 1250, where rounding
  // would give 1251.
  EXPECT_EQ(full.totalMinor, 1250);
  EXPECT_EQ(full.itemCount, 3);
  EXPECT_EQ(full.timeText({"UTC", "yyyy_mm_dd", "hour_24"}), "12:05");
  // A text that is not a date is accepted and shows no time. A created_at of another type, such as
  // the number 5 in the next test, fails the reading instead.
  EXPECT_EQ(summaryOf(R"({"created_at":"yesterday"})").timeText({}), "");
}

// Each order here breaks one field, at the top level or inside a list, and one is enough to fail
// the whole reading. This differs from a list entry that is not an object at all, which the detail
// test expects to be skipped.
TEST(OrderRecords, AWrongTypeFailsTheWholeReading) {
  for (const char* order : {R"({"id":"9"})", R"({"status":3})", R"({"total_minor":"12"})",
                            R"({"created_at":5})", R"({"items":{}})", R"({"items":[{"name":4}]})",
                            R"({"item_batches":[{"batch_sequence":"2"}]})",
                            R"({"price_lines":[{"amount_minor":"1"}]})"}) {
    // The error has to be the app's own PosFormatError; an exception of the JSON library escaping
    // from the reading would fail this check too.
    EXPECT_THROW(OrderDetailData::fromMap(ordered_json::parse(order)), PosFormatError) << order;
  }
}

TEST(OrderRecords, Capabilities) {
  // The flags stand in the order in which the loop below checks them, so a new capability needs
  // its place in both.
  struct Case {
    const char* order;
    bool needsAccept, gated, cancelUnpaid, reprint, refund, settle;
  };
  // Rows without a payment_status count as unpaid. The status is compared with its case: "Pending"
  // needs no acceptance. An unpaid delivery can be cancelled while its kds_status is not_sent, but
  // no longer once it is preparing. A partially paid order can be both refunded and settled.
  const Case cases[] = {
      {R"({"status":"pending","acceptance_mode":"auto_paid"})", true, true, true, false, false,
       true},
      {R"({"status":"pending"})", true, false, false, false, false, false},
      {R"({"status":"Pending","acceptance_mode":"auto_paid"})", false, false, false, false, false,
       true},
      {R"({"status":"accepted","payment_status":"paid","order_type":"takeaway"})", false, false,
       false, true, true, false},
      {R"({"status":"accepted","order_type":"delivery","fulfillment_mode":"delivery","kds_status":"not_sent"})",
       false, false, true, false, false, true},
      {R"({"status":"accepted","order_type":"delivery","fulfillment_mode":"delivery","kds_status":"preparing"})",
       false, false, false, false, false, true},
      {R"({"status":"completed","payment_status":"partially_paid"})", false, false, false, false,
       true, true},
      // Wholly refunded: nothing left to give back; in part: the rest may go back too.
      {R"({"status":"completed","payment_status":"refunded"})", false, false, false, true, false,
       false},
      {R"({"status":"completed","payment_status":"partially_refunded"})", false, false, false, true,
       true, false},
  };
  for (const Case& c : cases) {
    const OrderSummary s = summaryOf(c.order);
    EXPECT_EQ(s.needsAccept(), c.needsAccept) << c.order;
    EXPECT_EQ(s.paymentGated(), c.gated) << c.order;
    EXPECT_EQ(s.canCancelUnpaid(), c.cancelUnpaid) << c.order;
    EXPECT_EQ(s.canReprint(), c.reprint) << c.order;
    EXPECT_EQ(s.canRefund(), c.refund) << c.order;
    EXPECT_EQ(s.canSettle(), c.settle) << c.order;
  }
}

TEST(OrderRecords, RefundStateAndTheAmountGivenBack) {
  // The sum runs over the payment facts: 500 + 1500 = 2000. The fact without a refunded amount
  // adds nothing, and the bare 7 is skipped without failing the reading.
  const OrderSummary refunded = summaryOf(R"({"payment_status":"partially_refunded",
    "payment_facts":[{"amount_minor":2000,"refunded_amount_minor":500},
                     {"amount_minor":1500,"refunded_amount_minor":1500}, {"amount_minor":100}, 7]})");
  EXPECT_TRUE(refunded.isRefunded());
  EXPECT_EQ(refunded.refundedMinor(), 2000);
  const OrderSummary paid = summaryOf(R"({"payment_status":"paid"})");
  EXPECT_FALSE(paid.isRefunded());
  EXPECT_EQ(paid.refundedMinor(), 0);
}

// What is left to pay of an order whose bills took part of it, as the shift close names it.
TEST(OrderRecords, WhatIsLeftToPay) {
  // What the bills paid is taken off the order's total: 2300 - 1250 = 1050. In the voided case
  // only the open bill counts, with 500 of its 900, so 2300 - 500 = 1800. In the last case 1000 -
  // 800 - 800 would be -600 and is held at 0. " Voided " shows that a bill's status is matched
  // without regard to spaces and case.
  const std::pair<const char*, qint64> cases[] = {
      {R"({"total_minor":2300})", 2300},
      {R"({"total_minor":2300,"bill_facts":[
           {"id":1,"status":"locked","split_mode":"by_item","total_minor":1050,"paid_minor":0},
           {"id":2,"status":"paid","split_mode":"by_item","total_minor":1250,
            "paid_minor":1250}]})",
       1050},
      // A voided bill paid nothing; a bill counts no more than its own total.
      {R"({"total_minor":2300,"bill_facts":[
           {"id":1,"status":" Voided ","total_minor":2300,"paid_minor":2300},
           {"id":2,"status":"open","total_minor":500,"paid_minor":900}]})",
       1800},
      // Never below nothing; figures that are not numbers count as nothing.
      {R"({"total_minor":1000,"bill_facts":[
           {"id":1,"total_minor":1000,"paid_minor":800},{"id":2,"total_minor":800,
            "paid_minor":800},{"id":3,"total_minor":"500","paid_minor":"500"},7]})",
       0},
  };
  for (const auto& [order, left] : cases)
    EXPECT_EQ(summaryOf(order).leftToPayMinor(), left) << order;
}

TEST(OrderRecords, DetailLinesChildrenAndBatches) {
  // One order carries the odd shapes together: children before and after a stray text, a parent
  // that is not listed, a child of a child, and entries of the wrong kind in each list.
  const OrderDetailData detail = OrderDetailData::fromMap(ordered_json::parse(R"({
    "id": 42, "customer_note": "  no onions ", "delivery_fee_minor": 250,
    "delivery_address": {"recipient_name": " Ana ", "phone": "", "city": "Madrid", "region": 4},
    "fiscal_order_collection": {"fiscal_document_no": "01ARZ3NDEKTSV4RRFFQ69G5FAV",
                                "provider_invoice_type": "F2"},
    "items": [
      {"id": 1, "name": "Menu", "quantity": 2, "total_minor": 500},
      {"id": 2, "parent_order_item_id": 1, "name": "Soup", "total_minor": 100,
       "combo_group_name": "Starter"},
      "not an item",
      {"id": 3, "parent_order_item_id": 1, "name": "Bread", "total_minor": 0},
      {"id": 4, "parent_order_item_id": 99, "name": "Orphan", "quantity": " 1.5 "},
      {"id": 5, "parent_order_item_id": 2, "name": "Grandchild"},
      {"id": 6, "name": "Cake", "add_batch_no": " B2 ", "status": "rejected"}
    ],
    "item_batches": [{"batch_no": "B2", "status": "submitted", "batch_sequence": 2},
                     {"batch_no": "B3"}, 7],
    "price_lines": [
      {"line_type": "packaging_fee", "metadata": {"box_name": " Box "}, "amount_minor": 50},
      {"line_type": "service", "label": "Service", "amount_minor": 120, "currency": "usd"},
      {"line_type": "tip"}, "x"
    ]
  })"));
  // Seven entries leave three lines: Menu, Orphan and Cake. Soup and Bread go under Menu, and the
  // stray text is dropped. Orphan names parent 99, which is not listed, so it stands as a line of
  // its own instead of being lost. Grandchild belongs to Soup, itself a child, and becomes neither
  // a line nor a child of Menu.
  ASSERT_EQ(detail.lines.size(), 3);
  const OrderLine& menu = detail.lines[0];
  EXPECT_EQ(menu.quantityText, "2");
  // A parent's total includes its children: 500 of its own, 100 for Soup and 0 for Bread.
  EXPECT_EQ(menu.totalMinor, 600);
  ASSERT_EQ(menu.children.size(), 2);
  EXPECT_EQ(menu.children[0].comboGroupName, "Starter");
  EXPECT_EQ(menu.children[1].name, "Bread");
  EXPECT_EQ(menu.status, "active");
  EXPECT_EQ(detail.lines[1].name, "Orphan");
  EXPECT_EQ(detail.lines[1].quantityText, "1.5");
  EXPECT_EQ(detail.lines[2].addBatchNo, "B2");
  // A line whose status is "rejected" counts as cancelled.
  EXPECT_TRUE(detail.lines[2].isCancelled());
  EXPECT_EQ(detail.customerNote, "no onions");
  ASSERT_EQ(detail.itemBatches.size(), 2);
  EXPECT_EQ(detail.itemBatches[0].batchSequence, 2);
  // A missing sequence becomes 1 whatever the position in the list: B3 stands second and still
  // gets 1. A missing status becomes "accepted".
  EXPECT_EQ(detail.itemBatches[1].batchSequence, 1);
  EXPECT_EQ(detail.itemBatches[1].status, "accepted");
  // Names are trimmed, and the empty phone and the numeric region are left out. A wrong type
  // inside the address does not fail the reading.
  EXPECT_EQ(detail.deliveryAddressLines(), QStringList({"Ana", "Madrid"}));
  EXPECT_EQ(detail.deliveryFeeMinor, 250);
  EXPECT_EQ(detail.fiscalDocumentNo, "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(detail.providerInvoiceType, "F2");

  // The currency passed here is for lines that name none; the service line keeps its own. The
  // stray "x" is dropped, so three of four entries remain.
  const QList<OrderPriceLine> prices = detail.priceLines("GBP");
  ASSERT_EQ(prices.size(), 3);
  EXPECT_TRUE(prices[0].packaging);
  // The packaging line has no label of its own and takes the trimmed box name from its metadata.
  EXPECT_EQ(prices[0].label, "Box");
  EXPECT_EQ(prices[0].currency, "GBP");
  EXPECT_EQ(prices[1].label, "Service");
  EXPECT_EQ(prices[1].currency, "USD");
  // Without a label the type is kept for the page to name the line.
  EXPECT_EQ(prices[2].label, "");
  EXPECT_EQ(prices[2].lineType, "tip");
  EXPECT_EQ(prices[2].amountMinor, 0);

  // An order with nothing but an id is still a valid detail; its lists and texts are simply empty.
  const OrderDetailData empty = OrderDetailData::fromMap(ordered_json::parse(R"({"id":1})"));
  EXPECT_TRUE(empty.lines.isEmpty());
  EXPECT_EQ(empty.deliveryAddress, nullptr);
  EXPECT_TRUE(empty.fiscalDocumentNo.isEmpty());
}

}  // namespace
}  // namespace pos
