/*
 * Checks the exact bytes the ESC/POS encoder writes for legacy documents, for single blocks and
 * for whole golden tickets. The byte tests encode a small document through body(), which checks
 * and strips the fixed start and end, and compare the rest with hex commands joined to line()
 * text. Other tests cover the size limits that throw PosArgumentError, the native-encoding checks,
 * the conversion of legacy fields to blocks, and the test page. The golden test compares whole
 * streams with files on disk, or rewrites those files when an environment variable is set.
 */
#include "apps/pos/shared/printing/data/escpos_print_job_encoder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/printing/printing_golden_documents.h"
#include "tests/apps/pos/shared/printing/printing_test_support.h"

namespace pos {
namespace {

using test::hexBytes;

// ESC @ resets the printer; FS . and ESC t 0 then leave the Chinese mode and select code page 0,
// the same five bytes that frame the text in line().
const QByteArray kStart = hexBytes("1B40 1C2E1B7400");
// Two empty lines, a last FS . and the GS V cut command.
const QByteArray kEnd = hexBytes("1C2E1B7400 1C2E1B7400 0A 1C2E1B7400 1C2E1B7400 0A 1C2E 1D564200");
const QByteArray kEmptyLine = hexBytes("1C2E1B7400 1C2E1B7400 0A");

// The mode bytes come both before and after the text, then a line feed. toLatin1() gives one byte
// per character, so text passed here should be ASCII, where Latin-1 and the printer's code page
// agree.
QByteArray line(const QString& text) {
  return hexBytes("1C2E1B7400") + text.toLatin1() + hexBytes("1C2E1B7400 0A");
}

// EXPECT lets a test go on after a wrong start or end, so a difference in the middle is reported
// as well.
QByteArray body(const ESCPOSPrinterDocument& document, int paper) {
  const QByteArray bytes = ESCPOSPrintJobEncoder().encodeDocument(document, paper);
  EXPECT_TRUE(bytes.startsWith(kStart));
  EXPECT_TRUE(bytes.endsWith(kEnd));
  return bytes.mid(kStart.size(), bytes.size() - kStart.size() - kEnd.size());
}

// Makes the block the whole document. With a block present no legacy title or dashes are printed,
// so the result holds the bytes of that block alone.
QByteArray blockBytes(const ESCPOSDocumentBlock& block, int paper = 58) {
  return body(ESCPOSPrinterDocument{}.withBlocks({block}), paper);
}

// An empty title still prints: centred and bold, one empty line, then the style reset. The empty
// subtitle and footer print nothing, and with no body lines the two rows of 48 dashes meet.
TEST(EscPosEncoder, EmptyLegacyDocument) {
  const QByteArray dashes = line(QString(48, u'-'));
  EXPECT_EQ(body({}, 80), hexBytes("1B6101 1B4501 1B4D00 1D2100") + kEmptyLine +
                              hexBytes("1B4D00 1D2100 1B4500 1B6100") + dashes + dashes);
}

// GS ! 21 triples the character width, so the title has 32 / 3 = 10 cells: "order for" takes 9,
// and adding "table" would need 15. The subtitle is trimmed and keeps the title's right alignment,
// because ESC a 0 comes only after it. Body lines lose trailing spaces, blank ones become empty
// lines, and the 45-character line is cut at 32, inside the run of a's.
TEST(EscPosEncoder, LegacyDocument) {
  ESCPOSPrinterDocument document{.title = "Kitchen order for table twelve",
                                 .subtitle = "  Terrace  ",
                                 .lines = {"1x Soup   ", "", "   ", QString(40, u'a') + " tail"},
                                 .titleAlign = ESCPOSAlign::right,
                                 .fontSize = ESCPOSFontSize::xlarge,
                                 .footerText = "  Thanks  "};
  const QByteArray dashes = line(QString(32, u'-'));
  EXPECT_EQ(body(document, 58),
            hexBytes("1B6102 1B4501 1B4D00 1D2121") + line("Kitchen") + line("order for") +
                line("table") + line("twelve") + hexBytes("1B4D00 1D2100 1B4500") +
                line("Terrace") + hexBytes("1B6100") + dashes + line("1x Soup") + kEmptyLine +
                kEmptyLine + line(QString(32, u'a')) + line(QString(8, u'a') + " tail") + dashes +
                hexBytes("1B6101") + line("Thanks") + hexBytes("1B6100"));
}

// The name becomes the test's suffix, so it must be unique and made of letters and digits. Empty
// bytes mean the block prints nothing, not even an alignment command.
struct BlockCase {
  const char* name;
  ESCPOSDocumentBlock block;
  QByteArray bytes;
};

class EscPosBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(EscPosBlocks, EncodeAsTheirKindSays) {
  EXPECT_EQ(blockBytes(GetParam().block), GetParam().bytes);
}

// Rows are padded to whole bytes: 10 dots take 2 bytes, so 3 rows need 6. The dots draw a hollow
// box; the middle row 8040 sets only dots 1 and 10.
ESCPOSRasterImage raster10x3() {
  return {.widthDots = 10, .heightDots = 3, .bitmap = hexBytes("FFC0 8040 FFC0")};
}

// Empty text prints one empty line, but text of spaces wraps to no line and leaves just the style
// commands. The first column gets 20% of 32 cells, rounded down to 6; item details start under the
// second column, those of "columns" after 2 cells. The separator text is case-sensitive. The QR
// store length is 10 data bytes + 3 = 0D. A raster image wins over the caption, which prints only
// without one, and an image URL alone prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EscPosBlocks,
    ::testing::Values(
        BlockCase{"text",
                  {.type = "text",
                   .text = "Hello world",
                   .align = ESCPOSAlign::center,
                   .size = ESCPOSFontSize::large,
                   .bold = true},
                  hexBytes("1B6101 1B4501 1B4D00 1D2111") + line("Hello world") +
                      hexBytes("1B4D00 1D2100 1B4500 1B6100")},
        BlockCase{"emptyText",
                  {.type = "text"},
                  hexBytes("1B6100 1B4500 1B4D00 1D2100") + kEmptyLine +
                      hexBytes("1B4D00 1D2100 1B4500 1B6100")},
        BlockCase{"spacesOnlyText",
                  {.type = "text", .text = "   ", .size = ESCPOSFontSize::small},
                  hexBytes("1B6100 1B4500 1B4D01 1D2100 1B4D00 1D2100 1B4500 1B6100")},
        BlockCase{"keyValue",
                  {.type = "key_value", .left = "Total", .right = "9.50", .bold = true},
                  hexBytes("1B4501 1B4D00 1D2100") + line("Total" + QString(22, u' ') + " 9.50") +
                      hexBytes("1B4D00 1D2100 1B4500")},
        BlockCase{"itemWithDetails",
                  {.type = "item",
                   .columns = {{.text = "2x", .width = 20}, {.text = "Soup"}},
                   .details = {"no salt"}},
                  hexBytes("1B4500 1B4D00 1D2100") + line("2x    Soup") + line("      no salt") +
                      hexBytes("1B4D00 1D2100 1B4500")},
        BlockCase{"columnsIndentDetailsByTwo",
                  {.type = "columns",
                   .columns = {{.text = "2x", .width = 20}, {.text = "Soup"}},
                   .details = {"no salt"}},
                  hexBytes("1B4500 1B4D00 1D2100") + line("2x    Soup") + line("  no salt") +
                      hexBytes("1B4D00 1D2100 1B4500")},
        BlockCase{
            "solidSeparator", {.type = "separator", .text = "solid"}, line(QString(32, u'='))},
        BlockCase{
            "otherSeparator", {.type = "separator", .text = "Solid"}, line(QString(32, u'-'))},
        BlockCase{"emptyQr", {.type = "qr"}, {}},
        BlockCase{"qr",
                  {.type = "qr", .data = "0123456789"},
                  hexBytes("1B6101 1D286B0400314132 00 1D286B0300314305 1D286B 0D00 315030") +
                      "0123456789" + hexBytes("1D286B0300315130") + kEmptyLine +
                      hexBytes("1B6100")},
        BlockCase{
            "image",
            {.type = "image",
             .text = "Logo",
             .align = ESCPOSAlign::right,
             .rasterImage = raster10x3()},
            hexBytes("1B6102 1D763000 0200 0300 FFC0 8040 FFC0") + kEmptyLine + hexBytes("1B6100")},
        BlockCase{"imageCaption",
                  {.type = "image", .text = "Logo", .align = ESCPOSAlign::center},
                  hexBytes("1B6101 1B4501") + line("Logo") + hexBytes("1B4500 1B6100")},
        BlockCase{"imageWithNothing", {.type = "image", .imageUrl = "https://x/y.png"}, {}},
        BlockCase{"unknownType", {.type = "barcode", .text = "123"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EscPosEncoder, LargeRasterLengthsAndQrLengthLimit) {
  const ESCPOSRasterImage wide{
      .widthDots = 384, .heightDots = 100, .bitmap = QByteArray(4800, '\x55')};
  const QByteArray image = blockBytes({.type = "image", .rasterImage = wide}, 80);
  // The header gives the width in bytes and the height in dots, low byte first: 384 / 8 = 48 =
  // 0x30, and 100 = 0x64.
  EXPECT_TRUE(image.startsWith(hexBytes("1B6100 1D763000 3000 6400")));
  // Alignment, the 8-byte header, 48 x 100 bitmap bytes, an empty line and the alignment reset.
  EXPECT_EQ(image.size(), 3 + 8 + 4800 + kEmptyLine.size() + 3);

  // The store length holds data plus three bytes in 16 bits.
  const QString fits(ESCPOSPrintJobEncoder::kMaxQrDataBytes, u'x');
  const QByteArray qr = blockBytes({.type = "qr", .data = fits});
  // Skips the alignment (3 bytes), the model command (9) and the module size command (8) to reach
  // the store command. 65532 + 3 = 65535 fills both length bytes.
  EXPECT_EQ(qr.mid(3 + 9 + 8, 5), hexBytes("1D286B FFFF"));
  const ESCPOSPrintJobEncoder encoder;
  // Gives the error's message, or an empty string when encoding succeeds, so a missing throw fails
  // the comparison.
  const auto refused = [&](const ESCPOSDocumentBlock& block) {
    try {
      encoder.encodeDocument(ESCPOSPrinterDocument{}.withBlocks({block}), 58);
      return QString();
    } catch (const PosArgumentError& error) {
      return error.message();
    }
  };
  EXPECT_EQ(refused({.type = "qr", .data = fits + "x"}), "QR code data is longer than 65532 bytes");
  // Multi-byte UTF-8 counts in bytes: 21,845 three-byte characters are 65,535 bytes.
  EXPECT_EQ(refused({.type = "qr", .data = QString(21845, QChar(0x4E2D))}),
            "QR code data is longer than 65532 bytes");
  // 10 x 3 dots need 6 bytes and this bitmap has 2. With a header promising more than follows, a
  // printer would take the next commands for dots.
  EXPECT_EQ(
      refused({.type = "image",
               .rasterImage =
                   ESCPOSRasterImage{.widthDots = 10, .heightDots = 3, .bitmap = "\xFF\xC0"}}),
      "Raster image does not match its size");
}

// The title and the line hold a letter that the native check refuses. Once blocks exist, only they
// are printed and checked; with the blocks emptied, the legacy fields count again and the same
// document is refused.
TEST(EscPosEncoder, DocumentWithBlocksIgnoresItsLegacyFields) {
  ESCPOSPrinterDocument document{.title = QString::fromUtf8("ã"),
                                 .lines = {QString::fromUtf8("ã")}};
  document = document.withBlocks({{.type = "separator"}});
  EXPECT_EQ(body(document, 58), line(QString(32, u'-')));
  EXPECT_TRUE(ESCPOSPrintJobEncoder::canEncodeDocumentNatively(document));
  EXPECT_FALSE(ESCPOSPrintJobEncoder::canEncodeDocumentNatively(document.withBlocks({})));
}

TEST(EscPosEncoder, NativeChecks) {
  const QString bad = QString::fromUtf8("ã");
  // The refused letter sits in data and imageUrl and the block still passes, because neither is
  // printed as text.
  const ESCPOSDocumentBlock fine{.type = "item",
                                 .text = "a",
                                 .columns = {{.text = "b"}},
                                 .details = {"c"},
                                 .data = bad,
                                 .imageUrl = bad};
  EXPECT_TRUE(ESCPOSPrintJobEncoder::canEncodeBlockNatively(fine));
  // Each change works on its own copy of the good block, so the one bad field alone must cause the
  // refusal.
  auto with = [&](auto change) {
    ESCPOSDocumentBlock block = fine;
    change(block);
    return ESCPOSPrintJobEncoder::canEncodeBlockNatively(block);
  };
  EXPECT_FALSE(with([&](auto& b) { b.text = bad; }));
  EXPECT_FALSE(with([&](auto& b) { b.left = bad; }));
  EXPECT_FALSE(with([&](auto& b) { b.right = bad; }));
  // The bad column follows a good one, so a check that stopped at the first column would miss it.
  EXPECT_FALSE(with([&](auto& b) { b.columns.append({.text = bad}); }));
  EXPECT_FALSE(with([&](auto& b) { b.details.append(bad); }));
  for (auto field : {&ESCPOSPrinterDocument::title, &ESCPOSPrinterDocument::subtitle,
                     &ESCPOSPrinterDocument::footerText}) {
    ESCPOSPrinterDocument legacy;
    legacy.*field = bad;
    EXPECT_FALSE(ESCPOSPrintJobEncoder::canEncodeDocumentNatively(legacy));
  }
}

// The blank subtitle gets no block, while the blank body line stays a text block with its spaces.
// The title block is bold and takes the document's alignment and size; the footer block is
// centred.
TEST(EscPosEncoder, StructuredLegacyDocument) {
  ESCPOSPrinterDocument document{.title = "T",
                                 .subtitle = " ",
                                 .lines = {"a b", "   "},
                                 .titleAlign = ESCPOSAlign::left,
                                 .fontSize = ESCPOSFontSize::large,
                                 .footerText = "F"};
  const ESCPOSPrinterDocument structured =
      ESCPOSPrintJobEncoder::structuredLegacyDocument(document);
  const QList<ESCPOSDocumentBlock> expected = {
      {.type = "text",
       .text = "T",
       .align = ESCPOSAlign::left,
       .size = ESCPOSFontSize::large,
       .bold = true},
      {.type = "separator", .text = "dashed"},
      {.type = "text", .text = "a b"},
      {.type = "text", .text = "   "},
      {.type = "separator", .text = "dashed"},
      {.type = "text", .text = "F", .align = ESCPOSAlign::center},
  };
  // The blocks are added beside the legacy fields, which keep their values.
  EXPECT_EQ(structured, document.withBlocks(expected));
  // A document that already has blocks comes back unchanged, so a second conversion adds nothing.
  EXPECT_EQ(ESCPOSPrintJobEncoder::structuredLegacyDocument(structured), structured);
  // Body lines break at spaces instead of by characters.
  ESCPOSPrinterDocument longLine{.lines = {QString(20, u'a') + " " + QString(20, u'b')}};
  const QByteArray legacyBytes = ESCPOSPrintJobEncoder().encodeDocument(longLine, 58);
  const QByteArray blockBytes = ESCPOSPrintJobEncoder().encodeDocument(
      ESCPOSPrintJobEncoder::structuredLegacyDocument(longLine), 58);
  // 20 + 1 + 11 characters fill the 32 cells, so the legacy path cuts inside the b's; the block
  // path moves all 20 to the next line.
  EXPECT_TRUE(legacyBytes.contains(line(QString(20, u'a') + " " + QString(11, u'b'))));
  EXPECT_TRUE(blockBytes.contains(line(QString(20, u'a'))));
  EXPECT_TRUE(blockBytes.contains(line(QString(20, u'b'))));
}

// The encoder from goldenEncoder() must report a fixed time, because the page shows it to the
// millisecond.
TEST(EscPosEncoder, TestPage) {
  const ESCPOSPrintJobEncoder encoder = test::goldenEncoder();
  const ESCPOSPrinterDocument page = encoder.testPageDocument(80, "Counter 1");
  EXPECT_EQ(page.title, "Quorvane POS");
  EXPECT_EQ(page.subtitle, "Printer test");
  EXPECT_EQ(page.titleAlign, ESCPOSAlign::center);
  EXPECT_EQ(page.lines, (QStringList{"Terminal: Counter 1", "Time: 2025-03-14T09:05:03.250",
                                     "Paper: 80mm / 48 cols",
                                     "If you can read this ticket, the network printer is "
                                     "connected."}));
  // 57 falls into the 58 mm class, and the page names the class instead of the number passed in.
  EXPECT_EQ(encoder.testPageDocument(57, "x").lines[2], "Paper: 58mm / 32 cols");
  EXPECT_TRUE(page.blocks.isEmpty());
  EXPECT_TRUE(page.footerText.isEmpty());
}

// Set POS_UPDATE_PRINTING_GOLDEN=1 to write the golden byte streams after a deliberate change.
TEST(EscPosEncoder, GoldenTicketsKeepTheirBytes) {
  // In update mode the loop only writes files and compares nothing, so a passing run then says
  // nothing about the bytes.
  const bool update = qEnvironmentVariableIsSet("POS_UPDATE_PRINTING_GOLDEN");
  for (const test::GoldenTicket& ticket : test::goldenTickets()) {
    SCOPED_TRACE(ticket.name.toStdString());
    const QByteArray bytes =
        test::goldenEncoder().encodeDocument(ticket.document, ticket.paperWidthMm);
    QFile file(test::goldenDir() + "/" + ticket.name + ".bin");
    if (update) {
      // WriteOnly truncates, so a shorter ticket leaves no tail of the old one. The file is closed
      // when it goes out of scope at the end of each pass.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes);
      continue;
    }
    // A file that can't be opened ends the whole test here, while a byte difference below is only
    // recorded and the later tickets are still compared.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    EXPECT_EQ(bytes, file.readAll());
  }
}

}  // namespace
}  // namespace pos
