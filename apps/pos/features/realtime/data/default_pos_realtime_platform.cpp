/*
 * Carries the realtime channel over a QWebSocket and plays alert sounds and speech through a media
 * module that is loaded when first needed. A connection holds back its frames, and its end, until
 * startDelivery(), then passes them on as signals. A sound goes from playAlert() to the one
 * player, and playbackSettled brings the outcome back to the waiting coroutine. The number in
 * playback_ ties the two together: stopPlayer() raises it, so an alert can tell its own end from
 * that of another sound. After dispose() no new sound or speech starts.
 */
#include "apps/pos/features/realtime/data/default_pos_realtime_platform.h"

#include <QApplication>
#include <QCoroSignal>
#include <QCoroWebSocket>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QLocale>
#include <QPointer>
#include <QWebSocket>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "apps/pos/features/realtime/data/pos_realtime_media.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"

namespace pos {

// The flag is set before the kept frames go out, so a frame arriving from then on is emitted and
// not added to a list that is not read again. A listener may delete the connection while it
// handles a frame, hence the check inside the loop.
void POSRealtimeConnection::startDelivery() {
  if (delivering_) return;
  delivering_ = true;
  QPointer<POSRealtimeConnection> self(this);
  const QStringList kept = std::exchange(kept_, {});
  for (const QString& text : kept) {
    emit textFrame(text);
    if (!self) return;
  }
  if (finished_ && !finishedSent_) {
    finishedSent_ = true;
    emit finished();
  }
}

void POSRealtimeConnection::deliverText(const QString& text) {
  if (finished_) return;
  if (!delivering_) {
    kept_.append(text);
    return;
  }
  emit textFrame(text);
}

// The first call wins, since a socket can report both an error and a disconnect for one failure.
// Before delivery starts, finishedSent_ stays false, which is how startDelivery() knows it still
// owes the signal.
void POSRealtimeConnection::deliverFinished() {
  if (finished_) return;
  finished_ = true;
  if (!delivering_) return;
  finishedSent_ = true;
  emit finished();
}

void POSRealtimeConnectionDeleter::operator()(POSRealtimeConnection* connection) const {
  if (connection) connection->deleteLater();
}

namespace {

class WebSocketRealtimeConnection : public POSRealtimeConnection {
 public:
  WebSocketRealtimeConnection()
      : socket_(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)) {
    QObject::connect(socket_, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { deliverText(text); });
    QObject::connect(socket_, &QWebSocket::disconnected, this, [this] { deliverFinished(); });
    QObject::connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError) { deliverFinished(); });
  }
  QWebSocket& socket() { return *socket_; }
  void close() override {
    socket_->close();
    // Reports the end without waiting for the peer's closing handshake; a disconnected signal that
    // comes later finds finished_ set and does nothing.
    deliverFinished();
  }

 private:
  QWebSocket* socket_;
};

// The folder of the library (or program) this code was linked into.
QString ownFolder() {
  // Only the address of this byte matters: the system looks up which loaded module contains it,
  // which need not be the program itself.
  static const char anchor = 0;
#ifdef _WIN32
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&anchor), &module))
    return {};
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // A length equal to the buffer size means the path was cut off, so the folder counts as unknown.
  if (length == 0 || length == MAX_PATH) return {};
  return QFileInfo(QString::fromWCharArray(path, int(length))).absolutePath();
#else
  Dl_info info{};
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
}

// The media module beside this library, opened once on first use and never closed (the
// players it made may outlive any one platform); none when it cannot be opened.
const PosRealtimeMediaApi* realtimeMedia() {
  // A failed open is remembered too: the null stays for the rest of the process and later sounds
  // do not try again.
  static const PosRealtimeMediaApi* const api = []() -> const PosRealtimeMediaApi* {
    const QString folder = ownFolder();
    if (folder.isEmpty()) return nullptr;
    // The destructor of QLibrary does not unload the module, so the function found here stays
    // valid after this local object is gone.
    QLibrary module(folder + QLatin1Char('/') + QLatin1String(kPosRealtimeMediaModule));
    const auto entry =
        reinterpret_cast<PosRealtimeMediaEntry>(module.resolve(kPosRealtimeMediaEntry));
    return entry ? entry() : nullptr;
  }();
  return api;
}

// Turns a resource path into its URL form: ":/assets/realtime/alert_1.mp3" becomes
// "qrc:/assets/realtime/alert_1.mp3".
QUrl assetUrl(const QString& file) {
  if (file.startsWith(QLatin1Char(':'))) return QUrl(QStringLiteral("qrc") + file);
  return QUrl::fromLocalFile(file);
}

}  // namespace

QCoro::Task<POSRealtimeConnectionPtr> posOpenRealtimeWebSocket(QUrl uri,
                                                               std::chrono::milliseconds timeout) {
  // Owned before the wait, so an open that fails or times out releases the socket through the
  // deleter.
  POSRealtimeConnectionPtr connection(new WebSocketRealtimeConnection);
  auto& socket = static_cast<WebSocketRealtimeConnection*>(connection.get())->socket();
  const bool opened = co_await qCoro(socket).open(uri, timeout);
  // The address carries the token: the failure says nothing of it.
  if (!opened) throw PosStateError(QStringLiteral("The realtime channel could not be opened."));
  co_return connection;
}

QString posRealtimeAssetFile(const QString& assetPath) {
  return QStringLiteral(":/assets/") + assetPath;
}

DefaultPOSRealtimePlatform::DefaultPOSRealtimePlatform(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.assetFile) options_.assetFile = posRealtimeAssetFile;
  if (!options_.systemAlert) options_.systemAlert = [] { QApplication::beep(); };
}

DefaultPOSRealtimePlatform::DefaultPOSRealtimePlatform() : DefaultPOSRealtimePlatform(Options{}) {}

DefaultPOSRealtimePlatform::~DefaultPOSRealtimePlatform() = default;

PosAlertPlayer* DefaultPOSRealtimePlatform::player() {
  if (!player_) {
    const PosRealtimeMediaApi* media = realtimeMedia();
    if (!media) return nullptr;
    player_ =
        media->createPlayer(this, [this](bool failed) { emit playbackSettled(playback_, failed); });
  }
  return player_;
}

PosSpeechEngine* DefaultPOSRealtimePlatform::speech() {
  if (!speech_) {
    const PosRealtimeMediaApi* media = realtimeMedia();
    if (media) speech_ = media->createSpeech(this);
  }
  return speech_;
}

void DefaultPOSRealtimePlatform::stopPlayer() {
  // Raised before the player stops, so a callback made during stop() does not count for the old
  // playback. With 3 playing, the waiter for 3 is told it ended without failure, and the next
  // sound is 4.
  const quint64 current = playback_++;
  if (player_) player_->stop();
  // A stopped sound has ended: the alert waiting for it returns without the system sound.
  emit playbackSettled(current, false);
}

QCoro::Task<POSRealtimeConnectionPtr> DefaultPOSRealtimePlatform::connect(QUrl uri) {
  co_return co_await posOpenRealtimeWebSocket(uri, options_.connectTimeout);
}

QCoro::Task<> DefaultPOSRealtimePlatform::playAlert(QString assetPath) {
  QPointer<DefaultPOSRealtimePlatform> self(this);
  if (disposed_) co_return;
  // Failure is assumed until the player reports a proper end, so a missing file, a missing module,
  // an exception and a time-out all lead to the system sound.
  bool failed = true;
  try {
    const QString file = options_.assetFile(assetPath);
    const bool found = !file.isEmpty() && QFile::exists(file);
    if (found) stopPlayer();
    // Without the media module there is no player: the system sound follows at once.
    if (PosAlertPlayer* media = found ? player() : nullptr) {
      const quint64 mine = playback_;
      media->play(assetUrl(file));
      QElapsedTimer elapsed;
      elapsed.start();
      bool settled = false;
      // Signals of other playbacks do not restart the limit: with 4000 ms allowed and such a
      // signal after 1500 ms, the next wait lasts at most 2500 ms.
      while (!settled) {
        const auto left = options_.alertLimit - std::chrono::milliseconds(elapsed.elapsed());
        if (left <= std::chrono::milliseconds::zero()) break;
        auto settling =
            posSignalOrTimeout(this, &DefaultPOSRealtimePlatform::playbackSettled, left);
        const auto signal = co_await settling;
        // The platform may have been destroyed during the wait, and then no member may be touched.
        if (!self) co_return;
        if (!signal) break;
        const auto [playback, error] = *signal;
        if (playback != mine) continue;
        settled = true;
        failed = error;
      }
    }
  } catch (...) {
    failed = true;
  }
  if (!self || !failed) co_return;
  if (player_) stopPlayer();
  options_.systemAlert();
}

QCoro::Task<> DefaultPOSRealtimePlatform::speak(QString language, QString text) {
  const QString trimmed = posTrim(text);
  // Blank text returns before speech() is called, so it does not open the media module.
  if (trimmed.isEmpty() || disposed_) co_return;
  PosSpeechEngine* engine = speech();
  if (!engine) co_return;
  engine->say(QLocale(QString(language).replace(QLatin1Char('-'), QLatin1Char('_'))), trimmed);
}

QCoro::Task<> DefaultPOSRealtimePlatform::stopReminder() {
  // Uses the member and not speech(), so that stopping never loads the module just to silence it.
  if (speech_) speech_->stop();
  stopPlayer();
  co_return;
}

void DefaultPOSRealtimePlatform::dispose() {
  if (disposed_) return;
  if (speech_) speech_->stop();
  // Releases a waiting alert without the system sound before the player is deleted. The pointer is
  // cleared below because stopReminder() may still come and would use it.
  stopPlayer();
  disposed_ = true;
  delete player_;
  player_ = nullptr;
}

}  // namespace pos

#include "moc_default_pos_realtime_platform.cpp"
#include "moc_pos_realtime_platform.cpp"
