// A choice chip of the workspace's filter bars: the primary colour when selected, ink and
// the border colour otherwise, no check mark.
#pragma once

#include <QAbstractButton>

class QHBoxLayout;
class QScrollArea;

namespace pos {

class CashierChip : public QAbstractButton {
  Q_OBJECT
 public:
  CashierChip(const QString& text, bool selected, QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
};

// A 48-high bar of chips that scrolls sideways (wheel or drag) without a scroll bar.
class CashierChipBar : public QWidget {
  Q_OBJECT
 public:
  explicit CashierChipBar(const char* objectName, QWidget* parent = nullptr);
  // Replaces the chips; `chosen` gets the index of a tapped chip.
  void setChips(const QStringList& labels, int selectedIndex, std::function<void(int)> chosen);
  QList<CashierChip*> chips() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScrollArea* scroll_;
  QWidget* row_;
  QHBoxLayout* layout_;
  QStringList labels_;
  int selected_ = -1;
};

}  // namespace pos
