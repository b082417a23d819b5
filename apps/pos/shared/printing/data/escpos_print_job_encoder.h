// Turns a printer document into the ESC/POS byte stream of one print job for a paper
// width, builds the printer test page, and tells whether a document can be printed with
// the printer's own character sets.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <functional>

#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

namespace pos {

class ESCPOSPrintJobEncoder {
 public:
  // The local date and time the test page shows.
  using LocalClock = std::function<QDateTime()>;
  // The store command's 16-bit length holds the data plus three bytes.
  static constexpr qsizetype kMaxQrDataBytes = 65532;

  explicit ESCPOSPrintJobEncoder(LocalClock clock = {});

  // PosArgumentError, before any byte is made, when a QR block holds more than
  // kMaxQrDataBytes of UTF-8 or a raster image's bitmap does not match its size: the
  // printer would read the rest of the data as commands.
  QByteArray encodeDocument(const ESCPOSPrinterDocument& document, int paperWidthMm) const;
  ESCPOSPrinterDocument testPageDocument(int paperWidthMm, const QString& terminalLabel) const;
  // The legacy fields as text and separator blocks; a structured document unchanged.
  static ESCPOSPrinterDocument structuredLegacyDocument(const ESCPOSPrinterDocument& document);

  static bool canEncodeDocumentNatively(const ESCPOSPrinterDocument& document);
  static bool canEncodeBlockNatively(const ESCPOSDocumentBlock& block);
  static bool canEncodeTextNatively(QStringView text);

 private:
  LocalClock clock_;
};

}  // namespace pos
