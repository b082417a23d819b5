// UTF-16 (the Win32 API's text) to and from UTF-8 (the engine's and the
// channels' text). Invalid sequences are refused, never replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pos {

std::optional<std::string> utf8FromUtf16(std::wstring_view text);
std::optional<std::wstring> utf16FromUtf8(std::string_view text);

}  // namespace pos
