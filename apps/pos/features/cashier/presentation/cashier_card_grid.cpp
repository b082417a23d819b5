/*
 * Shows list items as a wrapping grid of fixed-height cards whose width and column count follow
 * the view's width. Each resize recomputes the cell, and a changed cell is announced through
 * cellSizeChanged before the grid size is set.
 */
#include "apps/pos/features/cashier/presentation/cashier_card_grid.h"

#include <QScrollBar>
#include <cmath>

namespace pos {

CashierCardGridView::CashierCardGridView(int maxColumnWidth, int cellHeight, QWidget* parent)
    : QListView(parent), maxColumnWidth_(maxColumnWidth), cellHeight_(cellHeight) {
  setViewMode(QListView::ListMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setSpacing(0);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

void CashierCardGridView::resizeEvent(QResizeEvent* event) {
  // Comes first so that the base class handles the resize with the new grid size in place.
  relayoutCells();
  QListView::resizeEvent(event);
}

void CashierCardGridView::relayoutCells() {
  // The vertical scroll bar's room is always kept, so its coming and going never changes
  // the columns. Each grid cell holds its card 12 from its top left corner.
  const int width =
      std::max(1, this->width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width());
  // Rounding up keeps cards within the maximum width: at width 1000, maximum 200 and padding 12,
  // 1000 / 212 gives 5 columns, each (1000 - 72) / 5 = 185 wide.
  const int columns =
      std::max(1, int(std::ceil(double(width) / double(maxColumnWidth_ + kPadding))));
  const QSize cell(std::max(1, (width - (columns + 1) * kPadding) / columns), cellHeight_);
  if (cell == cell_ && columns == columns_) return;
  cell_ = cell;
  columns_ = columns;
  cellSizeChanged(cell);
  setGridSize(cell + QSize(kPadding, kPadding));
}

}  // namespace pos

#include "moc_cashier_card_grid.cpp"
