// The shell's "Staff & Shift" module: who is signed in, the open shift with its cash and payment
// figures, the terminal's health, and the shift, settings and lock actions.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/profile/application/profile_page_model.h"
#include "apps/pos/shared/fiscal/application/fiscal_setup_gate.h"

class QScrollArea;
class QHBoxLayout;
class QToolButton;

namespace pos {

class ManagementPage;
class POSLocalQueueSummaryProvider;
class POSPreferencesStore;
class POSProfileController;
class PosProgressIndicator;
class PosSessionController;
struct PosSessionState;
class PosShellRealtime;
class PosShellShift;
class PosStyledDialog;

struct ProfilePageOptions {
  QPointer<PosSessionController> session;               // required
  QPointer<POSProfileController> profile;               // required
  QPointer<PosShellRealtime> realtime;                  // none: shown as reconnecting
  QPointer<PosShellShift> shift;                        // none: the shift buttons are off
  QPointer<POSLocalQueueSummaryProvider> queueSummary;  // none: counts read 0
  // Where the printer settings are stored; none: the profile's own word on printers.
  std::shared_ptr<POSPreferencesStore> printerSettings;
  std::function<QCoro::Task<QString>()> appVersion;    // none: the build's version
  std::function<void(QWidget* context)> openSettings;  // none: the button is off
  // Opens the fiscal setup dialog; offered only behind the fiscal setup gate to staff who may
  // check out and upload. None: no entry.
  std::function<void(QWidget* context)> openFiscalSetup;
  // Opens the supervisor's cash delivery reconciliation; offered behind the same gate while
  // `cashDeliveryRecoveryAvailable` holds for the session, under the label it is given in the
  // cashier's language. None: no entry.
  std::function<void(QWidget* context)> openCashDeliveryRecovery;
  std::function<bool(const PosSessionState&)> cashDeliveryRecoveryAvailable;
  std::function<QString(const QString& langCode)> cashDeliveryRecoveryLabel;
  bool fiscalSetupEnabled = kFiscalSetupEnabled;
  std::function<QString()> langCode;
};

class ProfilePage : public QWidget {
  Q_OBJECT
 public:
  explicit ProfilePage(ProfilePageOptions options, QWidget* parent = nullptr);
  ~ProfilePage() override;

  const ProfilePageView& view() const { return view_; }
  ManagementPage* managementPage() const { return page_; }

  // The page's actions, also for tests.
  QCoro::Task<> refreshAll();
  PosStyledDialog* confirmLock();  // opened; locks only when confirmed

 protected:
  // A language switch above the page draws it again in the new language.
  bool event(QEvent* event) override;

 private:
  static QCoro::Task<> readVersion(QPointer<ProfilePage> self,
                                   std::function<QCoro::Task<QString>()> appVersion);
  static QCoro::Task<> readQueueSummaryOf(QPointer<ProfilePage> self,
                                          QPointer<POSLocalQueueSummaryProvider> provider,
                                          quint64 generation);
  static QCoro::Task<> loadPrinterSettingsOf(QPointer<ProfilePage> self,
                                             std::shared_ptr<POSPreferencesStore> store,
                                             quint64 generation);
  static QCoro::Task<> runShiftDialogOf(QPointer<ProfilePage> self, QPointer<PosShellShift> shift,
                                        QCoro::Task<> (PosShellShift::*dialog)(QWidget*),
                                        bool refreshAfter);
  void scheduleRender();
  void render();
  void renderToolbar();
  QWidget* buildMain();
  QWidget* buildActions();
  ProfilePageInputs inputs() const;
  QString lang() const;
  void readQueueSummary();
  void loadPrinterSettings();
  void runShiftDialog(QCoro::Task<> (PosShellShift::*dialog)(QWidget*), bool refreshAfter);

  ProfilePageOptions options_;
  ManagementPage* page_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QHBoxLayout* toolbarLayout_ = nullptr;
  QString toolbarShown_;  // what the toolbar was last built to show
  PosProgressIndicator* spinner_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QScrollArea* main_ = nullptr;
  QScrollArea* side_ = nullptr;
  ProfilePageView view_;
  std::optional<POSLocalQueueSummary> queue_;
  quint64 queueGeneration_ = 0;
  std::optional<bool> printersCanPrint_;
  quint64 printerGeneration_ = 0;
  std::optional<QString> version_;
  bool renderQueued_ = false;
};

}  // namespace pos
