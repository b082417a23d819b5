// A window's position and size, and their scaling from logical to physical
// pixels. No Win32 types, so the arithmetic is checked on every platform.
#pragma once

#include <climits>

namespace pos {

struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

inline constexpr unsigned int kLogicalDpi = 96;

// One logical length at `scale`, truncated toward zero; clamped first so an
// absurd DPI cannot overflow the conversion.
constexpr int scaleLogicalPixels(int value, double scale) {
  const double scaled = value * scale;
  if (scaled >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (scaled <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(scaled);
}

// The frame in physical pixels on a monitor of `dpi` (96 is one to one).
constexpr WindowFrame scaleWindowFrame(const WindowFrame& logical, unsigned int dpi) {
  const double scale = static_cast<double>(dpi) / kLogicalDpi;
  return {scaleLogicalPixels(logical.x, scale), scaleLogicalPixels(logical.y, scale),
          scaleLogicalPixels(logical.width, scale), scaleLogicalPixels(logical.height, scale)};
}

}  // namespace pos
