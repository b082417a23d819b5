// The service double's realtime and waiter call routes, and
// its realtime web socket: a request to /v2/pos/realtime/ws with a known token is upgraded,
// receives the logged events after its "after_id" and then every event pushed.
#include <QCryptographicHash>
#include <QDateTime>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

QByteArray realtimeText(const ordered_json& event) {
  return QByteArray::fromStdString(posCompactJson(event));
}

}  // namespace

// On refusal the status and body are filled in and false is returned; on success both are left
// untouched.
bool PosServiceDouble::admitRealtimeUpgrade(const PosDoubleRequest& request, int* status,
                                            QByteArray* body) {
  auto& realtime = state_->realtime;
  const auto refuse = [&](int code, const char* errorCode, const char* message) {
    *status = code;
    *body = QByteArray::fromStdString(
        posCompactJson(ordered_json{{"code", errorCode}, {"message", message}}));
    return false;
  };
  if (request.path != QLatin1String("/v2/pos/realtime/ws"))
    return refuse(404, "NOT_FOUND", "Not found");
  // Scripted refusals come before the token check, so a request with an unknown token uses one up,
  // while one for a wrong path does not.
  if (realtime.refusals > 0) {
    --realtime.refusals;
    return refuse(realtime.refusalStatus, "REALTIME_UNAVAILABLE", "Realtime is unavailable.");
  }
  if (!state_->realtimeTokens.contains(request.queryValue("token")))
    return refuse(401, "REALTIME_TOKEN_INVALID", "Unknown realtime token.");
  return true;
}

void PosServiceDouble::adoptRealtimeSocket(QWebSocket* socket) {
  auto& realtime = state_->realtime;
  // The service double becomes the parent, so a socket still open at the end is deleted with it.
  socket->setParent(this);
  realtime.sockets.append(socket);
  ++realtime.opened;
  QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
    state_->realtime.sockets.removeAll(socket);
    socket->deleteLater();
  });
  // What the terminal missed since its id, then whatever comes.
  const qint64 after = QUrlQuery(socket->requestUrl()).queryItemValue("after_id").toLongLong();
  for (auto it = realtime.log.upper_bound(after); it != realtime.log.end(); ++it)
    socket->sendTextMessage(QString::fromUtf8(realtimeText(it->second)));
}

namespace {

// Writes the id into the caller's event, so that the text sent afterwards carries the same id as
// the logged one.
qint64 keepRealtimeEvent(PosServiceDouble::State& state, ordered_json& event) {
  auto& log = state.realtime.log;
  // The next id follows the highest one kept: a log holding 1, 2 and 7 continues with 8.
  qint64 id = log.empty() ? 1 : log.rbegin()->first + 1;
  const auto found = event.find("event_id");
  if (found == event.end()) {
    event["event_id"] = id;
  } else if (found->is_number()) {
    id = found->is_number_integer() ? found->get<qint64>() : qint64(found->get<double>());
  }
  // An event whose id is already in the log replaces the earlier one.
  log[id] = event;
  return id;
}

}  // namespace

qint64 logRealtimeEvent(PosServiceDouble::State& state, ordered_json event) {
  // Anything but an object is neither logged nor sent, and 0 tells the caller so.
  if (!event.is_object()) return 0;
  const qint64 id = keepRealtimeEvent(state, event);
  const QString text = QString::fromUtf8(realtimeText(event));
  // The loop runs over a copy, because the disconnect handler removes sockets from the shared
  // list.
  const auto sockets = state.realtime.sockets;
  for (QWebSocket* socket : sockets) socket->sendTextMessage(text);
  return id;
}

qint64 PosServiceDouble::pushRealtimeEvent(const QByteArray& eventJson, bool send) {
  auto event = posParseJson(eventJson);
  if (!event || !event->is_object()) return 0;
  const qint64 id = keepRealtimeEvent(*state_, *event);
  // An event logged without sending reaches terminals through the replay on connecting or the
  // events route.
  if (send) sendRealtimeFrame(realtimeText(*event));
  return id;
}

// The text goes out as given, neither parsed nor logged, so malformed frames can be sent too.
void PosServiceDouble::sendRealtimeFrame(const QByteArray& text) {
  const auto sockets = state_->realtime.sockets;
  for (QWebSocket* socket : sockets) socket->sendTextMessage(QString::fromUtf8(text));
}

void PosServiceDouble::dropRealtimeSockets() {
  // The list is emptied before any socket is aborted, so a disconnect handler that runs meanwhile
  // finds nothing left to remove.
  const auto sockets = std::exchange(state_->realtime.sockets, {});
  for (QWebSocket* socket : sockets) {
    socket->abort();
    socket->deleteLater();
  }
}

void PosServiceDouble::refuseRealtimeUpgrades(int count, int status) {
  state_->realtime.refusals = count;
  state_->realtime.refusalStatus = status;
}

int PosServiceDouble::openRealtimeSockets() const {
  return static_cast<int>(state_->realtime.sockets.size());
}

// Counts every socket adopted so far and does not fall when one closes.
int PosServiceDouble::realtimeSocketsOpened() const { return state_->realtime.opened; }

// With the log empty, ids start from 1 again.
void PosServiceDouble::resetRealtimeLog() { state_->realtime.log.clear(); }

QList<qint64> PosServiceDouble::realtimeAcks() const { return state_->realtime.acks; }

void addRealtimeRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  // --- Realtime, waiter calls
  add("POST", "/v2/pos/realtime-tokens", Auth::staff, [](Ctx& c) {
    const QString token = QStringLiteral("rt-%1").arg(c.state.newId());
    c.state.realtimeTokens.insert(token);
    return ok({{"token", s(token)}});
  });
  add("GET", "/v2/pos/realtime/events", Auth::realtimeToken, [](Ctx& c) {
    const qint64 after = c.request.queryValue("after_id").toLongLong();
    // Without a limit 100 events are returned; a limit of 0 becomes 1 and 5000 becomes 1000.
    const qint64 limit = std::clamp<qint64>(
        c.request.hasQuery("limit") ? c.request.queryValue("limit").toLongLong() : 100, 1, 1000);
    const auto& log = c.state.realtime.log;
    ordered_json items = ordered_json::array();
    bool more = false;
    for (auto it = log.upper_bound(after); it != log.end(); ++it) {
      // Reaching another event with the page full proves there is more. With limit 2 and events 1,
      // 2 and 3, the page holds 1 and 2 and has_more is true; with two events it stays false.
      if (qint64(items.size()) == limit) {
        more = true;
        break;
      }
      items.push_back(it->second);
    }
    // The highest id of the whole log, which may lie beyond the page returned.
    const qint64 maxId = log.empty() ? 0 : log.rbegin()->first;
    return ok({{"items", items}, {"has_more", more}, {"max_event_id", maxId}});
  });
  add("POST", "/v2/pos/realtime/events/ack", Auth::staff, [](Ctx& c) {
    if (!c.state.realtimeTokens.contains(c.request.queryValue("token")))
      return error(401, "REALTIME_TOKEN_INVALID", "Unknown realtime token.");
    const auto& id = member(c.body, "event_id");
    if (!id.is_number_integer()) return error(422, "EVENT_ID_REQUIRED", "An event id is required.");
    // Acknowledgements are kept in order of arrival, repeats included, and need not name a logged
    // event.
    c.state.realtime.acks.append(id.get<qint64>());
    return Answer{204, {}, {}};
  });
  add("POST", "/v2/pos/waiter-calls/(\\d+)/resolve", Auth::staff, echo);
}

}  // namespace pos
