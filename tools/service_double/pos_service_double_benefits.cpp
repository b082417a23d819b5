// Benefit previews of new orders, appends and loaded orders, and the benefit writes on an order:
// discounts, gifts, reversals, promotion code, member and member coupons, each with its receipt.
#include <QCryptographicHash>
#include <algorithm>
#include <map>
#include <vector>

#include "tools/service_double/pos_service_double.h"
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

// The priced items of a preview. quotes and subtotals run in parallel with the request's items, so
// an input_index from the request can be used directly as an index into subtotals. subtotal is the
// sum of the lines: 1200 and 800 give 2000.
struct QuotedItems {
  ordered_json quotes = ordered_json::array();
  std::vector<qint64> subtotals;
  qint64 subtotal = 0;
};

// Prices the request's items in their order without changing the state. Items that are missing or
// not an array give an empty quote with subtotal 0, not an error.
QuotedItems quoteBenefitItems(const PosServiceDouble::State& state, const ordered_json& items) {
  QuotedItems quoted;
  if (!items.is_array()) return quoted;
  for (size_t i = 0; i < items.size(); ++i) {
    const ordered_json& item = items[i];
    // The unit is the item's own price; the subtotal adds its options and combo parts.
    const PosServiceDouble::State::PricedLine price = state.priced(item);
    const qint64 unit = price.unitMinor;
    const qint64 line = price.subtotalMinor();
    // input_index lets the client match a quote to its own line, even when the same menu item is
    // sent twice. The other identifying fields are echoed as they came.
    quoted.quotes.push_back({{"input_index", i},
                             {"menu_id", member(item, "menu_id")},
                             {"category_id", member(item, "category_id")},
                             {"menu_item_id", member(item, "menu_item_id")},
                             {"quantity", member(item, "quantity")},
                             {"unit_price_minor", unit},
                             {"subtotal_minor", line}});
    quoted.subtotals.push_back(line);
    quoted.subtotal += line;
  }
  return quoted;
}

// The manual benefits as the service prices them; each within what is left to discount.
qint64 manualDiscount(const ordered_json& intents, const QuotedItems& quoted) {
  // With lines of 1200 and 800, a gift on index 1 plus a percentage of 1000 basis points gives 800
  // + 200 = 1000. The percentage is taken from the whole subtotal, not from what the earlier
  // intents leave, so the order of the intents does not change the sum.
  qint64 sum = 0;
  if (!intents.is_array()) return 0;
  for (const auto& intent : intents) {
    const QString type = q(member(intent, "type"));
    // The default of -1 keeps an intent without an index from being read as one for the first
    // line. Such an intent, or one past the end, works on a line of 0, so a gift or item discount
    // there takes nothing off.
    const qint64 index = n(member(intent, "input_index"), -1);
    const qint64 line =
        index >= 0 && size_t(index) < quoted.subtotals.size() ? quoted.subtotals[size_t(index)] : 0;
    if (type == QLatin1String("gift"))
      sum += line;
    else if (type == QLatin1String("item_discount"))
      sum += std::min(line, n(member(intent, "amount_minor")));
    else if (type == QLatin1String("percentage"))
      sum += quoted.subtotal * n(member(intent, "rate_basis_points")) / 10000;
    else
      sum += n(member(intent, "amount_minor"));
  }
  // Intents can overlap, such as a gift and a discount on the same line, so the sum is held to the
  // subtotal.
  return std::min(sum, quoted.subtotal);
}

// A token is the prefix "approved-", nine characters long, followed by the approval's id:
// "approved-42" passes when approval 42 has the status "approved". An id that is not on record
// gives an empty status and fails. The check only reads, so benefitApproval and lbManualAdjustment
// can both make it for one request.
bool benefitTokenApproved(const PosServiceDouble::State& state, const ordered_json& body) {
  const QString token = q(member(body, "approval_token"));
  if (!token.startsWith(QLatin1String("approved-"))) return false;
  return state.approvals.value(token.mid(9).toLongLong()) == QLatin1String("approved");
}

// The limit of the staff member's discount policy that a gift or discount passes over, or
// none: a rounding against its rounding limit, a percentage against its rate, every other
// amount against its discount amount.
const char* benefitPolicyLimitPassed(const Ctx& c, const ordered_json& policy, qint64 amount) {
  const QString type = q(member(c.body, "discount_type"));
  // A limit that is absent from the policy reads as 0, so an amount above 0 then passes over it.
  // An amount equal to the limit stays within it.
  if (type == QLatin1String("rounding"))
    return amount > n(member(policy, "max_rounding_amount_minor")) ? "rounding_amount" : nullptr;
  // A percentage within its rate is not done yet: it falls through to the amount test below. With
  // a maximum rate of 1500 and a maximum amount of 500, a rate of 1000 that comes to 600 is
  // reported as "discount_amount".
  if (type == QLatin1String("percentage") &&
      n(member(c.body, "rate_basis_points")) > n(member(policy, "max_discount_rate_basis_points")))
    return "discount_percentage";
  return amount > n(member(policy, "max_discount_amount_minor")) ? "discount_amount" : nullptr;
}

// None when the benefit may go ahead; else the refusal that asks for a manager.
std::optional<Answer> benefitApproval(const Ctx& c, const char* approvalType,
                                      const char* targetType, qint64 targetId, qint64 amount) {
  // The fixed threshold comes first: while it is set, the staff policy is not consulted. With
  // neither switched on, the benefit goes ahead.
  const auto& above = c.state.benefitApprovalAboveMinor;
  // These details go out only with the final refusal, and tell the client what a manager has to
  // approve. The amount is positive here, although the adjustment stores it negated.
  ordered_json details{{"approval_type", approvalType},
                       {"target_type", targetType},
                       {"target_id", targetId},
                       {"amount_minor", amount},
                       {"currency", "EUR"}};
  if (c.state.policyApprovals && !above) {
    const bool gift = qstrcmp(approvalType, "gift_override") == 0;
    // A missing permission ends the request at once; an approval token does not make up for it,
    // because tokens are read further down.
    if (!staffMay(c.state, c.staffNo, gift ? "order.gift" : "order.discount"))
      return staffForbidden();
    const ordered_json policy = posDoubleDiscountPolicy(c.state, c.terminalId, c.staffNo);
    const char* limit = benefitPolicyLimitPassed(c, policy, amount);
    if (!limit) return std::nullopt;
    // The limit and the policy are added in policy mode only. Under the fixed threshold the
    // refusal goes out without them: at a threshold of 500, an amount of 500 passes and 501 gets
    // here.
    details["limit_kind"] = limit;
    details["policy"] = policy;
  } else if (!above || amount <= *above) {
    return std::nullopt;
  }
  // A token is looked at only once approval turns out to be needed, so a bad token sent with a
  // small benefit is ignored. Here a present but unapproved token gets its own code, which tells
  // the client apart from one that sent none.
  if (!member(c.body, "approval_token").is_null()) {
    if (benefitTokenApproved(c.state, c.body)) return std::nullopt;
    return error(403, "APPROVAL_TOKEN_INVALID", "The approval token is not valid.");
  }
  return json(403, {{"code", "APPROVAL_TOKEN_REQUIRED"},
                    {"message", "A manager must approve this benefit."},
                    {"details", std::move(details)}});
}

// Returns a pointer into the order's own array, or null when no item has the id. It must not be
// kept across a change to that array.
ordered_json* benefitOrderItem(ordered_json& order, qint64 itemId) {
  if (!order["items"].is_array()) return nullptr;
  for (auto& item : order["items"])
    if (n(member(item, "id")) == itemId) return &item;
  return nullptr;
}

// Appends the adjustment and answers with the whole order. The answer is built from the order as
// it now stands, so other changes to the order must be made before this call.
Answer recordBenefitAdjustment(ordered_json& order, ordered_json adjustment) {
  if (!order["adjustments"].is_array()) order["adjustments"] = ordered_json::array();
  order["adjustments"].push_back(std::move(adjustment));
  return ok(order);
}

// --- Loaded-order benefit writes: each leaves a receipt on the element it produced.

std::string lbHex(const std::string& text) {
  // Gives the SHA-256 digest as 64 lowercase hex characters.
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The action is hashed together with the request's key, so the same Idempotency-Key used for a
// gift and for a discount gives two different hashes.
std::string lbKeyHash(const Ctx& c, const char* action) {
  return lbHex(std::string(action) + "\n" + c.request.header("Idempotency-Key").toStdString());
}

// The staff id is the one-based position in the staff list, as in the profile route. 0 means that
// the session's staff number is not in the list.
qint64 lbStaffId(const Ctx& c) {
  for (qsizetype index = 0; index < c.state.staff.size(); ++index)
    if (c.state.staff[index].staffNo == c.staffNo) return index + 1;
  return 0;
}

// The terminal's open shift; 0 without one, which no receipt test accepts.
qint64 lbShiftId(const Ctx& c) {
  const auto shift = c.state.shifts.find(c.terminalId);
  return shift == c.state.shifts.end() ? 0 : n(member(shift->second, "id"));
}

// A whole-number total on the order wins; otherwise the total is added up from its items.
// lbAddPriceLine stores its result, so after the first price line the stored figure is the one
// read here.
qint64 lbOrderTotal(const PosServiceDouble::State& state, const ordered_json& order) {
  const ordered_json& total = member(order, "total_minor");
  return total.is_number_integer() ? total.get<qint64>() : state.total(member(order, "items"));
}

// The order's member, 0 without one.
qint64 lbMemberOf(const ordered_json& order) {
  return n(member(member(order, "member"), "membership_id"));
}

// The member coupons that still take something off the order.
ordered_json lbAppliedCoupons(const ordered_json& order) {
  // Amounts are subtracted because a redemption is a negative line: one of -300 gives a net of
  // 300, and its void of +300 brings it back to 0. The map sorts by coupon id, so seen keeps the
  // order in which the coupons first appear.
  std::map<qint64, qint64> net;
  std::vector<qint64> seen;
  for (const auto& line : member(order, "price_lines")) {
    const qint64 coupon = n(member(member(line, "metadata"), "member_coupon_id"));
    // Lines from gifts and discounts carry no coupon id, read as 0 and are passed over.
    if (coupon < 1) continue;
    if (!net.count(coupon)) seen.push_back(coupon);
    net[coupon] -= n(member(line, "amount_minor"));
  }
  ordered_json ids = ordered_json::array();
  for (const qint64 coupon : seen)
    if (net[coupon] > 0) ids.push_back(coupon);
  return ids;
}

// Builds the fields common to the receipts of adjustments; callers add what their own action
// needs. The restaurant comes from the terminal, and staff and shift are those of the moment of
// the write.
ordered_json lbReceipt(const Ctx& c, const ordered_json& order, const char* action) {
  return {{"key_hash", lbKeyHash(c, action)},
          {"version", 1},
          {"restaurant_id", c.state.terminalJson(c.terminalId)["restaurant_id"]},
          {"terminal_id", c.terminalId},
          {"order_id", member(order, "id")},
          {"currency", "EUR"},
          {"staff_id", lbStaffId(c)},
          {"shift_id", lbShiftId(c)}};
}

// Metadata that surrounds a receipt. It must be given the same action as lbReceipt, since the
// receipt's key hash is made from that text.
ordered_json lbMetadata(const Ctx& c, const char* action) {
  return {
      {"terminal_id", c.terminalId}, {"shift_id", lbShiftId(c)}, {"idempotency_action", action}};
}

// Takes a new id from the state on each call, so call it once per adjustment and reuse the id from
// the result.
ordered_json lbAdjustment(PosServiceDouble::State& state, const Ctx& c, const char* type,
                          qint64 amount) {
  return {{"id", state.newId()},
          {"adjustment_type", type},
          {"amount_minor", amount},
          {"currency", "EUR"},
          {"created_by_staff_id", lbStaffId(c)}};
}
// A shorter form for handlers that have a Ctx at hand. The order argument is not read.
ordered_json lbAdjustment(Ctx& c, const ordered_json&, const char* type, qint64 amount) {
  return lbAdjustment(c.state, c, type, amount);
}

// A price line priced into the order: its payable total and its open bills move with it.
void lbAddPriceLine(PosServiceDouble::State& state, ordered_json& order, ordered_json line) {
  // Read before the line is moved into the array below, because afterwards the line no longer
  // holds it.
  const qint64 amount = n(member(line, "amount_minor"));
  if (!order["price_lines"].is_array()) order["price_lines"] = ordered_json::array();
  order["price_lines"].push_back(std::move(line));
  // The amount carries its sign: a total of 2000 with a line of -500 becomes 1500, and the
  // reversal of +500 restores 2000.
  order["total_minor"] = lbOrderTotal(state, order) + amount;
  // Repricing is handed just the order's id, so the new total must be stored first and order must
  // be the object held in the state, not a copy.
  posDoubleRepriceOpenBills(state, n(member(order, "id")));
}

// A discount, gift or reversal: the adjustment with its receipt, and its price line.
Answer lbManualAdjustment(Ctx& c, ordered_json& order, const char* action, const char* type,
                          qint64 amount, qint64 itemId, ordered_json business, qint64 rate,
                          qint64 voids = 0) {
  // Stays 0 when no approved token came with the request, which is normal for a benefit that
  // needed no approval.
  qint64 tokenId = 0;
  const QString token = q(member(c.body, "approval_token"));
  if (benefitTokenApproved(c.state, c.body)) tokenId = token.mid(9).toLongLong();
  ordered_json adjustment = lbAdjustment(c.state, c, type, amount);
  // The new id ties the three records together: it goes into the adjustment, its receipt and the
  // metadata of the price line.
  const qint64 id = n(adjustment["id"]);
  ordered_json receipt = lbReceipt(c, order, action);
  receipt["action"] = action;
  // The fingerprint covers the handler's business fields, not the raw body. It has to be taken
  // before business is moved into the receipt below.
  receipt["request_fingerprint"] = lbHex(posCompactJson(business));
  receipt["adjustment_id"] = id;
  receipt["applied_amount_minor"] = amount;
  receipt["approval_token_id"] = tokenId;
  receipt["body"] = std::move(business);
  ordered_json metadata = lbMetadata(c, action);
  // A reversal names the adjustment it undoes, and the void route searches for that very key to
  // refuse a second reversal. Other writes name the item, with 0 standing for the whole order.
  if (voids > 0)
    metadata["voids_adjustment_id"] = voids;
  else
    metadata["order_item_id"] = itemId;
  metadata["manual_benefit_receipt"] = std::move(receipt);
  // Outside the metadata, the item and the token appear only when there is one, so a 0 is not
  // written as if it were an id.
  if (itemId > 0) adjustment["order_item_id"] = itemId;
  if (tokenId > 0) adjustment["approval_token_id"] = tokenId;
  adjustment["reason"] = member(c.body, "reason");
  if (!member(c.body, "reason_code").is_null())
    adjustment["reason_code"] = member(c.body, "reason_code");
  adjustment["metadata"] = std::move(metadata);
  // The price line moves what the order asks for: a discount or gift lowers it, a reversal
  // gives the amount back.
  ordered_json line{{"id", c.state.newId()},     {"line_type", type},
                    {"amount_minor", amount},    {"order_item_id", itemId},
                    {"rate_basis_points", rate}, {"metadata", {{"order_adjustment_id", id}}}};
  // The reversal's price line points at the undone adjustment too, next to the id of its own.
  if (voids > 0) line["metadata"]["voids_adjustment_id"] = voids;
  // The price line goes in before the adjustment is recorded, because recording also builds the
  // answer, which has to show the new total.
  lbAddPriceLine(c.state, order, std::move(line));
  return recordBenefitAdjustment(order, std::move(adjustment));
}

}  // namespace

// An empty value switches the threshold off and lets the policy check apply if it is enabled. 0 is
// a real threshold: every amount above 0 then needs a manager.
void PosServiceDouble::setBenefitApprovalAbove(std::optional<qint64> amountMinor) {
  state_->benefitApprovalAboveMinor = amountMinor;
}

// An empty value means no automatic promotion. The amount is stored as given; the order preview
// holds it to the subtotal.
void PosServiceDouble::setAutomaticPromotion(std::optional<qint64> discountMinor) {
  state_->automaticPromotionMinor = discountMinor;
}

QByteArray PosServiceDouble::orderAdjustmentsJson(qint64 orderId) const {
  const auto found = state_->orders.find(orderId);
  // An order that does not exist and one without adjustments both end up as "[]", so a caller
  // cannot tell the two apart by this result.
  const ordered_json adjustments =
      found == state_->orders.end() ? ordered_json::array() : member(found->second, "adjustments");
  return QByteArray::fromStdString(adjustments.is_array() ? adjustments.dump() : "[]");
}

ordered_json posDoubleOrderMember(const PosServiceDouble::State& state, qint64 membershipId) {
  // These defaults make a member out of an id that no list contains: 42 becomes "M42" and "Member
  // 42". Binding therefore does not fail on an id that is not listed.
  ordered_json attached{{"membership_id", membershipId},
                        {"membership_no", "M" + std::to_string(membershipId)},
                        {"display_name", "Member " + std::to_string(membershipId)},
                        {"binding_source", "pos_staff"}};
  // A member list set in the state replaces the built-in one entirely. The loop runs over the
  // temporary copy that value_or returns, which lives until the loop ends.
  for (const ordered_json& known : state.members.value_or(posDoubleMembers())) {
    if (n(member(known, "id")) != membershipId) continue;
    // Only fields the listed member really has are copied, so a missing one keeps its default or
    // stays absent.
    for (const char* key : {"membership_no", "display_name", "tier_code", "points_balance"})
      if (known.contains(key)) attached[key] = known[key];
  }
  return attached;
}

// Previews compute an answer and leave the orders alone, while writes change the stored order in
// place. Routes that name an order look it up first and answer 404 before any other check.
void addBenefitRoutes(RouteTable& table) {
  table.add("POST", "/v2/pos/order-previews", Auth::staff, [](Ctx& c) {
    const QuotedItems quoted = quoteBenefitItems(c.state, member(c.body, "items"));
    const QString code = q(member(c.body, "promotion_code"));
    ordered_json results = ordered_json::array();
    qint64 promotion = 0;
    // The automatic promotion and the code add up; neither excludes the other.
    if (const auto& automatic = c.state.automaticPromotionMinor) {
      results.push_back({{"default_name", "Happy hour"}, {"promotion_type", "auto"}});
      promotion += *automatic;
    }
    if (code == QLatin1String(PosServiceDouble::kPromotionCode)) {
      results.push_back({{"default_name", "Spring 10%"}, {"promotion_type", "code"}});
      // Integer division drops the fraction: a subtotal of 1999 gives 199.
      promotion += quoted.subtotal / 10;
    }
    // Promotions come first and may take the whole subtotal, but no more.
    promotion = std::min(promotion, quoted.subtotal);
    const ordered_json& intents = member(c.body, "manual_benefits");
    // Manual benefits are priced on the full subtotal and then held to what the promotions leave.
    // With a subtotal of 2000 and promotions of 500, manual benefits of 1800 count as 1500 and the
    // total is 0.
    const qint64 manual = std::min(manualDiscount(intents, quoted), quoted.subtotal - promotion);
    const qint64 total = quoted.subtotal - promotion - manual;
    // Prices include tax, so tax_minor is a share of the total and is not added to it. It is
    // worked out after the discounts.
    ordered_json answer{{"currency", "EUR"},
                        {"promotion_code", member(c.body, "promotion_code")},
                        {"subtotal_minor", quoted.subtotal},
                        {"discount_minor", promotion + manual},
                        {"member_coupon_discount_minor", 0},
                        {"tax_price_mode", "inclusive"},
                        {"tax_minor", posDoubleIncludedVat(total)},
                        {"tax_disclaimer", "Prices include VAT."},
                        {"total_minor", total},
                        {"promotion_results", results},
                        {"price_lines", ordered_json::array()},
                        {"item_quotes", quoted.quotes}};
    // The manual fields are sent only when the request brought at least one intent, so a plain
    // preview does not contain them.
    if (intents.is_array() && !intents.empty()) {
      answer["manual_discount_minor"] = manual;
      answer["manual_approval_required"] = false;
      answer["manual_quote_version"] = "manual-v1";
    }
    return ok(answer);
  });
  table.add("POST", "/v2/pos/orders/(\\d+)/item-previews", Auth::staff, [](Ctx& c) {
    // The order needs only to exist. The quote covers the new items alone, without the order's
    // present total or its discounts.
    if (!c.state.orders.count(c.arg(0))) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    const QuotedItems quoted = quoteBenefitItems(c.state, member(c.body, "items"));
    return ok({{"order_id", c.arg(0)},
               {"currency", "EUR"},
               {"subtotal_minor", quoted.subtotal},
               {"discount_minor", 0},
               {"tax_price_mode", "inclusive"},
               {"tax_minor", posDoubleIncludedVat(quoted.subtotal)},
               {"total_minor", quoted.subtotal},
               {"price_lines", ordered_json::array()},
               {"item_quotes", quoted.quotes}});
  });
  table.add("POST", "/v2/pos/orders/(\\d+)/items/(\\d+)/gift", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(c.arg(0));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    ordered_json* item = benefitOrderItem(found->second, c.arg(1));
    if (!item) return error(404, "ORDER_ITEM_NOT_FOUND", "Order item not found.");
    // The gift's value comes from the stored order, not from the request, and is still positive
    // for the approval check.
    const qint64 amount = c.state.orderItemAmount(found->second, *item);
    if (auto refusal = benefitApproval(c, "gift_override", "order_item", c.arg(1), amount))
      return *refusal;
    ordered_json business{{"order_item_id", c.arg(1)},
                          {"reason_code", member(c.body, "reason_code")},
                          {"reason", member(c.body, "reason")}};
    // Negated, because whatever lowers the order is stored as a negative amount. The void route
    // relies on that sign.
    return lbManualAdjustment(c, found->second, "pos.order_gift", "gift", -amount, c.arg(1),
                              std::move(business), 0);
  });
  table.add("POST", "/v2/pos/orders/(\\d+)/discounts", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(c.arg(0));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    // An absent id reads as 0 and means a discount on the whole order; a given id must belong to
    // the order.
    const qint64 itemId = n(member(c.body, "order_item_id"));
    if (itemId > 0 && !benefitOrderItem(found->second, itemId))
      return error(404, "ORDER_ITEM_NOT_FOUND", "Order item not found.");
    const QString type = q(member(c.body, "discount_type"));
    const qint64 rate = n(member(c.body, "rate_basis_points"));
    // A percentage is taken from the total as it stands, so repeats shrink: 1000 basis points on
    // 2000 take 200, and the same again on 1800 takes 180.
    const qint64 amount = type == QLatin1String("percentage")
                              ? lbOrderTotal(c.state, found->second) * rate / 10000
                              : n(member(c.body, "amount_minor"));
    // This also catches a percentage that rounds down to nothing, such as 1000 basis points on a
    // total of 9. It comes before the approval check, so no manager is asked about an empty
    // discount.
    if (amount <= 0) return error(422, "VALIDATION_ERROR", "The discount has no amount.");
    if (auto refusal = benefitApproval(c, "discount_override", "order", c.arg(0), amount))
      return *refusal;
    // The request as the service reads it, absent numbers as 0.
    ordered_json business{{"discount_type", member(c.body, "discount_type")},
                          {"amount_minor", n(member(c.body, "amount_minor"))},
                          {"rate_basis_points", rate},
                          {"order_item_id", itemId},
                          {"reason", member(c.body, "reason")}};
    // A named item makes this an item discount whatever type was asked for. The string is a local
    // so that the pointer from c_str() stays valid during the call below.
    const std::string adjustmentType = itemId > 0 ? "item_discount" : s(type);
    return lbManualAdjustment(c, found->second, "pos.order_discount", adjustmentType.c_str(),
                              -amount, itemId, std::move(business), rate);
  });
  table.add("POST", "/v2/pos/orders/(\\d+)/adjustments/(\\d+)/void", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(c.arg(0));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    // One pass both finds the adjustment and looks for an earlier reversal of it. The reversal is
    // refused wherever it stands in the list, so the target is used only after the loop has
    // finished.
    const ordered_json* target = nullptr;
    for (const auto& adjustment : member(found->second, "adjustments")) {
      if (n(member(adjustment, "id")) == c.arg(1)) target = &adjustment;
      if (q(member(adjustment, "adjustment_type")) == QLatin1String("adjustment_void") &&
          n(member(member(adjustment, "metadata"), "voids_adjustment_id")) == c.arg(1))
        return error(409, "ADJUSTMENT_ALREADY_VOIDED", "The adjustment is already reversed.");
    }
    // Only negative amounts can be reversed. Promotion code and membership entries carry 0 and
    // reversals are positive, so their ids get the same 404 as a missing one.
    if (!target || n(member(*target, "amount_minor")) >= 0)
      return error(404, "ADJUSTMENT_NOT_FOUND", "Adjustment not found.");
    // Both values are copied out now, because recording the reversal appends to the array that
    // target points into and may move its elements. An adjustment of -500 gives a reversal of 500.
    const qint64 amount = -n(member(*target, "amount_minor"));
    const qint64 itemId = n(member(*target, "order_item_id"));
    ordered_json business{{"adjustment_id", c.arg(1)}, {"reason", member(c.body, "reason")}};
    return lbManualAdjustment(c, found->second, "pos.order_adjustment.void", "adjustment_void",
                              amount, itemId, std::move(business), 0, c.arg(1));
  });
  table.add("PUT", "/v2/pos/orders/(\\d+)/promotion-code", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(c.arg(0));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    const QString code = q(member(c.body, "promotion_code"));
    // An empty code is accepted and clears the one on the order.
    if (!code.isEmpty() && code != QLatin1String(PosServiceDouble::kPromotionCode))
      return error(422, "PROMOTION_CODE_INVALID", "The promotion code is not valid.");
    ordered_json& order = found->second;
    order["promotion_code"] = s(code);
    const char* action = "pos.order_promotion_code.update";
    ordered_json receipt = lbReceipt(c, order, action);
    receipt["promotion_code"] = s(code);
    ordered_json metadata = lbMetadata(c, action);
    metadata["promotion_code"] = s(code);
    metadata["promotion_code_receipt"] = std::move(receipt);
    // The amount is 0 and no price line is added, so the total does not move. The entry is there
    // to carry the receipt.
    ordered_json adjustment = lbAdjustment(c, order, "promotion_code_update", 0);
    adjustment["metadata"] = std::move(metadata);
    return recordBenefitAdjustment(order, std::move(adjustment));
  });
  table.add("PUT", "/v2/pos/orders/(\\d+)/membership", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(c.arg(0));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    ordered_json& order = found->second;
    const qint64 memberId = n(member(c.body, "membership_id"));
    // Coupons belong to the member on the order, so changing or removing the member is refused
    // while one still takes something off. Sending the same member again is allowed, and the
    // refusal lists the coupons to void.
    const ordered_json coupons = lbAppliedCoupons(order);
    if (memberId != lbMemberOf(order) && !coupons.empty())
      return json(409, {{"code", "MEMBER_COUPON_VOID_REQUIRED"},
                        {"message", "Void the member's coupons first."},
                        {"details", {{"coupon_ids", coupons}}}});
    qint64 tokenId = 0;
    // Approval is optional here: no token is fine, but one that is sent must be approved. This is
    // settled before the order is touched.
    if (!member(c.body, "approval_token").is_null()) {
      if (!benefitTokenApproved(c.state, c.body))
        return error(403, "APPROVAL_TOKEN_INVALID", "The approval token is not valid.");
      tokenId = q(member(c.body, "approval_token")).mid(9).toLongLong();
    }
    // An id of 0 removes the member: the order's member becomes null and the binding source is
    // empty.
    const std::string binding = memberId != 0 ? "pos_staff" : "";
    order["member"] = memberId != 0 ? posDoubleOrderMember(c.state, memberId) : ordered_json();
    const char* action = "pos.order_membership.update";
    ordered_json receipt = lbReceipt(c, order, action);
    receipt["membership_id"] = memberId;
    receipt["approval_token_id"] = tokenId;
    ordered_json metadata = lbMetadata(c, action);
    metadata["membership_id"] = memberId;
    metadata["binding_source"] = binding;
    metadata["membership_receipt"] = std::move(receipt);
    // As with the promotion code, the entry has amount 0 and serves as the record of the change.
    ordered_json adjustment = lbAdjustment(c, order, "membership_assignment", 0);
    if (tokenId > 0) adjustment["approval_token_id"] = tokenId;
    adjustment["metadata"] = std::move(metadata);
    return recordBenefitAdjustment(order, std::move(adjustment));
  });
  table.add("POST", "/v2/pos/orders/(\\d+)/benefit-previews", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(c.arg(0));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    const ordered_json& order = found->second;
    const qint64 total = lbOrderTotal(c.state, order);
    // The same condition on which the membership route answers 409, so the client learns
    // beforehand that coupons must be voided.
    const bool voidFirst =
        n(member(c.body, "membership_id")) != lbMemberOf(order) && !lbAppliedCoupons(order).empty();
    // The order's own promotion code applies; the preview only says so.
    ordered_json results = ordered_json::array();
    if (q(member(c.body, "promotion_code")) == QLatin1String(PosServiceDouble::kPromotionCode))
      results.push_back({{"default_name", "Spring 10%"}, {"promotion_type", "code"}});
    return ok({{"order_id", c.arg(0)},
               {"currency", "EUR"},
               {"membership_id", member(c.body, "membership_id")},
               {"promotion_code", member(c.body, "promotion_code")},
               {"subtotal_minor", total},
               {"discount_minor", 0},
               {"tax_price_mode", "inclusive"},
               {"tax_minor", posDoubleIncludedVat(total)},
               {"total_minor", total},
               {"requires_coupon_void", voidFirst},
               {"promotion_results", std::move(results)},
               {"price_lines", ordered_json::array()}});
  });
  table.add("POST", "/v2/pos/member-coupons/(\\d+)/redeem", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(n(member(c.body, "order_id")));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    // Queued refusals are used up one per request, in order, before anything changes. A request
    // for a missing order has already returned and does not take one.
    if (!c.state.couponRefusals.isEmpty()) return c.state.couponRefusals.takeFirst();
    ordered_json& order = found->second;
    c.state.couponRedemptions[c.arg(0)] = n(order["id"]);
    // Negative, like every line that lowers the order; the void takes it back by turning the sign.
    const qint64 amount = -PosServiceDouble::kCouponDiscountMinor;
    const char* action = "membership.member_coupon.redeem";
    // Built by hand because a coupon receipt has other fields than lbReceipt gives: it names the
    // member and the coupon, not the restaurant and the order.
    ordered_json receipt{{"key_hash", lbKeyHash(c, action)},
                         {"version", 1},
                         {"membership_id", lbMemberOf(order)},
                         {"coupon_id", c.arg(0)},
                         {"currency", "EUR"},
                         {"amount_minor", amount},
                         {"staff_id", lbStaffId(c)},
                         {"terminal_id", c.terminalId},
                         {"shift_id", lbShiftId(c)}};
    // member_coupon_id is what lbAppliedCoupons and the void route search for, so without it the
    // coupon would not count as applied.
    ordered_json metadata{{"member_coupon_id", c.arg(0)},
                          {"coupon_code", "CPN" + std::to_string(c.arg(0))},
                          {"idempotency_action", action},
                          {"coupon_redeem_receipt", std::move(receipt)}};
    // A coupon leaves no adjustment on the order. Its receipt sits on the price line, which also
    // lowers the total and reprices the open bills.
    lbAddPriceLine(c.state, order,
                   {{"id", c.state.newId()},
                    {"line_type", "discount"},
                    {"label", "Member coupon"},
                    {"currency", "EUR"},
                    {"amount_minor", amount},
                    {"metadata", std::move(metadata)}});
    return ok({{"coupon_id", c.arg(0)}, {"order_id", order["id"]}, {"status", "redeemed"}});
  });
  table.add("POST", "/v2/pos/member-coupons/(\\d+)/redemption/void", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(n(member(c.body, "expected_order_id")));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    ordered_json& order = found->second;
    const qint64 lineId = n(member(c.body, "expected_price_line_id"));
    const ordered_json* redemption = nullptr;
    // Adds up all lines of this coupon, so a redemption that was already voided comes to 0 even
    // though its line is still there.
    qint64 net = 0;
    for (const auto& line : member(order, "price_lines")) {
      if (n(member(member(line, "metadata"), "member_coupon_id")) != c.arg(0)) continue;
      net -= n(member(line, "amount_minor"));
      if (n(member(line, "id")) == lineId) redemption = &line;
    }
    // Two things must hold: the expected line exists and belongs to this coupon, and the coupon
    // still takes something off. A second void therefore gets 409.
    if (!redemption || net <= 0)
      return error(409, "ORDER_PRICE_CHANGED", "The order's prices changed.");
    // Copied before the new line is added, since appending to price_lines may move the element
    // that redemption points to.
    const qint64 amount = -n(member(*redemption, "amount_minor"));
    c.state.couponRedemptions.erase(c.arg(0));
    // The original line stays and an opposite one is added. It carries the same coupon id so that
    // the two cancel out in later sums.
    lbAddPriceLine(
        c.state, order,
        {{"id", c.state.newId()},
         {"line_type", "discount"},
         {"label", "Member coupon void"},
         {"currency", "EUR"},
         {"amount_minor", amount},
         {"metadata", {{"member_coupon_id", c.arg(0)}, {"voids_price_line_id", lineId}}}});
    return ok({{"coupon_id", c.arg(0)}, {"order_id", order["id"]}, {"status", "voided"}});
  });
}

}  // namespace pos
