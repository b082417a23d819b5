// The fulfilment receipt of a ready and a pickup step: its checks in order, and its stored form.
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"

#include "tests/apps/pos/shared/business/domain/business_test_support.h"

namespace pos::test {
namespace {

// These tests hand altered copies of one accepted answer to the fulfilment receipt parser and
// compare the outcome, a pass or an error text, with the expected one. fulfillmentReady is the
// base answer, fulfillmentPickup is derived from it and deliveredPickup from that, so an edit to
// the base reaches the later two. An answer is expected to stop at the first check it fails, so
// the exact text also fixes where a check stands in the order. The second test takes a parsed
// receipt through its stored text and back.
const QString kFulfillmentShape =
    QStringLiteral("PosFormatError: Invalid original fulfillment receipt");
// Several checks share this text: a local operation id that differs from the operation key, a
// receipt reference in lower case, and a time zone that is empty, longer than 100 units or begins
// with a blank or U+FEFF.
const QString kFulfillmentIdentity =
    QStringLiteral("PosFormatError: Invalid original fulfillment identity");
// A total of 0 and a tax of -1 both end here. A tax of 1101 on a total of 1100 has a message of
// its own, and a tax equal to the total passes. The row for total 0 also clears the tax, because
// the 100 left from the base answer would break the tax rule as well.
const QString kFulfillmentInteger =
    QStringLiteral("PosFormatError: Invalid original fulfillment integer");
// Expected when an instant is null or is not written with a closing Z, so even +00:00, which names
// the same moment, is refused. A text of the right form with an impossible value, such as month
// 13, gets a different message.
const QString kFulfillmentRequired =
    QStringLiteral("PosFormatError: Original fulfillment UTC instant required");
// Covers the order that holds for both steps: ready is not after the occurrence, and the
// occurrence is not after the acceptance. With an occurrence at 10:00:00, a ready time of
// 10:00:00.001 or an acceptance at 09:59:59 ends here.
const QString kFulfillmentReversed =
    QStringLiteral("PosFormatError: Original fulfillment times are reversed");
// The ready step is stricter than the general time order: its ready time may not lie before the
// occurrence either, so 09:59:00 against 10:00:00 passes the reversed check and fails here. A
// completed status, a customer confirmation or a named ready operation also ends here.
const QString kFulfillmentReady = QStringLiteral("PosFormatError: Invalid original ready receipt");
const QString kFulfillmentPickup =
    QStringLiteral("PosFormatError: Invalid original pickup receipt");

// A takeaway order's ready step in the service's own key order.
Json fulfillmentReady() {
  // The values agree with one another so that a row can break a single rule: both operation keys
  // match, the occurrence equals the ready time, and the acceptance follows two seconds later. A
  // ready step has no completion yet, so ready_operation_key and completed_at_utc are present but
  // null.
  Json answer = readFiscalJson(QByteArrayLiteral(R"({
    "contract": "offline-original-fulfillment.v1", "version": 1, "status": "accepted",
    "scope": null, "authorization_no": "AUTH-1", "staff_no": "S001", "order_no": "O-900",
    "shift_no": "SH-11", "source_order_operation_key": "order-op-1",
    "local_operation_id": "ready-op-1", "operation_key": "ready-op-1",
    "operation_type": "order.ready", "operation_id": 40, "operation_sequence": 9,
    "order_id": 900, "shift_id": 11, "total_minor": 1100, "tax_minor": 100,
    "payload_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "request_fingerprint": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "occurred_at_utc": "2024-05-01T10:00:00Z", "ready_at_utc": "2024-05-01T10:00:00Z",
    "accepted_at_utc": "2024-05-01T10:00:02Z", "order_type": "takeaway",
    "order_status": "ready", "currency": "EUR", "ready_operation_key": null,
    "completed_at_utc": null, "completion_timezone": "Europe/Madrid",
    "fulfillment_confirmation": "kitchen_ready",
    "receipt_reference": "01HZY8K3V5Q2M7N9P4R6S8T0VW"})"));
  // Replaces the null scope in the text above. Assigning to a key that is already there keeps its
  // place, so the answer stays in the order in which it was written.
  answer["scope"] = workedScope().toJson();
  return answer;
}

// The pickup of that order ten minutes later.
Json fulfillmentPickup() {
  // ready_at_utc is not changed, so it stays at 10:00:00 and lies before the pickup, which is
  // allowed for this step. The occurrence ends in .123456789 and the completion in .123456, and
  // the pair is expected to pass, so the two need not agree beyond the microsecond. The row with
  // .124 shows that a different millisecond is refused.
  return changed(fulfillmentReady(), {{"local_operation_id", R"("pickup-op-1")"},
                                      {"operation_key", R"("pickup-op-1")"},
                                      {"operation_type", R"("order.complete")"},
                                      {"occurred_at_utc", R"("2024-05-01T10:10:00.123456789Z")"},
                                      {"accepted_at_utc", R"("2024-05-01T10:10:01Z")"},
                                      {"order_status", R"("completed")"},
                                      {"ready_operation_key", R"("ready-op-1")"},
                                      {"completed_at_utc", R"("2024-05-01T10:10:00.123456Z")"},
                                      {"fulfillment_confirmation", R"("customer_picked_up")"}});
}

// Order type and confirmation have to change together: delivery goes with merchant_delivered and
// takeaway with customer_picked_up. The two mixed pairs are refused as invalid pickup receipts in
// the table below.
Json deliveredPickup() {
  return changed(fulfillmentPickup(), {{"order_type", R"("delivery")"},
                                       {"fulfillment_confirmation", R"("merchant_delivered")"}});
}

TEST(OfflineOriginalFulfillmentReceipt, ChecksInOrder) {
  // With its quotes this value is 8202 bytes, so it alone takes the answer over 8192. It also
  // breaks the limit of 100 units, yet the shape error is expected, which shows that the size is
  // checked before the time zone is looked at.
  const std::string longZone = '"' + std::string(8200, 'z') + '"';
  // This value and the next sit on the two sides of the time zone limit: 100 units pass and 101
  // are refused. The quotes only make the text a JSON string and do not count.
  const std::string zone100 = '"' + std::string(100, 'z') + '"';
  const std::string zone101 = '"' + std::string(101, 'z') + '"';
  struct Case {
    const char* name;
    Json answer;
    QString expected;
  };
  // The second item of a change is JSON text, so "null" stores a null while a nullptr takes the
  // key out. That is why completed_at_utc left out is a shape error, but a null one on a pickup
  // gets as far as the instant check. Rows are grouped in the order of the checks, and a new row
  // should leave the earlier checks satisfied, or it will report one of their messages instead.
  const Case cases[] = {
      {"ready", fulfillmentReady(), kBusinessPassed},
      {"takeaway picked up", fulfillmentPickup(), kBusinessPassed},
      {"delivery delivered", deliveredPickup(), kBusinessPassed},
      {"time zone of 100 units",
       changed(fulfillmentReady(), {{"completion_timezone", zone100.c_str()}}), kBusinessPassed},
      {"tax equal to the total", changed(fulfillmentReady(), {{"tax_minor", "1100"}}),
       kBusinessPassed},
      // Shape.
      {"extra key", changed(fulfillmentReady(), {{"extra", "1"}}), kFulfillmentShape},
      {"completed_at_utc left out", changed(fulfillmentReady(), {{"completed_at_utc", nullptr}}),
       kFulfillmentShape},
      {"over 8192 bytes", changed(fulfillmentReady(), {{"completion_timezone", longZone.c_str()}}),
       kFulfillmentShape},
      {"version 1.0", changed(fulfillmentReady(), {{"version", "1.0"}}), kFulfillmentShape},
      {"dine-in order", changed(fulfillmentReady(), {{"order_type", R"("dine_in")"}}),
       kFulfillmentShape},
      {"operation order.cancel",
       changed(fulfillmentReady(), {{"operation_type", R"("order.cancel")"}}), kFulfillmentShape},
      {"currency USD", changed(fulfillmentReady(), {{"currency", R"("USD")"}}), kFulfillmentShape},
      // References and identity.
      {"order number as number", changed(fulfillmentReady(), {{"order_no", "900"}}),
       QStringLiteral("PosFormatError: Original fulfillment reference required")},
      {"source key with a dot",
       changed(fulfillmentReady(), {{"source_order_operation_key", R"("a.b")"}}),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"local operation id differs",
       changed(fulfillmentReady(), {{"local_operation_id", R"("ready-op-2")"}}),
       kFulfillmentIdentity},
      {"receipt reference in lower case",
       changed(fulfillmentReady(), {{"receipt_reference", R"("01hzy8k3v5q2m7n9p4r6s8t0vw")"}}),
       kFulfillmentIdentity},
      {"time zone with a leading blank",
       changed(fulfillmentReady(), {{"completion_timezone", R"(" Europe/Madrid")"}}),
       kFulfillmentIdentity},
      {"time zone beginning with U+FEFF",
       changed(fulfillmentReady(), {{"completion_timezone", R"("\ufeffEurope/Madrid")"}}),
       kFulfillmentIdentity},
      {"time zone of 101 units",
       changed(fulfillmentReady(), {{"completion_timezone", zone101.c_str()}}),
       kFulfillmentIdentity},
      {"empty time zone", changed(fulfillmentReady(), {{"completion_timezone", R"("")"}}),
       kFulfillmentIdentity},
      // Integers and digests.
      {"total 0", changed(fulfillmentReady(), {{"total_minor", "0"}, {"tax_minor", "0"}}),
       kFulfillmentInteger},
      {"tax -1", changed(fulfillmentReady(), {{"tax_minor", "-1"}}), kFulfillmentInteger},
      {"tax above the total", changed(fulfillmentReady(), {{"tax_minor", "1101"}}),
       QStringLiteral("PosFormatError: Invalid original fulfillment tax")},
      {"request fingerprint of 63 digits",
       changed(fulfillmentReady(),
               {{"request_fingerprint",
                 R"("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")"}}),
       QStringLiteral("PosFormatError: Invalid original fulfillment digest")},
      // Instants.
      {"ready time with an offset",
       changed(fulfillmentReady(), {{"ready_at_utc", R"("2024-05-01T10:00:00+00:00")"}}),
       kFulfillmentRequired},
      {"month 13", changed(fulfillmentReady(), {{"accepted_at_utc", R"("2024-13-01T10:00:00Z")"}}),
       QStringLiteral("PosFormatError: Invalid original fulfillment UTC instant")},
      {"accepted before the occurrence",
       changed(fulfillmentReady(), {{"accepted_at_utc", R"("2024-05-01T09:59:59Z")"}}),
       kFulfillmentReversed},
      {"ready after the occurrence",
       changed(fulfillmentReady(), {{"ready_at_utc", R"("2024-05-01T10:00:00.001Z")"}}),
       kFulfillmentReversed},
      // Ready.
      {"ready before the occurrence",
       changed(fulfillmentReady(), {{"ready_at_utc", R"("2024-05-01T09:59:00Z")"}}),
       kFulfillmentReady},
      {"ready status completed", changed(fulfillmentReady(), {{"order_status", R"("completed")"}}),
       kFulfillmentReady},
      {"ready picked up",
       changed(fulfillmentReady(), {{"fulfillment_confirmation", R"("customer_picked_up")"}}),
       kFulfillmentReady},
      {"ready naming a ready operation",
       changed(fulfillmentReady(), {{"ready_operation_key", R"("ready-op-0")"}}),
       kFulfillmentReady},
      // Pickup.
      {"delivery confirmed as picked up",
       changed(deliveredPickup(), {{"fulfillment_confirmation", R"("customer_picked_up")"}}),
       kFulfillmentPickup},
      {"takeaway confirmed as delivered",
       changed(fulfillmentPickup(), {{"fulfillment_confirmation", R"("merchant_delivered")"}}),
       kFulfillmentPickup},
      {"pickup without its ready operation",
       changed(fulfillmentPickup(), {{"ready_operation_key", "null"}}),
       QStringLiteral("PosFormatError: Original ready operation required")},
      {"ready operation with a space",
       changed(fulfillmentPickup(), {{"ready_operation_key", R"("ready op")"}}),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {"pickup status ready", changed(fulfillmentPickup(), {{"order_status", R"("ready")"}}),
       kFulfillmentPickup},
      {"pickup without completion", changed(fulfillmentPickup(), {{"completed_at_utc", "null"}}),
       kFulfillmentRequired},
      {"completed a millisecond later",
       changed(fulfillmentPickup(), {{"completed_at_utc", R"("2024-05-01T10:10:00.124Z")"}}),
       kFulfillmentPickup},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message. EXPECT_EQ does not leave the loop, so the
    // remaining rows still run after a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { OfflineOriginalFulfillmentReceipt::fromResponse(c.answer); }),
              c.expected);
  }
}

TEST(OfflineOriginalFulfillmentReceipt, StoredFormIsTheCanonicalTextOnly) {
  // The delivered pickup fills the fields that are null on a ready step, so the stored form is
  // tried with a ready operation key and a completion time in it.
  const OfflineOriginalFulfillmentReceipt receipt =
      OfflineOriginalFulfillmentReceipt::fromResponse(deliveredPickup());
  using Case = StoredReceiptCase;
  // The second row holds the same data as the first and differs only in how the text is written,
  // so equal content is not enough for a stored receipt. The number 7 is valid JSON but no
  // receipt, and it fails with another message before the canonical comparison matters.
  const Case cases[] = {
      {"canonical", receipt.canonicalJson(), kBusinessPassed},
      {"in answer order", QString::fromStdString(deliveredPickup().dump()),
       QStringLiteral("PosFormatError: Original fulfillment receipt is not canonical")},
      {"a number", QStringLiteral("7"),
       QStringLiteral("PosFormatError: Invalid saved fulfillment receipt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { OfflineOriginalFulfillmentReceipt::fromStored(c.stored); }), c.expected);
  }
  // Reading the stored text and writing it again has to give the same text, otherwise a receipt
  // saved a second time would no longer match its first copy.
  EXPECT_EQ(OfflineOriginalFulfillmentReceipt::fromStored(receipt.canonicalJson()).canonicalJson(),
            receipt.canonicalJson());
  EXPECT_EQ(receipt.values().at("fulfillment_confirmation"), "merchant_delivered");
}

}  // namespace
}  // namespace pos::test
