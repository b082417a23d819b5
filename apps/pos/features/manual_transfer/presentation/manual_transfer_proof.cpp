/*
 * Loads a transfer proof image into a thumbnail tile and opens it in a zoomable viewer when
 * tapped. The thumbnail awaits the bytes in a coroutine, decodes them on a worker thread and
 * returns to its own thread in decoded, which fixes the phase and emits settled. Failures at any
 * stage end in the same broken phase, and only a ready image can open the viewer. The viewer keeps
 * its zoom and pan state in its canvas, which the wheel, the mouse and the public setters all
 * change.
 */
#include "apps/pos/features/manual_transfer/presentation/manual_transfer_proof.h"

#include <QAtomicPointer>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/platform/pos_remote_image_loader.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

namespace {

// Shared by all thumbnails and overwritten by each decode. It holds a bare address and does not
// keep the thread alive.
QAtomicPointer<QThread> gLastDecodeThread;

// Runs on a pool thread, so it must not touch widgets; QImage, unlike QPixmap, is meant for use
// there.
QImage decodeProofOffThread(QByteArray bytes) {
  gLastDecodeThread.storeRelease(QThread::currentThread());
  return posDecodeOutsideImage(bytes);
}

}  // namespace

// Null until the first decode has started.
QThread* ManualTransferProofThumbnail::lastDecodeThread() {
  return gLastDecodeThread.loadAcquire();
}

ManualTransferProofThumbnail::ManualTransferProofThumbnail(const QString& key,
                                                           ManualTransferProofLoad load,
                                                           QWidget* parent)
    : QAbstractButton(parent), key_(key) {
  setObjectName(QStringLiteral("transfer-proof-") + key);
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  auto* progress = new PosProgressIndicator(this);
  progress->setObjectName("transfer-proof-progress");
  layout->addWidget(progress, 0, Qt::AlignCenter);
  connect(this, &ManualTransferProofThumbnail::settled, progress, &QWidget::hide);
  connect(this, &QAbstractButton::clicked, this, &ManualTransferProofThumbnail::openViewer);
  QPointer<ManualTransferProofThumbnail> self(this);
  // Starting from the event loop lets the creator connect to settled before the load begins. With
  // this as context, the timer call is dropped if the thumbnail is destroyed first.
  QTimer::singleShot(0, this, [self, load] {
    if (self) download(self, load);
  });
}

// Static with a QPointer because the widget may be deleted while the load is awaited; self must be
// checked again before any use after co_await.
QCoro::Task<> ManualTransferProofThumbnail::download(QPointer<ManualTransferProofThumbnail> self,
                                                     ManualTransferProofLoad load) {
  QByteArray bytes;
  try {
    if (load) {
      // The named local keeps the task alive for the whole wait.
      auto loading = load();
      bytes = co_await loading;
    }
  } catch (...) {
    bytes.clear();
  }
  if (!self) co_return;
  // A missing loader, an exception and an empty reply all arrive here as empty bytes and show as
  // broken.
  if (bytes.isEmpty()) {
    self->decoded(QImage());
    co_return;
  }
  // Being a child of the thumbnail, the watcher dies with it and then delivers no result.
  auto* watcher = new QFutureWatcher<QImage>(self);
  // Connected before setFuture so that a quick decode cannot finish unnoticed. deleteLater only
  // takes effect back in the event loop, so result() can still be read below it.
  QObject::connect(watcher, &QFutureWatcher<QImage>::finished, self, [self, watcher] {
    watcher->deleteLater();
    if (self) self->decoded(watcher->result());
  });
  watcher->setFuture(QtConcurrent::run(decodeProofOffThread, bytes));
}

// A null image means failure. settled comes last and in both cases, so listeners see the final
// phase and the progress indicator is always hidden.
void ManualTransferProofThumbnail::decoded(const QImage& image) {
  image_ = image;
  phase_ = image.isNull() ? Phase::broken : Phase::ready;
  setCursor(phase_ == Phase::ready ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
  emit settled();
}

void ManualTransferProofThumbnail::openViewer() {
  if (phase_ != Phase::ready) return;
  auto* viewer = new ManualTransferProofViewer(window(), image_);
  // No pointer to the viewer is kept, so it has to delete itself on closing.
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->open();
}

void ManualTransferProofThumbnail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath clip;
  clip.addRoundedRect(box, 8, 8);
  p.fillPath(clip, QColor(0xFFF4F6F8));
  if (phase_ == Phase::ready) {
    // Cropped to fill the tile.
    const QSizeF scaled = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // Centring splits the overflow evenly: a 400 by 200 image in a 100 by 100 box scales to 200 by
    // 100 and loses 50 on each side.
    const QRectF target(box.center().x() - scaled.width() / 2,
                        box.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
    // The clip is undone before the outline is drawn, which would otherwise lose its outer half.
    p.save();
    p.setClipPath(clip);
    p.drawImage(target, image_);
    p.restore();
  } else if (phase_ == Phase::broken) {
    paintPosIcon(p, PosIcon::warning, QRectF(box.center().x() - 16, box.center().y() - 16, 32, 32),
                 QColor(0xC6, 0x3F, 0x3F));
  }
  p.setPen(QColor(0xFFD9DEE4));
  p.setBrush(Qt::NoBrush);
  p.drawPath(clip);
}

// The image fitted whole, then zoomed by the wheel or a pinch and dragged to pan.
class ManualTransferProofViewer::Canvas : public QWidget {
 public:
  Canvas(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
    setObjectName("transfer-proof-canvas");
    setMinimumSize(320, 320);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  // A factor on the fitted size, so 1.0 shows the whole image whatever the window size.
  double scale = 1.0;
  // Distance in widget pixels from the canvas centre to the image centre. It is not multiplied by
  // scale, so zooming grows the image around its own centre.
  QPointF offset;

  void setScale(double next) {
    scale = std::clamp(next, kMinScale, kMaxScale);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF111418));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 1000 by 500 image on a 500 by 500 canvas fits as 500 by 250; at scale 2 it is drawn at
    // 1000 by 500.
    const QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio) * scale;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + offset;
    p.drawImage(QRectF(centre.x() - fitted.width() / 2, centre.y() - fitted.height() / 2,
                       fitted.width(), fitted.height()),
                image_);
  }
  void wheelEvent(QWheelEvent* event) override {
    // The two factors are reciprocals, so a step in and a step out return to the same scale unless
    // a limit was hit.
    setScale(scale * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
    event->accept();
  }
  void mousePressEvent(QMouseEvent* event) override { last_ = event->position(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    offset += event->position() - last_;
    // Moving the reference point makes each event add only its own step. Without mouse tracking,
    // moves arrive only while a button is held.
    last_ = event->position();
    update();
  }

 private:
  QImage image_;
  QPointF last_;
};

ManualTransferProofViewer::ManualTransferProofViewer(QWidget* parent, const QImage& image)
    : PosModalSurface(parent) {
  setObjectName("transfer-proof-viewer");
  auto* head = new QHBoxLayout;
  head->addStretch(1);
  auto* close = new PosButton(PosButton::Look::headerIcon, QString());
  close->setObjectName("transfer-proof-viewer-close");
  close->setPosIcon(PosIcon::close);
  close->setToolTip(posAdhocText(parent, QStringLiteral("Close"), QStringLiteral("Cerrar"),
                                 QStringLiteral("关闭")));
  connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
  head->addWidget(close);
  contentLayout()->addLayout(head);
  canvas_ = new Canvas(image, card());
  contentLayout()->addWidget(canvas_, 1);
}

PosModalSurface::CardLimits ManualTransferProofViewer::cardLimits(const QSize& window) const {
  CardLimits limits;
  limits.edge = 18;
  // The 36 is the edge of 18 on both sides. A 1000 by 800 window gives a maximum width of 964 and
  // a minimum height of 420; a 380 by 400 window gives 360 and 364.
  limits.maxWidth = std::max(360, window.width() - 36);
  limits.minHeight = std::min(window.height() - 36, 420);
  return limits;
}

double ManualTransferProofViewer::scale() const { return canvas_->scale; }
void ManualTransferProofViewer::setScale(double scale) { canvas_->setScale(scale); }
QPointF ManualTransferProofViewer::offset() const { return canvas_->offset; }
void ManualTransferProofViewer::panBy(const QPointF& delta) {
  canvas_->offset += delta;
  // offset is a plain field, so the repaint must be requested here, while setScale on the canvas
  // does it itself.
  canvas_->update();
}

}  // namespace pos

#include "moc_manual_transfer_proof.cpp"
