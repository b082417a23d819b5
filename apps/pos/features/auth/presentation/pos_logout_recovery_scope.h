// Wraps the session gate: while a previous logout waits for the service, a strip above it
// says so and offers a retry.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace pos {

class PosSessionController;

class POSLogoutRecoveryScope : public QWidget {
  Q_OBJECT
 public:
  POSLogoutRecoveryScope(PosSessionController* session, QWidget* child, QWidget* parent = nullptr);
  // Outside the scope's phases only the child is shown.
  void setActive(bool active);
  bool isActive() const { return active_; }
  void refresh();
  QWidget* child() const { return child_; }

 private:
  void buildStrip();

  PosSessionController* session_;
  QWidget* child_;
  QWidget* strip_;
  QLabel* message_ = nullptr;
  QPushButton* retry_ = nullptr;
  bool active_ = true;
};

}  // namespace pos
