// The encoder's output read back by an independent decoder (node, the npos ESC/POS
// parser and iconv-lite in tests/tools/escpos_decode), and its QR codes read by zbarimg.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>

#include "apps/pos/shared/printing/data/escpos_print_job_layout.h"
#include "tests/apps/pos/shared/printing/printing_golden_documents.h"
#include "tests/apps/pos/shared/printing/printing_test_support.h"

namespace pos {
namespace {

// The exit code stays at -1 until a process has ended normally, so a program that could not be run
// does not look like a success.
struct ProcessRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Blocks until the program ends. Failing to start within 10 seconds, running longer than two
// minutes and crashing all give -1; in the first two cases the output stays empty as well.
ProcessRun run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  ProcessRun result;
  if (!process.waitForStarted(10000)) return result;
  // Closing the input lets a program that reads it see the end at once instead of waiting for
  // more.
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) {
    process.kill();
    // The killed process has to be gone before the QProcess object is destroyed.
    process.waitForFinished();
    return result;
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

// The path is a macro that the build has to define for this test.
QString decoderDir() { return QStringLiteral(POS_ESCPOS_DECODE_DIR); }

// A short write counts as a failure, as does a file that cannot be opened.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be read gives empty bytes, the same as an empty file, so callers notice it
// when they compare the content.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the decoder script in node on files of printer bytes. Each test gets its own temporary
// folder for its input and for what the decoder extracts, and that folder goes away with the
// fixture.
class EscPosDecodeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test instead of failing it, and after a skip here the test body
    // does not run. An unusable temporary folder is a real failure.
    node_ = QStandardPaths::findExecutable("node");
    if (node_.isEmpty()) GTEST_SKIP() << "node is not installed (scripts/install-deps installs it)";
    if (!QFileInfo::exists(decoderDir() + "/node_modules/npos/package.json") ||
        !QFileInfo::exists(decoderDir() + "/node_modules/iconv-lite/package.json"))
      GTEST_SKIP() << "the decoder's npm packages are missing: run npm ci --omit=optional in "
                      "tests/tools/escpos_decode (scripts/install-deps does)";
    ASSERT_TRUE(dir_.isValid());
  }

  // All files of one call share one paper width. With withOut the decoder also gets the temporary
  // folder, where it leaves the QR data and images it found; tests that need just the verdict
  // switch this off.
  ProcessRun decode(const QStringList& files, int paper, bool withOut = true) {
    QStringList arguments{decoderDir() + "/decode.js", "--paper", QString::number(paper)};
    if (withOut) arguments << "--out" << dir_.path();
    return run(node_, arguments + files);
  }

  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.path() + "/" + name + ".bin";
    // A non-fatal check, since a fatal one cannot be used in a function that returns a value.
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
  }

  QString zbar() { return QStandardPaths::findExecutable("zbarimg"); }

  // The raw bytes of the one symbol zbarimg finds in an image file.
  QByteArray scan(const QString& image) {
    // The raw and binary options keep the payload bytes as they are, so they can be compared with
    // the original ones.
    const ProcessRun result = run(zbar(), {"--quiet", "--raw", "-Sbinary", image});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return result.out;
  }

  QString node_;
  QTemporaryDir dir_;
};

// Set POS_UPDATE_PRINTING_GOLDEN=1 to write the expected texts after a deliberate change
// (then read every changed line before committing it).
TEST_F(EscPosDecodeTool, GoldenTicketsDecodeToTheirExpectedText) {
  const bool update = qEnvironmentVariableIsSet("POS_UPDATE_PRINTING_GOLDEN");
  // The decoder takes one paper width a run, so the tickets are grouped by it. The names and files
  // lists grow together, and the index of a section then leads back to its ticket.
  for (const int paper : {58, 80}) {
    QStringList names;
    QStringList files;
    for (const test::GoldenTicket& ticket : test::goldenTickets()) {
      if (ticket.paperWidthMm != paper) continue;
      names.append(ticket.name);
      files.append(test::goldenDir() + "/" + ticket.name + ".bin");
    }
    const ProcessRun result = decode(files, paper);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // One section a file, each after its "== name.bin" line.
    QStringList sections =
        QString::fromUtf8(result.out)
            .split(QRegularExpression("^== .*\\n", QRegularExpression::MultilineOption));
    // Splitting leaves a piece in front of the first header line. Without removing it, each
    // section would be compared with the next ticket's text.
    sections.removeFirst();
    // Fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(sections.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i].toStdString());
      const QString expectedPath = test::goldenDir() + "/" + names[i] + ".txt";
      // In update mode the text is written and not compared, so such a run does not show that the
      // output was right before.
      if (update) {
        ASSERT_TRUE(writeFile(expectedPath, sections[i].toUtf8()));
        continue;
      }
      EXPECT_EQ(sections[i].toStdString(), QString::fromUtf8(readFile(expectedPath)).toStdString());
    }
  }
}

TEST_F(EscPosDecodeTool, QrCodesComeBackThroughZbar) {
  // The other tests need node alone, so the scanner is looked up here and its absence skips just
  // this test.
  if (zbar().isEmpty())
    GTEST_SKIP() << "zbarimg is not installed (zbar-tools; scripts/install-deps installs it)";
  const ProcessRun result = decode({test::goldenDir() + "/structured_receipt_58.bin"}, 58);
  ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
  // The native symbols as the printer draws them (model 2, modules of 5 dots).
  const QList<QByteArray> payloads = {QByteArray(test::kGoldenUrl),
                                      QByteArray(test::kGoldenChineseQr)};
  // The decoder numbers its extracted files from 1, so payload 0 is found in "-qr-1.bin".
  for (int i = 0; i < payloads.size(); ++i) {
    const QByteArray stored =
        readFile(dir_.path() + QStringLiteral("/structured_receipt_58-qr-%1.bin").arg(i + 1));
    // The bytes sent to the printer are compared first. The symbol is then drawn from them and
    // scanned, which also proves that a reader gets the same payload back.
    EXPECT_EQ(stored, payloads[i]);
    const QString png = dir_.path() + QStringLiteral("/qr-%1.png").arg(i + 1);
    ASSERT_TRUE(test::qrImage(stored, 5).save(png));
    EXPECT_EQ(scan(png), payloads[i]);
  }
  // A symbol packed as a raster image comes back from the decoder's PBM file.
  EXPECT_EQ(scan(dir_.path() + "/structured_receipt_58-image-1.pbm"),
            QByteArray(test::kGoldenRasterQr));
}

// The decoder must refuse what the encoder must never send, or the checks below prove nothing.
TEST_F(EscPosDecodeTool, RefusesWhatThePrinterWouldMisread) {
  using test::hexBytes;
  const QByteArray start = hexBytes("1B40 1C2E1B7400");
  const QByteArray end = hexBytes("1C2E 1D564200");
  const QByteArray close = hexBytes("1C2E1B7400");
  struct Case {
    const char* name;
    QByteArray body;
    const char* error;
  };
  // Each body stands between the same start and end bytes, so a refusal comes from the body. Width
  // is counted in cells: 17 letters at double width and 17 two-byte Chinese characters both make
  // 34. Some literals are split after an escape because a hex escape takes in every hex digit that
  // follows, so "\x07" and a "b" in one piece would be read as a single number.
  const Case cases[] = {
      {"controlInText", close + "a\x07" + "b" + close + "\n", "control byte 07 in text"},
      {"escapeInText", close + "a\x1B" + "b" + close + "\n", "cannot parse"},
      {"commandInText", close + "a\x1B" + "E\x01" + close + "\n", "ESC E inside a line"},
      {"styleInsideLine", close + "ab" + hexBytes("1B4501") + close + "\n", "inside a line"},
      {"lineFeedInChinese", hexBytes("1C2E1B7400 1C26") + "ab\n", "Chinese mode on"},
      {"lineFeedIn850", hexBytes("1C2E1B7402") + "ab\n", "outside code page 437"},
      {"lineFeedWithoutClosing", close + "ab\n", "not right after the closing"},
      {"tooWide", close + QByteArray(33, 'x') + close + "\n", "33 cells wide"},
      {"tooWideDoubled", hexBytes("1D2111") + close + QByteArray(17, 'x') + close + "\n",
       "34 cells wide"},
      {"gbkPairsCountTwo", hexBytes("1C2E1B7400 1C26") + QByteArray(17 * 2, '\xB0') + close + "\n",
       "34 cells wide"},
      {"otherCommand", hexBytes("1B6403"), "command outside the table: ESC d"},
      {"strayNul", hexBytes("1B4500 00"), "stray NUL"},
      {"badAlignment", hexBytes("1B6103"), "ESC a 3"},
      {"truncatedImage", hexBytes("1D763000 0100 5000 FF"), "truncated"},
  };
  QStringList files;
  for (const Case& c : cases) files.append(write(c.name, start + c.body + end));
  // Written without the usual end bytes, so the file stops in the middle of a line.
  files.append(write("textAtEnd", start + close + "ab"));
  // One run takes all the files, so a fault in one must not keep the decoder from reporting the
  // others.
  const ProcessRun result = decode(files, 58, false);
  EXPECT_EQ(result.exitCode, 1);
  const QStringList errors = QString::fromUtf8(result.err).split(u'\n', Qt::SkipEmptyParts);
  // One error line a file: a missing line would mean a bad file was accepted, an extra one that a
  // file was reported twice.
  EXPECT_EQ(errors.size(), files.size()) << result.err.toStdString();
  // Finds the report by the file name at its start. Without one it returns an empty text, which
  // contains none of the expected messages, so the check fails.
  auto errorOf = [&](const QString& name) {
    for (const QString& error : errors)
      if (error.startsWith(name + ".bin: ")) return error;
    return QString();
  };
  for (const Case& c : cases)
    EXPECT_TRUE(errorOf(c.name).contains(c.error))
        << c.name << ": " << errorOf(c.name).toStdString();
  EXPECT_TRUE(errorOf("textAtEnd").contains("text after the last line feed"));
  // And accepts a well-formed line.
  EXPECT_EQ(decode({write("fine", start + close + "ab" + close + "\n" + end)}, 58, false).exitCode,
            0);
}

// Controls inside outside texts (C0, DEL, C1) reach the paper as nothing: no "?", no command,
// and the block stays in the printer's own character sets instead of being drawn.
TEST_F(EscPosDecodeTool, ControlsPrintNothingAndKeepTheirBlockNative) {
  // Put together from single QChar values because the last one is zero, which would end an
  // ordinary string literal early.
  const QString controls =
      QString(QChar(0x1B)) + QChar(0x1D) + QChar(0x7F) + QChar(0x85) + QChar(0x9B) + QChar(0x00);
  const QList<ESCPOSDocumentBlock> blocks = {
      {.type = "text", .text = "Caf" + controls + QString::fromUtf8("é")},
      {.type = "key_value", .left = controls + "Total", .right = "12" + controls + ",50"},
      {.type = "text", .text = QString::fromUtf8("中") + controls + "a"},
  };
  // Checked before encoding, as a block drawn as an image would leave no text for the decoder to
  // compare.
  for (const ESCPOSDocumentBlock& block : blocks)
    EXPECT_TRUE(ESCPOSPrintJobEncoder::canEncodeBlockNatively(block)) << block.type.toStdString();
  ESCPOSPrinterDocument document;
  document = document.withBlocks(blocks);
  const ProcessRun result =
      decode({write("controls", test::goldenEncoder().encodeDocument(document, 58))}, 58, false);
  ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
  const QString text = QString::fromUtf8(result.out);
  // The letters on both sides of the controls must meet without a gap; the bars mark the edges of
  // the printed line.
  EXPECT_TRUE(text.contains(QString::fromUtf8("|Café|"))) << result.out.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf8("|中a|"))) << result.out.toStdString();
  // Blanks may fill the row between its two sides, but the amount has to come out in one piece.
  EXPECT_TRUE(text.contains(QRegularExpression("\\|Total +12,50\\|"))) << result.out.toStdString();
  EXPECT_FALSE(text.contains(u'?')) << result.out.toStdString();
}

// Random outside texts through every block kind: whatever they hold (controls, DEL, C1
// controls, lone surrogates, emoji, characters outside every printer set), the decoder
// finds only the encoder's own commands, and no line is wider than the paper.
TEST_F(EscPosDecodeTool, RandomTextsNeverBecomeCommands) {
  // The fixed seed repeats the same documents on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20250314);
  // A range is drawn first and a character inside it second. The single character 0x20AC therefore
  // turns up as often as any one of the wide ranges, and control characters stay frequent.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x00, 0x1F},     {0x20, 0x7E},      {0x7F, 0x9F},     {0xA0, 0xFF},     {0x0391, 0x03C9},
      {0x0400, 0x045F}, {0x2010, 0x2030},  {0x20AC, 0x20AC}, {0x3000, 0x303F}, {0x3400, 0x3410},
      {0x4E00, 0x4F00}, {0xAC00, 0xAC20},  {0xD800, 0xDFFF}, {0xE000, 0xE800}, {0xF900, 0xFAFF},
      {0xFE30, 0xFFFF}, {0x1F600, 0x1F64F}};
  auto randomText = [&](int maxCodePoints) {
    QString text;
    // The length may be zero, so empty texts are tried too. The blanks added below are not counted
    // in it.
    const int length = std::uniform_int_distribution<int>(0, maxCodePoints)(random);
    for (int i = 0; i < length; ++i) {
      const auto& [low, high] = ranges[random() % ranges.size()];
      const auto c =
          static_cast<char32_t>(std::uniform_int_distribution<quint32>(low, high)(random));
      if (c >= 0x10000) {
        // Above 0xFFFF a character needs two units, which fromUcs4 supplies. Smaller values are
        // added as they are, as a conversion could replace a lone surrogate.
        text += QString::fromUcs4(&c, 1);
      } else {
        text += QChar(static_cast<char16_t>(c));  // lone surrogates included
      }
      // About one blank after every nine characters gives the encoder places to wrap.
      if (random() % 9 == 0) text += u' ';
    }
    return text;
  };
  // A text the encoder prints unwrapped (an image caption, the right side of a row) must
  // fit its line to be checked for width.
  auto fitting = [&](int cells, int maxCodePoints) {
    QString text = randomText(maxCodePoints);
    while (ESCPOSPrintJobLayout::displayWidth(text) > cells) text.chop(1);
    // Chopping works on single units and can cut a pair in half; the half left at the end is
    // removed too.
    if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
    return text;
  };
  // Draws the values 0 to 2, and the size below 0 to 3, so an enumerator added behind these would
  // need a larger divisor to be tried.
  auto anyAlign = [&] { return static_cast<ESCPOSAlign>(random() % 3); };
  auto anySize = [&] { return static_cast<ESCPOSFontSize>(random() % 4); };
  const ESCPOSPrintJobEncoder encoder = test::goldenEncoder();

  QStringList files58;
  QStringList files80;
  for (int n = 0; n < 240; ++n) {
    // Even numbers go to 58 mm paper and odd ones to 80 mm, 120 documents each.
    const int paper = n % 2 ? 80 : 58;
    ESCPOSPrinterDocument document;
    // Every sixth document uses the title, lines and footer form instead of blocks. Multiples of
    // six are even, so these forty are all for 58 mm.
    if (n % 6 == 0) {
      document = {.title = randomText(40),
                  .subtitle = randomText(30),
                  .lines = {randomText(70), randomText(10), randomText(90)},
                  .titleAlign = anyAlign(),
                  .fontSize = anySize(),
                  .footerText = randomText(50)};
    } else {
      QList<ESCPOSDocumentBlock> blocks;
      const int count = 1 + static_cast<int>(random() % 8);
      for (int b = 0; b < count; ++b) {
        ESCPOSDocumentBlock block;
        block.align = anyAlign();
        block.size = anySize();
        block.bold = random() % 2;
        // Rows share two of the seven draws and so come up twice as often as the other kinds. The
        // draw of 6 has no case of its own and lands in the default branch.
        switch (random() % 7) {
          case 0:
            block.type = "text";
            block.text = randomText(80);
            break;
          case 1:
            block.type = "key_value";
            block.left = randomText(40);
            // The right side is printed unwrapped, so it is held to ten cells; the left side may
            // be longer.
            block.right = fitting(10, 6);
            break;
          case 2:
          case 3: {
            // Rows of cells too narrow for one wide character run past the paper by
            // design, so rows here keep their cells three cells wide or more.
            static const QList<QList<int>> layouts = {{100},        {0},         {70, 30},
                                                      {15, 60, 25}, {30, 30, 0}, {50, 50}};
            block.type = random() % 2 ? "columns" : "item";
            block.size = random() % 2 ? ESCPOSFontSize::small : ESCPOSFontSize::normal;
            for (int width : layouts[random() % layouts.size()])
              block.columns.append({.text = randomText(30), .width = width, .align = anyAlign()});
            block.details = {randomText(50), randomText(5)};
            break;
          }
          case 4:
            block.type = "separator";
            // Either a name the test knows or random text, so the separator must cope with a style
            // it does not recognise.
            block.text = random() % 2 ? "solid" : randomText(5);
            break;
          case 5:
            block.type = "qr";
            block.data = randomText(60);
            break;
          default:
            block.type = "image";
            // The caption is not wrapped either, and the same 32 cells are used for both papers,
            // so it has to fit the narrower one.
            block.text = fitting(32, 20);
            // About half the image blocks carry no raster, so the encoder also meets an image with
            // nothing but its caption.
            if (random() % 2) block.rasterImage = test::qrRaster(randomText(20).toUtf8(), 3);
            break;
        }
        blocks.append(block);
      }
      document = document.withBlocks(blocks);
    }
    const QString file =
        write(QStringLiteral("random-%1").arg(n), encoder.encodeDocument(document, paper));
    (paper == 80 ? files80 : files58).append(file);
  }
  for (const auto& [paper, files] : {std::pair{58, files58}, std::pair{80, files80}}) {
    const ProcessRun result = decode(files, paper, false);
    // The exit code is the whole verdict, since the decoder itself refuses stray commands and
    // lines that are too wide. On a failure its messages name the file, whose number is that of
    // the document in the loop above.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
  }
}

}  // namespace
}  // namespace pos
