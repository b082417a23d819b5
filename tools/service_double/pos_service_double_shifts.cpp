// The service double's shift and cash drawer routes: one current shift per terminal, cash
// movements that change its expected cash, and the refusals the terminal must tell apart.
#include <QCryptographicHash>
#include <QDateTime>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

// Overwrites the status on a local copy, so whatever terminalJson() reports there, the shift
// routes answer with "active" and the state keeps its own value.
ordered_json activeTerminal(const PosServiceDouble::State& state, qint64 terminalId) {
  ordered_json terminal = state.terminalJson(terminalId);
  terminal["status"] = "active";
  return terminal;
}

// The pointer leads into state.shifts itself, so writing through it changes the live shift. It is
// null when the terminal has none open and dangles once that entry is erased.
ordered_json* currentShiftOf(PosServiceDouble::State& state, qint64 terminalId) {
  auto it = state.shifts.find(terminalId);
  return it == state.shifts.end() ? nullptr : &it->second;
}

// The type test comes first, so null, a string or a fraction such as 10.5 is refused before get()
// runs. With minimum 1, a 0 fails; with minimum 0, it passes.
bool isCount(const ordered_json& value, qint64 minimum) {
  return value.is_number_integer() && value.get<qint64>() >= minimum;
}

std::string nowText() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// Builds the shift but does not store it; the caller puts it in state.shifts. Expected cash starts
// equal to opening cash, and later only the expected figure moves with cash-in and cash-out. An id
// of 7 gives the number "S-7".
ordered_json newShift(PosServiceDouble::State& state, qint64 terminalId, qint64 openingCash,
                      const QString& staffNo) {
  const qint64 id = state.newId();
  const ordered_json terminal = state.terminalJson(terminalId);
  return {{"id", id},
          {"shift_no", "S-" + std::to_string(id)},
          {"status", "open"},
          {"restaurant_id", terminal["restaurant_id"]},
          {"terminal_id", terminalId},
          {"currency", terminal["currency"]},
          {"opening_cash_minor", openingCash},
          {"expected_cash_minor", openingCash},
          {"opened_by", s(staffNo)},
          {"opened_at", nowText()}};
}

// Returns the list's own element rather than a copy, or null for an id the list does not have,
// which the close route turns into a refusal.
const PosDoublePaymentMethod* paymentMethod(qint64 id) {
  for (const auto& method : posDoublePaymentMethods())
    if (method.id == id) return &method;
  return nullptr;
}

// Lets the reports add up figures without checking each one: null, text or a fraction counts as 0.
qint64 integerOr0(const ordered_json& object, const char* name) {
  const ordered_json& value = member(object, name);
  return value.is_number_integer() ? value.get<qint64>() : 0;
}

// What the shift opened with for a method other than cash: its opening summary's count.
qint64 openingCountOf(const ordered_json& shift, qint64 methodId) {
  const ordered_json& summaries = member(shift, "opening_payment_summaries");
  if (!summaries.is_array()) return 0;
  // The first summary for the method wins; a duplicate further on is ignored. The open route
  // stores these entries unchecked, so a count that is not an integer reads as 0 here.
  for (const auto& summary : summaries)
    if (integerOr0(summary, "payment_method_id") == methodId)
      return integerOr0(summary, "counted_amount_minor");
  return 0;
}

// One method of the X report: opening, net takings and what the shift should hold now.
ordered_json reportMethod(const PosServiceDouble::State& state, const ordered_json& shift,
                          const PosDoublePaymentMethod& method) {
  // Takings come from two sources that are added together: figures preset through
  // setShiftMethodTakings(), which belong to a method but to no particular shift, and those
  // collected under this shift's id. A preset net of 500 and a collected net of 1200 report 1700.
  auto found = state.shiftMethodTakings.find(method.id);
  // A copy, so that adding the collected figures below leaves the preset ones untouched and a
  // repeated report gives the same result.
  ordered_json takings =
      found == state.shiftMethodTakings.end() ? ordered_json::object() : found->second;
  if (auto shiftTakings = state.collectedTakings.find(integerOr0(shift, "id"));
      shiftTakings != state.collectedTakings.end()) {
    if (auto collected = shiftTakings->second.find(method.id);
        collected != shiftTakings->second.end())
      for (const auto& [name, value] : collected->second.items())
        takings[name] = integerOr0(takings, name.c_str()) + value.get<qint64>();
  }
  const bool cash = std::string(method.code) == "cash";
  const qint64 opening =
      cash ? integerOr0(shift, "opening_cash_minor") : openingCountOf(shift, method.id);
  // Cash opened at 10000 with a cash-in of 2000 has a stored expected cash of 12000; a net of 1700
  // makes 13700, while the opening figure still says 10000. Other methods have no drawer
  // movements, so theirs is the opening count plus net.
  const qint64 net = integerOr0(takings, "net_amount_minor");
  // Cash movements are already in the shift's expected cash.
  const qint64 expected = (cash ? integerOr0(shift, "expected_cash_minor") : opening) + net;
  ordered_json out{{"payment_method_id", method.id},
                   {"payment_method_code", method.code},
                   {"payment_method_display_name", method.name},
                   {"currency", member(shift, "currency")},
                   {"transaction_count", integerOr0(takings, "transaction_count")},
                   {"refund_count", integerOr0(takings, "refund_count")},
                   {"opening_counted_amount_minor", opening},
                   {"net_amount_minor", net},
                   {"expected_amount_minor", expected}};
  for (const char* name :
       {"meal_amount_minor", "tip_amount_minor", "meal_refund_amount_minor",
        "tip_refund_amount_minor", "meal_net_amount_minor", "tip_net_amount_minor"})
    out[name] = integerOr0(takings, name);
  return out;
}

// The methods the terminal itself holds and reports on: cash and card.
ordered_json reportMethods(const PosServiceDouble::State& state, const ordered_json& shift) {
  ordered_json methods = ordered_json::array();
  // This filter holds for the X report only; the close route accepts a count for any method
  // paymentMethod() finds.
  for (const auto& method : posDoublePaymentMethods())
    if (method.id == 1 || method.id == 2) methods.push_back(reportMethod(state, shift, method));
  return methods;
}

}  // namespace

// Gives a JSON null when no shift is open, which the X report route answers with 404. The
// top-level expected cash is the shift's stored figure, before cash takings; the cash entry under
// methods includes them.
ordered_json liveXReportOf(PosServiceDouble::State& state, qint64 terminalId) {
  const ordered_json* shift = currentShiftOf(state, terminalId);
  if (!shift) return nullptr;
  return {{"shift_id", (*shift)["id"]},
          {"expected_cash_minor", (*shift)["expected_cash_minor"]},
          {"sales_minor", 0},
          {"shift", *shift},
          {"methods", reportMethods(state, *shift)}};
}

namespace {

// Adds each amount to its figure of the method's takings in the terminal's open shift, if any.
void addToShiftTakings(PosServiceDouble::State& state, qint64 terminalId, qint64 methodId,
                       std::initializer_list<std::pair<const char*, qint64>> amounts) {
  const ordered_json* shift = currentShiftOf(state, terminalId);
  if (!shift) return;
  // Filed under the shift's id, so a new shift starts without the previous one's takings. Indexing
  // creates missing entries, and a new one becomes an object when its first figure is assigned.
  ordered_json& takings = state.collectedTakings[integerOr0(*shift, "id")][methodId];
  for (const auto& [name, amount] : amounts) takings[name] = integerOr0(takings, name) + amount;
}

}  // namespace

// Counts one payment and raises both gross and net figures: a meal of 4500 with a tip of 500 adds
// 5000 to the net. Without an open shift the payment leaves no trace here.
void recordShiftTakings(PosServiceDouble::State& state, qint64 terminalId, qint64 methodId,
                        qint64 mealMinor, qint64 tipMinor) {
  addToShiftTakings(state, terminalId, methodId,
                    {{"transaction_count", 1},
                     {"meal_amount_minor", mealMinor},
                     {"tip_amount_minor", tipMinor},
                     {"meal_net_amount_minor", mealMinor},
                     {"tip_net_amount_minor", tipMinor},
                     {"net_amount_minor", mealMinor + tipMinor}});
}

// Expects positive amounts and does the negating itself. Gross takings and the transaction count
// stay as they were: after a meal of 4500, refunding 1000 leaves meal_amount_minor at 4500,
// meal_refund_amount_minor at 1000 and meal_net_amount_minor at 3500.
void recordShiftRefund(PosServiceDouble::State& state, qint64 terminalId, qint64 methodId,
                       qint64 mealMinor, qint64 tipMinor) {
  addToShiftTakings(state, terminalId, methodId,
                    {{"refund_count", 1},
                     {"meal_refund_amount_minor", mealMinor},
                     {"tip_refund_amount_minor", tipMinor},
                     {"meal_net_amount_minor", -mealMinor},
                     {"tip_net_amount_minor", -tipMinor},
                     {"net_amount_minor", -(mealMinor + tipMinor)}});
}

// Opens a shift directly, without the route's permission, amount and already-open checks. A shift
// the terminal already has is replaced and does not reach the closed shifts.
qint64 PosServiceDouble::openShiftFor(qint64 terminalId, qint64 openingCashMinor) {
  ordered_json shift = newShift(*state_, terminalId, openingCashMinor, QString());
  // Read before the move below, which leaves the local shift without its contents.
  const qint64 id = shift["id"].get<qint64>();
  state_->shifts[terminalId] = std::move(shift);
  return id;
}

// An empty byte array, not the text "null", means that the terminal has no open shift.
QByteArray PosServiceDouble::currentShiftJson(qint64 terminalId) const {
  auto it = state_->shifts.find(terminalId);
  if (it == state_->shifts.end()) return {};
  return QByteArray::fromStdString(posCompactJson(it->second));
}

// Replaces the method's earlier preset figures as a whole; text that does not parse presets
// nothing. The figures count for every terminal's shift until any shift is closed through the
// route, which clears them all.
void PosServiceDouble::setShiftMethodTakings(qint64 methodId, const QByteArray& takingsJson) {
  state_->shiftMethodTakings[methodId] = posParseJson(takingsJson).value_or(ordered_json::object());
}

QByteArray PosServiceDouble::closedShiftsJson() const {
  return QByteArray::fromStdString(posCompactJson(state_->closedShifts));
}

// Holds accepted events only, in the order they came in: a refused request returns before it is
// recorded.
QByteArray PosServiceDouble::cashDrawerEventsJson() const {
  return QByteArray::fromStdString(posCompactJson(state_->cashDrawerEvents));
}

void addShiftRoutes(RouteTable& table) {
  // The reference to the table is used only while routes are being registered. The handlers
  // capture nothing and work from the Ctx of each request.
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  // Having no open shift is a normal answer here, with shift set to null, whereas the X report
  // route refuses with 404.
  add("GET", "/v2/pos/shifts/current", Auth::staff, [](Ctx& c) {
    const ordered_json* shift = currentShiftOf(c.state, c.terminalId);
    return ok({{"terminal", activeTerminal(c.state, c.terminalId)},
               {"shift", shift ? *shift : ordered_json()}});
  });
  add("GET", "/v2/pos/shifts/current/x-report", Auth::staff, [](Ctx& c) {
    ordered_json report = liveXReportOf(c.state, c.terminalId);
    if (report.is_null()) return error(404, "SHIFT_NOT_OPEN", "No shift is open.");
    return ok(std::move(report));
  });
  add("GET", "/v2/pos/shifts/opening-preview", Auth::staff, [](Ctx& c) {
    // The cash a terminal closed with is what its next shift should find in the drawer.
    qint64 suggested = 10000;
    // Runs to the end on purpose of order: closed shifts are appended as they close, so the
    // terminal's latest one wins. After closes at 9500 and then 12300 it suggests 12300; a
    // terminal with no closed shift keeps 10000.
    for (const auto& closed : c.state.closedShifts)
      if (closed["terminal_id"] == c.terminalId)
        suggested = integerOr0(closed, "counted_cash_minor");
    const ordered_json currency = c.state.terminalJson(c.terminalId)["currency"];
    auto item = [&currency](qint64 id, const char* code, const char* name, qint64 amount,
                            const char* mode, const char* scope, bool opening, bool closing) {
      return ordered_json{{"payment_method_id", id},
                          {"payment_method_code", code},
                          {"display_name", name},
                          {"currency", currency},
                          {"system_amount_minor", amount},
                          {"reconciliation_mode", mode},
                          {"reconciliation_scope", scope},
                          {"requires_opening_count", opening},
                          {"requires_closing_count", closing}};
    };
    return ok({{"suggested_opening_cash_minor", suggested},
               {"items",
                {item(1, "cash", "Cash", suggested, "counted", "terminal", true, true),
                 item(2, "card", "Card", 0, "external_batch", "terminal", false, true),
                 item(4, "manual_bank_transfer", "Bank transfer", 0, "manual_review", "restaurant",
                      false, false)}}});
  });
  add("POST", "/v2/pos/shifts", Auth::staff, [](Ctx& c) {
    if (!staffMay(c.state, c.staffNo, "shift.manage")) return staffForbidden();
    // Keeps the rule of one open shift per terminal; without it the assignment below would
    // overwrite the running shift.
    if (currentShiftOf(c.state, c.terminalId))
      return error(409, "SHIFT_ALREADY_OPEN", "A shift is already open.");
    const ordered_json& cash = member(c.body, "opening_cash_minor");
    const ordered_json& summaries = member(c.body, "opening_payment_summaries");
    // Opening cash may be 0 but must be given, while the summaries may be left out or null.
    if (!isCount(cash, 0) || !(summaries.is_null() || summaries.is_array()))
      return error(422, "VALIDATION_ERROR", "The opening amounts are not valid.");
    // Built only after all checks have passed, so a refused request uses up no id and changes no
    // state.
    ordered_json shift = newShift(c.state, c.terminalId, cash.get<qint64>(), c.staffNo);
    if (summaries.is_array()) shift["opening_payment_summaries"] = summaries;
    c.state.shifts[c.terminalId] = shift;
    return json(201, {{"terminal", activeTerminal(c.state, c.terminalId)}, {"shift", shift}});
  });
  add("POST", "/v2/pos/shifts/(\\d+)/close", Auth::staff, [](Ctx& c) {
    if (!staffMay(c.state, c.staffNo, "shift.manage")) return staffForbidden();
    ordered_json* shift = currentShiftOf(c.state, c.terminalId);
    // The id in the path must be that of this terminal's current shift. A repeated close is
    // therefore refused, as the first one removed the shift.
    if (!shift || (*shift)["id"] != c.arg(0))
      return error(409, "SHIFT_NOT_OPEN", "This shift is not open.");
    const ordered_json& counted = member(c.body, "counted_cash_minor");
    const ordered_json& summaries = member(c.body, "payment_summaries");
    // Unlike at opening, the summaries must be an array here, though an empty one passes.
    if (!isCount(counted, 0) || !summaries.is_array())
      return error(422, "VALIDATION_ERROR", "The counted amounts are not valid.");
    // Each counted method against what the shift should hold, as its X report says.
    ordered_json computed = ordered_json::array();
    // The loop only reads the state. One bad entry refuses the whole close and leaves the shift
    // open, so the terminal can send it again.
    for (const auto& summary : summaries) {
      const ordered_json& id = member(summary, "payment_method_id");
      const ordered_json& amount = member(summary, "counted_amount_minor");
      const PosDoublePaymentMethod* method =
          id.is_number_integer() ? paymentMethod(id.get<qint64>()) : nullptr;
      // A negative count passes here, unlike counted_cash_minor; a method's expected amount can
      // itself be negative when refunds exceed its opening and takings.
      if (!method || !amount.is_number_integer())
        return error(422, "VALIDATION_ERROR", "The counted amounts are not valid.");
      ordered_json figures = reportMethod(c.state, *shift, *method);
      const qint64 countedAmount = amount.get<qint64>();
      // The difference is counted minus expected, so a shortage is negative: 13500 counted against
      // 13700 expected gives -200.
      ordered_json line{
          {"payment_method_id", method->id},
          {"payment_method_code_snapshot", method->code},
          {"transaction_count", figures["transaction_count"]},
          {"refund_count", figures["refund_count"]},
          {"opening_counted_amount_minor", figures["opening_counted_amount_minor"]},
          {"expected_amount_minor", figures["expected_amount_minor"]},
          {"counted_amount_minor", countedAmount},
          {"difference_minor", countedAmount - figures["expected_amount_minor"].get<qint64>()}};
      for (const char* name :
           {"meal_amount_minor", "tip_amount_minor", "meal_refund_amount_minor",
            "tip_refund_amount_minor", "meal_net_amount_minor", "tip_net_amount_minor"})
        line[name] = figures[name];
      const ordered_json& note = member(summary, "note");
      if (note.is_string()) line["note"] = note;
      computed.push_back(std::move(line));
    }
    // A full copy, because the erase below destroys the object that shift points to.
    ordered_json closed = *shift;
    // The expected cash that follows relies on cash being the first entry of the payment method
    // list. It is worked out from the live shift, so cash takings are added to the stored figure
    // once.
    closed["status"] = "closed";
    // The cash takings of the shift belong in the drawer too.
    closed["expected_cash_minor"] =
        reportMethod(c.state, *shift, posDoublePaymentMethods().front())["expected_amount_minor"];
    closed["counted_cash_minor"] = counted;
    // Needs the expected cash set just above, takings included; with the stored figure alone, all
    // cash sales would show up as variance.
    closed["variance_minor"] = counted.get<qint64>() - closed["expected_cash_minor"].get<qint64>();
    closed["payment_summaries"] = computed;
    closed["closed_by"] = s(c.staffNo);
    closed["closed_at"] = nowText();
    // From here on shift must not be used. With the entry gone, the terminal can open its next
    // shift.
    c.state.shifts.erase(c.terminalId);
    // Preset takings carry no shift id and would otherwise count again in the next shift.
    // Collected ones are filed by shift id and can stay.
    c.state.shiftMethodTakings.clear();
    c.state.closedShifts.push_back(closed);
    return ok({{"terminal", activeTerminal(c.state, c.terminalId)},
               {"shift", closed},
               {"payment_summaries", computed},
               {"report",
                {{"shift_id", closed["id"]},
                 {"expected_cash_minor", closed["expected_cash_minor"]},
                 {"counted_cash_minor", counted},
                 {"variance_minor", closed["variance_minor"]}}}});
  });
  add("POST", "/v2/pos/cash-drawer-events", Auth::staff, [](Ctx& c) {
    const QString type = q(member(c.body, "event_type"));
    const ordered_json terminal = c.state.terminalJson(c.terminalId);
    // The 0 holds the id's place as the first key, since ordered_json keeps insertion order; the
    // real id is drawn once the event has been accepted.
    ordered_json event{{"id", 0},
                       {"event_type", s(type)},
                       {"restaurant_id", terminal["restaurant_id"]},
                       {"terminal_id", c.terminalId}};
    ordered_json* shift = currentShiftOf(c.state, c.terminalId);
    if (type == u"drawer_open") {
      if (q(member(c.body, "approval_token")).isEmpty())
        return error(403, "APPROVAL_TOKEN_REQUIRED", "A manager approval is required.");
      // Opening the drawer is allowed without a shift, in which case shift_id is null. It moves no
      // cash and so carries no amount.
      event["shift_id"] = shift ? (*shift)["id"] : ordered_json();
    } else if (type == u"cash_in" || type == u"cash_out") {
      if (!staffMay(c.state, c.staffNo, "shift.manage")) return staffForbidden();
      const ordered_json& expected = member(c.body, "expected_shift_id");
      // A terminal that names the shift it means is refused if another has taken its place: with
      // shift 9 open, a movement for shift 7 gets 409. Without expected_shift_id the movement goes
      // to whichever shift is open.
      if (!shift || (*shift)["status"] != "open" ||
          (!expected.is_null() && (*shift)["id"] != expected))
        return error(409, "SHIFT_NOT_OPEN", "No open shift takes this movement.");
      const ordered_json& amount = member(c.body, "amount_minor");
      // The event type alone gives the direction, so the amount must be at least 1 for cash_out
      // too.
      if (!isCount(amount, 1))
        return error(422, "VALIDATION_ERROR", "The amount must be greater than 0.");
      // A cash_out of 500 takes expected cash from 12000 to 11500 in the live shift, so the next X
      // report shows it, while the event keeps the positive 500. All refusals come before this
      // point, so no refused request changes the cash.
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
    // A reason that is not text becomes an empty string, so the field is always a string.
    event["reason"] = reason.is_string() ? reason : ordered_json("");
    event["created_by"] = s(c.staffNo);
    c.state.cashDrawerEvents.push_back(event);
    return json(201, event);
  });
}

}  // namespace pos
