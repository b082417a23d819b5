// A proof image of a transfer request: a thumbnail that downloads once for its life and decodes
// off the GUI thread under the outside-image limits, and a viewer that zooms and pans it.
// Whatever fails (the download, no bytes, a picture that cannot or may not be decoded) shows
// the broken-image icon.
#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QImage>
#include <QPointF>
#include <functional>

#include "apps/pos/shared/presentation/pos_modal_surface.h"

class QThread;

namespace pos {

using ManualTransferProofLoad = std::function<QCoro::Task<QByteArray>()>;

class ManualTransferProofThumbnail : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Phase { loading, ready, broken };
  static constexpr int kWidth = 132;
  static constexpr int kHeight = 160;

  ManualTransferProofThumbnail(const QString& key, ManualTransferProofLoad load,
                               QWidget* parent = nullptr);
  const QString& key() const { return key_; }
  Phase phase() const { return phase_; }
  const QImage& image() const { return image_; }
  QSize sizeHint() const override { return {kWidth, kHeight}; }
  // The thread the last decode ran on; for tests.
  static QThread* lastDecodeThread();
  // Opens the viewer (only for a decoded image).
  void openViewer();

 signals:
  void settled();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static QCoro::Task<> download(QPointer<ManualTransferProofThumbnail> self,
                                ManualTransferProofLoad load);
  void decoded(const QImage& image);

  QString key_;
  Phase phase_ = Phase::loading;
  QImage image_;
};

class ManualTransferProofViewer : public PosModalSurface {
  Q_OBJECT
 public:
  static constexpr double kMinScale = 0.5;
  static constexpr double kMaxScale = 5.0;
  ManualTransferProofViewer(QWidget* parent, const QImage& image);
  double scale() const;
  void setScale(double scale);
  QPointF offset() const;
  void panBy(const QPointF& delta);

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void barrierTapped() override { reject(); }

 private:
  class Canvas;
  Canvas* canvas_;
};

}  // namespace pos
