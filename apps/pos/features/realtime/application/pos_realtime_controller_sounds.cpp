// Alert sounds, spoken announcements and the four alert settings of the realtime controller.
#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_controller_detail.h"
#include "apps/pos/features/realtime/domain/pos_alert_sounds.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

using namespace realtime_detail;

// Each reminder gets a new number, and that makes earlier ones outdated. If reminder 5 is
// scheduled while 4 is playing its sound, 4 finds the numbers differ and does not speak.
void PosRealtimeController::scheduleNoticeReminder(const QString& text, const QString& langCode) {
  ++reminderGeneration_;
  unattended(playNoticeReminder(text, langCode, reminderGeneration_));
}

// Both texts are taken by value, because this runs unattended after the caller's strings may be
// gone. The number is compared again after each wait before going on.
QCoro::Task<> PosRealtimeController::playNoticeReminder(QString text, QString langCode,
                                                        quint64 reminder) {
  Self self(this);
  auto stopping = stopNoticeReminder();
  co_await stopping;
  if (!self || reminder != reminderGeneration_) co_return;
  if (state_.alertSoundEnabled) {
    auto playing = playAlertSound(posAlertSoundAsset(state_.alertSoundKey));
    co_await playing;
    if (!self || reminder != reminderGeneration_) co_return;
  }
  // Read after the sound has finished, so switching the voice off meanwhile takes effect.
  if (!state_.voiceEnabled) co_return;
  auto speaking = playVoiceReminder(text, langCode);
  co_await speaking;
}

QCoro::Task<> PosRealtimeController::playVoiceReminder(QString text, QString langCode) {
  if (posTrim(text).isEmpty()) co_return;
  try {
    auto speaking = options_.platform->speak(posTextToSpeechLanguageCode(langCode), text);
    co_await speaking;
  } catch (...) {
  }
}

// Does not look at alertSoundEnabled; callers decide. Failures are swallowed, so a missing sound
// cannot fail the action behind it.
QCoro::Task<> PosRealtimeController::playAlertSound(QString assetPath) {
  try {
    auto playing = options_.platform->playAlert(assetPath);
    co_await playing;
  } catch (...) {
  }
}

QCoro::Task<> PosRealtimeController::stopNoticeReminder() {
  try {
    auto stopping = options_.platform->stopReminder();
    co_await stopping;
  } catch (...) {
  }
}

// Raising the number keeps a reminder that is between two steps from continuing;
// stopNoticeReminder alone stops playback without outdating it.
void PosRealtimeController::cancelNoticeReminder() {
  ++reminderGeneration_;
  unattended(stopNoticeReminder());
}

// Announces a single notice, the first in list order that needs action, is active and is not
// hidden from the popup.
void PosRealtimeController::remindFirstActiveNotice() {
  for (const PosRealtimeNotice& notice : state_.notices) {
    if (!notice.requiresAction || !notice.isActive() || notice.hiddenFromPopup) continue;
    scheduleNoticeReminder(notice.message, currentLangCode());
    return;
  }
}

QCoro::Task<> PosRealtimeController::setAlertSoundEnabled(bool value) {
  PosRealtimeState next = state_;
  next.alertSoundEnabled = value;
  // The new value applies at once, before it is stored; if the write fails, the caller gets the
  // error while the state keeps the value.
  publish(std::move(next));
  const QString name = QStringLiteral("pos.realtime.alert_sound_enabled");
  auto writing = options_.preferences->setBool(name, value);
  co_await writing;
}

QCoro::Task<> PosRealtimeController::setVoiceEnabled(bool value) {
  PosRealtimeState next = state_;
  next.voiceEnabled = value;
  publish(std::move(next));
  // Also ends speech already under way.
  if (!value) cancelNoticeReminder();
  const QString name = QStringLiteral("pos.realtime.voice_enabled");
  auto writing = options_.preferences->setBool(name, value);
  co_await writing;
}

QCoro::Task<> PosRealtimeController::setPopupEnabled(bool value) {
  PosRealtimeState next = state_;
  next.popupEnabled = value;
  publish(std::move(next));
  const QString name = QStringLiteral("pos.realtime.popup_enabled");
  auto writing = options_.preferences->setBool(name, value);
  co_await writing;
}

QCoro::Task<> PosRealtimeController::setAlertSoundKey(QString key) {
  // An unknown key is neither published nor stored.
  if (!posIsAlertSoundKey(key)) co_return;
  PosRealtimeState next = state_;
  next.alertSoundKey = key;
  publish(std::move(next));
  const QString name = QStringLiteral("pos.realtime.alert_sound_key");
  auto writing = options_.preferences->setString(name, key);
  co_await writing;
}

// Plays even when alert sounds are switched off.
QCoro::Task<> PosRealtimeController::previewAlertSound() {
  auto playing = playAlertSound(posAlertSoundAsset(state_.alertSoundKey));
  co_await playing;
}

}  // namespace pos
