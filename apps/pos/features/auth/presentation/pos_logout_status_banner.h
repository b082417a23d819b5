// The notice above the shell and the login page while staff sessions still wait for the
// service to confirm their sign-out, or while sign-out records could not be stored safely.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace pos {

class PosSessionController;

class POSLogoutStatusBanner : public QWidget {
  Q_OBJECT
 public:
  POSLogoutStatusBanner(PosSessionController* session, QString langCode, QWidget* parent = nullptr);
  void refresh();

 private:
  void openDetails();
  void askReauthorize();

  PosSessionController* session_;
  QString langCode_;
  QLabel* icon_;
  QLabel* message_;
  QPushButton* details_;
  QPushButton* retry_;
  QPushButton* reauthorize_;
};

}  // namespace pos
