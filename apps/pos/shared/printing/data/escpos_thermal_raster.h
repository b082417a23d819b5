// Turns RGBA pixels into the 1-bit raster a thermal printer prints: composited over white,
// thresholded by Otsu's method inside the inked area, dense logos printed as outlines.
#pragma once

#include <QByteArrayView>

#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

namespace pos {

// `rgba`: rows top to bottom, four bytes a pixel (red, green, blue, alpha). PosArgumentError
// "Invalid thermal logo bitmap" for a size below 1 or too few bytes.
ESCPOSRasterImage rasterizeThermalBitmap(int height, QByteArrayView rgba, int width,
                                         bool outlineDenseAreas = false);
ESCPOSRasterImage rasterizeThermalLogo(int height, QByteArrayView rgba, int width);

// The rows [firstRow, firstRow + rows) of a raster.
ESCPOSRasterImage escposRasterRows(const ESCPOSRasterImage& image, int firstRow, int rows);
// Whether a raster row prints no dot.
bool escposRasterRowIsBlank(const ESCPOSRasterImage& image, int row);

}  // namespace pos
