// What the realtime controller needs of the host: the web socket, one audio player for the
// alert sounds and one speech engine, behind one platform object per application.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace pos {

// One open web socket. Frames that arrive before startDelivery() are kept and handed over
// then, so none is lost between the open and the listener.
class POSRealtimeConnection : public QObject {
  Q_OBJECT

 public:
  ~POSRealtimeConnection() override = default;

  // Closes the socket; `finished` follows unless it already came.
  virtual void close() = 0;
  // Hands over the kept frames (and the end, if it came) and then delivers as they arrive.
  void startDelivery();
  bool isFinished() const { return finished_; }

 signals:
  void textFrame(const QString& text);
  // The socket closed or failed; emitted once.
  void finished();

 protected:
  void deliverText(const QString& text);
  void deliverFinished();

 private:
  bool delivering_ = false;
  bool finished_ = false;
  bool finishedSent_ = false;
  QStringList kept_;
};

// Deletes a connection on a later turn: its own signal may be on the stack.
struct POSRealtimeConnectionDeleter {
  void operator()(POSRealtimeConnection* connection) const;
};
using POSRealtimeConnectionPtr =
    std::unique_ptr<POSRealtimeConnection, POSRealtimeConnectionDeleter>;

class POSRealtimePlatform {
 public:
  virtual ~POSRealtimePlatform() = default;

  // Opens the realtime web socket, without extra headers or subprotocols; fails when it
  // cannot be opened.
  virtual QCoro::Task<POSRealtimeConnectionPtr> connect(QUrl uri) = 0;
  // Plays one sound; completes when it ended or after at most 4 s. Never fails: a sound that
  // cannot be played is replaced by the system's alert sound.
  virtual QCoro::Task<> playAlert(QString assetPath) = 0;
  // Speaks a text in a speech language (BCP 47); returns without waiting for the speech.
  virtual QCoro::Task<> speak(QString language, QString text) = 0;
  // Stops speech, then sound.
  virtual QCoro::Task<> stopReminder() = 0;
  // Releases the audio player; the platform is not used afterwards.
  virtual void dispose() = 0;
};

// The realtime web socket over QWebSocket, as the default platform opens it.
QCoro::Task<POSRealtimeConnectionPtr> posOpenRealtimeWebSocket(QUrl uri,
                                                               std::chrono::milliseconds timeout);

}  // namespace pos
