// The module with the realtime platform's sound and speech, over Qt Multimedia and Qt
// TextToSpeech. It links nothing of the app: only Qt and the interface header.
#include <QAudioOutput>
#include <QLocale>
#include <QMediaPlayer>
#include <QObject>
#include <QTextToSpeech>
#include <QUrl>

#include "apps/pos/features/realtime/data/pos_realtime_media.h"

namespace pos {
namespace {

// Plays one alert source and tells settled_ how it ended: false when playback ran to its end, true
// when the source or the playback failed.
class MediaAlertPlayer final : public QObject, public PosAlertPlayer {
 public:
  MediaAlertPlayer(QObject* parent, std::function<void(bool)> settled)
      : QObject(parent),
        player_(new QMediaPlayer(this)),
        output_(new QAudioOutput(this)),
        settled_(std::move(settled)) {
    player_->setAudioOutput(output_);
    QObject::connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                     [this](QMediaPlayer::MediaStatus status) {
                       // A source that cannot be played may be reported here and again through
                       // errorOccurred, so the receiver of settled_ must cope with more than one
                       // call.
                       if (status == QMediaPlayer::EndOfMedia) settled_(false);
                       if (status == QMediaPlayer::InvalidMedia) settled_(true);
                     });
    QObject::connect(player_, &QMediaPlayer::errorOccurred, this,
                     [this](QMediaPlayer::Error, const QString&) { settled_(true); });
  }

  void play(const QUrl& source) override {
    player_->setSource(source);
    player_->play();
  }
  void stop() override { player_->stop(); }

 private:
  QMediaPlayer* player_;
  QAudioOutput* output_;
  std::function<void(bool)> settled_;
};

class MediaSpeechEngine final : public QObject, public PosSpeechEngine {
 public:
  explicit MediaSpeechEngine(QObject* parent) : QObject(parent), engine_(new QTextToSpeech(this)) {
    // Normal speed and pitch: the engine's scale runs from -1 to 1 around 0.
    engine_->setRate(0.0);
    engine_->setPitch(0.0);
    engine_->setVolume(1.0);
  }

  void say(const QLocale& locale, const QString& text) override {
    engine_->setLocale(locale);
    // Cuts off speech that is still running, so the newest text replaces it.
    engine_->stop();
    engine_->say(text);
  }
  void stop() override { engine_->stop(); }

 private:
  QTextToSpeech* engine_;
};

// The new object belongs to parent, which deletes it; the caller holds a borrowed pointer. With a
// null parent the caller would have to delete it.
PosAlertPlayer* createPlayer(QObject* parent, std::function<void(bool)> settled) {
  return new MediaAlertPlayer(parent, std::move(settled));
}

PosSpeechEngine* createSpeech(QObject* parent) { return new MediaSpeechEngine(parent); }

constexpr PosRealtimeMediaApi kApi{&createPlayer, &createSpeech};

}  // namespace
}  // namespace pos

// C linkage keeps the exported name plain, so it can be resolved by that name at run time. The
// pointer leads to static data of this module and is valid while the module stays loaded.
extern "C" Q_DECL_EXPORT const pos::PosRealtimeMediaApi* posRealtimeMediaApi() {
  return &pos::kApi;
}
