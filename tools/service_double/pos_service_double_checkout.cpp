// The service double's settlement, payment, refund and benefit routes.
#include <QCryptographicHash>
#include <QDateTime>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

void addCheckoutRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  // --- Settlement, payments and refunds
  add("POST", "/v2/pos/settlement-bills", Auth::staff, [](Ctx& c) {
    const qint64 id = c.state.newId();
    qint64 total = 0;
    for (const auto& orderId : member(c.body, "order_ids")) {
      auto it = c.state.orders.find(n(orderId));
      if (it == c.state.orders.end()) return error(404, "ORDER_NOT_FOUND", "Order not found.");
      total += it->second["total_minor"].get<qint64>();
    }
    ordered_json bill{{"id", id},         {"order_ids", member(c.body, "order_ids")},
                      {"status", "open"}, {"total_minor", total},
                      {"paid_minor", 0},  {"currency", "EUR"}};
    c.state.bills[id] = bill;
    return json(201, bill);
  });
  add("GET", "/v2/pos/settlement-bills/(\\d+)", Auth::staff, [](Ctx& c) {
    auto it = c.state.bills.find(c.arg(0));
    return it == c.state.bills.end() ? error(404, "BILL_NOT_FOUND", "Bill not found.")
                                     : ok(it->second);
  });
  for (const char* tail : {"merge", "split-groups", "adjustments", "adjustment-commands/abandon",
                           "adjustment-commands/abandon-unrecorded", "guest-check-prints",
                           "payment-previews", "refunds"}) {
    add("POST", (std::string("/v2/pos/settlement-bills/(\\d+)/") + tail).c_str(), Auth::staff,
        echo);
  }
  add("PUT", "/v2/pos/settlement-bills/(\\d+)/payers", Auth::staff, echo);
  add("GET", "/v2/pos/settlement-bills/(\\d+)/adjustment-commands", Auth::staff, [](Ctx& c) {
    return ok({{"bill_id", c.arg(0)}, {"status", "not_found"}});
  });
  add("GET", "/v2/pos/payment-methods", Auth::staff, [](Ctx&) {
    // "code" and "name" for checkout, "method_code" and "display_name" for the shift close.
    ordered_json items = ordered_json::array();
    for (const PosDoublePaymentMethod& method : posDoublePaymentMethods())
      items.push_back({{"id", method.id},
                       {"code", method.code},
                       {"name", method.name},
                       {"method_code", method.code},
                       {"display_name", method.name}});
    return ok({{"items", items}});
  });
  add("GET", "/v2/pos/fiscal-policy", Auth::staff, [](Ctx& c) {
    return ok({{"total_minor", c.request.queryValue("total_minor").toLongLong()},
               {"invoice_required", false}});
  });
  add("POST", "/v2/pos/payment-transactions", Auth::staff, [](Ctx& c) {
    const qint64 id = c.state.newId();
    ordered_json payment{{"id", id},
                         {"status", "succeeded"},
                         {"amount_minor", member(c.body, "amount_minor")},
                         {"idempotency_key", c.request.header("Idempotency-Key").toStdString()}};
    const qint64 billId = n(member(c.body, "settlement_bill_id"));
    if (auto it = c.state.bills.find(billId); it != c.state.bills.end()) {
      it->second["paid_minor"] = n(it->second["paid_minor"]) + n(member(c.body, "amount_minor"));
      if (n(it->second["paid_minor"]) >= n(it->second["total_minor"]))
        it->second["status"] = "paid";
    }
    c.state.payments[id] = payment;
    return json(201, payment);
  });
  add("POST", "/v2/pos/payment-transactions/(\\d+)/checkout-sessions", Auth::staff, [](Ctx& c) {
    return ok({{"payment_transaction_id", c.arg(0)},
               {"checkout_url", "http://127.0.0.1/checkout/" + std::to_string(c.arg(0))}});
  });
  add("GET", "/v2/pos/payment-collection-commands", Auth::staff, [](Ctx& c) {
    const std::string key = c.request.header("Idempotency-Key").toStdString();
    for (const auto& [id, payment] : c.state.payments) {
      if (payment["idempotency_key"] == key)
        return ok({{"status", "completed"}, {"payment_transaction", payment}});
    }
    return error(404, "COMMAND_NOT_FOUND", "No command under this key.");
  });
  add("POST", "/v2/pos/payment-refunds", Auth::staff, [](Ctx& c) {
    const qint64 id = c.state.newId();
    ordered_json refund{
        {"id", id}, {"status", "completed"}, {"amount_minor", member(c.body, "amount_minor")}};
    c.state.refunds[id] = refund;
    return json(201, refund);
  });
  add("POST", "/v2/pos/payment-refunds/(\\d+)/complete", Auth::staff, echo);
  add("GET", "/v2/pos/payment-refund-commands", Auth::staff,
      [](Ctx&) { return error(404, "COMMAND_NOT_FOUND", "No command under this key."); });

  // --- Benefits, membership and approvals
  add("GET", "/v2/pos/terminals/discount-policy", Auth::staff, [](Ctx&) {
    return ok({{"max_discount_basis_points", 2000}, {"approval_required_above_minor", 1000}});
  });
  add("POST", "/v2/pos/approval-tokens", Auth::staff, [](Ctx& c) {
    const qint64 id = c.state.newId();
    c.state.approvals.insert(id, QStringLiteral("pending"));
    return json(201, {{"id", id}, {"status", "pending"}});
  });
  add("POST", "/v2/pos/approval-tokens/(\\d+)/approve", Auth::staff, [](Ctx& c) {
    bool manager = false;
    for (const auto& staff : c.state.staff) manager |= staff.staffNo == c.staffNo && staff.manager;
    if (!manager) return error(403, "PERMISSION_DENIED", "Approver lacks the permission.");
    if (!c.state.approvals.contains(c.arg(0)))
      return error(404, "APPROVAL_NOT_FOUND", "Unknown approval.");
    c.state.approvals[c.arg(0)] = QStringLiteral("approved");
    return ok({{"id", c.arg(0)}, {"approval_token", "approved-" + std::to_string(c.arg(0))}});
  });
  add("POST", "/v2/pos/member-coupons/(\\d+)/(redeem|redemption/void)", Auth::staff, echo);
  add("GET", "/v2/pos/memberships/(\\d+)", Auth::staff, [](Ctx& c) {
    return ok(
        {{"id", c.arg(0)}, {"status", "active"}, {"name", "Member " + std::to_string(c.arg(0))}});
  });
  add("GET", "/v2/pos/restaurants/(\\d+)/memberships/search", Auth::staff, [](Ctx& c) {
    return ok(
        {{"items", ordered_json::array({{{"id", 801}, {"name", s(c.request.queryValue("q"))}}})},
         {"page", 1}});
  });
}

}  // namespace pos
