/*
 * Checks that x, y, width and height are each multiplied by dpi / 96 on their own, cut toward zero
 * and kept within the range of int; at 120 dpi, 10 becomes 12.5 and then 12.
 */
#include "host/windows/window_frame.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

struct ScaleCase {
  unsigned int dpi;
  WindowFrame logical;
  WindowFrame physical;
};

TEST(WindowFrameTest, ScalesOriginAndSizeByDpiTruncatingTowardZero) {
  const WindowFrame main{10, 10, 1280, 720};
  const ScaleCase cases[] = {
      {96, main, {10, 10, 1280, 720}},
      {120, main, {12, 12, 1600, 900}},
      {144, main, {15, 15, 1920, 1080}},
      {192, main, {20, 20, 2560, 1440}},
      // 1.0416…: 10.41 -> 10, 1333.33 -> 1333, 750.0 -> 750
      {100, main, {10, 10, 1333, 750}},
      // Below one to one.
      {72, main, {7, 7, 960, 540}},
      // A monitor left of or above the primary: toward zero, not down.
      {120, {-10, -3, 1, 3}, {-12, -3, 1, 3}},
      {0, main, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaleWindowFrame(c.logical, c.dpi), c.physical) << "dpi " << c.dpi;
  }
}

TEST(WindowFrameTest, AbsurdDpiSaturatesInsteadOfOverflowing) {
  // The factor is about 41666666.67, so y = 10 still fits, while -100 and both sizes leave the int
  // range and stop at its nearest end.
  const WindowFrame scaled = scaleWindowFrame({-100, 10, 1280, 720}, 4'000'000'000u);
  EXPECT_EQ(scaled.x, INT_MIN);
  EXPECT_EQ(scaled.y, 416'666'666);
  EXPECT_EQ(scaled.width, INT_MAX);
  EXPECT_EQ(scaled.height, INT_MAX);
}

}  // namespace
}  // namespace pos
