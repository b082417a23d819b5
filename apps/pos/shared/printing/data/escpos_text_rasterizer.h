// Paints a ticket block whose text the printer's code pages cannot carry (Arabic, Hebrew,
// Thai, Devanagari, ...) into 1-bit rasters the encoder prints as bit images.
#pragma once

#include <QList>

#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

namespace pos {

// The most rows one raster holds; a taller block is printed as consecutive rasters.
inline constexpr int kPosTextRasterMaxRows = 1200;
inline constexpr int kPosTextRasterMaxBands = 10;

// The block painted at the paper's width (576 dots above 58 mm, else 384), cut into bands
// of at most 1200 rows, preferably at a blank row. PosStateError "Unable to render
// unsupported receipt text for <type>." when the block has nothing to paint, and "Unsupported
// receipt text is too tall to print." past ten bands. Needs the GUI application's fonts.
QList<ESCPOSRasterImage> rasterizeESCPOSTextBlock(const ESCPOSDocumentBlock& block,
                                                  int paperWidthMm);

}  // namespace pos
