/*
 * Builds the parts from two helpers, one making a coloured label that elides, the other painting a
 * rounded, outlined background. Framed parts leave their text to child labels and paint only what
 * lies around them, while the mode pill paints its icon and text itself. Texts and states are
 * given at construction, and callbacks decide whether the pill and the quick choice are enabled.
 * The decision layout positions its widgets by hand: one routine both measures and places them, so
 * the height it asks for matches the arrangement it makes.
 */
#include "apps/pos/shared/presentation/pos_dialog_panel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

PosElidedLabel* label(const QString& text, const QFont& font, const QColor& colour,
                      QWidget* parent) {
  auto* l = new PosElidedLabel(text, parent);
  l->setFont(font);
  l->setColor(colour);
  return l;
}

// Opens its own painter on the widget, so call it only from that widget's paintEvent and while no
// other painter is active on it.
void paintBox(QWidget* w, const QColor& fill, const QColor& outline) {
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(outline, 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace

PosDialogPanel::PosDialogPanel(const QString& title, const QString& subtitle, QWidget* child,
                               QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 14);
  column->setSpacing(0);
  column->addWidget(label(title, posFont(16, 900), QColor(0xFF0F172A), this));
  column->addSpacing(2);
  column->addWidget(label(subtitle, posFont(12), QColor(0xFF64748B), this));
  column->addSpacing(12);
  // The stretch gives the child all height left under the titles; without a child the panel holds
  // just the two titles.
  if (child) column->addWidget(child, 1);
}

void PosDialogPanel::paintEvent(QPaintEvent*) { paintBox(this, Qt::white, QColor(0xFFE5E7EF)); }

PosDialogTotalRow::PosDialogTotalRow(const QString& labelText, const QString& value,
                                     bool emphasized, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(8);
  // Only the caption has a stretch, so spare width goes to it and the value stays at the right
  // edge.
  row->addWidget(label(labelText, posFont(13), QColor(0xFF64748B), this), 1);
  value_ = label(value, emphasized ? posFont(17, 900) : posFont(14, 800),
                 emphasized ? QColor(0xFFD92D20) : QColor(0xFF0F172A), this);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(value_);
}

// Laid out like PosDialogTotalRow, but in one fixed style and without keeping the value label for
// later access.
DialogCheckoutRow::DialogCheckoutRow(const QString& labelText, const QString& value,
                                     QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(8);
  row->addWidget(label(labelText, posFont(13), QColor(0xFF616161), this), 1);
  auto* v = label(value, posFont(13, 800), QColor(0xFF182436), this);
  v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  v->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(v);
}

DialogModePill::DialogModePill(const QString& labelText, PosIcon icon, bool selected,
                               std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), selected_(selected) {
  setText(labelText);
  setFont(posFont(13, 800));
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(36);
  setEnabled(static_cast<bool>(onTap));
  // Calling an empty std::function throws, so without a callback nothing is connected. The lambda
  // also drops the checked flag that clicked carries.
  if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
}

QSize DialogModePill::sizeHint() const {
  // Left inset 12, icon 17, gap 6, text and right inset 14: a 50 wide label gives 99.
  return {12 + 17 + 6 + fontMetrics().horizontalAdvance(text()) + 14, 36};
}

void DialogModePill::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QColor fill, outline, icon, ink;
  // Selected is tested before enabled, so a pill without a callback can still mark the current
  // mode.
  if (selected_) {
    fill = outline = QColor::fromRgba(skin.primary);
    icon = ink = Qt::white;
  } else if (isEnabled()) {
    fill = Qt::white;
    outline = QColor::fromRgba(skin.border);
    icon = QColor::fromRgba(skin.primaryDeep);
    ink = QColor::fromRgba(skin.ink);
  } else {
    fill = QColor(0xFFF5F5F5);
    outline = QColor(0xFFE0E0E0);
    icon = QColor(0xFFBDBDBD);
    ink = QColor(0xFF9E9E9E);
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(outline, 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  paintPosIcon(p, icon_, QRectF(12, (height() - 17) / 2.0, 17, 17), icon);
  p.setPen(ink);
  // The right inset is 12 here against 14 in the hint. At the hinted 99 the box is 52 wide for a
  // 50 wide label, so rounding does not cut the text.
  const QRect textBox(12 + 17 + 6, 0, width() - 12 - 17 - 6 - 12, height());
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
}

DialogQuickChoice::DialogQuickChoice(const QString& labelText, std::function<void()> onPressed,
                                     QWidget* parent)
    : PosButton(Look::quickChoice, labelText, parent) {
  // Without a callback the choice stays visible but disabled, and PosButton paints its text grey.
  setEnabled(static_cast<bool>(onPressed));
  if (onPressed) connect(this, &QAbstractButton::clicked, this, [onPressed] { onPressed(); });
}

DialogPreviewAmountCard::DialogPreviewAmountCard(const QString& labelText, const QString& amount,
                                                 const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(5);
  auto* l = label(labelText, posFont(13, 800), QColor(0xFF64748B), this);
  l->setAlignment(Qt::AlignCenter);
  column->addWidget(l);
  auto* a = label(amount, posFont(28, 900), color, this);
  // Each card uses this same name, so with several cards in one dialog a lookup has to start from
  // the card itself.
  a->setObjectName("dialog-preview-amount");
  a->setAlignment(Qt::AlignCenter);
  column->addWidget(a);
}

void DialogPreviewAmountCard::paintEvent(QPaintEvent*) {
  QColor fill = color_, outline = color_;
  // Scales the colour's own alpha instead of replacing it: an opaque colour gives 0.08 and 0.24, a
  // half transparent one 0.04 and 0.12.
  fill.setAlphaF(color_.alphaF() * 0.08f);
  outline.setAlphaF(color_.alphaF() * 0.24f);
  paintBox(this, fill, outline);
}

DialogSplitBillCard::DialogSplitBillCard(const QString& title, const QString& subtitle,
                                         const QString& amount, bool highlighted, QWidget* parent)
    : QWidget(parent), highlighted_(highlighted) {
  auto* row = new QHBoxLayout(this);
  // Leaves 46 free on the left for the icon painted at 14, 22 wide, with a gap of 10.
  row->setContentsMargins(14 + 22 + 10, 10, 14, 10);
  row->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(title, posFont(14, 800), QColor(0xFF182436), this));
  texts->addWidget(label(subtitle, posFont(12), QColor(0xFF64748B), this));
  row->addLayout(texts, 1);
  auto* a =
      label(amount, posFont(15, 900), highlighted ? QColor(0xFFD92D20) : QColor(0xFF0F172A), this);
  a->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  a->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(a);
}

void DialogSplitBillCard::paintEvent(QPaintEvent*) {
  paintBox(this, highlighted_ ? QColor(0xFFFFF4EF) : QColor(Qt::white),
           highlighted_ ? QColor(0xFFD92D20) : QColor(0xFFE5E7EF));
  // paintBox has ended its painter by now, so a second one may open; the icon goes on top of the
  // fill.
  QPainter p(this);
  paintPosIcon(p, highlighted_ ? PosIcon::receiptFilled : PosIcon::receipt,
               QRectF(14, (height() - 22) / 2.0, 22, 22),
               highlighted_ ? QColor(0xFFD92D20) : QColor(0xFF64748B));
}

PosDecisionActionLayout::PosDecisionActionLayout(QWidget* leading, QWidget* secondary,
                                                 QWidget* negative, QWidget* positive,
                                                 double breakpoint, int spacing, QWidget* parent)
    : QWidget(parent),
      leading_(leading),
      secondary_(secondary),
      negative_(negative),
      positive_(positive),
      breakpoint_(breakpoint),
      spacing_(spacing) {
  // As children they are deleted with this widget and placed in its coordinates. Empty slots are
  // allowed. The pointers are read again on each resize, so a given widget must live as long as
  // the layout.
  for (QWidget* w : {leading_, secondary_, negative_, positive_}) {
    if (w) w->setParent(this);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Returns the height needed at this width. With apply false it only measures and moves nothing.
int PosDecisionActionLayout::place(int width, bool apply) {
  auto hint = [](QWidget* w) { return w ? w->sizeHint() : QSize(); };
  if (isWideAt(width, breakpoint_)) {
    int x = width, rowHeight = 0;
    // Empty slots are dropped first, so a missing button leaves no double gap.
    QList<QWidget*> items;
    for (QWidget* w : {leading_, secondary_, negative_, positive_}) {
      if (w) items << w;
    }
    for (QWidget* w : items) rowHeight = qMax(rowHeight, hint(w).height());
    // Runs from the right edge, so spare width collects on the left. At width 800 with gap 8, a
    // 120 wide positive button sits at 680 and a 100 wide negative one at 572. The breakpoint has
    // to cover the hinted widths and gaps for the row to fit.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
      const QSize s = hint(items[i]);
      x -= s.width();
      // Centred within the row, not within the widget, whose spare height stays below.
      if (apply) items[i]->setGeometry(x, (rowHeight - s.height()) / 2, s.width(), s.height());
      x -= spacing_;
    }
    return rowHeight;
  }
  int y = 0;
  if (leading_) {
    const QSize s = hint(leading_);
    // The leading widget keeps its own width unless the layout is narrower.
    if (apply) leading_->setGeometry(0, y, qMin(s.width(), width), s.height());
    y += s.height() + spacing_;
  }
  if (secondary_) {
    const int h = hint(secondary_).height();
    if (apply) secondary_->setGeometry(0, y, width, h);
    y += h + spacing_;
  }
  // A missing button yields an invalid size with height -1, so the one present decides the height.
  const int pairHeight = qMax(hint(negative_).height(), hint(positive_).height());
  // Width 401 with gap 8 gives halves of 196, and the positive one starts at 205: the odd pixel
  // goes into the gap and both outer edges stay flush. A single button still takes only its own
  // half.
  const int half = (width - spacing_) / 2;
  if (apply) {
    if (negative_) negative_->setGeometry(0, y, half, pairHeight);
    if (positive_) positive_->setGeometry(width - half, y, half, pairHeight);
  }
  return y + pairHeight;
}

int PosDecisionActionLayout::heightForWidth(int width) const {
  // The cast is sound because place() with apply false changes no member or child.
  return const_cast<PosDecisionActionLayout*>(this)->place(width, false);
}

QSize PosDecisionActionLayout::sizeHint() const {
  // Measured at the breakpoint itself, so with a whole number the hint describes the single wide
  // row.
  return {static_cast<int>(breakpoint_), heightForWidth(static_cast<int>(breakpoint_))};
}

// Geometry is assigned only on a resize; a child whose hint changes later moves at the next one.
void PosDecisionActionLayout::resizeEvent(QResizeEvent*) { place(width(), true); }

}  // namespace pos

#include "moc_pos_dialog_panel.cpp"
