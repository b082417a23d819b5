// Build-time generator of the printer's character tables, taken from glibc's iconv:
// the two-byte GBK code of every BMP code point (with the printer's own differences) as
// base64 of a 131,072-byte big-endian table, and the code page 850 bytes the printer's
// Western mode uses. Writes one C++ source file.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kGlibcTwoByteCodes = 21791;
constexpr std::size_t kPrinterCodes = 21789;

// Converts one code point; returns the bytes, empty when iconv has no mapping.
std::string convert(iconv_t cd, char32_t codePoint) {
  char32_t in = codePoint;
  char out[8];
  char* inPtr = reinterpret_cast<char*>(&in);
  std::size_t inLeft = sizeof in;
  char* outPtr = out;
  std::size_t outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return {};
  // Flush any shift state.
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return {};
  return std::string(out, static_cast<std::size_t>(outPtr - out));
}

std::string base64(const std::vector<unsigned char>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

int fail(const char* message) {
  std::fprintf(stderr, "printer_gbk_table_generator: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: printer_gbk_table_generator OUTPUT.cpp");

  iconv_t gbk = iconv_open("GBK", "UTF-32LE");
  if (gbk == reinterpret_cast<iconv_t>(-1)) return fail("iconv has no GBK converter");
  std::vector<std::uint16_t> table(65536, 0);
  std::size_t twoByte = 0;
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string bytes = convert(gbk, c);
    if (bytes.size() != 2) continue;
    table[c] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 |
                                          static_cast<unsigned char>(bytes[1]));
    ++twoByte;
  }
  iconv_close(gbk);
  if (twoByte != kGlibcTwoByteCodes) {
    std::fprintf(stderr, "printer_gbk_table_generator: iconv gave %zu two-byte GBK codes\n",
                 twoByte);
    return fail("unexpected GBK mapping");
  }

  // The printer's differences from the code page: six private-use characters on the
  // A?A0 codes, the replacement character, and nine compatibility ideographs it lacks.
  const std::array<std::pair<char32_t, std::uint16_t>, 7> added = {{{0xE525, 0xA1A0},
                                                                    {0xE585, 0xA2A0},
                                                                    {0xE645, 0xA4A0},
                                                                    {0xE6A5, 0xA5A0},
                                                                    {0xE705, 0xA6A0},
                                                                    {0xE765, 0xA7A0},
                                                                    {0xFFFD, 0xA2AB}}};
  for (const auto& [c, code] : added) table[c] = code;
  for (char32_t c : {0xF92C, 0xF979, 0xF995, 0xF9E7, 0xF9F1, 0xFA0C, 0xFA0D, 0xFA18, 0xFA20})
    table[c] = 0;
  // Plain characters, the euro sign (printed as "EUR") and controls never take a code.
  for (char32_t c = 0; c < 0x80; ++c) table[c] = 0;
  table[0x20AC] = 0;

  std::size_t count = 0;
  std::vector<unsigned char> bytes;
  bytes.reserve(table.size() * 2);
  for (std::uint16_t code : table) {
    if (code != 0) {
      ++count;
      if (code < 0x8140) return fail("a GBK code below 8140");
    }
    bytes.push_back(static_cast<unsigned char>(code >> 8));
    bytes.push_back(static_cast<unsigned char>(code & 0xFF));
  }
  if (count != kPrinterCodes) {
    std::fprintf(stderr, "printer_gbk_table_generator: %zu printer codes\n", count);
    return fail("unexpected printer GBK table");
  }

  // Code page 850 at the bytes the printer's Western mode uses.
  iconv_t cp850 = iconv_open("UTF-32LE", "CP850");
  if (cp850 == reinterpret_cast<iconv_t>(-1)) return fail("iconv has no CP850 converter");
  std::vector<std::pair<char32_t, unsigned>> western;
  auto addRange = [&](unsigned from, unsigned to) {
    for (unsigned b = from; b <= to; ++b) {
      char in = static_cast<char>(b);
      char32_t out = 0;
      char* inPtr = &in;
      std::size_t inLeft = 1;
      char* outPtr = reinterpret_cast<char*>(&out);
      std::size_t outLeft = sizeof out;
      iconv(cp850, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cp850, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
          outLeft != 0)
        return false;
      western.emplace_back(out, b);
    }
    return true;
  };
  const bool westernOk =
      addRange(0x80, 0xAF) && addRange(0xB5, 0xB8) && addRange(0xDD, 0xDE) && addRange(0xE0, 0xFD);
  iconv_close(cp850);
  if (!westernOk || western.size() != 84) return fail("unexpected CP850 mapping");

  FILE* out = std::fopen(argv[1], "w");
  if (!out) return fail(std::strerror(errno));
  std::fprintf(out,
               "// Generated at build time from glibc's iconv tables; do not edit.\n"
               "#include \"apps/pos/shared/printing/data/escpos_printer_tables.h\"\n\n"
               "namespace pos::printer_tables {\n\n"
               "const char* const kGbkTableBase64 =\n");
  const std::string text = base64(bytes);
  for (std::size_t i = 0; i < text.size(); i += 96)
    std::fprintf(out, "    \"%s\"\n", text.substr(i, 96).c_str());
  std::fprintf(out, ";\n\nconst std::array<WesternCode, 84> kWesternCodes = {{\n");
  for (const auto& [c, b] : western)
    std::fprintf(out, "    {0x%04X, 0x%02X},\n", static_cast<unsigned>(c), b);
  std::fprintf(out, "}};\n\n}  // namespace pos::printer_tables\n");
  if (std::fclose(out) != 0) return fail("cannot write the output");
  return 0;
}
