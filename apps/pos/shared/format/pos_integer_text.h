// The one reader of an integer written as text, for payloads and answers that carry ids and
// amounts as texts.
#pragma once

#include <QStringView>
#include <optional>

namespace pos {

// An optional "+" or "-", then decimal digits or "0x"/"0X" and hexadecimal digits; white space
// before and after is ignored. Nothing for any other text or a value outside 64 bits.
std::optional<qint64> posParseIntegerText(QStringView text);

}  // namespace pos
