/*
 * Walks an ESC/POS byte stream once from front to back and turns it into lines of readable text.
 * Printable bytes collect in a buffer, which is decoded into the current line whenever a line feed
 * or an ESC, FS or GS command arrives. Commands that pick a character set change how later bytes
 * are decoded, while cuts, QR codes and rasters become lines of their own. Each command must
 * advance the position by its exact length, otherwise its parameters would be read as printed
 * text.
 */
#include "tools/print_listener/escpos_readable_text.h"

#include <QStringDecoder>
#include <QStringList>

namespace pos::tools {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kFs = 0x1C;
constexpr char kGs = 0x1D;
constexpr char kDle = 0x10;
constexpr char kLf = 0x0A;

// Text bytes in the character set they were sent in; a set this machine cannot decode shows
// each byte above 7F as \xNN.
QString decoded(const QByteArray& bytes, const char* encoding) {
  QStringDecoder decoder(encoding);
  if (decoder.isValid()) return decoder.decode(bytes);
  QString out;
  for (const char byte : bytes) {
    // Bytes below 80 hex are plain ASCII in this fallback; a byte such as E9 is written as \xe9.
    if (static_cast<unsigned char>(byte) < 0x80)
      out.append(QLatin1Char(byte));
    else
      out.append(QStringLiteral("\\x%1").arg(static_cast<unsigned char>(byte), 2, 16, QChar(u'0')));
  }
  return out;
}

class Reader {
 public:
  explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}

  QString run() {
    while (at_ < bytes_.size()) step();
    flushText();
    if (!line_.isEmpty()) out_.append(line_);
    // Lines are joined by line feeds and the last one gets its own, while input that yields no
    // line gives an empty string.
    return out_.join(u'\n') + (out_.isEmpty() ? QString() : QStringLiteral("\n"));
  }

 private:
  // Reading past the end gives 0, so a command cut off at the end of the stream can be examined
  // without a bounds check at each use.
  unsigned char byteAt(qsizetype index) const {
    return index < bytes_.size() ? static_cast<unsigned char>(bytes_.at(index)) : 0;
  }

  void step() {
    const char byte = bytes_.at(at_);
    if (byte == kLf) {
      flushText();
      out_.append(line_);
      line_.clear();
      ++at_;
    } else if (byte == kEsc) {
      escape();
    } else if (byte == kFs) {
      flushText();
      const char fn = static_cast<char>(byteAt(at_ + 1));
      if (fn == '&') chinese_ = true;
      if (fn == '.') chinese_ = false;
      at_ += 2;
    } else if (byte == kGs) {
      group();
    } else if (byte == kDle) {
      // Three bytes are skipped without a flush, so text on both sides of the request still
      // decodes as one run.
      at_ += 3;  // a status request
    } else if (static_cast<unsigned char>(byte) < 0x20) {
      ++at_;
    } else {
      text_.append(byte);
      ++at_;
    }
  }

  void escape() {
    // Must come before the character set changes: the bytes gathered so far belong to the old one.
    flushText();
    const char fn = static_cast<char>(byteAt(at_ + 1));
    if (fn == 't') western850_ = byteAt(at_ + 2) == 2;
    if (fn == '@') {
      western850_ = false;
      chinese_ = false;
    }
    // ESC @ has no parameter and ESC p has three; other ESC commands are taken to have one.
    at_ += fn == '@' ? 2 : fn == 'p' ? 5 : 3;
  }

  void group() {
    flushText();
    const char fn = static_cast<char>(byteAt(at_ + 1));
    if (fn == 'V') {
      const unsigned char m = byteAt(at_ + 2);
      event(QStringLiteral("--- cut ---"));
      // The 65 and 66 forms of the cut carry one more byte, a feed amount.
      at_ += (m == 65 || m == 66) ? 4 : 3;
    } else if (fn == '(' && byteAt(at_ + 2) == 'k') {
      // The length is low byte first: 3 and 1 mean 3 + 256 = 259. It counts everything from body
      // on, so the stored data is 259 - 3 = 256 bytes long.
      const qsizetype length = byteAt(at_ + 3) | (qsizetype(byteAt(at_ + 4)) << 8);
      const qsizetype body = at_ + 5;
      if (byteAt(body) == 49 && byteAt(body + 1) == 80 && length >= 3)
        qrData_ = bytes_.mid(body + 3, length - 3);
      // Storing the data and printing the symbol are separate commands, so the payload is shown
      // only at the print.
      if (byteAt(body) == 49 && byteAt(body + 1) == 81)
        event(QStringLiteral("[QR] ") + QString::fromUtf8(qrData_));
      at_ = body + length;
    } else if (fn == 'v' && byteAt(at_ + 2) == '0') {
      const qsizetype widthBytes = byteAt(at_ + 4) | (qsizetype(byteAt(at_ + 5)) << 8);
      const qsizetype height = byteAt(at_ + 6) | (qsizetype(byteAt(at_ + 7)) << 8);
      event(QStringLiteral("[raster %1 x %2 dots]").arg(widthBytes * 8).arg(height));
      // The image data follows the 8 header bytes. A width of 48 bytes and a height of 10 is shown
      // as 384 x 10 dots and skips 8 + 480 bytes.
      at_ += 8 + widthBytes * height;
    } else {
      at_ += 3;
    }
  }

  // A cut, a symbol or an image stands on a line of its own.
  void event(const QString& text) {
    if (!line_.isEmpty()) {
      out_.append(line_);
      line_.clear();
    }
    out_.append(text);
  }

  void flushText() {
    if (text_.isEmpty()) return;
    // The Chinese mode takes precedence over the code page chosen by ESC t.
    line_ += decoded(text_, chinese_ ? "GB18030" : western850_ ? "IBM850" : "IBM437");
    text_.clear();
  }

  // Held by reference, so the bytes must outlive the reader.
  const QByteArray& bytes_;
  qsizetype at_ = 0;
  bool chinese_ = false;
  bool western850_ = false;
  QByteArray text_;
  QByteArray qrData_;
  QString line_;
  QStringList out_;
};

}  // namespace

QString escposReadableText(const QByteArray& bytes) { return Reader(bytes).run(); }

}  // namespace pos::tools
