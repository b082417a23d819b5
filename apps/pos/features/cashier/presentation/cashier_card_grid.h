// The list view both card grids of the workspace stand on: wrapping rows of equal cells,
// 12 apart and 12 from the edges, as many columns as cards at most `maxColumnWidth` wide
// need; the delegate paints only the cells on screen.
#pragma once

#include <QListView>

namespace pos {

class CashierCardGridView : public QListView {
  Q_OBJECT
 public:
  static constexpr int kPadding = 12;

  CashierCardGridView(int maxColumnWidth, int cellHeight, QWidget* parent = nullptr);
  int columns() const { return columns_; }
  QSize cellSize() const { return cell_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void relayoutCells();
  // The card size changed; the delegate takes it.
  virtual void cellSizeChanged(const QSize& cell) = 0;

 private:
  int maxColumnWidth_;
  int cellHeight_;
  int columns_ = 1;
  QSize cell_;
};

}  // namespace pos
