/*
 * Sanitises a line of text, picks a printer mode that can show it, and writes the mode commands
 * and character bytes in that order. Two lookup tables drive the choice, a GBK one decoded from
 * base64 on first use and a small Western one, and both are kept for later calls. A character in
 * the Western table is printed from there even if GBK has it too. Of the append methods,
 * appendPrinterText is the one that restores code page 437 at the end.
 */
#include "apps/pos/shared/printing/data/escpos_printer_text_codec.h"

#include <array>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/printing/data/escpos_printer_tables.h"

namespace pos {

namespace {

constexpr qsizetype kGbkTableBytes = 131072;
constexpr char32_t kWesternLimit = 0x2020;  // above every character of the Western table

// The explicit length keeps the final zero byte, which is the code page number; measured as a C
// string the command would lose it. The leading FS . also ends the Chinese mode.
void appendCodePage437(QByteArray& out) { out.append("\x1C\x2E\x1B\x74\x00", 5); }
void appendCodePage850(QByteArray& out) { out.append("\x1C\x2E\x1B\x74\x02", 5); }
void appendChineseMode(QByteArray& out) { out.append("\x1C\x26", 2); }
void appendEuro(QByteArray& out) { out.append("EUR", 3); }

const std::vector<quint16>& gbkBmp() {
  // A throw leaves the static unset, so the next use tries again and fails the same way.
  static const std::vector<quint16> table =
      detail::decodePrinterGbkTable(QByteArrayView(printer_tables::kGbkTableBase64));
  return table;
}

// Western-extended bytes indexed by code point; 0 where there is none.
const std::array<unsigned char, kWesternLimit>& westernTable() {
  static const auto table = [] {
    std::array<unsigned char, kWesternLimit> bytes{};
    // Zero can stand for no byte because the table's bytes start at 0x80. The code point is used
    // directly as an index, so a character added to the table must lie below kWesternLimit.
    for (const auto& code : printer_tables::kWesternCodes) bytes[code.codePoint] = code.byte;
    return bytes;
  }();
  return table;
}

// Writes a two-byte code high byte first: U+4E2D has code 0xD6D0 and goes out as D6 D0. A
// character without a code leaves a question mark rather than a gap.
void appendGbkCode(QByteArray& out, char32_t c) {
  const auto code = printerGbkCodeUnit(c);
  if (!code) {
    out.append('?');
  } else if (*code > 0xFF) {
    out.append(static_cast<char>(*code >> 8));
    out.append(static_cast<char>(*code & 0xFF));
  } else {
    out.append(static_cast<char>(*code));
  }
}

// Plain characters and the euro sign print the same in every mode; `other` prints the rest.
template <typename Other>
void appendPlainOr(QByteArray& out, const std::u32string& codePoints, Other other) {
  for (char32_t c : codePoints) {
    if (ESCPOSPrinterTextCodec::isPlain(c)) {
      out.append(static_cast<char>(c));
    } else if (ESCPOSPrinterTextCodec::isEuro(c)) {
      appendEuro(out);
    } else {
      other(c);
    }
  }
}

}  // namespace

namespace detail {

std::vector<quint16> decodePrinterGbkTable(QByteArrayView base64) {
  const QByteArray bytes = QByteArray::fromBase64(base64.toByteArray());
  // fromBase64 skips characters outside its alphabet instead of failing, so damaged input shows up
  // here as a wrong length.
  if (bytes.size() != kGbkTableBytes)
    throw PosStateError(QStringLiteral("Invalid printer GBK table length"));
  std::vector<quint16> table(kGbkTableBytes / 2);
  // Read as unsigned, because a signed low byte of 0x80 or more would be sign-extended over the
  // high byte.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<quint16>(data[2 * i] << 8 | data[2 * i + 1]);
  return table;
}

}  // namespace detail

std::optional<quint16> printerGbkCodeUnit(qint64 codePoint) {
  if (codePoint < 0 || codePoint > 0xFFFF) return std::nullopt;
  const quint16 code = gbkBmp()[static_cast<std::size_t>(codePoint)];
  if (code == 0) return std::nullopt;
  return code;
}

std::u32string ESCPOSPrinterTextCodec::codePoints(QStringView text) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    // A pair such as D83D DE00 becomes the single code point U+1F600. The bound check keeps a high
    // surrogate at the end of the text from reading past it.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out.push_back(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
      ++i;
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

std::u32string ESCPOSPrinterTextCodec::sanitizePrinterText(QStringView text) {
  std::u32string out = codePoints(text);
  // Compacts in place: kept never passes the position being read, so no unread character is
  // overwritten.
  std::size_t kept = 0;
  for (char32_t c : out) {
    if (c == 0x09 || c == 0x0A || c == 0x0D) {
      out[kept++] = U' ';
    } else if (c == 0xA0 || c == 0x2007 || c == 0x202F) {
      // The no-break spaces a locale puts between an amount and its currency: no printer table
      // has them, and on paper they are a space.
      out[kept++] = U' ';
    } else if (!isControl(c)) {
      out[kept++] = c;
    }
  }
  out.resize(kept);
  return out;
}

std::optional<unsigned char> ESCPOSPrinterTextCodec::westernByte(char32_t c) {
  if (c >= kWesternLimit) return std::nullopt;
  const unsigned char byte = westernTable()[c];
  if (byte == 0) return std::nullopt;
  return byte;
}

bool ESCPOSPrinterTextCodec::canEncodeRuneAsGbk(char32_t c) {
  return printerGbkCodeUnit(c).has_value();
}

bool ESCPOSPrinterTextCodec::requiresGbkPrinterMode(char32_t c) {
  // Ideographs count even when GBK has no code for them; such a character prints as a question
  // mark in the Chinese mode.
  if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)) return true;
  return printsAsGbkPair(c);
}

bool ESCPOSPrinterTextCodec::printsAsGbkPair(char32_t c) {
  // The character é has both a GBK code and the code page 850 byte 0x82; the Western test keeps it
  // out of the Chinese mode.
  return !isPlain(c) && !isEuro(c) && !isWesternExtended(c) && canEncodeRuneAsGbk(c);
}

bool ESCPOSPrinterTextCodec::containsCjk(const std::u32string& codePoints) {
  for (char32_t c : codePoints)
    if (requiresGbkPrinterMode(c)) return true;
  return false;
}

bool ESCPOSPrinterTextCodec::containsWesternExtended(const std::u32string& codePoints) {
  for (char32_t c : codePoints)
    if (isWesternExtended(c)) return true;
  return false;
}

bool ESCPOSPrinterTextCodec::canEncodePrinterText(QStringView text) {
  // Judged on what reaches the printer: a dropped control must not send its block to the
  // rasteriser, which would draw it.
  for (char32_t c : sanitizePrinterText(text)) {
    if (!isPlain(c) && !isEuro(c) && !isWesternExtended(c) && !canEncodeRuneAsGbk(c)) return false;
  }
  return true;
}

void ESCPOSPrinterTextCodec::appendWesternPrinterText(QByteArray& out,
                                                      const std::u32string& codePoints) {
  appendPlainOr(out, codePoints, [&out](char32_t c) {
    const auto byte = westernByte(c);
    out.append(byte ? static_cast<char>(*byte) : '?');
  });
}

void ESCPOSPrinterTextCodec::appendGbkPrinterText(QByteArray& out,
                                                  const std::u32string& codePoints) {
  appendPlainOr(out, codePoints, [&out](char32_t c) { appendGbkCode(out, c); });
}

// Switches mode only where the kind of character changes. For é中a it selects code page 437, then
// code page 850 and writes 82, then sends FS & and D6 D0, then 61 with no switch. Plain characters
// and the euro leave mode untouched, so Chinese text broken by digits needs one FS &.
void ESCPOSPrinterTextCodec::appendMixedPrinterText(QByteArray& out,
                                                    const std::u32string& codePoints) {
  enum class Mode { none, western, cjk };
  Mode mode = Mode::none;
  appendCodePage437(out);
  for (char32_t c : codePoints) {
    if (requiresGbkPrinterMode(c)) {
      if (mode != Mode::cjk) appendChineseMode(out);
      appendGbkCode(out, c);
      mode = Mode::cjk;
    } else if (const auto byte = westernByte(c)) {
      if (mode != Mode::western) appendCodePage850(out);
      out.append(static_cast<char>(*byte));
      mode = Mode::western;
    } else if (isEuro(c)) {
      appendEuro(out);
    } else if (isPlain(c)) {
      out.append(static_cast<char>(c));
    } else {
      out.append('?');
    }
  }
}

void ESCPOSPrinterTextCodec::appendPrinterText(QByteArray& out, QStringView text) {
  const std::u32string sanitized = sanitizePrinterText(text);
  const bool cjk = containsCjk(sanitized);
  const bool western = containsWesternExtended(sanitized);
  // One mode can't serve both kinds: in the Chinese mode a code page 850 byte would be taken as
  // half of a double-byte code.
  if (cjk && western) {
    appendMixedPrinterText(out, sanitized);
  } else if (cjk) {
    appendCodePage437(out);
    appendChineseMode(out);
    appendGbkPrinterText(out, sanitized);
  } else if (western) {
    appendCodePage850(out);
    appendWesternPrinterText(out, sanitized);
  } else {
    // No character here has a two-byte code to print, so the GBK writer emits just plain
    // characters, EUR and question marks.
    appendCodePage437(out);
    appendGbkPrinterText(out, sanitized);
  }
  appendCodePage437(out);
}

QByteArray ESCPOSPrinterTextCodec::encodePrinterText(QStringView text) {
  QByteArray out;
  appendPrinterText(out, text);
  return out;
}

}  // namespace pos
