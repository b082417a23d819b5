// Benefit previews of new orders and appends, and the gifts and discounts of an order.
#include <algorithm>

#include "tools/service_double/pos_service_double.h"
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

struct QuotedItems {
  ordered_json quotes = ordered_json::array();
  std::vector<qint64> subtotals;
  qint64 subtotal = 0;
};

QuotedItems quoteBenefitItems(const PosServiceDouble::State& state, const ordered_json& items) {
  QuotedItems quoted;
  if (!items.is_array()) return quoted;
  for (size_t i = 0; i < items.size(); ++i) {
    const ordered_json& item = items[i];
    const qint64 unit = state.itemPrice(n(member(item, "menu_item_id")));
    const qint64 line = unit * n(member(item, "quantity"), 1);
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
  qint64 sum = 0;
  if (!intents.is_array()) return 0;
  for (const auto& intent : intents) {
    const QString type = q(member(intent, "type"));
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
  return std::min(sum, quoted.subtotal);
}

// Prices include 10 % VAT.
qint64 benefitIncludedTax(qint64 total) { return total - (total * 100 + 55) / 110; }

bool benefitTokenApproved(const PosServiceDouble::State& state, const ordered_json& body) {
  const QString token = q(member(body, "approval_token"));
  if (!token.startsWith(QLatin1String("approved-"))) return false;
  return state.approvals.value(token.mid(9).toLongLong()) == QLatin1String("approved");
}

// None when the benefit may go ahead; else the refusal that asks for a manager.
std::optional<Answer> benefitApproval(const Ctx& c, const char* approvalType,
                                      const char* targetType, qint64 targetId, qint64 amount) {
  const auto& above = c.state.benefitApprovalAboveMinor;
  if (!above || amount <= *above) return std::nullopt;
  if (!member(c.body, "approval_token").is_null()) {
    if (benefitTokenApproved(c.state, c.body)) return std::nullopt;
    return error(403, "APPROVAL_TOKEN_INVALID", "The approval token is not valid.");
  }
  return json(403, {{"code", "APPROVAL_TOKEN_REQUIRED"},
                    {"message", "A manager must approve this benefit."},
                    {"details",
                     {{"approval_type", approvalType},
                      {"target_type", targetType},
                      {"target_id", targetId},
                      {"amount_minor", amount},
                      {"currency", "EUR"}}}});
}

ordered_json* benefitOrderItem(ordered_json& order, qint64 itemId) {
  if (!order["items"].is_array()) return nullptr;
  for (auto& item : order["items"])
    if (n(member(item, "id")) == itemId) return &item;
  return nullptr;
}

Answer recordBenefitAdjustment(ordered_json& order, ordered_json adjustment) {
  if (!order["adjustments"].is_array()) order["adjustments"] = ordered_json::array();
  order["adjustments"].push_back(std::move(adjustment));
  return ok(order);
}

}  // namespace

void PosServiceDouble::setBenefitApprovalAbove(std::optional<qint64> amountMinor) {
  state_->benefitApprovalAboveMinor = amountMinor;
}

void PosServiceDouble::setAutomaticPromotion(std::optional<qint64> discountMinor) {
  state_->automaticPromotionMinor = discountMinor;
}

QByteArray PosServiceDouble::orderAdjustmentsJson(qint64 orderId) const {
  const auto found = state_->orders.find(orderId);
  const ordered_json adjustments =
      found == state_->orders.end() ? ordered_json::array() : member(found->second, "adjustments");
  return QByteArray::fromStdString(adjustments.is_array() ? adjustments.dump() : "[]");
}

void addBenefitRoutes(RouteTable& table) {
  table.add("POST", "/v2/pos/order-previews", Auth::staff, [](Ctx& c) {
    const QuotedItems quoted = quoteBenefitItems(c.state, member(c.body, "items"));
    const QString code = q(member(c.body, "promotion_code"));
    ordered_json results = ordered_json::array();
    qint64 promotion = 0;
    if (const auto& automatic = c.state.automaticPromotionMinor) {
      results.push_back({{"default_name", "Happy hour"}, {"promotion_type", "auto"}});
      promotion += *automatic;
    }
    if (code == QLatin1String(PosServiceDouble::kPromotionCode)) {
      results.push_back({{"default_name", "Spring 10%"}, {"promotion_type", "code"}});
      promotion += quoted.subtotal / 10;
    }
    promotion = std::min(promotion, quoted.subtotal);
    const ordered_json& intents = member(c.body, "manual_benefits");
    const qint64 manual = std::min(manualDiscount(intents, quoted), quoted.subtotal - promotion);
    const qint64 total = quoted.subtotal - promotion - manual;
    ordered_json answer{{"currency", "EUR"},
                        {"promotion_code", member(c.body, "promotion_code")},
                        {"subtotal_minor", quoted.subtotal},
                        {"discount_minor", promotion + manual},
                        {"member_coupon_discount_minor", 0},
                        {"tax_price_mode", "inclusive"},
                        {"tax_minor", benefitIncludedTax(total)},
                        {"tax_disclaimer", "Prices include VAT."},
                        {"total_minor", total},
                        {"promotion_results", results},
                        {"price_lines", ordered_json::array()},
                        {"item_quotes", quoted.quotes}};
    if (intents.is_array() && !intents.empty()) {
      answer["manual_discount_minor"] = manual;
      answer["manual_approval_required"] = false;
      answer["manual_quote_version"] = "manual-v1";
    }
    return ok(answer);
  });
  table.add("POST", "/v2/pos/orders/(\\d+)/item-previews", Auth::staff, [](Ctx& c) {
    if (!c.state.orders.count(c.arg(0))) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    const QuotedItems quoted = quoteBenefitItems(c.state, member(c.body, "items"));
    return ok({{"order_id", c.arg(0)},
               {"currency", "EUR"},
               {"subtotal_minor", quoted.subtotal},
               {"discount_minor", 0},
               {"tax_price_mode", "inclusive"},
               {"tax_minor", benefitIncludedTax(quoted.subtotal)},
               {"total_minor", quoted.subtotal},
               {"price_lines", ordered_json::array()},
               {"item_quotes", quoted.quotes}});
  });
  table.add("POST", "/v2/pos/orders/(\\d+)/items/(\\d+)/gift", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(c.arg(0));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    ordered_json* item = benefitOrderItem(found->second, c.arg(1));
    if (!item) return error(404, "ORDER_ITEM_NOT_FOUND", "Order item not found.");
    const qint64 amount =
        c.state.itemPrice(n(member(*item, "menu_item_id"))) * n(member(*item, "quantity"), 1);
    if (auto refusal = benefitApproval(c, "gift_override", "order_item", c.arg(1), amount))
      return *refusal;
    return recordBenefitAdjustment(found->second, {{"id", c.state.newId()},
                                                   {"adjustment_type", "gift"},
                                                   {"order_item_id", c.arg(1)},
                                                   {"amount_minor", amount},
                                                   {"reason_code", member(c.body, "reason_code")},
                                                   {"reason", member(c.body, "reason")}});
  });
  table.add("POST", "/v2/pos/orders/(\\d+)/discounts", Auth::staff, [](Ctx& c) {
    auto found = c.state.orders.find(c.arg(0));
    if (found == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    const qint64 itemId = n(member(c.body, "order_item_id"));
    if (itemId > 0 && !benefitOrderItem(found->second, itemId))
      return error(404, "ORDER_ITEM_NOT_FOUND", "Order item not found.");
    const QString type = q(member(c.body, "discount_type"));
    const qint64 amount = type == QLatin1String("percentage")
                              ? n(member(found->second, "total_minor")) *
                                    n(member(c.body, "rate_basis_points")) / 10000
                              : n(member(c.body, "amount_minor"));
    if (amount <= 0) return error(422, "VALIDATION_ERROR", "The discount has no amount.");
    if (auto refusal = benefitApproval(c, "discount_override", "order", c.arg(0), amount))
      return *refusal;
    ordered_json adjustment{{"id", c.state.newId()},
                            {"adjustment_type", "discount"},
                            {"discount_type", member(c.body, "discount_type")},
                            {"amount_minor", amount},
                            {"reason", member(c.body, "reason")}};
    if (itemId > 0) adjustment["order_item_id"] = itemId;
    return recordBenefitAdjustment(found->second, std::move(adjustment));
  });
}

}  // namespace pos
