// The demo restaurant a local run serves, and the service's own print jobs for it: a kitchen
// ticket for each submitted order (announced on the realtime channel), a receipt once an
// order or a bill is fully paid, a copy of it on each reprint, and a refund receipt once a
// refund is paid out.
#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <map>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace demo_restaurant {

using State = PosServiceDouble::State;

// One phrase in the three languages the demo knows. It holds bare pointers and copies nothing, so
// the strings must live as long as the Text does; string literals, as used throughout, do.
struct Text {
  const char* en;
  const char* es;
  const char* zh;
  ordered_json json() const { return {{"en", en}, {"es", es}, {"zh", zh}}; }
  // The text in the language key "en", "es" or "zh".
  std::string in(const std::string& key) const { return key == "es" ? es : key == "zh" ? zh : en; }
};

// One choice in a spec group. The delta is in minor units and relative to the dish's own price:
// 150 is a supplement of 1.50, 0 leaves the price alone.
struct Option {
  Text name;
  qint64 deltaMinor;
};

// The order of the options matters beyond the default: specGroups() and printedOptionName() both
// derive an option's id from its place, so inserting one in the middle renumbers those after it.
struct Group {
  Text name;
  std::vector<Option> options;  // the first is the default
};

// Groups are written once and shared by pointer between dishes. They carry no ids of their own,
// since the same group gets different ids under each dish.
const Group kSize{{"Size", "Tamaño", "份量"},
                  {{{"Regular", "Normal", "标准"}, 0}, {{"Large", "Grande", "大份"}, 150}}};
const Group kSpice{{"Spice", "Picante", "辣度"},
                   {{{"Mild", "Suave", "微辣"}, 0},
                    {{"Medium", "Medio", "中辣"}, 0},
                    {{"Hot", "Muy picante", "特辣"}, 0}}};
const Group kDoneness{{"Doneness", "Punto", "熟度"},
                      {{{"Medium", "Al punto", "五分熟"}, 0},
                       {{"Rare", "Poco hecho", "三分熟"}, 0},
                       {{"Well done", "Muy hecho", "全熟"}, 0}}};

// The groups are borrowed pointers to the constants above, not owned. Their order counts, because
// a group's place in this list goes into its id. At most nine groups per dish, and nine options
// per group, keep those ids distinct.
struct Dish {
  qint64 id;
  Text name;
  qint64 priceMinor;
  const char* code;
  std::vector<const Group*> groups;
};

// The dishes shown under one heading. The id must not be 5, which menus() gives to the category it
// adds for the combo.
struct Category {
  qint64 id;
  Text name;
  std::vector<Dish> dishes;
};

// Built on the first call and kept until the program ends, so the Dish pointers handed out by
// dish() stay valid. It is the one source for the menu and for the printed names, which are looked
// up here again by id.
const std::vector<Category>& categories() {
  static const std::vector<Category> kCategories = {
      {1,
       {"Starters", "Entrantes", "前菜"},
       {{101, {"Patatas bravas", "Patatas bravas", "辣酱土豆"}, 550, "BRA", {&kSpice}},
        {102, {"Garlic prawns", "Gambas al ajillo", "蒜香虾"}, 950, "GAM", {}},
        {103, {"Ham croquettes", "Croquetas de jamón", "火腿可乐饼"}, 650, "CRO", {}},
        {104, {"Padron peppers", "Pimientos de Padrón", "帕德龙辣椒"}, 600, "PAD", {}},
        {105, {"Olives", "Aceitunas", "橄榄"}, 300, "ACE", {}},
        {106, {"Fried calamari", "Calamares fritos", "炸鱿鱼"}, 850, "CAL", {}},
        {107, {"Tomato bread", "Pan con tomate", "番茄面包"}, 350, "PAN", {}},
        {108, {"Manchego cheese", "Queso manchego", "曼切戈奶酪"}, 750, "QUE", {}}}},
      {2,
       {"Mains", "Principales", "主菜"},
       {{201, {"Burger", "Hamburguesa", "汉堡"}, 1250, "BRG", {&kDoneness}},
        {202, {"Seafood paella", "Paella de marisco", "海鲜饭"}, 1650, "PAE", {}},
        {203, {"Chicken curry", "Pollo al curry", "咖喱鸡"}, 1200, "CUR", {&kSpice}},
        {204, {"Grilled salmon", "Salmón a la plancha", "烤三文鱼"}, 1550, "SAL", {}},
        {205, {"Sirloin steak", "Entrecot", "西冷牛排"}, 1950, "ENT", {&kDoneness}},
        {206, {"Vegetable pasta", "Pasta de verduras", "蔬菜意面"}, 1050, "PAS", {}},
        {207, {"Pizza margherita", "Pizza margarita", "玛格丽特披萨"}, 1100, "PIZ", {&kSize}},
        {208, {"Kung pao chicken", "Pollo kung pao", "宫保鸡丁"}, 1250, "KPC", {&kSpice}},
        {209, {"Fish and chips", "Pescado con patatas", "炸鱼薯条"}, 1300, "FIS", {}}}},
      {3,
       {"Drinks", "Bebidas", "饮品"},
       {{301, {"Espresso", "Café solo", "浓缩咖啡"}, 180, "ESP", {}},
        {302, {"Cappuccino", "Capuchino", "卡布奇诺"}, 250, "CAP", {&kSize}},
        {303, {"Lemon tea", "Té con limón", "柠檬茶"}, 250, "TEA", {}},
        {304, {"Orange juice", "Zumo de naranja", "橙汁"}, 350, "ZUM", {&kSize}},
        {305, {"Sparkling water", "Agua con gas", "气泡水"}, 200, "AGU", {}},
        {306, {"Draught beer", "Caña", "生啤"}, 300, "CER", {&kSize}},
        {307, {"House wine", "Vino de la casa", "餐酒"}, 400, "VIN", {}},
        {308, {"Cola", "Refresco de cola", "可乐"}, 250, "COL", {}}}},
      {4,
       {"Desserts", "Postres", "甜点"},
       {{401, {"Flan", "Flan", "焦糖布丁"}, 450, "FLA", {}},
        {402, {"Churros", "Churros", "西班牙油条"}, 500, "CHU", {}},
        {403, {"Cheesecake", "Tarta de queso", "芝士蛋糕"}, 550, "TAR", {}},
        {404, {"Ice cream", "Helado", "冰淇淋"}, 400, "HEL", {&kSize}},
        {405, {"Fruit salad", "Macedonia", "水果沙拉"}, 450, "MAC", {}}}}};
  return kCategories;
}

// The combo is not in categories(), so dish() does not find it; code that turns an item id into a
// name has to test for this id separately, as printedItemName() does.
constexpr qint64 kComboId = 501;
const Text kComboName{"Lunch combo", "Menú del día", "午市套餐"};
const Text kComboMain{"Main", "Principal", "主食"};
const Text kComboDrink{"Drink", "Bebida", "饮品"};
// The seafood paella. itemJson() writes it as available like the others; useDemoRestaurant() marks
// it sold out afterwards.
constexpr qint64 kSoldOutId = 202;

// Looks through the categories in turn. The result is nullptr for an id that is not a dish, the
// combo's included.
const Dish* dish(qint64 id) {
  for (const Category& category : categories())
    for (const Dish& d : category.dishes)
      if (d.id == id) return &d;
  return nullptr;
}

// Spec groups and options get ids from the item and their place: unique across the menu.
ordered_json specGroups(const Dish& d) {
  ordered_json groups = ordered_json::array();
  for (size_t g = 0; g < d.groups.size(); ++g) {
    const Group& group = *d.groups[g];
    // Example: for dish 207, the first group is 207 * 10 + 0 + 1 = 2071 and its options are 20711
    // (Regular) and 20712 (Large). printedOptionName() repeats this arithmetic to find a name from
    // an id, so both must change together.
    const qint64 groupId = d.id * 10 + qint64(g) + 1;
    ordered_json options = ordered_json::array();
    for (size_t o = 0; o < group.options.size(); ++o)
      options.push_back({{"spec_option_id", groupId * 10 + qint64(o) + 1},
                         {"name", group.options[o].name.json()},
                         {"price_delta_minor", group.options[o].deltaMinor},
                         {"is_default", o == 0},
                         {"max_quantity", 0}});
    // With min and max both 1 and the group required, a guest ends up with exactly one option,
    // which is why the first is offered as default.
    groups.push_back({{"spec_group_id", groupId},
                      {"name", group.name.json()},
                      {"selection_type", "single"},
                      {"is_required", true},
                      {"min_select", 1},
                      {"max_select", 1},
                      {"options", options}});
  }
  return groups;
}

// The menu entry of a dish, also used as the base of the combo. Kitchen production names are in
// English whatever the menu language, and the price is the one before any option's supplement.
ordered_json itemJson(const Dish& d) {
  ordered_json item{
      {"menu_item_id", d.id},  {"name", d.name.json()},        {"unit_price_minor", d.priceMinor},
      {"search_code", d.code}, {"production_name", d.name.en}, {"currency", "EUR"},
      {"is_sold_out", false},  {"is_orderable", true}};
  // A dish without choices has no "spec_groups" key at all, rather than an empty list.
  if (!d.groups.empty()) item["spec_groups"] = specGroups(d);
  return item;
}

// A main and a drink, each chosen from three.
ordered_json comboJson() {
  // Builds one choice of the combo from pairs of dish id and supplement. Each id must be one that
  // dish() finds, because the name is taken from its result directly.
  const auto group = [](qint64 id, Text name,
                        std::initializer_list<std::pair<qint64, qint64>> parts) {
    ordered_json options = ordered_json::array();
    // Raised before each use, so group 5011 gets options 50111, 50112 and 50113. Braced lists are
    // evaluated left to right, so by the time "is_default" is worked out the id is already the new
    // one, and only the first option equals id * 10 + 1.
    qint64 optionId = id * 10;
    for (const auto& [component, delta] : parts)
      options.push_back({{"combo_option_id", ++optionId},
                         {"component_menu_item_id", component},
                         {"name", dish(component)->name.json()},
                         {"price_delta_minor", delta},
                         {"quantity", "1"},
                         {"is_default", optionId == id * 10 + 1}});
    return ordered_json{{"combo_group_id", id}, {"name", name.json()}, {"selection_type", "single"},
                        {"is_required", true},  {"min_select", 1},     {"max_select", 1},
                        {"options", options}};
  };
  // The combo is made as a dish with no spec groups, priced 15.00, and then given its combo
  // groups.
  ordered_json combo = itemJson({kComboId, kComboName, 1500, "MEN", {}});
  // The ids 5011 and 5012 are known to printedComboGroup() too. The chicken curry (203) carries a
  // supplement of 1.00 and the beer (306) one of 0.50; the other parts add nothing.
  combo["combo_groups"] = {group(5011, kComboMain, {{201, 0}, {206, 0}, {203, 100}}),
                           group(5012, kComboDrink, {{308, 0}, {305, 0}, {306, 50}})};
  return combo;
}

// Turns the categories into the menu document, adding the combo as a last category of its own.
ordered_json menus() {
  ordered_json list = ordered_json::array();
  for (const Category& category : categories()) {
    ordered_json items = ordered_json::array();
    for (const Dish& d : category.dishes) items.push_back(itemJson(d));
    list.push_back(
        {{"category_id", category.id}, {"name", category.name.json()}, {"items", items}});
  }
  list.push_back({{"category_id", 5},
                  {"name", Text{"Combos", "Menús", "套餐"}.json()},
                  {"items", {comboJson()}}});
  // A single menu holds everything, and it is both the default and available at any hour, so a
  // local run does not depend on the time of day.
  return ordered_json::array({{{"menu_id", 1},
                               {"name", Text{"All day", "Todo el día", "全天菜单"}.json()},
                               {"menu_kind", "primary"},
                               {"is_default", true},
                               {"is_available_now", true},
                               {"sort_order", 1},
                               {"categories", list}}});
}

// Eight tables in the hall, four on the terrace, all free.
ordered_json tables() {
  ordered_json out = ordered_json::array();
  // The code serves as name and table code alike, so what tableName() prints is the same "T3" or
  // "P2".
  const auto add = [&out](qint64 id, const std::string& code, qint64 area, const char* areaName,
                          qint64 capacity) {
    out.push_back({{"id", id},
                   {"name", code},
                   {"table_code", code},
                   {"area_id", area},
                   {"area_name", areaName},
                   {"capacity", capacity}});
  };
  // T1 to T4 seat two, T5 to T8 seat four.
  for (qint64 id = 1; id <= 8; ++id)
    add(id, "T" + std::to_string(id), PosServiceDouble::kHallAreaId, "Hall", id <= 4 ? 2 : 4);
  // Terrace ids start at 11, clear of the hall's 1 to 8, so P1 is table 11 and P4 is table 14.
  // Adding more than ten hall tables would make the two ranges meet.
  for (qint64 id = 1; id <= 4; ++id)
    add(10 + id, "P" + std::to_string(id), PosServiceDouble::kTerraceAreaId, "Terrace", 6);
  return out;
}

// A network printer on this same machine; only the port differs between the two, and it is the
// caller's to choose.
ordered_json printer(qint64 id, const char* name, const char* purpose, quint16 port) {
  return {{"id", id},
          {"status", "active"},
          {"name", name},
          {"purpose", purpose},
          {"connection_type", "network"},
          {"host", "127.0.0.1"},
          {"port", port},
          {"paper_width", 80}};
}

// Writes minor units as a decimal amount: 1250 gives "12.50", 305 gives "3.05". The sign is put on
// separately because an amount under one unit has a whole part of 0, which would lose it: -5 gives
// "-0.05".
std::string money(qint64 minor) {
  const qint64 whole = std::abs(minor);
  std::string cents = std::to_string(whole % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return (minor < 0 ? "-" : "") + std::to_string(whole / 100) + "." + cents;
}

// Now on the restaurant's clock, as its profile writes dates and times.
std::string localNow() {
  // Where the system has no data for this time zone the object is invalid, and the time is then
  // printed in UTC.
  const QTimeZone zone("Europe/Madrid");
  const QDateTime now = QDateTime::currentDateTimeUtc();
  return (zone.isValid() ? now.toTimeZone(zone) : now)
      .toString(QStringLiteral("dd/MM/yyyy HH:mm"))
      .toStdString();
}

// The name of the order's table, or an empty string when there is none. The callers take empty to
// mean an order without a table and leave the table out of their headings.
std::string tableName(const State& state, const ordered_json& order) {
  const qint64 tableId = n(member(order, "table_id"));
  for (const auto& table : state.tables)
    if (n(member(table, "id")) == tableId && tableId > 0)
      return q(member(table, "name")).toStdString();
  return {};
}

// --- What the service prints is in one language, the receipt settings' own, whatever language
// each order was taken in.

const Text kOrderLabel{"Order", "Pedido", "订单"};
const Text kDateLabel{"Date", "Fecha", "日期"};
const Text kTipLabel{"Tip", "Propina", "小费"};
// The rate is part of the text, while the amount beside it comes from posDoubleIncludedVat(); the
// two have to agree.
const Text kVatIncluded{"VAT 10% included", "IVA 10% incluido", "含增值税 10%"};

// The restaurant's own receipt settings win over the defaults. A language other than "es" or "zh"
// ends up printed in English, since that is what Text::in() falls back to.
std::string printLanguage(const State& state) {
  const auto found = state.receiptSettings.find(PosServiceDouble::kRestaurantId);
  return (found != state.receiptSettings.end() ? found->second : state.receiptDefaults).language;
}

// An order item's name: its dish's (or the combo's) in `lang`, else as the order has it.
std::string printedItemName(const ordered_json& item, const std::string& lang) {
  // Goes by the id rather than the name stored in the order, because that name may be in the
  // language the order was taken in.
  const qint64 menuItemId = n(member(item, "menu_item_id"));
  if (const Dish* d = dish(menuItemId)) return d->name.in(lang);
  if (menuItemId == kComboId) return kComboName.in(lang);
  return q(member(item, "name")).toStdString();
}

// A chosen option's name in `lang`, else as the order has it.
std::string printedOptionName(const ordered_json& option, const std::string& lang) {
  // Works out the id of each option on the menu as specGroups() does and compares, instead of
  // taking the id apart. For 20712 it stops at dish 207, first group, second option: "Large",
  // "Grande" or "大份".
  const qint64 wanted = n(member(option, "spec_option_id"));
  for (const Category& category : categories())
    for (const Dish& d : category.dishes)
      for (size_t g = 0; g < d.groups.size(); ++g)
        for (size_t o = 0; o < d.groups[g]->options.size(); ++o)
          if ((d.id * 10 + qint64(g) + 1) * 10 + qint64(o) + 1 == wanted)
            return d.groups[g]->options[o].name.in(lang);
  return q(member(option, "option_name")).toStdString();
}

// The two ids are those comboJson() gives its groups; another group keeps the name the order has.
std::string printedComboGroup(const ordered_json& part, const std::string& lang) {
  const qint64 group = n(member(part, "combo_group_id"));
  if (group == 5011) return kComboMain.in(lang);
  if (group == 5012) return kComboDrink.in(lang);
  return q(member(part, "combo_group_name")).toStdString();
}

// Goes from the id to the method's code, and from the code to a translation. A method listed
// without a translation here prints under its own name, and an id that is not listed prints as
// plain "Payment".
std::string printedMethodName(qint64 methodId, const std::string& lang) {
  static const std::map<std::string, Text> kNames = {
      {"cash", {"Cash", "Efectivo", "现金"}},
      {"card", {"Card", "Tarjeta", "银行卡"}},
      {"wallet_qr", {"Wallet", "Monedero", "钱包"}},
      {"manual_bank_transfer", {"Bank transfer", "Transferencia bancaria", "银行转账"}}};
  for (const auto& known : posDoublePaymentMethods()) {
    if (known.id != methodId) continue;
    const auto found = kNames.find(known.code);
    return found != kNames.end() ? found->second.in(lang) : known.name;
  }
  return Text{"Payment", "Pago", "支付"}.in(lang);
}

// Stores a job as queued and returns its new id. The payload is moved in, so a caller that still
// needs something from it must read it beforehand.
qint64 queueJob(State& state, ordered_json payload) {
  const qint64 id = state.newId();
  PosDoublePrintJob job;
  job.id = id;
  job.status = QStringLiteral("queued");
  state.printJobs[id] = {job, std::move(payload), QDateTime()};
  return id;
}

// Tells listeners that a job exists. The event holds only ids, not the payload, so it has to
// follow queueJob(), when the job can already be looked up.
void announce(State& state, qint64 jobId, qint64 printerId, const ordered_json& order) {
  logRealtimeEvent(
      state,
      {{"event_type", "print.task.created"},
       {"created_at", s(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))},
       {"payload",
        {{"print_job_id", jobId}, {"printer_id", printerId}, {"order_id", member(order, "id")}}}});
}

// Prints only the items handed in, not the whole order, so a second round at a table brings the
// kitchen just what was added.
void kitchenTicket(State& state, const ordered_json& order, const ordered_json& newItems) {
  const qint64 printerId = state.serviceTickets.kitchenPrinterId;
  // A printer id of 0 means the service does not print kitchen tickets; an order change that adds
  // no items makes no ticket either.
  if (printerId == 0 || !newItems.is_array() || newItems.empty()) return;
  const std::string lang = printLanguage(state);
  ordered_json items = ordered_json::array();
  for (const auto& line : newItems) {
    ordered_json specs = ordered_json::array();
    for (const auto& option : member(line, "options"))
      specs.push_back(printedOptionName(option, lang));
    // The parent id goes along so that the parts of a combo, which are lines of their own, can be
    // tied to the combo they belong to.
    ordered_json item{{"name", printedItemName(line, lang)},
                      {"quantity", member(line, "quantity")},
                      {"parent_order_item_id", member(line, "parent_order_item_id")},
                      {"specs", specs}};
    // The key is left out unless the order has a text there, so ordinary dishes carry no group
    // name. The same goes for the note.
    if (member(line, "combo_group_name").is_string())
      item["combo_group_name"] = printedComboGroup(line, lang);
    if (member(line, "note").is_string()) item["note"] = line["note"];
    items.push_back(std::move(item));
  }
  const std::string table = tableName(state, order);
  const std::string orderNo = q(member(order, "order_no")).toStdString();
  // The words for "Table" end in a space so the name can follow directly: "Mesa " and "T3" make
  // "Mesa T3". An order without a table is headed as takeaway.
  const std::string where = table.empty() ? Text{"Takeaway", "Para llevar", "外带"}.in(lang)
                                          : Text{"Table ", "Mesa ", "桌台 "}.in(lang) + table;
  ordered_json payload{{"title", Text{"Kitchen", "Cocina", "厨房"}.in(lang)},
                       {"purpose", "kitchen"},
                       {"job_type", "kitchen_ticket"},
                       {"ticket_type", "kitchen_ticket"},
                       {"print_station_name", Text{"Kitchen", "Cocina", "厨房"}.in(lang)},
                       {"printer_id", printerId},
                       {"order_no", orderNo},
                       {"subtitle", where + " - " + orderNo + " - " + localNow()},
                       {"items", items}};
  // Absent for takeaway, not empty.
  if (!table.empty()) payload["table_name"] = table;
  // The payload is given away here; the event is therefore built from the order, which is still
  // whole.
  const qint64 jobId = queueJob(state, std::move(payload));
  announce(state, jobId, printerId, order);
}

// A document block with a label on one side and a value on the other.
ordered_json keyValue(const std::string& left, const std::string& right, bool bold = false) {
  return {{"type", "key_value"}, {"left", left}, {"right", right}, {"bold", bold}};
}

// A centred line of text. Size and weight are set only for a large one; otherwise both keys are
// absent.
ordered_json centred(const std::string& text, bool large = false) {
  ordered_json block{{"type", "text"}, {"text", text}, {"align", "center"}};
  if (large) {
    block["size"] = "large";
    block["bold"] = true;
  }
  return block;
}

// What an item of an order was made with, one printed line each: its options, then the parts
// of a combo.
ordered_json itemDetails(const ordered_json& order, const ordered_json* item,
                         const std::string& lang) {
  ordered_json details = ordered_json::array();
  // A bill line may have no matching item in its order; it then has no details rather than being
  // an error.
  if (!item) return details;
  // Options without a name in either the menu or the order are skipped, so no bare "+ " is
  // printed.
  for (const auto& option : member(*item, "options"))
    if (const std::string name = printedOptionName(option, lang); !name.empty())
      details.push_back("+ " + name);
  // The parts of a combo are separate items of the order that name the combo's item as their
  // parent. Each gives a line such as "Main: Burger", and voided parts are left out.
  for (const auto& part : member(order, "items"))
    if (member(part, "parent_order_item_id") == member(*item, "id") &&
        q(member(part, "status")) != QLatin1String("voided"))
      details.push_back(printedComboGroup(part, lang) + ": " + printedItemName(part, lang));
  return details;
}

// One item row: the quantity, the name and the amount in columns, what it was made with below
// the name.
ordered_json itemRow(const std::string& quantity, const std::string& name, qint64 amountMinor,
                     ordered_json details) {
  // The three widths add up to 100, so widening one column means narrowing another.
  return {{"type", "item"},
          {"columns",
           {{{"text", quantity + "x"}, {"width", 10}, {"align", "left"}},
            {{"text", name}, {"width", 65}, {"align", "left"}},
            {{"text", money(amountMinor)}, {"width", 25}, {"align", "right"}}}},
          {"details", std::move(details)}};
}

// Compares the ids as JSON values, so a number does not match the same digits held as text. The
// result is nullptr when no item has the id.
const ordered_json* orderItemOf(const ordered_json& order, const ordered_json& id) {
  for (const auto& item : member(order, "items"))
    if (member(item, "id") == id) return &item;
  return nullptr;
}

// Prints for a bill or for an order paid as a whole. When a bill is given it decides alone: a bill
// not yet paid prints nothing, even if the order passed with it is paid. Calls made before full
// payment are harmless, as they return early.
void receipt(State& state, const ordered_json* bill, const ordered_json* order) {
  const qint64 printerId = state.serviceTickets.receiptPrinterId;
  if (printerId == 0) return;
  const bool billPaid = bill && q(member(*bill, "status")) == QLatin1String("paid");
  const bool orderPaid =
      !bill && order && q(member(*order, "payment_status")) == QLatin1String("paid");
  // From here on exactly one of the two is true: either bill is set and paid, or bill is null and
  // order is set and paid. The choices on billPaid below rely on this when they dereference bill
  // or order.
  if (!billPaid && !orderPaid) return;
  // The orders the receipt is for: the bill's, or the one paid as a whole.
  std::vector<const ordered_json*> orders;
  if (billPaid) {
    // Ids on the bill with no order in the state are passed over, so the list can be shorter than
    // the bill's, or empty.
    for (const auto& id : member(*bill, "order_ids"))
      if (auto found = state.orders.find(n(id)); found != state.orders.end())
        orders.push_back(&found->second);
  } else {
    orders.push_back(order);
  }
  // If none of the bill's orders was found, the order passed in stands for the heading and the
  // event. That one may be null, which is why firstOrder is tested before each use.
  const ordered_json* firstOrder = orders.empty() ? order : orders.front();
  const std::string table = firstOrder ? tableName(state, *firstOrder) : std::string();
  const std::string lang = printLanguage(state);
  std::string orderNos;
  // A bill over several orders lists all their numbers, parted by commas.
  for (const ordered_json* each : orders)
    orderNos += (orderNos.empty() ? "" : ", ") + q(member(*each, "order_no")).toStdString();
  ordered_json blocks = ordered_json::array(
      {centred(State::restaurantName(PosServiceDouble::kRestaurantId), true),
       centred(table.empty()
                   ? Text{"Receipt", "Recibo", "收据"}.in(lang)
                   : Text{"Receipt - Table ", "Recibo - Mesa ", "收据 - 桌台 "}.in(lang) + table),
       keyValue(kOrderLabel.in(lang), orderNos), keyValue(kDateLabel.in(lang), localNow())});
  // The member the order was made for, by name and number.
  const ordered_json attached = firstOrder ? member(*firstOrder, "member") : ordered_json();
  // The row appears only for an attached member with a positive id. Name and number are joined by
  // a space, which is dropped when there is no name to put before the number.
  if (n(member(attached, "membership_id")) > 0) {
    std::string named = q(member(attached, "display_name")).toStdString();
    const std::string number = q(member(attached, "membership_no")).toStdString();
    if (!number.empty()) named += (named.empty() ? "" : " ") + number;
    blocks.push_back(keyValue(Text{"Member", "Socio", "会员"}.in(lang), named));
  }
  blocks.push_back({{"type", "separator"}});
  if (billPaid) {
    for (const auto& line : member(*bill, "items")) {
      const ordered_json* item = nullptr;
      const ordered_json* from = nullptr;
      // Finds which order a bill line came from. When it is not among those loaded, the line still
      // prints, under the name the bill kept and without details.
      for (const ordered_json* each : orders)
        if (member(*each, "id") == member(line, "order_id")) {
          from = each;
          item = orderItemOf(*each, member(line, "order_item_id"));
        }
      // The bill has its quantities as decimal text, and the part before the point is what prints:
      // "2.000" becomes "2x".
      blocks.push_back(itemRow(
          q(member(line, "quantity")).section(u'.', 0, 0).toStdString(),
          item ? printedItemName(*item, lang) : q(member(line, "name_snapshot")).toStdString(),
          n(member(line, "amount_minor")),
          from ? itemDetails(*from, item, lang) : ordered_json::array()));
    }
  } else {
    // Items with a parent are parts of a combo. They get no row here because itemDetails() prints
    // them below the combo's own row; a row each would list them twice.
    for (const auto& item : member(*order, "items"))
      if (q(member(item, "status")) != QLatin1String("voided") &&
          n(member(item, "parent_order_item_id")) == 0)
        blocks.push_back(itemRow(std::to_string(n(member(item, "quantity"), 1)),
                                 printedItemName(item, lang), state.orderItemAmount(*order, item),
                                 itemDetails(*order, &item, lang)));
  }
  const qint64 total = n(member(billPaid ? *bill : *order, "total_minor"));
  blocks.push_back({{"type", "separator"}});
  // What the benefits took off: the bill's adjustments, or the order's price lines.
  qint64 benefits = 0;
  // Reductions are stored as negative amounts, so subtracting them gives a positive benefit: an
  // entry of -200 makes benefits 200.
  for (const auto& entry :
       member(billPaid ? *bill : *order, billPaid ? "adjustments" : "price_lines"))
    benefits -= n(member(entry, "amount_minor"));
  // The total already has the benefits taken off, so the subtotal is found by adding them back.
  // With a total of 1000 and benefits of 200 the receipt shows 12.00, then -2.00, then 10.00. If
  // nothing was taken off, neither row is printed.
  if (benefits > 0) {
    blocks.push_back(
        keyValue(Text{"Subtotal", "Subtotal", "小计"}.in(lang), money(total + benefits)));
    blocks.push_back(
        keyValue(Text{"Discount", "Descuento", "优惠"}.in(lang), "-" + money(benefits)));
  }
  blocks.push_back(keyValue(Text{"Total", "Total", "合计"}.in(lang), "EUR " + money(total), true));
  // The tax is contained in the total, not added to it; this row is for information.
  blocks.push_back(keyValue(kVatIncluded.in(lang), money(posDoubleIncludedVat(total))));
  // The payments of this bill or order; cash with what was tendered and the change given.
  const qint64 billId = billPaid ? n(member(*bill, "id")) : 0;
  const qint64 orderId = billPaid ? 0 : n(member(*order, "id"));
  for (const auto& collected : state.collected) {
    // Just one of the two ids is meant to be set, and an id of 0 switches its test off, so a
    // bill's receipt is matched by bill and an order's by order.
    if ((billId > 0 && collected.billId != billId) || (orderId > 0 && collected.orderId != orderId))
      continue;
    const auto payment = state.payments.find(collected.paymentId);
    if (payment == state.payments.end()) continue;
    const ordered_json& p = payment->second;
    const std::string method = printedMethodName(n(member(p, "payment_method_id")), lang);
    blocks.push_back(keyValue(method, money(n(member(p, "amount_minor")))));
    // The tip has a row of its own, indented under the payment it came with, and is not part of
    // the total above.
    if (n(member(p, "tip_amount_minor")) > 0)
      blocks.push_back(
          keyValue("  " + kTipLabel.in(lang), money(n(member(p, "tip_amount_minor")))));
    // Tendered cash and change are printed only where the payment has such amounts above zero.
    if (n(member(p, "received_amount_minor")) > 0)
      blocks.push_back(keyValue(Text{"Cash tendered", "Efectivo entregado", "实收现金"}.in(lang),
                                money(n(member(p, "received_amount_minor")))));
    if (n(member(p, "change_due_minor")) > 0)
      blocks.push_back(keyValue(Text{"Change", "Cambio", "找零"}.in(lang),
                                money(n(member(p, "change_due_minor")))));
  }
  blocks.push_back(centred(Text{"Thank you!", "¡Gracias!", "谢谢惠顾！"}.in(lang)));
  // An empty object stands in when there is no order, so that reading its number and id below
  // needs no further test.
  const ordered_json announced = firstOrder ? *firstOrder : ordered_json::object();
  // The job's own "order_no" is that of the first order only; the full list is inside the
  // document.
  const qint64 jobId = queueJob(state, {{"title", Text{"Receipt", "Recibo", "收据"}.in(lang)},
                                        {"purpose", "receipt"},
                                        {"job_type", "customer_receipt"},
                                        {"ticket_type", "customer_receipt"},
                                        {"printer_id", printerId},
                                        {"order_no", member(announced, "order_no")},
                                        {"document", {{"blocks", blocks}}}});
  // One job is filed under each of the orders it covers, so a reprint asked for from any order of
  // a shared bill finds the same receipt.
  for (const ordered_json* each : orders)
    state.orderReceipts[n(member(*each, "id"))].push_back(jobId);
  announce(state, jobId, printerId, announced);
}

// A receipt again, "COPIA" in bold at its head as a copy is marked; the rest as first printed.
ordered_json markedCopy(ordered_json payload) {
  // The payload is taken by value: the mark goes on the copy, and the stored original stays
  // without it.
  const ordered_json mark{{"type", "text"}, {"text", "COPIA"}, {"align", "center"}, {"bold", true}};
  if (member(member(payload, "document"), "blocks").is_array()) {
    ordered_json& blocks = payload["document"]["blocks"];
    blocks.insert(blocks.begin(), mark);
    return payload;
  }
  // For payloads made of plain lines instead of document blocks. The list is created if the
  // payload has none, and the mark is then its only line.
  ordered_json& lines = payload["lines"];
  if (!lines.is_array()) lines = ordered_json::array();
  lines.insert(lines.begin(), "COPIA");
  return payload;
}

// Queues a copy of each receipt filed under the order and returns how many were queued, 0 when it
// has none. The copies are not filed in orderReceipts, so a later reprint starts from the
// originals again and carries the mark once.
int receiptCopies(State& state, qint64 orderId) {
  const auto found = state.orderReceipts.find(orderId);
  if (found == state.orderReceipts.end()) return 0;
  const auto order = state.orders.find(orderId);
  const ordered_json announced = order != state.orders.end() ? order->second : ordered_json();
  int queued = 0;
  for (const qint64 firstId : found->second) {
    const auto first = state.printJobs.find(firstId);
    // A receipt whose job is no longer held is skipped and not counted.
    if (first == state.printJobs.end()) continue;
    const ordered_json copy = markedCopy(first->second.payload);
    // Read from the payload, so a copy goes to the printer the original was meant for, even if the
    // receipt printer has been changed since.
    const qint64 printerId = n(member(copy, "printer_id"));
    announce(state, queueJob(state, copy), printerId, announced);
    ++queued;
  }
  return queued;
}

// The refund as paid out: its number, the order, the payment it went back to and how much.
void refundReceipt(State& state, const ordered_json& refund, const ordered_json& order) {
  const qint64 printerId = state.serviceTickets.receiptPrinterId;
  if (printerId == 0) return;
  const std::string lang = printLanguage(state);
  // Stays 0 if the payment refunded is not found; the receipt is printed all the same, with
  // whatever name printedMethodName() gives for that id.
  qint64 methodId = 0;
  if (const auto payment = state.payments.find(n(member(refund, "payment_transaction_id")));
      payment != state.payments.end())
    methodId = n(member(payment->second, "payment_method_id"));
  const std::string method = printedMethodName(methodId, lang);
  const std::string table = tableName(state, order);
  const Text refundText{"Refund", "Devolución", "退款"};
  ordered_json blocks = ordered_json::array(
      {centred(State::restaurantName(PosServiceDouble::kRestaurantId), true),
       centred(table.empty() ? refundText.in(lang)
                             : refundText.in(lang) +
                                   Text{" - Table ", " - Mesa ", " - 桌台 "}.in(lang) + table),
       keyValue(refundText.in(lang), q(member(refund, "refund_no")).toStdString()),
       keyValue(kOrderLabel.in(lang), q(member(order, "order_no")).toStdString()),
       keyValue(kDateLabel.in(lang), localNow()),
       {{"type", "separator"}}});
  const qint64 amount = n(member(refund, "amount_minor"));
  // Meal and tip are shown apart only when some of the tip went back; otherwise the refunded
  // amount says it all.
  if (n(member(refund, "tip_amount_minor")) > 0) {
    blocks.push_back(keyValue(Text{"Meal", "Consumo", "餐费"}.in(lang),
                              money(n(member(refund, "meal_amount_minor")))));
    blocks.push_back(keyValue(kTipLabel.in(lang), money(n(member(refund, "tip_amount_minor")))));
  }
  blocks.push_back(
      keyValue(Text{"Refunded", "Devuelto", "已退款"}.in(lang), "EUR " + money(amount), true));
  blocks.push_back(keyValue(kVatIncluded.in(lang), money(posDoubleIncludedVat(amount))));
  // Names the way the money went back, as in "To Card" or "A Tarjeta".
  blocks.push_back(keyValue(Text{"To ", "A ", "退回 "}.in(lang) + method, money(amount)));
  // This job is not filed in orderReceipts, so reprinting an order's receipts leaves refund
  // receipts out.
  const qint64 jobId = queueJob(
      state, {{"title", Text{"Refund receipt", "Recibo de devolución", "退款凭证"}.in(lang)},
              {"purpose", "receipt"},
              {"job_type", "refund_receipt"},
              {"ticket_type", "refund_receipt"},
              {"printer_id", printerId},
              {"order_no", member(order, "order_no")},
              {"document", {{"blocks", blocks}}}});
  announce(state, jobId, printerId, order);
}

}  // namespace demo_restaurant

// Pass only the items just submitted; the order itself supplies the number and the table.
void queueServiceKitchenTicket(PosServiceDouble::State& state, const ordered_json& order,
                               const ordered_json& newItems) {
  demo_restaurant::kitchenTicket(state, order, newItems);
}

// Either pointer may be null. Nothing is remembered about an earlier receipt, so each call on a
// paid bill or order queues another one.
void queueServiceReceipt(PosServiceDouble::State& state, const ordered_json* bill,
                         const ordered_json* order) {
  demo_restaurant::receipt(state, bill, order);
}

// The refund's status is not looked at here, so the call belongs after the refund has been paid
// out.
void queueServiceRefundReceipt(PosServiceDouble::State& state, const ordered_json& refund,
                               const ordered_json& order) {
  demo_restaurant::refundReceipt(state, refund, order);
}

// The count lets the caller tell an order with nothing to reprint, which gives 0.
int queueServiceReceiptCopies(PosServiceDouble::State& state, qint64 orderId) {
  return demo_restaurant::receiptCopies(state, orderId);
}

// Replaces the tables and menus and drops the sessions, orders, transfers and conflicts that went
// with the former ones. The ports are where the two demo printers listen on this machine.
void PosServiceDouble::useDemoRestaurant(quint16 kitchenPort, quint16 receiptPort) {
  State& state = *state_;
  state.tables = demo_restaurant::tables();
  state.menus = demo_restaurant::menus();
  state.tableSessions.clear();
  state.orders.clear();
  state.transfers = ordered_json::array();
  state.conflicts = ordered_json::array();
  // The menus have just been replaced, so the catalog gets a new version number.
  ++state.catalogVersion;
  // Comes after the new menus are in place, since those list each item as not sold out.
  setMenuItemSoldOut(demo_restaurant::kSoldOutId, QStringLiteral("manual"));
  // These ids turn the service's own printing on: the ticket and receipt functions return at once
  // while theirs is 0.
  state.serviceTickets = {kDemoKitchenPrinterId, kDemoReceiptPrinterId};
  state.fiscalRecipients = false;
  // What a restaurant grants its floor staff: members looked up and attached, gifts and
  // discounts within each one's discount policy, a manager's approval above it.
  for (auto& staff : state.staff) {
    if (staff.staffNo != QLatin1String(kStaffNo) && staff.staffNo != QLatin1String(kManagerStaffNo))
      continue;
    // A permission already held is not added again, so calling this twice leaves no duplicates.
    for (const char* code : {"order.discount", "order.gift", "promotion.redeem", "membership.read",
                             "membership.assign"})
      if (!staff.permissions.contains(QLatin1String(code)))
        staff.permissions.append(QString::fromLatin1(code));
  }
  state.policyApprovals = true;
  // Kept as ready JSON bytes rather than as an object. No routes are set here; calling this again
  // also removes those added by routeDemoReceipts().
  state.printerConfigurations[kRestaurantId] = QByteArray::fromStdString(posCompactJson(
      {{"restaurant_id", kRestaurantId},
       {"items",
        {demo_restaurant::printer(kDemoKitchenPrinterId, "Kitchen", "kitchen", kitchenPort),
         demo_restaurant::printer(kDemoReceiptPrinterId, "Receipt", "receipt", receiptPort)}},
       {"routes", ordered_json::array()}}));
}

// Adds a route for customer receipts to the stored printer configuration. Call it after
// useDemoRestaurant(), which writes that configuration anew with no routes.
void PosServiceDouble::routeDemoReceipts() {
  // A reference into the state, so the assignment at the end is what stores the result. Looking up
  // a restaurant with no configuration adds an empty entry.
  QByteArray& answer = state_->printerConfigurations[kRestaurantId];
  // Parsing is told not to throw; empty or broken text gives a value that is not an object, and
  // the function then leaves the configuration as it was.
  ordered_json configuration = ordered_json::parse(answer.toStdString(), nullptr, false);
  if (!configuration.is_object()) return;
  // The whole list is replaced, so repeated calls still leave one route. It covers
  // "customer_receipt" alone, not refund receipts. The printer id is written as text here, while
  // the printer list has it as a number.
  configuration["routes"] =
      ordered_json::array({{{"id", 1},
                            {"enabled", true},
                            {"route_type", "ticket_type"},
                            {"ticket_type", "customer_receipt"},
                            {"printer_id", std::to_string(kDemoReceiptPrinterId)},
                            {"priority", 1},
                            {"copies", 1}}});
  answer = QByteArray::fromStdString(posCompactJson(configuration));
}

}  // namespace pos
