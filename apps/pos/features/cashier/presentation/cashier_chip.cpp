/*
 * Draws one pill-shaped choice chip and arranges a row of them in a bar that the wheel moves
 * sideways. The bar compares new labels and selection with the ones it holds and, on a difference,
 * rebuilds its chips from scratch. A click runs the callback the chip was built with, and the
 * caller reports a new selection back through setChips.
 */
#include "apps/pos/features/cashier/presentation/cashier_chip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

CashierChip::CashierChip(const QString& text, bool selected, QWidget* parent)
    : QAbstractButton(parent), selected_(selected) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFont(posFont(14, selected ? QFont::Bold : QFont::Medium));
  setAccessibleName(text);
}

void CashierChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setFont(posFont(14, selected ? QFont::Bold : QFont::Medium));
  // Bold text is wider than medium, so the size hint changes with the selection and the layout has
  // to ask for it again.
  updateGeometry();
  update();
}

// Text 50 wide gives 50 + 28 + 6 = 84; text over 206 reaches the cap of 240 and may be elided when
// painted.
QSize CashierChip::sizeHint() const {
  // A little slack: the painter may measure the text a pixel or two wider.
  const int width = QFontMetrics(font()).horizontalAdvance(text()) + 28 + 6;
  return QSize(std::min(width, 240), 34);
}

void CashierChip::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-wide outline on pixel centres, so it stays sharp and inside
  // the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor::fromRgba(selected_ ? skin.primary : skin.border), 1));
  p.setBrush(selected_ ? QColor::fromRgba(skin.canvas) : QColor(Qt::white));
  p.drawRoundedRect(box, 17, 17);
  p.setPen(QColor::fromRgba(selected_ ? skin.primary : skin.ink));
  p.setFont(font());
  p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter,
             p.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 24));
}

CashierChipBar::CashierChipBar(const char* objectName, QWidget* parent)
    : QWidget(parent),
      scroll_(new QScrollArea(this)),
      row_(new QWidget),
      layout_(new QHBoxLayout(row_)) {
  setObjectName(objectName);
  setFixedHeight(48);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  row_->setAutoFillBackground(false);
  scroll_->setWidget(row_);
  layout_->setContentsMargins(12, 7, 12, 7);
  layout_->setSpacing(8);
  // Wheel events arrive at the viewport, not at the bar, so the filter has to sit there.
  scroll_->viewport()->installEventFilter(this);
}

void CashierChipBar::setChips(const QStringList& labels, int selectedIndex,
                              std::function<void(int)> chosen) {
  // An unchanged call keeps the existing chips, together with the callback they were given
  // earlier.
  if (labels == labels_ && selectedIndex == selected_) return;
  labels_ = labels;
  selected_ = selectedIndex;
  // A chip may be the sender of the tap that led here: it goes on the next turn.
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      // Detaching at once keeps chips() from listing the old chips while they wait for deletion.
      old->setParent(nullptr);
      old->deleteLater();
    }
    // Deleting a layout item leaves its widget alone; the trailing stretch is an item without a
    // widget.
    delete item;
  }
  for (int i = 0; i < labels.size(); ++i) {
    auto* chip = new CashierChip(labels[i], i == selectedIndex, row_);
    connect(chip, &QAbstractButton::clicked, this, [chosen, i] {
      if (chosen) chosen(i);
    });
    layout_->addWidget(chip);
  }
  // The stretch takes the spare width, so a few chips stay at the left.
  layout_->addStretch(1);
}

QList<CashierChip*> CashierChipBar::chips() const {
  return row_->findChildren<CashierChip*>(Qt::FindDirectChildrenOnly);
}

void CashierChipBar::paintEvent(QPaintEvent*) {}

bool CashierChipBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // A sideways delta wins; a plain wheel falls back to the vertical one. A delta of -120 at
    // value 0 moves the row to 120, and the scroll bar clamps the value to its range.
    const int delta =
        wheel->angleDelta().x() != 0 ? wheel->angleDelta().x() : wheel->angleDelta().y();
    QScrollBar* bar = scroll_->horizontalScrollBar();
    bar->setValue(bar->value() - delta);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pos

#include "moc_cashier_chip.cpp"
