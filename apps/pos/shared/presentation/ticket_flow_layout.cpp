/*
 * Breaks visible items into rows and places them, with both the measuring and the placing done by
 * one private routine. The height query runs it without touching any item, and setting the
 * geometry runs it again to move them, so the reported height and the real rows follow the same
 * breaking rule. The layout owns its items until they are taken out.
 */
#include "apps/pos/shared/presentation/ticket_flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace pos {

TicketFlowLayout::TicketFlowLayout(QWidget* parent, int spacing)
    : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves its items to the subclass. The loop ends because takeAt(0) gives null once the
// list is empty.
TicketFlowLayout::~TicketFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TicketFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* TicketFlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

QSize TicketFlowLayout::minimumSize() const {
  QSize size;
  // The largest single item counts, not the sum, so the layout may shrink until each row holds one
  // item.
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size.grownBy(contentsMargins());
}

int TicketFlowLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return arrange(QRect(0, 0, width - m.left() - m.right(), 0), false) + m.top() + m.bottom();
}

QSize TicketFlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    width += item->sizeHint().width() + (width > 0 ? spacing_ : 0);
    height = std::max(height, item->sizeHint().height());
  }
  return QSize(width, height).grownBy(contentsMargins());
}

void TicketFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect.marginsRemoved(contentsMargins()), true);
}

// With spacing 6 and width 100, items 40, 50 and 30 wide break after the second: 46 + 50 = 96
// fits, 102 + 30 does not.
int TicketFlowLayout::arrange(const QRect& rect, bool apply) const {
  const int width = std::max(1, rect.width());
  // Rows first, so each row can be centred on its tallest item.
  struct Placed {
    QLayoutItem* item;
    QSize size;
  };
  QList<QList<Placed>> rows(1);
  int x = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    QSize size = item->sizeHint();
    size.setWidth(std::min(size.width(), width));
    // Asked after the width is capped, since a narrowed item may need more height.
    if (item->hasHeightForWidth()) size.setHeight(item->heightForWidth(size.width()));
    // An item at the start of a row never breaks, however wide, so no empty row appears.
    if (x > 0 && x + size.width() > width) {
      rows.append(QList<Placed>());
      x = 0;
    }
    rows.last().append({item, size});
    x += size.width() + spacing_;
  }
  int y = rect.y();
  for (const QList<Placed>& row : rows) {
    if (row.isEmpty()) continue;
    int rowHeight = 0;
    for (const Placed& placed : row) rowHeight = std::max(rowHeight, placed.size.height());
    int left = rect.x();
    for (const Placed& placed : row) {
      if (apply) {
        const int top = y + (rowHeight - placed.size.height()) / 2;
        placed.item->setGeometry(QRect(QPoint(left, top), placed.size));
      }
      left += placed.size.width() + spacing_;
    }
    y += rowHeight + spacing_;
  }
  // Drops the gap added after the last row; with nothing visible that would be negative, hence the
  // floor at 0.
  return std::max(0, y - rect.y() - spacing_);
}

}  // namespace pos
