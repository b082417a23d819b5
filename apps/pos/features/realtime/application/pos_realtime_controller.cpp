// The controller's life, the channel and its replay, the event handler, the recovery pass and
// the acknowledgements.
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller_detail.h"
#include "apps/pos/features/realtime/application/pos_realtime_event_gate.h"
#include "apps/pos/features/realtime/application/pos_realtime_queue_processor.h"
#include "apps/pos/features/realtime/domain/pos_alert_sounds.h"
#include "apps/pos/features/realtime/domain/pos_realtime_notice_factory.h"
#include "apps/pos/features/realtime/domain/pos_realtime_notice_list.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/application/pos_local_queue_providers.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

// Keeps a terminal's realtime feed running for the signed-in session. A session change rebuilds
// everything under a new generation; a start then reads the stored settings, fetches a token,
// replays missed events and opens the socket, and a repeating timer runs a recovery pass. Live
// frames and replay pages reach the same event handler through one gate, so they share the last
// event id without overtaking each other. Coroutines can outlive the session or the controller, so
// after an await they check `self` and the generation before touching members. Acknowledgements
// are queued locally and sent from that queue.
Q_LOGGING_CATEGORY(lcPosRealtime, "pos.realtime")

using nlohmann::ordered_json;
using namespace realtime_detail;

namespace {

// Destroying the object is how a timer is cancelled. The timer is also the context of its own
// connection, so a timeout that is queued but not yet delivered is dropped with it and cannot fire
// after the cancel.
class QtRealtimeTimer : public PosRealtimeTimer {
 public:
  QtRealtimeTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> fire) {
    timer_.setInterval(interval);
    timer_.setSingleShot(!repeating);
    // Queued: the callback may cancel this very timer.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire), Qt::QueuedConnection);
    timer_.start();
  }

 private:
  QTimer timer_;
};

bool isRealtimeLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// The row stored for such an event stands and is sent by its own event id; a row that cannot
// be queued must not hold the event id back, or realtime would stop at it.
void warnOfMismatchedAcks(const QList<qint64>& eventIds) {
  for (const qint64 eventId : eventIds)
    qCWarning(lcPosRealtime) << "The acknowledgement row of realtime event" << eventId
                             << "holds another payload; it is kept as it is";
}

}  // namespace

PosRealtimeTimerFactory posRealtimeQtTimers() {
  return [](std::chrono::milliseconds interval, bool repeating, std::function<void()> fire) {
    return std::unique_ptr<PosRealtimeTimer>(
        new QtRealtimeTimer(interval, repeating, std::move(fire)));
  };
}

// Builds the socket address from the service's base address and throws `PosStateError` when that
// has no host, another scheme than http or https, or plain http to a host that is not loopback.
// `connectChannel` calls it inside its try block, so a bad address ends in a scheduled reconnect.
QUrl posRealtimeWebSocketUri(const QString& baseUrl, const QString& token, qint64 afterEventId) {
  QUrl url(baseUrl, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    throw PosStateError(QStringLiteral("The realtime channel has no valid address."));
  }
  // The token travels in the query, so an unencrypted channel is accepted only when it stays on
  // this machine.
  if (scheme == QLatin1String("http") && !isRealtimeLoopbackHost(url.host())) {
    throw PosStateError(QStringLiteral("The realtime channel needs a secure address."));
  }
  url.setScheme(scheme == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
  // Credentials and a fragment in the base address are not carried over, and its path is replaced
  // as a whole, so a base address with a path of its own still leads to the fixed endpoint.
  url.setUserInfo(QString());
  url.setFragment(QString());
  url.setPath(QStringLiteral("/v2/pos/realtime/ws"));
  QUrlQuery query;
  // Encoded by hand because `QUrlQuery` leaves a plus sign as it is, and many servers read that as
  // a space; a token such as a+b goes out as a%2Bb.
  query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
  query.addQueryItem(QStringLiteral("after_id"), QString::number(afterEventId));
  url.setQuery(query);
  return url;
}

// Holds everything read from the preferences until the read is complete, so that a failed read, or
// one finished after the session changed, leaves the controller's fields and state untouched.
struct PosRealtimeController::StartSettings {
  qint64 lastEventId = 0;
  QStringList acknowledgedKeys;
  bool alertSoundEnabled = true;
  bool voiceEnabled = true;
  bool popupEnabled = true;
  QString alertSoundKey = QStringLiteral("1");
};

// Missing timers and clock are filled in here, so later code calls both without a check; the two
// hooks exist so that time can be driven from outside. Nothing is connected or started until
// `build`.
PosRealtimeController::PosRealtimeController(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      gate_(std::make_shared<PosRealtimeEventGate>()) {
  if (!options_.timers) options_.timers = posRealtimeQtTimers();
  if (!options_.now) options_.now = [] { return QDateTime::currentDateTime(); };
}

// A controller that was never built has nothing to release. `dispose` publishes nothing, so no
// `changed` is emitted from here.
PosRealtimeController::~PosRealtimeController() {
  if (built_) dispose();
  built_ = false;
}

// May be called repeatedly: the flag keeps the session signal from being connected twice, which
// would run `onSessionChanged` twice for each change.
void PosRealtimeController::build() {
  if (built_) return;
  built_ = true;
  QObject::connect(options_.session, &PosSessionController::changed, this,
                   &PosRealtimeController::onSessionChanged);
  rebuild();
}

// An empty string stands for a client that cannot be built; the exception stops here so that
// callers can simply compare scopes.
QString PosRealtimeController::currentRequestScope() const {
  try {
    return options_.session->buildClient().requestSessionScope();
  } catch (...) {
    return {};
  }
}

PosSessionIdentity PosRealtimeController::currentIdentity() const {
  return PosSessionIdentity::current(*options_.session);
}

// The one place that decides whether a change of the session is a new session: a busy flag, an
// error text or the permissions change nothing here, so the notices that cannot be rebuilt
// from the service (waiter calls, items added) survive them.
void PosRealtimeController::onSessionChanged() {
  if (currentIdentity() == identity_) return;
  rebuild();
}

// Order matters: the old channel is torn down first, then the generation moves on, so coroutines
// of the earlier session find themselves outdated at their next check. The flags are reset here
// because those coroutines leave without clearing them; a leftover `framesRunning_` would keep the
// new session's frames from being handled.
void PosRealtimeController::rebuild() {
  dispose();
  ++generation_;
  identity_ = currentIdentity();
  failedStarts_ = 0;
  frames_.clear();
  framesRunning_ = false;
  replaying_ = false;
  // The blank state drops the earlier session's notices before anything of the new one is shown.
  // When nobody is signed in, this is also where the rebuild ends.
  publish(PosRealtimeState{});
  if (identity_.phase != PosSessionPhase::authenticated) return;
  const qint64 generation = generation_;
  // Started from the event loop, not inside the session's own change signal. The generation is
  // captured, so if the session changes again before this fires, the start finds itself outdated
  // and does nothing.
  QTimer::singleShot(0, this, [this, generation] { startDetached(generation); });
}

// Releases timers, socket and token but leaves the published state alone. Clearing `starting_` and
// `recovering_` matters as much as the rest: a coroutine still suspended from the old session will
// not clear them, and the next session's start would return at once.
void PosRealtimeController::dispose() {
  cancelNoticeReminder();
  reconnectTimer_.reset();
  recoveryTimer_.reset();
  if (connection_) {
    // Disconnected before closing, so that a `finished` signal caused by the close cannot reach
    // `handleDisconnected` and schedule a reconnect for a channel that was ended on purpose.
    connection_->disconnect(this);
    connection_->close();
    connection_.reset();
  }
  realtimeToken_.clear();
  starting_ = false;
  recovering_ = false;
}

// Replaces the whole state. Callers copy `state_`, change the copy and hand it back with no await
// in between; a copy held across an await would overwrite whatever was published meanwhile, such
// as a new notice.
void PosRealtimeController::publish(PosRealtimeState state) {
  state_ = std::move(state);
  emit changed();
}

// The cashier's language wins while a cashier exists; otherwise the session's language is used, so
// notices can be worded before the cashier is there.
QString PosRealtimeController::currentLangCode() const {
  if (options_.cashier) {
    if (PosRealtimeCashier* cashier = options_.cashier()) return cashier->langCode();
  }
  return options_.session->language();
}

bool PosRealtimeController::isCurrentClient(const PosApiClient& client) const {
  return currentIdentity().isClientOf(&client);
}

void PosRealtimeController::handleUnauthorized(const std::optional<QString>& scope) {
  options_.session->handleUnauthorized(scope);
}

// Scoped by the restaurant and terminal of the session as it is now, not as it was when a
// coroutine began. Code that has awaited must check the generation before calling this, or it
// could write one terminal's value under another's key.
QString PosRealtimeController::preferenceKey(const char* base) const {
  const PosSessionState& s = options_.session->state();
  return posRealtimeScopedKey(QLatin1String(base), s.restaurantId, s.terminalId);
}

// --- Start and connect

void PosRealtimeController::startDetached(qint64 generation) {
  if (!alive(generation)) return;
  unattended(start(generation));
}

// Takes the session by value, so the keys belong to the session the start began with even if it
// changes during one of the reads.
QCoro::Task<PosRealtimeController::StartSettings> PosRealtimeController::readStartSettings(
    PosSessionState session) {
  POSPreferencesStore& prefs = *options_.preferences;
  // Every key is named before it is awaited (GCC 12 and temporaries in co_await).
  const QString lastKey = posRealtimeScopedKey(QLatin1String(kPosRealtimeLastEventIdKey),
                                               session.restaurantId, session.terminalId);
  const QString lastFallback = QLatin1String(kPosRealtimeLastEventIdKey);
  const QString keysKey = posRealtimeScopedKey(QLatin1String(kPosRealtimeAcknowledgedKeysKey),
                                               session.restaurantId, session.terminalId);
  const QString legacyKey = QStringLiteral("pos.realtime.sound_enabled");
  const QString soundKey = QStringLiteral("pos.realtime.alert_sound_enabled");
  const QString voiceKey = QStringLiteral("pos.realtime.voice_enabled");
  const QString popupKey = QStringLiteral("pos.realtime.popup_enabled");
  const QString chosenKey = QStringLiteral("pos.realtime.alert_sound_key");
  StartSettings read;
  std::optional<qint64> last = co_await prefs.getInt(lastKey);
  // A scoped id wins. Without one, the id stored under the bare key is taken over, and with
  // neither the replay begins at 0.
  if (!last) last = co_await prefs.getInt(lastFallback);
  read.lastEventId = last.value_or(0);
  const std::optional<QString> keys = co_await prefs.getString(keysKey);
  read.acknowledgedKeys = posDecodeAcknowledgedNoticeKeys(keys);
  const std::optional<bool> legacy = co_await prefs.getBool(legacyKey);
  const std::optional<bool> sound = co_await prefs.getBool(soundKey);
  const std::optional<bool> voice = co_await prefs.getBool(voiceKey);
  const std::optional<bool> popup = co_await prefs.getBool(popupKey);
  const std::optional<QString> chosen = co_await prefs.getString(chosenKey);
  // Sound and voice each fall back to the older shared switch, then to on. With the old switch
  // off, no sound value and voice stored as on, sound is off and voice is on. The popup has no
  // such fallback and is on unless stored otherwise.
  read.alertSoundEnabled = sound.value_or(legacy.value_or(true));
  read.voiceEnabled = voice.value_or(legacy.value_or(true));
  read.popupEnabled = popup.value_or(true);
  read.alertSoundKey = chosen.value_or(QStringLiteral("1"));
  co_return read;
}

QCoro::Task<> PosRealtimeController::start(qint64 generation) {
  Self self(this);
  // The flag is set before the first await, so a second start, for instance from the reconnect
  // timer, finds it and leaves. Without it two starts could replay the log and open sockets side
  // by side.
  if (starting_) co_return;
  const auto client = options_.session->apiClient();
  if (!client || options_.session->state().phase != PosSessionPhase::authenticated) co_return;
  starting_ = true;
  // Settings are read once per session. A reconnect skips the read and goes on from the id and the
  // settings in memory, which may be newer than what the preferences hold.
  if (settingsGeneration_ != generation) {
    std::optional<StartSettings> read;
    try {
      auto reading = readStartSettings(options_.session->state());
      read = co_await reading;
    } catch (...) {
    }
    if (!self || !self->alive(generation)) co_return;
    if (!read) {
      starting_ = false;
      co_return;
    }
    // Marked only after a complete read that still belongs to this session, so a failed read is
    // tried again by a later start.
    settingsGeneration_ = generation;
    lastEventId_ = read->lastEventId;
    acknowledgedNoticeKeys_ = read->acknowledgedKeys;
    PosRealtimeState next = state_;
    next.alertSoundEnabled = read->alertSoundEnabled;
    next.voiceEnabled = read->voiceEnabled;
    next.popupEnabled = read->popupEnabled;
    next.alertSoundKey = read->alertSoundKey;
    next.lastEventId = lastEventId_;
    publish(std::move(next));
  }
  auto connecting = connectChannel(*client, generation);
  co_await connecting;
  // Cleared only for the same generation: after a rebuild the flag belongs to the new session's
  // start, and clearing it here would let a second one in.
  if (self && self->alive(generation)) starting_ = false;
}

// A token that is missing or not a string becomes an empty string, which callers treat as no
// token; failures of the request itself are passed on as exceptions.
QCoro::Task<QString> PosRealtimeController::requestToken(PosApiClient client) {
  const ordered_json answer = co_await client.createRealtimeToken();
  const ordered_json& token = memberOf(answer, "token");
  co_return token.is_string() ? fromUtf8String(token.get<std::string>()) : QString();
}

// Runs one attempt from token to open socket. The client is taken by value because the coroutine
// outlives the caller's reference. A failure in a still current session ends in
// `handleDisconnected`, and so in a later attempt, unless the session itself takes over a refused
// token request.
QCoro::Task<> PosRealtimeController::connectChannel(PosApiClient client, qint64 generation) {
  Self self(this);
  std::exception_ptr failure;
  // Tells a refused token request from a later refusal. Only the former speaks about the staff
  // session; an unauthorized answer from the replay, for example, just leads to a reconnect.
  bool askingToken = true;
  try {
    auto asking = requestToken(client);
    const QString token = co_await asking;
    askingToken = false;
    if (!self || !self->alive(generation)) co_return;
    realtimeToken_ = token;
    if (token.isEmpty()) {
      scheduleReconnect();
      co_return;
    }
    unattended(drainRealtimeAcks(client, generation));
    // While this is set, `handleEvent` adds notices without scheduling a reminder for each one. A
    // long backlog thus ends in the single `remindFirstActiveNotice` call below instead of a
    // reminder per event.
    replaying_ = true;
    std::exception_ptr replayFailure;
    try {
      auto replaying = replayMissedEvents(client, generation);
      co_await replaying;
      auto reconciling = reconcileOrderAcceptanceNotices(client, generation);
      co_await reconciling;
      auto batches = recoverPendingItemBatchNotices(client, generation);
      co_await batches;
      auto transfers = recoverPendingManualTransferNotices(client, generation);
      co_await transfers;
    } catch (...) {
      // Kept aside so that `replaying_` is cleared before the failure goes on; left set, it would
      // silence the reminders of later live events.
      replayFailure = std::current_exception();
    }
    if (!self || !self->alive(generation)) co_return;
    replaying_ = false;
    if (replayFailure) std::rethrow_exception(replayFailure);
    remindFirstActiveNotice();
    // Not awaited, so slow printing or acknowledging does not delay the socket. The recovery timer
    // also starts before the socket opens and therefore keeps fetching missed events while
    // connecting fails.
    unattended(recoverPendingPrintJobs(client, generation));
    unattended(drainRealtimeAcks(client, generation));
    startRecoveryTimer(client, generation);
    // Built only after the replay, so it carries the id the replay reached and the channel is
    // asked to continue from there rather than from the id the start began with.
    const QUrl address = posRealtimeWebSocketUri(client.baseUrl(), realtimeToken_, lastEventId_);
    auto opening = options_.platform->connect(address);
    POSRealtimeConnectionPtr connection = co_await opening;
    if (!self || !self->alive(generation) || connection_) {
      // A start of an earlier session, or one that lost a race: never a second socket.
      if (connection) connection->close();
      co_return;
    }
    attach(std::move(connection), client, generation);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !self || !self->alive(generation)) co_return;
  std::optional<QString> scope;
  if (askingToken && isUnauthorized(failure, &scope)) {
    // The service no longer accepts this staff session: the session decides.
    if (options_.session->handleUnauthorized(scope)) co_return;
  }
  handleDisconnected();
}

// Takes ownership of the socket. Both handlers are connected before `startDelivery`, which comes
// last so that no frame is delivered before there is someone to receive it.
void PosRealtimeController::attach(POSRealtimeConnectionPtr connection, PosApiClient client,
                                   qint64 generation) {
  connection_ = std::move(connection);
  POSRealtimeConnection* open = connection_.get();
  QObject::connect(
      open, &POSRealtimeConnection::textFrame, this,
      [this, client, generation](const QString& text) { onFrame(text, client, generation); });
  QObject::connect(open, &POSRealtimeConnection::finished, this, [this, open, generation] {
    // A late signal from a socket that has since been replaced must not take down the current one,
    // hence the comparison of pointers besides the generation.
    if (!alive(generation) || connection_.get() != open) return;
    handleDisconnected();
  });
  // Only an opened socket resets the count; a token or a successful replay alone does not shorten
  // the next delay.
  failedStarts_ = 0;
  PosRealtimeState next = state_;
  next.connected = true;
  publish(std::move(next));
  open->startDelivery();
}

// Serves both a socket that ended and an attempt that never got one. The recovery timer is left
// running, so events still arrive by replay until the next socket is open.
void PosRealtimeController::handleDisconnected() {
  if (connection_) {
    connection_->disconnect(this);
    connection_.reset();
  }
  PosRealtimeState next = state_;
  next.connected = false;
  publish(std::move(next));
  scheduleReconnect();
}

void PosRealtimeController::scheduleReconnect() {
  // 3 s, doubling up to 60 s while starts keep failing; an opened socket starts again at 3 s.
  auto delay = options_.reconnectDelay;
  // With 3 s and a limit of 60 s, successive failures wait 3, 6, 12, 24 and 48 s; the next
  // doubling gives 96 s, which the following line cuts to 60 s. The loop stops once the limit is
  // reached, so the delay cannot overflow however long the outage lasts.
  for (int i = 0; i < failedStarts_ && delay < options_.maxReconnectDelay; ++i) delay *= 2;
  delay = std::min(delay, options_.maxReconnectDelay);
  ++failedStarts_;
  const qint64 generation = generation_;
  reconnectTimer_.reset();
  reconnectTimer_ =
      options_.timers(delay, false, [this, generation] { startDetached(generation); });
}

// Replaces an earlier timer, because each reconnect comes through here again; the callback holds
// the client of the latest start.
void PosRealtimeController::startRecoveryTimer(PosApiClient client, qint64 generation) {
  recoveryTimer_.reset();
  recoveryTimer_ = options_.timers(options_.recoveryInterval, true, [this, client, generation] {
    if (alive(generation)) unattended(recoverRealtime(client, generation));
  });
}

// --- Frames and events

void PosRealtimeController::onFrame(const QString& text, PosApiClient client, qint64 generation) {
  if (!alive(generation)) return;
  frames_.push_back(text);
  if (framesRunning_) return;
  framesRunning_ = true;
  unattended(runFrames(client, generation));
}

QCoro::Task<> PosRealtimeController::runFrames(PosApiClient client, qint64 generation) {
  Self self(this);
  while (self && self->alive(generation) && !frames_.empty()) {
    // Copied and removed before the await, since new frames may be appended and a rebuild may
    // clear the queue while this one is handled.
    const QString text = frames_.front();
    frames_.pop_front();
    const auto decoded = posParseJson(text.toUtf8());
    if (!decoded || !decoded->is_object()) continue;
    try {
      auto handling = handleEventInTurn(client, *decoded, generation);
      co_await handling;
    } catch (...) {
      // Lost from the socket; a later replay fetches it again.
    }
  }
  // A runner of an earlier session leaves the flag alone, as it may already belong to the new
  // session's runner.
  if (self && self->alive(generation)) framesRunning_ = false;
}

// Handles one live event while holding the gate that replay pages also take. The event is passed
// by value because `handleEvent` only borrows it and reads it across awaits.
QCoro::Task<> PosRealtimeController::handleEventInTurn(PosApiClient client, ordered_json event,
                                                       qint64 generation) {
  Self self(this);
  // The local copy keeps the gate alive if the controller is destroyed while this coroutine waits,
  // so that it can still be left and the next one waiting gets its turn.
  const std::shared_ptr<PosRealtimeEventGate> gate = gate_;
  co_await gate->enter();
  std::exception_ptr failure;
  try {
    if (self && self->alive(generation)) {
      auto handling = handleEvent(client, event, generation, nullptr);
      co_await handling;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and failure alike; the exception is held back until after it, or the gate
  // would stay taken and block all further events.
  gate->leave();
  if (failure) std::rethrow_exception(failure);
}

// The id in memory moves before the write is awaited, the published one after it. Callers hold the
// gate, so no other event is judged against the id in between.
QCoro::Task<> PosRealtimeController::recordLastEventId(qint64 eventId, qint64 generation) {
  Self self(this);
  lastEventId_ = eventId;
  const QString key = preferenceKey(kPosRealtimeLastEventIdKey);
  auto storing = options_.preferences->setInt(key, eventId);
  co_await storing;
  if (!self || !self->alive(generation)) co_return;
  PosRealtimeState next = state_;
  next.lastEventId = lastEventId_;
  publish(std::move(next));
}

// Applies one event: print work first, then notices, refreshes and resolutions, and the id last.
// With a page, acknowledgements and the id are only collected for `storePage`; without one, both
// are stored here. Callers must hold the gate.
QCoro::Task<> PosRealtimeController::handleEvent(PosApiClient client, const ordered_json& json,
                                                 qint64 generation, ReplayPage* page) {
  Self self(this);
  const auto live = [&] { return self && self->alive(generation); };
  // The same event can come by socket and by replay; the lower or equal id makes the second one a
  // no-op. With 40 recorded, events 39 and 40 are skipped and 41 is handled.
  if (posRealtimeEventIdOf(json) <= lastEventId_) co_return;
  std::optional<PosRealtimeEvent> decoded;
  try {
    decoded = posDecodeRealtimeEvent(json, options_.now());
  } catch (const PosRealtimeEventFormatError& e) {
    // Only the id and the type: a payload may carry a guest's details.
    qCWarning(lcPosRealtime) << "Skipped a malformed realtime event, id" << e.eventId() << "type"
                             << e.eventType();
  }
  // The id of an event that does not decode is not to be trusted either: recorded, one far
  // beyond the log would have every later event ignored. The next decoded event moves past it.
  if (!decoded) co_return;
  const PosRealtimeEvent event = *decoded;
  const QString& type = event.eventType;
  const ordered_json& payload = event.payloadObject();
  const qint64 orderId = posRealtimeFirstInt(payload, {"order_id", "orderId"});

  if (type == QLatin1String(realtime_event::kPrintTaskCreated)) {
    auto printing = enqueuePrintTask(client, generation);
    co_await printing;
    if (!live()) co_return;
  }
  const QString batchNo = posRealtimeFirstText(payload, {"batch_no", "batchNo"});
  bool batchResolved = false;
  if (posRealtimeEventDecidesBatch(type) && !batchNo.isEmpty())
    batchResolved = markItemBatchNoticeResolved(orderId, batchNo);
  // An items-added event raises no notice when the call above has just resolved its batch, since
  // there is nothing left for the cashier to decide.
  if (posIsRealtimeNoticeEvent(type) &&
      !(type == QLatin1String(realtime_event::kOrderItemsAdded) && batchResolved)) {
    const QString lang = currentLangCode();
    const PosRealtimeNotice notice = posRealtimeNoticeFromEvent(event, lang);
    if (pushNotice(notice) && !replaying_) scheduleNoticeReminder(notice.message, lang);
    if (type == QLatin1String(realtime_event::kTransferProofSubmitted))
      unattended(enrichManualTransferNotice(client, event, notice, generation));
  }
  if (posRealtimeEventEndsOrder(type) && orderId > 0) markOrderNoticeResolved(orderId);
  if (type == QLatin1String(realtime_event::kCatalogChanged) && options_.cashier) {
    if (PosRealtimeCashier* cashier = options_.cashier()) cashier->reloadCatalogBypassingCache();
  }
  if (posRealtimeEventRefreshes(type))
    notifyOperationalRefresh(posRealtimeEventReloadsTables(type));
  if (type == QLatin1String(realtime_event::kWaiterCallResolved)) {
    const qint64 waiterCallId = posRealtimeNumber(payload, "waiter_call_id");
    if (waiterCallId > 0) markWaiterCallResolved(waiterCallId);
  }
  if (posRealtimeEventEndsTransfer(type)) {
    const qint64 requestId = posRealtimeFirstInt(payload, {"request_id"});
    // Runs only when a notice was in fact resolved, and unattended, so the gate is not held while
    // the order notices are compared.
    if (requestId > 0 && resolveManualTransferNotice(requestId, orderId) > 0)
      unattended(reconcileOrderAcceptanceNotices(client, generation));
  }
  // Queued before the id moves on, with or without a token: a crash in between replays the
  // event and finds its row.
  if (page) {
    if (event.requiresAck && event.eventId > 0) page->acks.append(event.eventId);
    // Moves in memory only, so the next event of the page is checked against it; `storePage`
    // writes the final value once for the whole page.
    lastEventId_ = event.eventId;
    co_return;
  }
  if (event.requiresAck) {
    auto queueing = enqueueRealtimeAck(client, event.eventId, generation);
    co_await queueing;
    if (!live()) co_return;
  }
  auto recording = recordLastEventId(event.eventId, generation);
  co_await recording;
}

// Handles a replay page and stores its result in one step. From id 40, with 41 needing an
// acknowledgement, 42 handled and 43 failing, it queues 41, stores 42 and rethrows; the next
// replay asks after 42. If storing fails, the id returns to 40 and 41 and 42 come again.
QCoro::Task<> PosRealtimeController::handlePage(PosApiClient client, ordered_json items,
                                                qint64 generation) {
  Self self(this);
  const std::shared_ptr<PosRealtimeEventGate> gate = gate_;
  // The whole page in one turn: no frame may store an id beyond acknowledgements of the page
  // that are not queued yet.
  co_await gate->enter();
  // Held until the end because C++ allows no `co_await` inside a handler, and the part already
  // handled must still be stored and the gate left.
  std::exception_ptr failure;
  ReplayPage page;
  const qint64 before = lastEventId_;
  try {
    for (const ordered_json& item : items) {
      if (!self || !self->alive(generation)) break;
      if (!item.is_object()) continue;
      auto handling = handleEvent(client, item, generation, &page);
      co_await handling;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // What was handled is stored even when a later event failed.
  if (self && self->alive(generation) && (lastEventId_ != before || !page.acks.isEmpty())) {
    try {
      auto storing = storePage(client, std::move(page), generation);
      co_await storing;
    } catch (...) {
      if (!failure) failure = std::current_exception();
      // Not stored: the page's events are fetched and handled again.
      if (self && self->alive(generation)) lastEventId_ = before;
    }
  }
  gate->leave();
  if (self && self->alive(generation) && state_.lastEventId != lastEventId_) {
    PosRealtimeState next = state_;
    next.lastEventId = lastEventId_;
    publish(std::move(next));
  }
  if (failure) std::rethrow_exception(failure);
}

// Acknowledgements are queued before the id is written. In the other order, a crash in between
// would skip the events on the next start with their acknowledgements lost; this way they are
// replayed and find their rows.
QCoro::Task<> PosRealtimeController::storePage(PosApiClient client, ReplayPage page,
                                               qint64 generation) {
  Self self(this);
  if (!page.acks.isEmpty()) {
    auto queueing = options_.queue->repository().enqueueRealtimeAcks(page.acks);
    const QList<qint64> mismatched = co_await queueing;
    warnOfMismatchedAcks(mismatched);
    if (!self) co_return;
    options_.queue->summary().invalidate();
    if (alive(generation)) unattended(drainRealtimeAcks(client, generation));
  }
  // The acknowledgement rows are kept even when the session has ended meanwhile, but the id is not
  // written then, because its key is built from the current session.
  if (!alive(generation)) co_return;
  const QString key = preferenceKey(kPosRealtimeLastEventIdKey);
  auto storing = options_.preferences->setInt(key, lastEventId_);
  co_await storing;
}

// Fetches pages until the service reports no more, a page brings no progress or the session
// changes. It throws on a malformed page, so the caller can tell a failed replay from an empty
// one.
QCoro::Task<> PosRealtimeController::replayMissedEvents(PosApiClient client, qint64 generation) {
  Self self(this);
  bool reset = false;
  while (true) {
    // Frames may raise the id while the page is on its way; the log was reset only when its
    // maximum is below the id the page was asked after.
    const qint64 after = lastEventId_;
    auto fetching = client.listRealtimeEvents(after, realtimeToken_);
    const ordered_json page = co_await fetching;
    if (!self || !self->alive(generation)) co_return;
    const ordered_json& max = memberOf(page, "max_event_id");
    const ordered_json& items = memberOf(page, "items");
    // A missing list counts as an empty page, while a missing maximum is an error: read as 0, it
    // would look like a reset log and send the replay back to the start.
    if (!max.is_number() || !(items.is_null() || items.is_array()))
      throw PosFormatError(QStringLiteral("Realtime replay page is malformed"));
    const qint64 maxEventId = posRealtimeNumber(page, "max_event_id");
    // With 500 stored and a maximum of 120, the id goes back to 0 and the log is read from its
    // beginning. The flag allows this once, so a service that keeps answering with a lower maximum
    // cannot hold the loop here.
    if (maxEventId < after && !reset) {
      // The service holds nothing as high as the stored id: its log was reset, or the id
      // belongs to another log. Once per replay.
      reset = true;
      const std::shared_ptr<PosRealtimeEventGate> gate = gate_;
      co_await gate->enter();
      std::exception_ptr failure;
      try {
        if (self && self->alive(generation)) {
          auto recording = recordLastEventId(0, generation);
          co_await recording;
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // Left before the loop goes on, because `handlePage` enters the gate itself.
      gate->leave();
      if (failure) std::rethrow_exception(failure);
      if (!self || !self->alive(generation)) co_return;
      continue;
    }
    // Taken after the fetch, so progress made by live frames while the page was on its way does
    // not count as progress of the page.
    const qint64 before = lastEventId_;
    if (items.is_array() && !items.empty()) {
      auto handling = handlePage(client, items, generation);
      co_await handling;
      if (!self || !self->alive(generation)) co_return;
    }
    const ordered_json& more = memberOf(page, "has_more");
    if (!more.is_boolean() || !more.get<bool>()) co_return;
    // A page that moves nothing forward would be fetched again for ever.
    if (lastEventId_ == before) co_return;
  }
}

// A counter rather than a flag, so two refreshes in a row remain two distinct changes for whoever
// watches the state.
void PosRealtimeController::notifyOperationalRefresh(bool refreshTables) {
  PosRealtimeState next = state_;
  ++next.refreshTick;
  publish(std::move(next));
  if (refreshTables && options_.cashier) {
    if (PosRealtimeCashier* cashier = options_.cashier()) cashier->refreshTables();
  }
}

// --- Recovery pass and print work

QCoro::Task<> PosRealtimeController::recoverRealtime(PosApiClient client, qint64 generation) {
  Self self(this);
  // A pass that takes longer than the interval is not joined by a second one; the tick is simply
  // skipped.
  if (recovering_ || options_.session->state().phase != PosSessionPhase::authenticated) co_return;
  recovering_ = true;
  std::exception_ptr failure;
  bool askingToken = true;
  try {
    auto asking = requestToken(client);
    const QString token = co_await asking;
    askingToken = false;
    if (!self || !self->alive(generation)) co_return;
    if (!token.isEmpty()) realtimeToken_ = token;
    // The missed events first, then the acknowledgements, the print jobs and the notices.
    using Step = QCoro::Task<> (PosRealtimeController::*)(PosApiClient, qint64);
    static constexpr Step kSteps[] = {&PosRealtimeController::replayMissedEvents,
                                      &PosRealtimeController::drainRealtimeAcks,
                                      &PosRealtimeController::recoverPendingPrintJobs,
                                      &PosRealtimeController::reconcileOrderAcceptanceNotices,
                                      &PosRealtimeController::recoverPendingItemBatchNotices};
    for (const Step step : kSteps) {
      auto running = (this->*step)(client, generation);
      co_await running;
      if (!self || !self->alive(generation)) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->alive(generation)) co_return;
  recovering_ = false;
  std::optional<QString> scope;
  if (failure && askingToken && isUnauthorized(failure, &scope))
    options_.session->handleUnauthorized(scope);
}

// Brings the session's printer settings up to date before printing. Failures are swallowed on
// purpose: the print work that follows goes on with the configuration already held.
QCoro::Task<> PosRealtimeController::refreshPrinterConfiguration(PosApiClient client) {
  Self self(this);
  const PosSessionState session = options_.session->state();
  if (session.phase != PosSessionPhase::authenticated || session.restaurantId <= 0) co_return;
  // A client of an earlier session is never used.
  if (currentRequestScope() != client.requestSessionScope()) co_return;
  try {
    auto refreshing = options_.session->refreshPrinterConfiguration(
        client.baseUrl(), session.restaurantId, client.staffSessionToken(), session.terminalId,
        client.terminalToken());
    co_await refreshing;
    if (!self) co_return;
    if (options_.printerHealth) {
      if (PosRealtimePrinterHealth* health = options_.printerHealth()) health->refresh();
    }
  } catch (...) {
  }
}

// Waits for the printer configuration but not for the printing, so a slow printer does not hold
// the gate and stop later events. The step handed to the dispatcher checks `self`, as it may be
// called after the controller is gone.
QCoro::Task<> PosRealtimeController::enqueuePrintTask(PosApiClient client, qint64 generation) {
  Self self(this);
  auto refreshing = refreshPrinterConfiguration(client);
  co_await refreshing;
  if (!self || !self->alive(generation)) co_return;
  PosRealtimePrintDispatcher* dispatcher =
      options_.printDispatcher ? options_.printDispatcher() : nullptr;
  if (!dispatcher) co_return;
  std::function<QCoro::Task<>()> step = [self, client]() -> QCoro::Task<> {
    return self ? self->refreshPrinterConfiguration(client) : nothing();
  };
  unattended(dispatcher->recoverPendingJobs(client, step));
}

// Prefers the dispatcher and turns to the local queues only when there is none or it threw. Its
// failure does not reach the caller, so a recovery pass still gets to its notice steps.
QCoro::Task<> PosRealtimeController::recoverPendingPrintJobs(PosApiClient client,
                                                             qint64 generation) {
  Self self(this);
  if (!alive(generation)) co_return;
  PosRealtimePrintDispatcher* dispatcher =
      options_.printDispatcher ? options_.printDispatcher() : nullptr;
  bool recovered = false;
  if (dispatcher) {
    std::function<QCoro::Task<>()> step = [self, client]() -> QCoro::Task<> {
      return self ? self->refreshPrinterConfiguration(client) : nothing();
    };
    try {
      auto recovering = dispatcher->recoverPendingJobs(client, step);
      co_await recovering;
      recovered = true;
    } catch (...) {
    }
  }
  if (recovered || !self || !self->alive(generation)) co_return;
  auto fallback = processPrintQueueAndSync(client);
  co_await fallback;
}

// The two queues have separate try blocks, so trouble with print rows does not keep sync actions
// from being sent. Each call is given a limit of 5.
QCoro::Task<> PosRealtimeController::processPrintQueueAndSync(PosApiClient client) {
  Self self(this);
  POSLocalQueueProviders& queue = *options_.queue;
  try {
    // With no dedupe keys it claims no print job: it only settles rows stuck in processing.
    auto printing = queue.printQueueProcessor().processDuePrintJobs({}, 5, client);
    co_await printing;
  } catch (...) {
  }
  if (!self) co_return;
  try {
    auto syncing = queue.syncQueueProcessor().processDueSyncActions(5, queue.syncSender(client));
    co_await syncing;
  } catch (...) {
  }
}

// --- Acknowledgements

QCoro::Task<> PosRealtimeController::enqueueRealtimeAck(PosApiClient client, qint64 eventId,
                                                        qint64 generation) {
  Self self(this);
  if (eventId <= 0) co_return;
  auto queueing = options_.queue->repository().enqueueRealtimeAcks({eventId});
  const QList<qint64> mismatched = co_await queueing;
  warnOfMismatchedAcks(mismatched);
  if (!self) co_return;
  options_.queue->summary().invalidate();
  if (alive(generation)) unattended(drainRealtimeAcks(client, generation));
}

// Called by the queue processor, possibly after the controller is gone; it then finds no token and
// throws, so the row does not pass for acknowledged.
QCoro::Task<> PosRealtimeController::sendAck(Self self, PosApiClient client, qint64 eventId,
                                             QString key) {
  // The token is read at each send: one renewed during a run serves the rest of it.
  const QString token = self ? self->realtimeToken_ : QString();
  if (token.isEmpty()) throw PosStateError(QStringLiteral("No realtime token"));
  const PosOptionalKey sentKey = key;
  auto sending = client.ackRealtimeEvent(eventId, token, sentKey);
  co_await sending;
}

// Without a token it returns and the rows stay queued for a later run. Exceptions end here, which
// lets the recovery pass go on to its next step; after a failure the summary is invalidated so
// that its counts are read anew.
QCoro::Task<> PosRealtimeController::drainRealtimeAcks(PosApiClient client, qint64 generation) {
  Self self(this);
  if (!alive(generation) || realtimeToken_.isEmpty()) co_return;
  PosRealtimeQueueProcessor::Sender sender = [self, client](qint64 eventId, QString key) {
    return sendAck(self, client, eventId, key);
  };
  bool failed = false;
  try {
    auto processing = options_.acks->processRealtimeAcks(sender);
    co_await processing;
  } catch (...) {
    failed = true;
  }
  if (failed && self) options_.queue->summary().invalidate();
}

}  // namespace pos

#include "moc_pos_realtime_controller.cpp"
