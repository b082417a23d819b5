/*
 * Pins the bytes that receipt text becomes on its way to the printer, and the tables behind them.
 * The encoder picks among a plain mode, a Western mode on code page 850 and a Chinese mode with
 * GBK codes, and puts mode commands between the runs. The tests go from whole encoded strings to
 * the check whether a text can print natively, then to the classification of single code points,
 * and last to the two lookup tables. A change in a table can therefore show up in several tests at
 * once.
 */
#include "apps/pos/shared/printing/data/escpos_printer_text_codec.h"

#include <gtest/gtest.h>

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/printing/printing_test_support.h"

namespace pos {
namespace {

using test::hexBytes;
using Codec = ESCPOSPrinterTextCodec;

// In the expected hex, 1C2E leaves the Chinese mode, 1C26 enters it, and 1B74 followed by a number
// selects a code page. The spaces merely group commands and text.
struct EncodeCase {
  const char* name;
  QString text;
  const char* bytes;
};

class PrinterTextEncoding : public ::testing::TestWithParam<EncodeCase> {};

// The closing returns the printer to plain mode whatever came before, so even an empty text gives
// the plain command twice.
TEST_P(PrinterTextEncoding, GivesTheModeCommandsTheTextAndTheClosing) {
  EXPECT_EQ(Codec::encodePrinterText(GetParam().text), hexBytes(GetParam().bytes));
}

// Text that needs the Chinese mode starts with the plain command, and purely Western text goes
// straight to code page 02. Plain characters do not switch modes: in "é x中 y€" the space and x
// stay in the Western run, and " y" with the euro, spelled EUR, stays in the Chinese one. A
// character without a code prints as 3F, a surrogate pair as a single 3F.
INSTANTIATE_TEST_SUITE_P(
    Modes, PrinterTextEncoding,
    ::testing::Values(
        EncodeCase{"plain", "Total", "1C2E1B7400 546F74616C 1C2E1B7400"},
        EncodeCase{"empty", "", "1C2E1B7400 1C2E1B7400"},
        EncodeCase{"euroStaysIn437", QString::fromUtf8("5€"), "1C2E1B7400 35 455552 1C2E1B7400"},
        EncodeCase{"western", QString::fromUtf8("Café"), "1C2E1B7402 436166 82 1C2E1B7400"},
        EncodeCase{"westernWithEuro", QString::fromUtf8("é€"), "1C2E1B7402 82 455552 1C2E1B7400"},
        EncodeCase{"chinese", QString::fromUtf8("a中文"),
                   "1C2E1B7400 1C26 61 D6D0 CEC4 1C2E1B7400"},
        // Cyrillic and the em dash have GBK codes, so they print in the Chinese mode.
        EncodeCase{"cyrillic", QString::fromUtf8("Ж"), "1C2E1B7400 1C26 A7A8 1C2E1B7400"},
        EncodeCase{"emDash", QString::fromUtf8("—"), "1C2E1B7400 1C26 A1AA 1C2E1B7400"},
        EncodeCase{"mixed", QString::fromUtf8("é中é"),
                   "1C2E1B7400 1C2E1B7402 82 1C26 D6D0 1C2E1B7402 82 1C2E1B7400"},
        EncodeCase{"mixedPlainKeepsMode", QString::fromUtf8("é x中 y€"),
                   "1C2E1B7400 1C2E1B7402 82 20 78 1C26 D6D0 20 79 455552 1C2E1B7400"},
        EncodeCase{"tabAndNewlineAreSpaces", "a\tb\nc\rd", "1C2E1B7400 612062206320 64 1C2E1B7400"},
        EncodeCase{"controlsAndDelDropped",
                   QString("a") + QChar(0x1B) + "b" + QChar(0x7F) + QChar(0x00) + "c",
                   "1C2E1B7400 616263 1C2E1B7400"},
        EncodeCase{"c1ControlsDropped",
                   QString("a") + QChar(0x80) + QChar(0x85) + QChar(0x9F) + "b",
                   "1C2E1B7400 6162 1C2E1B7400"},
        EncodeCase{"firstAfterC1Kept", QString(QChar(0x9F)) + QChar(0xA0) + QChar(0xE9),
                   "1C2E1B7402 20 82 1C2E1B7400"},
        EncodeCase{"noBreakSpacesAreSpaces",
                   QString("25,00") + QChar(0xA0) + "EUR" + QChar(0x202F) + QChar(0x2007),
                   "1C2E1B7400 32352C3030 20 455552 2020 1C2E1B7400"},
        EncodeCase{"notInAnyTable", QString::fromUtf8("ã Í ¥"), "1C2E1B7400 3F203F203F 1C2E1B7400"},
        EncodeCase{"emojiIsOneQuestionMark", QString::fromUtf8("😀"), "1C2E1B7400 3F 1C2E1B7400"},
        EncodeCase{"loneSurrogate", QString(QChar(0xD800)) + "x", "1C2E1B7400 3F78 1C2E1B7400"},
        EncodeCase{"extensionAWithoutCodeSwitchesMode", QString(QChar(0x3400)),
                   "1C2E1B7400 1C26 3F 1C2E1B7400"}),
    [](const auto& info) { return std::string(info.param.name); });

// The check must agree with the encoder: text that would print a question mark in place of a
// character is not native, while characters that are dropped or become spaces do not count against
// it.
TEST(PrinterTextCodec, NativeCheckTakesTheTextAsPrinted) {
  struct Case {
    QString text;
    bool native;
  };
  const Case cases[] = {
      {"Total 12.50", true},
      {QString::fromUtf8("Café €5 中文 Борщ — “ok”"), true},
      {"a\tb", true},  // printed as a space
      // Controls are dropped before they reach the printer, so they do not rasterise a block.
      {QString("a") + QChar(0x1B) + QChar(0x1D) + QChar(0x7F) + QChar(0x85) + QChar(0x9B) + "b",
       true},
      {QString::fromUtf8("Café") + QChar(0x1B) + QString::fromUtf8("ã"), false},
      {QString::fromUtf8("ã"), false},
      {QString::fromUtf8("Í"), false},
      {QString::fromUtf8("¥"), false},
      {QString(QChar(0x3400)), false},
      {QString::fromUtf8("😀"), false},
      {QString(QChar(0xDC00)), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Codec::canEncodePrinterText(c.text), c.native) << c.text.toStdString();
}

// The three answers are independent. U+00E9 has a GBK code but does not ask for the Chinese mode,
// while U+3400 asks for that mode without having a code. U+00A0 is false throughout because it
// prints as a plain space.
TEST(PrinterTextCodec, ClassifiesCodePoints) {
  struct Case {
    char32_t c;
    bool western;
    bool gbk;
    bool chineseMode;
  };
  const Case cases[] = {
      {U'A', false, false, false},   {0x20AC, false, false, false},  // euro: "EUR"
      {0x00E9, true, true, false},  // é: Western first, though GBK has it
      {0x00C7, true, false, false},  {0x00B7, true, true, false},  // middle dot at FA
      {0x00A2, false, false, false},  // ¢ sits at BD: not in the Western table, no GBK
      {0x00B0, true, true, false},   {0x00A0, false, false, false}, {0x4E2D, false, true, true},
      {0x3400, false, false, true},  {0xF92C, false, false, true},  // removed ideograph
      {0xFFFD, false, true, true},   {0xE525, false, true, true},   {0x0416, false, true, true},
      {0xFF01, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(Codec::isWesternExtended(c.c), c.western);
    EXPECT_EQ(Codec::canEncodeRuneAsGbk(c.c), c.gbk);
    EXPECT_EQ(Codec::requiresGbkPrinterMode(c.c), c.chineseMode);
  }
}

TEST(PrinterGbkTable, HoldsThePrintersCodes) {
  int count = 0;
  // The counter is wider than 16 bits so that the loop can pass 0xFFFF and end.
  for (qint64 c = 0; c <= 0xFFFF; ++c) {
    if (const auto code = printerGbkCodeUnit(c)) {
      ++count;
      // No GBK double-byte code lies below 0x8140, so a smaller value would mean a misread entry.
      EXPECT_GE(*code, 0x8140) << c;
    }
  }
  // The total catches lost or added entries that the spot checks below do not touch.
  EXPECT_EQ(count, 21789);
  struct Spot {
    // The wide signed type lets the table be asked for -1 and 0x10000, which must give no code
    // instead of reading outside it.
    qint64 codePoint;
    std::optional<quint16> code;
  };
  const Spot spots[] = {
      {0x4E2D, 0xD6D0},       {0x6587, 0xCEC4},       {0x3000, 0xA1A1},        {0x3002, 0xA1A3},
      {0x2014, 0xA1AA},       {0x2026, 0xA1AD},       {0xFF01, 0xA3A1},        {0x0416, 0xA7A8},
      {0x03B1, 0xA6C1},       {0xE525, 0xA1A0},       {0xE585, 0xA2A0},        {0xE645, 0xA4A0},
      {0xE6A5, 0xA5A0},       {0xE705, 0xA6A0},       {0xE765, 0xA7A0},        {0xFFFD, 0xA2AB},
      {0xF92C, std::nullopt}, {0xFA20, std::nullopt}, {0x20AC, std::nullopt},  {0x41, std::nullopt},
      {0x0A, std::nullopt},   {-1, std::nullopt},     {0x10000, std::nullopt},
  };
  for (const Spot& spot : spots)
    EXPECT_EQ(printerGbkCodeUnit(spot.codePoint), spot.code) << std::hex << spot.codePoint;
}

TEST(PrinterGbkTable, ADamagedTableFailsItsDecoding) {
  // A valid table is 65536 entries of two bytes, or 131072 bytes, one entry for each 16-bit code
  // unit. Equal bytes give 0x0101 in either byte order, so this check does not depend on it.
  const QByteArray valid = QByteArray(131072, '\x01').toBase64();
  EXPECT_EQ(detail::decodePrinterGbkTable(valid)[0], 0x0101);
  // The lengths tried are empty, one byte short and one whole entry too long; the last shows that
  // surplus data is refused as well.
  for (const QByteArray& broken : {QByteArray(), QByteArray(131071, '\x01').toBase64(),
                                   QByteArray(131074, '\x01').toBase64()}) {
    try {
      detail::decodePrinterGbkTable(broken);
      ADD_FAILURE() << "decoded " << broken.size();
    } catch (const PosStateError& error) {
      EXPECT_EQ(error.message(), "Invalid printer GBK table length");
    }
  }
}

TEST(PrinterWesternTable, MapsTheCodePage850Bytes) {
  struct Case {
    char32_t c;
    std::optional<unsigned char> byte;
  };
  // U+00E3, U+00A4, U+00F0 and U+0131 do have places in code page 850 but map to nothing here,
  // which is why ã prints as a question mark in the encoding cases.
  const Case cases[] = {
      {0x00C7, 0x80},         {0x00E9, 0x82},         {0x00F1, 0xA4},
      {0x00BB, 0xAF},         {0x00C1, 0xB5},         {0x00A9, 0xB8},
      {0x00A6, 0xDD},         {0x00CC, 0xDE},         {0x00D3, 0xE0},
      {0x00DF, 0xE1},         {0x00B2, 0xFD},         {0x0192, 0x9F},
      {0x2017, 0xF2},         {0x00E3, std::nullopt}, {0x00A4, std::nullopt},
      {0x00F0, std::nullopt}, {0x0131, std::nullopt}, {0x00A0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Codec::westernByte(c.c), c.byte) << unsigned(c.c);
}

}  // namespace
}  // namespace pos
