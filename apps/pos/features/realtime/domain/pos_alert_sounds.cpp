/*
 * Looks up alert sounds in a fixed list of five, built on first use, and translates a terminal
 * language into a speech code.
 */
#include "apps/pos/features/realtime/domain/pos_alert_sounds.h"

#include <QHash>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

const QList<PosAlertSoundOption>& posAlertSoundOptions() {
  static const QList<PosAlertSoundOption> options = [] {
    QList<PosAlertSoundOption> list;
    for (int i = 1; i <= 5; ++i) {
      list.append({QString::number(i), QStringLiteral("Alert %1").arg(i),
                   QStringLiteral("realtime/alert_%1.mp3").arg(i)});
    }
    return list;
  }();
  return options;
}

bool posIsAlertSoundKey(const QString& key) {
  for (const PosAlertSoundOption& option : posAlertSoundOptions()) {
    if (option.key == key) return true;
  }
  return false;
}

QString posAlertSoundAsset(const QString& key) {
  for (const PosAlertSoundOption& option : posAlertSoundOptions()) {
    if (option.key == key) return option.assetPath;
  }
  // The list is never empty, so first() is there for an unknown key: "7" gives
  // "realtime/alert_1.mp3".
  return posAlertSoundOptions().first().assetPath;
}

QString posTextToSpeechLanguageCode(const QString& langCode) {
  // The keys must be spelled as normalizePOSLocale() returns them, since the lookup uses its
  // result; a key in another spelling would not match and its language would be spoken as "es-ES".
  static const QHash<QString, QString> voices{
      {"zh-TW", "zh-TW"}, {"zh-CN", "zh-CN"}, {"en", "en-US"}, {"es", "es-ES"}, {"fr", "fr-FR"},
      {"de", "de-DE"},    {"it", "it-IT"},    {"pt", "pt-PT"}, {"ca", "ca-ES"}, {"nl", "nl-NL"},
      {"ru", "ru-RU"},    {"ar", "ar-SA"},    {"ko", "ko-KR"}, {"ro", "ro-RO"}, {"pl", "pl-PL"},
      {"tr", "tr-TR"},    {"el", "el-GR"},    {"cs", "cs-CZ"}, {"sv", "sv-SE"}, {"da", "da-DK"},
      {"no", "nb-NO"},    {"fi", "fi-FI"},    {"hi", "hi-IN"}, {"th", "th-TH"}, {"ja", "ja-JP"},
      {"uk", "uk-UA"}};
  return voices.value(normalizePOSLocale(langCode), QStringLiteral("es-ES"));
}

}  // namespace pos
