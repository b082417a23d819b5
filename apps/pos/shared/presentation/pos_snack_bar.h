// Short notices at the bottom of the shell, one at a time in the order they were asked for,
// each with its display time, an optional action and a close icon.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace pos {

struct PosSnackBarMessage {
  QString text;  // plain text
  std::chrono::milliseconds duration{std::chrono::seconds(4)};
  QString actionLabel;  // with `action`: a button that runs it and closes the notice
  std::function<void()> action;
  std::function<void()> onShown;
  std::function<void()> onClosed;  // however it closed

  static PosSnackBarMessage plain(QString text) {
    PosSnackBarMessage message;
    message.text = std::move(text);
    return message;
  }
};

class PosSnackBarMessenger : public QWidget {
  Q_OBJECT
 public:
  // Floats over the bottom of `host`.
  explicit PosSnackBarMessenger(QWidget* host);
  ~PosSnackBarMessenger() override;

  void showMessage(PosSnackBarMessage message);
  // Closes the notice on screen; the next one follows.
  void closeCurrent();
  // Drops what is waiting and closes the notice on screen, without calling anyone back.
  void clear();

  bool showing() const { return current_.has_value(); }
  QString currentText() const { return current_ ? current_->text : QString(); }
  qsizetype waiting() const { return static_cast<qsizetype>(queue_.size()); }
  QPushButton* actionButton() const { return action_; }
  QPushButton* closeButton() const { return close_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void showNext();
  void place();

  QPointer<QWidget> host_;
  std::deque<PosSnackBarMessage> queue_;
  std::optional<PosSnackBarMessage> current_;
  QLabel* text_;
  QPushButton* action_;
  QPushButton* close_;
  QTimer* timer_;
  bool nextScheduled_ = false;
};

}  // namespace pos
