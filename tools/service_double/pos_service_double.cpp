#include "tools/service_double/pos_service_double.h"

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/format/pos_json.h"

namespace pos {

using nlohmann::ordered_json;

const char PosServiceDouble::kTerminalToken[] = "terminal-token-7";
const char PosServiceDouble::kPairingCode[] = "PAIR-2468";
const char PosServiceDouble::kStaffNo[] = "S001";
const char PosServiceDouble::kStaffPin[] = "123456";
const char PosServiceDouble::kStaffEmail[] = "ana@example.test";
const char PosServiceDouble::kStaffPassword[] = "cashier-pass";
const char PosServiceDouble::kManagerStaffNo[] = "M001";
const char PosServiceDouble::kManagerPin[] = "654321";
const char PosServiceDouble::kAccountEmail[] = "owner@example.test";
const char PosServiceDouble::kAccountPassword[] = "owner-pass";
const char PosServiceDouble::kStaffSessionToken[] = "staff-session-seeded";
const char PosServiceDouble::kChainAccountEmail[] = "chain@example.test";
const char PosServiceDouble::kChainAccountPassword[] = "chain-pass";

bool PosDoubleRequest::hasHeader(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QByteArray PosDoubleRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

bool PosDoubleRequest::hasQuery(const QString& name) const {
  for (const auto& item : query) {
    if (item.first == name) return true;
  }
  return false;
}

QString PosDoubleRequest::queryValue(const QString& name) const {
  for (const auto& item : query) {
    if (item.first == name) return item.second;
  }
  return {};
}

PosDoubleFault PosDoubleFault::closeWithoutAnswer() {
  PosDoubleFault fault;
  fault.kind = Kind::closeWithoutAnswer;
  return fault;
}

PosDoubleFault PosDoubleFault::stall() {
  PosDoubleFault fault;
  fault.kind = Kind::stall;
  return fault;
}

PosDoubleFault PosDoubleFault::dropAfterActing() {
  PosDoubleFault fault;
  fault.kind = Kind::dropAfterActing;
  return fault;
}

PosDoubleFault PosDoubleFault::hold() {
  PosDoubleFault fault;
  fault.kind = Kind::hold;
  return fault;
}

PosDoubleFault PosDoubleFault::redirect(int status, const QByteArray& location) {
  PosDoubleFault fault = answer(status, {}, {});
  fault.location = location;
  return fault;
}

PosDoubleFault PosDoubleFault::answer(int status, const QByteArray& contentType,
                                      const QByteArray& body) {
  PosDoubleFault fault;
  fault.kind = Kind::answer;
  fault.status = status;
  fault.contentType = contentType;
  fault.body = body;
  return fault;
}

PosDoubleFault PosDoubleFault::errorBody(int status, const QByteArray& jsonBody) {
  return answer(status, "application/json", jsonBody);
}

PosDoubleFault PosDoubleFault::malformedJson() {
  return answer(200, "application/json", "{\"id\": 1,");
}

namespace {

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

Answer json(int status, const ordered_json& value) {
  return Answer{status, "application/json", QByteArray::fromStdString(posCompactJson(value))};
}
Answer ok(const ordered_json& value) { return json(200, value); }
Answer error(int status, const char* code, const char* message) {
  return json(status, ordered_json{{"code", code}, {"message", message}});
}

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

void writeAnswer(QTcpSocket* socket, const Answer& answer) {
  QByteArray out =
      "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
  if (!answer.contentType.isEmpty()) out += "Content-Type: " + answer.contentType + "\r\n";
  if (!answer.location.isEmpty()) out += "Location: " + answer.location + "\r\n";
  if (answer.status != 204 && answer.status >= 200) {
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  }
  out += "Connection: keep-alive\r\n\r\n";
  if (answer.status != 204) out += answer.body;
  socket->write(out);
}

std::string s(const QString& text) { return text.toStdString(); }
QString q(const ordered_json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}
qint64 n(const ordered_json& value, qint64 fallback = 0) {
  return value.is_number_integer() ? value.get<qint64>() : fallback;
}
const ordered_json& member(const ordered_json& object, const char* name) {
  static const ordered_json null;
  if (!object.is_object()) return null;
  auto it = object.find(name);
  return it == object.end() ? null : *it;
}

}  // namespace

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
  ordered_json shift;  // null when closed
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
  std::map<qint64, PrintJob> printJobs;
  std::map<qint64, QByteArray> printerConfigurations;  // restaurant -> answer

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

namespace {

// What the service answers for the rules it keeps on keys.
Answer keyInUse() {
  return error(409, "IDEMPOTENCY_REQUEST_PROCESSING",
               "A request with this idempotency key is still being processed.");
}
Answer keyReused() {
  return error(422, "IDEMPOTENCY_KEY_REUSED", "This idempotency key was used for another request.");
}

// The body as the rules compare it: a JSON object without "approval_token" (an approval
// retry resends the same command with it) and in a fixed key order; other bodies as sent.
QByteArray comparableBody(const QByteArray& body) {
  auto parsed =
      nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (!parsed.is_object()) return body;
  parsed.erase("approval_token");
  return QByteArray::fromStdString(parsed.dump());
}

}  // namespace

class PosServiceDouble::Server : public QAbstractHttpServer {
 public:
  explicit Server(PosServiceDouble* owner) : owner_(owner) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    PosDoubleRequest recorded;
    switch (request.method()) {
      case QHttpServerRequest::Method::Get:
        recorded.method = "GET";
        break;
      case QHttpServerRequest::Method::Put:
        recorded.method = "PUT";
        break;
      case QHttpServerRequest::Method::Post:
        recorded.method = "POST";
        break;
      case QHttpServerRequest::Method::Delete:
        recorded.method = "DELETE";
        break;
      default:
        recorded.method = "OTHER";
        break;
    }
    recorded.rawPath = request.url().path(QUrl::FullyEncoded).toUtf8();
    recorded.path = request.url().path(QUrl::FullyDecoded);
    for (const auto& item : request.query().queryItems(QUrl::FullyDecoded)) {
      recorded.query.append(item);
    }
    recorded.headers = request.headers();
    recorded.body = request.body();
    QElapsedTimer timer;
    timer.start();
    owner_->handle(recorded, socket);
    owner_->lastHandleNanos_ = timer.nsecsElapsed();
    return true;
  }
  void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override {
    writeAnswer(socket, error(404, "NOT_FOUND", "Not found"));
  }

 private:
  PosServiceDouble* owner_;
};

namespace {

QList<Route> buildRoutes() {
  QList<Route> r;
  // Registers a route. A POST or PUT route registered here keeps the service's idempotency
  // rules with nothing more to write: a request carrying an "Idempotency-Key" is replayed or
  // refused by PosServiceDouble::Idempotency before the handler runs, and only a first
  // request reaches the handler. GET routes never are (a lookup by key reads its key itself).
  auto add = [&r](const char* method, const char* pattern, Auth auth,
                  std::function<Answer(Ctx&)> handler) {
    const QByteArray verb(method);
    r.append({verb, QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))),
              auth, std::move(handler), verb == "POST" || verb == "PUT"});
  };
  auto echo = [](Ctx& c) {
    ordered_json out{{"status", "ok"}};
    if (!c.args.isEmpty()) out["id"] = c.arg(0);
    return ok(out);
  };
  auto orderOr404 = [](Ctx& c, qint64 id) -> ordered_json* {
    auto it = c.state.orders.find(id);
    return it == c.state.orders.end() ? nullptr : &it->second;
  };

  // --- Health and authentication
  add("GET", "/v2/health", Auth::none, [](Ctx&) { return ok({{"status", "ok"}}); });
  add("GET", "/v2/auth/client-config", Auth::none, [](Ctx& c) {
    ordered_json out = ordered_json::object();
    if (!c.state.pairingContract.isEmpty())
      out["pos_terminal_pairing_recovery_contract"] = s(c.state.pairingContract);
    if (!c.state.activationContract.isEmpty())
      out["pos_terminal_activation_recovery_contract"] = s(c.state.activationContract);
    return ok(out);
  });
  add("POST", "/v2/pos/terminals/pair", Auth::none, [](Ctx& c) {
    const QString code = q(member(c.body, "pairing_code"));
    if (c.state.pairingCodeUsed || code != c.state.pairingCode)
      return error(422, "PAIRING_CODE_INVALID", "The pairing code is not valid.");
    c.state.pairingCodeUsed = true;
    const qint64 id = c.state.newTerminalId();
    const QByteArray hash =
        QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256).toHex();
    c.state.pairedByCodeHash.insert(QString::fromLatin1(hash), id);
    return ok(c.state.terminalAnswer(id));
  });
  // Which restaurants an account may bind; empty for unknown credentials.
  auto accountRestaurants = [](Ctx& c) -> QList<qint64> {
    const QString email = q(member(c.body, "email")).trimmed();
    const QString password = q(member(c.body, "password"));
    if (email.compare(QLatin1String(PosServiceDouble::kAccountEmail), Qt::CaseInsensitive) == 0 &&
        password == QLatin1String(PosServiceDouble::kAccountPassword))
      return {PosServiceDouble::kRestaurantId};
    if (email.compare(QLatin1String(PosServiceDouble::kChainAccountEmail), Qt::CaseInsensitive) ==
            0 &&
        password == QLatin1String(PosServiceDouble::kChainAccountPassword))
      return {PosServiceDouble::kRestaurantId, PosServiceDouble::kSecondRestaurantId};
    return {};
  };
  add("POST", "/v2/pos/terminal-pairing-recoveries", Auth::none, [accountRestaurants](Ctx& c) {
    if (accountRestaurants(c).isEmpty())
      return error(401, "INVALID_CREDENTIALS", "Invalid account credentials.");
    // The pairing made with that code comes back; a double started after that pairing cannot
    // know it and hands out a terminal instead.
    const QString hash = q(member(c.body, "code_hash"));
    if (c.state.pairedByCodeHash.contains(hash))
      return ok(c.state.terminalAnswer(c.state.pairedByCodeHash.value(hash)));
    return ok(c.state.newTerminal());
  });
  add("POST", "/v2/pos/terminals/activate-with-account", Auth::none, [accountRestaurants](Ctx& c) {
    const QList<qint64> restaurants = accountRestaurants(c);
    if (restaurants.isEmpty())
      return error(401, "INVALID_CREDENTIALS", "Invalid account credentials.");
    const qint64 requested = n(member(c.body, "restaurant_id"));
    qint64 restaurantId = restaurants.first();
    if (restaurants.size() > 1) {
      if (requested <= 0) {
        ordered_json list = ordered_json::array();
        for (qint64 id : restaurants) {
          list.push_back({{"restaurant_id", id},
                          {"restaurant_name", PosServiceDouble::State::restaurantName(id)},
                          {"currency", "EUR"},
                          {"timezone", "Europe/Madrid"}});
        }
        return ok({{"status", "restaurant_selection_required"}, {"restaurants", list}});
      }
      if (!restaurants.contains(requested))
        return error(403, "FORBIDDEN", "This account cannot bind that restaurant.");
      restaurantId = requested;
    }
    ordered_json out = c.state.terminalAnswer(
        c.state.newTerminalId(restaurantId, q(member(c.body, "terminal_name"))));
    out["status"] = "activated";
    return ok(out);
  });
  add("POST", "/v2/pos/login", Auth::terminal, [](Ctx& c) {
    const QString staffNo = q(member(c.body, "staff_no"));
    const QString email = q(member(c.body, "email"));
    const QString pin = q(member(c.body, "pin"));
    const QString password = q(member(c.body, "password"));
    for (const auto& staff : c.state.staff) {
      const bool who = (!staffNo.isEmpty() && staff.staffNo == staffNo) ||
                       (!email.isEmpty() && staff.email.compare(email, Qt::CaseInsensitive) == 0);
      const bool secret = (!pin.isEmpty() && pin == staff.pin) ||
                          (!password.isEmpty() && password == staff.password);
      if (!who || !secret) continue;
      const QString token = QStringLiteral("staff-session-%1").arg(c.state.newId());
      c.state.sessions.insert(token, staff.staffNo);
      ordered_json permissions = ordered_json::array();
      for (const auto& p : staff.permissions) permissions.push_back(s(p));
      return ok(
          {{"staff_session_token", s(token)},
           {"staff", {{"display_name", s(staff.displayName)}, {"staff_no", s(staff.staffNo)}}},
           {"permissions", permissions},
           {"expires_at",
            s(QDateTime::currentDateTimeUtc().addSecs(12 * 3600).toString(Qt::ISODateWithMs))},
           {"terminal", c.state.terminalJson(c.terminalId)}});
    }
    return error(401, "INVALID_CREDENTIALS", "The staff number or PIN is not valid.");
  });
  // Revoking a session that is already gone confirms again: the revocation is what counts.
  add("POST", "/v2/pos/logout", Auth::terminal, [](Ctx& c) {
    const QString token = QString::fromUtf8(c.request.header("X-POS-Staff-Session-Token"));
    if (token.isEmpty())
      return error(400, "STAFF_SESSION_REQUIRED", "A staff session token is required.");
    c.state.sessions.remove(token);
    return ok({{"revoked", true}});
  });
  add("GET", "/v2/pos/terminals/([^/]+)/bootstrap", Auth::terminal, [](Ctx& c) {
    if (c.arg(0) != c.terminalId) return error(403, "FORBIDDEN", "Another terminal.");
    return ok({{"terminal", c.state.terminalJson(c.terminalId)}});
  });
  add("GET", "/v2/pos/profile", Auth::staff, [](Ctx& c) {
    return ok({{"staff", {{"staff_no", s(c.staffNo)}}},
               {"features", {{"spec_total_quantity", true}}},
               {"feature_version", c.request.hasQuery("feature_version") ? 1 : 0}});
  });

  // --- Orders
  add("GET", "/v2/pos/orders", Auth::staff, [](Ctx& c) {
    ordered_json items = ordered_json::array();
    const QString status = c.request.queryValue("status");
    for (const auto& [id, order] : c.state.orders) {
      if (status.isEmpty() || q(order["status"]) == status) items.push_back(order);
    }
    return ok({{"items", items},
               {"page", c.request.queryValue("page").toInt()},
               {"page_size", c.request.queryValue("page_size").toInt()},
               {"total", items.size()}});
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
      [](Ctx& c) {
        return ok(
            {{"order_id", c.arg(0)},
             {"batch_id", s(c.args.value(1))},
             {"status", c.args.value(2) == QLatin1String("accept") ? "accepted" : "rejected"}});
      });
  for (const char* tail : {"item-adjustments", "discounts", "items/(\\d+)/gift", "benefit-previews",
                           "adjustments/(\\d+)/void", "confirmation-prints", "receipt-reprints",
                           "payment-confirmation-print", "payment-previews"}) {
    add("POST", (std::string("/v2/pos/orders/(\\d+)/") + tail).c_str(), Auth::staff, echo);
  }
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
    return ok({{"items", ordered_json::array({{{"id", 1}, {"code", "cash"}, {"name", "Cash"}},
                                              {{"id", 2}, {"code", "card"}, {"name", "Card"}}})}});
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
  add("GET", "/v2/pos/restaurants/(\\d+)/printers", Auth::staff, [](Ctx& c) {
    const auto set = c.state.printerConfigurations.find(c.arg(0));
    if (set != c.state.printerConfigurations.end())
      return Answer{200, "application/json", set->second};
    return ok({{"restaurant_id", c.arg(0)},
               {"items", ordered_json::array({{{"id", 901},
                                               {"status", "active"},
                                               {"name", "Kitchen"},
                                               {"connection_type", "network"},
                                               {"host", "127.0.0.1"},
                                               {"port", 9100}}})},
               {"routes", ordered_json::array()}});
  });
  add("PUT", "/v2/pos/restaurants/(\\d+)/printers/bindings", Auth::staff, echo);
  add("POST", "/v2/pos/restaurants/(\\d+)/printers/(\\d+)/binding-takeovers", Auth::staff, echo);
  add("GET", "/v2/pos/restaurants/(\\d+)/print-settings", Auth::staff, [](Ctx&) {
    return ok({{"footer_enabled", false}, {"footer_text", ""}});
  });
  add("PUT", "/v2/pos/restaurants/(\\d+)/print-settings", Auth::staff,
      [](Ctx& c) { return ok(c.body); });

  // --- Print jobs leased to terminals: one claim at a time, each under a new
  // generation and token; start, defer and reports must carry that lease.
  add("POST", "/v2/pos/print-jobs/claim", Auth::staff, [](Ctx& c) {
    for (auto& [id, entry] : c.state.printJobs) {
      PosDoublePrintJob& job = entry.job;
      if (job.status != QLatin1String("queued")) continue;
      if (entry.claimableFrom.isValid() && entry.claimableFrom > QDateTime::currentDateTimeUtc())
        continue;
      job.status = QStringLiteral("claimed");
      job.claimGeneration += 1;
      job.claimToken = QStringLiteral("claim-%1-%2").arg(id).arg(job.claimGeneration);
      job.executorInstanceId = q(member(c.body, "executor_instance_id"));
      return ok({{"item",
                  {{"id", id},
                   {"claim_generation", job.claimGeneration},
                   {"print_job_no", "PJ-" + std::to_string(id)},
                   {"payload", entry.payload}}},
                 {"claim_token", s(job.claimToken)}});
    }
    return ok({{"item", nullptr}});
  });
  add("POST", "/v2/pos/print-jobs/([0-9]+)/(start|complete|fail|defer)", Auth::staff, [](Ctx& c) {
    auto found = c.state.printJobs.find(c.arg(0));
    if (found == c.state.printJobs.end())
      return error(404, "PRINT_JOB_NOT_FOUND", "Unknown print job.");
    PosDoublePrintJob& job = found->second.job;
    QDateTime& claimableFrom = found->second.claimableFrom;
    const QString action = c.args.value(1);
    // Start and defer carry the whole lease; reports only what they know of it.
    const bool wholeLease = action == QLatin1String("start") || action == QLatin1String("defer");
    const ordered_json& executor = member(c.body, "executor_instance_id");
    const ordered_json& token = member(c.body, "claim_token");
    const ordered_json& generation = member(c.body, "claim_generation");
    const bool leaseMatches =
        (executor.is_null() ? !wholeLease : q(executor) == job.executorInstanceId) &&
        (token.is_null() ? !wholeLease : q(token) == job.claimToken) &&
        (generation.is_null() ? !wholeLease : n(generation) == job.claimGeneration);
    const bool held = job.status == QLatin1String("claimed") ||
                      (job.status == QLatin1String("printing") && action != QLatin1String("start"));
    if (!leaseMatches || !held)
      return error(409, "PRINT_JOB_LEASE_LOST", "This print job is not leased under this claim.");
    if (action == QLatin1String("start")) {
      job.status = QStringLiteral("printing");
    } else if (action == QLatin1String("complete")) {
      job.status = QStringLiteral("completed");
    } else if (action == QLatin1String("fail")) {
      job.errorMessage = q(member(c.body, "error_message"));
      job.safeToRetry = member(c.body, "safe_to_retry") == true;
      const bool again = member(c.body, "retry") == true && job.safeToRetry;
      job.status = again ? QStringLiteral("queued") : QStringLiteral("failed");
    } else {
      job.errorMessage = q(member(c.body, "error_message"));
      job.failureCode = q(member(c.body, "failure_code"));
      claimableFrom = QDateTime::currentDateTimeUtc().addSecs(30);
      job.nextAttemptAt = claimableFrom.toString(Qt::ISODateWithMs);
      job.status = QStringLiteral("queued");
      return ok(
          {{"id", job.id}, {"status", "deferred"}, {"next_attempt_at", s(job.nextAttemptAt)}});
    }
    return ok({{"id", job.id}, {"status", s(job.status)}});
  });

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
  return r;
}

const QList<Route>& routes() {
  static const QList<Route> all = buildRoutes();
  return all;
}

}  // namespace

// The service's idempotency rules, one implementation for every keyed route: the same key
// with the same body gets the first success answer again; while the first request is still
// held the same key gets 409 "IDEMPOTENCY_REQUEST_PROCESSING"; another body under the key gets
// 422 "IDEMPOTENCY_KEY_REUSED". A refusal is not kept, so the same key may come again (with
// corrected credentials or an approval token). Keys are scoped to their endpoint.
class PosServiceDouble::Idempotency {
 public:
  struct Admission {
    QString slot;  // empty: the request carries no key
    QByteArray body;
    std::optional<Answer> answer;  // set: the request ends with this answer
  };

  Admission admit(const Route& route, const PosDoubleRequest& request) {
    Admission admission;
    const QByteArray key = request.header("Idempotency-Key");
    if (!route.keyed || key.isEmpty()) return admission;
    admission.slot = QString::fromUtf8(request.method + ' ' + request.path.toUtf8() + ' ' + key);
    admission.body = comparableBody(request.body);
    auto it = entries_.find(admission.slot);
    if (it == entries_.end()) {
      entries_.insert(admission.slot, Entry{admission.body, std::nullopt});
      return admission;
    }
    if (it->body != admission.body) {
      admission.answer = keyReused();
    } else {
      admission.answer = it->answer ? *it->answer : keyInUse();
    }
    admission.slot.clear();  // this request settles nothing
    return admission;
  }

  // The first request's answer: kept when it is a success, forgotten otherwise.
  void settle(const Admission& admission, const Answer& answer) {
    if (admission.slot.isEmpty()) return;
    if (answer.status >= 200 && answer.status <= 299) {
      entries_[admission.slot].answer = answer;
    } else {
      entries_.remove(admission.slot);
    }
  }

 private:
  struct Entry {
    QByteArray body;
    std::optional<Answer> answer;  // none while the first request is under way
  };
  QHash<QString, Entry> entries_;
};

PosServiceDouble::PosServiceDouble(QObject* parent)
    : QObject(parent),
      server_(std::make_unique<Server>(this)),
      state_(std::make_unique<State>()),
      idempotency_(std::make_unique<Idempotency>()) {}

PosServiceDouble::~PosServiceDouble() = default;

quint16 PosServiceDouble::listen(quint16 port, const QString& loopbackAddress) {
  const QHostAddress address(loopbackAddress);
  if (address.protocol() != QAbstractSocket::IPv4Protocol || !address.isLoopback()) return 0;
  address_ = address.toString();
  port_ = server_->listen(address, port);
  return port_;
}

QString PosServiceDouble::baseUrl() const {
  return QStringLiteral("http://%1:%2").arg(address_).arg(port_);
}

void PosServiceDouble::stopListening() {
  for (QTcpServer* server : server_->servers()) server->close();
}

void PosServiceDouble::scriptFault(const QByteArray& method, const QString& path,
                                   PosDoubleFault fault) {
  faults_.append({method, path, std::move(fault)});
}

void PosServiceDouble::clearFaults() { faults_.clear(); }

PosDoubleRequest PosServiceDouble::lastRequest() const {
  return requests_.isEmpty() ? PosDoubleRequest{} : requests_.last();
}

QList<PosDoubleRequest> PosServiceDouble::requestsTo(const QString& path) const {
  QList<PosDoubleRequest> out;
  for (const auto& request : requests_)
    if (request.path == path) out.append(request);
  return out;
}

qint64 PosServiceDouble::addPrintJob(const QByteArray& payloadJson) {
  const qint64 id = state_->newId();
  PosDoublePrintJob job;
  job.id = id;
  job.status = QStringLiteral("queued");
  auto payload = posParseJson(payloadJson);
  state_->printJobs[id] = {job, payload && payload->is_object() ? *payload : ordered_json::object(),
                           QDateTime()};
  return id;
}

void PosServiceDouble::setPrinterConfiguration(qint64 restaurantId, const QByteArray& answerJson) {
  state_->printerConfigurations[restaurantId] = answerJson;
}

std::optional<PosDoublePrintJob> PosServiceDouble::printJob(qint64 id) const {
  const auto found = state_->printJobs.find(id);
  if (found == state_->printJobs.end()) return std::nullopt;
  return found->second.job;
}

bool PosServiceDouble::hasStaffSession(const QString& token) const {
  return state_->sessions.contains(token);
}

QString PosServiceDouble::renewTerminalToken(qint64 terminalId) {
  auto it = state_->terminals.find(terminalId);
  if (it == state_->terminals.end()) return {};
  it->second = QStringLiteral("terminal-token-%1-r%2").arg(terminalId).arg(++state_->nextId);
  return it->second;
}

void PosServiceDouble::setPairingCode(const QString& code) {
  state_->pairingCode = code;
  state_->pairingCodeUsed = false;
}

QString PosServiceDouble::pairingCode() const { return state_->pairingCode; }

QString PosServiceDouble::randomPairingCode() {
  return QStringLiteral("PAIR-%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10,
                                       QLatin1Char('0'));
}

void PosServiceDouble::setRecoveryContracts(const QString& pairing, const QString& activation) {
  state_->pairingContract = pairing;
  state_->activationContract = activation;
}

void PosServiceDouble::handle(const PosDoubleRequest& request, QTcpSocket* socket) {
  requests_.append(request);

  std::optional<PosDoubleFault> fault;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->method != request.method || it->path != request.path) continue;
    fault = it->fault;
    if (it->fault.times > 0 && --it->fault.times == 0) faults_.erase(it);
    break;
  }
  if (fault) {
    switch (fault->kind) {
      case PosDoubleFault::Kind::closeWithoutAnswer:
        socket->abort();
        return;
      case PosDoubleFault::Kind::stall:
        return;
      case PosDoubleFault::Kind::answer:
        writeAnswer(socket,
                    Answer{fault->status, fault->contentType, fault->body, fault->location});
        return;
      case PosDoubleFault::Kind::dropAfterActing:
      case PosDoubleFault::Kind::hold:
        break;
    }
  }
  const bool drop = fault && fault->kind == PosDoubleFault::Kind::dropAfterActing;
  const bool hold = fault && fault->kind == PosDoubleFault::Kind::hold;
  const QPointer<QTcpSocket> peer(socket);
  const auto finish = [peer, drop](const Answer& answer) {
    if (!peer) return;
    if (drop) {
      peer->abort();
      return;
    }
    writeAnswer(peer, answer);
  };

  const Route* route = nullptr;
  QStringList args;
  for (const Route& candidate : routes()) {
    if (candidate.method != request.method) continue;
    const auto match = candidate.pattern.match(request.path);
    if (!match.hasMatch()) continue;
    route = &candidate;
    args = match.capturedTexts().mid(1);
    break;
  }
  if (!route) return finish(error(404, "NOT_FOUND", "Not found"));

  std::optional<ordered_json> body;
  if (!request.body.isEmpty()) {
    body = posParseJson(request.body);
    if (!body) return finish(error(400, "INVALID_JSON", "The body is not JSON."));
  }
  QString staffNo;
  qint64 terminalId = 0;
  if (route->auth == Auth::terminal || route->auth == Auth::staff) {
    const qint64 id = request.header("X-Terminal-Id").toLongLong();
    auto it = state_->terminals.find(id);
    if (it == state_->terminals.end() ||
        it->second.toUtf8() != request.header("X-Terminal-Token")) {
      return finish(error(401, "POS_TERMINAL_UNAVAILABLE", "This terminal is not paired."));
    }
    terminalId = id;
  }
  if (route->auth == Auth::staff) {
    const QString token = QString::fromUtf8(request.header("X-POS-Staff-Session-Token"));
    if (!state_->sessions.contains(token)) {
      return finish(error(401, "STAFF_SESSION_INVALID", "Sign in again."));
    }
    staffNo = state_->sessions.value(token);
  }
  if (route->auth == Auth::realtimeToken &&
      !state_->realtimeTokens.contains(request.queryValue("token"))) {
    return finish(error(401, "REALTIME_TOKEN_INVALID", "Unknown realtime token."));
  }

  const Idempotency::Admission admission = idempotency_->admit(*route, request);
  if (admission.answer) return finish(*admission.answer);
  auto act = [this, request, route, args, parsed = body.value_or(ordered_json::object()), staffNo,
              terminalId, admission, finish] {
    Ctx ctx{request, args, parsed, *state_, staffNo, terminalId};
    acted_[request.path] += 1;
    const Answer answer = route->handler(ctx);
    idempotency_->settle(admission, answer);
    finish(answer);
  };
  if (hold) {
    held_.append(std::move(act));
    return;
  }
  act();
}

void PosServiceDouble::releaseHeld() {
  const auto held = std::exchange(held_, {});
  for (const auto& act : held) act();
}

int PosServiceDouble::heldCount() const { return static_cast<int>(held_.size()); }

PosStalledConnectListener::PosStalledConnectListener() : server_(std::make_unique<QTcpServer>()) {}

PosStalledConnectListener::~PosStalledConnectListener() {
  qDeleteAll(fillers_);
  server_->close();
}

quint16 PosStalledConnectListener::port() const { return server_->serverPort(); }

QString PosStalledConnectListener::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

bool PosStalledConnectListener::start() {
  server_->setListenBacklogSize(1);
  if (!server_->listen(QHostAddress::LocalHost, 0)) return false;
  server_->pauseAccepting();
  // Fill the accept queue; once it is full the kernel drops new handshakes.
  for (int i = 0; i < 16; ++i) {
    auto* socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, port());
    fillers_.append(socket);
    QElapsedTimer timer;
    timer.start();
    while (socket->state() != QAbstractSocket::ConnectedState && timer.elapsed() < 150) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (socket->state() != QAbstractSocket::ConnectedState) return true;  // this one stalls
  }
  return false;
}

}  // namespace pos
