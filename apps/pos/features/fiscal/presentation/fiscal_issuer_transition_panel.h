// The change of issuer inside the fiscal setup dialog: what the journal shows of the change, the
// owner's handoff document to copy, and the two actions. Without operations it shows nothing.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QProgressBar;

namespace pos {

class FiscalIssuerBindingRevision;
class FiscalIssuerTransitionController;
class FiscalSetupController;
class FiscalSetupDialog;
class FiscalSetupOperationsProvider;
class PosButton;

class FiscalIssuerTransitionPanel : public QWidget {
  Q_OBJECT
 public:
  // `controller` may be none: the panel then stays empty. `setupBusy` tells whether a fiscal
  // setup step runs (the actions wait for it).
  FiscalIssuerTransitionPanel(FiscalIssuerTransitionController* controller, QString languageTag,
                              std::function<bool()> setupBusy = {}, QWidget* parent = nullptr);

  FiscalIssuerTransitionController* controller() const { return controller_; }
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
  QWidget* handoff_;
  QLabel* generation_;
  PosButton* copy_;
  QLabel* outcome_;
  QLabel* error_;
  QProgressBar* progress_;
  PosButton* prepare_;
  PosButton* recover_;
};

// Puts a panel into the dialog's slot, with its own controller (owned by the dialog) over the
// issuer operations of `setup`'s operations, rebuilt whenever `source` changes them. The texts
// follow the dialog's language; the actions wait while a setup step runs, and a confirmed
// handover raises `revision` and has `setup` inspect again.
FiscalIssuerTransitionPanel* attachFiscalIssuerTransitionPanel(
    FiscalSetupDialog* dialog, FiscalSetupController* setup, FiscalSetupOperationsProvider* source,
    FiscalIssuerBindingRevision* revision);

}  // namespace pos
