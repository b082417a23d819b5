/*
 * Lays out equal-width tiles in rows, using one routine both to measure the height for a width and
 * to place the tiles on resize, so the two cannot disagree.
 */
#include "apps/pos/features/cashier/presentation/dialogs/real_split_wrap_flow.h"

#include <QResizeEvent>
#include <algorithm>

namespace pos {
namespace {
constexpr int kSplitFlowGap = 8;
}

SplitWrapFlow::SplitWrapFlow(QList<QWidget*> tiles, int tileWidth, QWidget* parent)
    : QWidget(parent), tiles_(std::move(tiles)), tileWidth_(tileWidth) {
  for (QWidget* tile : tiles_) {
    tile->setParent(this);
    tile->setFixedWidth(tileWidth_);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int SplitWrapFlow::heightForWidth(int width) const { return arrange(width, false); }

// The preferred width fits three tiles and the two gaps between them.
QSize SplitWrapFlow::sizeHint() const {
  const int width = tileWidth_ * 3 + kSplitFlowGap * 2;
  return {width, heightForWidth(width)};
}

QSize SplitWrapFlow::minimumSizeHint() const { return {tileWidth_, 0}; }

void SplitWrapFlow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(event->size().width(), true);
}

int SplitWrapFlow::arrange(int width, bool place) const {
  // One gap is added to the width because the last tile in a row needs none: tiles of 100 in 316
  // give 324 / 108 = 3. A narrower width still gets one per row.
  const int perRow = std::max(1, (width + kSplitFlowGap) / (tileWidth_ + kSplitFlowGap));
  const int count = static_cast<int>(tiles_.size());
  int y = 0;
  for (int start = 0; start < count; start += perRow) {
    const int end = std::min(start + perRow, count);
    int rowHeight = 0;
    for (int i = start; i < end; ++i)
      rowHeight = std::max(rowHeight, tiles_[i]->sizeHint().height());
    if (place)
      for (int i = start; i < end; ++i)
        tiles_[i]->setGeometry((i - start) * (tileWidth_ + kSplitFlowGap), y, tileWidth_,
                               rowHeight);
    y += rowHeight + kSplitFlowGap;
  }
  // Takes off the gap after the last row; with no tiles the result is 0.
  return std::max(0, y - kSplitFlowGap);
}

}  // namespace pos
