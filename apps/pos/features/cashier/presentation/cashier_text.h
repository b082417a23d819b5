// Inline texts of the workspace in English, Spanish and simplified Chinese (traditional
// Chinese falls back to the simplified form).
#pragma once

#include <QString>

namespace pos {

QString cashierText(const QString& langCode, const char16_t* en, const char16_t* es,
                    const char16_t* zh);

// An inline text in English, Spanish, simplified and traditional Chinese, each in UTF-8.
QString cashierText(const QString& langCode, const char* en, const char* es, const char* zhCN,
                    const char* zhTW);

}  // namespace pos
