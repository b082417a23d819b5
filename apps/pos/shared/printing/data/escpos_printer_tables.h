// The printer's character tables, generated at build time from glibc's iconv.
#pragma once

#include <array>

namespace pos::printer_tables {

// Base64 of 65,536 big-endian 16-bit GBK codes indexed by BMP code point, 0 for none.
extern const char* const kGbkTableBase64;

struct WesternCode {
  char32_t codePoint;
  unsigned char byte;
};
// The code page 850 characters at bytes 80-AF, B5-B8, DD, DE and E0-FD.
extern const std::array<WesternCode, 84> kWesternCodes;

}  // namespace pos::printer_tables
