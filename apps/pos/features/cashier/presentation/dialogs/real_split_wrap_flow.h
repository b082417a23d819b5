// Fixed-width tiles in rows that wrap with the width the split dialog gives them.
#pragma once

#include <QList>
#include <QWidget>

namespace pos {

class SplitWrapFlow : public QWidget {
 public:
  SplitWrapFlow(QList<QWidget*> tiles, int tileWidth, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int arrange(int width, bool place) const;
  QList<QWidget*> tiles_;
  int tileWidth_;
};

}  // namespace pos
