// Base of the terminal's modal dialogs: a barrier over the whole window and a
// white card placed inside it. A tap on the barrier does nothing unless the dialog is made
// dismissible or a subclass says so.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <functional>

class QKeyEvent;
class QMouseEvent;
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
  // A tap on the barrier rejects the dialog, as a tap outside a question does.
  void setDismissOnBarrierTap(bool dismiss) { dismissOnBarrierTap_ = dismiss; }
  bool dismissesOnBarrierTap() const { return dismissOnBarrierTap_; }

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
  // Chrome that stays in place above and below the scrolled content (either may be null).
  void setFixedChrome(QWidget* top, QWidget* bottom);
  // After a redraw of `body` (a widget inside the card): the card follows the content's new
  // height now and once more on the next turn, when widgets just shown have taken their place,
  // so no stale space or scroll bar is left.
  void refitCard(QWidget* body);
  // Runs `load` once, on the turn after the dialog is first shown (so the dialog paints before
  // any work starts), and only while it is still visible.
  void loadWhenFirstShown(std::function<void()> load) { firstShowLoad_ = std::move(load); }

  // One result per dialog: the first finish emits it and closes with `code`;
  // every later finish does nothing.
  void finishOnce(int code, const std::function<void()>& emitResult);
  // For done(): a rejection before any result (Escape, Cancel, the close
  // button) finishes with `emitNoResult`; anything else closes as usual.
  void doneOnce(int r, const std::function<void()>& emitNoResult);
  // The editing keys the keypads share: Enter and Return go to `enter`,
  // Escape rejects, Backspace and Delete press "back" and "clear". False for
  // any other key.
  bool keypadKey(QKeyEvent* event, const std::function<void()>& enter,
                 const std::function<void(const QString&)>& press);

  // A press on the barrier outside the card; dialogs that a tap outside dismisses reject here.
  virtual void barrierTapped() {}

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void coverWindow();
  void refreshBackdrop();
  void scheduleBackdrop();
  // The window the dialog covers; none for a dialog without a parent.
  QPointer<QWidget> behind_;
  // That window as last drawn, painted under the barrier.
  QPixmap backdrop_;
  bool backdropPending_ = false;
  QElapsedTimer sinceBackdrop_;
  QWidget* card_;
  QVBoxLayout* cardLayout_;
  QScrollArea* scroll_;
  QWidget* fixedTop_ = nullptr;
  QWidget* fixedBottom_ = nullptr;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
  bool finished_ = false;
  bool dismissOnBarrierTap_ = false;
  std::function<void()> firstShowLoad_;
};

}  // namespace pos
