// The service double's shift and cash drawer routes.
#include <QCryptographicHash>
#include <QDateTime>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

void addShiftRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  // --- Shifts, printers and settings
  add("GET", "/v2/pos/shifts/current", Auth::staff, [](Ctx& c) {
    return ok({{"shift", c.state.shift}});
  });
  add("GET", "/v2/pos/shifts/current/x-report", Auth::staff, [](Ctx& c) {
    if (c.state.shift.is_null()) return error(404, "SHIFT_NOT_OPEN", "No shift is open.");
    return ok({{"shift_id", c.state.shift["id"]}, {"sales_minor", 0}});
  });
  add("GET", "/v2/pos/shifts/opening-preview", Auth::staff, [](Ctx&) {
    return ok({{"suggested_opening_cash_minor", 10000}});
  });
  add("POST", "/v2/pos/shifts", Auth::staff, [](Ctx& c) {
    if (!c.state.shift.is_null())
      return error(409, "SHIFT_ALREADY_OPEN", "A shift is already open.");
    c.state.shift = {{"id", c.state.newId()},
                     {"status", "open"},
                     {"opening_cash_minor", member(c.body, "opening_cash_minor")}};
    return json(201, {{"shift", c.state.shift}});
  });
  add("POST", "/v2/pos/shifts/(\\d+)/close", Auth::staff, [](Ctx& c) {
    if (c.state.shift.is_null() || c.state.shift["id"] != c.arg(0))
      return error(409, "SHIFT_NOT_OPEN", "This shift is not open.");
    ordered_json closed = c.state.shift;
    closed["status"] = "closed";
    closed["counted_cash_minor"] = member(c.body, "counted_cash_minor");
    c.state.shift = nullptr;
    return ok({{"shift", closed}});
  });
  add("POST", "/v2/pos/cash-drawer-events", Auth::staff, [](Ctx& c) {
    return json(201, {{"id", c.state.newId()}, {"event_type", member(c.body, "event_type")}});
  });
}

}  // namespace pos
