// The service double's settlement, payment, refund and benefit routes.
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

// --- Checkout: bills, payments and refunds in the service's answer shapes.

using State = PosServiceDouble::State;

// Returns a pointer into the map, or null for an unknown id. Entries of a std::map stay in place
// when others are inserted, so a caller may hold the pointer while it adds bills, as a split does
// with its root.
ordered_json* findIn(std::map<qint64, ordered_json>& records, qint64 id) {
  auto it = records.find(id);
  return it == records.end() ? nullptr : &it->second;
}

qint64 billDue(const ordered_json& bill) {
  // Prepayment refunds count against what was paid. A bill of 5000 with 5000 paid and 1000 of
  // refund applied has 4000 net, so 1000 is due again.
  const qint64 net = n(member(bill, "paid_minor")) -
                     n(member(bill, "prepayment_refund_applied_minor")) -
                     n(member(bill, "prepayment_refund_recollectible_minor"));
  const qint64 due = n(member(bill, "total_minor")) - net;
  // An overpaid bill owes nothing; without the floor a negative due would reach the comparisons
  // that ask for exactly 0.
  return due < 0 ? 0 : due;
}

bool billIsPayable(const ordered_json& bill) {
  // An open bill with nothing due is not payable either, so a bill with a total of 0 can be
  // neither paid nor merged.
  const QString status = q(member(bill, "status"));
  return (status == QLatin1String("open") || status == QLatin1String("locked")) &&
         billDue(bill) > 0;
}

const ordered_json* methodById(const State& state, qint64 id) {
  // Returns a pointer into the state's own list, or null when no method has the id; the payment
  // routes turn null into PAYMENT_METHOD_NOT_FOUND.
  for (const auto& method : state.paymentMethods)
    if (n(member(method, "id")) == id) return &method;
  return nullptr;
}

bool methodTips(const ordered_json& method) {
  // Only the JSON value true counts; the text "true" or the number 1 does not make a method take
  // tips.
  return member(member(method, "tipping"), "available") == true;
}

// The order's figures of one of its bills ("bill_facts"): what it asks for and what is paid on
// it. A bill merged into another is no bill of the order any more: its fact reads voided.
void putBillFact(ordered_json& order, const ordered_json& bill) {
  const bool merged = q(member(bill, "status")) == QLatin1String("merged");
  const ordered_json fact{{"id", bill["id"]},
                          {"status", merged ? ordered_json("voided") : member(bill, "status")},
                          {"split_mode", member(bill, "split_mode")},
                          {"total_minor", n(member(bill, "total_minor"))},
                          {"paid_minor", n(member(bill, "paid_minor"))}};
  ordered_json& facts = order["bill_facts"];
  if (!facts.is_array()) facts = ordered_json::array();
  // An existing fact is replaced where it stands, so an order holds one fact per bill in a steady
  // order however often the bill is published.
  for (auto& entry : facts)
    if (n(member(entry, "id")) == n(fact["id"])) {
      entry = fact;
      return;
    }
  facts.push_back(fact);
}

// Each order lists its bills ("settlement_bills") with their status, and the open one.
void publishBill(State& state, const ordered_json& bill) {
  // Orders hold copies of the bill's id and status, so a change of status shows on them only after
  // this has run. Orders that are not in the state are skipped.
  for (const auto& orderId : member(bill, "order_ids")) {
    ordered_json* order = findIn(state.orders, n(orderId));
    if (!order) continue;
    ordered_json& bills = (*order)["settlement_bills"];
    if (!bills.is_array()) bills = ordered_json::array();
    bool listed = false;
    for (auto& entry : bills) {
      if (n(member(entry, "id")) != n(bill["id"])) continue;
      entry["status"] = bill["status"];
      listed = true;
    }
    if (!listed) bills.push_back({{"id", bill["id"]}, {"status", bill["status"]}});
    putBillFact(*order, bill);
    const QString status = q(bill["status"]);
    // The bill published last while open or locked becomes the active one. A closing bill clears
    // the pointer only if it is the one named there, so closing bill 12 leaves an order whose
    // active bill is 10 alone.
    if (status == QLatin1String("open") || status == QLatin1String("locked")) {
      (*order)["active_settlement_bill"] = {{"id", bill["id"]}};
    } else if (n(member(member(*order, "active_settlement_bill"), "id")) == n(bill["id"])) {
      (*order)["active_settlement_bill"] = nullptr;
    }
  }
}

// The bill's lines: each item of the order as the order priced it (its options and its combo
// parts included; voided items left out), or the order's total as one line.
ordered_json billItemsFor(State& state, const ordered_json& order) {
  ordered_json lines = ordered_json::array();
  const qint64 orderId = n(member(order, "id"));
  const auto active = [](const ordered_json& item) {
    return q(member(item, "status")) != QLatin1String("voided");
  };
  for (const auto& item : member(order, "items")) {
    // An item with a parent is part of a combo. Its price is already in the parent's amount, so a
    // line of its own would charge it twice.
    if (!active(item) || n(member(item, "parent_order_item_id")) > 0) continue;
    const qint64 menuItemId = n(member(item, "menu_item_id"));
    const qint64 quantity = n(member(item, "quantity"), 1);
    const qint64 amount = state.orderItemAmount(order, item);
    // The name comes from the menu first, then from the order's item, and last from the id, such
    // as "Item 12", so a line has some text to show.
    std::string name = state.itemName(menuItemId);
    if (name.empty()) name = q(member(item, "name")).toStdString();
    if (name.empty()) name = "Item " + std::to_string(menuItemId);
    // Each line gets a new id every time it is built. After a bill is priced again, line ids from
    // an earlier read no longer match and a split naming them is refused. The quantity is written
    // with three decimals, "2.000", the form splitMilliOf reads back.
    lines.push_back({{"id", state.newId()},
                     {"order_id", orderId},
                     {"order_item_id", member(item, "id")},
                     {"name_snapshot", name},
                     {"quantity", std::to_string(quantity) + ".000"},
                     {"amount_minor", amount},
                     {"currency", "EUR"}});
    // The dish in every language the menu names it in, as the order's lines carry it.
    if (const ordered_json* entry = state.menuEntry(menuItemId)) {
      const ordered_json& names = member(*entry, "name");
      if (names.is_object()) lines.back()["name_snapshot_translations"] = names;
    }
    // Items a guest ordered by QR keep who ordered them.
    for (const char* key : {"ordered_by_participant_id", "ordered_by_guest_identity_id",
                            "ordered_by_actor_type", "ordered_by_name", "participant_status"})
      if (item.contains(key)) lines.back()[key] = item[key];
  }
  // Reached when the order has no items or all of them are voided or combo parts. The line has no
  // "order_item_id", since it stands for the whole order.
  if (lines.empty()) {
    lines.push_back({{"id", state.newId()},
                     {"order_id", orderId},
                     {"name_snapshot", "Order " + std::to_string(orderId)},
                     {"quantity", "1.000"},
                     {"amount_minor", n(member(order, "total_minor"))},
                     {"currency", "EUR"}});
  }
  return lines;
}

qint64 sumOf(const ordered_json& lines) {
  // Amounts are signed, so the same sum serves for lines, which raise a bill, and for adjustments,
  // which may lower it.
  qint64 total = 0;
  for (const auto& line : lines) total += n(member(line, "amount_minor"));
  return total;
}

// What the order's price lines change on its bill, as adjustments of the bill: its benefits,
// coupons and charges, each named by the price line it carries.
ordered_json billAdjustmentsFor(State& state, const ordered_json& order) {
  ordered_json carried = ordered_json::array();
  for (const auto& line : member(order, "price_lines")) {
    const ordered_json& status = member(line, "status");
    const qint64 amount = n(member(line, "amount_minor"));
    // A price line without a status counts as active; one with any other status than "active" is
    // left out, and so is a zero amount, which would change nothing.
    if ((!status.is_null() && status != "active") || amount == 0) continue;
    // "order_price_line_id" marks the entry as carried over from an order. priceBillFromOrders
    // relies on it to tell these from adjustments made on the bill.
    carried.push_back({{"id", state.newId()},
                       {"adjustment_type", member(line, "line_type")},
                       {"amount_minor", amount},
                       {"currency", "EUR"},
                       {"order_id", member(order, "id")},
                       {"order_price_line_id", member(line, "id")}});
  }
  return carried;
}

// A bill asks for its lines and its adjustments.
qint64 billTotalOf(const ordered_json& bill) {
  // Lines of 4200 and 800 with an adjustment of -300 give 4700. Split, merge and repricing set the
  // total from these two lists, so an adjustment has to be in the list to survive them.
  return sumOf(member(bill, "items")) + sumOf(member(bill, "adjustments"));
}

// The bill's lines and what the orders' price lines change on it, made again from its orders;
// adjustments made on the bill itself stay.
void priceBillFromOrders(State& state, ordered_json& bill) {
  // Both lists are built aside and moved in at the end, because the bill's old adjustments are
  // still read on the way. Orders that are no longer in the state add nothing.
  ordered_json lines = ordered_json::array();
  ordered_json adjustments = ordered_json::array();
  for (const auto& orderId : member(bill, "order_ids")) {
    const auto order = state.orders.find(n(orderId));
    if (order == state.orders.end()) continue;
    for (const auto& line : billItemsFor(state, order->second)) lines.push_back(line);
    for (const auto& carried : billAdjustmentsFor(state, order->second))
      adjustments.push_back(carried);
  }
  // Old entries carried from price lines are dropped, since the loop above has just made them
  // again; keeping them would count each benefit twice. A manual discount has no such mark and is
  // kept after the fresh ones.
  for (const auto& own : member(bill, "adjustments"))
    if (!own.contains("order_price_line_id")) adjustments.push_back(own);
  bill["items"] = std::move(lines);
  bill["adjustments"] = std::move(adjustments);
  // Comes last, as the total is read from the items and adjustments just stored.
  bill["total_minor"] = billTotalOf(bill);
}

// The adjustments of a split bill, shared over its groups in proportion to their lines: each
// group but the last takes its share of every adjustment, the last what is left.
std::vector<ordered_json> shareBillAdjustments(State& state, const ordered_json& adjustments,
                                               const std::vector<ordered_json>& lineSets) {
  // One list of adjustments per group, in the order of the line sets, so the caller can pair them
  // by index.
  std::vector<ordered_json> shares(lineSets.size(), ordered_json::array());
  qint64 whole = 0;
  for (const auto& lines : lineSets) whole += sumOf(lines);
  for (const auto& adjustment : adjustments) {
    const qint64 amount = n(member(adjustment, "amount_minor"));
    qint64 left = amount;
    for (size_t g = 0; g < lineSets.size(); ++g) {
      const bool last = g + 1 == lineSets.size();
      // Division drops the fraction, and the last group takes the rest so that nothing is lost. An
      // adjustment of -500 over lines of 1000, 2000 and 3000 gives -83, -166 and -251, which add
      // up to -500. If the lines sum to 0, the last group takes it all.
      const qint64 share =
          last ? left : (whole > 0 ? amount * sumOf(lineSets[g]) / whole : qint64(0));
      left -= share;
      // A share of 0 gets no entry, so a small adjustment may appear on some of the bills only.
      if (share == 0) continue;
      // The copy keeps the type, the reason and the price line of the original; only its id and
      // amount are its own.
      ordered_json part = adjustment;
      part["id"] = state.newId();
      part["amount_minor"] = share;
      shares[g].push_back(std::move(part));
    }
  }
  return shares;
}

std::string nowPlusMinutes(int minutes) {
  // The time is UTC with milliseconds. A negative count gives a moment already past, which makes
  // an expired session.
  return QDateTime::currentDateTimeUtc()
      .addSecs(minutes * 60)
      .toString(Qt::ISODateWithMs)
      .toStdString();
}

// What is still due on a collection target: a payer's share, a bill's due or an order's rest.
struct CollectionTarget {
  // All three pointers borrow from the state and own nothing. Either the bill or the order is set,
  // not both, and the payer lies inside the bill's own "payers" array, so that array must not be
  // replaced before the payment is applied.
  ordered_json* bill = nullptr;
  ordered_json* order = nullptr;
  ordered_json* payer = nullptr;
  qint64 due = 0;
};

// An empty result means the target was found and filled in; otherwise it holds the refusal to
// send. Both preview and payment come through here, so they agree on what can be paid and how much
// is due.
std::optional<Answer> resolveTarget(State& state, const std::string& type, qint64 id,
                                    qint64 payerId, CollectionTarget& target) {
  if (type == "settlement_bill") {
    target.bill = findIn(state.bills, id);
    if (!target.bill) return error(404, "BILL_NOT_FOUND", "Bill not found.");
    if (!billIsPayable(*target.bill))
      return error(409, "BILL_NOT_PAYABLE", "This bill cannot be paid in its current state.");
    target.due = billDue(*target.bill);
    // With a payer named, the due becomes that payer's share instead of the bill's rest. A payer
    // who already carries a transaction id has paid and is refused.
    if (payerId > 0) {
      for (auto& payer : (*target.bill)["payers"])
        if (n(member(payer, "id")) == payerId) target.payer = &payer;
      if (!target.payer) return error(404, "PAYER_NOT_FOUND", "Payer not found.");
      if (!member(*target.payer, "payment_transaction_id").is_null())
        return error(409, "BILL_NOT_PAYABLE", "This payer has paid.");
      target.due = n(member(*target.payer, "payer_amount_minor"));
    }
    return std::nullopt;
  }
  if (type == "order") {
    if (payerId > 0) return error(422, "VALIDATION_ERROR", "An order has no payers.");
    target.order = findIn(state.orders, id);
    if (!target.order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    // An order with an active bill is paid through the bill; taking money on both would collect it
    // twice.
    if (!member(*target.order, "active_settlement_bill").is_null())
      return error(409, "BILL_NOT_PAYABLE", "This order is collected through its bill.");
    // An order collected as a whole against its fiscal document owes what its collection does.
    const ordered_json& collection = member(*target.order, "fiscal_order_collection");
    // The same sum as billDue, written out: a total of 3000 with 500 of prepayment refund applied
    // and 1000 paid leaves 2500. A negative result is not raised to 0 here, as the check below
    // refuses it along with 0.
    target.due =
        collection.is_object()
            ? n(member(collection, "total_minor")) +
                  n(member(collection, "prepayment_refund_applied_minor")) +
                  n(member(collection, "prepayment_refund_recollectible_minor")) -
                  n(member(collection, "paid_minor"))
            : n(member(*target.order, "total_minor")) - n(member(*target.order, "paid_minor"));
    if (target.due <= 0) return error(409, "BILL_NOT_PAYABLE", "This order is paid.");
    return std::nullopt;
  }
  return error(422, "VALIDATION_ERROR", "Unknown allocation target.");
}

// What the non-voided bills of an order hold paid, each within its total.
qint64 billsPaidForOrder(const State& state, qint64 orderId) {
  qint64 paid = 0;
  for (const auto& [id, bill] : state.bills) {
    if (q(member(bill, "status")) == QLatin1String("voided")) continue;
    bool listed = false;
    for (const auto& entry : member(bill, "order_ids")) listed = listed || n(entry) == orderId;
    if (!listed) continue;
    // An overpaid bill counts only up to its total: 5200 paid on 5000 adds 5000, so the excess
    // does not make another unpaid bill of the order look covered.
    paid += std::clamp<qint64>(n(member(bill, "paid_minor")), 0, n(member(bill, "total_minor")));
  }
  return paid;
}

// A bill's payment also moves what its orders read as paid.
void applyBillPaymentToOrders(State& state, const ordered_json& bill) {
  // The paid sum is worked out again from all bills of the order rather than added to. With an
  // order of 5000 split into bills of 2000 and 3000, paying the first gives 2000 and
  // "partially_paid", paying the second gives 5000 and "paid". The bill must already hold its new
  // "paid_minor" in the state, because that is where it is read.
  for (const auto& orderId : member(bill, "order_ids")) {
    ordered_json* order = findIn(state.orders, n(orderId));
    if (!order) continue;
    const qint64 paid = billsPaidForOrder(state, n(orderId));
    // An order with a total of 0 does not read as "paid"; with nothing collected it stays
    // "unpaid".
    const qint64 total = n(member(*order, "total_minor"));
    (*order)["paid_minor"] = paid;
    (*order)["payment_status"] = total > 0 && paid >= total ? "paid"
                                 : paid > 0                 ? "partially_paid"
                                                            : "unpaid";
  }
}

// Books the meal part of a payment on its bill or order. Tips are left out on purpose, since they
// do not reduce what is due. The target must come from the same state, as its pointers are written
// through.
void applyPayment(State& state, CollectionTarget& target, qint64 meal, qint64 paymentId) {
  if (target.bill) {
    const qint64 billId = n(member(*target.bill, "id"));
    // Saves the bill as it was, for the reads that are scripted to lag, and so must come before
    // the paid amount changes. Only the first copy is kept: after two payments the lagging reads
    // still show the bill before the first.
    if (state.laggingBillReads > 0 && !state.billsBeforePayment.count(billId))
      state.billsBeforePayment[billId] = *target.bill;
    (*target.bill)["paid_minor"] = n(member(*target.bill, "paid_minor")) + meal;
    if (target.payer) (*target.payer)["payment_transaction_id"] = paymentId;
    // A partial payment leaves the status alone; only a due of exactly 0 closes the bill.
    if (billDue(*target.bill) == 0) (*target.bill)["status"] = "paid";
    // Runs after the status is set, so the orders see "paid" and drop this bill as their active
    // one.
    publishBill(state, *target.bill);
    applyBillPaymentToOrders(state, *target.bill);
  }
  if (target.order) {
    (*target.order)["paid_minor"] = n(member(*target.order, "paid_minor")) + meal;
    auto collection = target.order->find("fiscal_order_collection");
    // resolveTarget takes the due from the fiscal collection when there is one, so its paid amount
    // has to move too; otherwise the same money could be collected again.
    if (collection != target.order->end() && collection->is_object())
      (*collection)["paid_minor"] = n(member(*collection, "paid_minor")) + meal;
    const bool paid = n((*target.order)["paid_minor"]) >= n(member(*target.order, "total_minor"));
    (*target.order)["payment_status"] = paid ? "paid" : "partially_paid";
  }
}

// The service lists a succeeded payment among the payment facts of every order it paid, with
// its meal and tip parts and what is refunded and reserved of it (the refund routes keep
// those figures).
void recordPaymentFact(State& state, const State::CollectedPayment& collected) {
  const auto payment = state.payments.find(collected.paymentId);
  // The payment must be in the state before this is called. If it is not, no fact is written and
  // no error is raised.
  if (payment == state.payments.end()) return;
  const ordered_json& p = payment->second;
  const ordered_json* method = methodById(state, n(member(p, "payment_method_id")));
  // The payment's amount includes the tip: 2200 with a tip of 200 is listed as 2000 for the meal
  // and 200 for the tip.
  const qint64 amount = n(member(p, "amount_minor"));
  const qint64 tip = n(member(p, "tip_amount_minor"));
  const ordered_json fact{{"id", collected.paymentId},
                          {"payment_no", member(p, "payment_no")},
                          {"provider", member(p, "provider")},
                          {"payment_method_id", member(p, "payment_method_id")},
                          {"payment_method_name", method ? member(*method, "display_name") : ""},
                          {"status", "succeeded"},
                          {"currency", "EUR"},
                          {"amount_minor", amount},
                          {"refunded_amount_minor", 0},
                          {"reserved_refund_amount_minor", 0},
                          {"meal_amount_minor", amount - tip},
                          {"tip_amount_minor", tip},
                          {"meal_refunded_minor", 0},
                          {"tip_refunded_minor", 0},
                          {"meal_reserved_refund_minor", 0},
                          {"tip_reserved_refund_minor", 0},
                          {"refund_count", 0}};
  // A payment on an order concerns that order alone, while one on a bill is listed in full on
  // every order of the bill.
  ordered_json orderIds = ordered_json::array({collected.orderId});
  if (collected.billId > 0)
    if (const ordered_json* bill = findIn(state.bills, collected.billId))
      orderIds = member(*bill, "order_ids");
  for (const auto& orderId : orderIds) {
    ordered_json* order = findIn(state.orders, n(orderId));
    if (!order) continue;
    ordered_json& facts = (*order)["payment_facts"];
    if (!facts.is_array()) facts = ordered_json::array();
    facts.push_back(fact);
  }
}

// Every check comes before the payment gets its id, so a refused request leaves no payment,
// takings or paid amounts behind. After that the order matters: apply to the target, store the
// payment, note who collected it, then write the payment facts that read both.
Answer collectPayment(Ctx& c) {
  const ordered_json& body = c.body;
  const ordered_json* method = methodById(c.state, n(member(body, "payment_method_id")));
  if (!method) return error(422, "PAYMENT_METHOD_NOT_FOUND", "Unknown payment method.");
  const auto& allocations = member(body, "allocations");
  if (!allocations.is_array() || allocations.size() != 1 || !allocations[0].is_object())
    return error(422, "VALIDATION_ERROR", "Exactly one allocation is required.");
  const ordered_json& allocation = allocations[0];
  const auto& context = member(body, "collection_context");
  // The client repeats the terminal and shift it believes it collects for; a payment prepared
  // before a change of shift is refused instead of landing in the wrong one.
  if (n(member(context, "terminal_id")) != c.terminalId || q(member(context, "currency")) != "EUR")
    return error(409, "PAYMENT_COLLECTION_CONTEXT_CHANGED", "The collection context changed.");
  const auto shift = c.state.shifts.find(c.terminalId);
  if (shift == c.state.shifts.end()) return error(409, "SHIFT_NOT_OPEN", "No shift is open.");
  if (n(member(context, "shift_id")) != n(shift->second["id"]))
    return error(409, "PAYMENT_COLLECTION_CONTEXT_CHANGED", "The shift changed.");
  // Without the "tips_v1" contract the tip is taken as 0 whatever the body says, and the amount
  // must then equal the meal.
  const bool tipsContract = q(member(body, "money_contract")) == QLatin1String("tips_v1");
  const qint64 tip = tipsContract ? n(member(body, "tip_amount_minor")) : 0;
  const qint64 amount = n(member(body, "amount_minor"));
  const qint64 meal = n(member(allocation, "amount_minor"));
  // A meal of 2000 with a tip of 200 must come as an amount of 2200. A meal of 0 is refused, so a
  // payment cannot consist of a tip alone.
  if (tip < 0 || meal < 1 || meal + tip != amount)
    return error(422, "AMOUNT_MISMATCH", "The amounts do not add up.");
  if (tip > 0 && !methodTips(*method))
    return error(422, "TIP_NOT_AVAILABLE", "This method takes no tips.");
  CollectionTarget target;
  // A target type that is not text becomes empty and ends as an unknown target in resolveTarget,
  // instead of throwing on the conversion.
  const std::string targetType = member(allocation, "target_type").is_string()
                                     ? allocation["target_type"].get<std::string>()
                                     : std::string();
  const qint64 payerId = n(member(allocation, "settlement_bill_payer_id"));
  if (auto refused =
          resolveTarget(c.state, targetType, n(member(allocation, "target_id")), payerId, target))
    return *refused;
  // Only the meal is held against the due, so a tip may take the amount above it. Paying less than
  // is due is allowed.
  if (meal > target.due) return error(409, "BILL_NOT_PAYABLE", "More than is due.");
  const bool cash = member(*method, "method_code") == "cash";
  const qint64 received = n(member(body, "received_amount_minor"));
  // Cash has to cover the tip as well. For an amount of 2200, 2500 received gives 300 change and
  // 2000 is refused.
  if (cash && received < amount)
    return error(422, "RECEIVED_AMOUNT_REQUIRED", "Cash received must cover the amount.");
  // An online payment starts as pending and leaves bill, order and takings untouched. It reaches
  // the bill or order only through settlePendingPayment or replacePendingPayment.
  const bool online = member(*method, "is_online") == true;
  const qint64 id = c.state.newId();
  ordered_json receipt{{"id", id},
                       {"payment_no", "P-" + std::to_string(id)},
                       {"status", online ? "pending" : "succeeded"},
                       {"amount_minor", amount},
                       {"received_amount_minor", cash ? received : 0},
                       {"change_due_minor", cash ? received - amount : 0},
                       {"provider", member(*method, "provider")},
                       {"payment_method_id", member(*method, "id")},
                       {"currency", "EUR"},
                       {"meal_amount_minor", meal},
                       {"tip_amount_minor", tip},
                       {"refunded_minor", 0}};
  if (online) {
    receipt["client_action"] = {{"type", "qr"},
                                {"qr_payload", "quorvanepay://pay/" + std::to_string(id)},
                                {"expires_at", nowPlusMinutes(15)}};
  } else {
    applyPayment(c.state, target, meal, id);
    recordShiftTakings(c.state, c.terminalId, n(member(*method, "id")), meal, tip);
  }
  c.state.payments[id] = receipt;
  // Keeps the key with the bill, order and payer, so that the payment can be found again by its
  // command. The unused one of bill and order is 0. Must come before the payment fact, which is
  // written from this last entry.
  c.state.collected.push_back({c.request.header("Idempotency-Key").toStdString(),
                               target.bill ? n((*target.bill)["id"]) : 0,
                               target.order ? n((*target.order)["id"]) : 0, payerId, id});
  if (!online) recordPaymentFact(c.state, c.state.collected.back());
  if (!online) queueServiceReceipt(c.state, target.bill, target.order);
  // Only the answer is altered: the payment was stored above with its true currency, so a later
  // lookup by key still shows EUR.
  if (c.state.mismatchedReceipts > 0) {
    --c.state.mismatchedReceipts;
    receipt["currency"] = "USD";
  }
  return json(201, receipt);
}

// Exactly one of bill and order must be given; the other is null. No money is booked here; the
// answer only prices what a payment would ask for.
Answer previewPayment(Ctx& c, ordered_json* bill, ordered_json* order) {
  const ordered_json* method = methodById(c.state, n(member(c.body, "payment_method_id")));
  if (!method) return error(422, "PAYMENT_METHOD_NOT_FOUND", "Unknown payment method.");
  if (q(member(c.body, "money_contract")) != QLatin1String("tips_v1"))
    return error(422, "MONEY_CONTRACT_UNSUPPORTED", "Only tips_v1 is priced.");
  const auto& tipValue = member(c.body, "tip_amount_minor");
  // The tip must be a whole JSON number; 1.5 and the text "200" are both refused rather than read
  // as something else.
  if (!tipValue.is_number_integer() || n(tipValue) < 0)
    return error(422, "VALIDATION_ERROR", "The tip must be a whole amount.");
  const qint64 tip = n(tipValue);
  const bool tips = methodTips(*method);
  if (tip > 0 && !tips) return error(422, "TIP_NOT_AVAILABLE", "This method takes no tips.");
  CollectionTarget target;
  const qint64 payerId = n(member(c.body, "settlement_bill_payer_id"));
  const std::string type = bill ? "settlement_bill" : "order";
  const qint64 id = n(member(bill ? *bill : *order, "id"));
  if (auto refused = resolveTarget(c.state, type, id, payerId, target)) return *refused;
  ordered_json tipping{{"available", tips}};
  if (tips) tipping["money_contract"] = "tips_v1";
  ordered_json preview{{"money_contract", "tips_v1"}, {"currency", "EUR"}, {"tipping", tipping}};
  preview[bill ? "bill_id" : "order_id"] = id;
  if (payerId > 0) preview["settlement_bill_payer_id"] = payerId;
  preview["payment_method_id"] = member(*method, "id");
  // The meal is the full due of the target, or the payer's share. With 4200 due and a tip of 300
  // the amount is 4500.
  preview["meal_amount_minor"] = target.due;
  preview["tip_amount_minor"] = tip;
  preview["amount_minor"] = target.due + tip;
  return ok(preview);
}

// The collected payment recorded under `paymentId`, while it is still pending.
State::CollectedPayment* pendingCollection(State& state, qint64 paymentId) {
  // Null covers an unknown payment and one already settled or cancelled, which is what keeps both
  // callers from applying a payment twice.
  ordered_json* payment = findIn(state.payments, paymentId);
  if (!payment || q(member(*payment, "status")) != QLatin1String("pending")) return nullptr;
  for (auto& collected : state.collected)
    if (collected.paymentId == paymentId) return &collected;
  return nullptr;
}

// Finds the bill or order again by the ids kept at collection time, since pointers are not held
// while a payment is pending. The bill wins when there is one, and the payer is searched only
// within it.
void applyCollected(State& state, const State::CollectedPayment& collected, qint64 meal) {
  CollectionTarget target;
  target.bill = collected.billId > 0 ? findIn(state.bills, collected.billId) : nullptr;
  target.order = collected.billId > 0 ? nullptr : findIn(state.orders, collected.orderId);
  if (target.bill && collected.payerId > 0)
    for (auto& payer : (*target.bill)["payers"])
      if (n(member(payer, "id")) == collected.payerId) target.payer = &payer;
  applyPayment(state, target, meal, collected.paymentId);
}

}  // namespace

// Completes a pending online payment: it books the stored meal part, then lists the payment on its
// orders. Returns false and changes nothing if the payment is not pending, so a second call has no
// effect.
bool PosServiceDouble::settlePendingPayment(qint64 paymentId) {
  State::CollectedPayment* collected = pendingCollection(*state_, paymentId);
  if (!collected) return false;
  ordered_json& payment = state_->payments[paymentId];
  payment["status"] = "succeeded";
  payment.erase("client_action");
  applyCollected(*state_, *collected, n(member(payment, "meal_amount_minor")));
  recordPaymentFact(*state_, *collected);
  return true;
}

qint64 PosServiceDouble::replacePendingPayment(qint64 paymentId) {
  State::CollectedPayment* collected = pendingCollection(*state_, paymentId);
  if (!collected) return 0;
  // Copied before the original is cancelled, so the replacement starts with the same amounts and
  // method. The cancelled payment stays in the state under its old id.
  ordered_json replacement = state_->payments[paymentId];
  state_->payments[paymentId]["status"] = "cancelled";
  const qint64 id = state_->newId();
  replacement["id"] = id;
  replacement["payment_no"] = "P-" + std::to_string(id);
  replacement["status"] = "succeeded";
  replacement.erase("client_action");
  state_->payments[id] = replacement;
  // The collection entry now points at the new payment, so a lookup under the original key finds
  // the one that succeeded. It must happen before the two calls below, which both take the payment
  // id from this entry.
  collected->paymentId = id;
  applyCollected(*state_, *collected, n(member(replacement, "meal_amount_minor")));
  recordPaymentFact(*state_, *collected);
  return id;
}

// The next so many accepted payments answer in the wrong currency; 0 turns it off.
void PosServiceDouble::scriptMismatchedReceipts(int times) { state_->mismatchedReceipts = times; }

int PosServiceDouble::paymentCountForBill(qint64 billId) const {
  int count = 0;
  // Counts entries, not money: a pending payment counts too, and a replaced one counts once
  // because its entry is reused.
  for (const auto& collected : state_->collected) count += collected.billId == billId ? 1 : 0;
  return count;
}

void PosServiceDouble::scriptLaggingBillReads(int reads) {
  // The number is shared by all bills, and dropping the old copies makes the lag start from
  // payments made after this call.
  state_->laggingBillReads = reads;
  state_->billsBeforePayment.clear();
}

qint64 PosServiceDouble::lastPaymentId() const {
  // After replacePendingPayment on the latest entry this gives the replacement's id. 0 means
  // nothing was collected yet.
  return state_->collected.empty() ? 0 : state_->collected.back().paymentId;
}

bool PosServiceDouble::putOrder(const QByteArray& orderJson) {
  auto order = posParseJson(orderJson);
  // Text that does not parse, a value that is no object or an id that is no whole number is
  // refused before the state is touched. An order with a known id is replaced as a whole.
  if (!order || !order->is_object() || !member(*order, "id").is_number_integer()) return false;
  state_->orders[n((*order)["id"])] = *order;
  return true;
}

bool PosServiceDouble::putBill(const QByteArray& billJson) {
  auto bill = posParseJson(billJson);
  if (!bill || !bill->is_object() || !member(*bill, "id").is_number_integer()) return false;
  // The bill is stored exactly as given: its total is not worked out again and its orders are not
  // told of it.
  state_->bills[n((*bill)["id"])] = *bill;
  return true;
}

QByteArray PosServiceDouble::billJson(qint64 billId) const {
  auto it = state_->bills.find(billId);
  // An unknown bill gives an empty byte array, which cannot be confused with a bill, since that is
  // at least "{}".
  return it == state_->bills.end() ? QByteArray()
                                   : QByteArray::fromStdString(posCompactJson(it->second));
}

QByteArray PosServiceDouble::orderJson(qint64 orderId) const {
  auto it = state_->orders.find(orderId);
  return it == state_->orders.end() ? QByteArray()
                                    : QByteArray::fromStdString(posCompactJson(it->second));
}

namespace {

// A quantity of the wire ("1.5", 1.5) in thousandths; -1 when unreadable.
qint64 splitMilliOf(const ordered_json& value) {
  // A number is rounded to the nearest thousandth, because a fraction such as 0.333 is not exact
  // as a double and cutting it could lose one.
  if (value.is_number()) return std::llround(value.get<double>() * 1000.0);
  const QString text = q(value).trimmed();
  // Anchored to the whole text, with at most three decimals, so "1.2345", "-1" and an empty text
  // are all unreadable. It is static so that the pattern is built once.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("([0-9]+)(?:\\.([0-9]{1,3}))?")));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return -1;
  // Fills the fraction up to three digits: "5" becomes "500", so "1.5" reads as 1500 and "0.25" as
  // 250.
  const QString fraction = (match.captured(2) + QStringLiteral("000")).left(3);
  return match.captured(1).toLongLong() * 1000 + fraction.toLongLong();
}

ordered_json splitPayer(State& state, const ordered_json& label, qint64 amount) {
  // Each bill of a split gets a single payer who owes its whole total. The null transaction id
  // marks the payer as unpaid for resolveTarget.
  return ordered_json::array({{{"id", state.newId()},
                               {"payer_label", label},
                               {"payer_amount_minor", amount},
                               {"payment_transaction_id", nullptr}}});
}

// The root keeps the last group; every other group becomes a child bill. The items of each
// keep who ordered them and their share of the amount.
Answer splitBillGroups(State& state, ordered_json& root, const ordered_json& body) {
  // Only an open, unpaid bill that has not been split can be split; a locked bill, a split root
  // and a child bill are refused. One level of splitting is what the merge back relies on.
  if (q(member(root, "status")) != QLatin1String("open") || n(member(root, "paid_minor")) != 0 ||
      q(member(root, "split_mode")) != QLatin1String("none") ||
      n(member(root, "parent_bill_id")) > 0)
    return error(409, "BILL_NOT_PAYABLE", "This bill cannot be split.");
  const auto& groups = member(body, "groups");
  if (!groups.is_array() || groups.size() < 2)
    return error(422, "VALIDATION_ERROR", "A split needs two groups.");
  // What is still free of each bill line, in thousandths, shared by all the groups.
  std::map<qint64, qint64> left;
  for (const auto& line : root["items"])
    left[n(member(line, "id"))] = splitMilliOf(line["quantity"]);
  std::vector<ordered_json> lineSets;
  for (const auto& group : groups) {
    ordered_json lines = ordered_json::array();
    for (const auto& pick : member(group, "items")) {
      const ordered_json* source = nullptr;
      for (const auto& line : root["items"])
        if (n(member(line, "id")) == n(member(pick, "bill_item_id"))) source = &line;
      const qint64 milli = splitMilliOf(member(pick, "quantity"));
      // A quantity must come as text, though splitMilliOf could read a number too. The source is
      // tested here before it is used below.
      if (!source || milli < 0 || !member(pick, "quantity").is_string())
        return error(422, "SPLIT_ALLOCATION_INVALID", "Unknown bill item or quantity.");
      qint64& rest = left[n((*source)["id"])];
      // The rest carries over from group to group: from a line of "2.000", a first pick of "1.500"
      // leaves 500, and a second of "1.000" is refused.
      if (milli > rest) return error(422, "SPLIT_ALLOCATION_INVALID", "Item split twice.");
      rest -= milli;
      const qint64 whole = splitMilliOf((*source)["quantity"]);
      ordered_json line = *source;
      // The part is a new line with its own id; "split_source_item_id" leads back to the line it
      // was taken from.
      line["id"] = state.newId();
      line["split_source_item_id"] = (*source)["id"];
      line["quantity"] = member(pick, "quantity");
      // The amount follows the quantity: 0.500 of a line of 2.000 at 1500 is 1500 * 500 / 2000 =
      // 375. A source without a positive quantity gives 0, which also avoids a division by zero.
      line["amount_minor"] = whole > 0 ? n(member(*source, "amount_minor")) * milli / whole : 0;
      lines.push_back(line);
    }
    lineSets.push_back(lines);
  }
  // Keeps the bill as it was before the split, so it must come before the root's items are
  // replaced. The merge back restores from this copy, and its presence is what tells the merge
  // route that the bill is a split root.
  state.splitRoots[n(root["id"])] = root;
  const std::vector<ordered_json> shares =
      shareBillAdjustments(state, member(root, "adjustments"), lineSets);
  const ordered_json mode = member(body, "split_mode");
  std::vector<ordered_json> family;
  const size_t last = lineSets.size() - 1;
  int index = 0;
  // All groups but the last become children, numbered from 1: the root "B-10" yields "B-10-1",
  // "B-10-2" and so on. The last group is left for the root.
  for (size_t g = 0; g < last; ++g) {
    const qint64 id = state.newId();
    // The same sum as billTotalOf, taken before the child exists because its payer needs the total
    // as well.
    const qint64 total = sumOf(lineSets[g]) + sumOf(shares[g]);
    ordered_json child{
        {"id", id},
        {"bill_no", q(member(root, "bill_no")).toStdString() + "-" + std::to_string(++index)},
        {"status", "open"},
        {"split_mode", mode},
        {"currency", "EUR"},
        {"order_ids", member(root, "order_ids")},
        {"total_minor", total},
        {"paid_minor", 0},
        {"parent_bill_id", n(root["id"])},
        {"items", lineSets[g]},
        {"payers", splitPayer(state, member(groups[g], "payer_label"), total)},
        {"adjustments", shares[g]}};
    // Adding to the map does not move the root, so the reference to it stays good through the
    // loop.
    state.bills[id] = child;
    family.push_back(child);
  }
  root["items"] = lineSets[last];
  root["adjustments"] = shares[last];
  root["total_minor"] = billTotalOf(root);
  root["split_mode"] = mode;
  // The payer's amount is read from the total set just above, so the two agree.
  root["payers"] = splitPayer(state, member(groups[last], "payer_label"), root["total_minor"]);
  family.insert(family.begin(), root);
  // Orders are told only after all the bills have their final figures, the root first and the
  // children after it.
  for (const auto& bill : family) publishBill(state, bill);
  ordered_json listed = ordered_json::array();
  // The script gives positions in the family, where 0 is the root: with three bills, {2, 0, 1}
  // lists the second child first. Each position must lie within the family. A script of another
  // length is ignored, and the bills come in their natural order.
  if (state.splitListing.size() == family.size()) {
    for (int at : state.splitListing) listed.push_back(family[static_cast<size_t>(at)]);
  } else {
    for (const auto& bill : family) listed.push_back(bill);
  }
  return ok({{"root_bill_id", n(root["id"])}, {"split_mode", mode}, {"bills", listed}});
}

// A split root takes back its items; the children are merged away.
Answer mergeSplitFamily(State& state, ordered_json& root,
                        const std::vector<ordered_json*>& children) {
  // All children are checked before the first is changed, so a foreign bill in the request leaves
  // the whole family as it was.
  for (const ordered_json* child : children)
    if (n(member(*child, "parent_bill_id")) != n(root["id"]))
      return error(422, "VALIDATION_ERROR", "Only the bills of this split merge back.");
  // Publishing a merged child makes its fact on the order read voided and clears it as the active
  // bill; the root takes that place again when it is published at the end.
  for (ordered_json* child : children) {
    (*child)["status"] = "merged";
    publishBill(state, *child);
  }
  const qint64 id = n(root["id"]);
  // Taken as a copy, because the entry is erased next. Once it is gone the bill counts as unsplit
  // and a later merge takes the ordinary path.
  const ordered_json before = state.splitRoots[id];
  state.splitRoots.erase(id);
  root["items"] = member(before, "items");
  root["adjustments"] = member(before, "adjustments");
  // Worked out from the restored lists, not copied from the saved bill.
  root["total_minor"] = billTotalOf(root);
  root["split_mode"] = "none";
  root["status"] = "open";
  root["payers"] = ordered_json::array();
  publishBill(state, root);
  return ok(root);
}

}  // namespace

void posDoubleRepriceOpenBills(State& state, qint64 orderId) {
  for (auto& [id, bill] : state.bills) {
    bool listed = false;
    for (const auto& entry : member(bill, "order_ids")) listed = listed || n(entry) == orderId;
    // Bills that are locked, partly paid or part of a split keep their figures: building their
    // lines again from the whole order would undo a payment's basis or a group's share.
    if (!listed || q(member(bill, "status")) != QLatin1String("open") ||
        n(member(bill, "paid_minor")) != 0 ||
        q(member(bill, "split_mode")) != QLatin1String("none") ||
        n(member(bill, "parent_bill_id")) > 0)
      continue;
    priceBillFromOrders(state, bill);
    // The order's copy of the bill's total has to follow the new price.
    publishBill(state, bill);
  }
}

void PosServiceDouble::scriptSplitListing(QList<int> order) {
  // An empty list restores the natural order, since a family has at least two bills.
  state_->splitListing.assign(order.begin(), order.end());
}

void addCheckoutRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  // --- Settlement bills
  add("POST", "/v2/pos/settlement-bills", Auth::staff, [](Ctx& c) {
    const qint64 partyId = n(member(c.body, "table_session_party_id"));
    ordered_json orderIds = ordered_json::array();
    // A party takes precedence: its orders are gathered from the state and any "order_ids" in the
    // body are ignored.
    if (partyId > 0) {
      for (const auto& [id, order] : c.state.orders)
        if (n(member(order, "table_session_party_id")) == partyId) orderIds.push_back(id);
      if (orderIds.empty()) return error(404, "PARTY_NOT_FOUND", "No orders of this party.");
    } else {
      orderIds = member(c.body, "order_ids");
      if (!orderIds.is_array() || orderIds.empty())
        return error(422, "VALIDATION_ERROR", "Name the orders of the bill.");
    }
    // Also checks that each order exists. If one already has an active bill, the first such bill
    // is returned with 200 instead of a new one with 201, so asking twice does not bill an order
    // twice. An active id that is no longer in the state is passed over.
    for (const auto& orderId : orderIds) {
      ordered_json* order = findIn(c.state.orders, n(orderId));
      if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
      const qint64 active = n(member(member(*order, "active_settlement_bill"), "id"));
      if (active > 0) {
        if (ordered_json* open = findIn(c.state.bills, active)) return ok(*open);
      }
    }
    const qint64 id = c.state.newId();
    ordered_json bill{{"id", id},
                      {"bill_no", "B-" + std::to_string(id)},
                      {"status", "open"},
                      {"split_mode", "none"},
                      {"currency", "EUR"},
                      {"order_ids", orderIds},
                      {"total_minor", 0},
                      {"paid_minor", 0},
                      {"refunded_minor", 0},
                      {"parent_bill_id", 0},
                      {"items", ordered_json::array()},
                      {"refunds", ordered_json::array()},
                      {"payers", ordered_json::array()},
                      {"adjustments", ordered_json::array()}};
    // Fills the items, adjustments and total left empty above; it needs "order_ids", which are
    // already in place. The bill is stored and published only afterwards, with its real total.
    priceBillFromOrders(c.state, bill);
    if (partyId > 0) bill["table_session_party_id"] = partyId;
    c.state.bills[id] = bill;
    publishBill(c.state, bill);
    return json(201, bill);
  });
  add("GET", "/v2/pos/settlement-bills/(\\d+)", Auth::staff, [](Ctx& c) {
    if (auto earlier = c.state.billsBeforePayment.find(c.arg(0));
        earlier != c.state.billsBeforePayment.end() && c.state.laggingBillReads > 0) {
      // A copy, because clearing the saved bills on the last lagging read would destroy the one
      // being answered.
      const ordered_json answer = earlier->second;
      // Only reads of a bill that has a saved copy use up the count; reads of other bills go
      // straight to the current state.
      if (--c.state.laggingBillReads == 0) c.state.billsBeforePayment.clear();
      return ok(answer);
    }
    const ordered_json* bill = findIn(c.state.bills, c.arg(0));
    return bill ? ok(*bill) : error(404, "BILL_NOT_FOUND", "Bill not found.");
  });
  add("POST", "/v2/pos/settlement-bills/(\\d+)/merge", Auth::staff, [](Ctx& c) {
    ordered_json* target = findIn(c.state.bills, c.arg(0));
    if (!target) return error(404, "BILL_NOT_FOUND", "Bill not found.");
    // Money already taken on a bill stays with it, so neither the target nor a source may have any
    // payment.
    if (!billIsPayable(*target) || n(member(*target, "paid_minor")) != 0)
      return error(409, "BILL_NOT_PAYABLE", "The target bill cannot take a merge.");
    std::vector<ordered_json*> sources;
    for (const auto& sourceId : member(c.body, "source_bill_ids")) {
      ordered_json* source = findIn(c.state.bills, n(sourceId));
      // Naming the target among its own sources is refused; the loop below would otherwise append
      // the bill's lines to itself while walking over them.
      if (!source || source == target) return error(404, "BILL_NOT_FOUND", "Bill not found.");
      if (!billIsPayable(*source) || n(member(*source, "paid_minor")) != 0)
        return error(409, "BILL_NOT_PAYABLE", "A source bill cannot be merged.");
      sources.push_back(source);
    }
    if (sources.empty()) return error(422, "VALIDATION_ERROR", "Name the bills to merge.");
    // A split root gets its saved items back instead of having the children's lines appended. The
    // checks above apply to both paths.
    if (c.state.splitRoots.count(n((*target)["id"])))
      return mergeSplitFamily(c.state, *target, sources);
    for (ordered_json* source : sources) {
      // Lines, orders and adjustments move over with the ids they have. The source keeps its own
      // copy but ends as voided, so it no longer counts towards what its orders have paid.
      for (const auto& line : (*source)["items"]) (*target)["items"].push_back(line);
      for (const auto& orderId : (*source)["order_ids"]) (*target)["order_ids"].push_back(orderId);
      if (!(*target)["adjustments"].is_array()) (*target)["adjustments"] = ordered_json::array();
      for (const auto& adjustment : member(*source, "adjustments"))
        (*target)["adjustments"].push_back(adjustment);
      (*source)["status"] = "voided";
      // Sources are published before the target: their orders first drop the voided bill, then
      // take the target as active, since it lists them by now.
      publishBill(c.state, *source);
    }
    (*target)["total_minor"] = billTotalOf(*target);
    publishBill(c.state, *target);
    return ok(*target);
  });
  add("POST", "/v2/pos/settlement-bills/(\\d+)/split-groups", Auth::staff, [](Ctx& c) {
    ordered_json* root = findIn(c.state.bills, c.arg(0));
    if (!root) return error(404, "BILL_NOT_FOUND", "Bill not found.");
    return splitBillGroups(c.state, *root, c.body);
  });
  add("PUT", "/v2/pos/settlement-bills/(\\d+)/payers", Auth::staff, [](Ctx& c) {
    ordered_json* bill = findIn(c.state.bills, c.arg(0));
    if (!bill) return error(404, "BILL_NOT_FOUND", "Bill not found.");
    if (!billIsPayable(*bill) || n(member(*bill, "paid_minor")) != 0)
      return error(409, "BILL_NOT_PAYABLE", "The payers of this bill are fixed.");
    ordered_json payers = ordered_json::array();
    qint64 total = 0;
    for (const auto& payer : member(c.body, "payers")) {
      total += n(member(payer, "payer_amount_minor"));
      payers.push_back({{"id", c.state.newId()},
                        {"payer_label", member(payer, "payer_label")},
                        {"payer_amount_minor", member(payer, "payer_amount_minor")},
                        {"payment_transaction_id", nullptr}});
    }
    // Shares must meet the total exactly: on a bill of 5000, 2000 and 3000 pass while 2000 and
    // 2999 are refused. The new payers are still local here, so a refusal keeps the old ones.
    if (total != n(member(*bill, "total_minor")))
      return error(422, "PAYERS_TOTAL_MISMATCH", "The payers do not add up to the bill.");
    (*bill)["split_mode"] = member(c.body, "split_mode");
    (*bill)["payers"] = payers;
    return ok(*bill);
  });
  add("POST", "/v2/pos/settlement-bills/(\\d+)/adjustment-commands/abandon-unrecorded", Auth::staff,
      echo);
  add("POST", "/v2/pos/settlement-bills/(\\d+)/guest-check-prints", Auth::staff, [](Ctx& c) {
    if (!findIn(c.state.bills, c.arg(0))) return error(404, "BILL_NOT_FOUND", "Bill not found.");
    // The guest check of a bill is queued once; asking again finds it already queued.
    const int before = c.state.guestCheckPrints[c.arg(0)]++;
    return ok({{"bill_id", c.arg(0)}, {"jobs_queued", before == 0 ? 1 : 0}});
  });

  // --- Payment methods, fiscal policy and payments
  add("GET", "/v2/pos/payment-methods", Auth::staff, [](Ctx& c) {
    return ok({{"items", c.state.paymentMethods}});
  });
  add("GET", "/v2/pos/fiscal-policy", Auth::staff, [](Ctx& c) {
    // A missing or unreadable total reads as 0, which stays under the limit. With recipients
    // switched on, 40000 asks for no identity and 40001 does.
    const qint64 total = c.request.queryValue("total_minor").toLongLong();
    return ok(
        {{"country_code", "ES"},
         {"provider_code", "verifactu"},
         {"invoice_available", c.state.fiscalRecipients},
         {"final_consumer_limit_minor", 40000},
         {"identity_required", c.state.fiscalRecipients && total > 40000},
         {"supported_identifier_types", ordered_json::array({"nif", "nie", "cif", "passport"})}});
  });
  add("POST", "/v2/pos/settlement-bills/(\\d+)/payment-previews", Auth::staff, [](Ctx& c) {
    ordered_json* bill = findIn(c.state.bills, c.arg(0));
    if (!bill) return error(404, "BILL_NOT_FOUND", "Bill not found.");
    return previewPayment(c, bill, nullptr);
  });
  add("POST", "/v2/pos/orders/(\\d+)/payment-previews", Auth::staff, [](Ctx& c) {
    ordered_json* order = findIn(c.state.orders, c.arg(0));
    if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    return previewPayment(c, nullptr, order);
  });
  add("POST", "/v2/pos/payment-transactions", Auth::staff, collectPayment);
  // A short-lived checkout page on the service's web domain for a pending payment; the access
  // token is 32 random bytes, unpadded base64url.
  add("POST", "/v2/pos/payment-transactions/(\\d+)/checkout-sessions", Auth::staff, [](Ctx& c) {
    const ordered_json* payment = nullptr;
    if (auto found = c.state.payments.find(c.arg(0)); found != c.state.payments.end())
      payment = &found->second;
    if (!payment) return error(404, "PAYMENT_NOT_FOUND", "Payment not found.");
    if (q(member(*payment, "status")) != QLatin1String("pending"))
      return error(409, "PAYMENT_NOT_PENDING", "The payment is not pending.");
    const ordered_json exchange = member(c.body, "exchange_key");
    // 32 bytes make 43 characters in base64 without padding. Only the length is checked, not the
    // characters.
    if (!exchange.is_string() || exchange.get<std::string>().size() != 43)
      return error(422, "VALIDATION_ERROR", "Send a 32-byte exchange key.");
    ++c.state.checkoutSessions[c.arg(0)];
    // The token is made from the next id, written in hex and filled with zeros to 64 digits, which
    // is 32 bytes. New ids thus give different tokens of the right length.
    const QByteArray token =
        QByteArray::fromHex(QByteArray::number(c.state.newId(), 16).rightJustified(64, '0'));
    return ok({{"payment_transaction_id", c.arg(0)},
               {"access_token",
                token.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                    .toStdString()},
               {"checkout_page_url", c.state.checkoutPageUrl.toStdString()},
               {"expires_at", nowPlusMinutes(c.state.checkoutSessionMinutes)}});
  });
  // The payment made under a key for the same source, or "payment": null.
  add("GET", "/v2/pos/payment-collection-commands", Auth::staff, [](Ctx& c) {
    const std::string key = c.request.header("Idempotency-Key").toStdString();
    if (key.empty()) return error(400, "IDEMPOTENCY_KEY_REQUIRED", "Name the command's key.");
    const qint64 billId = c.request.queryValue("bill_id").toLongLong();
    const qint64 orderId = c.request.queryValue("order_id").toLongLong();
    const qint64 payerId = c.request.queryValue("settlement_bill_payer_id").toLongLong();
    for (const auto& payment : c.state.collected) {
      // Key, bill, order and payer must all match. A payment made for one payer is not reported
      // for another, even under the same key, and a missing query value compares as 0.
      if (payment.key == key && payment.billId == billId && payment.orderId == orderId &&
          payment.payerId == payerId)
        return ok({{"payment", c.state.payments[payment.paymentId]}});
    }
    return ok({{"payment", nullptr}});
  });

  // --- Benefits, membership and approvals
  add("GET", "/v2/pos/terminals/discount-policy", Auth::staff, [](Ctx& c) {
    // Three cases: no policy set gives the built one, a policy set to JSON null means the terminal
    // has none, and any other value is answered as it is.
    if (c.state.discountPolicy && c.state.discountPolicy->is_null())
      return error(404, "DISCOUNT_POLICY_NOT_FOUND", "No discount policy for this terminal.");
    return ok(posDoubleDiscountPolicy(c.state, c.terminalId, c.staffNo));
  });
  add("POST", "/v2/pos/approval-tokens", Auth::staff, [](Ctx& c) {
    const qint64 id = c.state.newId();
    // A pending approval does not pass as a token yet. The requester is kept beside it so that the
    // approve route can turn that person away.
    c.state.approvals.insert(id, QStringLiteral("pending"));
    c.state.approvalRequesters.insert(id, c.staffNo);
    c.state.approvalTargets.insert(
        id, {q(member(c.body, "approval_type")), q(member(c.body, "target_type")),
             n(member(c.body, "target_id"))});
    return json(201, {{"approval", {{"id", id}, {"approval_no", "AP-" + std::to_string(id)}}}});
  });
  add("POST", "/v2/pos/approval-tokens/(\\d+)/approve", Auth::staff, [](Ctx& c) {
    bool manager = false;
    for (const auto& staff : c.state.staff) manager |= staff.staffNo == c.staffNo && staff.manager;
    if (!manager) return error(403, "PERMISSION_DENIED", "Approver lacks the permission.");
    // An unknown approval has an empty requester, so it passes this test for a named approver and
    // ends in the 404 below.
    if (c.state.approvalRequesters.value(c.arg(0)) == c.staffNo)
      return error(403, "APPROVAL_SELF_BLOCKED", "The requester cannot approve their own request.");
    if (!c.state.approvals.contains(c.arg(0)))
      return error(404, "APPROVAL_NOT_FOUND", "Unknown approval.");
    c.state.approvals[c.arg(0)] = QStringLiteral("approved");
    // The token is "approved-" and the id, the form that the adjustment route takes apart to look
    // the approval up.
    return ok({{"id", c.arg(0)}, {"approval_token", "approved-" + std::to_string(c.arg(0))}});
  });
  add("GET", "/v2/pos/memberships/(\\d+)", Auth::staff, [](Ctx& c) {
    const ordered_json members = c.state.members.value_or(posDoubleMembers());
    for (const ordered_json& found : members)
      if (n(member(found, "id")) == c.arg(0)) return ok(found);
    return error(404, "MEMBERSHIP_NOT_FOUND", "No such membership.");
  });
  // Matches the query, without case, inside the number, name, e-mail or phone; `q` is used
  // as received.
  add("GET", "/v2/pos/restaurants/(\\d+)/memberships/search", Auth::staff, [](Ctx& c) {
    const QString query = c.request.queryValue("q");
    const QString wanted = query.toCaseFolded();
    ordered_json items = ordered_json::array();
    const ordered_json members = c.state.members.value_or(posDoubleMembers());
    // Taken by value, because the coupons are removed from the copy; the search leaves them out
    // while the read by id returns them.
    for (ordered_json found : members) {
      bool matches = false;
      for (const char* key : {"membership_no", "display_name", "email", "phone"})
        matches |= member(found, key).is_string() && !wanted.isEmpty() &&
                   q(member(found, key)).toCaseFolded().contains(wanted);
      // Stops adding at 20, the page size reported below; there is no second page.
      if (!matches || items.size() >= 20) continue;
      found.erase("coupons");
      items.push_back(std::move(found));
    }
    return ok({{"items", std::move(items)}, {"page", 1}, {"page_size", 20}, {"q", s(query)}});
  });
}

ordered_json posDoubleDiscountPolicy(const PosServiceDouble::State& state, qint64 terminalId,
                                     const QString& staffNo) {
  // A policy that was set is returned whole, without regard to the terminal or the staff member.
  if (state.discountPolicy) return *state.discountPolicy;
  const auto restaurant = state.terminalRestaurant.find(terminalId);
  qint64 staffId = 0;
  bool manager = false;
  for (qsizetype i = 0; i < state.staff.size(); ++i)
    if (state.staff[i].staffNo == staffNo) {
      // The staff id is the place in the list counted from 1, so 0 is left to mean an unknown
      // number.
      staffId = i + 1;
      manager = state.staff[i].manager;
    }
  // The wider limits need both a manager and the switch for policy approvals: 3000 basis points
  // are 30 % and 3000 minor units are 30.00 EUR, against 10 % and 5.00 EUR otherwise.
  const bool wide = manager && state.policyApprovals;
  return {{"restaurant_id", restaurant == state.terminalRestaurant.end()
                                ? PosServiceDouble::kRestaurantId
                                : restaurant->second},
          {"staff_id", staffId},
          {"currency", "EUR"},
          {"currency_minor_unit", 2},
          {"max_discount_rate_basis_points", wide ? 3000 : 1000},
          {"max_discount_amount_minor", wide ? 3000 : 500},
          {"max_rounding_amount_minor", wide ? 200 : 50},
          {"can_discount", true},
          {"can_rounding", true}};
}

ordered_json posDoubleMembers() {
  // The plain coupon that the cases below start from; each then changes just the fields its case
  // is about.
  const auto coupon = [](qint64 id, const char* status, bool eligible) {
    return ordered_json{{"id", id},
                        {"status", status},
                        {"eligible", eligible},
                        {"coupon_code", "CP-" + std::to_string(id)},
                        {"promotion_name", "Coupon " + std::to_string(id)}};
  };
  ordered_json ana = {{"id", 801},
                      {"display_name", "Ana García"},
                      {"email", "ana.garcia@example.com"},
                      {"phone", "+34 612 345 678"},
                      {"membership_no", "M000801"},
                      {"tier_code", "gold"},
                      {"points_balance", 1250},
                      {"status", "active"}};
  ordered_json coupons = ordered_json::array();
  ordered_json lunch = coupon(9001, "issued", true);
  lunch["promotion_name"] = "Lunch 10% off";
  lunch["promotion_code"] = "LUNCH10";
  lunch["expires_at"] = "2099-12-31T23:00:00Z";
  coupons.push_back(lunch);
  // The same kind of data under other names: no code but a "coupon_no", no promotion name but a
  // "default_name", and a start given as a date without a time.
  ordered_json coffee = coupon(9002, "claimed", true);
  coffee["coupon_code"] = nullptr;
  coffee["coupon_no"] = "NO-9002";
  coffee.erase("promotion_name");
  coffee["default_name"] = "Free coffee";
  coffee["starts_at"] = "2020-01-01";
  coupons.push_back(coffee);
  coupons.push_back(coupon(9003, "redeemed", true));
  // Issued but not eligible, with the reason as a code, unlike the coupons that fail by status or
  // date.
  ordered_json tier = coupon(9004, "issued", false);
  tier["unavailable_reason_code"] = "membership_tier_mismatch";
  coupons.push_back(tier);
  // Still marked issued and eligible, so only the past end date shows that it is over.
  ordered_json expired = coupon(9005, "issued", true);
  expired["expires_at"] = "2020-01-01T00:00:00Z";
  coupons.push_back(expired);
  // The reverse case: a start far ahead, written with an offset of +01:00 instead of Z.
  ordered_json later = coupon(9006, "issued", true);
  later["starts_at"] = "2099-01-01T00:00:00+01:00";
  coupons.push_back(later);
  // A date that no parser can read, so a client has to decide what an unreadable end means.
  ordered_json unreadable = coupon(9007, "issued", true);
  unreadable["expires_at"] = "soon";
  coupons.push_back(unreadable);
  // The status differs from "issued" only in its capital letter, which an exact comparison treats
  // as another status.
  coupons.push_back(coupon(9008, "Issued", true));
  ordered_json text = coupon(9009, "issued", true);
  // Text in place of a boolean; a check for the JSON value true does not accept it.
  text["eligible"] = "true";
  coupons.push_back(text);
  ana["coupons"] = std::move(coupons);
  // A member with an empty tier, no points and an empty coupon list, which is not the same as
  // having no list.
  const ordered_json li = {{"id", 802},
                           {"display_name", "李小龙"},
                           {"email", "li@example.cn"},
                           {"phone", "13800138000"},
                           {"membership_no", "M0000000000802"},
                           {"tier_code", ""},
                           {"points_balance", 0},
                           {"status", "active"},
                           {"coupons", ordered_json::array()}};
  // Sparse on purpose in shape: the name is null, and e-mail, tier and coupons are absent. The
  // search still reaches this member by number or phone, because it tests only fields that are
  // text.
  const ordered_json phoneOnly = {{"id", 803},
                                  {"display_name", nullptr},
                                  {"phone", "612 000 111"},
                                  {"membership_no", "M000803"},
                                  {"points_balance", 30},
                                  {"status", "active"}};
  return ordered_json::array({ana, li, phoneOnly});
}

}  // namespace pos
