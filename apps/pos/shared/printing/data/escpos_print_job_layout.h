// How many character cells a ticket line has, how wide a text is in cells, and how texts,
// key-value rows, column rows and detail lines are broken and padded into lines.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

namespace pos {

class ESCPOSPrintJobLayout {
 public:
  ESCPOSPrintJobLayout() = delete;

  // 48 above 58 mm, otherwise 32.
  static int charactersPerLine(int paperWidthMm);
  // 2 for large, 3 for xlarge, 1 otherwise.
  static int fontWidthMultiplier(ESCPOSFontSize size);
  // The cells of a line in a given font size.
  static int blockWidth(int charactersPerLine, ESCPOSFontSize size) {
    return charactersPerLine / fontWidthMultiplier(size);
  }

  // Cells a code point takes on paper: 2 for the wide East Asian blocks and for every
  // character the printer prints as a two-byte GBK code, 3 for the euro sign (printed
  // "EUR"), 0 for the controls the codec drops, 1 otherwise.
  static int codePointWidth(char32_t codePoint);
  static int displayWidth(QStringView text);

  // Broken by characters; an empty text gives one empty line; nothing is trimmed.
  static QStringList wrapDisplay(QStringView text, int width);
  // Broken at ASCII spaces where possible; a text of spaces only gives no line.
  static QStringList wrapDisplayWords(QStringView text, int width);
  // Padded with spaces to `width`; a wider text comes back unchanged.
  static QString padDisplay(const QString& text, int width, ESCPOSAlign align);
  static QStringList keyValueLines(const QString& left, const QString& right, int width);
  static QStringList columnLines(const QList<ESCPOSDocumentColumn>& columns, int width);
  static int detailIndentWidth(const ESCPOSDocumentBlock& block, int width);
  static QStringList detailLines(const ESCPOSDocumentBlock& block, const QString& detail,
                                 int width);
};

}  // namespace pos
