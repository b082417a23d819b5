// Small text rules every area shares.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace pos {

// Strips Unicode white space and U+FEFF at both ends (QString::trimmed keeps U+FEFF).
QString posTrim(const QString& text);

// Whether a UTF-16 code unit is white space by the terminal's rule.
bool posIsTrimmedSpace(QChar c);

// A text cut to at most `maxUnits` UTF-16 code units, never inside a surrogate pair.
QString posTruncateUtf16(const QString& text, qsizetype maxUnits);

// UTF-8 from outside (the service, the core, stored rows) as text, every character kept: a
// leading U+FEFF stays, where QString::fromUtf8 drops it. Bytes that are not UTF-8 become U+FFFD.
QString posTextFromUtf8(std::string_view utf8);

// Boundary helpers for JSON and SQLite, which speak UTF-8.
inline std::string toUtf8String(const QString& text) { return text.toStdString(); }
inline QString fromUtf8String(const std::string& text) { return posTextFromUtf8(text); }

}  // namespace pos
