/*
 * Wraps items into rows within the width given. One routine, place(), serves both measuring and
 * positioning, so the height reported for a width matches the rows later laid out in it.
 */
#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"

#include <QWidget>

namespace pos {

CashierFlowLayout::CashierFlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

CashierFlowLayout::~CashierFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void CashierFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* CashierFlowLayout::takeAt(int index) {
  // A null result past the end is what stops loops that take item 0 until none is left, as the
  // destructor does.
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

QSize CashierFlowLayout::sizeHint() const { return minimumSize(); }

// Rows can wrap down to one item each, so the minimum is the widest and the tallest single item
// plus margins.
QSize CashierFlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void CashierFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int CashierFlowLayout::place(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  for (QLayoutItem* item : items_) {
    // Hidden widgets take neither room nor spacing.
    if (item->isEmpty()) continue;
    QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
    // Asked after the width was cut to the row, since wrapped text grows taller when narrowed.
    if (item->hasHeightForWidth()) hint.setHeight(item->heightForWidth(hint.width()));
    // QRect::right() is one less than the edge, hence the + 1: in a 100-wide area an item 40 wide
    // at x 58 ends at 98 and fits.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + vertical_;
      rowHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + horizontal_;
    rowHeight = std::max(rowHeight, hint.height());
  }
  const QMargins m = contentsMargins();
  return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace pos
