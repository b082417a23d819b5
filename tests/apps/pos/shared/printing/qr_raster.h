// A QR symbol from libqrencode packed as a printer raster image (the tests' own
// rasteriser, with a four-module quiet zone).
#pragma once

#include <qrencode.h>

#include <QByteArray>
#include <QImage>
#include <memory>
#include <optional>

#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

namespace pos::test {

struct QrMatrix {
  int size = 0;
  QByteArray modules;  // size * size, 1 for a dark module
};

// Model 2, byte mode, error correction M; nothing when the data does not fit.
inline std::optional<QrMatrix> qrMatrix(const QByteArray& data) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(data.size()),
                        reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return std::nullopt;
  QrMatrix matrix{code->width, QByteArray(code->width * code->width, '\0')};
  for (int i = 0; i < code->width * code->width; ++i) matrix.modules[i] = code->data[i] & 1;
  return matrix;
}

inline ESCPOSRasterImage qrRaster(const QByteArray& data, int dotsPerModule) {
  const auto matrix = qrMatrix(data);
  if (!matrix) return {};
  const int quiet = 4;
  const int side = (matrix->size + 2 * quiet) * dotsPerModule;
  ESCPOSRasterImage image{.widthDots = side, .heightDots = side};
  const int rowBytes = image.bytesPerRow();
  image.bitmap = QByteArray(rowBytes * side, '\0');
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int mx = x / dotsPerModule - quiet;
      const int my = y / dotsPerModule - quiet;
      if (mx < 0 || my < 0 || mx >= matrix->size || my >= matrix->size) continue;
      if (!matrix->modules[my * matrix->size + mx]) continue;
      image.bitmap[y * rowBytes + x / 8] =
          static_cast<char>(image.bitmap[y * rowBytes + x / 8] | (0x80 >> (x % 8)));
    }
  }
  return image;
}

// The symbol as the printer draws it: `dotsPerModule` pixels a module, a quiet zone.
inline QImage qrImage(const QByteArray& data, int dotsPerModule) {
  const ESCPOSRasterImage raster = qrRaster(data, dotsPerModule);
  QImage image(raster.widthDots, raster.heightDots, QImage::Format_Grayscale8);
  const int rowBytes = raster.bytesPerRow();
  for (int y = 0; y < raster.heightDots; ++y) {
    for (int x = 0; x < raster.widthDots; ++x) {
      const bool dot =
          static_cast<unsigned char>(raster.bitmap[y * rowBytes + x / 8]) & (0x80 >> (x % 8));
      image.setPixel(x, y, dot ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  }
  return image;
}

}  // namespace pos::test
