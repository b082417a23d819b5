// The alert sounds a terminal can choose from, the reject sound, and the speech language of
// each of the terminal's languages.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace pos {

struct PosAlertSoundOption {
  QString key;
  QString label;
  QString assetPath;  // relative to the application's assets
};

// "1" to "5", "Alert 1" to "Alert 5", "realtime/alert_1.mp3" to "realtime/alert_5.mp3".
const QList<PosAlertSoundOption>& posAlertSoundOptions();
bool posIsAlertSoundKey(const QString& key);
// The option's asset; option "1" for any other key.
QString posAlertSoundAsset(const QString& key);
inline constexpr char kPosRejectSoundAsset[] = "realtime/alert_reject.mp3";

// A BCP 47 code for the speech engine; "es-ES" for the languages it has no voice table for.
QString posTextToSpeechLanguageCode(const QString& langCode);

}  // namespace pos
