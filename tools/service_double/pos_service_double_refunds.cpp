// The service double's payment refund routes: refunds checked against the refundable parts of
// the order's payment facts and, for an attributed payment, against the bill's items; answered
// componentised and kept under their key for the lookup.
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

using State = PosServiceDouble::State;

// Both pointers lead into the stored orders, so writing through them changes the state. They are
// set together or are both null.
struct FoundPayment {
  ordered_json* fact = nullptr;
  ordered_json* order = nullptr;
};

// Gives the first order that holds the payment. Other orders of the same bill may carry the same
// fact, which is why changes are passed on with shareFact.
FoundPayment paymentFact(State& state, qint64 paymentId) {
  for (auto& [id, order] : state.orders) {
    auto facts = order.find("payment_facts");
    if (facts == order.end() || !facts->is_array()) continue;
    for (auto& fact : *facts)
      if (n(member(fact, "id")) == paymentId) return {&fact, &order};
  }
  return {};
}

// The presence of the key decides, not its value: a payment with a tip of 0 still keeps its meal
// and tip parts apart.
bool hasComponents(const ordered_json& fact) { return fact.contains("tip_amount_minor"); }

// A payment of a bill for several orders is a fact of each of them: they keep one figure.
void shareFact(State& state, const ordered_json& fact) {
  // Copies the entire fact over its twins, so it has to run after the last change to the fact. The
  // address check skips the fact itself.
  for (auto& [id, order] : state.orders) {
    auto facts = order.find("payment_facts");
    if (facts == order.end() || !facts->is_array()) continue;
    for (auto& other : *facts)
      if (&other != &fact && n(member(other, "id")) == n(member(fact, "id"))) other = fact;
  }
}

// A paid order whose payments went back in part or in full says so.
void markRefunded(State& state, qint64 paymentId) {
  for (auto& [id, order] : state.orders) {
    const ordered_json& facts = member(order, "payment_facts");
    if (!facts.is_array()) continue;
    // An order counts as refunded when every one of its payments went back in full. With payments
    // of 1000 and 500, returning the 1000 gives "partially_refunded", and returning the 500 as
    // well gives "refunded". Reserved but unpaid refunds do not count.
    bool holds = false;
    bool whole = true;
    for (const auto& fact : facts) {
      holds |= n(member(fact, "id")) == paymentId;
      whole &= n(member(fact, "refunded_amount_minor")) >= n(member(fact, "amount_minor"));
    }
    const QString status = q(member(order, "payment_status"));
    // Orders without this payment are passed over, as are orders in any status but these two, so
    // an unpaid order is never turned into a refunded one.
    if (!holds ||
        (status != QLatin1String("paid") && status != QLatin1String("partially_refunded")))
      continue;
    order["payment_status"] = whole ? "refunded" : "partially_refunded";
  }
}

void addTo(ordered_json& object, const char* key, qint64 amount) {
  object[key] = n(member(object, key)) + amount;
}

// Reserves a refund's parts; `settled` also counts them as refunded.
void bookRefund(ordered_json& fact, qint64 meal, qint64 tip, bool settled) {
  // One call adds to either the reserved or the refunded figures. A refund with meal 800 and tip
  // 200 raises the total by 1000 and the parts by 800 and 200. Settling does not lower the
  // reserved figures, which therefore cover paid-out refunds too.
  const char* total = settled ? "refunded_amount_minor" : "reserved_refund_amount_minor";
  addTo(fact, total, meal + tip);
  // A fact without a tip field keeps just the total.
  if (!hasComponents(fact)) return;
  addTo(fact, settled ? "meal_refunded_minor" : "meal_reserved_refund_minor", meal);
  addTo(fact, settled ? "tip_refunded_minor" : "tip_reserved_refund_minor", tip);
}

ordered_json* billOf(State& state, qint64 billId) {
  auto it = state.bills.find(billId);
  return it == state.bills.end() ? nullptr : &it->second;
}

// What an item of the bill can still take: its amount less every refund not failed.
qint64 itemRemaining(const ordered_json& bill, qint64 itemId) {
  // For an item of 1200 with a pending refund of 500 and a failed one of 300, 700 remains. Pending
  // refunds count, so the same money cannot be promised twice across refunds.
  qint64 remaining = 0;
  for (const auto& item : member(bill, "items"))
    if (n(member(item, "id")) == itemId) remaining = n(member(item, "amount_minor"));
  for (const auto& refund : member(bill, "refunds")) {
    const std::string status =
        member(refund, "status").is_string() ? refund["status"].get<std::string>() : "";
    if (status == "failed" || status == "cancelled") continue;
    for (const auto& item : member(refund, "items"))
      if (n(member(item, "bill_item_id")) == itemId) remaining -= n(member(item, "amount_minor"));
  }
  return remaining;
}

bool billHasItem(const ordered_json& bill, qint64 itemId) {
  for (const auto& item : member(bill, "items"))
    if (n(member(item, "id")) == itemId) return true;
  return false;
}

// The attribution must spread the meal part over items of the payment's bill that can take it.
std::optional<Answer> refuseAttribution(State& state, const ordered_json& fact,
                                        const ordered_json& attribution, qint64 meal) {
  // The fact may name its bill directly or inside its partial refund attribution; the direct field
  // is preferred.
  const qint64 billId = n(member(fact, "refund_attribution_bill_id"),
                          n(member(member(fact, "partial_refund_attribution"), "bill_id")));
  // Without an attribution a refund passes if the payment belongs to no bill or if just the tip
  // goes back, since items carry the meal part alone.
  if (attribution.is_null()) {
    if (billId > 0 && meal > 0)
      return error(422, "REFUND_ATTRIBUTION_REQUIRED", "Refunds of this payment name bill items.");
    return std::nullopt;
  }
  ordered_json* bill = billOf(state, billId);
  // The bill must exist and be the one the payment's fact names, not merely some bill the caller
  // knows.
  if (!bill || n(member(attribution, "bill_id")) != billId)
    return error(422, "REFUND_ATTRIBUTION_INVALID", "The bill does not hold this payment.");
  qint64 sum = 0;
  for (const auto& item : member(attribution, "items")) {
    const qint64 itemId = n(member(item, "bill_item_id"));
    const qint64 amount = n(member(item, "amount_minor"));
    if (!billHasItem(*bill, itemId) || amount < 1 || amount > itemRemaining(*bill, itemId))
      return error(422, "REFUND_ATTRIBUTION_INVALID", "An item cannot take this amount.");
    sum += amount;
  }
  // Items of 300 and 500 fit a meal part of 800; a sum above or below it is refused.
  if (sum != meal) return error(422, "REFUND_ATTRIBUTION_INVALID", "The items do not add up.");
  return std::nullopt;
}

void recordBillRefund(State& state, const ordered_json& attribution, qint64 refundId,
                      const std::string& status, const std::string& currency) {
  // Expects an attribution that refuseAttribution has accepted and does not check the amounts
  // again.
  ordered_json* bill = billOf(state, n(member(attribution, "bill_id")));
  if (!bill) return;
  ordered_json items = ordered_json::array();
  qint64 sum = 0;
  for (const auto& item : member(attribution, "items")) {
    items.push_back({{"bill_item_id", item["bill_item_id"]},
                     {"amount_minor", item["amount_minor"]},
                     {"currency", currency},
                     {"bill_refund_id", refundId}});
    sum += n(member(item, "amount_minor"));
  }
  // The bill may have no list of refunds yet, and the entry can be added just to an array.
  if (!(*bill)["refunds"].is_array()) (*bill)["refunds"] = ordered_json::array();
  (*bill)["refunds"].push_back({{"id", refundId},
                                {"bill_id", (*bill)["id"]},
                                {"currency", currency},
                                {"status", status},
                                {"amount_minor", sum},
                                {"items", items}});
  // A pending refund is listed, and so already lowers what its items can take, but it joins the
  // bill's refunded total when settleBillRefund runs.
  if (status == "succeeded") addTo(*bill, "refunded_minor", sum);
}

// The bill's entry carries the payment refund's id, so it is found without knowing the bill. A
// refund made without an attribution matches no entry and changes nothing.
void settleBillRefund(State& state, qint64 refundId) {
  for (auto& [id, bill] : state.bills) {
    auto refunds = bill.find("refunds");
    if (refunds == bill.end() || !refunds->is_array()) continue;
    for (auto& refund : *refunds) {
      if (n(member(refund, "id")) != refundId) continue;
      refund["status"] = "succeeded";
      addTo(bill, "refunded_minor", n(member(refund, "amount_minor")));
    }
  }
}

// A refund whose money went back: the orders say so, the shift of the terminal that paid it
// out counts it against the payment's method, and its receipt is printed.
void paidOut(Ctx& c, const ordered_json& refund, const FoundPayment& found) {
  // The fact must already be settled and shared, because the order status is worked out from the
  // refunded amounts. Both pointers in found are followed, so callers come here just with a
  // payment that was found.
  markRefunded(c.state, n(member(refund, "payment_transaction_id")));
  recordShiftRefund(c.state, c.terminalId, n(member(*found.fact, "payment_method_id")),
                    n(member(refund, "meal_amount_minor")), n(member(refund, "tip_amount_minor")));
  queueServiceRefundReceipt(c.state, refund, *found.order);
}

Answer createRefund(Ctx& c) {
  // Every check comes before the first booking, so a refused refund leaves the payment, its orders
  // and the bill as they were.
  const FoundPayment found = paymentFact(c.state, n(member(c.body, "payment_transaction_id")));
  if (!found.fact) return error(404, "PAYMENT_NOT_FOUND", "Payment not found.");
  ordered_json& fact = *found.fact;
  const auto& reason = member(c.body, "reason");
  if (!reason.is_string() || reason.get<std::string>().empty())
    return error(422, "REFUND_REASON_REQUIRED", "A reason is required.");
  const auto& amountValue = member(c.body, "amount_minor");
  // Under tips_v1 an integer tip is required, even if it is 0. Without that contract a tip must
  // not be sent at all, and the whole amount counts as meal.
  const bool tips = member(c.body, "money_contract") == "tips_v1";
  const auto& tipValue = member(c.body, "tip_amount_minor");
  if (!amountValue.is_number_integer() || (tips && !tipValue.is_number_integer()) ||
      (!tips && !tipValue.is_null()))
    return error(422, "VALIDATION_ERROR", "The refund money is malformed.");
  const qint64 amount = n(amountValue);
  // The amount includes the tip: 1200 with a tip of 200 leaves a meal part of 1000.
  const qint64 tip = tips ? n(tipValue) : 0;
  const qint64 total = n(member(fact, "amount_minor"));
  const qint64 paidTip = n(member(fact, "tip_amount_minor"));
  const qint64 reserved = n(member(fact, "reserved_refund_amount_minor"));
  const qint64 tipReserved = n(member(fact, "tip_reserved_refund_minor"));
  const qint64 mealReserved = reserved - tipReserved;
  // The total, the tip and the meal part each have their own ceiling. Of 1100 paid with a tip of
  // 100, and 330 reserved with 30 of it tip, 70 of tip and 700 of meal remain. So 770 with a tip
  // of 70 passes, while 770 with a tip of 60 fails, as its meal part would be 710.
  if (amount < 1 || tip < 0 || tip > amount || amount > total - reserved ||
      tip > paidTip - tipReserved || amount - tip > (total - paidTip) - mealReserved)
    return error(422, "REFUND_AMOUNT_INVALID", "More than can be refunded.");
  const qint64 meal = amount - tip;
  if (auto refused = refuseAttribution(c.state, fact, member(c.body, "bill_attribution"), meal))
    return *refused;
  // A manual payment is refunded by hand: its refund stays pending until the complete route is
  // called, while any other provider's succeeds at once.
  const bool manual = q(member(fact, "provider")) == QLatin1String("manual");
  const std::string currency = member(*found.order, "currency").is_string()
                                   ? (*found.order)["currency"].get<std::string>()
                                   : std::string("EUR");
  const qint64 id = c.state.newId();
  const std::string status = manual ? "pending" : "succeeded";
  ordered_json refund{{"id", id},
                      {"refund_no", "R-" + std::to_string(id)},
                      {"status", status},
                      {"amount_minor", amount},
                      {"manual_action_required", manual},
                      {"payment_transaction_id", fact["id"]},
                      {"currency", currency},
                      {"meal_amount_minor", meal},
                      {"tip_amount_minor", tip},
                      {"refund_method", manual ? "manual_task" : "provider"}};
  // The amount is reserved in either case, and a refund that succeeds at once is counted as
  // refunded on top of that.
  bookRefund(fact, meal, tip, false);
  if (!manual) bookRefund(fact, meal, tip, true);
  fact["refund_count"] = n(member(fact, "refund_count")) + 1;
  // Comes after the bookings and the count, so that the copies on other orders receive all of
  // them.
  shareFact(c.state, fact);
  if (!member(c.body, "bill_attribution").is_null())
    recordBillRefund(c.state, c.body["bill_attribution"], id, status, currency);
  c.state.refunds[id] = refund;
  c.state.refundOrder.push_back(id);
  // Kept under the request's key with its payment and action, the three things the lookup route
  // compares.
  c.state.refundCommands[c.request.header("Idempotency-Key").toStdString()] = {id, n(fact["id"]),
                                                                               "create"};
  // A manual refund skips this step; completeRefund does it once the money has been handed over.
  if (!manual) paidOut(c, refund, found);
  return json(201, refund);
}

Answer completeRefund(Ctx& c) {
  auto it = c.state.refunds.find(c.arg(0));
  if (it == c.state.refunds.end()) return error(404, "REFUND_NOT_FOUND", "Refund not found.");
  ordered_json& refund = it->second;
  // A refund is completed once: both fields change right below, so a second call is refused.
  if (refund["status"] != "pending" || refund["manual_action_required"] != true)
    return error(422, "REFUND_NOT_PENDING", "This refund waits for nothing.");
  refund["status"] = "succeeded";
  refund["manual_action_required"] = false;
  // The payment is looked up anew from the id kept in the refund.
  const FoundPayment found = paymentFact(c.state, n(refund["payment_transaction_id"]));
  if (found.fact) {
    // Just the refunded figures rise here, since the amount was reserved when the refund was
    // created.
    bookRefund(*found.fact, n(refund["meal_amount_minor"]), n(refund["tip_amount_minor"]), true);
    shareFact(c.state, *found.fact);
    paidOut(c, refund, found);
  }
  // Runs even when the payment is no longer found, so the bill still shows the refund as paid out.
  settleBillRefund(c.state, n(refund["id"]));
  c.state.refundCommands[c.request.header("Idempotency-Key").toStdString()] = {
      n(refund["id"]), n(refund["payment_transaction_id"]), "complete"};
  return ok(refund);
}

// Records which items an earlier refund of the bill's review covered: a history row linking
// the payment refund, and the review no longer lists it.
Answer attributeEarlierRefund(Ctx& c) {
  ordered_json* bill = billOf(c.state, c.arg(0));
  if (!bill) return error(404, "BILL_NOT_FOUND", "Bill not found.");
  ordered_json& review = (*bill)["refund_attribution_review"];
  if (!review.is_object() || member(review, "status") != "ready")
    return error(422, "REFUND_ATTRIBUTION_NOT_NEEDED", "Nothing waits for its items.");
  // The field is a list, but exactly one refund is attributed per request.
  const auto& ids = member(c.body, "payment_refund_ids");
  if (!ids.is_array() || ids.size() != 1)
    return error(422, "VALIDATION_ERROR", "Name one payment refund.");
  const qint64 refundId = n(ids[0]);
  // Refers to the list inside the stored bill. The candidate points into it and stays usable until
  // the erase further down.
  auto& waiting = review["refunds"];
  auto candidate = waiting.end();
  for (auto it = waiting.begin(); it != waiting.end(); ++it)
    if (n(member(*it, "id")) == refundId) candidate = it;
  if (candidate == waiting.end())
    return error(422, "REFUND_ATTRIBUTION_INVALID", "This refund waits for nothing.");
  const qint64 amount = n(member(c.body, "amount_minor"));
  const std::string currency = q(member(c.body, "currency")).toStdString();
  // The full meal part of the refund has to be attributed in one go; the tip is left out because
  // items do not carry it.
  if (amount != n(member(*candidate, "meal_amount_minor")) || currency != member(*bill, "currency"))
    return error(422, "REFUND_ATTRIBUTION_INVALID", "The amount is not the refund's.");
  const qint64 originalOrder = n(member(*candidate, "original_order_id"));
  const qint64 rowId = c.state.newId();
  ordered_json items = ordered_json::array();
  qint64 sum = 0;
  for (const auto& item : member(c.body, "items")) {
    const qint64 itemId = n(member(item, "bill_item_id"));
    const qint64 share = n(member(item, "amount_minor"));
    // The item must be on the bill and still have room after its other refunds: with 700
    // remaining, a share of 701 is refused.
    if (!billHasItem(*bill, itemId) || share < 1 || share > itemRemaining(*bill, itemId))
      return error(422, "REFUND_ATTRIBUTION_INVALID", "An item cannot take this amount.");
    items.push_back({{"bill_item_id", itemId},
                     {"amount_minor", share},
                     {"bill_refund_id", rowId},
                     {"currency", currency}});
    sum += share;
  }
  // No row is added and the review is not shortened until the shares add up.
  if (sum != amount) return error(422, "REFUND_ATTRIBUTION_INVALID", "The items do not add up.");
  ordered_json row{{"id", rowId},
                   {"bill_id", (*bill)["id"]},
                   {"currency", currency},
                   {"status", "succeeded"},
                   {"amount_minor", amount},
                   {"items", items},
                   {"payment_refunds",
                    ordered_json::array(
                        {{{"payment_refund_id", refundId},
                          {"payment_transaction_id", member(*candidate, "payment_transaction_id")},
                          {"refund_no", member(*candidate, "refund_no")},
                          {"amount_minor", amount},
                          {"currency", currency}}})}};
  if (!(*bill)["refunds"].is_array()) (*bill)["refunds"] = ordered_json::array();
  (*bill)["refunds"].push_back(row);
  // A refund made for one order was not yet counted on the bill; the others were.
  if (originalOrder > 0) addTo(*bill, "refunded_minor", amount);
  // The candidate is erased after the row has copied its fields, as the iterator is invalid from
  // here on.
  waiting.erase(candidate);
  // With 900 unattributed, a refund of 400 leaves 500.
  review["unattributed_minor"] = n(member(review, "unattributed_minor")) - amount;
  // Once the list is empty the status is no longer "ready", so the check at the top refuses
  // further calls.
  if (waiting.empty()) review["status"] = "not_needed";
  return json(201, *bill);
}

}  // namespace

QByteArray PosServiceDouble::refundsJson() const {
  ordered_json out = ordered_json::array();
  // Follows the order of creation and reads the stored refunds, so a completed one appears with
  // its present status.
  for (qint64 id : state_->refundOrder) out.push_back(state_->refunds.at(id));
  return QByteArray::fromStdString(posCompactJson(out));
}

void addRefundRoutes(RouteTable& table) {
  table.add("POST", "/v2/pos/payment-refunds", Auth::staff, createRefund);
  table.add("POST", "/v2/pos/payment-refunds/(\\d+)/complete", Auth::staff, completeRefund);
  table.add("POST", "/v2/pos/settlement-bills/(\\d+)/refunds", Auth::staff, attributeEarlierRefund);
  table.add("GET", "/v2/pos/payment-refund-commands", Auth::staff, [](Ctx& c) {
    const auto it = c.state.refundCommands.find(c.request.header("Idempotency-Key").toStdString());
    // The key, the payment and the action must all agree. A key used to create a refund does not
    // find it under "complete".
    const bool matches =
        it != c.state.refundCommands.end() &&
        it->second.paymentId == c.request.queryValue("payment_transaction_id").toLongLong() &&
        s(c.request.queryValue("action")) == it->second.action;
    // An unknown command is answered with a null refund and not as an error.
    if (!matches) return ok({{"refund", nullptr}});
    // Gives the refund as it stands now: looking up the key that created a manual refund shows
    // "succeeded" once it was completed.
    return ok({{"refund", c.state.refunds[it->second.refundId]}});
  });
}

}  // namespace pos
