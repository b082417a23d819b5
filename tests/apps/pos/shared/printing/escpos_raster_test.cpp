// 1-bit rasters from given RGBA pixels, and unsupported text painted into rasters.
#include <gtest/gtest.h>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/printing/data/escpos_text_rasterizer.h"
#include "apps/pos/shared/printing/data/escpos_thermal_raster.h"

namespace pos::raster_test {
namespace {

// A width x height picture, every pixel (r, g, b, a).
QByteArray pixels(int width, int height, quint8 grey, quint8 alpha = 255) {
  // Red, green and blue are equal, so the luminance is the grey value itself and the thresholds
  // can be tested with exact numbers.
  QByteArray rgba;
  for (int i = 0; i < width * height; ++i) {
    rgba.append(char(grey)).append(char(grey)).append(char(grey)).append(char(alpha));
  }
  return rgba;
}

void setGrey(QByteArray& rgba, int width, int x, int y, quint8 grey) {
  // Pixels are stored row by row with four bytes each: in a picture 30 wide, x 5 and y 1 start at
  // byte 140.
  char* p = rgba.data() + (qsizetype(y) * width + x) * 4;
  p[0] = p[1] = p[2] = char(grey);
  // The pixel also becomes opaque, whatever alpha the picture was filled with.
  p[3] = char(255);
}

// The leftmost dot of a byte is its highest bit, and a set bit is ink. For x = 9 that means the
// second byte of the row and mask 0x40.
bool dot(const ESCPOSRasterImage& image, int x, int y) {
  const auto byte = static_cast<quint8>(image.bitmap[qsizetype(y) * image.bytesPerRow() + x / 8]);
  return byte & (0x80 >> (x % 8));
}

// Counts inside widthDots, so padding bits at the end of a row are left out.
int dots(const ESCPOSRasterImage& image) {
  int count = 0;
  for (int y = 0; y < image.heightDots; ++y)
    for (int x = 0; x < image.widthDots; ++x) count += dot(image, x, y);
  return count;
}

// A 2 x 2 checkerboard of two levels: which level prints.
TEST(ThermalRaster, ThresholdsByOtsuWithinTheInkedArea) {
  struct Case {
    const char* name;
    quint8 first, second, alpha;
    bool firstInk, secondInk;
  } cases[] = {
      {"transparent black is white", 0, 0, 0, false, false},
      {"luminance 250 is paper", 250, 255, 255, false, false},
      {"a threshold at 225 prints", 225, 255, 255, true, false},
      {"a threshold at 226 is lowered to 225", 226, 255, 255, false, false},
      {"two greys: the lower is the threshold", 100, 200, 255, true, false},
      {"a threshold below 80 is raised to 80", 30, 60, 255, true, true},
      {"a threshold above 225 is lowered to 225", 230, 245, 255, false, false},
  };
  // A dot prints when its luminance is at or below the threshold, which is held between 80 and
  // 225. Greys 30 and 60 give 30, raised to 80, so both print; 226 is lowered to 225, so 226
  // itself stays white.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray rgba = pixels(2, 2, c.first, c.alpha);
    // Writing the second level would make those pixels opaque, so the transparent case keeps its
    // uniform picture.
    if (c.alpha == 255) {
      setGrey(rgba, 2, 1, 0, c.second);
      setGrey(rgba, 2, 0, 1, c.second);
    }
    const ESCPOSRasterImage image = rasterizeThermalBitmap(2, rgba, 2);
    EXPECT_EQ(image.widthDots, 2);
    EXPECT_EQ(image.heightDots, 2);
    // Two dots still take a whole byte per row, hence two bytes for two rows.
    EXPECT_EQ(image.bitmap.size(), 2);
    EXPECT_EQ(dot(image, 0, 0), c.firstInk);
    EXPECT_EQ(dot(image, 1, 1), c.firstInk);
    EXPECT_EQ(dot(image, 1, 0), c.secondInk);
  }
}

TEST(ThermalRaster, DenseLogosPrintAsOutlinesAndThinStrokesWhole) {
  // The square covers 5 to 24 in both directions, 20 by 20 dots. Hollowing leaves three dots on
  // each side, so the empty middle runs from 8 to 21: column 7 is the last of the left side and
  // column 22 the first of the right.
  QByteArray square = pixels(30, 30, 255);
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 25; ++x) setGrey(square, 30, x, y, 0);
  EXPECT_EQ(dots(rasterizeThermalBitmap(30, square, 30)), 400);
  const ESCPOSRasterImage frame = rasterizeThermalLogo(30, square, 30);
  EXPECT_EQ(dots(frame), 400 - 14 * 14);  // a frame three dots wide
  EXPECT_TRUE(dot(frame, 5, 5));
  EXPECT_TRUE(dot(frame, 7, 15));
  EXPECT_FALSE(dot(frame, 8, 8));
  EXPECT_TRUE(dot(frame, 22, 15));

  // A stroke one dot thick has no interior to clear, so its 20 dots must all remain.
  QByteArray line = pixels(30, 30, 255);
  for (int x = 5; x < 25; ++x) setGrey(line, 30, x, 12, 0);
  EXPECT_EQ(dots(rasterizeThermalLogo(30, line, 30)), 20);
}

TEST(ThermalRaster, PacksRowsMostSignificantBitFirst) {
  // Nine dots need two bytes per row. The dot at x = 8 is the top bit of the second byte, giving
  // 00 80, and the one at x = 0 in the next row gives 80 00.
  QByteArray rgba = pixels(9, 2, 255);
  setGrey(rgba, 9, 8, 0, 0);
  setGrey(rgba, 9, 0, 1, 0);
  const ESCPOSRasterImage image = rasterizeThermalBitmap(2, rgba, 9);
  EXPECT_EQ(image.bytesPerRow(), 2);
  EXPECT_EQ(image.bitmap, QByteArray::fromHex("0080 8000"));
}

TEST(ThermalRaster, RefusesABitmapThatDoesNotMatchItsSize) {
  // The values are height, width and byte count. The last entry has 15 bytes where a 2 x 2 picture
  // needs 16.
  for (const auto& [height, width, bytes] :
       {std::tuple{0, 4, 16}, std::tuple{4, 0, 16}, std::tuple{2, 2, 15}}) {
    try {
      rasterizeThermalBitmap(height, pixels(1, 1, 0).repeated(4).left(bytes), width);
      ADD_FAILURE() << "no failure for " << width << "x" << height;
    } catch (const PosArgumentError& e) {
      EXPECT_EQ(e.message(), "Invalid thermal logo bitmap");
    }
  }
}

ESCPOSDocumentBlock textBlock(const QString& text) {
  ESCPOSDocumentBlock block;
  block.type = QStringLiteral("text");
  block.text = text;
  return block;
}

// The widths of the inked column runs of a raster, left to right (runs closer than six
// blank columns are one: the letters of a word).
QList<int> inkRuns(const ESCPOSRasterImage& image) {
  QList<int> runs;
  // A start of -1 means that no run is open. The far negative lastInk makes the first inked column
  // open one, even at x = 0.
  int start = -1;
  int lastInk = -100;
  for (int x = 0; x < image.widthDots; ++x) {
    bool ink = false;
    for (int y = 0; y < image.heightDots && !ink; ++y) ink = dot(image, x, y);
    if (!ink) continue;
    if (x - lastInk > 6) {
      if (start >= 0) runs.append(lastInk - start + 1);
      start = x;
    }
    lastInk = x;
  }
  // The last run has no later ink to close it, so it is added here; a blank raster gives an empty
  // list.
  if (start >= 0) runs.append(lastInk - start + 1);
  return runs;
}

// One Hebrew letter is enough to turn the direction of the whole block. The widths of the two
// inked runs show the order without relying on particular glyph shapes. The paper widths 80 and 58
// give rasters of 576 and 384 dots.
TEST(TextRaster, ATextWithAHebrewLetterIsLaidOutRightToLeft) {
  const QList<ESCPOSRasterImage> latin =
      rasterizeESCPOSTextBlock(textBlock(QStringLiteral("WWWWWW x")), 80);
  ASSERT_EQ(latin.size(), 1);
  EXPECT_EQ(latin[0].widthDots, 576);
  const QList<int> ltr = inkRuns(latin[0]);
  ASSERT_EQ(ltr.size(), 2);
  EXPECT_GT(ltr.first(), ltr.last());  // the long word first
  const QList<ESCPOSRasterImage> mixed =
      rasterizeESCPOSTextBlock(textBlock(QStringLiteral("WWWWWW \u05E9")), 58);
  ASSERT_EQ(mixed.size(), 1);
  EXPECT_EQ(mixed[0].widthDots, 384);
  const QList<int> rtl = inkRuns(mixed[0]);
  ASSERT_EQ(rtl.size(), 2);
  EXPECT_LT(rtl.first(), rtl.last());  // the Hebrew letter on the left, the word after it
}

TEST(TextRaster, ATallBlockPrintsAsBandsCutBetweenLinesAndPastTenFails) {
  // The trailing space separates the repetitions, so the long text can wrap between words.
  const QString words = QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 ");
  const QList<ESCPOSRasterImage> bands =
      rasterizeESCPOSTextBlock(textBlock(words.repeated(600)), 80);
  // Without a second band the check of the cut below would never run.
  ASSERT_GE(bands.size(), 2);
  ASSERT_LE(bands.size(), kPosTextRasterMaxBands);
  for (qsizetype i = 0; i < bands.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(bands[i].heightDots, kPosTextRasterMaxRows);
    EXPECT_EQ(bands[i].bitmap.size(), qsizetype(bands[i].bytesPerRow()) * bands[i].heightDots);
    EXPECT_GT(dots(bands[i]), 0);
    // A blank last row shows that the cut did not go through a line of text. The final band is
    // exempt, as nothing is cut after it.
    if (i + 1 < bands.size()) {
      EXPECT_TRUE(escposRasterRowIsBlank(bands[i], bands[i].heightDots - 1));
    }
  }
  try {
    rasterizeESCPOSTextBlock(textBlock(words.repeated(6000)), 80);
    ADD_FAILURE() << "a text past ten rasters was painted";
  } catch (const PosStateError& e) {
    EXPECT_EQ(e.message(), "Unsupported receipt text is too tall to print.");
  }
}

TEST(TextRaster, ABlockWithNothingToPaintFails) {
  // The text block fails too because its text is left empty. The message carries the block type,
  // so each type is checked against its own wording.
  for (const char* type : {"separator", "qr", "text"}) {
    ESCPOSDocumentBlock block;
    block.type = QString::fromLatin1(type);
    try {
      rasterizeESCPOSTextBlock(block, 80);
      ADD_FAILURE() << type;
    } catch (const PosStateError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Unable to render unsupported receipt text for %1.")
                                 .arg(QLatin1String(type)));
    }
  }
}

}  // namespace
}  // namespace pos::raster_test
