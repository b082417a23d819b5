/*
 * Picks one text by language: the null-terminated literals become QStrings and posAdhocTextForLang
 * chooses among them.
 */
#include "apps/pos/features/cashier/presentation/cashier_text.h"

#include "apps/pos/shared/i18n/pos_i18n.h"

namespace pos {

// Passes no zhTW entry, unlike the UTF-8 overload, which supplies traditional Chinese through the
// options argument.
QString cashierText(const QString& langCode, const char16_t* en, const char16_t* es,
                    const char16_t* zh) {
  return posAdhocTextForLang(langCode, QString::fromUtf16(en), QString::fromUtf16(es),
                             QString::fromUtf16(zh));
}

QString cashierText(const QString& langCode, const char* en, const char* es, const char* zhCN,
                    const char* zhTW) {
  return posAdhocTextForLang(langCode, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zhCN), {.zhTW = QString::fromUtf8(zhTW)});
}

}  // namespace pos
