/*
 * Checks what a notice says and whether it asks for action. The predicates are tested on notices
 * built by hand; the factory tests send JSON through the real decoder first and then turn the
 * event into a notice for a language. Texts come partly from wording fixed in the expectations
 * here and partly from the terminal's text tables. The last tests cover two pieces that feed those
 * texts: the order's label and the wording of a waiter call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/realtime/domain/pos_realtime_notice_factory.h"
#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Goes through the real decoder, so a payload that breaks its type rules throws here, before the
// factory sees it.
PosRealtimeEvent eventOf(const char* type, const char* payload, qint64 id = 9) {
  ordered_json event{{"event_id", id}, {"event_type", type}};
  event["payload"] = ordered_json::parse(payload);
  return posDecodeRealtimeEvent(event, QDateTime::fromSecsSinceEpoch(0));
}

// The three texts together decide whether the order waits for staff or for money, so each case
// spells them all out.
PosRealtimeNotice orderNotice(const char* status, const char* mode, const char* payment,
                              qint64 orderId = 5) {
  PosRealtimeNotice n;
  n.eventType = "order.created";
  n.orderId = orderId;
  n.orderStatus = status;
  n.acceptanceMode = mode;
  n.paymentStatus = payment;
  return n;
}

// In these cases an order never waits for both at once. With auto_paid, a submitted order first
// needs payment, and partial or partially_paid is not enough; once paid it needs acceptance. An
// order id of 0 or a status spelled "Submitted" leads to neither.
TEST(RealtimeNoticePredicates, OrderNoticesWaitForAcceptanceOrForPayment) {
  struct Case {
    PosRealtimeNotice notice;
    bool payment, acceptance, active;
  };
  // Suppression and resolution differ: the suppressed notice still reports that acceptance is
  // needed but is not active, while the resolved one reports no need at all.
  PosRealtimeNotice suppressed = orderNotice("submitted", "manual", "unpaid");
  suppressed.suppressedByManualTransferRequestId = 3;
  PosRealtimeNotice resolved = orderNotice("submitted", "manual", "unpaid");
  resolved.resolved = true;
  const Case cases[] = {
      {orderNotice("accepted", "manual", "unpaid"), false, false, false},
      {orderNotice("submitted", "auto_paid", "paid"), false, true, true},
      {orderNotice("submitted", "auto_paid", "partial"), true, false, true},
      {orderNotice("submitted", "auto_paid", "partially_paid"), true, false, true},
      {orderNotice("submitted", "auto_paid", "unpaid", 0), false, false, false},
      {orderNotice("Submitted", "manual", "unpaid"), false, false, false},
      {suppressed, false, true, false},
      {resolved, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice.orderStatus.toStdString() + "/" + c.notice.paymentStatus.toStdString());
    EXPECT_EQ(c.notice.requiresPaymentBeforeAcceptance(), c.payment);
    EXPECT_EQ(c.notice.requiresOrderAcceptance(), c.acceptance);
    EXPECT_EQ(c.notice.isActive(), c.active);
  }

  PosRealtimeNotice batch;
  batch.eventType = "order.item_batch.submitted";
  batch.orderId = 5;
  batch.batchStatus = "submitted";
  EXPECT_FALSE(batch.requiresItemBatchDecision());  // no batch number
  batch.batchNo = "B1";
  EXPECT_TRUE(batch.requiresItemBatchDecision());
  // An items-added notice needs no status or order to be active; it is plain information that
  // stays active until it is resolved.
  PosRealtimeNotice added;
  added.eventType = "order.items_added";
  EXPECT_TRUE(added.isActive());
  EXPECT_FALSE(added.withResolved(true).isActive());
}

// The two fallbacks differ: fr gets the English text, while the unknown code xx gets the Spanish
// one.
TEST(RealtimeNoticeFactory, EachKindHasItsTextsInTheFourLanguages) {
  struct Case {
    const char* type;
    const char* payload;
    const char* lang;
    const char* title;
    const char* message;
  };
  // Absent parts leave no gap or stray separator. A batch message joins table, order and batch
  // with a middle dot, so T2, A7 and sequence 2 give "T2 · A7 · Add-on batch 2", while a batch
  // number without a sequence leaves just the general word. A proof without table or order speaks
  // of a customer instead.
  const Case cases[] = {
      {"order.created", R"({"status":"submitted","table_name":"T4","order_no":"A12"})", "en",
       "Order needs acceptance", "T4 order A12 is waiting for acceptance"},
      {"order.created", R"({"status":"submitted","order_no":"A12"})", "es", "Pedido pendiente",
       "El pedido A12 espera aceptación"},
      {"order.created", R"({"status":"submitted","order_no":"A12"})", "zh-TW", "新訂單待接單",
       "新訂單 A12 等待接單"},
      {"order.created", R"({"status":"accepted","table_name":"T4","order_no":"A12"})", "zh-CN",
       "新订单", "T4 收到新订单 A12"},
      {"order.created", R"({"status":"accepted"})", "fr", "New order", "New order"},
      {"order.created", R"({"status":"accepted","order_no":"A1"})", "xx", "Nuevo pedido",
       "Nuevo pedido A1"},
      {"order.items_added", R"({"table_name":"T2"})", "es", "Añadidos", "T2 añadió platos"},
      {"order.items_added", R"({})", "en", "Items added", "Items were added"},
      {"order.item_batch.submitted",
       R"({"table_name":"T2","order_no":"A7","batch_no":"B1","batch_sequence":2})", "en",
       "Added items need approval", "T2 · A7 · Add-on batch 2"},
      {"order.item_batch.submitted", R"({"batch_no":"B1"})", "zh-CN", "加菜待确认", "加菜"},
      {"order.item_batch.submitted", R"({"order_no":"A7","batch_sequence":3})", "zh-TW",
       "加菜待確認", "A7 · 第 3 次加菜"},
      {"payment.manual_transfer.proof_submitted",
       R"({"id":3,"status":"reviewing","table_name":"T1","display_number":"88"})", "en",
       "Transfer payment under review",
       "T1 · 88 uploaded transfer proof. Verify the bank receipt."},
      {"payment.manual_transfer.proof_submitted", R"({"id":3})", "es",
       "Transferencia pendiente de revisión",
       "Un cliente subió el comprobante. Verifica el ingreso bancario antes de actuar."},
      {"payment.manual_transfer.proof_submitted", R"({"id":3,"table_name":"T1"})", "zh-CN",
       "转账付款待审核", "T1 已上传转账凭证，请核对银行实际到账"},
  };
  for (const Case& c : cases) {
    const auto notice = posRealtimeNoticeFromEvent(eventOf(c.type, c.payload), c.lang);
    EXPECT_EQ(notice.title, QString::fromUtf8(c.title)) << c.type << " " << c.lang;
    EXPECT_EQ(notice.message, QString::fromUtf8(c.message)) << c.type << " " << c.lang;
  }
  // The payment gate and the waiter call take the terminal's text tables.
  const auto gate = posRealtimeNoticeFromEvent(
      eventOf("order.created", R"({"status":"submitted","acceptance_mode":"auto_paid",
                                   "payment_status":"unpaid","table_name":"T3","order_no":"A9"})"),
      "en");
  // Unpaid and auto_paid turn a submitted order into a payment notice, not the acceptance notice
  // of the first case above. Comparing with the text table lets its wording change without
  // touching this test.
  EXPECT_EQ(gate.title, posT("en", "payment_gate.notice_title"));
  EXPECT_EQ(gate.message,
            posT("en", "payment_gate.notice_table_message", {{"table", "T3"}, {"order", "A9"}}));
  const auto call = posRealtimeNoticeFromEvent(
      eventOf("waiter_call.created",
              R"({"waiter_call_id":4,"table_name":"T6","call_type":"bill"})"),
      "en");
  EXPECT_EQ(call.title, posT("en", "realtime.waiter_call.title"));
  // The table name is put in front of the option's text, with a space between.
  EXPECT_EQ(call.message, "T6 " + posT("en", "realtime.waiter_call.bill"));
}

// Each kind copies only the facts that belong to it, and payload keys are accepted in either
// spelling: orderId as text "12" becomes the number 12.
TEST(RealtimeNoticeFactory, FieldsFollowTheKind) {
  const auto order = posRealtimeNoticeFromEvent(
      eventOf("order.created",
              R"({"orderId":"12","status":"submitted","paymentStatus":"unpaid",
                  "acceptance_mode":"manual","total_minor":1250,"currency":"EUR","batch_no":"B1",
                  "table_name":" T1 "})",
              77),
      "en");
  EXPECT_EQ(order.eventId, 77);
  EXPECT_EQ(order.orderId, 12);
  EXPECT_EQ(order.tableName, " T1 ");  // as sent
  EXPECT_EQ(order.acceptanceMode, "manual");
  EXPECT_EQ(order.totalMinor, 1250);
  EXPECT_EQ(order.batchNo, "");  // not an order notice's fact
  EXPECT_TRUE(order.requiresAction);

  // The payload names an acceptance mode, but items already added are not accepted again, so the
  // mode is dropped and no action is required.
  const auto added = posRealtimeNoticeFromEvent(
      eventOf("order.items_added", R"({"order_id":12,"acceptance_mode":"manual"})"), "en");
  EXPECT_EQ(added.acceptanceMode, "");
  EXPECT_FALSE(added.requiresAction);

  const auto batch = posRealtimeNoticeFromEvent(
      eventOf("order.item_batch.submitted",
              R"({"order_id":12,"batch_no":"B2","item_count":"3","batch_total_minor":900})"),
      "en");
  // The payload has no status here; the event type itself means submitted. Without this default
  // the batch would not ask for a decision.
  EXPECT_EQ(batch.batchStatus, "submitted");
  EXPECT_EQ(batch.itemCount, 3);
  EXPECT_EQ(batch.batchTotalMinor, 900);
  EXPECT_TRUE(batch.requiresAction);

  const auto transfer = posRealtimeNoticeFromEvent(
      eventOf("payment.manual_transfer.proof_submitted",
              R"({"request_id":31,"order_id":12,"amount_minor":4200,"transfer_reference":" TR-1 ",
                  "status":"proof_submitted","payment_status":"unpaid"})"),
      "en");
  // The transfer's amount_minor fills the same total field as an order's total_minor. Its
  // reference is trimmed, unlike the table name above, and payment_status is dropped as a fact of
  // the order.
  EXPECT_EQ(transfer.manualTransferRequestId, 31);
  EXPECT_EQ(transfer.totalMinor, 4200);
  EXPECT_EQ(transfer.transferReference, "TR-1");
  EXPECT_EQ(transfer.paymentStatus, "");
  EXPECT_TRUE(transfer.requiresManualTransferReview());
}

// A # followed only by digits is passed over in favour of order_no, and without one the label is
// empty. A single letter is enough to keep it: "#12a" wins over A5. Both values are trimmed, and a
// blank one counts as absent.
TEST(RealtimeNoticeFactory, OrderLabelSkipsBareLegacyNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"display_number_text":" #123 ","order_no":" A5 "})", "A5"},
      {R"({"display_number_text":"#123"})", ""},
      {R"({"display_number_text":"#12a","order_no":"A5"})", "#12a"},
      {R"({"display_number_text":"  ","order_no":"A5"})", "A5"},
      {R"({"display_number_text":"Mesa 4"})", "Mesa 4"},
  };
  for (const auto& [payload, label] : cases)
    EXPECT_EQ(posRealtimeOrderLabel(ordered_json::parse(payload)), QString::fromUtf8(label))
        << payload;
}

// A translation sent with the call comes first, then the text for its code, then the general
// service text.
TEST(RealtimeNoticeFactory, WaiterCallOptionPrefersTheGuestsTranslation) {
  // Plain zh serves both Chinese variants. Spanish has no translation here, so it takes the text
  // for the call type water.
  const auto zhOnly = ordered_json::parse(
      R"({"call_type":"water","waiter_call_option_translations":{"zh":" 加水 "}})");
  EXPECT_EQ(posWaiterCallOptionText(zhOnly, "zh-CN"), "加水");
  EXPECT_EQ(posWaiterCallOptionText(zhOnly, "zh-TW"), "加水");
  EXPECT_EQ(posWaiterCallOptionText(zhOnly, "es"), posT("es", "realtime.waiter_call.water"));
  // Matching works across regions: zh-Hant serves zh-TW and pt serves pt-BR. The English entry is
  // blank and counts as missing, and with no call type either, the service text remains.
  const auto regional = ordered_json::parse(
      R"({"waiter_call_option_translations":{"zh-Hant":"加水","pt":"Água","en":"  "}})");
  EXPECT_EQ(posWaiterCallOptionText(regional, "zh-TW"), "加水");
  EXPECT_EQ(posWaiterCallOptionText(regional, "pt-BR"), "Água");
  EXPECT_EQ(posWaiterCallOptionText(regional, "en"), posT("en", "realtime.waiter_call.service"));
  // The code may come from call_type or waiter_call_option_code. One that is not known, such as
  // dance, must not show up as raw text and is replaced by the service wording.
  const std::pair<const char*, const char*> codes[] = {
      {R"({"call_type":"clean_table"})", "realtime.waiter_call.clean_table"},
      {R"({"waiter_call_option_code":"cutlery"})", "realtime.waiter_call.cutlery"},
      {R"({"call_type":"dance"})", "realtime.waiter_call.service"},
      {R"({})", "realtime.waiter_call.service"},
  };
  for (const auto& [payload, key] : codes)
    EXPECT_EQ(posWaiterCallOptionText(ordered_json::parse(payload), "de"), posT("de", key))
        << payload;
}

}  // namespace
}  // namespace pos
