// The platform of the application: QWebSocket for the channel, one alert player and one
// speech engine, both made on first use by the media module (pos_realtime_media.h).
#pragma once

#include <QObject>
#include <chrono>
#include <functional>

#include "apps/pos/features/realtime/data/pos_realtime_platform.h"

namespace pos {

class PosAlertPlayer;
class PosSpeechEngine;

class DefaultPOSRealtimePlatform : public QObject, public POSRealtimePlatform {
  Q_OBJECT

 public:
  struct Options {
    // Where an asset path is read from; default the sounds compiled into the application.
    std::function<QString(const QString& assetPath)> assetFile;
    // The operating system's alert sound; default QApplication::beep.
    std::function<void()> systemAlert;
    std::chrono::milliseconds alertLimit{4000};
    std::chrono::milliseconds connectTimeout{15000};
  };

  DefaultPOSRealtimePlatform();
  explicit DefaultPOSRealtimePlatform(Options options, QObject* parent = nullptr);
  ~DefaultPOSRealtimePlatform() override;

  QCoro::Task<POSRealtimeConnectionPtr> connect(QUrl uri) override;
  QCoro::Task<> playAlert(QString assetPath) override;
  QCoro::Task<> speak(QString language, QString text) override;
  QCoro::Task<> stopReminder() override;
  void dispose() override;

 signals:
  // A playback ended, was stopped or failed (for the waiting alert).
  void playbackSettled(quint64 playback, bool failed);

 private:
  // None when the media module cannot be opened.
  PosAlertPlayer* player();
  PosSpeechEngine* speech();
  void stopPlayer();

  Options options_;
  PosAlertPlayer* player_ = nullptr;   // a child of this object
  PosSpeechEngine* speech_ = nullptr;  // a child of this object
  bool disposed_ = false;
  quint64 playback_ = 0;  // raised by every play and stop
};

// The file of an asset compiled into the application (":/assets/" + path).
QString posRealtimeAssetFile(const QString& assetPath);

}  // namespace pos
