// A layout that places its items in rows, starting a new row when the next one does not fit.
#pragma once

#include <QLayout>
#include <QList>

namespace pos {

class CashierFlowLayout : public QLayout {
 public:
  CashierFlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
  ~CashierFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int horizontal_;
  int vertical_;
};

}  // namespace pos
