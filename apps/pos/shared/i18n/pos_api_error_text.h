// The service's error codes as texts for the cashier.
#pragma once

#include <QString>

namespace pos {

// `code` is the service's error code (a null or empty text when there is none),
// `message` the service's message (may be empty). A code the terminal knows gets
// the terminal's own text; otherwise the message when it suits the language, else
// the generic connection text.
QString posApiErrorText(QStringView langCode, const QString& code, const QString& message);

}  // namespace pos
