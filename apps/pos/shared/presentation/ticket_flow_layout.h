// Lays its items out left to right and starts a new row when the next one does not fit; a row
// is as wide as all its items side by side, for the ticket header's chips. Its contents
// margins are kept free around the rows.
#pragma once

#include <QLayout>
#include <QList>

namespace pos {

class TicketFlowLayout : public QLayout {
 public:
  explicit TicketFlowLayout(QWidget* parent = nullptr, int spacing = 6);
  ~TicketFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int spacing_;
};

}  // namespace pos
