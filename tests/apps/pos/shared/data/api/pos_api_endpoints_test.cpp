// What each endpoint puts on the wire, read back from the service double:
// method, path, query, body, idempotency key and identity headers.
#include <gtest/gtest.h>

#include <functional>

#include "apps/pos/shared/data/api/pos_http_client.h"
#include "tests/apps/pos/shared/data/api/pos_api_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using test::apiFailure;
using test::run;

using Call = pos::test::TestFunction<QCoro::Task<>(const PosApiClient&)>;

// How the Idempotency-Key header is judged for a row: it must be absent, equal to kKey, or start
// with "pos-", the row's operation and "-fresh". The last form is for calls given no key, where
// the client makes its own.
enum class Key { none, caller, fresh };

// One row of the table, an aggregate filled by position, so the order of the fields is the order
// of the values in each row. Only the last two have defaults: a row that sets features must also
// write an operation, which is why the two menu rows pass "" before true.
struct EndpointCase {
  const char* name;
  // Holds a lambda that receives the client at run time, so the table can be built before any
  // client exists. Calling it gives a task, which the test then drives with run().
  Call call;
  const char* method;
  // Compared with the raw path, so percent-encoding is part of the check: batch number "b 7?x" has
  // to arrive as b%207%3Fx. Left unencoded, its question mark would begin a query.
  const char* path;   // as sent, encoded
  // Compared as one string, so the order of the parameters counts as well as their values.
  const char* query;  // decoded "a=1&b=2", "" for none
  // Compared character by character, so key order and number format count. "{}" is a body of its
  // own and differs from nullptr, which demands that nothing was sent.
  const char* body;   // compact JSON, nullptr for none
  Key key;
  // Read only when key is fresh. For some calls it carries ids too, such as
  // "member-coupon-redeem-3-42" for coupon 3 on order 42, and a batch number appears in its
  // encoded form.
  const char* operation = "";  // for a fresh key
  // True expects the feature header with its one value, false expects no such header at all. Just
  // the menu list and the catalogue snapshot set it.
  bool features = false;
};

// The key that rows marked Key::caller pass in and expect back unchanged. It has namespace scope,
// so the captureless lambdas of the table can use it, as they do the leases below.
const QString kKey = QStringLiteral("pos-test-key-1");
// Named, not temporaries: GCC 12 may destroy a temporary in a co_await twice.
const PosPrintJobLease kLease{"ex", "tok", 3};
// A lease with nothing known. Start still sends its three fields, as "", "" and 0, while complete
// leaves them all out and sends {}.
const PosPrintJobLease kNoLease{};
// A lease known in part: the fail report carries claim_token alone, because the empty executor id
// and the generation 0 are left out.
const PosPrintJobLease kTokenOnly{"", "tok", 0};

// Joins the recorded parameters in the order they are stored, giving for example
// "page=1&page_size=50", and "" when there are none. Values are not encoded again, so a value
// holding & or = would read like a separator; the expected strings rely on values without them.
QString queryText(const PosDoubleRequest& request) {
  QStringList parts;
  for (const auto& [name, value] : request.query) parts << name + QLatin1Char('=') + value;
  return parts.join(QLatin1Char('&'));
}

// Parsed anew on each call, so no row can change the items of another. The ordered type keeps
// menu_item_id before quantity, as the expected bodies spell it.
ordered_json items() { return ordered_json::parse(R"([{"menu_item_id":11,"quantity":2}])"); }

// Two ids in a set order, which has to come out as "order_ids":[42,43].
QList<qint64> orders4243() { return QList<qint64>() << 42 << 43; }
// The single source bill merged into bill 70, expected as "source_bill_ids":[71].
QList<qint64> bill71() { return QList<qint64>() << 71; }
// Built to expose any rewriting of a body the caller made. Sorting the keys would put a before b,
// and a loss of number type would turn 2.0 into 2; the row expects {"b":1,"a":2.0}.
ordered_json paymentBody() {
  ordered_json body = ordered_json::object();
  body["b"] = 1;
  body["a"] = 2.0;
  return body;
}

// Sets four fields, and the expected bodies hold these four and no other part of the target. In
// the preview body member_coupon_id stands between lang_code and table_id, so the order on the
// wire is not simply that of the assignments here.
PosOrderTarget dineIn() {
  PosOrderTarget target;
  target.orderType = "dine_in";
  target.langCode = "es";
  target.tableId = 3;
  target.guestCount = 2;
  return target;
}

// A call whose answer does not matter here: only what it sent.
#define CALL(expr) [](const PosApiClient& c) -> QCoro::Task<> { co_await c.expr; }

// The rows also pin what happens to blank arguments, which differs by endpoint. An empty reason
// vanishes when an order is rejected, giving {}, but stays as {"reason":""} for an item batch.
// Empty summaries are dropped on opening a shift and sent as [] on closing one. A staff number "
// s00a1 " is trimmed and raised to S00A1, an e-mail is trimmed with its case kept, and " SUMMER "
// goes out with its spaces. A change to a shared helper for blanks can therefore break some rows
// while others still pass.
const EndpointCase kCases[] = {
    // Authentication
    {"login by staff number", CALL(login("v1", "Till 1", "  s00a1 ", "123456")), "POST",
     "/v2/pos/login", "",
     R"({"staff_no":"S00A1","pin":"123456","device_label":"Till 1","app_version":"v1"})",
     Key::none},
    {"login by e-mail", CALL(login("v1", "Till", " Ana@Example.test ", "", "pw")), "POST",
     "/v2/pos/login", "",
     R"({"email":"Ana@Example.test","password":"pw","device_label":"Till","app_version":"v1"})",
     Key::none},
    {"login without secrets", CALL(login("v1", "Till", "m1", "")), "POST", "/v2/pos/login", "",
     R"({"staff_no":"M1","device_label":"Till","app_version":"v1"})", Key::none},
    // Orders
    {"list orders, defaults", CALL(listOrders(1, 50)), "GET", "/v2/pos/orders",
     "page=1&page_size=50", nullptr, Key::none},
    {"list orders, filters", CALL(listOrders(1, 100, "submitted", "paid", 9, true)), "GET",
     "/v2/pos/orders",
     "page=1&page_size=100&status=submitted&payment_status=paid&table_session_id=9&pending_item_"
     "batches=true",
     nullptr, Key::none},
    {"get order", CALL(getOrder(42)), "GET", "/v2/pos/orders/42", "", nullptr, Key::none},
    {"create order", CALL(createOrder(dineIn(), items(), QString(), kKey)), "POST",
     "/v2/pos/orders", "",
     R"({"order_type":"dine_in","lang_code":"es","table_id":3,"guest_count":2,"items":[{"menu_item_id":11,"quantity":2}]})",
     Key::caller},
    {"create order, override", CALL(createOrder(dineIn(), items(), QString("full"), std::nullopt)),
     "POST", "/v2/pos/orders", "",
     R"({"order_type":"dine_in","lang_code":"es","table_id":3,"guest_count":2,"items":[{"menu_item_id":11,"quantity":2}],"capacity_override_reason":"full"})",
     Key::fresh, "order-create"},
    {"add items", CALL(addOrderItems(42, items(), "", kKey)), "POST", "/v2/pos/orders/42/items", "",
     R"({"items":[{"menu_item_id":11,"quantity":2}]})", Key::caller},
    {"preview order", CALL(previewOrder(dineIn(), 5, items(), ordered_json::array(), kKey)), "POST",
     "/v2/pos/order-previews", "",
     R"({"order_type":"dine_in","lang_code":"es","member_coupon_id":5,"table_id":3,"guest_count":2,"items":[{"menu_item_id":11,"quantity":2}]})",
     Key::caller},
    {"preview append", CALL(previewAppendItems(42, items(), kKey)), "POST",
     "/v2/pos/orders/42/item-previews", "", R"({"items":[{"menu_item_id":11,"quantity":2}]})",
     Key::caller},
    {"accept order", CALL(acceptOrder(42)), "POST", "/v2/pos/orders/42/accept", "", "{}",
     Key::fresh, "order-accept"},
    {"reject order, no reason", CALL(rejectOrder(42, "")), "POST", "/v2/pos/orders/42/reject", "",
     "{}", Key::fresh, "order-reject"},
    {"complete order", CALL(completeOrder(42, "picked_up", "picked_up")), "POST",
     "/v2/pos/orders/42/complete", "",
     R"({"reason":"picked_up","fulfillment_confirmation":"picked_up"})", Key::fresh,
     "order-complete"},
    {"cancel unpaid", CALL(cancelPendingPaymentOrder(42)), "POST",
     "/v2/pos/orders/42/cancel-unpaid", "", R"({"reason":"customer_left_without_payment"})",
     Key::fresh, "order-cancel-unpaid"},
    {"accept batch", CALL(acceptOrderItemBatch("b 7?x", 42)), "POST",
     "/v2/pos/orders/42/item-batches/b%207%3Fx/accept", "", "{}", Key::fresh,
     "order-item-batch-accept-b%207%3Fx"},
    {"reject batch, non-ASCII number",
     CALL(rejectOrderItemBatch(QString::fromUtf8("加 1"), 42, "x")), "POST",
     "/v2/pos/orders/42/item-batches/%E5%8A%A0%201/reject", "", R"({"reason":"x"})", Key::fresh,
     "order-item-batch-reject-%E5%8A%A0%201"},
    {"reject batch, empty reason", CALL(rejectOrderItemBatch("B7", 42, "")), "POST",
     "/v2/pos/orders/42/item-batches/B7/reject", "", R"({"reason":""})", Key::fresh,
     "order-item-batch-reject-B7"},
    {"adjust items", CALL(adjustOrderItems("", kKey, items(), 42, "wrong", "typo")), "POST",
     "/v2/pos/orders/42/item-adjustments", "",
     R"({"items":[{"menu_item_id":11,"quantity":2}],"reason_code":"wrong","reason_text":"typo"})",
     Key::caller},
    {"menu item available", CALL(updateMenuItemAvailability(std::nullopt, 11)), "PUT",
     "/v2/pos/menu-items/11/availability", "",
     R"({"is_sold_out":false,"reason":"stock_replenished"})", Key::fresh,
     "menu-item-availability-11"},
    // Tables and menus
    {"list tables", CALL(listTables(1)), "GET", "/v2/pos/restaurants/1/tables", "", nullptr,
     Key::none},
    {"move table", CALL(moveTableSession(8, 4)), "POST", "/v2/pos/table-sessions/8/move-table", "",
     R"({"target_table_id":4,"reason":"pos_table_move"})", Key::fresh, "table-move"},
    {"close empty", CALL(closeEmptyTableSession(8)), "POST", "/v2/pos/table-sessions/8/close-empty",
     "", R"({"reason":"empty_session"})", Key::fresh, "table-close-empty"},
    {"close party", CALL(completeAndCloseTableParty(6, "", "paid")), "POST",
     "/v2/pos/table-parties/6/complete-and-close", "", R"({"trigger":"paid"})", Key::fresh,
     "table-party-complete-close"},
    {"menus, no area", CALL(listMenus(1, 0, "es", "dine_in")), "GET", "/v2/pos/restaurants/1/menus",
     "order_type=dine_in&lang_code=es", nullptr, Key::none, "", true},
    {"catalogue snapshot", CALL(getCatalogSnapshot(1, 3, "en", "takeaway")), "GET",
     "/v2/pos/restaurants/1/catalog-snapshot", "order_type=takeaway&lang_code=en&area_id=3",
     nullptr, Key::none, "", true},
    {"confirmation print", CALL(printOrderConfirmation(42)), "POST",
     "/v2/pos/orders/42/confirmation-prints", "", "{}", Key::fresh, "order-confirmation-print"},
    {"receipt reprint", CALL(reprintReceipt(42)), "POST", "/v2/pos/orders/42/receipt-reprints", "",
     "{}", Key::fresh, "receipt-reprint"},
    {"payment confirmation print", CALL(printPaymentConfirmation(42)), "POST",
     "/v2/pos/orders/42/payment-confirmation-print", "", "{}", Key::fresh,
     "payment-confirmation-print"},
    // Settlement
    {"create bill, party 0", CALL(createSettlementBill(kKey, orders4243(), 0)), "POST",
     "/v2/pos/settlement-bills", "", R"({"order_ids":[42,43]})", Key::caller},
    {"get bill", CALL(getSettlementBill(70)), "GET", "/v2/pos/settlement-bills/70", "", nullptr,
     Key::none},
    {"merge bills", CALL(mergeSettlementBills(kKey, "join", bill71(), 70)), "POST",
     "/v2/pos/settlement-bills/70/merge", "",
     R"({"source_bill_ids":[71],"merge_strategy":"merge","reason":"join"})", Key::caller},
    {"split groups", CALL(splitBillGroups(70, ordered_json::array(), kKey, "items")), "POST",
     "/v2/pos/settlement-bills/70/split-groups", "", R"({"split_mode":"items","groups":[]})",
     Key::caller},
    {"replace payers", CALL(replaceBillPayers(70, kKey, ordered_json::array(), "amount")), "PUT",
     "/v2/pos/settlement-bills/70/payers", "", R"({"split_mode":"amount","payers":[]})",
     Key::caller},
    {"adjust bill", CALL(adjustSettlementBill("discount", 100, QString(), 70, 900, kKey, "r")),
     "POST", "/v2/pos/settlement-bills/70/adjustments", "",
     R"({"adjustment_type":"discount","amount_minor":100,"expected_total_minor":900,"reason":"r"})",
     Key::caller},
    {"lookup adjustment", CALL(lookupBillAdjustment(70, kKey)), "GET",
     "/v2/pos/settlement-bills/70/adjustment-commands", "", nullptr, Key::caller},
    {"stop unrecorded", CALL(stopUnrecordedBillAdjustment(70, kKey)), "POST",
     "/v2/pos/settlement-bills/70/adjustment-commands/abandon-unrecorded", "",
     R"({"confirm_unrecorded_stop":true})", Key::caller},
    {"guest check", CALL(printGuestCheck(70)), "POST",
     "/v2/pos/settlement-bills/70/guest-check-prints", "", "{}", Key::fresh, "guest-check-print"},
    {"payment methods", CALL(listPaymentMethods()), "GET", "/v2/pos/payment-methods", "", nullptr,
     Key::none},
    {"fiscal policy", CALL(getFiscalPolicy(1234)), "GET", "/v2/pos/fiscal-policy",
     "total_minor=1234", nullptr, Key::none},
    {"preview payment, bill", CALL(previewPayment(5, 0, 1, 3, 50)), "POST",
     "/v2/pos/settlement-bills/5/payment-previews", "",
     R"({"payment_method_id":1,"money_contract":"tips_v1","tip_amount_minor":50,"settlement_bill_payer_id":3})",
     Key::none},
    {"preview payment, order", CALL(previewPayment(0, 9, 2, std::nullopt, 0)), "POST",
     "/v2/pos/orders/9/payment-previews", "",
     R"({"payment_method_id":2,"money_contract":"tips_v1","tip_amount_minor":0})", Key::none},
    {"create payment", CALL(createOriginalPayment(paymentBody(), kKey)), "POST",
     "/v2/pos/payment-transactions", "", R"({"b":1,"a":2.0})", Key::caller},
    {"checkout session", CALL(createPaymentCheckoutSession("ex", kKey, 88)), "POST",
     "/v2/pos/payment-transactions/88/checkout-sessions", "", R"({"exchange_key":"ex"})",
     Key::caller},
    {"collection command, bill", CALL(getCollectionCommand(5, kKey, 0, std::nullopt)), "GET",
     "/v2/pos/payment-collection-commands", "bill_id=5", nullptr, Key::caller},
    {"refund, plain", CALL(createRefund(300, nullptr, kKey, "", 88, "broken", std::nullopt)),
     "POST", "/v2/pos/payment-refunds", "",
     R"({"payment_transaction_id":88,"amount_minor":300,"reason":"broken"})", Key::caller},
    {"refund, tips", CALL(createRefund(300, nullptr, kKey, "tips_v1", 88, "r", 20)), "POST",
     "/v2/pos/payment-refunds", "",
     R"({"payment_transaction_id":88,"amount_minor":300,"reason":"r","money_contract":"tips_v1","tip_amount_minor":20})",
     Key::caller},
    {"complete refund", CALL(completeManualRefund(kKey, 61)), "POST",
     "/v2/pos/payment-refunds/61/complete", "", "{}", Key::caller},
    {"refund command", CALL(getRefundCommand("create", kKey, 88)), "GET",
     "/v2/pos/payment-refund-commands", "payment_transaction_id=88&action=create", nullptr,
     Key::caller},
    {"historical refund",
     CALL(attributeHistoricalRefund(300, 70, "EUR", kKey, ordered_json::array(), "r", 61)), "POST",
     "/v2/pos/settlement-bills/70/refunds", "",
     R"({"payment_refund_ids":[61],"amount_minor":300,"currency":"EUR","reason":"r","items":[]})",
     Key::caller},
    // Benefits
    {"discount policy", CALL(getDiscountPolicy()), "GET", "/v2/pos/terminals/discount-policy", "",
     nullptr, Key::none},
    {"approval token, bare",
     CALL(createApprovalToken(0, "discount", ordered_json::object(), "", kKey, "", 42, "order")),
     "POST", "/v2/pos/approval-tokens", "",
     R"({"approval_type":"discount","target_type":"order","target_id":42})", Key::caller},
    {"order discount, defaults", CALL(applyOrderDiscount(150, "", kKey, 42, "vip")), "POST",
     "/v2/pos/orders/42/discounts", "",
     R"({"discount_type":"fixed","amount_minor":150,"reason":"vip"})", Key::caller},
    {"gift item", CALL(giftOrderItem("tok", kKey, 42, 7, "r", "birthday")), "POST",
     "/v2/pos/orders/42/items/7/gift", "",
     R"({"reason_code":"birthday","reason":"r","approval_token":"tok"})", Key::caller},
    {"redeem coupon", CALL(redeemMemberCoupon(3, std::nullopt, 42)), "POST",
     "/v2/pos/member-coupons/3/redeem", "", R"({"order_id":42})", Key::fresh,
     "member-coupon-redeem-3-42"},
    {"void coupon", CALL(voidMemberCouponRedemption(3, 42, 9, kKey)), "POST",
     "/v2/pos/member-coupons/3/redemption/void", "",
     R"({"reason":"membership_changed_before_payment","expected_order_id":42,"expected_price_line_id":9})",
     Key::caller},
    {"membership", CALL(getMembership(801)), "GET", "/v2/pos/memberships/801", "", nullptr,
     Key::none},
    {"search memberships", CALL(searchMemberships("  ana ", 1)), "GET",
     "/v2/pos/restaurants/1/memberships/search", "q=ana&status=active&page=1&page_size=20", nullptr,
     Key::none},
    {"order membership", CALL(updateOrderMembership("", std::nullopt, 801, 42)), "PUT",
     "/v2/pos/orders/42/membership", "", R"({"membership_id":801})", Key::fresh,
     "order-membership-42-801"},
    {"promotion code", CALL(updateOrderPromotionCode(kKey, 42, " SUMMER ")), "PUT",
     "/v2/pos/orders/42/promotion-code", "", R"({"promotion_code":" SUMMER "})", Key::caller},
    {"benefit preview", CALL(previewExistingOrderBenefits(std::nullopt, 42, QString("X"))), "POST",
     "/v2/pos/orders/42/benefit-previews", "", R"({"membership_id":null,"promotion_code":"X"})",
     Key::fresh, "order-benefit-preview-42"},
    {"void adjustment", CALL(voidOrderAdjustment(5, kKey, 42, "r")), "POST",
     "/v2/pos/orders/42/adjustments/5/void", "", R"({"reason":"r"})", Key::caller},
    // Shifts, terminal, printers
    {"current shift", CALL(getCurrentShift()), "GET", "/v2/pos/shifts/current", "", nullptr,
     Key::none},
    {"x report", CALL(getShiftXReport()), "GET", "/v2/pos/shifts/current/x-report", "", nullptr,
     Key::none},
    {"opening preview", CALL(getShiftOpeningPreview()), "GET", "/v2/pos/shifts/opening-preview", "",
     nullptr, Key::none},
    {"open shift, no summaries", CALL(openShift(kKey, 10000, ordered_json::array())), "POST",
     "/v2/pos/shifts", "", R"({"opening_cash_minor":10000})", Key::caller},
    {"close shift, empty summaries", CALL(closeShift(9000, kKey, ordered_json::array(), 12)),
     "POST", "/v2/pos/shifts/12/close", "", R"({"counted_cash_minor":9000,"payment_summaries":[]})",
     Key::caller},
    {"cash out", CALL(createCashDrawerEvent("cash_out", "float", -500, "", 12, kKey)), "POST",
     "/v2/pos/cash-drawer-events", "",
     R"({"event_type":"cash_out","amount_minor":-500,"reason":"float","expected_shift_id":12})",
     Key::caller},
    {"drawer open",
     CALL(createCashDrawerEvent("drawer_open", "manual_pos_cash_drawer_open", 0, "ap")), "POST",
     "/v2/pos/cash-drawer-events", "",
     R"({"event_type":"drawer_open","reason":"manual_pos_cash_drawer_open","approval_token":"ap"})",
     Key::fresh, "cash-drawer"},
    {"bootstrap", CALL(getBootstrap()), "GET", "/v2/pos/terminals/7/bootstrap", "", nullptr,
     Key::none},
    {"profile", CALL(getProfile()), "GET", "/v2/pos/profile", "", nullptr, Key::none},
    {"profile, version 1", CALL(getProfile(1)), "GET", "/v2/pos/profile", "feature_version=1",
     nullptr, Key::none},
    {"printers", CALL(getPrinters(1)), "GET", "/v2/pos/restaurants/1/printers", "", nullptr,
     Key::none},
    {"save bindings", CALL(savePrinterBindings(1, ordered_json::array())), "PUT",
     "/v2/pos/restaurants/1/printers/bindings", "", R"({"items":[]})", Key::fresh,
     "printer-bindings-save"},
    {"binding takeover", CALL(takeOverPrinterBinding(1, 901, 8)), "POST",
     "/v2/pos/restaurants/1/printers/901/binding-takeovers", "",
     R"({"expected_owner_terminal_id":8})", Key::fresh, "printer-binding-takeover-901"},
    {"receipt settings", CALL(getReceiptSettings(1)), "GET", "/v2/pos/restaurants/1/print-settings",
     "", nullptr, Key::none},
    {"save receipt settings", CALL(saveReceiptSettings(1, false, true, "   ")), "PUT",
     "/v2/pos/restaurants/1/print-settings", "", R"({"footer_enabled":true,"footer_text":""})",
     Key::fresh, "receipt-settings-save"},
    // Print jobs: start and defer send the whole lease, reports what is known of it
    {"start print job", CALL(startPrintJob(812, kLease, kKey)), "POST",
     "/v2/pos/print-jobs/812/start", "",
     R"({"executor_instance_id":"ex","claim_token":"tok","claim_generation":3})", Key::caller},
    {"start print job, fresh key", CALL(startPrintJob(812, kNoLease, std::nullopt)), "POST",
     "/v2/pos/print-jobs/812/start", "",
     R"({"executor_instance_id":"","claim_token":"","claim_generation":0})", Key::fresh,
     "print-job-start-812"},
    {"complete print job", CALL(completePrintJob(812, kLease, kKey)), "POST",
     "/v2/pos/print-jobs/812/complete", "",
     R"({"executor_instance_id":"ex","claim_token":"tok","claim_generation":3})", Key::caller},
    {"complete print job, no lease", CALL(completePrintJob(812, kNoLease, std::nullopt)), "POST",
     "/v2/pos/print-jobs/812/complete", "", "{}", Key::fresh, "print-job-complete-812"},
    {"fail print job", CALL(failPrintJob(812, "cut", false, true, kTokenOnly, kKey)), "POST",
     "/v2/pos/print-jobs/812/fail", "",
     R"({"error_message":"cut","retry":false,"safe_to_retry":true,"claim_token":"tok"})",
     Key::caller},
    {"defer print job",
     CALL(deferPrintJob(812, kLease, "connect", "PRINTER_CONNECT_FAILED", "down", std::nullopt)),
     "POST", "/v2/pos/print-jobs/812/defer", "",
     R"({"executor_instance_id":"ex","claim_token":"tok","claim_generation":3,"failure_stage":"connect","failure_code":"PRINTER_CONNECT_FAILED","error_message":"down"})",
     Key::fresh, "print-job-defer-812"},
    // Realtime, transfers, conflicts, waiter calls
    {"realtime token", CALL(createRealtimeToken()), "POST", "/v2/pos/realtime-tokens", "", "{}",
     Key::none},
    {"ack event", CALL(ackRealtimeEvent(31, "rt-x")), "POST", "/v2/pos/realtime/events/ack",
     "token=rt-x", R"({"event_id":31})", Key::fresh, "realtime-ack-31"},
    {"transfer summary", CALL(getManualTransferSummary()), "GET",
     "/v2/pos/terminals/manual-transfer-summary", "", nullptr, Key::none},
    {"transfers, blank filters", CALL(listManualTransferRequests("", "   ")), "GET",
     "/v2/pos/terminals/manual-transfer-requests", "page=1&page_size=100", nullptr, Key::none},
    {"transfers, filters", CALL(listManualTransferRequests(" TR ", " pending ")), "GET",
     "/v2/pos/terminals/manual-transfer-requests", "page=1&page_size=100&status=pending&q=TR",
     nullptr, Key::none},
    {"transfer", CALL(getManualTransferRequest(501)), "GET",
     "/v2/pos/terminals/manual-transfer-requests/501", "", nullptr, Key::none},
    {"review transfer", CALL(reviewManualTransfer(501)), "POST",
     "/v2/pos/terminals/manual-transfer-requests/501/review", "", "{}", Key::fresh,
     "manual-transfer-review-501"},
    {"reject transfer, blank reason", CALL(rejectManualTransfer("  ", 501)), "POST",
     "/v2/pos/terminals/manual-transfer-requests/501/reject", "", R"({"reason":""})", Key::fresh,
     "manual-transfer-reject-501"},
    {"confirm transfer", CALL(confirmManualTransfer(501, kKey)), "POST",
     "/v2/pos/terminals/manual-transfer-requests/501/confirm", "", "{}", Key::caller},
    {"conflicts", CALL(listOfflineConflicts(2, 25)), "GET", "/v2/pos/offline-conflicts",
     "page=2&page_size=25&sort=-created_at&resolution_status=open", nullptr, Key::none},
    {"conflict", CALL(getOfflineConflict(701)), "GET", "/v2/pos/offline-conflicts/701", "", nullptr,
     Key::none},
    {"resolve conflict", CALL(resolveOfflineConflict("", 701, std::nullopt, "keep_server")), "POST",
     "/v2/pos/offline-conflicts/701/resolve", "", R"({"resolution_action":"keep_server"})",
     Key::fresh, "offline-conflict-701-keep_server"},
    {"resolve waiter call", CALL(resolveWaiterCall(55)), "POST", "/v2/pos/waiter-calls/55/resolve",
     "", "{}", Key::fresh, "waiter-call-resolve-55"},
};

#undef CALL

// Brings in the service double as service and the client() factory from the base. GoogleTest
// builds a new fixture object for each test.
class EndpointTest : public test::DoubleFixture {};

// Sends every row through one client and compares what the double recorded. The expected texts are
// written out in full and not built from client code, so a renamed field or a moved key shows up
// as a failure.
TEST_F(EndpointTest, EachEndpointSendsItsRequest) {
  const auto api = client();
  for (const EndpointCase& c : kCases) {
    // Adds the row's name to each failure below; without it a failed check would not tell which
    // endpoint it belongs to.
    SCOPED_TRACE(c.name);
    // Drops the previous row's request, so that the count of one and lastRequest() below speak of
    // this row alone.
    service.clearRequests();
    try {
      // The call may end in an API failure, for instance because the double does not know an id.
      // That is accepted, since the request has been recorded by then.
      run(c.call(api));
    } catch (const PosApiException&) {
      // The double's answer does not matter here.
    } catch (const std::exception& e) {
      // Any other standard exception counts as a failure, but not a fatal one: the checks below
      // still run and show whether something was sent.
      ADD_FAILURE() << e.what();
    }
    // Exactly one request: a call that sends nothing, repeats itself or asks something else first
    // fails here. ASSERT leaves the test at once, so later rows are not tried and lastRequest() is
    // not read without a request behind it.
    ASSERT_EQ(service.requests().size(), 1);
    const PosDoubleRequest request = service.lastRequest();
    EXPECT_EQ(request.method, QByteArray(c.method));
    EXPECT_EQ(request.rawPath, QByteArray(c.path));
    EXPECT_EQ(queryText(request), QString::fromUtf8(c.query));
    // Tests the pointer, not the text, so "{}" goes this way and requires a JSON content type as
    // well.
    if (c.body) {
      EXPECT_EQ(request.body.toStdString(), std::string(c.body));
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    } else {
      // GET rows come here, among them those that carry a caller key, such as the lookup of a bill
      // adjustment.
      EXPECT_TRUE(request.body.isEmpty());
    }
    EXPECT_EQ(request.header("Accept"), "application/json");
    // The same terminal id that the bootstrap row expects in its path,
    // /v2/pos/terminals/7/bootstrap.
    EXPECT_EQ(request.header("X-Terminal-Id"), "7");
    EXPECT_EQ(request.header("X-Terminal-Token"), PosServiceDouble::kTerminalToken);
    EXPECT_EQ(request.header("X-POS-Staff-Session-Token"), PosServiceDouble::kStaffSessionToken);
    // Checks both directions: a row without the flag fails if the header turns up.
    EXPECT_EQ(request.hasHeader("X-Quorvane-Features"), c.features);
    if (c.features) {
      EXPECT_EQ(request.header("X-Quorvane-Features"), "spec-total-quantity-v1");
    }
    switch (c.key) {
      case Key::none:
        // On failure the unexpected key is printed, which tells a passed-on key from a generated
        // one.
        EXPECT_FALSE(request.hasHeader("Idempotency-Key"))
            << request.header("Idempotency-Key").constData();
        break;
      case Key::caller:
        EXPECT_EQ(request.header("Idempotency-Key"), kKey.toUtf8());
        break;
      case Key::fresh:
        // Only the prefix is checked, here "pos-order-accept-fresh" for operation "order-accept";
        // what follows is left open. The QByteArray is needed because "pos-" and operation are
        // both plain char pointers, which C++ cannot add.
        EXPECT_TRUE(request.header("Idempotency-Key")
                        .startsWith(QByteArray("pos-") + c.operation + "-fresh"))
            << request.header("Idempotency-Key").constData();
        break;
    }
  }
}

// Shows the two halves of idempotency: a repeat under the caller's key is recognisable as the same
// command, while two calls without a key count as two commands.
TEST_F(EndpointTest, FreshKeysChangePerCallCallerKeysNever) {
  const auto api = client();
  // The client is taken by value, so the copy lives in the coroutine frame across every co_await.
  // The lambda captures nothing, since the lambda object itself is a temporary that the coroutine
  // must not depend on.
  run([](PosApiClient c) -> QCoro::Task<> {
    // Outside any try, so both creations have to succeed; an exception here would leave the
    // coroutine and fail the test.
    co_await c.createOrder(dineIn(), items(), std::nullopt, QStringLiteral("pos-order-create-A"));
    co_await c.createOrder(dineIn(), items(), std::nullopt, QStringLiteral("pos-order-create-A"));
    try {
      // Each accept has its own try. With one around both, a refusal of the first would skip the
      // second and leave one key with nothing to compare.
      co_await c.acceptOrder(1);
    } catch (const PosApiException&) {
    }
    try {
      co_await c.acceptOrder(1);
    } catch (const PosApiException&) {
    }
  }(api));
  const auto creates = service.requestsTo("/v2/pos/orders");
  // Guards the indexing below, since creates[1] must exist, and shows that the repeat really went
  // out instead of being answered from the first.
  ASSERT_EQ(creates.size(), 2);
  EXPECT_EQ(creates[0].header("Idempotency-Key"), "pos-order-create-A");
  EXPECT_EQ(creates[1].header("Idempotency-Key"), "pos-order-create-A");
  const auto accepts = service.requestsTo("/v2/pos/orders/1/accept");
  ASSERT_EQ(accepts.size(), 2);
  // Same order, same endpoint, same client, and still two keys: the generated part has to vary
  // from call to call.
  EXPECT_NE(accepts[0].header("Idempotency-Key"), accepts[1].header("Idempotency-Key"));
}

// Covers who a request speaks for: the terminal alone, or an approver whose token takes the place
// of the signed-in staff member's in the same header.
TEST_F(EndpointTest, StaffTokenOnlyWhenSignedInAndApproverTokenAlone) {
  // An empty token stands for nobody signed in.
  const auto terminalOnly = client(QString());
  try {
    run(terminalOnly.getCurrentShift());
  } catch (const PosApiException&) {
  }
  // The header must be missing altogether; an empty one would fail here too.
  EXPECT_FALSE(service.lastRequest().hasHeader("X-POS-Staff-Session-Token"));
  EXPECT_TRUE(service.lastRequest().hasHeader("X-Terminal-Id"));

  // This client does have a staff session, which is what gives the check for "manager-token" below
  // its meaning.
  const auto api = client();
  try {
    run(api.approveApprovalToken(5, "manager-token", std::nullopt, ""));
  } catch (const PosApiException&) {
  }
  const auto approve = service.lastRequest();
  EXPECT_EQ(approve.rawPath, "/v2/pos/approval-tokens/5/approve");
  // Equality rules out the client's own staff token and also both tokens joined in one header.
  EXPECT_EQ(approve.header("X-POS-Staff-Session-Token"), "manager-token");
  // No key was passed, so this call too gets a generated one under its own operation name.
  EXPECT_TRUE(approve.header("Idempotency-Key").startsWith("pos-approval-approve-fresh"));
  EXPECT_EQ(approve.body, "{}");
}

// Replay is authorised by the token in the query, so none of the usual identity headers may go
// with it.
TEST_F(EndpointTest, RealtimeReplayCarriesTheTokenAlone) {
  const auto api = client();
  // Takes a token the double has issued instead of an invented one, because the replay below has
  // to succeed for its answer to be read.
  const ordered_json token = run(api.createRealtimeToken());
  const QString rt = QString::fromStdString(token["token"].get<std::string>());
  const ordered_json page = run(api.listRealtimeEvents(0, rt));
  EXPECT_EQ(page["has_more"], false);
  const auto replay = service.lastRequest();
  // limit=100 is not an argument of the call, so the client adds it. after_id=0 is sent although
  // it is zero, unlike the area id 0 that the menu request leaves out.
  EXPECT_EQ(queryText(replay), "token=" + rt + "&after_id=0&limit=100");
  EXPECT_FALSE(replay.hasHeader("X-Terminal-Id"));
  EXPECT_FALSE(replay.hasHeader("X-Terminal-Token"));
  EXPECT_FALSE(replay.hasHeader("X-POS-Staff-Session-Token"));
  EXPECT_FALSE(replay.hasHeader("Idempotency-Key"));
  // Any 2xx acknowledges, also 204 without a body.
  EXPECT_NO_THROW(run(api.ackRealtimeEvent(1, rt)));
}

// Covers the argument checks made before any request. Nothing clears the recorded requests on the
// way, so the last line speaks for every call in the test.
TEST_F(EndpointTest, ChecksBeforeSendingRefuseAndSendNothing) {
  const auto api = client();
  struct Case {
    const char* name;
    // Takes no argument: the lambdas capture api by reference, which holds because api outlives
    // the array. Calling one only yields the task, and run() brings out the exception.
    pos::test::TestFunction<QCoro::Task<ordered_json>()> call;
    const char* message;
  };
  // The first four rows fix the rule for a payment's source: exactly one of bill and order is
  // non-zero, and a payer is non-zero and goes with a bill only. So (5, 0) and (0, 9) are sent in
  // the table above, while (0, 0) and (5, 9) are refused. For refunds the tip may not exceed the
  // amount, 101 against 100, and any tip needs the money contract, even a tip of 0.
  const Case cases[] = {
      {"both zero", [&] { return api.previewPayment(0, 0, 1, std::nullopt, 0); },
       "Invalid original collection source"},
      {"both set", [&] { return api.previewPayment(5, 9, 1, std::nullopt, 0); },
       "Invalid original collection source"},
      {"payer with order", [&] { return api.getCollectionCommand(0, kKey, 9, 3); },
       "Invalid original collection source"},
      {"payer zero", [&] { return api.getCollectionCommand(5, kKey, 0, 0); },
       "Invalid original collection source"},
      {"tip above amount",
       [&] { return api.createRefund(100, nullptr, kKey, "tips_v1", 1, "r", 101); },
       "Invalid independent refund money"},
      {"tip without contract", [&] { return api.createRefund(100, nullptr, kKey, "", 1, "r", 0); },
       "Invalid independent refund money"},
      {"empty payment key", [&] { return api.createOriginalPayment(ordered_json::object(), ""); },
       "Original key required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run(c.call());
      // Reached only if the call returned normally, meaning the check let the arguments through.
      ADD_FAILURE() << "sent";
    } catch (const PosApiFormatError& e) {
      // Compares the characters, as EXPECT_EQ on two char pointers would compare addresses. An
      // exception of another type is not caught here and ends the test as a failure.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Refused where "b 7?x" is encoded and sent: the number becomes a path segment, and dots with a
  // slash could lead to a different path.
  EXPECT_THROW(run(api.acceptOrderItemBatch("../x", 1)), PosApiArgumentError);
  // A key of blanks counts as no key, and without one a repeated logout could not be matched to
  // the first.
  EXPECT_THROW(run(api.logoutOriginalSession("   ")), PosApiArgumentError);
  // The refusals above are worth nothing if a request had already left, so the double must have
  // seen none.
  EXPECT_TRUE(service.requests().isEmpty());
}

// A JSON answer of the wrong shape does not fail the preview: the array [1] with status 200 comes
// back as an empty object. Callers therefore have to cope with missing fields.
TEST_F(EndpointTest, PaymentPreviewTakesAnyJsonAnswer) {
  const auto api = client();
  service.scriptFault("POST", "/v2/pos/settlement-bills/5/payment-previews",
                      PosDoubleFault::answer(200, "application/json", "[1]"));
  EXPECT_EQ(run(api.previewPayment(5, 0, 1, std::nullopt, 0)), ordered_json::object());
}

// Compares whole byte arrays, so any text conversion on the way, which would damage image data,
// shows up.
TEST_F(EndpointTest, ProofBytesComeBackUnchanged) {
  const auto api = client();
  // The proof id comes first and the transfer id second, the reverse of the URL, where 501 stands
  // before 601. Both are integers, so the compiler does not notice a swap.
  const QByteArray proof = run(api.getManualTransferProof(601, 501));
  EXPECT_EQ(proof, PosServiceDouble::manualTransferProofPng());
  // The one call here that asks for an image; the table rows all ask for application/json.
  EXPECT_EQ(service.lastRequest().header("Accept"), "image/*");
  service.scriptFault("GET", "/v2/pos/terminals/manual-transfer-requests/501/proofs/601",
                      PosDoubleFault::answer(200, "image/png", ""));
  // An empty image with status 200 is handed on as an empty array and is no error.
  EXPECT_EQ(run(api.getManualTransferProof(601, 501)), QByteArray());
  // 699 is an id the double answers with 404, and the status has to reach the caller unchanged.
  const auto missing = apiFailure([&] { return api.getManualTransferProof(699, 501); });
  EXPECT_EQ(missing.statusCode(), 404);
}

TEST_F(EndpointTest, AProofThatIsNoImageOrTooLargeOrElsewhereIsRefused) {
  const auto api = client();
  // Taken from the client's own mapping instead of being written out, so a new wording does not
  // break the test, while a different kind of failure still does.
  const QString undecodable =
      PosApiException::fromTransportError(PosHttpFailure(PosHttpFailureKind::undecodableAnswer))
          .message();
  // 602 streams more than 5 MiB, 603 is an HTML page.
  for (qint64 proof : {602, 603}) {
    // Both ids get the same message, so a caller cannot tell an answer that is too large from one
    // that is no image.
    const auto refused = apiFailure([&] { return api.getManualTransferProof(proof, 501); });
    EXPECT_EQ(refused.message(), undecodable) << proof;
    // The failure carries the session scope of the client that asked, so it can be matched to the
    // session it arose in.
    EXPECT_EQ(refused.sessionScope(), api.requestSessionScope()) << proof;
  }
  // The proof answers with a redirect to 604, another path on the same service, so even a target
  // on the same host must not be followed.
  service.scriptFault(
      "GET", "/v2/pos/terminals/manual-transfer-requests/501/proofs/601",
      PosDoubleFault::redirect(302, "/v2/pos/terminals/manual-transfer-requests/501/proofs/604"));
  apiFailure([&] { return api.getManualTransferProof(601, 501); });
  // This is the real check: the failure above could have other causes, but an empty list shows
  // that the redirect target was never asked for.
  EXPECT_TRUE(
      service.requestsTo("/v2/pos/terminals/manual-transfer-requests/501/proofs/604").isEmpty());
}

// Logout succeeds only on status 200 with revoked true. Everything else is a failure, so that a
// caller does not take a session for ended on a vague answer.
TEST_F(EndpointTest, LogoutNeedsAConfirmedRevocation) {
  const auto api = client();
  const QString key = QStringLiteral("logout-abc");
  // The accepted case comes first, while the double still gives its own answer; the scripted ones
  // follow.
  EXPECT_NO_THROW(run(api.logoutOriginalSession(key)));
  EXPECT_EQ(service.lastRequest().header("Idempotency-Key"), key.toUtf8());
  EXPECT_EQ(service.lastRequest().body, "{}");
  // Answers that look like success or nearly so. The 201 has the right body and is still refused,
  // so neither a 2xx status nor revoked true is enough alone.
  struct Case {
    const char* name;
    PosDoubleFault fault;
  } cases[] = {
      {"revoked false", PosDoubleFault::answer(200, "application/json", R"({"revoked":false})")},
      {"204", PosDoubleFault::answer(204, "", "")},
      {"201 revoked", PosDoubleFault::answer(201, "application/json", R"({"revoked":true})")},
      {"malformed", PosDoubleFault::malformedJson()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.scriptFault("POST", "/v2/pos/logout", c.fault);
    const auto e = apiFailure([&] { return api.logoutOriginalSession(key); });
    // 200 in all four cases, also for the 204 and the 201, so this is a fixed value of the receipt
    // error and not the status on the wire. Tell these failures apart by the code.
    EXPECT_EQ(e.statusCode(), 200);
    EXPECT_EQ(e.code(), "INVALID_LOGOUT_RECEIPT");
    EXPECT_EQ(e.message(), "The server has not confirmed session revocation.");
    // Unlike the proof failures above, this error names no session.
    EXPECT_FALSE(e.sessionScope().has_value());
  }
  // A redirect is never followed and never a receipt: the revocation may or may not have
  // happened, so it is sent again under its key.
  service.scriptFault("POST", "/v2/pos/logout",
                      PosDoubleFault::answer(302, "application/json", R"({"revoked":true})"));
  // Status 0 marks a failure without a usable answer, even though the scripted body says revoked
  // true. Its failure kind differs from the receipt error, so callers can tell an unknown outcome
  // from a missing confirmation.
  const auto redirected = apiFailure([&] { return api.logoutOriginalSession(key); });
  EXPECT_EQ(redirected.statusCode(), 0);
  EXPECT_EQ(redirected.transportFailure(), PosTransportFailure::requestOutcomeUnknown);
}

// Starts without a staff token, as a till does before anyone has signed in, and checks both the
// answer to a good login and the failure of a bad one.
TEST_F(EndpointTest, LoginSignsInAgainstTheDouble) {
  const auto api = client(QString());
  const ordered_json answer = run(api.login(
      "pos-kestrin-1.0.0.1", "Till 1", PosServiceDouble::kStaffNo, PosServiceDouble::kStaffPin));
  EXPECT_TRUE(answer["staff_session_token"].is_string());
  EXPECT_EQ(answer["terminal"]["id"], PosServiceDouble::kTerminalId);
  // Only the failure matters here: the refused login must surface as an API failure with the
  // server's 401.
  const auto wrong = apiFailure([&] { return api.login("v", "Till", "S001", "000000"); });
  EXPECT_EQ(wrong.statusCode(), 401);
  // A failed login still carries the scope of its client, even though no staff member is signed
  // in.
  EXPECT_EQ(wrong.sessionScope(), api.requestSessionScope());
}

// Pairing, activation and recovery are free functions that take a base URL, because no terminal
// identity exists yet from which to build a client.
class PairingTest : public test::DoubleFixture {};

// Pairing first reads the client configuration and sends the pairing code only if the service
// announces the expected recovery contract. Otherwise a lost answer could leave a used code and no
// way to get the terminal token back.
TEST_F(PairingTest, PairsOnlyBehindTheRecoveryContract) {
  const ordered_json paired =
      run(pairPosTerminal("v1", service.baseUrl(), "Till", "pos-pair-k",
                          PosServiceDouble::kPairingCode, test::shortOptions()));
  EXPECT_TRUE(paired["terminal_token"].is_string());
  // Index 0 proves the order: the configuration is read before the pairing request at index 1.
  const auto config = service.requests().at(0);
  EXPECT_EQ(config.rawPath, "/v2/auth/client-config");
  // Makes caches check with the service first, so the decision does not rest on an outdated
  // contract.
  EXPECT_EQ(config.header("Cache-Control"), "no-cache");
  const auto pair = service.requests().at(1);
  EXPECT_EQ(pair.header("Idempotency-Key"), "pos-pair-k");
  // The terminal has no id before it is paired, so none may be sent.
  EXPECT_FALSE(pair.hasHeader("X-Terminal-Id"));
  EXPECT_EQ(pair.body, R"({"pairing_code":"PAIR-2468","device_label":"Till","app_version":"v1"})");

  // A missing contract and one with another version are treated alike, so the name has to match
  // exactly.
  for (const char* contract : {"", "pos_terminal_pairing_recovery_v0"}) {
    SCOPED_TRACE(contract);
    // Removes the two requests of the successful pairing, so the count below covers this attempt
    // only.
    service.clearRequests();
    service.setRecoveryContracts(QString::fromLatin1(contract), QString());
    const auto e = apiFailure([&] {
      return pairPosTerminal("v1", service.baseUrl(), "Till", "pos-pair-k", "X",
                             test::shortOptions());
    });
    EXPECT_EQ(e.statusCode(), 503);
    EXPECT_EQ(e.code(), "ACTIVATION_RECOVERY_UNAVAILABLE");
    EXPECT_EQ(e.message(), "Safe pairing recovery unavailable");
    EXPECT_FALSE(e.sessionScope().has_value());
    // A successful pairing takes two requests, configuration and then pairing. One request here
    // means it stopped after the first and the code was not used up.
    EXPECT_EQ(service.requests().size(), 1);
  }
  // Relies on the state the loop leaves behind: its last pass set the activation contract to an
  // empty string as well. The fields left unset do not matter, since the missing contract is what
  // gets reported.
  const auto blocked = apiFailure([&] {
    PosAccountActivation activation;
    activation.baseUrl = service.baseUrl();
    return activatePosTerminalWithAccount(activation, test::shortOptions());
  });
  EXPECT_EQ(blocked.message(), "Safe activation recovery unavailable");
}

// Uses one activation object twice, first with the optional fields unset and then with them set,
// so the difference between the bodies comes from those fields alone.
TEST_F(PairingTest, ActivationAndRecoveryBodies) {
  PosAccountActivation activation;
  activation.appVersion = "v1";
  activation.baseUrl = service.baseUrl();
  activation.deviceLabel = "Till";
  activation.email = "  owner@example.test ";
  activation.password = "owner-pass";
  activation.terminalName = " Bar ";
  // Neither key nor restaurant is set: the key is generated, and the exact body below shows that
  // restaurant_id is left out, not sent as null or 0.
  run(activatePosTerminalWithAccount(activation, test::shortOptions()));
  const auto sent = service.lastRequest();
  EXPECT_EQ(
      sent.body,
      R"({"email":"owner@example.test","password":"owner-pass","terminal_name":"Bar","device_label":"Till","app_version":"v1"})");
  EXPECT_TRUE(sent.header("Idempotency-Key").startsWith("pos-activate-terminal-fresh"));

  // A key set by the caller replaces the generated one, which lets a repeated activation be
  // recognised as the same one.
  activation.idempotencyKey = "pos-activate-terminal-K";
  activation.restaurantId = 4;
  run(activatePosTerminalWithAccount(activation, test::shortOptions()));
  EXPECT_EQ(service.lastRequest().header("Idempotency-Key"), "pos-activate-terminal-K");
  // Looks only for this fragment, so the place of the field in the body is not fixed by the test.
  EXPECT_TRUE(service.lastRequest().body.contains(R"("restaurant_id":4)"));

  // Recovery repeats the key of the pairing it belongs to, so the service can link the two, and
  // sends a hash in place of the pairing code.
  run(recoverPosPairingWithAccount("v1", service.baseUrl(), "hash", "Till", "owner@example.test",
                                   "pos-pair-k", "owner-pass", test::shortOptions()));
  const auto recovery = service.lastRequest();
  EXPECT_EQ(recovery.rawPath, "/v2/pos/terminal-pairing-recoveries");
  // no-store forbids keeping a copy at all, which is stricter than the no-cache used for the
  // configuration.
  EXPECT_EQ(recovery.header("Cache-Control"), "no-store");
  EXPECT_EQ(recovery.header("Idempotency-Key"), "pos-pair-k");
  EXPECT_EQ(
      recovery.body,
      R"({"email":"owner@example.test","password":"owner-pass","code_hash":"hash","device_label":"Till","app_version":"v1"})");
}

}  // namespace
}  // namespace pos
