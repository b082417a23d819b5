// The service double's order, table and menu routes, the sample restaurant they serve and
// the test helpers that change it.
#include <QCryptographicHash>
#include <QDateTime>
#include <algorithm>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

using State = PosServiceDouble::State;

// A name in the three languages the sample restaurant speaks.
ordered_json names(const char* en, const char* es, const char* zh) {
  return {{"en", en}, {"es", es}, {"zh", zh}};
}

// The size test makes the match exact: an object with the three language keys plus a fourth key is
// ordinary data, which localized() walks into instead of replacing it by one text.
bool isNames(const ordered_json& value) {
  return value.is_object() && value.size() == 3 && value.contains("en") && value.contains("es") &&
         value.contains("zh");
}

// "es" and "zh..." have their own names; every other language gets the English ones.
const char* namesKey(const QString& langCode) {
  // Matches on the prefix without regard to case, so "ES-mx" gives "es", "zh-TW" gives "zh", and
  // "fr" or an empty code gives "en". The results are string literals that live as long as the
  // program, which lets orderNamesKeys keep them after the request is gone.
  if (langCode.startsWith(QLatin1String("es"), Qt::CaseInsensitive)) return "es";
  if (langCode.startsWith(QLatin1String("zh"), Qt::CaseInsensitive)) return "zh";
  return "en";
}

// The reverse step, from a key of a name object to the language code the menus answer reports. It
// names the language served and not the one asked for: a request for "zh-TW" is answered with
// "zh-CN".
QString namesLanguage(const char* key) {
  if (qstrcmp(key, "es") == 0) return QStringLiteral("es");
  if (qstrcmp(key, "zh") == 0) return QStringLiteral("zh-CN");
  return QStringLiteral("en");
}

// `value` with every name object replaced by its text in `key`, and without the keys only
// the double reads; `max_total_quantity` only for a terminal that asked for that feature.
ordered_json localized(const ordered_json& value, const char* key, bool totalQuantity) {
  // This test has to come before the object branch below, because a name object is itself an
  // object and would otherwise be copied with its three languages. isNames() has confirmed the key
  // exists, which the const operator[] relies on.
  if (isNames(value)) return value[key];
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& entry : value) out.push_back(localized(entry, key, totalQuantity));
    return out;
  }
  if (!value.is_object()) return value;
  ordered_json out = ordered_json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    // The two lists only steer which menus are chosen. The menus route reads them from the stored
    // menu before it calls this function, so dropping them from the copy loses nothing.
    if (it.key() == "area_ids" || it.key() == "order_types") continue;
    if (it.key() == "max_total_quantity" && !totalQuantity) continue;
    out[it.key()] = localized(it.value(), key, totalQuantity);
  }
  return out;
}

// A menu without the list is open to every value, while an empty list allows none. The terrace
// menu lists only "dine_in", so a takeaway request does not get it; the all-day menu has no list
// and passes.
bool listAllows(const ordered_json& menu, const char* key, const ordered_json& wanted) {
  const ordered_json& allowed = member(menu, key);
  if (!allowed.is_array()) return true;
  return std::find(allowed.begin(), allowed.end(), wanted) != allowed.end();
}

// UTC text with milliseconds, shifted by the given seconds: -40 * 60 is forty minutes ago. Texts
// of this form have the same layout and zone, so comparing them as strings also orders them in
// time, which tableEntry() uses to find the oldest waiting order.
QString sampleNowText(qint64 addSeconds = 0) {
  return QDateTime::currentDateTimeUtc().addSecs(addSeconds).toString(Qt::ISODateWithMs);
}

// A terminal without an entry of its own belongs to the sample restaurant. Routes with a
// restaurant id in the path compare it with this result and answer 404 when they differ.
qint64 restaurantOf(const State& state, qint64 terminalId) {
  const auto found = state.terminalRestaurant.find(terminalId);
  return found == state.terminalRestaurant.end() ? PosServiceDouble::kRestaurantId : found->second;
}

// The catalogue context a menus or snapshot request asks for.
struct CatalogQuery {
  QString orderType;
  QString langCode;
  // Zero stands for a request that named no area; readCatalogQuery() refuses an explicit area
  // below 1, so the two cases cannot be confused.
  qint64 areaId = 0;
  bool totalQuantity = false;
  // Restaurant 7, "dine_in", "es" and no area give "r7.dine_in.es.a0". The language goes in as the
  // terminal sent it, not as the key it was mapped to, so "es" and "es-MX" have different contexts
  // although they get the same names.
  QString contextKey(qint64 restaurantId) const {
    return QStringLiteral("r%1.%2.%3.a%4").arg(restaurantId).arg(orderType, langCode).arg(areaId);
  }
};

// Fills `query` and returns nothing when the request is acceptable, otherwise returns the refusal
// to send. Fields are filled as the checks proceed, so after a refusal `query` may be half set and
// callers return at once.
std::optional<Answer> readCatalogQuery(Ctx& c, CatalogQuery& query) {
  if (c.arg(0) != restaurantOf(c.state, c.terminalId))
    return error(404, "RESTAURANT_NOT_FOUND", "Restaurant not found.");
  query.orderType = c.request.queryValue("order_type");
  query.langCode = c.request.queryValue("lang_code");
  if (query.orderType != QLatin1String("dine_in") && query.orderType != QLatin1String("takeaway"))
    return error(422, "VALIDATION_ERROR", "Unknown order type.");
  if (query.langCode.isEmpty()) return error(422, "VALIDATION_ERROR", "Language required.");
  if (c.request.hasQuery("area_id")) {
    bool valid = false;
    // An area that is present but empty, not a number, zero or negative is a 422. Leaving the
    // parameter out is the way to ask without an area.
    query.areaId = c.request.queryValue("area_id").toLongLong(&valid);
    if (!valid || query.areaId < 1) return error(422, "VALIDATION_ERROR", "Invalid area.");
  }
  // The header holds a comma-separated list of feature names, and one whole entry has to equal
  // this name. The flag decides whether localized() keeps `max_total_quantity`.
  query.totalQuantity = c.request.header("X-Quorvane-Features")
                            .split(',')
                            .contains(QByteArrayLiteral("spec-total-quantity-v1"));
  return std::nullopt;
}

// The version, context key and revalidation times both catalogue answers carry.
void putCatalogTimes(const State& state, const CatalogQuery& query, qint64 restaurantId,
                     ordered_json& out) {
  // The menus route and the snapshot route both write these fields here, so for the same query and
  // an unchanged version a terminal sees equal values from both and can compare them.
  out["catalog_version"] = state.catalogVersion;
  out["context_key"] = s(query.contextKey(restaurantId));
  // One clock reading, so the two times differ by exactly the scripted seconds.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  out["next_revalidate_at"] =
      s(now.addSecs(state.catalogRevalidateSeconds).toString(Qt::ISODateWithMs));
  if (state.catalogServerTime) out["server_time"] = s(now.toString(Qt::ISODateWithMs));
}

// --- Orders as the tables see them

bool isActiveOrder(const ordered_json& order) {
  // Works by exclusion: a status other than these three ending ones, such as "submitted" or
  // "ready", keeps the order active. Active orders count towards a table's state and sums and stop
  // a session from being closed as empty.
  const QString status = q(member(order, "status"));
  return status != QLatin1String("completed") && status != QLatin1String("cancelled") &&
         status != QLatin1String("rejected");
}

// A negative total counts as zero, so it cannot lower the sums of a table or make an order look
// overpaid.
qint64 orderTotal(const ordered_json& order) {
  return std::max<qint64>(0, n(member(order, "total_minor")));
}

// Bills decide when there are some, and the payment status is then ignored. Without bills an order
// is either wholly paid or not at all: "paid" gives the full total, and a status such as "partial"
// gives 0.
qint64 orderPaid(const ordered_json& order) {
  const ordered_json& bills = member(order, "bill_facts");
  if (!bills.is_array() || bills.empty())
    return q(member(order, "payment_status")) == QLatin1String("paid") ? orderTotal(order) : 0;
  qint64 paid = 0;
  for (const auto& bill : bills) {
    if (q(member(bill, "status")) == QLatin1String("voided")) continue;
    // A bill counts for no more than its own total: 500 paid on a bill of 360 adds 360. The sum
    // over the bills is then capped again at the order's total, so bills of 3000 and 1500 on an
    // order of 4250 count as 4250.
    paid += std::clamp<qint64>(n(member(bill, "paid_minor")), 0, n(member(bill, "total_minor")));
  }
  return std::min(paid, orderTotal(order));
}

// Does not drop below zero, because orderPaid() is capped at the same total. An order with a total
// of 0 therefore owes nothing and counts as paid.
qint64 orderDue(const ordered_json& order) { return orderTotal(order) - orderPaid(order); }

// Both conditions matter: the unpaid sample order is "manual" too, but its status is already
// "accepted", so it does not wait. The accept and reject routes use a wider test of their own,
// which ignores the mode.
bool isWaitingAcceptance(const ordered_json& order) {
  return q(member(order, "status")) == QLatin1String("submitted") &&
         q(member(order, "acceptance_mode")) == QLatin1String("manual");
}

// The active orders of a session, narrowed to one party when `partyId` is above 0. The pointers
// lead into state.orders, so they see later changes to an order and must not be kept once an entry
// is removed.
QList<const ordered_json*> sessionOrders(const State& state, qint64 sessionId, qint64 partyId = 0) {
  QList<const ordered_json*> out;
  for (const auto& [id, order] : state.orders) {
    if (n(member(order, "table_session_id")) != sessionId || !isActiveOrder(order)) continue;
    if (partyId > 0 && n(member(order, "table_session_party_id")) != partyId) continue;
    out.append(&order);
  }
  return out;
}

// Occupancy is derived from this search: a table is vacant exactly when no session with status
// "open" points at it. Closed sessions stay in the state and are passed over. The result points
// into state.tableSessions.
const ordered_json* openSessionOf(const State& state, qint64 tableId) {
  for (const auto& [id, session] : state.tableSessions)
    if (n(member(session, "table_id")) == tableId && q(member(session, "status")) == "open")
      return &session;
  return nullptr;
}

// The payment filter of the order lists: "unpaid" lists the orders that still owe money, also
// those partly paid; "paid" those settled, also when refunded since; any other value itself.
bool listedUnderPaymentStatus(const ordered_json& order, const QString& filter) {
  // An order without a payment status is treated as "unpaid" before the filter is applied. An
  // order with "partially_paid" is therefore listed under "unpaid" and under "partially_paid", but
  // not under "paid".
  QString own = q(member(order, "payment_status"));
  if (own.isEmpty()) own = QStringLiteral("unpaid");
  if (filter == QLatin1String("unpaid"))
    return own == QLatin1String("unpaid") || own == QLatin1String("partial") ||
           own == QLatin1String("partially_paid");
  if (filter == QLatin1String("paid"))
    return own == QLatin1String("paid") || own == QLatin1String("partially_refunded") ||
           own == QLatin1String("refunded");
  return own == filter;
}

// An order as the service lists and reads it: with the number of items the guests ordered
// (the quantities of its active lines, combo parts not counted again) unless it names its own.
ordered_json withItemCount(const ordered_json& order) {
  // An order that brings its own count keeps it, even if its lines would add up to something else.
  if (order.contains("item_count")) return order;
  qint64 count = 0;
  for (const auto& item : member(order, "items"))
    if (n(member(item, "parent_order_item_id")) == 0 &&
        q(member(item, "status")) != QLatin1String("voided"))
      count += n(member(item, "quantity"), 1);
  ordered_json out = order;
  out["item_count"] = count;
  return out;
}

// Copies the few fields a table tile needs. A field the order does not have is left out instead of
// being sent as null.
ordered_json orderSummary(const ordered_json& order) {
  ordered_json out = ordered_json::object();
  for (const char* key :
       {"id", "order_no", "display_number_text", "status", "payment_status", "kds_status",
        "effective_kds_required", "effective_kds_pending", "acceptance_mode", "checkout_mode",
        "submitted_at", "total_minor", "currency"}) {
    const ordered_json& value = member(order, key);
    if (!value.is_null()) out[key] = value;
  }
  return out;
}

// Turns a session's active orders into one word, by precedence: an order waiting for acceptance
// wins over payment, and the kitchen matters only once nothing is owed. In the sample, table 3
// owes 4250 and is "in_service"; table 4 owes 0 with the kitchen pending and is "awaiting_output".
QString operationalState(const QList<const ordered_json*>& orders) {
  if (orders.isEmpty()) return QStringLiteral("in_service");
  bool allPaid = true, anyPaid = false, kitchenPending = false;
  for (const ordered_json* order : orders) {
    // Ends the loop at the first waiting order, whatever the others have paid, so the flags
    // gathered so far are dropped.
    if (isWaitingAcceptance(*order)) return QStringLiteral("waiting_acceptance");
    allPaid = allPaid && orderDue(*order) <= 0;
    anyPaid = anyPaid || orderPaid(*order) > 0;
    kitchenPending = kitchenPending || member(*order, "effective_kds_pending") == true;
  }
  if (allPaid)
    return kitchenPending ? QStringLiteral("awaiting_output") : QStringLiteral("ready_to_close");
  return anyPaid ? QStringLiteral("partially_paid") : QStringLiteral("in_service");
}

// Builds the answer for one table from a copy of its stored entry. Occupancy, sums and parties are
// worked out from the sessions and orders on each call and not stored, so a route that changes a
// session or an order has no table entry to update.
ordered_json tableEntry(const State& state, const ordered_json& table) {
  ordered_json out = table;
  const ordered_json* session = openSessionOf(state, n(member(table, "id")));
  if (!session) {
    // A vacant table gets the same keys as an occupied one, with null or empty values, so a reader
    // finds the same shape in both cases. A key added to one branch belongs in the other too.
    out["occupancy"] = "vacant";
    out["operational_state"] = "vacant";
    out["pending_acceptance_count"] = 0;
    out["oldest_pending_at"] = nullptr;
    out["current_session"] = nullptr;
    out["active_order_summaries"] = ordered_json::array();
    out["billing_summary"] = nullptr;
    return out;
  }
  const qint64 sessionId = n(member(*session, "id"));
  const QList<const ordered_json*> orders = sessionOrders(state, sessionId);
  ordered_json parties = ordered_json::array();
  for (const auto& party : member(*session, "parties")) {
    // Parties that have left stay in the session with another status and are not shown.
    if (q(member(party, "status")) != QLatin1String("open")) continue;
    const QList<const ordered_json*> own = sessionOrders(state, sessionId, n(member(party, "id")));
    // Counts the party's active orders that still owe something, one for each order however many
    // bills it has. A party with one settled and one unpaid order has two open orders and one open
    // bill.
    const auto openBills = std::count_if(own.begin(), own.end(),
                                         [](const ordered_json* o) { return orderDue(*o) > 0; });
    parties.push_back({{"id", member(party, "id")},
                       {"status", "open"},
                       {"open_order_count", own.size()},
                       {"open_bill_count", openBills}});
  }
  ordered_json summaries = ordered_json::array();
  qint64 total = 0, paid = 0, pending = 0;
  QString oldestPending;
  for (const ordered_json* order : orders) {
    summaries.push_back(orderSummary(*order));
    total += orderTotal(*order);
    paid += orderPaid(*order);
    if (isWaitingAcceptance(*order)) {
      ++pending;
      const QString at = q(member(*order, "submitted_at"));
      // A text comparison, which follows time as long as the submission times share the fixed UTC
      // layout that sampleNowText() writes. An empty `oldestPending` means none was found yet, and
      // stays empty when nothing waits, which becomes null below.
      if (oldestPending.isEmpty() || at < oldestPending) oldestPending = at;
    }
  }
  out["occupancy"] = "occupied";
  out["operational_state"] = s(operationalState(orders));
  out["pending_acceptance_count"] = pending;
  out["oldest_pending_at"] =
      oldestPending.isEmpty() ? ordered_json() : ordered_json(s(oldestPending));
  out["current_session"] = {{"id", sessionId},
                            {"status", "open"},
                            {"guest_count", member(*session, "guest_count")},
                            {"opened_at", member(*session, "opened_at")},
                            {"parties", parties}};
  out["active_order_summaries"] = summaries;
  // `total` and `paid` were summed with orderTotal() and orderPaid(), so what is due here equals
  // the sum of orderDue() over the same orders.
  out["billing_summary"] = {{"total_minor", total},
                            {"paid_minor", paid},
                            {"due_minor", total - paid},
                            {"currency", "EUR"}};
  return out;
}

// Searches closed sessions and closed parties as well, so that the close route can tell an already
// closed party from an unknown one. `sessionOut` is written only when a party is found; otherwise
// it keeps the caller's value and the result is null.
ordered_json* partyOf(State& state, qint64 partyId, ordered_json** sessionOut) {
  for (auto& [id, session] : state.tableSessions) {
    for (auto& party : session["parties"]) {
      if (n(member(party, "id")) != partyId) continue;
      *sessionOut = &session;
      return &party;
    }
  }
  return nullptr;
}

// Stores a session with one open party and returns its id. An entry already under that id is
// replaced. The party's empty `block_reason` means that closing it is not refused by a script;
// setTablePartyBlockReason() fills it.
qint64 openSession(State& state, qint64 sessionId, qint64 partyId, qint64 tableId, qint64 guests,
                   const QString& openedAt) {
  state.tableSessions[sessionId] = {
      {"id", sessionId},
      {"table_id", tableId},
      {"guest_count", guests},
      {"opened_at", s(openedAt)},
      {"status", "open"},
      {"parties",
       ordered_json::array({{{"id", partyId}, {"status", "open"}, {"block_reason", ""}}})}};
  return sessionId;
}

// --- The sample restaurant

ordered_json specOption(qint64 id, ordered_json name, qint64 delta, bool isDefault = false) {
  return {{"spec_option_id", id},
          {"name", std::move(name)},
          {"price_delta_minor", delta},
          {"is_default", isDefault},
          {"max_quantity", 0}};
}

ordered_json specGroup(qint64 id, ordered_json name, const char* type, bool required, qint64 min,
                       qint64 max, ordered_json options) {
  return {{"spec_group_id", id},          {"name", std::move(name)}, {"selection_type", type},
          {"is_required", required},      {"min_select", min},       {"max_select", max},
          {"options", std::move(options)}};
}

// `component` is the id of the menu item the choice stands for; the order code looks that item up
// for the child line's name. `delta` is the surcharge over the combo's price, so a choice that
// costs nothing extra has 0.
ordered_json comboOption(qint64 id, qint64 component, ordered_json name, qint64 delta,
                         bool isDefault = false) {
  return {{"combo_option_id", id},   {"component_menu_item_id", component},
          {"name", std::move(name)}, {"price_delta_minor", delta},
          {"quantity", "1"},         {"is_default", isDefault}};
}

// One code serves as both the search code and the production name. Spec groups, combo groups and
// sold-out details are added by the caller where an item has them.
ordered_json menuItem(qint64 id, ordered_json name, qint64 price, const char* code) {
  return {{"menu_item_id", id},   {"name", std::move(name)}, {"unit_price_minor", price},
          {"search_code", code},  {"production_name", code}, {"currency", "EUR"},
          {"is_sold_out", false}, {"is_orderable", true}};
}

// Ids here are referred to from elsewhere: the combo options name menu items 11, 12, 14 and 16,
// and sampleUnpaidOrder() uses spec group 21 with option 31 and combo options 411 and 422.
// Changing one means changing its users, or orders and menus stop matching.
ordered_json sampleMenus() {
  const ordered_json doneness =
      specGroup(21, names("Doneness", "Punto", "熟度"), "single", true, 1, 1,
                {specOption(31, names("Medium", "Al punto", "五分熟"), 0, true),
                 specOption(32, names("Well done", "Muy hecho", "全熟"), 0)});
  const ordered_json extras =
      specGroup(22, names("Extras", "Extras", "加料"), "multiple", false, 0, 2,
                {specOption(33, names("Cheese", "Queso", "芝士"), 80),
                 specOption(34, names("Bacon", "Bacon", "培根"), 120)});
  ordered_json sauces = specGroup(23, names("Sauces", "Salsas", "酱料"), "quantity", false, 0, 0,
                                  {specOption(35, names("Ketchup", "Kétchup", "番茄酱"), 0),
                                   specOption(36, names("Aioli", "Alioli", "蒜泥蛋黄酱"), 30)});
  // Three sauces at most across the group, while its `max_select` stays 0. localized() removes
  // this key unless the terminal listed the feature in its request header.
  sauces["max_total_quantity"] = 3;
  const ordered_json sugar =
      specGroup(24, names("Sugar", "Azúcar", "甜度"), "single", false, 0, 1,
                {specOption(37, names("No sugar", "Sin azúcar", "无糖"), 0, true),
                 specOption(38, names("Half sugar", "Poco azúcar", "半糖"), 0)});

  ordered_json espresso = menuItem(11, names("Espresso", "Café solo", "浓缩咖啡"), 180, "ESP");
  ordered_json tea = menuItem(14, names("Lemon tea", "Té con limón", "柠檬茶"), 250, "TEA");
  tea["spec_groups"] = {sugar};
  ordered_json burger = menuItem(12, names("Burger", "Hamburguesa", "汉堡"), 1250, "BRG");
  burger["spec_groups"] = {doneness, extras};
  ordered_json fries = menuItem(15, names("Fries", "Patatas fritas", "薯条"), 350, "FRI");
  fries["spec_groups"] = {sauces};
  ordered_json pasta = menuItem(16, names("Pasta", "Pasta", "意面"), 1100, "PAS");
  ordered_json rice = menuItem(17, names("Seafood rice", "Arroz marinero", "海鲜饭"), 1450, "ARR");
  rice["is_sold_out"] = true;
  rice["sold_out_mode"] = "manual";
  ordered_json combo = menuItem(13, names("Lunch combo", "Menú del día", "午市套餐"), 1500, "MEN");
  // Both groups require exactly one choice and have a default. With the default burger and
  // espresso the combo costs 1500; taking the lemon tea adds its 50 and makes 1550.
  combo["combo_groups"] = {
      {{"combo_group_id", 41},
       {"name", names("Main", "Principal", "主食")},
       {"selection_type", "single"},
       {"is_required", true},
       {"min_select", 1},
       {"max_select", 1},
       {"options",
        {comboOption(411, 12, names("Burger", "Hamburguesa", "汉堡"), 0, true),
         comboOption(412, 16, names("Pasta", "Pasta", "意面"), 0)}}},
      {{"combo_group_id", 42},
       {"name", names("Drink", "Bebida", "饮品")},
       {"selection_type", "single"},
       {"is_required", true},
       {"min_select", 1},
       {"max_select", 1},
       {"options",
        {comboOption(421, 11, names("Espresso", "Café solo", "浓缩咖啡"), 0, true),
         comboOption(422, 14, names("Lemon tea", "Té con limón", "柠檬茶"), 50)}}}};

  ordered_json allDay{
      {"menu_id", 1},
      {"name", names("All day", "Todo el día", "全天菜单")},
      {"menu_kind", "primary"},
      {"is_default", true},
      {"is_available_now", true},
      {"sort_order", 1},
      {"categories",
       {{{"category_id", 1},
         {"name", names("Drinks", "Bebidas", "饮品")},
         {"items", {espresso, tea}}},
        {{"category_id", 2},
         {"name", names("Food", "Comida", "主食")},
         {"items", {burger, fries, pasta, rice}}},
        {{"category_id", 3}, {"name", names("Combos", "Menús", "套餐")}, {"items", {combo}}}}}};
  // The one sample menu with limits: it is listed for a dine-in request that names the terrace
  // area, and left out for takeaway, for another area and for a request without an area.
  ordered_json terrace{{"menu_id", 2},
                       {"name", names("Terrace bar", "Barra de terraza", "露台酒吧")},
                       {"menu_kind", "addon"},
                       {"is_default", false},
                       {"is_available_now", true},
                       {"sort_order", 2},
                       {"area_ids", {PosServiceDouble::kTerraceAreaId}},
                       {"order_types", {"dine_in"}},
                       {"categories",
                        {{{"category_id", 4},
                          {"name", names("Cocktails", "Cócteles", "鸡尾酒")},
                          {"items",
                           {menuItem(21, names("Sangria", "Sangría", "桑格利亚"), 650, "SAN"),
                            menuItem(22, names("Mojito", "Mojito", "莫吉托"), 700, "MOJ")}}}}}};
  return {allDay, terrace};
}

// Six hall tables, T1 to T6 with ids 1 to 6, of which the first two seat two and the rest four,
// and three terrace tables, P1 to P3 with ids 11 to 13, seating six.
ordered_json sampleTables() {
  ordered_json tables = ordered_json::array();
  const auto add = [&](qint64 id, const char* code, qint64 area, const char* areaName,
                       qint64 capacity) {
    tables.push_back({{"id", id},
                      {"name", code},
                      {"table_code", code},
                      {"area_id", area},
                      {"area_name", areaName},
                      {"capacity", capacity}});
  };
  // The text behind c_str() is a temporary that lives until the end of this call. That is enough,
  // because `add` copies it into the JSON before it returns.
  for (qint64 id = 1; id <= 6; ++id)
    add(id, ("T" + std::to_string(id)).c_str(), PosServiceDouble::kHallAreaId, "Hall",
        id <= 2 ? 2 : 4);
  for (qint64 id = 11; id <= 13; ++id)
    add(id, ("P" + std::to_string(id - 10)).c_str(), PosServiceDouble::kTerraceAreaId, "Terrace",
        6);
  return tables;
}

// Parent 0 marks a line of its own; another value is the id of the combo line this part belongs
// to. The total is quantity times price without options, and the menu id is fixed at 1, so
// addOrderItemsFromMenu() overwrites both for posted lines.
ordered_json orderItem(qint64 id, qint64 parent, qint64 quantity, const char* name, qint64 price,
                       qint64 category, qint64 menuItem) {
  return {{"id", id},
          {"status", "active"},
          {"parent_order_item_id", parent},
          {"quantity", quantity},
          {"name", name},
          {"unit_price_minor", price},
          {"menu_id", 1},
          {"category_id", category},
          {"menu_item_id", menuItem},
          {"total_minor", quantity * price}};
}

// Table 3: two burgers, a lunch combo of a burger and a lemon tea, a voided espresso and a
// service charge; nothing paid yet, the kitchen preparing.
ordered_json sampleUnpaidOrder(const QString& submittedAt) {
  // Line ids are local to the sample: burgers 1, combo 2, its parts 3 and 4, voided espresso 5.
  // The parts point at their combo through the parent id 2, so the two have to change together.
  ordered_json burgers = orderItem(1, 0, 2, "Burger", 1250, 2, 12);
  burgers["options_text"] = "Medium";
  burgers["note"] = " no onion ";
  burgers["options"] = {{{"spec_group_id", 21},
                         {"spec_option_id", 31},
                         {"option_name", "Medium"},
                         {"price_delta_minor", 0},
                         {"quantity", 1}}};
  // The main part costs 0 because the combo line already carries the 1500. A part's price is just
  // the surcharge of the chosen option, as for the tea below with 50.
  ordered_json main = orderItem(3, 2, 1, "Burger", 0, 2, 12);
  main["combo_group_id"] = 41;
  main["combo_option_id"] = 411;
  main["combo_group_name"] = "Main";
  main["combo_selection_quantity"] = 1;
  ordered_json drink = orderItem(4, 2, 1, "Lemon tea", 50, 1, 14);
  drink["combo_group_id"] = 42;
  drink["combo_option_id"] = 422;
  drink["combo_group_name"] = "Drink";
  drink["combo_selection_quantity"] = 1;
  // Kept on the order but not in its total or its item count, so the sample exercises the code
  // that passes over voided lines.
  ordered_json voided = orderItem(5, 0, 1, "Espresso", 180, 1, 11);
  voided["status"] = "voided";
  // The total is 2 x 1250 for the burgers, 1500 for the combo, 0 and 50 for its parts and 200
  // service charge: 4250, without the voided 180. posDoublePricedTotal() reaches the same figure,
  // so a later adjustment starts from a matching total. The open bill has to carry it too.
  return {{"id", PosServiceDouble::kUnpaidOrderId},
          {"order_no", "A9001"},
          {"display_number_text", "D-031"},
          {"status", "accepted"},
          {"payment_status", "unpaid"},
          {"order_type", "dine_in"},
          {"table_id", PosServiceDouble::kUnpaidTableId},
          {"table_code", "T3"},
          {"table_session_id", PosServiceDouble::kUnpaidSessionId},
          {"table_session_party_id", PosServiceDouble::kUnpaidPartyId},
          {"currency", "EUR"},
          {"total_minor", 4250},
          {"tax_price_mode", "inclusive"},
          {"tax_minor", 386},
          {"tax_disclaimer", ""},
          {"effective_kds_required", true},
          {"effective_kds_pending", true},
          {"kds_status", "preparing"},
          {"acceptance_mode", "manual"},
          {"checkout_mode", "postpaid"},
          {"submitted_at", s(submittedAt)},
          {"items", {burgers, orderItem(2, 0, 1, "Lunch combo", 1500, 3, 13), main, drink, voided}},
          {"bill_facts",
           {{{"id", 8001},
             {"status", "open"},
             {"total_minor", 4250},
             {"paid_minor", 0},
             {"split_mode", ""}}}},
          {"payment_facts", ordered_json::array()},
          {"price_lines",
           {{{"line_type", "service_charge"}, {"label", "Service"}, {"amount_minor", 200}}}},
          {"adjustments", ordered_json::array()}};
}

// Table 4: two espressos, paid, the kitchen not done yet.
ordered_json samplePaidOrder(const QString& submittedAt) {
  // Two espressos at 180 make 360, and the one bill is paid with 360, so nothing is due. Because
  // the kitchen is still pending, the table shows "awaiting_output" and not "ready_to_close".
  return {{"id", PosServiceDouble::kPaidOrderId},
          {"order_no", "A9002"},
          {"status", "accepted"},
          {"payment_status", "paid"},
          {"order_type", "dine_in"},
          {"table_id", PosServiceDouble::kPaidTableId},
          {"table_code", "T4"},
          {"table_session_id", PosServiceDouble::kPaidSessionId},
          {"table_session_party_id", PosServiceDouble::kPaidPartyId},
          {"currency", "EUR"},
          {"total_minor", 360},
          {"effective_kds_required", true},
          {"effective_kds_pending", true},
          {"kds_status", "queued"},
          {"acceptance_mode", "auto_paid"},
          {"checkout_mode", "prepaid"},
          {"submitted_at", s(submittedAt)},
          {"items", {orderItem(1, 0, 2, "Espresso", 180, 1, 11)}},
          {"bill_facts",
           {{{"id", 8002},
             {"status", "paid"},
             {"total_minor", 360},
             {"paid_minor", 360},
             {"split_mode", ""}}}},
          {"payment_facts", {{{"status", "succeeded"}, {"refund_count", 0}}}},
          {"price_lines", ordered_json::array()},
          {"adjustments", ordered_json::array()}};
}

// Builds item number `index` from the number alone, so the same count gives the same menu each
// time. Every third item has spec groups and every fiftieth has combo groups; index 0 and index
// 150 have both.
ordered_json generatedItem(int index) {
  const std::string label = "Dish " + std::to_string(index);
  // The price runs from 500 to 2499 and then repeats: index 1999 costs 2499 and index 2000 costs
  // 500 again.
  ordered_json item = menuItem(100000 + index, names(label.c_str(), label.c_str(), label.c_str()),
                               500 + index % 2000, ("D" + std::to_string(index)).c_str());
  const std::string image = "https://cdn.quorvane.example/media/" + std::to_string(index);
  item["images"] = {{{"thumbnail_url", image + "/thumb.webp"},
                     {"urls", {{"thumb_320_square", image + "/320.webp"}}}}};
  item["tags"] = {{{"name", "House"}, {"color", "#C0392B"}, {"icon_key", "star"}}};
  item["allergens"] = {
      {{"name", "Gluten"}, {"presence_type", "contains"}, {"allergen_code", "gluten"}}};
  if (index % 3 == 0) {
    ordered_json sizes = ordered_json::array(), toppings = ordered_json::array();
    // Ten option ids are reserved for each index: sizes take the offsets 0 to 2 and toppings 5 to
    // 8. Item 3 thus has sizes 30 to 32 and toppings 35 to 38, with no overlap with item 6.
    for (int o = 0; o < 3; ++o)
      sizes.push_back(specOption(index * 10 + o, names("Size", "Size", "Size"), o * 50, o == 0));
    for (int o = 0; o < 4; ++o)
      toppings.push_back(
          specOption(index * 10 + 5 + o, names("Topping", "Topping", "Topping"), 80));
    item["spec_groups"] = {
        specGroup(index * 2, names("Size", "Size", "Size"), "single", true, 1, 1, sizes),
        specGroup(index * 2 + 1, names("Extras", "Extras", "Extras"), "multiple", false, 0, 3,
                  toppings)};
  }
  if (index % 50 == 0) {
    ordered_json groups = ordered_json::array();
    for (int g = 0; g < 2; ++g) {
      ordered_json options = ordered_json::array();
      // The choices stand for the three items that follow this one: item 50 offers items 51, 52
      // and 53, that is ids 100051 to 100053. Near the end of a menu some of these ids may have no
      // entry. The id offsets 0 to 5 keep the options of both groups apart.
      for (int o = 0; o < 3; ++o)
        options.push_back(comboOption(index * 10 + g * 3 + o, 100000 + index + o + 1,
                                      names("Part", "Part", "Part"), o * 100, o == 0));
      groups.push_back({{"combo_group_id", index * 2 + g},
                        {"name", names("Choice", "Choice", "Choice")},
                        {"selection_type", "single"},
                        {"is_required", true},
                        {"min_select", 1},
                        {"max_select", 1},
                        {"options", options}});
    }
    item["combo_groups"] = groups;
  }
  return item;
}

// The menu entry's name in the language `key` ("en", "es" or "zh") the order was made in.
std::string nameIn(const ordered_json& item, const char* key) {
  // Accepts a name object or a plain text. A plain text is returned whatever the key, and anything
  // else gives an empty string.
  const ordered_json& name = member(item, "name");
  const ordered_json& text = name.is_object() ? member(name, key) : name;
  return text.is_string() ? text.get<std::string>() : std::string();
}

std::string englishName(const ordered_json& item) { return nameIn(item, "en"); }

// A menu entry's name in every language the restaurant speaks, as the service gives it with an
// order's lines (keys "en", "es", "zh"); none for a name in one language.
void putNameTranslations(ordered_json& into, const char* key, const ordered_json& entry) {
  // Writes to the key with "_translations" added, so "option_name" gets "option_name_translations"
  // beside it. A name held as plain text adds no key.
  const ordered_json& name = member(entry, "name");
  if (isNames(name)) into[std::string(key) + "_translations"] = name;
}

// The options of a line as one text, ", " between them, in the language `key`.
std::string optionsTextIn(const std::vector<const ordered_json*>& options, const char* key) {
  // Cheese and bacon become "Cheese, Bacon" in "en" and "Queso, Bacon" in "es", in the order in
  // which the options were posted.
  std::string text;
  for (const ordered_json* option : options)
    text += (text.empty() ? "" : ", ") + nameIn(*option, key);
  return text;
}

// Adds the posted lines to `order` as the service prices them: names (in the order's language)
// and prices from the menu, options priced, combo choices as child items; the text of the first
// refusal, if any.
QString addOrderItemsFromMenu(State& state, ordered_json& order, const ordered_json& items) {
  // The language is looked up by the order's id, so a new order's key has to be stored before this
  // call. An order without one, such as a seeded order, gets English names. The function changes
  // `order` as it goes and may stop halfway, so callers pass an order they can throw away on a
  // refusal.
  const auto language = state.orderNamesKeys.find(n(member(order, "id")));
  const char* key = language != state.orderNamesKeys.end() ? language->second : "en";
  const auto named = [key](const ordered_json& item) { return nameIn(item, key); };
  ordered_json& lines = order["items"];
  // Starts from what the order already costs, so items added to an order of 4250 raise that
  // figure. A new order has no total yet and starts from 0.
  qint64 total = n(member(order, "total_minor"));
  for (const auto& posted : items) {
    const qint64 menuItemId = n(member(posted, "menu_item_id"));
    // Pricing uses the menu and takes only ids and quantities from the posted line; prices a
    // client sends are not read. An item missing from the menus, or a quantity below 1, refuses
    // the request.
    const State::PricedLine price = state.priced(posted);
    if (!price.entry || price.quantity < 1)
      return QStringLiteral("Unknown menu item %1.").arg(menuItemId);
    // Looks at the changes kept by setAvailability(). An item whose availability was not changed
    // has no entry here and passes.
    const auto availability = state.menuAvailability.find(menuItemId);
    if (availability != state.menuAvailability.end() &&
        member(availability->second, "is_sold_out") == true)
      return QStringLiteral("Menu item %1 is sold out.").arg(menuItemId);
    const qint64 parentId = state.newId();
    ordered_json line = orderItem(parentId, 0, price.quantity, named(*price.entry).c_str(),
                                  price.unitMinor, n(member(posted, "category_id")), menuItemId);
    line["menu_id"] = member(posted, "menu_id");
    putNameTranslations(line, "name", *price.entry);
    if (!price.options.empty()) {
      // Option names in the order's language, as its lines are, and in every other.
      ordered_json options = price.options;
      // These pointers lead into the menu entry, not into the copied options, so they remain good
      // when `options` is moved into the line below. They keep the posted order for the joined
      // text.
      std::vector<const ordered_json*> chosen;
      for (auto& option : options)
        for (const auto& group : member(*price.entry, "spec_groups"))
          for (const auto& known : member(group, "options"))
            if (member(known, "spec_option_id") == member(option, "spec_option_id")) {
              option["option_name"] = named(known);
              putNameTranslations(option, "option_name", known);
              chosen.push_back(&known);
            }
      line["options"] = std::move(options);
      if (!chosen.empty()) {
        line["options_text"] = optionsTextIn(chosen, key);
        // The first chosen option decides whether the joined text is also given in the three
        // languages: options with plain names have no translations to join.
        if (isNames(member(*chosen.front(), "name")))
          line["options_text_translations"] = {{"en", optionsTextIn(chosen, "en")},
                                               {"es", optionsTextIn(chosen, "es")},
                                               {"zh", optionsTextIn(chosen, "zh")}};
      }
    }
    if (member(posted, "note").is_string()) line["note"] = member(posted, "note");
    // The line's own total leaves out combo surcharges. Those are on the child lines and are added
    // to the order one by one below, so each amount is counted once.
    line["total_minor"] = price.ownTotalMinor();
    total += price.ownTotalMinor();
    lines.push_back(std::move(line));
    for (const State::PricedPart& part : price.parts) {
      const qint64 component = n(member(*part.option, "component_menu_item_id"));
      const ordered_json* entry = state.menuEntry(component);
      // Quantities multiply: two combos with three of a part each give a child line of 6. A part
      // whose menu item has no entry is kept with an empty name and without name translations, and
      // its surcharge still counts.
      ordered_json child =
          orderItem(state.newId(), parentId, price.quantity * part.quantity,
                    entry ? named(*entry).c_str() : "", part.deltaMinor, 0, component);
      child["combo_group_id"] = member(*part.group, "combo_group_id");
      child["combo_option_id"] = member(*part.option, "combo_option_id");
      child["combo_group_name"] = named(*part.group);
      if (entry) putNameTranslations(child, "name", *entry);
      putNameTranslations(child, "combo_group_name", *part.group);
      // Keeps the number for one combo, not for the whole line. adjustOrderItems() needs it to
      // work out the part's quantity again after some of the combos are taken off.
      child["combo_selection_quantity"] = part.quantity;
      total += price.partTotalMinor(part);
      lines.push_back(std::move(child));
    }
  }
  // Written last because a new order has no such key yet: adding one to an ordered_json can move
  // its members and would leave `lines`, a reference to one of them, dangling.
  order["total_minor"] = total;
  return {};
}

// The availability change the service answers, after keeping it for the menu item.
ordered_json setAvailability(State& state, qint64 menuItemId, bool soldOut,
                             const ordered_json& mode) {
  // The change is kept in two places: in menuAvailability, where new order lines are checked and
  // tests read it, and in the menus that terminals fetch. The mode is kept while the item is sold
  // out; when it is available again the change holds null and the menu entry an empty text.
  ordered_json change{{"menu_item_id", menuItemId},
                      {"is_sold_out", soldOut},
                      {"sold_out_mode", soldOut ? mode : ordered_json()},
                      {"sold_out_until", ordered_json()}};
  state.menuAvailability[menuItemId] = change;
  for (auto& menu : state.menus)
    for (auto& category : menu["categories"])
      for (auto& item : category["items"]) {
        // The loops go on after a match because the same item may be listed in several categories
        // or menus, and each listing has to show the new state.
        if (member(item, "menu_item_id") != menuItemId) continue;
        item["is_sold_out"] = soldOut;
        item["sold_out_mode"] = soldOut ? mode : ordered_json("");
      }
  return change;
}

// What one unit of an order item costs with its options.
qint64 unitWithOptions(const ordered_json& item) {
  // A burger at 1250 with two portions of cheese at 80 costs 1250 + 160 = 1410. The result is for
  // one unit; the caller multiplies by the quantity.
  qint64 unit = n(member(item, "unit_price_minor"));
  for (const auto& option : member(item, "options"))
    unit += n(member(option, "price_delta_minor")) * n(member(option, "quantity"), 1);
  return unit;
}

// Reduces or voids lines of an order; each voided quantity queues a void ticket for the
// kitchen printer, and a line marked sold out changes its menu item's availability.
Answer adjustOrderItems(Ctx& c, ordered_json* order) {
  if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
  const auto& items = member(c.body, "items");
  if (!items.is_array() || items.empty())
    return error(422, "ITEMS_REQUIRED", "Choose an item to adjust.");
  // The lines are changed on this copy, which replaces the stored order only after the last
  // request passed. A refusal on a later line therefore leaves the order's lines and total as they
  // were.
  ordered_json adjusted = *order;
  ordered_json changes = ordered_json::array();
  std::vector<std::string> voided;
  for (const auto& request : items) {
    // The search runs over the changed copy, so requests for the same line build on each other:
    // with a quantity of 2, a first request for 1 leaves 1 and a second one voids the line. After
    // that the line is no longer active and a third request is refused.
    ordered_json* line = nullptr;
    for (auto& candidate : adjusted["items"])
      if (member(candidate, "id") == member(request, "order_item_id") &&
          member(candidate, "status") == "active")
        line = &candidate;
    if (!line) return error(422, "ORDER_ITEM_NOT_FOUND", "The line is not on the order.");
    // The number of units to take off, as a positive figure. Zero, a negative figure or more than
    // the line has is refused.
    const qint64 delta = n(member(request, "quantity_delta"));
    const qint64 quantity = n((*line)["quantity"]);
    if (delta < 1 || delta > quantity)
      return error(422, "ADJUSTMENT_QUANTITY_INVALID", "The quantity cannot be taken off.");
    // A line is voided when the request says so or when nothing would be left. Taking 1 off 3
    // leaves 2 and keeps the line active; taking 3 off 3 voids it even without "void_item".
    const bool voidAll = member(request, "action_type") == "void_item" || delta == quantity;
    const qint64 left = voidAll ? 0 : quantity - delta;
    // A combo's parts go with it.
    for (auto& part : adjusted["items"]) {
      if (&part != line && member(part, "parent_order_item_id") != member(*line, "id")) continue;
      // The line itself counts once, and a part as often as one combo contains it. With 2 combos
      // left and 3 of a part in each, the part's quantity becomes 6.
      const qint64 each = &part == line ? 1 : n(member(part, "combo_selection_quantity"), 1);
      if (voidAll)
        part["status"] = "voided";
      else
        part["quantity"] = left * each;
      // Worked out afresh from the unit price and the options instead of subtracting. For a voided
      // line `left` is 0, so its total becomes 0 as well.
      part["total_minor"] = unitWithOptions(part) * left * each;
    }
    voided.push_back(std::to_string(delta) + " x " + q((*line)["name"]).toStdString());
    if (member(request, "mark_menu_item_sold_out") == true) {
      const ordered_json& mode = member(request, "sold_out_mode");
      changes.push_back(setAvailability(c.state, n((*line)["menu_item_id"]), true,
                                        mode.is_string() ? mode : ordered_json("manual")));
    }
  }
  // The order's benefits and charges still apply to what is left.
  adjusted["total_minor"] = posDoublePricedTotal(adjusted);
  *order = adjusted;
  // This works from the state and an order id, so the adjusted order has to be stored first;
  // otherwise the open bills would be priced from the old lines.
  posDoubleRepriceOpenBills(c.state, n(member(*order, "id")));
  ordered_json lines = ordered_json::array();
  for (const auto& text : voided) lines.push_back("VOID " + text);
  const qint64 jobId = c.state.newId();
  // One job carries the whole request, with a text line such as "VOID 1 x Burger" for each
  // adjusted line, in the order they were asked for.
  PosDoublePrintJob job;
  job.id = jobId;
  job.status = QStringLiteral("queued");
  // The demo restaurant's kitchen prints the void ticket; elsewhere the tests' printer 11.
  const qint64 kitchen = c.state.serviceTickets.kitchenPrinterId;
  c.state.printJobs[jobId] = {
      job,
      {{"title", "Void ticket"}, {"lines", lines}, {"printer_id", kitchen > 0 ? kitchen : 11}},
      QDateTime()};
  // The availability changes are for this answer alone. They go into a copy made after the order
  // was stored, so they do not become part of it.
  ordered_json answer = adjusted;
  answer["availability_changes"] = changes;
  return ok(answer);
}
}  // namespace

qint64 posDoublePricedTotal(const ordered_json& order) {
  // An entry without a status counts as active: the sample's service charge has none. A status
  // other than "active", such as "voided" or "rejected", leaves the entry out.
  const auto active = [](const ordered_json& entry) {
    const ordered_json& status = member(entry, "status");
    return status.is_null() || status == "active";
  };
  // Adds up line totals and price lines and does not look at bills or at the order's stored total.
  // Combo parts are included as lines of their own, which is why a part's total must hold just its
  // surcharge.
  qint64 total = 0;
  for (const auto& item : member(order, "items"))
    if (active(item)) total += n(member(item, "total_minor"));
  for (const auto& line : member(order, "price_lines"))
    if (active(line)) total += n(member(line, "amount_minor"));
  return total;
}

PosServiceDouble::State::PricedLine PosServiceDouble::State::priced(
    const ordered_json& posted) const {
  // Prices one posted line from the menu without changing the state. A null `entry` in the result
  // means that the item is on no menu; the other prices are then unset, so callers test it first.
  // The entry, and the groups and options in `parts`, point into the menus and must not outlive
  // them.
  PricedLine line;
  line.entry = menuEntry(n(member(posted, "menu_item_id")));
  line.quantity = n(member(posted, "quantity"));
  if (!line.entry) return line;
  line.unitMinor = n(member(*line.entry, "unit_price_minor"));
  // Finds the option by its id in the item's own spec groups. An id that belongs to no group of
  // this item adds neither a price nor an option. Group limits such as `max_select` are not
  // applied here.
  for (const auto& option : member(posted, "options"))
    for (const auto& group : member(*line.entry, "spec_groups"))
      for (const auto& known : member(group, "options")) {
        if (member(known, "spec_option_id") != member(option, "spec_option_id")) continue;
        const qint64 quantity = n(member(option, "quantity"), 1);
        // Sums the surcharge for one unit of the item: cheese at 80 taken twice adds 160.
        line.optionsMinor += n(member(known, "price_delta_minor")) * quantity;
        line.options.push_back({{"spec_group_id", member(group, "spec_group_id")},
                                {"spec_option_id", member(known, "spec_option_id")},
                                {"option_name", englishName(known)},
                                {"price_delta_minor", member(known, "price_delta_minor")},
                                {"quantity", quantity}});
      }
  // A choice has to match on the group id and on the option id within that group. A selection that
  // matches nothing adds no part.
  for (const auto& selection : member(posted, "combo_selections"))
    for (const auto& group : member(*line.entry, "combo_groups")) {
      if (member(group, "combo_group_id") != member(selection, "combo_group_id")) continue;
      for (const auto& option : member(group, "options"))
        if (member(option, "combo_option_id") == member(selection, "combo_option_id"))
          line.parts.push_back({&group, &option, n(member(selection, "quantity"), 1),
                                n(member(option, "price_delta_minor"))});
    }
  return line;
}

// Fills the state with the sample tables, menus, three open sessions and two orders. Times are
// taken relative to now, so the sample looks equally recent whenever it starts, and a session
// opens at the same moment as its order was submitted.
void seedSampleRestaurant(State& state) {
  state.tables = sampleTables();
  state.menus = sampleMenus();
  const QString unpaidSince = sampleNowText(-40 * 60);
  const QString paidSince = sampleNowText(-15 * 60);
  openSession(state, PosServiceDouble::kUnpaidSessionId, PosServiceDouble::kUnpaidPartyId,
              PosServiceDouble::kUnpaidTableId, 3, unpaidSince);
  openSession(state, PosServiceDouble::kPaidSessionId, PosServiceDouble::kPaidPartyId,
              PosServiceDouble::kPaidTableId, 2, paidSince);
  // A session without orders, for the case that a table is occupied and can be closed as empty.
  // Its table shows "in_service" because there is no order to judge by.
  openSession(state, PosServiceDouble::kEmptySessionId, PosServiceDouble::kEmptySessionId + 100,
              PosServiceDouble::kEmptySessionTableId, 4, sampleNowText(-5 * 60));
  state.orders[PosServiceDouble::kUnpaidOrderId] = sampleUnpaidOrder(unpaidSince);
  state.orders[PosServiceDouble::kPaidOrderId] = samplePaidOrder(paidSince);
}

void addOrderRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  // Gives null for an unknown id; the 404 itself is sent by the handlers. The pointer leads to the
  // stored order, so writing through it changes the state at once, and a handler that may still
  // refuse has to check first or work on a copy.
  auto orderOr404 = [](Ctx& c, qint64 id) -> ordered_json* {
    auto it = c.state.orders.find(id);
    return it == c.state.orders.end() ? nullptr : &it->second;
  };
  // --- Orders
  add("GET", "/v2/pos/orders", Auth::staff, [](Ctx& c) {
    ordered_json matching = ordered_json::array();
    const QString status = c.request.queryValue("status");
    const bool pendingBatches = c.request.queryValue("pending_item_batches") == "true";
    // An order without a payment status reads as unpaid.
    const QString paymentStatus = c.request.queryValue("payment_status");
    // Finds orders with an addition that nobody has decided on yet. Once the accept or reject
    // route changes the batch's status, the order drops out of this filter.
    const auto hasPendingBatch = [](const ordered_json& order) {
      for (const auto& batch : member(order, "item_batches"))
        if (q(member(batch, "status")) == QLatin1String("submitted")) return true;
      return false;
    };
    // A missing or unreadable value converts to 0, which means that no session was asked for. The
    // filters are combined, so an order has to pass each one that was given.
    const qint64 tableSessionId = c.request.queryValue("table_session_id").toLongLong();
    for (const auto& [id, order] : c.state.orders) {
      if (!status.isEmpty() && q(order["status"]) != status) continue;
      if (tableSessionId > 0 && n(member(order, "table_session_id")) != tableSessionId) continue;
      if (pendingBatches && !hasPendingBatch(order)) continue;
      if (!paymentStatus.isEmpty() && !listedUnderPaymentStatus(order, paymentStatus)) continue;
      matching.push_back(withItemCount(order));
    }
    // Pages count from 1, and a missing, unreadable or lower number becomes 1. Without a page size
    // one page holds all matches; the lower bound of 1 keeps the size positive when nothing
    // matches.
    const int page = std::max(1, c.request.queryValue("page").toInt());
    const int pageSize = c.request.hasQuery("page_size")
                             ? std::max(1, c.request.queryValue("page_size").toInt())
                             : std::max<int>(1, matching.size());
    ordered_json items = ordered_json::array();
    // With 5 matches, page 2 and a size of 2 the loop starts at index 2 and returns the entries 2
    // and 3, while `total` stays 5. A page past the end gives an empty list. The cast makes the
    // multiplication unsigned and wide, so large page numbers do not overflow an int.
    for (size_t i = size_t(page - 1) * pageSize;
         i < matching.size() && items.size() < size_t(pageSize); ++i)
      items.push_back(matching[i]);
    return ok(
        {{"items", items}, {"page", page}, {"page_size", pageSize}, {"total", matching.size()}});
  });
  add("GET", "/v2/pos/orders/(\\d+)", Auth::staff, [orderOr404](Ctx& c) {
    auto* order = orderOr404(c, c.arg(0));
    if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    // Orders page: the next scripted reads come before the items have synced.
    if (auto it = c.state.detailReadsWithoutItems.find(c.arg(0));
        it != c.state.detailReadsWithoutItems.end() && it->second > 0) {
      // Each detail read uses up one scripted answer: with 2 set, the first two reads come without
      // items and the third with them. The list route does not touch the counter.
      --it->second;
      // The items are emptied on a copy, so the stored order keeps them for the reads that follow.
      ordered_json early = *order;
      early["items"] = ordered_json::array();
      return ok(withItemCount(early));
    }
    return ok(withItemCount(*order));
  });
  add("POST", "/v2/pos/orders", Auth::staff, [](Ctx& c) {
    const auto& items = member(c.body, "items");
    if (!items.is_array() || items.empty())
      return error(422, "ITEMS_REQUIRED", "Add at least one item.");
    const ordered_json& reason = member(c.body, "capacity_override_reason");
    const State::OrderCapacity& capacity = c.state.orderCapacity;
    // Without a threshold there is no limit. With a threshold of 2 the third order is the first to
    // be held up, since two were created by then. A non-empty text as override reason lets the
    // order through.
    if (capacity.threshold && c.state.ordersCreated >= *capacity.threshold &&
        !(reason.is_string() && !reason.get<std::string>().empty())) {
      return json(409, {{"code", "ORDER_CAPACITY_CONFIRMATION_REQUIRED"},
                        {"message", "This channel has reached its order threshold."},
                        {"details",
                         {{"can_override", capacity.canOverride},
                          {"mode", capacity.mode},
                          {"retry_at", s(sampleNowText(15 * 60))}}}});
    }
    const qint64 id = c.state.newId();
    ordered_json order{{"id", id},
                       {"order_no", "A" + std::to_string(id)},
                       {"status", "accepted"},
                       {"payment_status", "unpaid"},
                       // The demo kitchen prints its tickets; no kitchen display waits.
                       {"effective_kds_required", false},
                       {"effective_kds_pending", false},
                       {"kds_status", "not_sent"},
                       {"order_type", member(c.body, "order_type")},
                       {"order_source", "pos"},
                       {"currency", "EUR"},
                       {"submitted_at", s(sampleNowText())},
                       {"items", ordered_json::array()},
                       {"bill_facts", ordered_json::array()},
                       {"payment_facts", ordered_json::array()},
                       {"price_lines", ordered_json::array()},
                       {"adjustments", ordered_json::array()}};
    // Its lines are named in the language it was ordered in, as its menu was read.
    c.state.orderNamesKeys[id] = namesKey(q(member(c.body, "lang_code")));
    // This looks the language up by the order's id, so the key stored just above has to be there
    // first. The order is still a local value here, and a refusal leaves nothing behind in the
    // orders.
    const QString refused = addOrderItemsFromMenu(c.state, order, items);
    if (!refused.isEmpty()) {
      // The order will not exist, so its language entry is taken back as well.
      c.state.orderNamesKeys.erase(id);
      return error(422, "MENU_ITEM_NOT_FOUND", refused.toUtf8().constData());
    }
    // A dine-in order without a session opens one, with its first party, on the table.
    if (member(c.body, "order_type") == "dine_in" && member(c.body, "table_id").is_number()) {
      const qint64 tableId = n(member(c.body, "table_id"));
      // A session and party sent by the terminal are used as they are. Without a session both ids
      // are replaced by new ones, even if a party was sent, because a party exists only inside its
      // session.
      qint64 sessionId = n(member(c.body, "table_session_id"));
      qint64 partyId = n(member(c.body, "table_session_party_id"));
      if (sessionId < 1) {
        sessionId = c.state.newId();
        partyId = c.state.newId();
        openSession(c.state, sessionId, partyId, tableId, n(member(c.body, "guest_count"), 1),
                    sampleNowText());
      }
      order["table_id"] = tableId;
      // The code and name are copied onto the order, so it can be shown without the table list. If
      // the table is not in the list, the order keeps the id without a code or a name.
      for (const auto& table : c.state.tables)
        if (n(member(table, "id")) == tableId) {
          order["table_code"] = member(table, "table_code");
          order["table_name"] = member(table, "name");
        }
      order["table_session_id"] = sessionId;
      order["table_session_party_id"] = partyId;
      order["guest_count"] = member(c.body, "guest_count");
    }
    // A table pays after eating; anything else before it is made.
    order["checkout_mode"] = member(c.body, "order_type") == "dine_in" ? "postpaid" : "prepaid";
    // The member the staff attached to the ticket stays on the order.
    if (const qint64 memberId = n(member(c.body, "membership_id")); memberId > 0)
      order["member"] = posDoubleOrderMember(c.state, memberId);
    c.state.orders[id] = order;
    // Counted only here, after the refusals above, so a refused request does not bring the
    // capacity threshold closer. Orders put in by the seeding helpers are not counted either.
    ++c.state.ordersCreated;
    queueServiceKitchenTicket(c.state, order, order["items"]);
    return json(201, order);
  });
  add("POST", "/v2/pos/orders/(\\d+)/items", Auth::staff, [orderOr404](Ctx& c) {
    auto* order = orderOr404(c, c.arg(0));
    if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    // Scripted refusals are handed out in the order they were added, one for each request that
    // names a known order. They come before the body is checked, so a request with an empty list
    // uses one up too.
    if (!c.state.appendRefusals.isEmpty()) return c.state.appendRefusals.takeFirst();
    const auto& items = member(c.body, "items");
    if (!items.is_array() || items.empty())
      return error(422, "ITEMS_REQUIRED", "Add at least one item.");
    // addOrderItemsFromMenu() may stop after adding some of the lines, so it works on a copy and
    // the stored order changes only when the whole request was accepted.
    ordered_json appended = *order;
    const QString refused = addOrderItemsFromMenu(c.state, appended, items);
    if (!refused.isEmpty()) return error(422, "MENU_ITEM_NOT_FOUND", refused.toUtf8().constData());
    // New lines are put at the end, so whatever lies past the old number of lines is what was
    // added: from 5 lines to 7, the last two go to the kitchen. This must be read before the
    // stored order is overwritten, as its size would then be the new one.
    const ordered_json added(appended["items"].begin() + (*order)["items"].size(),
                             appended["items"].end());
    *order = appended;
    // The order has to be stored by now, because the repricing is given just the state and the
    // order's id.
    posDoubleRepriceOpenBills(c.state, c.arg(0));
    queueServiceKitchenTicket(c.state, *order, added);
    return ok(*order);
  });
  // --- Orders page: order decisions, fulfilment and add-on batches change the stored order; a
  // decision the order's state does not allow is a 409 with a business code.
  auto decide = [orderOr404](std::function<std::optional<Answer>(ordered_json&)> change) {
    // `change` receives the stored order itself, not a copy. A change that refuses must therefore
    // do so before it writes anything, as the completion below does.
    return [orderOr404, change](Ctx& c) {
      auto* order = orderOr404(c, c.arg(0));
      if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
      if (std::optional<Answer> refused = change(*order)) return *refused;
      return ok(*order);
    };
  };
  // Accepting and rejecting need an order that waits for acceptance; cancelling an unpaid one
  // needs nothing paid and an order not already ended. The reason is kept on the order.
  auto decideStatus = [orderOr404](const char* status, const char* reasonKey,
                                   std::function<bool(const ordered_json&)> allowed) {
    // The returned handler outlives this function, so it captures the texts' pointers and the test
    // by value. The pointers passed in are string literals, which stay valid as long as the
    // handler does.
    return [orderOr404, status, reasonKey, allowed](Ctx& c) {
      auto* order = orderOr404(c, c.arg(0));
      if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
      if (!allowed(*order))
        return error(409, "ORDER_STATUS_INVALID", "The order status does not allow this.");
      (*order)["status"] = status;
      // A reason that is missing or not a text does not stop the decision; the order then simply
      // has none.
      if (const ordered_json& reason = member(c.body, "reason"); reason.is_string())
        (*order)[reasonKey] = reason;
      return ok(*order);
    };
  };
  // Unlike isWaitingAcceptance(), this also takes "pending" and does not ask for the acceptance
  // mode. Once the order is accepted or rejected it no longer passes, so the same decision sent
  // twice is a 409 the second time.
  const auto awaitingAcceptance = [](const ordered_json& order) {
    const QString status = q(member(order, "status"));
    return status == QLatin1String("submitted") || status == QLatin1String("pending");
  };
  // An order without a payment status counts as unpaid. A partly paid one cannot be cancelled
  // here, nor one that is already cancelled, rejected or completed.
  const auto cancellable = [](const ordered_json& order) {
    const QString status = q(member(order, "status"));
    const QString paid = q(member(order, "payment_status"));
    return (paid.isEmpty() || paid == QLatin1String("unpaid")) &&
           !QStringList{"cancelled", "rejected", "completed"}.contains(status);
  };
  add("POST", "/v2/pos/orders/(\\d+)/accept", Auth::staff,
      decideStatus("accepted", "accept_reason", awaitingAcceptance));
  add("POST", "/v2/pos/orders/(\\d+)/reject", Auth::staff,
      decideStatus("rejected", "reject_reason", awaitingAcceptance));
  const auto statusOf = [](const ordered_json& order) { return q(member(order, "status")); };
  add("POST", "/v2/pos/orders/(\\d+)/complete", Auth::staff,
      decide([statusOf](ordered_json& order) -> std::optional<Answer> {
        // A "submitted" order must be accepted before it can be completed, and completing an order
        // a second time is refused with the same 409.
        const QString status = statusOf(order);
        if (status != QLatin1String("accepted") && status != QLatin1String("preparing") &&
            status != QLatin1String("ready") && status != QLatin1String("served"))
          return error(409, "ORDER_NOT_READY_FOR_COMPLETION", "The order cannot be completed.");
        order["status"] = "completed";
        // A completed order has no next step to offer. Erasing a key that is not there does
        // nothing, so orders without an action need no test.
        order.erase("fulfillment_action");
        return std::nullopt;
      }));
  add("POST", "/v2/pos/orders/(\\d+)/cancel-unpaid", Auth::staff,
      decideStatus("cancelled", "cancel_reason", cancellable));
  // The batch number is matched as the one path segment it arrived in.
  add("POST", "/v2/pos/orders/(\\d+)/item-batches/([^/]+)/(accept|reject)", Auth::staff,
      [orderOr404](Ctx& c) {
        auto* order = orderOr404(c, c.arg(0));
        if (!order) return error(404, "ORDER_NOT_FOUND", "Order not found.");
        // Kept as text because batch numbers are names such as "B2"; the first capture is the
        // numeric order id and the third the decision.
        const QString batchNo = c.args.value(1);
        const bool accept = c.args.value(2) == QLatin1String("accept");
        ordered_json* batch = nullptr;
        // The key is tested before operator[] is used, because on a changeable object operator[]
        // would add a missing key with a null value to the stored order.
        if (order->contains("item_batches") && (*order)["item_batches"].is_array()) {
          for (auto& candidate : (*order)["item_batches"])
            if (q(member(candidate, "batch_no")) == batchNo) batch = &candidate;
        }
        if (!batch) return error(404, "ITEM_BATCH_NOT_FOUND", "Item batch not found.");
        // A batch is decided once. Accepting after rejecting, or the reverse, is a 409 and leaves
        // the lines as they are.
        if (q(member(*batch, "status")) != QLatin1String("submitted"))
          return error(409, "ITEM_BATCH_NOT_PENDING", "The addition was already decided.");
        (*batch)["status"] = accept ? "accepted" : "rejected";
        if (order->contains("items") && (*order)["items"].is_array()) {
          // Lines follow their batch through `add_batch_no`. In the delivery sample the churros
          // and their dip both carry "B2", so accepting the batch makes the two of them active and
          // rejecting it marks both rejected.
          for (auto& item : (*order)["items"])
            if (q(member(item, "add_batch_no")) == batchNo)
              item["status"] = accept ? "active" : "rejected";
        }
        return ok({{"order_id", c.arg(0)},
                   {"batch_id", s(batchNo)},
                   {"status", accept ? "accepted" : "rejected"}});
      });
  // A copy of each receipt the order was given; none when it has had none.
  add("POST", "/v2/pos/orders/(\\d+)/receipt-reprints", Auth::staff, [orderOr404](Ctx& c) {
    if (!orderOr404(c, c.arg(0))) return error(404, "ORDER_NOT_FOUND", "Order not found.");
    return ok(
        {{"order_id", c.arg(0)}, {"jobs_queued", queueServiceReceiptCopies(c.state, c.arg(0))}});
  });
  // --- End of orders page
  add("POST", "/v2/pos/orders/(\\d+)/item-adjustments", Auth::staff,
      [orderOr404](Ctx& c) { return adjustOrderItems(c, orderOr404(c, c.arg(0))); });
  // One print job queued per request, unless a test set another count (or none at all).
  add("POST", "/v2/pos/orders/(\\d+)/(confirmation-prints|payment-confirmation-print)", Auth::staff,
      [](Ctx& c) {
        ordered_json answer{{"order_id", c.arg(0)}};
        // Leaving the key out and sending 0 are different answers: an unset optional gives no
        // `jobs_queued` at all, while a scripted 0 reports that nothing was queued.
        if (c.state.confirmationPrintJobs) answer["jobs_queued"] = *c.state.confirmationPrintJobs;
        return ok(answer);
      });
  add("PUT", "/v2/pos/menu-items/(\\d+)/availability", Auth::staff, [](Ctx& c) {
    if (c.state.itemName(c.arg(0)).empty())
      return error(404, "MENU_ITEM_NOT_FOUND", "Menu item not found.");
    const ordered_json& soldOut = member(c.body, "is_sold_out");
    // Only a JSON true or false is accepted; the text "true" or the number 1 is a 422. The test
    // also guards the get<bool>() below, which throws for another type.
    if (!soldOut.is_boolean()) return error(422, "VALIDATION_ERROR", "is_sold_out is required.");
    return ok(setAvailability(c.state, c.arg(0), soldOut.get<bool>(), ordered_json()));
  });
  // --- Tables and their sessions
  add("GET", "/v2/pos/restaurants/(\\d+)/tables", Auth::staff, [](Ctx& c) {
    if (c.arg(0) != restaurantOf(c.state, c.terminalId))
      return error(404, "RESTAURANT_NOT_FOUND", "Restaurant not found.");
    ordered_json items = ordered_json::array();
    // Occupancy, sums and parties are worked out during this read, so it reflects whatever the
    // other routes and the test helpers changed before it.
    for (const auto& entry : c.state.tables) items.push_back(tableEntry(c.state, entry));
    return ok({{"items", items}});
  });
  add("POST", "/v2/pos/table-sessions/(\\d+)/move-table", Auth::staff, [](Ctx& c) {
    auto session = c.state.tableSessions.find(c.arg(0));
    if (session == c.state.tableSessions.end() ||
        q(member(session->second, "status")) != QLatin1String("open"))
      return error(404, "TABLE_SESSION_NOT_FOUND", "Table session not found.");
    // A table id sent as text or as 4.0 is refused here, so the comparison with the table list
    // below is between whole numbers.
    const ordered_json& target = member(c.body, "target_table_id");
    if (!target.is_number_integer())
      return error(422, "VALIDATION_ERROR", "target_table_id must be an integer.");
    const auto table = std::find_if(c.state.tables.begin(), c.state.tables.end(),
                                    [&](const ordered_json& t) { return t["id"] == target; });
    if (table == c.state.tables.end()) return error(404, "TABLE_NOT_FOUND", "Table not found.");
    // Read before the session is changed, since the answer reports where the party came from.
    const qint64 from = n(session->second["table_id"]);
    // This comes before the occupancy test: the session itself keeps its table occupied, so moving
    // to the same table would otherwise be reported as a conflict with another session.
    if (n(target) == from) return error(422, "VALIDATION_ERROR", "The session is at that table.");
    if (openSessionOf(c.state, n(target)))
      return error(409, "TABLE_OCCUPIED", "The target table has an open session.");
    session->second["table_id"] = target;
    // Takes in the session's completed and cancelled orders as well, so the whole session moves to
    // the new table and none of its orders still names the old one.
    for (auto& [id, order] : c.state.orders) {
      if (n(member(order, "table_session_id")) != c.arg(0)) continue;
      order["table_id"] = target;
      order["table_code"] = member(*table, "table_code");
    }
    return ok({{"table_session_id", c.arg(0)},
               {"from_table_id", from},
               {"table_id", target},
               {"status", "open"}});
  });
  add("POST", "/v2/pos/table-sessions/(\\d+)/close-empty", Auth::staff, [](Ctx& c) {
    auto session = c.state.tableSessions.find(c.arg(0));
    if (session == c.state.tableSessions.end() ||
        q(member(session->second, "status")) != QLatin1String("open"))
      return error(404, "TABLE_SESSION_NOT_FOUND", "Table session not found.");
    // Only active orders count. A session whose orders were all completed, cancelled or rejected
    // passes as empty and can be closed.
    if (!sessionOrders(c.state, c.arg(0)).isEmpty())
      return error(409, "CONFLICT", "The table session still has orders.");
    session->second["status"] = "closed";
    return ok({{"id", c.arg(0)}, {"status", "closed"}});
  });
  add("POST", "/v2/pos/table-parties/(\\d+)/complete-and-close", Auth::staff, [](Ctx& c) {
    const QString trigger = q(member(c.body, "trigger"));
    if (trigger != QLatin1String("staff_confirmed") &&
        trigger != QLatin1String("postpaid_checkout"))
      return error(422, "VALIDATION_ERROR", "Unknown trigger.");
    ordered_json* session = nullptr;
    // The search includes closed parties, so a repeated close gets "already_closed" further down,
    // and only an id that was not used gets the 404.
    ordered_json* party = partyOf(c.state, c.arg(0), &session);
    if (!party) return error(404, "TABLE_PARTY_NOT_FOUND", "Table party not found.");
    // A blocked close is a normal answer with an outcome and a reason, not an error status, so a
    // terminal has to read `outcome` to know whether the party was closed.
    const auto refused = [](const QString& reason) {
      return ok({{"outcome", "blocked"}, {"party_closed", false}, {"block_reason", s(reason)}});
    };
    if (q(member(*party, "status")) != QLatin1String("open"))
      return ok(
          {{"outcome", "already_closed"}, {"party_closed", false}, {"block_reason", nullptr}});
    // A reason set by a test wins over the payment check, so a test can see a given block reason
    // even for a party that owes nothing.
    const QString scripted = q(member(*party, "block_reason"));
    if (!scripted.isEmpty()) return refused(scripted);
    const qint64 sessionId = n((*session)["id"]);
    const QList<const ordered_json*> own = sessionOrders(c.state, sessionId, c.arg(0));
    // One unpaid order blocks the whole party. Nothing was changed up to this point, so a blocked
    // party keeps its orders and its status. A pending kitchen does not block.
    for (const ordered_json* order : own)
      if (orderDue(*order) > 0) return refused(QStringLiteral("waiting_payment"));
    // The remaining active orders of this party are completed, while cancelled and rejected ones
    // keep their status. Orders of other parties at the same table are not touched.
    for (auto& [id, order] : c.state.orders)
      if (n(member(order, "table_session_party_id")) == c.arg(0) && isActiveOrder(order))
        order["status"] = "completed";
    (*party)["status"] = "closed";
    // Runs after this party was marked closed, so it looks for the others. The session, and with
    // it the table, is freed when the last party leaves; with two parties the first close leaves
    // the table occupied.
    bool anyOpen = false;
    for (const auto& other : (*session)["parties"])
      anyOpen = anyOpen || q(member(other, "status")) == QLatin1String("open");
    if (!anyOpen) (*session)["status"] = "closed";
    return ok({{"outcome", "closed"}, {"party_closed", true}, {"block_reason", nullptr}});
  });

  // --- Menus: the snapshot tells whether a terminal's cached menus are still current
  add("GET", "/v2/pos/restaurants/(\\d+)/menus", Auth::staff, [](Ctx& c) {
    CatalogQuery query;
    if (auto refused = readCatalogQuery(c, query)) return *refused;
    const char* key = namesKey(query.langCode);
    // Wrapped as JSON once, so that listAllows() can compare them with the entries of a menu's
    // lists.
    const ordered_json wantedArea = query.areaId;
    const ordered_json wantedType = s(query.orderType);
    ordered_json items = ordered_json::array();
    for (const auto& menu : c.state.menus) {
      // With an area, a menu is skipped when its list lacks that area, and a menu without a list
      // is kept. Without an area, a menu that has a list is skipped altogether, since nothing says
      // the guest is in one of its areas.
      if (query.areaId > 0 ? !listAllows(menu, "area_ids", wantedArea)
                           : member(menu, "area_ids").is_array())
        continue;
      if (!listAllows(menu, "order_types", wantedType)) continue;
      items.push_back(localized(menu, key, query.totalQuantity));
    }
    // Reports the language of the names that follow. A request for "fr" gets "en" here, while the
    // context key still holds "fr".
    ordered_json out{{"lang_code", s(namesLanguage(key))}};
    putCatalogTimes(c.state, query, c.arg(0), out);
    out["items"] = std::move(items);
    return ok(out);
  });
  add("GET", "/v2/pos/restaurants/(\\d+)/catalog-snapshot", Auth::staff, [](Ctx& c) {
    CatalogQuery query;
    if (auto refused = readCatalogQuery(c, query)) return *refused;
    // Carries the version, the key and the times without menus. A terminal can compare them with
    // what it cached and fetch the menus again only when they differ.
    ordered_json out = ordered_json::object();
    putCatalogTimes(c.state, query, c.arg(0), out);
    return ok(out);
  });
}

// --- Test helpers

void PosServiceDouble::useGeneratedMenu(int itemCount) {
  // Replaces the sample menus by one menu with `itemCount` items in categories of fifty: 120 items
  // make three categories with 50, 50 and 20. A count of 0 gives a menu without categories.
  ordered_json categories = ordered_json::array();
  for (int index = 0; index < itemCount; ++index) {
    // Index 0 opens the first category, so the back() below has an element to work on from the
    // first item on. Categories are numbered from 1.
    if (index % 50 == 0) {
      const std::string label = "Category " + std::to_string(index / 50 + 1);
      categories.push_back({{"category_id", index / 50 + 1},
                            {"name", names(label.c_str(), label.c_str(), label.c_str())},
                            {"items", ordered_json::array()}});
    }
    categories.back()["items"].push_back(generatedItem(index));
  }
  // The new menu has neither an area list nor an order type list, so each valid menus request gets
  // it. Pointers into the old menus, such as those in a PricedLine, are invalid from here on.
  state_->menus = ordered_json::array({{{"menu_id", 1},
                                        {"name", names("Generated", "Generated", "Generated")},
                                        {"menu_kind", "primary"},
                                        {"is_default", true},
                                        {"sort_order", 1},
                                        {"categories", categories}}});
  // Without a new version a terminal would take its cached menus for current.
  ++state_->catalogVersion;
}

void PosServiceDouble::bumpCatalogVersion() { ++state_->catalogVersion; }

qint64 PosServiceDouble::catalogVersion() const { return state_->catalogVersion; }

// Takes effect from the next menus or snapshot answer. Leaving out the server time lets a test see
// what a terminal does when it has just the revalidation time to go by.
void PosServiceDouble::setCatalogRevalidation(qint64 seconds, bool withServerTime) {
  state_->catalogRevalidateSeconds = seconds;
  state_->catalogServerTime = withServerTime;
}

// Opens a session with one party on the table and returns the session's id, from which
// firstTablePartyId() finds the party. The table is not looked up here, so the caller passes one
// that exists and is vacant.
qint64 PosServiceDouble::openTableSession(qint64 tableId, qint64 guestCount) {
  const qint64 sessionId = state_->newId();
  return openSession(*state_, sessionId, state_->newId(), tableId, guestCount, sampleNowText());
}

// Returns 0 when the session is unknown or has no parties, and does not look at the party's
// status.
qint64 PosServiceDouble::firstTablePartyId(qint64 sessionId) const {
  const auto session = state_->tableSessions.find(sessionId);
  if (session == state_->tableSessions.end()) return 0;
  const ordered_json& parties = member(session->second, "parties");
  return parties.is_array() && !parties.empty() ? n(member(parties[0], "id")) : 0;
}

bool PosServiceDouble::tableSessionOpen(qint64 sessionId) const {
  const auto session = state_->tableSessions.find(sessionId);
  return session != state_->tableSessions.end() &&
         q(member(session->second, "status")) == QLatin1String("open");
}

// Changes the session alone: its parties and orders keep their status, unlike in the close route.
// An unknown id is ignored.
void PosServiceDouble::closeTableSession(qint64 sessionId) {
  const auto session = state_->tableSessions.find(sessionId);
  if (session != state_->tableSessions.end()) session->second["status"] = "closed";
}

// Takes the table out of the list that the tables route reads. Sessions and orders that refer to
// it stay in the state.
void PosServiceDouble::removeTable(qint64 tableId) {
  ordered_json& tables = state_->tables;
  tables.erase(std::remove_if(tables.begin(), tables.end(),
                              [&](const ordered_json& t) { return n(member(t, "id")) == tableId; }),
               tables.end());
}

// Returns the order's id, or 0 for text that is not JSON, for JSON that is not an object and for
// an id below 1. An order already stored under that id is replaced. Lines and totals are stored as
// given, without pricing.
qint64 PosServiceDouble::seedOrder(const QByteArray& orderJson) {
  const std::optional<ordered_json> order = posParseJson(orderJson);
  if (!order || !order->is_object() || n(member(*order, "id")) < 1) return 0;
  const qint64 id = n(member(*order, "id"));
  state_->orders[id] = *order;
  return id;
}

// Sets the number of reads and does not add to an earlier one, so 0 switches the script off. The
// order need not exist yet.
void PosServiceDouble::scriptOrderDetailWithoutItems(qint64 orderId, int reads) {
  state_->detailReadsWithoutItems[orderId] = reads;
}

// Two orders that need a decision or a handover: a delivery order with an undecided addition "B2",
// found through the pending batches filter, and a takeaway order that is ready. Calling it again
// puts both back to their first state.
void PosServiceDouble::seedOrdersPageSamples() {
  const QString now = sampleNowText(-12 * 60);
  ordered_json delivery = ordered_json::parse(R"({
    "id": 9101, "order_no": "A9101", "display_number_text": "W-101", "status": "accepted",
    "payment_status": "paid", "order_type": "delivery", "fulfillment_mode": "delivery",
    "kds_status": "preparing", "currency": "EUR", "total_minor": 3150, "item_count": 4,
    "customer_note": "Ring twice, please",
    "delivery_address": {"recipient_name": "Lucía Fernández", "phone": "+34 600 123 456",
                         "address_line1": "Calle Mayor 12, 3º B", "postal_code": "28013",
                         "city": "Madrid", "country_code": "ES"},
    "delivery_fee_minor": 250,
    "fulfillment_action": {"code": "merchant_delivered", "enabled": true},
    "items": [
      {"id": 1, "name": "Paella valenciana", "quantity": 2, "total_minor": 2200,
       "options_text": "Large pan"},
      {"id": 2, "name": "Sangria", "quantity": 1, "total_minor": 450},
      {"id": 3, "name": "Churros", "quantity": 1, "total_minor": 250, "add_batch_no": "B2",
       "status": "submitted"},
      {"id": 4, "parent_order_item_id": 3, "name": "Chocolate dip", "quantity": 1,
       "total_minor": 0, "add_batch_no": "B2"}
    ],
    "item_batches": [{"batch_no": "B2", "status": "submitted", "batch_sequence": 1}],
    "price_lines": [{"line_type": "packaging_fee", "metadata": {"box_name": "Paella box"},
                     "amount_minor": 50}],
    "bill_facts": [], "payment_facts": [], "adjustments": []
  })");
  delivery["created_at"] = s(now);
  state_->orders[9101] = delivery;
  // Names an `item_count` of 1 although its one line has a quantity of 2. withItemCount() leaves a
  // given count alone, so this order is listed with 1.
  ordered_json pickup = ordered_json::parse(R"({
    "id": 9102, "order_no": "A9102", "display_number_text": "P-102", "status": "ready",
    "payment_status": "paid", "order_type": "takeaway", "pickup_code": "42",
    "currency": "EUR", "total_minor": 980, "item_count": 1, "effective_kds_pending": false,
    "items": [{"id": 1, "name": "Tortilla", "quantity": 2, "total_minor": 980}],
    "item_batches": [], "price_lines": [], "bill_facts": [], "payment_facts": [],
    "adjustments": []
  })");
  pickup["created_at"] = s(sampleNowText(-4 * 60));
  state_->orders[9102] = pickup;
}

// An empty optional removes the count from the print answers, and a number, 0 included, is
// reported as it is.
void PosServiceDouble::setConfirmationPrintJobs(std::optional<int> jobs) {
  state_->confirmationPrintJobs = jobs;
}

// An empty reason lifts the block, because the close route skips the script for an empty text. An
// id that no party has is ignored.
void PosServiceDouble::setTablePartyBlockReason(qint64 partyId, const QString& reason) {
  ordered_json* session = nullptr;
  if (ordered_json* party = partyOf(*state_, partyId, &session))
    (*party)["block_reason"] = s(reason);
}

// An empty optional removes the limit. The number is compared with the orders created since the
// double's count began, so a threshold set after some orders includes those.
void PosServiceDouble::setOrderCapacityThreshold(std::optional<int> createdOrders,
                                                 const QString& mode, bool canOverride) {
  state_->orderCapacity = {createdOrders, s(mode), canOverride};
}

// Adds one refusal to the queue for appended items. Two calls refuse the next two requests in that
// order, and the third goes through.
void PosServiceDouble::scriptAppendRefusal(int status, const QString& code) {
  state_->appendRefusals.append(
      json(status, {{"code", s(code)}, {"message", "The order cannot take more items."}}));
}

void PosServiceDouble::scriptCouponRefusal(int status, const QString& code,
                                           const QString& message) {
  state_->couponRefusals.append(json(status, {{"code", s(code)}, {"message", s(message)}}));
}

int PosServiceDouble::createdOrderCount() const { return state_->ordersCreated; }

// An item whose availability was not changed gives a JSON null, which lets a test tell "not
// touched" from "set back to available".
QByteArray PosServiceDouble::menuItemAvailabilityJson(qint64 menuItemId) const {
  const auto found = state_->menuAvailability.find(menuItemId);
  return QByteArray::fromStdString(
      posCompactJson(found == state_->menuAvailability.end() ? ordered_json() : found->second));
}

// Goes through the same function as the availability route, so the menus show the item as sold out
// and new orders for it are refused. The item is not checked against the menus: an unknown id is
// simply remembered.
void PosServiceDouble::setMenuItemSoldOut(qint64 menuItemId, const QString& mode) {
  setAvailability(*state_, menuItemId, true, s(mode));
}

}  // namespace pos
