// The change of issuer inside the fiscal setup dialog: what the journal shows of the change, the
// owner's handoff document to copy, and the two actions. Without operations it shows nothing.
#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QProgressBar;

namespace pos {

class FiscalIssuerTransitionController;
class PosButton;

// The language the panel's texts are looked up in: "zh-TW" for a traditional Chinese script,
// else the locale's language tag.
QString fiscalIssuerTransitionLanguageTag(const QLocale& locale);

class FiscalIssuerTransitionPanel : public QWidget {
  Q_OBJECT
 public:
  // `controller` may be none: the panel then stays empty. `setupBusy` tells whether a fiscal
  // setup step runs (the actions wait for it).
  FiscalIssuerTransitionPanel(FiscalIssuerTransitionController* controller, QString languageTag,
                              std::function<bool()> setupBusy = {}, QWidget* parent = nullptr);

  void setLanguageTag(const QString& languageTag);
  // Draws the controller's state again (also when fiscal setup's busy state changed).
  void render();

 private:
  QString text(const char* key) const;
  bool disabled() const;
  void copyHandoff();

  FiscalIssuerTransitionController* controller_;
  QString languageTag_;
  std::function<bool()> setupBusy_;

  QWidget* content_;
  QFrame* divider_;
  QLabel* title_;
  QLabel* boundary_;
  QLabel* target_;
  QLabel* generation_;
  PosButton* copy_;
  QLabel* outcome_;
  QLabel* error_;
  QProgressBar* progress_;
  PosButton* prepare_;
  PosButton* recover_;
};

}  // namespace pos
