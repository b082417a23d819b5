// An indeterminate circular progress indicator: a turning arc.
#pragma once

#include <QWidget>

class QVariantAnimation;

namespace pos {

class PosProgressIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit PosProgressIndicator(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The arc's colour; invalid (the default): the skin's primary colour.
  void setColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation* turn_;
  qreal angle_ = 0;
  QColor colour_;
};

}  // namespace pos
