// Chooses the whole screen from the session state: loading, activation, login, the shell,
// or the identity recovery page while a restore is held.
#pragma once

#include <QWidget>
#include <functional>

class QStackedLayout;

namespace pos {

class PosSessionController;

// A page built with the current language code and the action that changes it.
using PosLanguagePageFactory =
    std::function<QWidget*(const QString& langCode, std::function<void(QString)> setLanguage)>;

struct PosSessionGatePages {
  PosLanguagePageFactory activationPage;  // phase unpaired
  PosLanguagePageFactory loginPage;       // phases locked and selectingRestaurant
  std::function<QWidget*()> shell;        // authenticated and demo
};

class SessionGate : public QWidget {
  Q_OBJECT
 public:
  SessionGate(PosSessionController* controller, std::function<QString()> language,
              std::function<void(QString)> setLanguage, PosSessionGatePages pages,
              QWidget* parent = nullptr);

  // Re-chooses the screen; call when the UI language changed.
  void refresh();
  QWidget* currentPage() const { return page_; }

 private:
  enum class Screen { none, recovery, loading, activation, login, shell };
  QWidget* makePage(Screen screen, const QString& language);

  PosSessionController* controller_;
  std::function<QString()> language_;
  std::function<void(QString)> setLanguage_;
  PosSessionGatePages pages_;
  QStackedLayout* stack_;
  QWidget* page_ = nullptr;
  Screen screen_ = Screen::none;
  QString pageLanguage_;
};

}  // namespace pos
