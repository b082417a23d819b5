// The action buttons of an order: as many columns of at least 240 as the width holds, 8 between
// buttons and rows, each button of the same width. No button takes no space.
#pragma once

#include <QLayout>
#include <QList>

namespace pos {

class OrderActionsLayout : public QLayout {
 public:
  explicit OrderActionsLayout(QWidget* parent = nullptr);
  ~OrderActionsLayout() override;

  static int columnsFor(int width, int buttons);

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 private:
  int place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
};

}  // namespace pos
