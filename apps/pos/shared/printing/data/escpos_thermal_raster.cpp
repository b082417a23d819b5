/*
 * Composites RGBA pixels over white into a luminance plane, boxes in the dots that carry ink,
 * chooses a black or white cut from that box alone and packs the result eight dots to a byte.
 * Dense artwork can be reduced to outlines between the cut and the packing. The raster keeps the
 * full size of the input even where it is blank, and the two row helpers read such rasters through
 * the same bytesPerRow() stride.
 */
#include "apps/pos/shared/printing/data/escpos_thermal_raster.h"

#include <array>
#include <vector>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

namespace {

// Bounds are inclusive, so a single dot has area 1. An untouched box has its right side left of
// its left side and counts as empty.
struct InkBox {
  int left = 0, right = -1, top = 0, bottom = -1;
  bool empty() const { return right < left; }
  qint64 area() const { return qint64(right - left + 1) * (bottom - top + 1); }
};

// Sums in 64 bits: a 576 x 12,000 plane of luminance 255 passes 2^31.
int otsuThreshold(const std::vector<quint8>& luminance, int width, const InkBox& box) {
  std::array<qint64, 256> histogram{};
  for (int y = box.top; y <= box.bottom; ++y) {
    const quint8* row = luminance.data() + qsizetype(y) * width;
    for (int x = box.left; x <= box.right; ++x) ++histogram[row[x]];
  }
  qint64 total = 0;
  qint64 sum = 0;
  for (int t = 0; t < 256; ++t) {
    total += histogram[t];
    sum += qint64(t) * histogram[t];
  }
  // Stays at 170 when the whole box has one luminance, since no split then has dots on both sides:
  // a uniform 100 prints and a uniform 200 does not.
  int threshold = 170;
  double best = -1;
  qint64 background = 0;
  qint64 backgroundSum = 0;
  for (int t = 0; t <= 254; ++t) {
    background += histogram[t];
    backgroundSum += qint64(t) * histogram[t];
    if (background == 0) continue;
    if (background == total) break;
    const qint64 foreground = total - background;
    const double meanDifference = double(backgroundSum) / double(background) -
                                  double(sum - backgroundSum) / double(foreground);
    const double between =
        double(foreground) * double(background) * meanDifference * meanDifference;
    // Strictly greater keeps the lowest of equal splits. A box of pure 0 and 255 scores the same
    // for t from 0 to 254, so t = 0 wins and the clamp below raises it to 80.
    if (between > best) {
      best = between;
      threshold = t;
    }
  }
  return qBound(80, threshold, 225);
}

}  // namespace

ESCPOSRasterImage rasterizeThermalBitmap(int height, QByteArrayView rgba, int width,
                                         bool outlineDenseAreas) {
  if (width < 1 || height < 1 || rgba.size() < qint64(width) * height * 4)
    throw PosArgumentError(QStringLiteral("Invalid thermal logo bitmap"));
  ESCPOSRasterImage out;
  out.widthDots = width;
  out.heightDots = height;
  out.bitmap = QByteArray(qsizetype(out.bytesPerRow()) * height, '\0');

  std::vector<quint8> luminance(qsizetype(width) * height);
  // Starts inside out, so the first inked dot sets all four sides and a picture without ink leaves
  // it empty.
  InkBox box{width, -1, height, -1};
  const auto* pixel = reinterpret_cast<const quint8*>(rgba.data());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, pixel += 4) {
      const int alpha = pixel[3];
      const auto over = [alpha](int channel) {
        return (channel * alpha + 255 * (255 - alpha) + 127) / 255;
      };
      const int value = (299 * over(pixel[0]) + 587 * over(pixel[1]) + 114 * over(pixel[2])) / 1000;
      luminance[qsizetype(y) * width + x] = static_cast<quint8>(value);
      if (value < 250) {
        box.left = qMin(box.left, x);
        box.right = qMax(box.right, x);
        box.top = qMin(box.top, y);
        box.bottom = qMax(box.bottom, y);
      }
    }
  }
  if (box.empty()) return out;

  const int threshold = otsuThreshold(luminance, width, box);
  std::vector<quint8> marked(luminance.size(), 0);
  qint64 markedCount = 0;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      const qsizetype i = qsizetype(y) * width + x;
      if (luminance[i] <= threshold) {
        marked[i] = 1;
        ++markedCount;
      }
    }
  }
  int radius = 0;
  if (outlineDenseAreas) {
    const double density = double(markedCount) / double(box.area());
    // The radius is the width in dots of the outline left standing. A solid black 20 x 20 square
    // has density 1, so radius 3 whitens its inner 14 x 14 and prints a 3-dot frame.
    radius = density > 0.62 ? 3 : density > 0.42 ? 2 : density > 0.3 ? 1 : 0;
  }
  // A marked dot whose whole neighbourhood lies in the image and is marked stays white.
  const auto interior = [&](int x, int y) {
    if (x - radius < 0 || y - radius < 0 || x + radius >= width || y + radius >= height)
      return false;
    for (int dy = -radius; dy <= radius; ++dy) {
      const quint8* row = marked.data() + qsizetype(y + dy) * width;
      for (int dx = -radius; dx <= radius; ++dx)
        if (!row[x + dx]) return false;
    }
    return true;
  };
  const int rowBytes = out.bytesPerRow();
  char* bits = out.bitmap.data();
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      if (!marked[qsizetype(y) * width + x]) continue;
      // The test reads the marks, not the bits being written, so whitening one dot cannot change
      // the verdict on its neighbours.
      if (radius > 0 && interior(x, y)) continue;
      // Dot 10 goes to byte 1 as 0x80 >> 2 = 0x20.
      bits[qsizetype(y) * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
  }
  return out;
}

ESCPOSRasterImage rasterizeThermalLogo(int height, QByteArrayView rgba, int width) {
  return rasterizeThermalBitmap(height, rgba, width, true);
}

// The range must lie inside the image: heightDots takes the row count as given, while mid() stops
// where the bitmap ends.
ESCPOSRasterImage escposRasterRows(const ESCPOSRasterImage& image, int firstRow, int rows) {
  ESCPOSRasterImage band;
  band.widthDots = image.widthDots;
  band.heightDots = rows;
  band.bitmap = image.bitmap.mid(qsizetype(firstRow) * image.bytesPerRow(),
                                 qsizetype(rows) * image.bytesPerRow());
  return band;
}

bool escposRasterRowIsBlank(const ESCPOSRasterImage& image, int row) {
  const int rowBytes = image.bytesPerRow();
  const char* bits = image.bitmap.constData() + qsizetype(row) * rowBytes;
  for (int i = 0; i < rowBytes; ++i)
    if (bits[i] != 0) return false;
  return true;
}

}  // namespace pos
