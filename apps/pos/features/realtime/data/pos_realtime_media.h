// The alert player and the speech engine of the realtime platform. They live in a module of
// their own beside the app library, opened on the first sound or speech: Qt Multimedia, Qt
// TextToSpeech and the audio stack under them (PulseAudio and its codecs) are then not loaded
// while the terminal starts.
#pragma once

#include <QString>
#include <functional>

class QLocale;
class QObject;
class QUrl;

namespace pos {

// One player for the alert sounds, a child of the object it was made for.
class PosAlertPlayer {
 public:
  virtual ~PosAlertPlayer() = default;
  virtual void play(const QUrl& source) = 0;
  virtual void stop() = 0;
};

// One speech engine at normal speed, pitch and full volume, a child of the object it was made
// for.
class PosSpeechEngine {
 public:
  virtual ~PosSpeechEngine() = default;
  // Stops what is being said and says `text` in `locale`.
  virtual void say(const QLocale& locale, const QString& text) = 0;
  virtual void stop() = 0;
};

struct PosRealtimeMediaApi {
  // `settled(failed)` is called when a playback reached its end (false) or could not be
  // played (true).
  PosAlertPlayer* (*createPlayer)(QObject* parent, std::function<void(bool failed)> settled);
  PosSpeechEngine* (*createSpeech)(QObject* parent);
};

// The module's one exported function, by this name.
using PosRealtimeMediaEntry = const PosRealtimeMediaApi* (*)();
inline constexpr char kPosRealtimeMediaEntry[] = "posRealtimeMediaApi";
// The module's base name, beside the library that opens it.
inline constexpr char kPosRealtimeMediaModule[] = "pos_realtime_media";

}  // namespace pos
