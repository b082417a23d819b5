// Shown while a restore is held: the stored sign-in details are kept and can be read again.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace pos {

class POSIdentityRecoveryPage : public QWidget {
  Q_OBJECT
 public:
  // Without a retry action the button is disabled.
  explicit POSIdentityRecoveryPage(std::function<void()> retry, QWidget* parent = nullptr);
  void setRetry(std::function<void()> retry);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyTexts();

  std::function<void()> retry_;
  QLabel* message_;
  QPushButton* button_;
};

}  // namespace pos
