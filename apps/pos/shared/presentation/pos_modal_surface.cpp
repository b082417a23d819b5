#include "apps/pos/shared/presentation/pos_modal_surface.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace pos {

namespace {

class Card : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    posPaintRoundedBox(p, QRectF(rect()), Qt::NoPen, Qt::white, 8);
  }
  void resizeEvent(QResizeEvent*) override {
    // Clip children to the rounded card.
    QPainterPath path;
    path.addRoundedRect(rect(), 8, 8);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
};

}  // namespace

PosModalSurface::PosModalSurface(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      card_(new Card(this)),
      cardLayout_(new QVBoxLayout(card_)),
      scroll_(new QScrollArea(card_)),
      content_(new QWidget),
      contentLayout_(new QVBoxLayout(content_)) {
  setModal(true);
  if (parent) behind_ = parent->window();
  // A translucent window shows what lies behind it only where a compositor runs; elsewhere
  // (a kiosk X session) it is drawn black. Over a window of ours the surface paints that
  // window itself, dimmed, and is opaque, so it looks the same everywhere.
  if (behind_) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  } else {
    setAttribute(Qt::WA_TranslucentBackground);
  }
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  card_->setObjectName("pos-modal-card");
  cardLayout_->setContentsMargins(0, 0, 0, 0);
  cardLayout_->setSpacing(0);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  // The card paints white; nothing inside may fill over it with the page colour.
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
  content_->setObjectName("pos-modal-content");
  content_->setStyleSheet("#pos-modal-content { background: transparent; }");
  content_->setAutoFillBackground(false);
  contentLayout_->setSizeConstraint(QLayout::SetDefaultConstraint);
  scroll_->setWidget(content_);
  cardLayout_->addWidget(scroll_, 1);
  if (behind_) behind_->installEventFilter(this);
  coverWindow();
}

void PosModalSurface::coverWindow() {
  QRect area;
  if (behind_) {
    area = behind_->geometry();
  } else if (QGuiApplication::primaryScreen()) {
    area = QGuiApplication::primaryScreen()->availableGeometry();
  }
  if (area.isValid()) setGeometry(area);
}

void PosModalSurface::refreshBackdrop() {
  backdrop_ = behind_ ? behind_->grab() : QPixmap();
  sinceBackdrop_.start();
}

void PosModalSurface::scheduleBackdrop() {
  if (backdropPending_) return;
  backdropPending_ = true;
  // Once per turn, however many parts of the window asked to be drawn again, and at most every
  // 80 ms: an animation behind (a table waiting for acceptance pulses) costs one grab a frame.
  constexpr qint64 kLeastGap = 80;
  const qint64 since = sinceBackdrop_.isValid() ? sinceBackdrop_.elapsed() : kLeastGap;
  QTimer::singleShot(int(std::max<qint64>(0, kLeastGap - since)), this, [this] {
    backdropPending_ = false;
    if (!isVisible()) return;
    refreshBackdrop();
    update();
  });
}

bool PosModalSurface::eventFilter(QObject* watched, QEvent* event) {
  if (behind_ && watched == behind_) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::Move:
        coverWindow();
        if (isVisible()) scheduleBackdrop();
        break;
      case QEvent::UpdateRequest:
        // The window behind changed: the barrier shows it as it is now.
        if (isVisible()) scheduleBackdrop();
        break;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void PosModalSurface::placeCard() {
  const QSize window = size();
  windowSizeChanged(window);
  const CardLimits limits = cardLimits(window);
  const int width = qMax(0, qMin(limits.maxWidth, window.width() - 2 * limits.edge));
  int maxHeight = limits.maxHeight > 0 ? limits.maxHeight : window.height() - 2 * limits.edge;
  maxHeight = qMax(maxHeight, limits.minHeight);
  // Measure the layout as it is now (keys may just have been rebuilt), at the full width
  // without laying it out there: the content gets its width once, less the scroll bar when it
  // scrolls, so a long body is never laid out at two widths on every refit.
  contentLayout_->invalidate();
  const auto chromeHeight = [width](QWidget* chrome) {
    if (!chrome || chrome->isHidden()) return 0;
    if (QLayout* layout = chrome->layout()) {
      layout->activate();
      const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                     : layout->totalSizeHint().height();
      return qMax(needed, chrome->minimumHeight());
    }
    return chrome->hasHeightForWidth() ? chrome->heightForWidth(width)
                                       : chrome->sizeHint().height();
  };
  const int chrome = chromeHeight(fixedTop_) + chromeHeight(fixedBottom_);
  const int wanted =
      chrome + (contentLayout_->hasHeightForWidth() ? contentLayout_->totalHeightForWidth(width)
                                                    : contentLayout_->totalSizeHint().height());
  const int height = qMin(wanted, maxHeight);
  content_->setFixedWidth(wanted > height ? width - scroll_->verticalScrollBar()->sizeHint().width()
                                          : width);
  contentLayout_->activate();
  card_->setGeometry((window.width() - width) / 2, qMax(0, (window.height() - height) / 2), width,
                     height);
}

void PosModalSurface::setFixedChrome(QWidget* top, QWidget* bottom) {
  fixedTop_ = top;
  fixedBottom_ = bottom;
  if (top) cardLayout_->insertWidget(0, top);
  if (bottom) cardLayout_->addWidget(bottom);
}

void PosModalSurface::refitCard(QWidget* body) {
  if (body) {
    if (body->layout()) body->layout()->activate();
    body->adjustSize();
  }
  if (isVisible()) placeCard();
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) placeCard();
  });
}

void PosModalSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (behind_) {
    // Opaque: whatever the window behind leaves uncovered is drawn in its colour.
    p.fillRect(rect(), behind_->palette().color(QPalette::Window));
    if (!backdrop_.isNull()) p.drawPixmap(QPoint(0, 0), backdrop_);
  }
  p.fillRect(rect(), QColor::fromRgba(0x8A000000));
}

void PosModalSurface::mousePressEvent(QMouseEvent* event) {
  QDialog::mousePressEvent(event);
  if (card_->geometry().contains(event->position().toPoint())) return;
  if (dismissOnBarrierTap_) {
    reject();
    return;
  }
  barrierTapped();
}

void PosModalSurface::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  placeCard();
}

void PosModalSurface::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  coverWindow();
  refreshBackdrop();
  placeCard();
  activateWindow();
  setFocus(Qt::OtherFocusReason);
  if (std::function<void()> load = std::exchange(firstShowLoad_, {})) {
    QPointer<PosModalSurface> self(this);
    QTimer::singleShot(0, this, [self, load] {
      if (self && self->isVisible()) load();
    });
  }
}

void PosModalSurface::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  backdrop_ = QPixmap();
}

void PosModalSurface::finishOnce(int code, const std::function<void()>& emitResult) {
  if (finished_) return;
  finished_ = true;
  emitResult();
  QDialog::done(code);
}

void PosModalSurface::doneOnce(int r, const std::function<void()>& emitNoResult) {
  if (!finished_ && r == Rejected) {
    finishOnce(Rejected, emitNoResult);
    return;
  }
  QDialog::done(r);
}

bool PosModalSurface::keypadKey(QKeyEvent* event, const std::function<void()>& enter,
                                const std::function<void(const QString&)>& press) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      enter();
      return true;
    case Qt::Key_Escape:
      reject();
      return true;
    case Qt::Key_Backspace:
      press(QStringLiteral("back"));
      return true;
    case Qt::Key_Delete:
      press(QStringLiteral("clear"));
      return true;
    default:
      return false;
  }
}

}  // namespace pos

#include "moc_pos_modal_surface.cpp"
