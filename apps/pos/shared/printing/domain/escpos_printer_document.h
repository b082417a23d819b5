// The one shape in which a ticket travels through printing: a legacy document (title,
// subtitle, body lines, footer) or a structured one (its blocks). Plain immutable values
// made for one print.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

// In this order; other code relies on left < center < right.
enum class ESCPOSAlign { left, center, right };

// In this order; other code relies on small < normal < large < xlarge.
enum class ESCPOSFontSize { small, normal, large, xlarge };

// A text is trimmed and lower-cased: "left" and "right" name those; anything else,
// a value that is not a text included, is center.
ESCPOSAlign escposAlignFromValue(const nlohmann::ordered_json& value);
// "small", "large" and "xlarge" name those; anything else is normal.
ESCPOSFontSize escposFontSizeFromValue(const nlohmann::ordered_json& value);
// The parameter of the printer's alignment command: 0, 1 or 2.
int escposAlignParameter(ESCPOSAlign align);
// "ESCPOSAlign.right", "ESCPOSFontSize.xlarge" (diagnostics only).
QString escposAlignText(ESCPOSAlign align);
QString escposFontSizeText(ESCPOSFontSize size);

// A 1-bit image ready for the printer: rows top to bottom, each ceil(widthDots / 8) bytes,
// the most significant bit leftmost, a set bit prints a dot.
struct ESCPOSRasterImage {
  int widthDots = 0;
  int heightDots = 0;
  QByteArray bitmap = {};

  int bytesPerRow() const { return widthDots / 8 + (widthDots % 8 > 0 ? 1 : 0); }
  bool operator==(const ESCPOSRasterImage&) const = default;
};

struct ESCPOSDocumentColumn {
  QString text = {};
  int width = 0;  // percent of the line; the last column takes what the others leave
  ESCPOSAlign align = ESCPOSAlign::left;
  bool bold = false;  // used when the block is rasterised; the row's emphasis is the block's

  bool operator==(const ESCPOSDocumentColumn&) const = default;
};

struct ESCPOSDocumentBlock {
  QString type = {};  // text, key_value, columns, item, separator, qr, image; others print nothing
  QString text = {};  // a text block's text, a separator's style, an image's caption
  QString left = {};
  QString right = {};
  ESCPOSAlign align = ESCPOSAlign::left;
  ESCPOSFontSize size = ESCPOSFontSize::normal;
  bool bold = false;
  QList<ESCPOSDocumentColumn> columns = {};
  QStringList details = {};
  QString data = {};  // a QR block's content
  QString imageUrl = {};
  int imageWidthDots = 0;
  std::optional<ESCPOSRasterImage> rasterImage = {};  // set only by the print adapter

  bool operator==(const ESCPOSDocumentBlock&) const = default;
};

// Structured exactly when `blocks` is not empty; then the legacy fields are not printed.
struct ESCPOSPrinterDocument {
  QString title = {};
  QString subtitle = {};
  QStringList lines = {};
  ESCPOSAlign titleAlign = ESCPOSAlign::center;
  ESCPOSFontSize fontSize = ESCPOSFontSize::normal;
  QString footerText = {};
  QList<ESCPOSDocumentBlock> blocks = {};

  ESCPOSPrinterDocument withBlocks(QList<ESCPOSDocumentBlock> newBlocks) const;
  bool isStructured() const { return !blocks.isEmpty(); }
  bool operator==(const ESCPOSPrinterDocument&) const = default;
};

}  // namespace pos
