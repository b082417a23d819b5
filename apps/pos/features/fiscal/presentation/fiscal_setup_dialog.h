// The fiscal setup screen: the installation identity, the owner's registration and the test
// authorization as the setup controller last saw them, the setup code to copy for the owner,
// the step buttons, and below them the issuer transition panel. Opened with open(); it runs
// one inspection once it is shown.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>

#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QVBoxLayout;

namespace pos {

class FiscalSetupController;
class FiscalSetupOperationsProvider;

// The language tag of the dialog's texts: "zh-TW" only for an explicit "Hant" script of the
// app's locale, else the locale's own tag (language, script and country joined by "-").
QString fiscalSetupLanguageTag(const PosLocale& locale);

// What the issuer transition panel brings to the dialog.
struct FiscalSetupIssuerPanel {
  QWidget* widget = nullptr;      // placed in "fiscal-issuer-transition-slot"; the dialog owns it
  std::function<bool()> busy;     // whether the panel runs a step; none: never
  std::function<void()> inspect;  // run once after the setup inspection while the dialog shows
};

class FiscalSetupDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  // The controller and source must outlive the dialog or go with it; either may be none.
  FiscalSetupDialog(QWidget* parent, FiscalSetupController* controller,
                    FiscalSetupOperationsProvider* source, PosLocale locale);
  ~FiscalSetupDialog() override;

  const QString& languageTag() const { return lang_; }

  // Fills the slot below the buttons, replacing a panel placed before.
  void setIssuerTransitionPanel(FiscalSetupIssuerPanel panel);
  // The panel's state changed (its busy flag disables the step buttons here).
  void issuerTransitionChanged();

  // The renewal question, opened; a confirmation runs the renewal once.
  PosStyledDialog* askRenewal();

 private:
  void render();
  QWidget* buildPage();
  QString text(const char* key) const;
  bool busy() const;
  void run(QCoro::Task<> (FiscalSetupController::*step)());

  QPointer<FiscalSetupController> controller_;
  QPointer<FiscalSetupOperationsProvider> source_;
  QString lang_;
  QWidget* body_;
  QWidget* page_ = nullptr;
  QWidget* slot_ = nullptr;
  QVBoxLayout* slotLayout_ = nullptr;
  FiscalSetupIssuerPanel issuer_;
};

}  // namespace pos
