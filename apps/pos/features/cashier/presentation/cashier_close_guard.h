// Asks before the terminal's window closes over a ticket whose lines were never submitted:
// nothing keeps a draft across a restart, so closing loses it.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace pos {

class CashierController;
class PosStyledDialog;

class CashierCloseGuard : public QObject {
  Q_OBJECT
 public:
  // Watches the window `root` stands in (it follows `root` into a new window).
  CashierCloseGuard(CashierController* cashier, QWidget* root);

  // The question on screen, while it is asked.
  PosStyledDialog* question() const { return question_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindow();
  void ask(QWidget* window, qsizetype unsent);

  QPointer<CashierController> cashier_;
  QWidget* root_;
  QPointer<QWidget> window_;
  QPointer<PosStyledDialog> question_;
  bool closeAnyway_ = false;
};

}  // namespace pos
