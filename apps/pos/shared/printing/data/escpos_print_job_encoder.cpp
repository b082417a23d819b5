/*
 * Builds one print job in a single buffer: a reset prefix, the document's blocks or its legacy
 * fields, then a feed and cut. The writer appends commands as raw bytes and sends text through the
 * codec, after the layout class has broken it into lines. Declared lengths are checked over the
 * whole document before the writer exists, so a refused document yields no partial job. Blocks
 * that change bold, size or alignment set it back afterwards, so that the next block can start
 * from plain, left-aligned text.
 */
#include "apps/pos/shared/printing/data/escpos_print_job_encoder.h"

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/data/escpos_print_job_layout.h"
#include "apps/pos/shared/printing/data/escpos_printer_text_codec.h"

namespace pos {

namespace {

using Layout = ESCPOSPrintJobLayout;

// One job's bytes, built in a fresh buffer.
class JobWriter {
 public:
  explicit JobWriter(int cpl) : cpl_(cpl) { out_.reserve(4096); }

  // Moves the buffer out, so the writer is finished after this call.
  QByteArray take() { return std::move(out_); }
  int cpl() const { return cpl_; }

  // The size is passed explicitly because many commands contain zero bytes, at which a C string
  // would end.
  void raw(const char* bytes, qsizetype size) { out_.append(bytes, size); }
  // Keeps the low eight bits, so larger numbers must be split into bytes by the caller.
  void byte(int value) { out_.append(static_cast<char>(value & 0xFF)); }
  void align(ESCPOSAlign align) {
    raw("\x1B\x61", 2);
    byte(escposAlignParameter(align));
  }
  void bold(bool on) {
    raw("\x1B\x45", 2);
    byte(on ? 1 : 0);
  }
  // Sends the font and the scale together, so the previous size is replaced in full. In the scale
  // byte the high digit is the extra width and the low digit the extra height: 0x11 doubles both,
  // 0x21 triples the width and doubles the height. Layout::fontWidthMultiplier has to match these
  // widths, or lines would run past the paper.
  void fontSize(ESCPOSFontSize size) {
    switch (size) {
      case ESCPOSFontSize::small:
        raw("\x1B\x4D\x01\x1D\x21\x00", 6);
        return;
      case ESCPOSFontSize::normal:
        raw("\x1B\x4D\x00\x1D\x21\x00", 6);
        return;
      case ESCPOSFontSize::large:
        raw("\x1B\x4D\x00\x1D\x21\x11", 6);
        return;
      case ESCPOSFontSize::xlarge:
        raw("\x1B\x4D\x00\x1D\x21\x21", 6);
        return;
    }
  }
  // Every printed text goes through the codec, so no text can become a command.
  void text(QStringView text) { ESCPOSPrinterTextCodec::appendPrinterText(out_, text); }
  void line(QStringView text) {
    this->text(text);
    byte(0x0A);
  }
  void lines(const QStringList& texts) {
    for (const QString& t : texts) line(t);
  }
  // Counts cells at normal size, so the size must be back to normal first; 48 characters at double
  // width would take two lines.
  void rule(QChar fill) { line(QString(cpl_, fill)); }

  // The data goes out without the codec, so the printer takes it as data solely because of the
  // length declared before it.
  void qr(const QByteArray& data) {
    align(ESCPOSAlign::center);
    raw("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00", 9);  // model 2
    raw("\x1D\x28\x6B\x03\x00\x31\x43\x05", 8);      // modules of 5 dots
    // The length also covers the three bytes sent between it and the data. With 300 bytes of data
    // it is 303, sent low byte first as 47 and 1 (47 + 256).
    const qsizetype length = data.size() + 3;
    raw("\x1D\x28\x6B", 3);
    byte(static_cast<int>(length % 256));
    byte(static_cast<int>(length / 256 % 256));
    raw("\x31\x50\x30", 3);
    out_.append(data);
    raw("\x1D\x28\x6B\x03\x00\x31\x51\x30", 8);  // print the symbol
    // Ends the line first, because ESC/POS honours an alignment change at the start of a line.
    line({});
    align(ESCPOSAlign::left);
  }

  // The width is sent in bytes and the height in dots, low byte first. An image of 48 bytes by 300
  // rows sends 48, 0, 44, 1, and the printer then takes the next 14400 bytes as pixels, whatever
  // they are. fitsRasterCommand has to hold for the image beforehand.
  void raster(const ESCPOSRasterImage& image, ESCPOSAlign alignment) {
    const int w = image.bytesPerRow();
    const int h = image.heightDots;
    align(alignment);
    raw("\x1D\x76\x30\x00", 4);
    byte(w % 256);
    byte(w / 256 % 256);
    byte(h % 256);
    byte(h / 256 % 256);
    out_.append(image.bitmap);
    line({});
    align(ESCPOSAlign::left);
  }

 private:
  int cpl_;
  QByteArray out_;
};

void encodeBlock(JobWriter& w, const ESCPOSDocumentBlock& block) {
  // Lines are broken for the size they print in: 48 cells at large leave 24, and 32 cells at
  // xlarge leave 10. A block of an unknown type matches no branch below and prints nothing.
  const int width = Layout::blockWidth(w.cpl(), block.size);
  const QString& type = block.type;
  if (type == QLatin1String("text")) {
    w.align(block.align);
    w.bold(block.bold);
    w.fontSize(block.size);
    w.lines(Layout::wrapDisplayWords(block.text, width));
    w.fontSize(ESCPOSFontSize::normal);
    w.bold(false);
    w.align(ESCPOSAlign::left);
  } else if (type == QLatin1String("key_value")) {
    // No alignment is sent here: the layout pads the row itself, which works out only from a
    // left-aligned start.
    w.bold(block.bold);
    w.fontSize(block.size);
    w.lines(Layout::keyValueLines(block.left, block.right, width));
    w.fontSize(ESCPOSFontSize::normal);
    w.bold(false);
  } else if (type == QLatin1String("columns") || type == QLatin1String("item")) {
    // Both types print alike, except that the details of an item are indented by its first column
    // (see detailIndentWidth).
    w.bold(block.bold);
    w.fontSize(block.size);
    w.lines(Layout::columnLines(block.columns, width));
    for (const QString& detail : block.details) w.lines(Layout::detailLines(block, detail, width));
    w.fontSize(ESCPOSFontSize::normal);
    w.bold(false);
  } else if (type == QLatin1String("separator")) {
    w.rule(block.text == QLatin1String("solid") ? u'=' : u'-');
  } else if (type == QLatin1String("qr")) {
    // Empty data skips the block, so no symbol is requested without content.
    if (!block.data.isEmpty()) w.qr(block.data.toUtf8());
  } else if (type == QLatin1String("image")) {
    // The picture must already be a bitmap, as nothing is loaded here. Without one the block's
    // text is printed in bold in its place, and without text nothing is.
    if (block.rasterImage) {
      w.raster(*block.rasterImage, block.align);
    } else if (!block.text.isEmpty()) {
      w.align(block.align);
      w.bold(true);
      w.line(block.text);
      w.bold(false);
      w.align(ESCPOSAlign::left);
    }
  }
}

// Trims the end alone, because leading spaces carry the indentation of option and note lines such
// as "  - No ice".
QString encoderTrimEnd(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && posIsTrimmedSpace(text.at(end - 1))) --end;
  return text.left(end);
}

bool isBlank(const QString& text) { return posTrim(text).isEmpty(); }

void encodeLegacy(JobWriter& w, const ESCPOSPrinterDocument& document) {
  const int cpl = w.cpl();
  w.align(document.titleAlign);
  w.bold(true);
  w.fontSize(document.fontSize);
  w.lines(Layout::wrapDisplayWords(document.title, Layout::blockWidth(cpl, document.fontSize)));
  w.fontSize(ESCPOSFontSize::normal);
  w.bold(false);
  // Still printed with the title's alignment, which is set back to left only after it.
  if (!isBlank(document.subtitle)) w.lines(Layout::wrapDisplayWords(document.subtitle, cpl));
  w.align(ESCPOSAlign::left);
  w.rule(u'-');
  // Broken by characters and not by words, since wrapDisplayWords would trim the indentation and
  // drop empty entries, which here print as blank lines.
  for (const QString& entry : document.lines)
    w.lines(Layout::wrapDisplay(encoderTrimEnd(entry), cpl));
  w.rule(u'-');
  if (!isBlank(document.footerText)) {
    w.align(ESCPOSAlign::center);
    w.lines(Layout::wrapDisplay(posTrim(document.footerText), cpl));
    w.align(ESCPOSAlign::left);
  }
}

ESCPOSDocumentBlock textBlock(const QString& text, ESCPOSAlign align, ESCPOSFontSize size,
                              bool bold) {
  ESCPOSDocumentBlock block;
  block.type = QStringLiteral("text");
  block.text = text;
  block.align = align;
  block.size = size;
  block.bold = bold;
  return block;
}

ESCPOSDocumentBlock dashedSeparator() {
  ESCPOSDocumentBlock block;
  block.type = QStringLiteral("separator");
  block.text = QStringLiteral("dashed");
  return block;
}

// Both sizes must fit the command's two-byte fields, and the bitmap must hold exactly the bytes
// they announce. The product is taken in 64 bits because 65535 times 65535 overflows an int.
bool fitsRasterCommand(const ESCPOSRasterImage& image) {
  if (image.widthDots < 0 || image.heightDots < 0) return false;
  const qint64 rowBytes = image.bytesPerRow();
  return rowBytes <= 0xFFFF && image.heightDots <= 0xFFFF &&
         image.bitmap.size() == rowBytes * image.heightDots;
}

}  // namespace

ESCPOSPrintJobEncoder::ESCPOSPrintJobEncoder(LocalClock clock) : clock_(std::move(clock)) {
  // An empty clock falls back to the system's, so clock_ can be called without a check.
  if (!clock_) clock_ = [] { return QDateTime::currentDateTime(); };
}

QByteArray ESCPOSPrintJobEncoder::encodeDocument(const ESCPOSPrinterDocument& document,
                                                 int paperWidthMm) const {
  // Lengths the printer reads from the stream are checked first: a wrapped length would
  // make the printer run the rest of the data as commands.
  if (document.isStructured()) {
    for (const ESCPOSDocumentBlock& block : document.blocks) {
      // Measured in UTF-8 bytes, as they are sent, not in characters: 21844 Chinese characters of
      // three bytes each make 65532 and just fit, one more does not.
      if (block.type == QLatin1String("qr") && block.data.toUtf8().size() > kMaxQrDataBytes)
        throw PosArgumentError(QStringLiteral("QR code data is longer than 65532 bytes"));
      if (block.type == QLatin1String("image") && block.rasterImage &&
          !fitsRasterCommand(*block.rasterImage))
        throw PosArgumentError(QStringLiteral("Raster image does not match its size"));
    }
  }
  JobWriter w(Layout::charactersPerLine(paperWidthMm));
  // Resets the printer so that settings left by an earlier job do not carry over, then turns
  // Chinese mode off and selects code page 0.
  w.raw("\x1B\x40\x1C\x2E\x1B\x74\x00", 7);
  if (document.isStructured()) {
    for (const ESCPOSDocumentBlock& block : document.blocks) encodeBlock(w, block);
  } else {
    encodeLegacy(w, document);
  }
  w.text({});
  w.byte(0x0A);
  w.text({});
  w.byte(0x0A);
  w.raw("\x1C\x2E\x1D\x56\x42\x00", 6);  // Chinese mode off, feed and cut partially
  return w.take();
}

ESCPOSPrinterDocument ESCPOSPrintJobEncoder::testPageDocument(int paperWidthMm,
                                                              const QString& terminalLabel) const {
  // Converted to local time, so a clock that answers in UTC still shows the terminal's time.
  const QString now = clock_().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // The page names the paper class in use, not the number passed in: 72 gives "80mm / 48 cols",
  // the same split that charactersPerLine makes.
  const bool wide = paperWidthMm > 58;
  ESCPOSPrinterDocument page;
  page.title = QStringLiteral("Quorvane POS");
  page.subtitle = QStringLiteral("Printer test");
  page.titleAlign = ESCPOSAlign::center;
  page.fontSize = ESCPOSFontSize::normal;
  page.lines = {
      QStringLiteral("Terminal: ") + terminalLabel,
      QStringLiteral("Time: ") + now,
      QStringLiteral("Paper: %1mm / %2 cols")
          .arg(wide ? 80 : 58)
          .arg(Layout::charactersPerLine(paperWidthMm)),
      QStringLiteral("If you can read this ticket, the network printer is connected."),
  };
  return page;
}

// Follows the order and styles of encodeLegacy, so a change to one belongs in the other: bold
// title in the document's size, subtitle in the title's alignment, rule, lines, rule, centred
// footer. A blank subtitle or footer gives no block.
ESCPOSPrinterDocument ESCPOSPrintJobEncoder::structuredLegacyDocument(
    const ESCPOSPrinterDocument& document) {
  if (document.isStructured()) return document;
  QList<ESCPOSDocumentBlock> blocks;
  blocks.append(textBlock(document.title, document.titleAlign, document.fontSize, true));
  if (!isBlank(document.subtitle))
    blocks.append(textBlock(document.subtitle, document.titleAlign, ESCPOSFontSize::normal, false));
  blocks.append(dashedSeparator());
  for (const QString& entry : document.lines)
    blocks.append(textBlock(entry, ESCPOSAlign::left, ESCPOSFontSize::normal, false));
  blocks.append(dashedSeparator());
  if (!isBlank(document.footerText))
    blocks.append(
        textBlock(document.footerText, ESCPOSAlign::center, ESCPOSFontSize::normal, false));
  return document.withBlocks(std::move(blocks));
}

bool ESCPOSPrintJobEncoder::canEncodeTextNatively(QStringView text) {
  return ESCPOSPrinterTextCodec::canEncodePrinterText(text);
}

// Looks at the texts without regard to the block's type, so one unprintable character in any of
// them is enough to say no. QR data is not looked at, because it is sent as bytes and not as
// characters.
bool ESCPOSPrintJobEncoder::canEncodeBlockNatively(const ESCPOSDocumentBlock& block) {
  if (!canEncodeTextNatively(block.text) || !canEncodeTextNatively(block.left) ||
      !canEncodeTextNatively(block.right))
    return false;
  for (const ESCPOSDocumentColumn& column : block.columns)
    if (!canEncodeTextNatively(column.text)) return false;
  for (const QString& detail : block.details)
    if (!canEncodeTextNatively(detail)) return false;
  return true;
}

bool ESCPOSPrintJobEncoder::canEncodeDocumentNatively(const ESCPOSPrinterDocument& document) {
  // The legacy fields of a structured document are left out of the answer, since encodeDocument
  // does not print them.
  if (document.isStructured()) {
    for (const ESCPOSDocumentBlock& block : document.blocks)
      if (!canEncodeBlockNatively(block)) return false;
    return true;
  }
  if (!canEncodeTextNatively(document.title) || !canEncodeTextNatively(document.subtitle) ||
      !canEncodeTextNatively(document.footerText))
    return false;
  for (const QString& line : document.lines)
    if (!canEncodeTextNatively(line)) return false;
  return true;
}

}  // namespace pos
