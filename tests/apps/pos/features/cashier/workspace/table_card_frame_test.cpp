#include "apps/pos/features/cashier/presentation/table_card_frame.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "apps/pos/features/cashier/presentation/table_status_rules.h"

namespace pos {
namespace {

// A card's frame at rest, selected and through its pulse, drawn from the cached slices and as
// shapes on the same background, must look the same: the layers composed on their own first
// differ by rounding (a level or two of a channel), a slice boundary in the wrong place by far
// more, as a seam or a cut corner.
struct FrameCase {
  const char* name;
  QSize card;
  QPoint translation;
  TableStatusTone tone;
  bool selected;
  qreal pulse;
};

TableCardFrame frameOf(const FrameCase& c) {
  const TableStatusVisual visual = tableStatusVisualOf(c.tone);
  const QColor selectedColour(0x1D, 0x4E, 0xD8);
  TableCardFrame frame;
  frame.tint = visual.tint;
  frame.accent = visual.accent;
  frame.border = c.selected ? selectedColour : visual.border;
  frame.borderWidth = c.selected ? 2.6 : 1.6 + 1.2 * c.pulse;
  frame.shadow = c.selected ? selectedColour : visual.accent;
  frame.shadowOpacity = c.selected ? 0.22 : 0.12 + 0.18 * c.pulse;
  frame.blur = c.selected ? 14 : 8 + 9 * c.pulse;
  frame.spread = 1.5 * c.pulse;
  return frame;
}

QImage drawn(const FrameCase& c, bool shapes) {
  QImage image(c.card + QSize(60, 70), QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0xF2, 0xF4, 0xF7));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(c.translation);
  const QRect card(QPoint(30, 30) - c.translation, c.card);
  if (shapes)
    paintTableCardFrameShapes(painter, QRectF(card), frameOf(c));
  else
    paintTableCardFrame(painter, card, frameOf(c));
  return image;
}

int largestChannelDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return largest;
}

TEST(TableCardFrame, CachedSlicesLookTheSameAsTheShapes) {
  const FrameCase cases[] = {
      {"free table at rest", {260, 192}, {}, TableStatusTone::available, false, 0.0},
      {"selected", {260, 192}, {}, TableStatusTone::available, true, 0.0},
      {"pulse rising", {214, 180}, {}, TableStatusTone::awaitingAcceptance, false, 0.5},
      {"pulse at its peak", {260, 192}, {}, TableStatusTone::awaitingAcceptance, false, 1.0},
      {"painter moved by whole pixels", {180, 120}, {7, -3}, TableStatusTone::inUse, false, 0.25},
      {"smallest card the slices draw", {33, 33}, {}, TableStatusTone::available, false, 1.0},
      {"too small for the slices", {20, 40}, {}, TableStatusTone::available, false, 0.0},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(largestChannelDifference(drawn(c, false), drawn(c, true)), 2);
  }
}

}  // namespace
}  // namespace pos
