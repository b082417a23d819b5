// The service double's shift and cash drawer routes: one current shift per terminal, cash
// movements that change its expected cash, and the refusals the terminal must tell apart.
#include <QCryptographicHash>
#include <QDateTime>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

bool staffMay(const PosServiceDouble::State& state, const QString& staffNo,
              const char* permission) {
  for (const auto& staff : state.staff)
    if (staff.staffNo == staffNo) return staff.permissions.contains(QLatin1String(permission));
  return false;
}

ordered_json activeTerminal(const PosServiceDouble::State& state, qint64 terminalId) {
  ordered_json terminal = state.terminalJson(terminalId);
  terminal["status"] = "active";
  return terminal;
}

ordered_json* currentShiftOf(PosServiceDouble::State& state, qint64 terminalId) {
  auto it = state.shifts.find(terminalId);
  return it == state.shifts.end() ? nullptr : &it->second;
}

bool isCount(const ordered_json& value, qint64 minimum) {
  return value.is_number_integer() && value.get<qint64>() >= minimum;
}

std::string nowText() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

ordered_json newShift(PosServiceDouble::State& state, qint64 terminalId, qint64 openingCash,
                      const QString& staffNo) {
  const qint64 id = state.newId();
  const ordered_json terminal = state.terminalJson(terminalId);
  return {{"id", id},
          {"shift_no", "S-" + std::to_string(id)},
          {"status", "open"},
          {"restaurant_id", terminal["restaurant_id"]},
          {"terminal_id", terminalId},
          {"opening_cash_minor", openingCash},
          {"expected_cash_minor", openingCash},
          {"opened_by", s(staffNo)},
          {"opened_at", nowText()}};
}

Answer forbidden() { return error(403, "PERMISSION_DENIED", "This staff member may not do that."); }

}  // namespace

qint64 PosServiceDouble::openShiftFor(qint64 terminalId, qint64 openingCashMinor) {
  ordered_json shift = newShift(*state_, terminalId, openingCashMinor, QString());
  const qint64 id = shift["id"].get<qint64>();
  state_->shifts[terminalId] = std::move(shift);
  return id;
}

QByteArray PosServiceDouble::currentShiftJson(qint64 terminalId) const {
  auto it = state_->shifts.find(terminalId);
  if (it == state_->shifts.end()) return {};
  return QByteArray::fromStdString(posCompactJson(it->second));
}

QByteArray PosServiceDouble::cashDrawerEventsJson() const {
  return QByteArray::fromStdString(posCompactJson(state_->cashDrawerEvents));
}

void addShiftRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  add("GET", "/v2/pos/shifts/current", Auth::staff, [](Ctx& c) {
    const ordered_json* shift = currentShiftOf(c.state, c.terminalId);
    return ok({{"terminal", activeTerminal(c.state, c.terminalId)},
               {"shift", shift ? *shift : ordered_json()}});
  });
  add("GET", "/v2/pos/shifts/current/x-report", Auth::staff, [](Ctx& c) {
    const ordered_json* shift = currentShiftOf(c.state, c.terminalId);
    if (!shift) return error(404, "SHIFT_NOT_OPEN", "No shift is open.");
    return ok({{"shift_id", (*shift)["id"]},
               {"expected_cash_minor", (*shift)["expected_cash_minor"]},
               {"sales_minor", 0}});
  });
  add("GET", "/v2/pos/shifts/opening-preview", Auth::staff, [](Ctx&) {
    return ok({{"suggested_opening_cash_minor", 10000}});
  });
  add("POST", "/v2/pos/shifts", Auth::staff, [](Ctx& c) {
    if (!staffMay(c.state, c.staffNo, "shift.manage")) return forbidden();
    if (currentShiftOf(c.state, c.terminalId))
      return error(409, "SHIFT_ALREADY_OPEN", "A shift is already open.");
    const ordered_json& cash = member(c.body, "opening_cash_minor");
    const ordered_json& summaries = member(c.body, "opening_payment_summaries");
    if (!isCount(cash, 0) || !(summaries.is_null() || summaries.is_array()))
      return error(422, "VALIDATION_ERROR", "The opening amounts are not valid.");
    ordered_json shift = newShift(c.state, c.terminalId, cash.get<qint64>(), c.staffNo);
    if (summaries.is_array()) shift["opening_payment_summaries"] = summaries;
    c.state.shifts[c.terminalId] = shift;
    return json(201, {{"terminal", activeTerminal(c.state, c.terminalId)}, {"shift", shift}});
  });
  add("POST", "/v2/pos/shifts/(\\d+)/close", Auth::staff, [](Ctx& c) {
    if (!staffMay(c.state, c.staffNo, "shift.manage")) return forbidden();
    ordered_json* shift = currentShiftOf(c.state, c.terminalId);
    if (!shift || (*shift)["id"] != c.arg(0))
      return error(409, "SHIFT_NOT_OPEN", "This shift is not open.");
    const ordered_json& counted = member(c.body, "counted_cash_minor");
    const ordered_json& summaries = member(c.body, "payment_summaries");
    if (!isCount(counted, 0) || !summaries.is_array())
      return error(422, "VALIDATION_ERROR", "The counted amounts are not valid.");
    ordered_json closed = *shift;
    closed["status"] = "closed";
    closed["counted_cash_minor"] = counted;
    closed["variance_minor"] = counted.get<qint64>() - closed["expected_cash_minor"].get<qint64>();
    closed["payment_summaries"] = summaries;
    closed["closed_by"] = s(c.staffNo);
    closed["closed_at"] = nowText();
    c.state.shifts.erase(c.terminalId);
    c.state.closedShifts.push_back(closed);
    return ok({{"terminal", activeTerminal(c.state, c.terminalId)},
               {"shift", closed},
               {"report",
                {{"shift_id", closed["id"]},
                 {"expected_cash_minor", closed["expected_cash_minor"]},
                 {"counted_cash_minor", counted},
                 {"variance_minor", closed["variance_minor"]}}}});
  });
  add("POST", "/v2/pos/cash-drawer-events", Auth::staff, [](Ctx& c) {
    const QString type = q(member(c.body, "event_type"));
    const ordered_json terminal = c.state.terminalJson(c.terminalId);
    ordered_json event{{"id", 0},
                       {"event_type", s(type)},
                       {"restaurant_id", terminal["restaurant_id"]},
                       {"terminal_id", c.terminalId}};
    ordered_json* shift = currentShiftOf(c.state, c.terminalId);
    if (type == u"drawer_open") {
      if (q(member(c.body, "approval_token")).isEmpty())
        return error(403, "APPROVAL_TOKEN_REQUIRED", "A manager approval is required.");
      event["shift_id"] = shift ? (*shift)["id"] : ordered_json();
    } else if (type == u"cash_in" || type == u"cash_out") {
      if (!staffMay(c.state, c.staffNo, "shift.manage")) return forbidden();
      const ordered_json& expected = member(c.body, "expected_shift_id");
      if (!shift || (*shift)["status"] != "open" ||
          (!expected.is_null() && (*shift)["id"] != expected))
        return error(409, "SHIFT_NOT_OPEN", "No open shift takes this movement.");
      const ordered_json& amount = member(c.body, "amount_minor");
      if (!isCount(amount, 1))
        return error(422, "VALIDATION_ERROR", "The amount must be greater than 0.");
      const qint64 change = type == u"cash_in" ? amount.get<qint64>() : -amount.get<qint64>();
      (*shift)["expected_cash_minor"] = (*shift)["expected_cash_minor"].get<qint64>() + change;
      event["shift_id"] = (*shift)["id"];
      event["amount_minor"] = amount;
      event["currency"] = terminal["currency"];
    } else {
      return error(422, "VALIDATION_ERROR", "Unknown cash drawer event.");
    }
    event["id"] = c.state.newId();
    const ordered_json& reason = member(c.body, "reason");
    event["reason"] = reason.is_string() ? reason : ordered_json("");
    event["created_by"] = s(c.staffNo);
    c.state.cashDrawerEvents.push_back(event);
    return json(201, event);
  });
}

}  // namespace pos
