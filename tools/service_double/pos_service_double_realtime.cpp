// The service double's realtime, manual transfer, offline conflict and waiter call routes.
#include <QCryptographicHash>
#include <QDateTime>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

void addRealtimeRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  // --- Realtime, manual transfers, offline conflicts, waiter calls
  add("POST", "/v2/pos/realtime-tokens", Auth::staff, [](Ctx& c) {
    const QString token = QStringLiteral("rt-%1").arg(c.state.newId());
    c.state.realtimeTokens.insert(token);
    return ok({{"token", s(token)}});
  });
  add("GET", "/v2/pos/realtime/events", Auth::realtimeToken, [](Ctx& c) {
    const qint64 after = c.request.queryValue("after_id").toLongLong();
    ordered_json items = ordered_json::array();
    qint64 maxId = after;
    for (const auto& event : c.state.realtimeEvents) {
      if (n(event["id"]) > after) {
        items.push_back(event);
        maxId = std::max(maxId, n(event["id"]));
      }
    }
    return ok({{"items", items}, {"max_event_id", maxId}, {"has_more", false}});
  });
  add("POST", "/v2/pos/realtime/events/ack", Auth::staff, [](Ctx& c) {
    if (!c.state.realtimeTokens.contains(c.request.queryValue("token")))
      return error(401, "REALTIME_TOKEN_INVALID", "Unknown realtime token.");
    return Answer{204, {}, {}};
  });
  add("GET", "/v2/pos/terminals/manual-transfer-summary", Auth::staff, [](Ctx& c) {
    return ok({{"pending_count", c.state.transfers.size()}});
  });
  add("GET", "/v2/pos/terminals/manual-transfer-requests", Auth::staff, [](Ctx& c) {
    return ok({{"items", c.state.transfers}, {"page", 1}});
  });
  add("GET", "/v2/pos/terminals/manual-transfer-requests/(\\d+)", Auth::staff, [](Ctx& c) {
    for (const auto& t : c.state.transfers)
      if (t["id"] == c.arg(0)) return ok(t);
    return error(404, "TRANSFER_NOT_FOUND", "Unknown transfer request.");
  });
  add("GET", "/v2/pos/terminals/manual-transfer-requests/(\\d+)/proofs/(\\d+)", Auth::staff,
      [](Ctx& c) {
        if (c.arg(1) != 601) return error(404, "PROOF_NOT_FOUND", "Unknown proof.");
        return Answer{200, "image/png", QByteArray("\x89PNG\r\n\x1a\n\0\x01proof", 14)};
      });
  add("POST", "/v2/pos/terminals/manual-transfer-requests/(\\d+)/(review|reject|confirm)",
      Auth::staff, [](Ctx& c) {
        for (auto& t : c.state.transfers) {
          if (t["id"] != c.arg(0)) continue;
          const QString action = c.args.value(1);
          t["status"] = action == QLatin1String("confirm")  ? "confirmed"
                        : action == QLatin1String("reject") ? "rejected"
                                                            : "in_review";
          return ok(t);
        }
        return error(404, "TRANSFER_NOT_FOUND", "Unknown transfer request.");
      });
  add("GET", "/v2/pos/offline-conflicts", Auth::staff, [](Ctx& c) {
    return ok({{"items", c.state.conflicts}, {"page", c.request.queryValue("page").toInt()}});
  });
  add("GET", "/v2/pos/offline-conflicts/(\\d+)", Auth::staff, [](Ctx& c) {
    for (const auto& conflict : c.state.conflicts)
      if (conflict["id"] == c.arg(0)) return ok(conflict);
    return error(404, "CONFLICT_NOT_FOUND", "Unknown conflict.");
  });
  add("POST", "/v2/pos/offline-conflicts/(\\d+)/resolve", Auth::staff, [](Ctx& c) {
    for (auto& conflict : c.state.conflicts) {
      if (conflict["id"] != c.arg(0)) continue;
      conflict["resolution_status"] = "resolved";
      conflict["resolution_action"] = member(c.body, "resolution_action");
      return ok(conflict);
    }
    return error(404, "CONFLICT_NOT_FOUND", "Unknown conflict.");
  });
  add("POST", "/v2/pos/waiter-calls/(\\d+)/resolve", Auth::staff, echo);
}

}  // namespace pos
