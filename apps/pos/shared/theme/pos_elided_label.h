// A one-line plain-text label that cuts its text with an ellipsis instead of growing.
#pragma once

#include <QColor>
#include <QWidget>

namespace pos {

class PosElidedLabel : public QWidget {
  Q_OBJECT
  // The whole text, as the widget report reads it.
  Q_PROPERTY(QString text READ text WRITE setText)

 public:
  explicit PosElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setColor(const QColor& colour);
  void setAlignment(Qt::Alignment alignment);
  // The text as drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor colour_{0xFF182436};
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace pos
