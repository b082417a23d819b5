// The platform of the application: QWebSocket for the channel, one QMediaPlayer for the
// alert sounds and one QTextToSpeech engine, both made on first use.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>

#include "apps/pos/features/realtime/data/pos_realtime_platform.h"

class QAudioOutput;
class QMediaPlayer;
class QTextToSpeech;

namespace pos {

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
  QMediaPlayer& player();
  QTextToSpeech& speech();
  void stopPlayer();

  Options options_;
  QMediaPlayer* player_ = nullptr;
  QAudioOutput* output_ = nullptr;
  QTextToSpeech* speech_ = nullptr;
  bool speechConfigured_ = false;
  bool disposed_ = false;
  quint64 playback_ = 0;  // raised by every play and stop
};

// The file of an asset compiled into the application (":/assets/" + path).
QString posRealtimeAssetFile(const QString& assetPath);

}  // namespace pos
