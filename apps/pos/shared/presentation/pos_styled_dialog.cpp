/*
 * Builds the common dialog frame: a painted header, a padded box for the caller's body and, when
 * there are actions, a bar of buttons. The header's close button emits closeRequested, which the
 * dialog turns into reject(). The stored options are read again later, when the card's limits are
 * worked out and when a new window size decides whether the buttons sit in a row or in a column.
 */
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

PosDialogHeader::PosDialogHeader(PosIcon icon, const QString& title, const QString& subtitle,
                                 std::optional<QColor> color, QWidget* parent)
    : QWidget(parent),
      icon_(icon),
      color_(color),
      title_(new PosElidedLabel(title, this)),
      close_(new PosButton(PosButton::Look::headerIconOnAccent, {}, this)) {
  setObjectName("pos-dialog-header");
  setFixedHeight(58);
  auto* row = new QHBoxLayout(this);
  // Leaves 52 on the left for the icon that paintEvent draws at x 18, 24 wide, plus a gap of 10.
  // Change both places together.
  row->setContentsMargins(18 + 24 + 10, 0, 10, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  // With the matching stretch below, this centres the title vertically, with or without a
  // subtitle.
  texts->addStretch();
  title_->setFont(posFont(18, 900));
  title_->setColor(Qt::white);
  texts->addWidget(title_);
  if (!subtitle.isEmpty()) {
    auto* sub = new PosElidedLabel(subtitle, this);
    sub->setObjectName("pos-dialog-header-subtitle");
    sub->setFont(posFont(12));
    sub->setColor(QColor(255, 255, 255, 179));
    texts->addWidget(sub);
  }
  texts->addStretch();
  row->addLayout(texts, 1);
  close_->setObjectName("pos-dialog-close");
  close_->setPosIcon(PosIcon::close);
  close_->setToolTip(posAdhocText(parent, "Close", "Cerrar", QStringLiteral("关闭"),
                                  {.fr = QStringLiteral("Fermer"),
                                   .de = QStringLiteral("Schließen"),
                                   .it = QStringLiteral("Chiudi"),
                                   .pt = QStringLiteral("Fechar")}));
  connect(close_, &QAbstractButton::clicked, this, &PosDialogHeader::closeRequested);
  row->addWidget(close_);
}

void PosDialogHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Without a colour of its own the header looks up the skin at each paint, so no copy of the
  // skin's colour can go stale.
  const QColor fill = color_.value_or(QColor::fromRgba(CashierSkinTheme::of(this).primary));
  QPainterPath path;
  path.addRoundedRect(rect(), 8, 8);
  path.addRect(QRectF(0, height() / 2.0, width(), height() / 2.0));  // square bottom corners
  // The rectangle overlaps the lower half of the rounded one. The default odd-even rule would
  // leave that overlap unpainted; winding fill paints it.
  path.setFillRule(Qt::WindingFill);
  p.fillPath(path, fill);
  paintPosIcon(p, icon_, QRectF(18, (height() - 24) / 2.0, 24, 24), Qt::white);
}

PosStyledDialog::PosStyledDialog(QWidget* parent, PosIcon icon, const QString& title, QWidget* body,
                                 QList<QAbstractButton*> actions, PosStyledDialogOptions options)
    : PosModalSurface(parent),
      options_(options),
      header_(new PosDialogHeader(icon, title, options.subtitle, options.headerColor, this)),
      actions_(actions) {
  // The header and the action bar stay in place; only the body scrolls between them.
  auto* layout = contentLayout();
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  connect(header_, &PosDialogHeader::closeRequested, this, &QDialog::reject);
  auto* bodyBox = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(bodyBox);
  const int pad = options.contentPadding;
  bodyLayout->setContentsMargins(pad, pad, pad, pad);
  if (body) bodyLayout->addWidget(body);
  layout->addWidget(bodyBox);
  if (!actions.isEmpty()) {
    actionBar_ = new QWidget(this);
    actionBar_->setObjectName("pos-dialog-action-bar");
    actionLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, actionBar_);
    // No top margin, because the body's box already ends with the same padding.
    actionLayout_->setContentsMargins(pad, 0, pad, pad);
    actionLayout_->setSpacing(8);
    // Takes up the spare width in front of the buttons, which pushes them to the end of the row.
    actionLayout_->addStretch();
    for (QAbstractButton* button : actions) actionLayout_->addWidget(button);
  }
  // actionBar_ is still null here when the dialog has no actions.
  setFixedChrome(header_, actionBar_);
}

PosModalSurface::CardLimits PosStyledDialog::cardLimits(const QSize& window) const {
  CardLimits limits;
  limits.edge = 24;
  limits.maxWidth = options_.maxWidth;
  const int ninety = static_cast<int>(window.height() * 0.9);
  // A window 600 high gives 540, its nine tenths; one 400 high gives 352, since 24 must stay free
  // above and below. A caller's own maximum replaces the nine tenths but not the second limit.
  limits.maxHeight = qMin(options_.maxHeight.value_or(ninety), window.height() - 48);
  return limits;
}

void PosStyledDialog::windowSizeChanged(const QSize& window) {
  if (!actionLayout_) return;
  // The 48 is twice the edge in cardLimits, and the 8 below is the spacing of actionLayout_, so
  // they must change together. In a window 1000 wide the default options leave 524. Three buttons
  // of 170 need 510 plus 16, which is 526, so they are stacked.
  const int width = qMin(options_.maxWidth, window.width() - 48) - 2 * options_.contentPadding;
  int needed = 0;
  for (QAbstractButton* b : actions_) needed += b->sizeHint().width();
  needed += 8 * (static_cast<int>(actions_.size()) - 1);
  stacked_ = needed > width;
  actionLayout_->setDirection(stacked_ ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

}  // namespace pos

#include "moc_pos_styled_dialog.cpp"
