// One inline text of the conflict panels in the seven languages they carry; traditional Chinese
// reads the simplified one and every other language English.
#pragma once

#include "apps/pos/shared/i18n/pos_seven_language_text.h"

namespace pos {

using OfflineConflictPanelText = PosSevenLanguageText;

inline QString offlineConflictPanelText(QStringView langCode, const OfflineConflictPanelText& t) {
  return posSevenLanguageText(langCode, t);
}

}  // namespace pos
