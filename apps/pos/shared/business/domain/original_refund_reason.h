// The reason a cashier gives for a refund or a reduction of an original sale: printed on the
// credit note and sent to the service as one line of text.
#pragma once

#include <QString>
#include <QtGlobal>

namespace pos {

inline constexpr qsizetype kOriginalRefundReasonMaxBytes = 1000;

// Not empty, unchanged by the trim, at most 1000 UTF-8 bytes and free of control characters
// (U+0000-U+001F, U+007F, U+0080-U+009F).
bool isOriginalRefundReason(const QString& reason);

}  // namespace pos
