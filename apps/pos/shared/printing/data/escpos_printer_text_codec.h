// Turns one line of ticket text into the bytes a receipt printer prints: code page 437,
// code page 850 for accented Western letters, and the Chinese double-byte mode for GBK
// codes. Every text leaves the printer in code page 437 with the Chinese mode off.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>
#include <string>
#include <vector>

namespace pos {

// The GBK code of a BMP code point; nothing below 0, above U+FFFF or without a code.
// The first call decodes the table (PosStateError "Invalid printer GBK table length"
// when it is damaged).
std::optional<quint16> printerGbkCodeUnit(qint64 codePoint);

class ESCPOSPrinterTextCodec {
 public:
  ESCPOSPrinterTextCodec() = delete;

  // Mode commands, the text's bytes, then FS . ESC t 0.
  static QByteArray encodePrinterText(QStringView text);
  static void appendPrinterText(QByteArray& out, QStringView text);
  // Every code point of the sanitised text is plain, the euro sign, in the Western table or
  // has a GBK code.
  static bool canEncodePrinterText(QStringView text);

  // The text's code points; a lone surrogate stays one code point of its own value.
  static std::u32string codePoints(QStringView text);
  // Tab, line feed, carriage return and the no-break spaces become spaces; every other control
  // (C0, DEL, C1) is dropped, so no text can reach the printer as a command.
  static std::u32string sanitizePrinterText(QStringView text);
  static bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

  static bool isPlain(char32_t c) { return c >= 0x20 && c <= 0x7E; }
  static bool isEuro(char32_t c) { return c == 0x20AC; }
  // The code page 850 byte of a Western-extended character.
  static std::optional<unsigned char> westernByte(char32_t c);
  static bool isWesternExtended(char32_t c) { return westernByte(c).has_value(); }
  static bool canEncodeRuneAsGbk(char32_t c);
  static bool requiresGbkPrinterMode(char32_t c);
  // Printed as one two-byte GBK code in the Chinese mode.
  static bool printsAsGbkPair(char32_t c);
  static bool containsCjk(const std::u32string& codePoints);
  static bool containsWesternExtended(const std::u32string& codePoints);

  static void appendWesternPrinterText(QByteArray& out, const std::u32string& codePoints);
  static void appendGbkPrinterText(QByteArray& out, const std::u32string& codePoints);
  static void appendMixedPrinterText(QByteArray& out, const std::u32string& codePoints);
};

namespace detail {
// Decodes a base64 GBK table; PosStateError when it is not 131,072 bytes.
std::vector<quint16> decodePrinterGbkTable(QByteArrayView base64);
}  // namespace detail

}  // namespace pos
