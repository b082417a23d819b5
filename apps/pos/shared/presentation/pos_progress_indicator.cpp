#include "apps/pos/shared/presentation/pos_progress_indicator.h"

#include <QPainter>
#include <QPen>
#include <QVariantAnimation>

#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {

PosProgressIndicator::PosProgressIndicator(QWidget* parent)
    : QWidget(parent), turn_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(1100);
  turn_->setLoopCount(-1);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toReal();
    update();
  });
}

QSize PosProgressIndicator::sizeHint() const { return {40, 40}; }

void PosProgressIndicator::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

// Runs only while visible: a hidden spinner costs nothing.
void PosProgressIndicator::showEvent(QShowEvent*) { turn_->start(); }
void PosProgressIndicator::hideEvent(QHideEvent*) { turn_->stop(); }

void PosProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = qMin(width(), height());
  const qreal stroke = qMax<qreal>(3.0, side / 10.0);
  const QRectF box((width() - side) / 2 + stroke / 2, (height() - side) / 2 + stroke / 2,
                   side - stroke, side - stroke);
  QPen pen(colour_.isValid() ? colour_ : QColor::fromRgba(CashierSkinTheme::of(this).primary),
           stroke);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // Qt angles are in 1/16 degree, counter-clockwise: turn clockwise.
  painter.drawArc(box, static_cast<int>(-angle_ * 16), 270 * 16);
}

}  // namespace pos

#include "moc_pos_progress_indicator.cpp"
