// Small text rules every area shares.
#pragma once

#include <QString>
#include <string>

namespace pos {

// Strips Unicode white space and U+FEFF at both ends (QString::trimmed keeps U+FEFF).
QString posTrim(const QString& text);

// Whether a UTF-16 code unit is white space by the terminal's rule.
bool posIsTrimmedSpace(QChar c);

// A text cut to at most `maxUnits` UTF-16 code units, never inside a surrogate pair.
QString posTruncateUtf16(const QString& text, qsizetype maxUnits);

// Boundary helpers for JSON and SQLite, which speak UTF-8.
inline std::string toUtf8String(const QString& text) { return text.toStdString(); }
inline QString fromUtf8String(const std::string& text) { return QString::fromStdString(text); }

}  // namespace pos
