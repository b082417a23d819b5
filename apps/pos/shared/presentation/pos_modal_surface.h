// Base of the terminal's modal dialogs: a barrier over the whole window and a
// white card placed inside it. A tap on the barrier does not close it.
#pragma once

#include <QDialog>

class QScrollArea;
class QVBoxLayout;

namespace pos {

class PosModalSurface : public QDialog {
  Q_OBJECT
 public:
  explicit PosModalSurface(QWidget* parent);
  QWidget* card() const { return card_; }
  // The card's scrolled content; subclasses fill its layout.
  QVBoxLayout* contentLayout() const { return contentLayout_; }
  // The size of the window the dialog covers.
  QSize windowSize() const { return size(); }

 protected:
  struct CardLimits {
    int edge = 20;  // distance to the window edges
    int maxWidth = 720;
    int maxHeight = 0;  // 0: window height minus twice the edge
    int minHeight = 0;
  };
  virtual CardLimits cardLimits(const QSize& window) const = 0;
  // Called when the window size changes, before the card is placed.
  virtual void windowSizeChanged(const QSize&) {}
  void placeCard();

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void coverWindow();
  QWidget* card_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
};

}  // namespace pos
