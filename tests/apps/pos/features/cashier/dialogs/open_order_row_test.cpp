// Which actions an open order's row offers, read from records as the service sends them.
#include "apps/pos/features/cashier/presentation/dialogs/open_order_row.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

using A = OpenOrderAction;

// One record and the action list it must give. `dialogTableSession` is the table session the
// dialog was opened for, with 0 standing for a dialog opened without one.
struct RowCase {
  const char* name;
  const char* record;
  qint64 dialogTableSession;
  QList<A> actions;
};

// The lists are compared with their order, so moving a button within a row fails here as surely as
// adding or dropping one. An empty list is a valid answer: the rejected order with a void payment
// offers nothing.
TEST(OpenOrderRowTest, ActionsFollowTheFirstCaseThatHolds) {
  const QList<RowCase> cases = {
      {"payment gated",
       R"({"id":1,"status":"pending","acceptance_mode":"auto_paid",
        "payment_status":"partially_paid"})",
       0,
       {A::printOrderConfirmation, A::collectPayment, A::cancelUnpaid}},
      {"gated order paid: waits for acceptance",
       R"({"id":1,"status":"pending",
        "acceptance_mode":"auto_paid","payment_status":"paid"})",
       0,
       {A::printOrderConfirmation, A::reject, A::accept}},
      {"submitted unpaid",
       R"({"id":1,"status":"submitted","payment_status":"unpaid"})",
       0,
       {A::printOrderConfirmation, A::reject, A::accept}},
      {"no payment status reads unpaid",
       R"({"id":1,"status":"accepted"})",
       0,
       {A::addItems, A::splitBill, A::printGuestCheck, A::settle}},
      {"partial payment",
       R"({"id":1,"status":"ready","payment_status":"partial"})",
       0,
       {A::addItems, A::splitBill, A::printGuestCheck, A::settle}},
      {"partially refunded",
       R"({"id":1,"status":"completed",
        "payment_status":"partially_refunded"})",
       0,
       {A::refund}},
      {"paid dine-in, order search",
       R"({"id":1,"status":"completed","payment_status":"paid",
        "order_type":"dine_in"})",
       0,
       {A::refund}},
      {"paid dine-in, table session",
       R"({"id":1,"status":"completed","payment_status":"paid",
        "order_type":"dine_in"})",
       7001,
       {A::refund, A::newSameTable}},
      {"paid dine-in with its own session",
       R"({"id":1,"status":"accepted","payment_status":"paid",
        "order_type":"dine_in","table_session_id":12})",
       0,
       {A::refund, A::newSameTable}},
      {"paid takeaway",
       R"({"id":1,"status":"completed","payment_status":"paid",
        "order_type":"takeaway","table_session_id":12})",
       0,
       {A::refund}},
      {"rejected, nothing paid", R"({"id":1,"status":"rejected","payment_status":"void"})", 0, {}},
  };
  // The cases come in near pairs that differ in one input. The same completed, paid dine-in record
  // gives refund alone with session 0 and refund plus newSameTable with session 7001, while a
  // takeaway order with its own session 12 still gets refund alone.
  for (const RowCase& each : cases) {
    // Puts the case's name into a failure message, since the line reported is the same for the
    // whole table.
    SCOPED_TRACE(each.name);
    const OpenOrderRow row = OpenOrderRow::fromRecord(nlohmann::ordered_json::parse(each.record),
                                                      each.dialogTableSession, "EUR");
    EXPECT_EQ(openOrderActions(row), each.actions);
  }
}

// A field of the wrong JSON type must neither throw nor be converted: the text "12" does not
// become id 12, and the text "900" does not become a total of 900.
TEST(OpenOrderRowTest, FieldsOfAnotherTypeFallBackAsAbsent) {
  const OpenOrderRow odd = OpenOrderRow::fromRecord(
      nlohmann::ordered_json::parse(
          R"({"id":"12","status":5,"payment_status":null,"total_minor":"900","currency":7,
              "item_count":[1],"table_session_id":"3","order_confirmation_print":"pending",
              "order_type":1})"),
      44, "USD");
  EXPECT_EQ(odd.id, 0);
  EXPECT_EQ(odd.status, "");
  EXPECT_EQ(odd.paymentStatus, "unpaid");
  EXPECT_EQ(odd.totalMinor, 0);
  EXPECT_EQ(odd.currency, "USD");
  // The item count is kept as text, so a value that is not a number is shown as its JSON instead
  // of falling back.
  EXPECT_EQ(odd.itemCount, "[1]");
  // The record's session is the text "3", not a number, so the dialog's own session 44 takes its
  // place.
  EXPECT_EQ(odd.tableSessionId, 44);
  EXPECT_EQ(odd.print.state, OrderConfirmationPrintState::notRequested);
  EXPECT_FALSE(odd.orderType.has_value());

  // The readable counterpart: 9.0 is a whole number and passes as id 9, "eur" is put in capitals,
  // and the spaces around " A17 " are trimmed for the label.
  const OpenOrderRow fine = OpenOrderRow::fromRecord(
      nlohmann::ordered_json::parse(R"({"id":9.0,"total_minor":1250,"currency":"eur",
        "item_count":3,"order_no":" A17 "})"),
      0, "USD");
  EXPECT_EQ(fine.id, 9);
  EXPECT_EQ(fine.totalMinor, 1250);
  EXPECT_EQ(fine.currency, "EUR");
  EXPECT_EQ(fine.itemCount, "3");
  EXPECT_EQ(fine.label, "A17");
}

TEST(OpenOrderRowTest, UnknownValuesShowRawAndEmptyAsDash) {
  // A status without a text of its own comes back as it was sent, which keeps a new service value
  // visible to the cashier. Markup in such a value is passed on unchanged too, as "kiosk<b>"
  // shows.
  EXPECT_EQ(openOrderPaymentStatusLabel("en", "partially_refunded"), "partially_refunded");
  EXPECT_EQ(openOrderPaymentStatusLabel("es", "partially_paid"), "Parcial");
  EXPECT_EQ(openOrderStatusLabel("en", "submitted"), "Pending");
  EXPECT_EQ(openOrderStatusLabel("en", ""), "-");
  EXPECT_EQ(openOrderSourceLabel("zh-CN", "customer"), QString::fromUtf8("扫码"));
  EXPECT_EQ(openOrderSourceLabel("en", "kiosk<b>"), "kiosk<b>");
}

}  // namespace
}  // namespace pos
