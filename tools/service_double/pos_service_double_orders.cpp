// The service double's order, table and menu routes.
#include <QCryptographicHash>
#include <QDateTime>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

void addOrderRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  auto orderOr404 = [](Ctx& c, qint64 id) -> ordered_json* {
    auto it = c.state.orders.find(id);
    return it == c.state.orders.end() ? nullptr : &it->second;
  };
  // --- Orders
  add("GET", "/v2/pos/orders", Auth::staff, [](Ctx& c) {
    ordered_json matching = ordered_json::array();
    const QString status = c.request.queryValue("status");
    const bool pendingBatches = c.request.queryValue("pending_item_batches") == "true";
    const auto hasPendingBatch = [](const ordered_json& order) {
      for (const auto& batch : member(order, "item_batches"))
        if (q(member(batch, "status")) == QLatin1String("submitted")) return true;
      return false;
    };
    for (const auto& [id, order] : c.state.orders) {
      if (!status.isEmpty() && q(order["status"]) != status) continue;
      if (pendingBatches && !hasPendingBatch(order)) continue;
      matching.push_back(order);
    }
    const int page = std::max(1, c.request.queryValue("page").toInt());
    const int pageSize = c.request.hasQuery("page_size")
                             ? std::max(1, c.request.queryValue("page_size").toInt())
                             : std::max<int>(1, matching.size());
    ordered_json items = ordered_json::array();
    for (size_t i = size_t(page - 1) * pageSize;
         i < matching.size() && items.size() < size_t(pageSize); ++i)
      items.push_back(matching[i]);
    return ok(
        {{"items", items}, {"page", page}, {"page_size", pageSize}, {"total", matching.size()}});
  });
  add("GET", "/v2/pos/orders/(\\d+)", Auth::staff, [orderOr404](Ctx& c) {
    auto* order = orderOr404(c, c.arg(0));
    return order ? ok(*order) : error(404, "ORDER_NOT_FOUND", "Order not found.");
  });
  add("POST", "/v2/pos/orders", Auth::staff, [](Ctx& c) {
    const auto& items = member(c.body, "items");
    if (!items.is_array() || items.empty())
      return error(422, "ITEMS_REQUIRED", "Add at least one item.");
    const qint64 id = c.state.newId();
    ordered_json order{{"id", id},
                       {"order_no", "A" + std::to_string(id)},
                       {"status", "accepted"},
                       {"payment_status", "unpaid"},
                       {"order_type", member(c.body, "order_type")},
                       {"table_id", member(c.body, "table_id")},
                       {"items", items},
                       {"total_minor", c.state.total(items)},
                       {"currency", "EUR"}};
    c.state.orders[id] = order;
    return json(201, order);
  });
  add("POST", "/v2/pos/orders/(\\d+)/items", Auth::staff, [orderOr404](Ctx& c) {
    auto* order = orderOr404(c, c.arg(0));
    if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    for (const auto& item : member(c.body, "items")) (*order)["items"].push_back(item);
    (*order)["total_minor"] = c.state.total((*order)["items"]);
    return ok(*order);
  });
  add("POST", "/v2/pos/order-previews", Auth::staff, [](Ctx& c) {
    return ok({{"subtotal_minor", c.state.total(member(c.body, "items"))},
               {"discount_minor", 0},
               {"total_minor", c.state.total(member(c.body, "items"))}});
  });
  add("POST", "/v2/pos/orders/(\\d+)/item-previews", Auth::staff, [](Ctx& c) {
    return ok({{"total_minor", c.state.total(member(c.body, "items"))}});
  });
  auto setStatus = [orderOr404](const char* status) {
    return [orderOr404, status](Ctx& c) {
      auto* order = orderOr404(c, c.arg(0));
      if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
      (*order)["status"] = status;
      return ok(*order);
    };
  };
  add("POST", "/v2/pos/orders/(\\d+)/accept", Auth::staff, setStatus("accepted"));
  add("POST", "/v2/pos/orders/(\\d+)/reject", Auth::staff, setStatus("rejected"));
  add("POST", "/v2/pos/orders/(\\d+)/complete", Auth::staff, setStatus("completed"));
  add("POST", "/v2/pos/orders/(\\d+)/cancel-unpaid", Auth::staff, setStatus("cancelled"));
  add("POST", "/v2/pos/orders/(\\d+)/item-batches/([^/]+)/(accept|reject)", Auth::staff,
      [orderOr404](Ctx& c) {
        if (auto* order = orderOr404(c, c.arg(0)); order && order->contains("item_batches")) {
          for (auto& batch : (*order)["item_batches"]) {
            if (q(member(batch, "batch_no")) != c.args.value(1)) continue;
            batch["status"] = c.args.value(2) == QLatin1String("accept") ? "accepted" : "rejected";
          }
        }
        return ok(
            {{"order_id", c.arg(0)},
             {"batch_id", s(c.args.value(1))},
             {"status", c.args.value(2) == QLatin1String("accept") ? "accepted" : "rejected"}});
      });
  for (const char* tail : {"item-adjustments", "discounts", "items/(\\d+)/gift", "benefit-previews",
                           "adjustments/(\\d+)/void", "receipt-reprints"}) {
    add("POST", (std::string("/v2/pos/orders/(\\d+)/") + tail).c_str(), Auth::staff, echo);
  }
  // One print job queued per request.
  add("POST", "/v2/pos/orders/(\\d+)/(confirmation-prints|payment-confirmation-print)", Auth::staff,
      [](Ctx& c) {
        return ok({{"order_id", c.arg(0)}, {"jobs_queued", 1}});
      });
  add("PUT", "/v2/pos/orders/(\\d+)/(membership|promotion-code)", Auth::staff, echo);
  add("PUT", "/v2/pos/menu-items/(\\d+)/availability", Auth::staff, [](Ctx& c) {
    return ok({{"id", c.arg(0)}, {"is_sold_out", false}});
  });

  // --- Tables and menus
  add("GET", "/v2/pos/restaurants/(\\d+)/tables", Auth::staff, [](Ctx& c) {
    return ok({{"items", c.state.tables}});
  });
  add("POST", "/v2/pos/table-sessions/(\\d+)/(move-table|close-empty)", Auth::staff, echo);
  add("POST", "/v2/pos/table-parties/(\\d+)/complete-and-close", Auth::staff, echo);
  add("GET", "/v2/pos/restaurants/(\\d+)/menus", Auth::staff, [](Ctx& c) {
    return ok({{"items", c.state.menus}});
  });
  add("GET", "/v2/pos/restaurants/(\\d+)/catalog-snapshot", Auth::staff, [](Ctx& c) {
    return ok({{"version", "v1"}, {"menus", c.state.menus}});
  });
}

}  // namespace pos
