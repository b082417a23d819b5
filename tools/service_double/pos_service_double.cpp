/*
 * Runs a loopback HTTP, HTTPS and WebSocket service whose answers a test can bend. Server copies
 * an incoming request into a PosDoubleRequest and passes it to handle, which records it, looks for
 * a scripted fault, streams a package file if the path names one, and otherwise finds the route,
 * checks credentials and asks Idempotency whether the handler may run. The handler works on the
 * shared State; an answer script may then change its answer, Idempotency settles the key, and
 * finish writes, delays, holds or drops the result. Held work waits in held_ until releaseHeld.
 * Faults must be scripted before their request arrives, as handle looks them up at once.
 * PosStalledConnectListener stands apart: it fills its own accept queue so that further connects
 * hang.
 */
#include "tools/service_double/pos_service_double.h"
#include "tools/service_double/pos_service_double_routes.h"

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/format/pos_json.h"

namespace pos {

using nlohmann::ordered_json;

// Fixed sign-in values. main.cpp prints the staff, manager and account ones from these constants
// at start, so a change here shows there too.
const char PosServiceDouble::kTerminalToken[] = "terminal-token-7";
const char PosServiceDouble::kPairingCode[] = "PAIR-2468";
const char PosServiceDouble::kStaffNo[] = "S001";
const char PosServiceDouble::kStaffPin[] = "123456";
const char PosServiceDouble::kStaffEmail[] = "ana@example.test";
const char PosServiceDouble::kStaffPassword[] = "cashier-pass";
const char PosServiceDouble::kManagerStaffNo[] = "M001";
const char PosServiceDouble::kManagerPin[] = "654321";
const char PosServiceDouble::kManagerSessionToken[] = "staff-session-manager";
const char PosServiceDouble::kAccountEmail[] = "owner@example.test";
const char PosServiceDouble::kAccountPassword[] = "owner-pass";
const char PosServiceDouble::kStaffSessionToken[] = "staff-session-seeded";
const char PosServiceDouble::kChainAccountEmail[] = "chain@example.test";
const char PosServiceDouble::kChainAccountPassword[] = "chain-pass";

// Tells an absent header from one sent with an empty value, which header() cannot do. Names match
// in any letter case.
bool PosDoubleRequest::hasHeader(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// The first match wins when a header was sent twice; an absent header gives empty bytes.
QByteArray PosDoubleRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// Unlike header names, query names must match in letter case; they were percent-decoded when the
// request was recorded.
bool PosDoubleRequest::hasQuery(const QString& name) const {
  for (const auto& item : query) {
    if (item.first == name) return true;
  }
  return false;
}

// The first value wins when a name repeats. A missing name and an empty value look the same here,
// so use hasQuery to tell them apart.
QString PosDoubleRequest::queryValue(const QString& name) const {
  for (const auto& item : query) {
    if (item.first == name) return item.second;
  }
  return {};
}

// handle aborts the socket before it looks for a route, so the request is recorded but changes no
// state.
PosDoubleFault PosDoubleFault::closeWithoutAnswer() {
  PosDoubleFault fault;
  fault.kind = Kind::closeWithoutAnswer;
  return fault;
}

// handle returns without writing and leaves the socket open, so the client waits until its own
// timeout. No handler runs.
PosDoubleFault PosDoubleFault::stall() {
  PosDoubleFault fault;
  fault.kind = Kind::stall;
  return fault;
}

// The handler runs and a success is kept under the request's key before the socket is aborted, so
// a retry with the same key gets the stored answer.
PosDoubleFault PosDoubleFault::dropAfterActing() {
  PosDoubleFault fault;
  fault.kind = Kind::dropAfterActing;
  return fault;
}

// The request stops just before its handler, with its key already admitted: until releaseHeld, the
// same key and body get the 409 answer.
PosDoubleFault PosDoubleFault::hold() {
  PosDoubleFault fault;
  fault.kind = Kind::hold;
  return fault;
}

// The handler runs at once and state changes; only the writing of the answer waits for
// releaseHeld.
PosDoubleFault PosDoubleFault::actThenHold() {
  PosDoubleFault fault;
  fault.kind = Kind::actThenHold;
  return fault;
}

// Puts off the handler itself. setAnswerDelay differs: there the handler runs at once and its
// answer is written later.
PosDoubleFault PosDoubleFault::delay(int milliseconds) {
  PosDoubleFault fault;
  fault.kind = Kind::delay;
  fault.delayMs = milliseconds;
  return fault;
}

// The handler runs and its answer is settled, but nothing is written and the connection stays
// open.
PosDoubleFault PosDoubleFault::actThenStall() {
  PosDoubleFault fault;
  fault.kind = Kind::actThenStall;
  return fault;
}

// An answer fault with no content type or body; writeAnswer still sends a Content-Length of 0, so
// the client need not wait for a body.
PosDoubleFault PosDoubleFault::redirect(int status, const QByteArray& location) {
  PosDoubleFault fault = answer(status, {}, {});
  fault.location = location;
  return fault;
}

// Written as given before routing, credentials and idempotency, so even an unknown path gets it.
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

// The object breaks off after a comma under status 200, so a client gets past its status check and
// fails in its JSON parser.
PosDoubleFault PosDoubleFault::malformedJson() {
  return answer(200, "application/json", "{\"id\": 1,");
}

// totalBytes counts the body as sent, with `body` at its start and spaces after it: 10 body bytes
// and a total of 1000 give 990 spaces. A total below the body's size cuts the body.
PosDoubleFault PosDoubleFault::streamedBody(int status, const QByteArray& contentType,
                                            const QByteArray& body, qint64 totalBytes) {
  PosDoubleFault fault = answer(status, contentType, body);
  fault.kind = Kind::streamBody;
  fault.streamBytes = totalBytes;
  return fault;
}

namespace {

// Codes not listed get a neutral phrase, so a scripted status of any number still makes a complete
// status line.
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 304:
      return "Not Modified";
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
    case 416:
      return "Range Not Satisfiable";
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
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  // The length is written even for an empty body: on a kept-alive connection the client could not
  // otherwise tell where the answer ends. A 204 has neither length nor body.
  if (answer.status != 204 && answer.status >= 200) {
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  }
  out += "Connection: keep-alive\r\n\r\n";
  if (answer.status != 204) out += answer.body;
  socket->write(out);
}

// The head, then `body` and spaces after it in chunks while the socket drains, until `total`
// bytes went out or the peer went; only a few chunks are queued at a time.
void streamAnswer(QTcpSocket* socket, int status, const QByteArray& contentType,
                  const QByteArray& body, qint64 total) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  if (!contentType.isEmpty()) head += "Content-Type: " + contentType + "\r\n";
  // Chunked coding announces no total, so the client learns the size only by counting what
  // arrives.
  head += "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n";
  socket->write(head);
  static constexpr qint64 kChunk = 256 * 1024;
  // Becomes null when the socket is deleted, which the pump checks before it touches the peer.
  const QPointer<QTcpSocket> peer(socket);
  // The pump is copied into the signal connection and also called directly below; the shared
  // counters keep both copies at the same place in the stream.
  auto sent = std::make_shared<qint64>(0);
  auto done = std::make_shared<bool>(false);
  auto pump = [peer, body, total, sent, done] {
    // The limit is tested before a write, so just under 1 MiB plus one chunk can be queued at
    // most, apart from the chunk framing.
    while (!*done && peer && peer->state() == QAbstractSocket::ConnectedState &&
           peer->bytesToWrite() < 4 * kChunk) {
      // A total of 600 KiB goes out as 256, 256 and 88 KiB; the next round finds nothing left and
      // ends the body.
      const qint64 size = std::min(kChunk, total - *sent);
      if (size <= 0) {
        *done = true;
        // The zero-length chunk marks the end of the body, so the connection can carry another
        // answer.
        peer->write("0\r\n\r\n");
        return;
      }
      // Past the end of the body, mid gives nothing and the part is all spaces. With a 100-byte
      // body the first full chunk is those 100 bytes and 262044 spaces.
      QByteArray part = body.mid(*sent, size);
      part.append(QByteArray(size - part.size(), ' '));
      // Chunk sizes are hexadecimal in HTTP: 262144 bytes are announced as 40000.
      peer->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
      *sent += size;
    }
  };
  QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
  // The first call fills the queue; after that bytesWritten calls the pump again as the socket
  // drains.
  pump();
}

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
  // Parsing without exceptions gives a discarded value for bad text, which is not an object and so
  // is compared as raw bytes. nlohmann::json sorts its keys, so {"b":1,"a":2} and {"a":2,"b":1}
  // come out alike; ordered_json would keep them apart.
  auto parsed =
      nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (!parsed.is_object()) return body;
  parsed.erase("approval_token");
  return QByteArray::fromStdString(parsed.dump());
}

}  // namespace

// Joins Qt's HTTP server to the double. Plain requests go to the owner's handle; WebSocket
// upgrades go to admitRealtimeUpgrade and, when refused, end in missingHandler.
class PosServiceDouble::Server : public QAbstractHttpServer {
 public:
  explicit Server(PosServiceDouble* owner) : owner_(owner) {}

 protected:
  // Plain requests return true even if nothing was written yet, because a held or stalled request
  // is still open; false would send them to missingHandler for a 404.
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
      // Methods such as PATCH and HEAD are all recorded under this one name.
      default:
        recorded.method = "OTHER";
        break;
    }
    // rawPath keeps the percent escapes as sent, while faults, routes and packages match on the
    // decoded path: "/a%20b" is matched as "/a b".
    recorded.rawPath = request.url().path(QUrl::FullyEncoded).toUtf8();
    recorded.path = request.url().path(QUrl::FullyDecoded);
    for (const auto& item : request.query().queryItems(QUrl::FullyDecoded)) {
      recorded.query.append(item);
    }
    recorded.headers = request.headers();
    recorded.body = request.body();
    // Upgrades are recorded here because they do not pass through handle, which records the other
    // requests.
    if (recorded.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
      // Returning false refuses the upgrade: missingHandler then writes the refusal.
      owner_->requests_.append(recorded);
      // Cleared first so that missingHandler cannot write the refusal of an earlier upgrade.
      refusal_.reset();
      int status = 0;
      QByteArray body;
      if (owner_->admitRealtimeUpgrade(recorded, &status, &body)) return true;
      refusal_ = std::make_pair(status, body);
      return false;
    }
    // Measures the handle call alone. Work that a hold or delay puts off runs after the timer is
    // read and is not counted.
    QElapsedTimer timer;
    timer.start();
    owner_->handle(recorded, socket);
    owner_->lastHandleNanos_ = timer.nsecsElapsed();
    return true;
  }
  void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override {
    // exchange takes the refusal out as it reads it, so it is written once and the next unhandled
    // request gets the plain 404.
    if (const auto refusal = std::exchange(refusal_, std::nullopt)) {
      writeAnswer(socket, Answer{refusal->first, "application/json", refusal->second});
      // Closes after the queued refusal has been written; abort would throw those bytes away.
      socket->disconnectFromHost();
      return;
    }
    writeAnswer(socket, error(404, "NOT_FOUND", "Not found"));
  }

 private:
  // Not owned. The owner holds this server and destroys it first in its destructor, so the pointer
  // stays valid while requests come in.
  PosServiceDouble* owner_;
  std::optional<std::pair<int, QByteArray>> refusal_;  // of the upgrade being refused
};

namespace {

// handle takes the first route that matches, so where two patterns fit the same path, the order of
// these calls and of the routes inside them decides.
QList<Route> buildRoutes() {
  RouteTable table;
  addAuthRoutes(table);
  addBenefitRoutes(table);
  addOrderRoutes(table);
  addBillAdjustmentRoutes(table);
  addCheckoutRoutes(table);
  addShiftRoutes(table);
  addRefundRoutes(table);
  addPrintingRoutes(table);
  addRealtimeRoutes(table);
  addManualTransferRoutes(table);
  addOfflineConflictRoutes(table);
  addUpdateRoutes(table);
  addFiscalAuthorizationRoutes(table);
  addFiscalClosureRoutes(table);
  addFiscalSyncRoutes(table);
  addFiscalCashDeliveryRoutes(table);
  addFiscalDocumentRoutes(table);
  addFiscalReplacementSourceRoutes(table);
  return table.routes;
}

// Built once on first use and not changed afterwards. Held requests keep a pointer to their Route
// in this list, which a rebuild would leave dangling.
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
  // Made by admit, copied into the waiting action by handle, and given back to settle once the
  // handler has answered.
  struct Admission {
    QString slot;  // empty: the request carries no key
    QByteArray body;
    std::optional<Answer> answer;  // set: the request ends with this answer
  };

  // Three outcomes: an empty admission (no key rules apply), a slot without an answer (run the
  // handler, then settle), or an answer (finish at once, without the handler).
  Admission admit(const Route& route, const PosDoubleRequest& request) {
    Admission admission;
    const QByteArray key = request.header("Idempotency-Key");
    if (!route.keyed || key.isEmpty()) return admission;
    // A request that the route says reads only is left out of the key rules, even when it carries
    // a key.
    if (route.readsOnly && route.readsOnly(request)) return admission;
    // A POST to /a with key k1 gets the slot "POST /a k1". The query string is not part of it.
    admission.slot = QString::fromUtf8(request.method + ' ' + request.path.toUtf8() + ' ' + key);
    admission.body = comparableBody(request.body);
    auto it = entries_.find(admission.slot);
    if (it == entries_.end()) {
      // An entry without an answer marks the request as under way. It must be there before the
      // handler runs, so that a repeat arriving meanwhile is seen.
      entries_.insert(admission.slot, Entry{admission.body, std::nullopt});
      return admission;
    }
    // The body is compared first, so another body under the key gets 422 even while the first
    // request is still held.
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
    // Requests without a key, and repeats that admit answered itself, have no slot and leave the
    // entries alone.
    if (admission.slot.isEmpty()) return;
    if (answer.status >= 200 && answer.status <= 299) {
      entries_[admission.slot].answer = answer;
    } else {
      // With the entry gone, the same key may return with a different body and is treated as new.
      entries_.remove(admission.slot);
    }
  }

 private:
  struct Entry {
    QByteArray body;
    std::optional<Answer> answer;  // none while the first request is under way
  };
  // Nothing expires: a kept success answers its key for as long as the service object lives.
  QHash<QString, Entry> entries_;
};

PosServiceDouble::PosServiceDouble(QObject* parent)
    : QObject(parent),
      server_(std::make_unique<Server>(this)),
      state_(std::make_unique<State>()),
      idempotency_(std::make_unique<Idempotency>()) {
  // All waiting sockets are taken, since several may be pending when the slot runs. release()
  // gives up ownership, so the socket's lifetime is then up to adoptRealtimeSocket.
  QObject::connect(server_.get(), &QAbstractHttpServer::newWebSocketConnection, this, [this] {
    while (server_->hasPendingWebSocketConnections())
      adoptRealtimeSocket(server_->nextPendingWebSocketConnection().release());
  });
}

PosServiceDouble::~PosServiceDouble() {
  // The listener goes first: the sockets it closes still find the state they report to.
  server_.reset();
}

quint16 PosServiceDouble::listen(quint16 port, const QString& loopbackAddress) {
  const QHostAddress address(loopbackAddress);
  if (address.protocol() != QAbstractSocket::IPv4Protocol || !address.isLoopback()) return 0;
  address_ = address.toString();
  port_ = server_->listen(address, port);
  return port_;
}

quint16 PosServiceDouble::listenTls(quint16 port) {
  // Made once and used again by later calls, so a client that trusts caCertificate() goes on
  // trusting the service.
  if (!tlsIdentity_)
    tlsIdentity_ = std::make_unique<PosDoubleTlsIdentity>(makePosDoubleTlsIdentity());
  QTcpServer* server = listenPosDoubleTls(*tlsIdentity_, QHostAddress::LocalHost, port, this);
  if (!server) return 0;
  // The TCP server is listening already; bound to the same HTTP server, its requests share routes,
  // faults and state with plain HTTP ones.
  server_->bind(server);
  address_ = QStringLiteral("127.0.0.1");
  port_ = server->serverPort();
  tls_ = true;
  return port_;
}

// A null certificate until listenTls has made the identity, so fetch it after that call.
QSslCertificate PosServiceDouble::caCertificate() const {
  return tlsIdentity_ ? tlsIdentity_->authority : QSslCertificate();
}

// Uses what the listen calls stored. Ask after listening: with port 0 the number is not known
// before.
QString PosServiceDouble::baseUrl() const {
  return QStringLiteral("%1://%2:%3")
      .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), address_)
      .arg(port_);
}

// Closing stops new connections; those already open are not closed here and can still send
// requests.
void PosServiceDouble::stopListening() {
  for (QTcpServer* server : server_->servers()) server->close();
}

// The path must equal the decoded request path. Where several faults fit a request, the one added
// first is used.
void PosServiceDouble::scriptFault(const QByteArray& method, const QString& path,
                                   PosDoubleFault fault) {
  faults_.append({method, path, std::move(fault), std::nullopt});
}

// Anchored, so the pattern must cover the whole path: /a/\d+ fits /a/12 but not /a/12/b.
void PosServiceDouble::scriptFaultMatching(const QByteArray& method, const QString& pathPattern,
                                           PosDoubleFault fault) {
  faults_.append({method, QString(), std::move(fault),
                  QRegularExpression(QRegularExpression::anchoredPattern(pathPattern))});
}

// Requests already held by a fault stay in held_; they still need releaseHeld.
void PosServiceDouble::clearFaults() { faults_.clear(); }

// Unlike a fault, a script lets the handler run and changes its answer. Where several fit, the one
// added last is used, so a test can lay a new script over an older one.
void PosServiceDouble::scriptAnswer(const QByteArray& method, const QString& pathPattern,
                                    PosDoubleAnswerScript script) {
  answerScripts_.append({method,
                         QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)),
                         std::move(script)});
}

void PosServiceDouble::clearAnswerScripts() { answerScripts_.clear(); }

namespace {

Answer scripted(Answer answer, const PosDoubleAnswerScript& script) {
  if (script.status) {
    answer.status = *script.status;
    // A failure status without a scripted body replaces the handler's body with an error, since a
    // success body would contradict it: 409 alone gives code FISCAL_SETUP_INCOMPLETE. A success
    // status keeps the handler's body.
    if (!script.body && (answer.status < 200 || answer.status > 299)) {
      const char* code = answer.status == 409   ? "FISCAL_SETUP_INCOMPLETE"
                         : answer.status == 503 ? "DEPENDENCY_UNAVAILABLE"
                                                : "SCRIPTED_FAILURE";
      answer.body = QByteArray::fromStdString(
          posCompactJson(ordered_json{{"code", code}, {"message", "Scripted answer."}}));
      answer.contentType = "application/json";
    }
  }
  // A scripted body wins over the handler's and over the error body made above.
  if (script.body) {
    answer.body = *script.body;
    answer.contentType = "application/json";
  }
  for (const PosDoubleHeaderScript& header : script.headers) {
    // The handler's own header goes first in whatever letter case it has. The absent form needs no
    // more than this, and the other forms do not end up beside the old value.
    answer.headers.removeIf([&](const QPair<QByteArray, QByteArray>& entry) {
      return entry.first.compare(header.name, Qt::CaseInsensitive) == 0;
    });
    switch (header.form) {
      case PosDoubleHeaderForm::absent:
        break;
      case PosDoubleHeaderForm::tag:
        answer.headers.append({header.name, header.value});
        break;
      // The header is present but does not equal the expected value: "v1" is sent as "v1-other".
      case PosDoubleHeaderForm::otherValue:
        answer.headers.append({header.name, header.value + "-other"});
        break;
      case PosDoubleHeaderForm::twice:
        answer.headers.append({header.name, header.value});
        answer.headers.append({header.name, header.value});
        break;
      // Only the name is changed, to upper case; a client that compares header names without
      // regard to case still finds it.
      case PosDoubleHeaderForm::otherCase:
        answer.headers.append({header.name.toUpper(), header.value});
        break;
    }
  }
  return answer;
}

}  // namespace

// Before the first request this is a default-made one, with no method or path set here.
PosDoubleRequest PosServiceDouble::lastRequest() const {
  return requests_.isEmpty() ? PosDoubleRequest{} : requests_.last();
}

// Compares the decoded path and takes any method, in order of arrival. Requests that met a fault
// are included, as they are recorded before it is looked up.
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
  // A payload that is not a JSON object is replaced by an empty object, so the job is added in any
  // case.
  state_->printJobs[id] = {job, payload && payload->is_object() ? *payload : ordered_json::object(),
                           QDateTime()};
  return id;
}

void PosServiceDouble::setProfilePart(const QString& key, const QByteArray& json) {
  // Stays discarded when `json` is empty, a mark that no parsed value has, not even null.
  ordered_json value = ordered_json::value_t::discarded;
  if (!json.isEmpty()) {
    value = ordered_json::parse(json.toStdString(), nullptr, false);
    // Text that does not parse is kept as a JSON string, so a test can put a value of the wrong
    // type in the profile: abc is stored as "abc".
    if (value.is_discarded()) value = json.toStdString();
  }
  state_->profileParts[key.toStdString()] = std::move(value);
}

void PosServiceDouble::clearProfileParts() { state_->profileParts.clear(); }

// The bytes are stored without parsing, so text that is not JSON is accepted here.
void PosServiceDouble::setPrinterConfiguration(qint64 restaurantId, const QByteArray& answerJson) {
  state_->printerConfigurations[restaurantId] = answerJson;
}

void PosServiceDouble::setReplacementReceipt(const QString& kind, const QString& localOperationId,
                                             const QByteArray& receiptJson) {
  auto& receipts = kind == QLatin1String("ingested") ? state_->fiscal.ingestedOriginals
                                                     : state_->fiscal.replacementReceipts;
  // Ingested originals have a map of their own, keyed by the operation id alone. The other kinds
  // share a map, so the kind goes in front: kind "a" with id "7" becomes "a:7".
  const std::string key = kind == QLatin1String("ingested")
                              ? localOperationId.toStdString()
                              : (kind + u':' + localOperationId).toStdString();
  // This parse throws on text that is not JSON.
  receipts[key] = ordered_json::parse(receiptJson.constData());
}

void PosServiceDouble::setStoredOriginal(const QByteArray& recordJson, const QString& uploadNo) {
  const auto record = posParseJson(recordJson);
  if (!record || !record->is_object() || !(*record)["operation_key"].is_string()) return;
  const std::string key = (*record)["operation_key"].get<std::string>();
  // Both maps use the record's operation_key and are written together, so the upload number and
  // the stored record agree; a second call with the key replaces both.
  state_->fiscal.storedOriginals[key] = uploadNo.toStdString();
  state_->fiscal.storedRecords[key] = {{"upload_no", uploadNo.toStdString()}, {"record", *record}};
}

void PosServiceDouble::setTerminalRestaurant(qint64 terminalId, qint64 restaurantId) {
  state_->terminalRestaurant[terminalId] = restaurantId;
}

void PosServiceDouble::setDiscountPolicy(const QByteArray& answerJson) {
  // Throws on text that is not JSON, and the earlier policy then stays in place.
  state_->discountPolicy = ordered_json::parse(answerJson.constData());
}

// The receipt is an ordinary print job whose id is also listed under the order. An order can have
// several, listed in the order they were added.
qint64 PosServiceDouble::addOrderReceipt(qint64 orderId, const QByteArray& payloadJson) {
  const qint64 id = addPrintJob(payloadJson);
  state_->orderReceipts[orderId].push_back(id);
  return id;
}

// Unknown ids give empty bytes, while a job whose payload was not usable gives "{}".
QByteArray PosServiceDouble::printJobPayload(qint64 id) const {
  const auto found = state_->printJobs.find(id);
  if (found == state_->printJobs.end()) return {};
  return QByteArray::fromStdString(posCompactJson(found->second.payload));
}

QList<PosDoublePrintJob> PosServiceDouble::printJobs() const {
  QList<PosDoublePrintJob> jobs;
  for (const auto& [id, entry] : state_->printJobs) jobs.append(entry.job);
  return jobs;
}

std::optional<PosDoublePrintJob> PosServiceDouble::printJob(qint64 id) const {
  const auto found = state_->printJobs.find(id);
  if (found == state_->printJobs.end()) return std::nullopt;
  return found->second.job;
}

bool PosServiceDouble::hasStaffSession(const QString& token) const {
  return state_->sessions.contains(token);
}

// The old token fails from the next request on, as handle compares with the stored one. For
// terminal 7, with the counter moving to 42, the new token is terminal-token-7-r42. An unknown
// terminal gives an empty string.
QString PosServiceDouble::renewTerminalToken(qint64 terminalId) {
  auto it = state_->terminals.find(terminalId);
  if (it == state_->terminals.end()) return {};
  it->second = QStringLiteral("terminal-token-%1-r%2").arg(terminalId).arg(++state_->nextId);
  return it->second;
}

// Also marks the code as unused, so setting the same code again makes it fresh.
void PosServiceDouble::setPairingCode(const QString& code) {
  state_->pairingCode = code;
  state_->pairingCodeUsed = false;
}

QString PosServiceDouble::pairingCode() const { return state_->pairingCode; }

// Always six digits, padded with zeros: 42 gives PAIR-000042.
QString PosServiceDouble::randomPairingCode() {
  return QStringLiteral("PAIR-%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10,
                                       QLatin1Char('0'));
}

void PosServiceDouble::setRecoveryContracts(const QString& pairing, const QString& activation) {
  state_->pairingContract = pairing;
  state_->activationContract = activation;
}

void PosServiceDouble::handle(const PosDoubleRequest& request, QTcpSocket* socket) {
  // Recorded before the faults, so a request that was dropped or stalled still shows up for the
  // test.
  requests_.append(request);

  std::optional<PosDoubleFault> fault;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const bool matches =
        it->pattern ? it->pattern->match(request.path).hasMatch() : it->path == request.path;
    if (it->method != request.method || !matches) continue;
    fault = it->fault;
    // A positive count is used up: with times 2 the fault meets two requests and is then removed.
    // Zero or less stays until clearFaults. The fault was copied above, and the loop ends here
    // because erase invalidates the iterator.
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
      case PosDoubleFault::Kind::streamBody:
        streamAnswer(socket, fault->status, fault->contentType, fault->body, fault->streamBytes);
        return;
      // These kinds need the handler or its answer, so they leave the switch and take effect
      // further down.
      case PosDoubleFault::Kind::dropAfterActing:
      case PosDoubleFault::Kind::hold:
      case PosDoubleFault::Kind::actThenStall:
      case PosDoubleFault::Kind::actThenHold:
      case PosDoubleFault::Kind::delay:
        break;
    }
  }
  // Packages come before routing, so they need no credentials. The faults that hold, delay or drop
  // a routed request do not apply to them.
  if (request.method == "GET" && packages_.contains(request.path)) {
    acted_[request.path] += 1;
    streamPackage(request, packages_.value(request.path), socket);
    return;
  }
  const bool drop = fault && fault->kind == PosDoubleFault::Kind::dropAfterActing;
  const bool hold = fault && fault->kind == PosDoubleFault::Kind::hold;
  const bool mute = fault && fault->kind == PosDoubleFault::Kind::actThenStall;
  const bool holdAnswer = fault && fault->kind == PosDoubleFault::Kind::actThenHold;
  const QPointer<QTcpSocket> peer(socket);
  int delay = 0;
  // There is no break, so the last matching rule decides the delay.
  for (const AnswerDelay& rule : delays_)
    if (rule.method == request.method && rule.path.match(request.path).hasMatch())
      delay = rule.milliseconds;
  // The one way out for a routed request, refusals included, so answer delays apply to a 401 or
  // 404 as well. It may run long after handle returned, hence the guarded peer.
  const auto finish = [this, peer, drop, mute, holdAnswer, delay](const Answer& answer) {
    if (!peer || mute) return;
    if (delay > 0) {
      // Counts the answers waiting at the same time: three that overlap bring the peak to 3, while
      // three one after another leave it at 1.
      peakDelayed_ = qMax(peakDelayed_, ++delayed_);
      // With the service as context, the timer's action does not run once the service is
      // destroyed.
      QTimer::singleShot(delay, this, [this, peer, answer] {
        --delayed_;
        if (peer) writeAnswer(peer, answer);
      });
      return;
    }
    if (holdAnswer) {
      held_.append([peer, answer] {
        if (peer) writeAnswer(peer, answer);
      });
      return;
    }
    if (drop) {
      peer->abort();
      return;
    }
    writeAnswer(peer, answer);
  };

  const Route* route = nullptr;
  QStringList args;
  // The first matching route wins. Its captures become the arguments without the whole match,
  // which comes first in the list: /a/(\d+) on /a/12 gives just "12".
  for (const Route& candidate : routes()) {
    if (candidate.method != request.method) continue;
    const auto match = candidate.pattern.match(request.path);
    if (!match.hasMatch()) continue;
    route = &candidate;
    args = match.capturedTexts().mid(1);
    break;
  }
  // A known path under another method ends here too, since the method is part of the match.
  if (!route) return finish(error(404, "NOT_FOUND", "Not found"));

  std::optional<ordered_json> body;
  // An empty body is accepted and reaches the handler as an empty object. The JSON check comes
  // before credentials, so a broken body gets 400 even from an unpaired terminal.
  if (!request.body.isEmpty()) {
    body = posParseJson(request.body);
    if (!body) return finish(error(400, "INVALID_JSON", "The body is not JSON."));
  }
  QString staffNo;
  qint64 terminalId = 0;
  // Staff routes need both: the terminal is checked first, then the staff session below.
  if (route->auth == Auth::terminal || route->auth == Auth::staff) {
    // A missing id, or one that is not a number, reads as 0 and is then looked up like any other
    // id.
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

  // Comes after the credential checks, so a request refused with 401 does not occupy its key.
  const Idempotency::Admission admission = idempotency_->admit(*route, request);
  // A repeat ends here without the handler, so it is not counted in acted_, and a stored answer
  // already has its script applied.
  if (admission.answer) return finish(*admission.answer);
  // Captures by value because a hold or delay runs it after handle has returned. State is reached
  // through `this`, so a held request acts on the state as it is at release.
  auto act = [this, request, route, args, parsed = body.value_or(ordered_json::object()), staffNo,
              terminalId, admission, finish] {
    Ctx ctx{request, args, parsed, *state_, staffNo, terminalId};
    // Counts runs of the handler, where requests_ counts arrivals; comparing the two shows whether
    // a retry acted twice.
    acted_[request.path] += 1;
    Answer answer = route->handler(ctx);
    // Goes from newest to oldest and applies one script at most.
    for (auto it = answerScripts_.rbegin(); it != answerScripts_.rend(); ++it) {
      if (it->method != request.method || !it->path.match(request.path).hasMatch()) continue;
      answer = scripted(std::move(answer), it->script);
      // erase needs a forward iterator, and a reverse iterator's base() points one element past
      // it, hence the next(). The loop ends right after, as the iterators are no longer valid.
      if (it->script.times > 0 && --it->script.times == 0)
        answerScripts_.erase(std::next(it).base());
      break;
    }
    // Settled before finish, so a success is kept even when the answer is then dropped or the
    // client is gone. The scripted answer counts: a scripted 503 frees the key although the
    // handler has run.
    idempotency_->settle(admission, answer);
    finish(answer);
  };
  if (hold) {
    held_.append(std::move(act));
    return;
  }
  if (fault && fault->kind == PosDoubleFault::Kind::delay) {
    QTimer::singleShot(fault->delayMs, this, std::move(act));
    return;
  }
  act();
}

// The file is not opened until a request comes, so it may be written after this call. A second
// call for the same path replaces the package.
void PosServiceDouble::servePackage(const QString& urlPath, const QString& filePath,
                                    PackageMode mode) {
  Package package;
  package.filePath = filePath;
  package.mode = mode;
  packages_.insert(urlPath, package);
}

// Has no effect on a path without a package, so call it after servePackage. An empty value leaves
// the header out of 206 answers.
void PosServiceDouble::setPackageContentRange(const QString& urlPath, const QByteArray& value) {
  const auto found = packages_.find(urlPath);
  if (found != packages_.end()) found->contentRange = value;
}

// Adds up the file bytes handed to the socket over all requests to this package, without the head.
// They may not have reached the client yet.
qint64 PosServiceDouble::packageBytesSent(const QString& urlPath) const {
  const auto found = packages_.constFind(urlPath);
  return found == packages_.constEnd() ? 0 : *found->sent;
}

// The head, then the file's bytes from `offset` in chunks read from disk as the socket drains;
// a few chunks are queued at a time, so the file is never in memory.
void PosServiceDouble::streamPackage(const PosDoubleRequest& request, const Package& package,
                                     QTcpSocket* socket) {
  // Shared with the pump, so the file stays open after this method returns.
  auto file = std::make_shared<QFile>(package.filePath);
  if (!file->open(QIODevice::ReadOnly)) {
    writeAnswer(socket, error(404, "NOT_FOUND", "Not found"));
    return;
  }
  const qint64 size = file->size();
  // Only the open range the terminal asks for: "bytes=N-".
  std::optional<qint64> from;
  const QByteArray range = request.header("Range");
  // For "bytes=100-" the middle part is "100". A range with an end, such as "bytes=0-99", is
  // ignored and the whole file is sent.
  if (range.startsWith("bytes=") && range.endsWith('-')) {
    bool ok = false;
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
    if (ok && start >= 0) from = start;
  }
  const PackageMode mode = package.mode;
  const bool honoursRange = mode != PackageMode::ignoreRanges;
  if (mode == PackageMode::rangeNotSatisfiable || (honoursRange && from && *from >= size)) {
    socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                  QByteArray::number(size) +
                  "\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
    return;
  }
  const qint64 offset = honoursRange && from ? *from : 0;
  const qint64 extra = mode == PackageMode::oneByteTooMany ? 1 : 0;
  // From 400 in a 1000-byte file this is 600, with status 206 and range 400-999/1000.
  // oneByteTooMany announces 601, while its Content-Range still tells the true size.
  const qint64 announced = size - offset + extra;
  // "bytes=0-" asks for the whole file and gets a plain 200 without Content-Range.
  const int status = offset > 0 ? 206 : 200;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                    "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    QByteArray::number(announced) + "\r\n";
  if (status == 206 && package.contentRange) {
    if (!package.contentRange->isEmpty())
      head += "Content-Range: " + *package.contentRange + "\r\n";
  } else if (status == 206) {
    head += "Content-Range: bytes " + QByteArray::number(offset) + '-' +
            QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n";
  }
  socket->write(head + "Connection: keep-alive\r\n\r\n");
  file->seek(offset);

  // Both modes announce the full length but send half: of 600 announced bytes, 300 go out.
  // endEarly then closes the connection; stallHalfway leaves it open and silent.
  const bool cut = mode == PackageMode::endEarly || mode == PackageMode::stallHalfway;
  const qint64 toSend = cut ? announced / 2 : announced;
  static constexpr qint64 kChunk = 64 * 1024;
  const QPointer<QTcpSocket> peer(socket);
  // The same counter the stored package holds, so packageBytesSent follows the stream while it
  // runs.
  const std::shared_ptr<qint64> counter = package.sent;
  auto written = std::make_shared<qint64>(0);
  auto done = std::make_shared<bool>(false);
  // Over TLS the encrypted bytes wait in a buffer of their own.
  const QPointer<QSslSocket> tls = qobject_cast<QSslSocket*>(socket);
  auto pump = [peer, tls, file, toSend, extra, mode, counter, written, done] {
    const auto queued = [&] {
      return peer->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
    };
    // Checks the queue before reading more, which keeps a slow client from pulling the whole file
    // into memory.
    while (!*done && peer && peer->state() == QAbstractSocket::ConnectedState &&
           queued() < 4 * kChunk) {
      const qint64 want = std::min(kChunk, toSend - *written);
      if (want <= 0) {
        *done = true;
        // Lets the queued half go out before closing, so the client sees a short body and not just
        // a reset.
        if (mode == PackageMode::endEarly) peer->disconnectFromHost();
        return;
      }
      QByteArray part = file->read(want);
      // The read at the end of the file falls one byte short of the announced length, and an X
      // fills the gap: 1000 file bytes go out as 1001.
      if (part.size() < want && extra > 0) part.append(QByteArray(want - part.size(), 'X'));
      // The file ended before the announced bytes were sent, for example because it was cut while
      // streaming. The connection is aborted, as the promised length cannot be met.
      if (part.isEmpty()) {
        *done = true;
        peer->abort();
        return;
      }
      peer->write(part);
      *written += part.size();
      *counter += part.size();
    }
  };
  QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
  // Over TLS the socket tells of its drained buffer only as encrypted bytes written.
  if (tls) QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket, pump);
  pump();
}

// One rule is kept per method and pattern: a new delay replaces the old, and zero or less just
// removes it.
void PosServiceDouble::setAnswerDelay(const QByteArray& method, const QString& pathPattern,
                                      int milliseconds) {
  delays_.removeIf([&](const AnswerDelay& rule) {
    return rule.method == method &&
           rule.path.pattern() == QRegularExpression::anchoredPattern(pathPattern);
  });
  if (milliseconds > 0)
    delays_.append({method, QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)),
                    milliseconds});
}

void PosServiceDouble::releaseHeld() {
  // The list is emptied before anything runs, so work held in the meantime waits for the next
  // release and does not change the list under the loop.
  const auto held = std::exchange(held_, {});
  for (const auto& act : held) act();
}

// Counts whole requests held before acting as well as finished answers held back, even if their
// client has gone.
int PosServiceDouble::heldCount() const { return static_cast<int>(held_.size()); }

PosStalledConnectListener::PosStalledConnectListener() : server_(std::make_unique<QTcpServer>()) {}

// The fillers must live until now: their open connections are what keeps the accept queue full.
PosStalledConnectListener::~PosStalledConnectListener() {
  qDeleteAll(fillers_);
  server_->close();
}

quint16 PosStalledConnectListener::port() const { return server_->serverPort(); }

QString PosStalledConnectListener::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Returns true once a connect has failed to complete within its wait, which shows that the next
// client will hang as well. Call it before handing out port() or baseUrl().
bool PosStalledConnectListener::start() {
  // Must come before listen, which passes the size to the system. A small queue needs few fillers.
  server_->setListenBacklogSize(1);
  if (!server_->listen(QHostAddress::LocalHost, 0)) return false;
  // Qt would otherwise take connections off the queue as events are processed below, and it would
  // not fill.
  server_->pauseAccepting();
  // Fill the accept queue; once it is full the kernel drops new handshakes.
  for (int i = 0; i < 16; ++i) {
    auto* socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, port());
    fillers_.append(socket);
    QElapsedTimer timer;
    timer.start();
    // A loopback connect normally completes far sooner than 150 ms, so one still pending by then
    // counts as stalled. Events must be processed or the socket would not report its connection.
    while (socket->state() != QAbstractSocket::ConnectedState && timer.elapsed() < 150) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (socket->state() != QAbstractSocket::ConnectedState) return true;  // this one stalls
  }
  // All 16 connects went through, so the queue did not fill and no stall can be promised.
  return false;
}

}  // namespace pos

#include "moc_pos_service_double.cpp"
