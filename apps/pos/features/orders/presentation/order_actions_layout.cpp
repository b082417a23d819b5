/*
 * Lays out buttons in a grid whose column count follows from the width. place does the arithmetic
 * for both measuring and positioning, so heightForWidth and setGeometry agree. Hidden items take
 * no cell.
 */
#include "apps/pos/features/orders/presentation/order_actions_layout.h"

#include <QWidget>
#include <algorithm>

namespace pos {

namespace {
constexpr int kGap = 8;
constexpr int kColumnStep = 248;  // a column of 240 and its gap
}  // namespace

OrderActionsLayout::OrderActionsLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves its items to the subclass; the null from takeAt ends the loop.
OrderActionsLayout::~OrderActionsLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// The gap is added because n columns need 248n - 8: a width of 487 gives one column, 488 gives
// two. There are never more columns than buttons.
int OrderActionsLayout::columnsFor(int width, int buttons) {
  if (buttons <= 0) return 0;
  return std::clamp((width + kGap) / kColumnStep, 1, buttons);
}

void OrderActionsLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* OrderActionsLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

QSize OrderActionsLayout::sizeHint() const {
  const int width = 240;
  return {width, heightForWidth(width)};
}

// Width 0 lets the panel shrink the grid below one full column.
QSize OrderActionsLayout::minimumSize() const { return {0, heightForWidth(240)}; }

int OrderActionsLayout::heightForWidth(int width) const { return place({0, 0, width, 0}, false); }

void OrderActionsLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int OrderActionsLayout::place(const QRect& rect, bool apply) const {
  QList<QLayoutItem*> shown;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) shown.append(item);
  const int columns = columnsFor(rect.width(), int(shown.size()));
  if (columns == 0) return 0;
  const int buttonWidth = (rect.width() - kGap * (columns - 1)) / columns;
  int y = rect.y();
  int rowHeight = 0;
  for (int i = 0; i < shown.size(); ++i) {
    const int column = i % columns;
    if (column == 0 && i > 0) {
      y += rowHeight + kGap;
      rowHeight = 0;
    }
    const int height = shown[i]->sizeHint().height();
    // A row is as tall as its tallest button; three of 40 in two columns make 40 + 8 + 40 = 88.
    rowHeight = std::max(rowHeight, height);
    if (apply)
      shown[i]->setGeometry(
          QRect(rect.x() + column * (buttonWidth + kGap), y, buttonWidth, height));
  }
  return y + rowHeight - rect.y();
}

}  // namespace pos
