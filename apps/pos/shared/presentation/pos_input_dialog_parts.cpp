/*
 * Provides input dialogs with a title row beside an icon tile, and a framed field that shows a
 * value with a floating label. The header paints its tile in a margin the row layout keeps clear,
 * and added buttons go to the end of that row. The value display keeps the text it was last given
 * and wraps it anew at each repaint, so the lines follow the current width and font. Both take
 * their colours from the skin when painting.
 */
#include "apps/pos/shared/presentation/pos_input_dialog_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

PosInputDialogHeader::PosInputDialogHeader(PosIcon icon, const QString& title, QWidget* parent)
    : QWidget(parent), icon_(icon), row_(new QHBoxLayout(this)) {
  // Keeps the 38 wide tile and a 12 gap free of child widgets.
  row_->setContentsMargins(38 + 12, 0, 0, 0);
  row_->setSpacing(4);
  auto* label = new PosElidedLabel(title, this);
  label->setObjectName("pos-input-dialog-title");
  label->setFont(posFont(20, 900));
  label->setColor(QColor(0xFF182436));
  row_->addWidget(label, 1);
  setMinimumHeight(40);
}

// Buttons stand in the order they are added, so one added after the close button comes after it.
void PosInputDialogHeader::addButton(PosButton* button) { row_->addWidget(button); }

PosButton* PosInputDialogHeader::addCloseButton(const QString& objectName, const QString& toolTip) {
  auto* close = new PosButton(PosButton::Look::headerIcon, {}, this);
  close->setObjectName(objectName);
  close->setPosIcon(PosIcon::close);
  close->setToolTip(toolTip);
  addButton(close);
  return close;
}

void PosInputDialogHeader::setTitle(const QString& title) {
  // The label is found by its object name, so that name must stay the same as the one set in the
  // constructor.
  if (auto* label = findChild<PosElidedLabel*>("pos-input-dialog-title")) label->setText(title);
}

void PosInputDialogHeader::setIcon(PosIcon icon) {
  icon_ = icon;
  update();
}

void PosInputDialogHeader::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(0, (height() - 38) / 2.0, 38, 38);
  p.setPen(Qt::NoPen);
  p.setBrush(posWithOpacity(skin.primary, 0.10));
  p.drawRoundedRect(tile, 8, 8);
  // 8 in on each side leaves a 22 wide icon in the 38 wide tile.
  paintPosIcon(p, icon_, tile.adjusted(8, 8, -8, -8), QColor::fromRgba(skin.primary));
}

PosValueDisplay::PosValueDisplay(const QString& label, QWidget* parent)
    : QWidget(parent), label_(label), valueFont_(posFont(18, 800)) {
  // In a right-to-left interface AlignLeft would be mirrored, while the offsets computed in
  // paintEvent count from the left.
  setLayoutDirection(Qt::LeftToRight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PosValueDisplay::setValue(const QString& shown, const QString& suffix) {
  value_ = shown;
  suffix_ = suffix;
  setAccessibleName(label_);
  update();
}

void PosValueDisplay::setValueFont(const QFont& font, int maxLines) {
  valueFont_ = font;
  // At least one line, or the painting loop would produce no text and the hint no room for it.
  maxLines_ = qMax(1, maxLines);
  updateGeometry();
}

QSize PosValueDisplay::sizeHint() const {
  const int line = QFontMetrics(valueFont_).lineSpacing();
  // A line spacing of 22 and two lines give 24 + 44 + 4 = 72.
  return {300, 24 + line * maxLines_ + 4};
}

void PosValueDisplay::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor primary = QColor::fromRgba(skin.primary);
  const QFont labelFont = posFont(12, 600);
  const int labelHalf = QFontMetrics(labelFont).height() / 2;
  // The frame starts half a label height down, so its top outline runs through the middle of the
  // floating label.
  const QRectF box = QRectF(rect()).adjusted(1, labelHalf, -1, -1);
  p.setPen(QPen(primary, 2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(box, 6, 6);

  int left = 14;
  if (hasLeading_) {
    paintPosIcon(p, leading_, QRectF(12, box.center().y() - 11, 22, 22), QColor(0xFF64748B));
    left = 44;
  }
  QFontMetrics suffixMetrics(posFont(13, 700));
  const int suffixWidth = suffix_.isEmpty() ? 0 : suffixMetrics.horizontalAdvance(suffix_) + 14;
  // At width 300 with a leading icon and a 30 wide suffix, 300 - 44 - 44 - 12 leaves 200 for the
  // value.
  const QRectF valueBox(left, box.top() + 8, width() - left - suffixWidth - 12, box.height() - 14);
  const bool empty = value_.isEmpty();
  // The label floats when a value or a hint fills the field; with neither it is drawn inside as
  // the placeholder.
  if (!empty || !hint_.isEmpty()) {
    // Floating label on the outline.
    p.setFont(labelFont);
    const int w = QFontMetrics(labelFont).horizontalAdvance(label_) + 8;
    const QRectF labelBox(10, 0, qMin<qreal>(w, width() - 20), labelHalf * 2);
    // Erases the outline behind the label, which would otherwise be struck through.
    p.fillRect(labelBox, Qt::white);
    p.setPen(primary);
    p.drawText(labelBox, Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetrics(labelFont).elidedText(label_, Qt::ElideRight,
                                                  static_cast<int>(labelBox.width())));
  }
  if (empty) {
    p.setFont(posFont(16, 600));
    p.setPen(empty && hint_.isEmpty() ? primary : QColor(0xFF94A3B8));
    p.drawText(valueBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               hint_.isEmpty() ? label_ : hint_);
  } else {
    // Value on at most maxLines_ lines, the last one cut with an ellipsis.
    p.setFont(valueFont_);
    p.setPen(QColor(0xFF182436));
    const QFontMetrics fm(valueFont_);
    QTextLayout layout(value_, valueFont_);
    QTextOption option(Qt::AlignLeft);
    // A long code without spaces still breaks, anywhere if no word boundary fits.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    // Stops at the line limit or when the text runs out; consumed then tells how many characters
    // found a place.
    while (lines.size() < maxLines_) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(valueBox.width());
      lines << value_.mid(line.textStart(), line.textLength());
      consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (consumed < value_.size() && !lines.isEmpty()) {
      // The last line alone fits, so eliding it would add no ellipsis. With the rest appended it
      // is too wide: if 10 of 14 characters fit, all 14 are passed and cut.
      lines.last() = fm.elidedText(lines.last() + value_.mid(consumed), Qt::ElideRight,
                                   static_cast<int>(valueBox.width()));
    }
    // Centres the lines as one block: two lines of 22 around a centre of 40 start at 18.
    const qreal top = valueBox.center().y() - lines.size() * fm.lineSpacing() / 2.0;
    for (int i = 0; i < lines.size(); ++i) {
      const QRectF lineBox(valueBox.left(), top + i * fm.lineSpacing(), valueBox.width(),
                           fm.lineSpacing());
      // Drawn before the text and only as wide as the line's own characters, so the highlight lies
      // behind them.
      if (selected_)
        p.fillRect(
            QRectF(lineBox.topLeft(), QSizeF(fm.horizontalAdvance(lines[i]), lineBox.height())),
            posWithOpacity(skin.primary, 0.22));
      p.drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
    }
  }
  if (!suffix_.isEmpty()) {
    p.setFont(posFont(13, 700));
    p.setPen(QColor(0xFF64748B));
    // Ends 8 from the right edge, within the width the value box left free.
    p.drawText(QRectF(width() - suffixWidth - 8, box.top(), suffixWidth, box.height()),
               Qt::AlignRight | Qt::AlignVCenter, suffix_);
  }
}

}  // namespace pos

#include "moc_pos_input_dialog_parts.cpp"
