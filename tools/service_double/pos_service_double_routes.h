// What the double's route files share: the answer, the request context, the state of the
// restaurant and the route table. Only the double's own sources include this.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/format/pos_json.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {

using nlohmann::ordered_json;

struct Answer {
  Answer(int status = 200, QByteArray contentType = "application/json", QByteArray body = {},
         QByteArray location = {})
      : status(status),
        contentType(std::move(contentType)),
        body(std::move(body)),
        location(std::move(location)) {}
  int status;
  QByteArray contentType;
  QByteArray body;
  QByteArray location;
};

inline Answer json(int status, const ordered_json& value) {
  return Answer{status, "application/json", QByteArray::fromStdString(posCompactJson(value))};
}
inline Answer ok(const ordered_json& value) { return json(200, value); }
inline Answer error(int status, const char* code, const char* message) {
  return json(status, ordered_json{{"code", code}, {"message", message}});
}

inline std::string s(const QString& text) { return text.toStdString(); }
inline QString q(const ordered_json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}
inline qint64 n(const ordered_json& value, qint64 fallback = 0) {
  return value.is_number_integer() ? value.get<qint64>() : fallback;
}
inline const ordered_json& member(const ordered_json& object, const char* name) {
  static const ordered_json null;
  if (!object.is_object()) return null;
  auto it = object.find(name);
  return it == object.end() ? null : *it;
}

struct PosServiceDouble::State {
  struct Staff {
    QString staffNo, pin, email, password, displayName;
    QStringList permissions;
    bool manager = false;
  };
  struct Remembered {
    QByteArray fingerprint;  // method, path and body
    Answer answer;
  };

  QString pairingContract = QStringLiteral("pos_terminal_pairing_recovery_v1");
  QString activationContract = QStringLiteral("pos_terminal_activation_recovery_v1");
  QString pairingCode = QString::fromLatin1(kPairingCode);
  bool pairingCodeUsed = false;
  std::map<qint64, QString> terminals{{kTerminalId, QString::fromLatin1(kTerminalToken)}};
  std::map<qint64, qint64> terminalRestaurant;  // absent: kRestaurantId
  std::map<qint64, std::string> terminalNames;  // absent: "Counter <id>"
  QHash<QString, qint64> pairedByCodeHash;      // code hash -> terminal
  QList<Staff> staff;
  QHash<QString, QString> sessions;  // staff session token -> staff number
  QHash<QString, Remembered> keys;
  ordered_json tables = ordered_json::array();
  ordered_json menus = ordered_json::array();
  std::map<qint64, ordered_json> orders;
  std::map<qint64, ordered_json> bills;
  std::map<qint64, ordered_json> payments;
  std::map<qint64, ordered_json> refunds;
  qint64 nextId = 100;
  ordered_json realtimeEvents = ordered_json::array();
  QSet<QString> realtimeTokens;
  ordered_json transfers = ordered_json::array();
  ordered_json conflicts = ordered_json::array();
  QHash<qint64, QString> approvals;  // approval token id -> state
  struct PrintJob {
    PosDoublePrintJob job;
    ordered_json payload;
    QDateTime claimableFrom;  // a deferred job waits until its next attempt
  };
  // --- Checkout: the payments the service recorded, by idempotency key and source.
  struct CollectedPayment {
    std::string key;
    qint64 billId = 0;
    qint64 orderId = 0;
    qint64 payerId = 0;
    qint64 paymentId = 0;
  };
  std::vector<CollectedPayment> collected;
  std::map<std::string, qint64> refundKeys;  // refund key -> refund id
  ordered_json paymentMethods =
      ordered_json::array({{{"id", 1},
                            {"method_code", "cash"},
                            {"display_name", "Cash"},
                            {"provider", "manual"},
                            {"is_online", false},
                            {"tipping", {{"available", true}, {"money_contract", "tips_v1"}}}},
                           {{"id", 2},
                            {"method_code", "card"},
                            {"display_name", "Card"},
                            {"provider", "manual"},
                            {"is_online", false},
                            {"tipping", {{"available", false}}}},
                           {{"id", 3},
                            {"method_code", "wallet_qr"},
                            {"display_name", "Wallet"},
                            {"provider", "quorvanepay"},
                            {"is_online", true},
                            {"tipping", {{"available", true}, {"money_contract", "tips_v1"}}}}});
  std::map<qint64, PrintJob> printJobs;
  std::map<qint64, QByteArray> printerConfigurations;  // restaurant -> answer
  // --- Printing: scripted claim answers and the deferral the service gives.
  QList<PosDoubleClaimScript> claimScripts;
  ordered_json lastClaimAnswer;  // null before the first claim that found a job
  qint64 deferralSeconds = 30;
  std::optional<QDateTime> nextAttemptAt;

  // --- Bill adjustments: what the service recorded under each key, and the keys it fenced.
  struct RecordedAdjustment {
    qint64 restaurantId = 0;
    qint64 terminalId = 0;
    qint64 shiftId = 0;
    qint64 billId = 0;
    std::string fingerprint;
    ordered_json adjustment;
  };
  std::map<std::string, RecordedAdjustment> adjustmentsByKey;
  std::map<std::string, qint64> abandonedAdjustmentKeys;  // key -> bill
  std::optional<qint64> adjustmentApprovalAboveMinor;    // none: never asks for approval
  int adjustmentsApplied = 0;
  // --- End of bill adjustments

  // --- Shifts: each terminal's current shift (absent once closed) and every cash drawer event
  std::map<qint64, ordered_json> shifts;  // terminal -> shift
  ordered_json closedShifts = ordered_json::array();
  ordered_json cashDrawerEvents = ordered_json::array();
  // --- End of shifts

  State() {
    staff.append({QString::fromLatin1(kStaffNo),
                  QString::fromLatin1(kStaffPin),
                  QString::fromLatin1(kStaffEmail),
                  QString::fromLatin1(kStaffPassword),
                  QStringLiteral("Ana Cashier"),
                  {QStringLiteral("order.create"), QStringLiteral("payment.create"),
                   QStringLiteral("payment.read"), QStringLiteral("shift.manage")},
                  false});
    staff.append({QString::fromLatin1(kManagerStaffNo),
                  QString::fromLatin1(kManagerPin),
                  QStringLiteral("marc@example.test"),
                  QStringLiteral("manager-pass"),
                  QStringLiteral("Marc Manager"),
                  {QStringLiteral("order.create"), QStringLiteral("payment.create"),
                   QStringLiteral("payment.read"), QStringLiteral("shift.manage"),
                   QStringLiteral("discount.approve"), QStringLiteral("refund.create")},
                  true});
    sessions.insert(QString::fromLatin1(kStaffSessionToken), QString::fromLatin1(kStaffNo));
    for (int i = 1; i <= 4; ++i) {
      tables.push_back({{"id", i},
                        {"name", "T" + std::to_string(i)},
                        {"area_id", 1},
                        {"capacity", 4},
                        {"status", "free"},
                        {"table_session_id", nullptr}});
    }
    ordered_json items = ordered_json::array();
    items.push_back({{"id", 11},
                     {"name", "Espresso"},
                     {"price_minor", 180},
                     {"category_id", 1},
                     {"is_sold_out", false},
                     {"option_groups", ordered_json::array()}});
    items.push_back(
        {{"id", 12},
         {"name", "Burger"},
         {"price_minor", 1250},
         {"category_id", 2},
         {"is_sold_out", false},
         {"option_groups",
          ordered_json::array(
              {{{"id", 21},
                {"name", "Doneness"},
                {"min_select", 1},
                {"max_select", 1},
                {"options",
                 ordered_json::array(
                     {{{"id", 31}, {"name", "Medium"}, {"price_delta_minor", 0}},
                      {{"id", 32}, {"name", "Well done"}, {"price_delta_minor", 0}}})}}})}});
    items.push_back(
        {{"id", 13},
         {"name", "Lunch combo"},
         {"price_minor", 1500},
         {"category_id", 2},
         {"is_sold_out", false},
         {"combo_groups",
          ordered_json::array(
              {{{"id", 41}, {"name", "Drink"}, {"item_ids", ordered_json::array({11})}}})}});
    menus.push_back({{"id", 1},
                     {"name", "All day"},
                     {"categories", ordered_json::array({{{"id", 1}, {"name", "Drinks"}},
                                                         {{"id", 2}, {"name", "Food"}}})},
                     {"items", items}});
    transfers.push_back({{"id", 501},
                         {"status", "pending"},
                         {"amount_minor", 4200},
                         {"reference", "TR-501"},
                         {"proofs", ordered_json::array({{{"id", 601}}})}});
    conflicts.push_back({{"id", 701}, {"resolution_status", "open"}, {"kind", "order_total"}});
  }

  qint64 newId() { return ++nextId; }

  static std::string restaurantName(qint64 restaurantId) {
    return restaurantId == kSecondRestaurantId ? "Quorvane Harbour" : "Quorvane Demo";
  }

  ordered_json terminalJson(qint64 id) const {
    auto restaurant = terminalRestaurant.find(id);
    const qint64 restaurantId =
        restaurant == terminalRestaurant.end() ? kRestaurantId : restaurant->second;
    auto name = terminalNames.find(id);
    return {{"id", id},
            {"name", name == terminalNames.end() ? "Counter " + std::to_string(id) : name->second},
            {"restaurant_id", restaurantId},
            {"restaurant_name", restaurantName(restaurantId)},
            {"currency", "EUR"},
            {"timezone", "Europe/Madrid"},
            {"business_day_cutover_time", "04:00:00"},
            {"date_format_preference", "auto"},
            {"time_format_preference", "auto"},
            {"effective_date_format", "dd/MM/yyyy"},
            {"effective_time_format", "HH:mm"}};
  }

  ordered_json terminalAnswer(qint64 id) const {
    auto token = terminals.find(id);
    return {{"terminal_token", s(token == terminals.end() ? QString() : token->second)},
            {"terminal", terminalJson(id)}};
  }

  qint64 newTerminalId(qint64 restaurantId = kRestaurantId, const QString& name = QString()) {
    const qint64 id = newId();
    terminals[id] = QStringLiteral("terminal-token-%1").arg(id);
    terminalRestaurant[id] = restaurantId;
    if (!name.isEmpty()) terminalNames[id] = s(name);
    return id;
  }

  ordered_json newTerminal() { return terminalAnswer(newTerminalId()); }

  qint64 itemPrice(qint64 menuItemId) const {
    for (const auto& item : menus[0]["items"]) {
      if (item["id"] == menuItemId) return item["price_minor"].get<qint64>();
    }
    return 0;
  }

  qint64 total(const ordered_json& items) const {
    qint64 sum = 0;
    if (!items.is_array()) return 0;
    for (const auto& item : items) {
      sum += itemPrice(n(member(item, "menu_item_id"))) * n(member(item, "quantity"), 1);
    }
    return sum;
  }
};

struct Ctx {
  const PosDoubleRequest& request;
  QStringList args;
  ordered_json body;
  PosServiceDouble::State& state;
  QString staffNo;
  qint64 terminalId = 0;
  qint64 arg(int i) const { return args.value(i).toLongLong(); }
};

enum class Auth { none, terminal, staff, realtimeToken };

struct Route {
  QByteArray method;
  QRegularExpression pattern;
  Auth auth;
  std::function<Answer(Ctx&)> handler;
  bool keyed = false;  // a request with an "Idempotency-Key" meets the idempotency rules
};

// The routes of every area, in the order they are matched.
struct RouteTable {
  QList<Route> routes;
  // Registers a route. A POST or PUT route registered here keeps the service's idempotency
  // rules with nothing more to write: a request carrying an "Idempotency-Key" is replayed or
  // refused by PosServiceDouble::Idempotency before the handler runs, and only a first
  // request reaches the handler. GET routes never are (a lookup by key reads its key itself).
  void add(const char* method, const char* pattern, Auth auth,
           std::function<Answer(Ctx&)> handler) {
    const QByteArray verb(method);
    routes.append({verb,
                   QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))),
                   auth, std::move(handler), verb == "POST" || verb == "PUT"});
  }
};

// A plain acknowledgement, with the first path number as "id".
inline Answer echo(Ctx& c) {
  ordered_json out{{"status", "ok"}};
  if (!c.args.isEmpty()) out["id"] = c.arg(0);
  return ok(out);
}

// One file per area registers its routes.
void addAuthRoutes(RouteTable& table);
void addOrderRoutes(RouteTable& table);
void addBillAdjustmentRoutes(RouteTable& table);
void addCheckoutRoutes(RouteTable& table);
void addShiftRoutes(RouteTable& table);
void addPrintingRoutes(RouteTable& table);
void addRealtimeRoutes(RouteTable& table);

}  // namespace pos
