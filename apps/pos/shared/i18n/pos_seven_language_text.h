// One inline screen text in the seven languages some screens carry (English, Spanish,
// simplified Chinese, French, German, Italian, Portuguese); traditional Chinese reads the
// simplified one and every other language English. Tables of them stay constant data.
#pragma once

#include <QString>
#include <QStringView>

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

struct PosSevenLanguageText {
  const char16_t* en;
  const char16_t* es;
  const char16_t* zhCN;
  const char16_t* fr;
  const char16_t* de;
  const char16_t* it;
  const char16_t* pt;
};

inline QString posSevenLanguageText(QStringView langCode, const PosSevenLanguageText& t) {
  return posAdhocTextForLang(langCode, QString::fromUtf16(t.en), QString::fromUtf16(t.es),
                             QString::fromUtf16(t.zhCN),
                             {.fr = QString::fromUtf16(t.fr),
                              .de = QString::fromUtf16(t.de),
                              .it = QString::fromUtf16(t.it),
                              .pt = QString::fromUtf16(t.pt)});
}

}  // namespace pos
