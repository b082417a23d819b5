// The Printing tab of the settings dialog: the card of this terminal's physical printers, in
// which profile forms are loaded, edited, added, bound to found printers and removed, and the
// notes on what the back office manages. Saving, bindings on the service, take-overs, test
// prints and the search dialog plug in through the environment's hooks.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/appearance/domain/pos_printer_binding_issue.h"
#include "apps/pos/features/appearance/presentation/printer_profile_card.h"
#include "apps/pos/features/appearance/presentation/printer_search_dialogs.h"
#include "apps/pos/shared/printing/data/printer_discovery_service.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace pos {

class NetworkPrinterConfigCard;
class POSPreferencesStore;
class PrinterProfileForm;
class SettingsActionButton;

struct PrintingSettingsEnvironment {
  using Card = QPointer<NetworkPrinterConfigCard>;
  using Profiles = QList<NetworkESCPOSPrinterProfile>;

  QString langCode = QStringLiteral("en");
  std::shared_ptr<POSPreferencesStore> preferences;
  // The platform's printers; none: network printers only, no spooler list.
  std::shared_ptr<PrinterDiscoveryService> discovery;

  // The saving, binding and test-print work. A missing hook leaves its button disabled; the
  // card checks that the settings were loaded before it runs save and test hooks.
  std::function<QCoro::Task<QList<POSPrinterBindingIssue>>()> loadBindingIssues;
  std::function<QCoro::Task<>(Card card)> save;
  std::function<QCoro::Task<>(Card card, QString formId)> testPrint;
  std::function<QCoro::Task<>(Card card)> testRouting;
  std::function<QCoro::Task<>(Card card, POSPrinterBindingIssue issue)> takeOver;
  // Whether the staff member may move printers here; none: whenever `takeOver` is given.
  std::function<bool()> mayTakeOver;
  // The search dialog over the forms as typed: the chosen printer, or none when closed.
  using Endpoints = QList<POSPrinterFormEndpoint>;
  std::function<QCoro::Task<std::optional<PrinterDiscoveryBinding>>(QWidget* context,
                                                                    Endpoints forms)>
      discoverPrinters;
  // The Bluetooth dialog where Bluetooth is supported.
  std::function<QCoro::Task<std::optional<BluetoothPrinterBinding>>(QWidget* context,
                                                                    Endpoints forms)>
      pickBluetoothPrinter;
};

// A short notice at the foot of the settings dialog that holds `from`, on `background` (ARGB);
// nothing outside that dialog.
void showPrintingSettingsSnack(QWidget* from, const QString& text, quint32 background);

class NetworkPrinterConfigCard : public QWidget {
  Q_OBJECT
 public:
  // Loading starts on the next turn.
  NetworkPrinterConfigCard(PrintingSettingsEnvironment environment, QWidget* parent = nullptr);
  ~NetworkPrinterConfigCard() override;

  const QList<PrinterProfileForm*>& forms() const { return forms_; }
  QList<NetworkESCPOSPrinterProfile> formProfiles() const;
  // What the forms show, as typed (a blank port stays blank).
  QList<POSPrinterFormEndpoint> formEndpoints() const;
  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  bool testingRoutes() const { return testingRoutes_; }
  const QString& testingProfileId() const { return testingProfileId_; }
  bool bindingIssuesLoading() const { return bindingIssuesLoading_; }
  const QList<POSPrinterBindingIssue>& bindingIssues() const { return bindingIssues_; }
  qint64 takingOverPrinterId() const { return takingOverPrinterId_; }
  // From the press of "Use this POS" until its take-over ends (confirmation included).
  bool takingOver() const { return takingOver_; }
  const PrinterSpoolerList& systemPrinters() const { return spooler_; }
  const std::optional<POSPrinterSettingsScope>& scope() const { return scope_; }
  const QString& status() const { return status_; }
  bool statusIsError() const { return statusIsError_; }
  PrinterProfileCard* cardOf(const PrinterProfileForm* form) const;
  bool isSupported(POSPrinterConnectionType type) const;
  bool canTakeOver() const;

  QCoro::Task<> load();
  QCoro::Task<> loadSystemPrinters();
  QCoro::Task<> loadBindingIssues();

  void setStatus(const QString& text, bool isError = false);
  void setSaving(bool saving);
  void setBindingIssues(QList<POSPrinterBindingIssue> issues);
  // The row of this printer shows the spinner and every take-over button is disabled; 0: none.
  // The take-over hook sets it once the move is confirmed.
  void setTakingOverPrinterId(qint64 printerId);
  // Every form goes; one form per profile, in order (a save or a take-over's result).
  void replaceProfiles(const QList<NetworkESCPOSPrinterProfile>& profiles);

  void handleProfileChanged(PrinterProfileForm* form, PrinterFormEdit edit);
  void setDefault(PrinterProfileForm* form, bool flag);
  void removePrinter(PrinterProfileForm* form);
  QCoro::Task<> handleAddPrinterType(POSPrinterConnectionType type);
  void addNetworkPrinter();
  void addUsbPrinter();
  void bindDiscoveredPrinter(const PrinterDiscoveryBinding& binding);
  void bindBluetoothPrinter(const BluetoothPrinterBinding& binding);
  QCoro::Task<> showDiscoverPrinters();
  QCoro::Task<> saveOnly();
  QCoro::Task<> testPrintProfile(QString formId);
  QCoro::Task<> testPrintRouting();
  QCoro::Task<> takeOverPrinter(POSPrinterBindingIssue issue);

  // The profiles a loaded settings value shows first.
  static QList<NetworkESCPOSPrinterProfile> initialProfilesForSettings(
      const NetworkESCPOSPrinterSettings& settings, QStringView lang);
  static NetworkESCPOSPrinterProfile defaultLocalReceiptProfile(QStringView lang);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<> loadSettings();
  // Runs a hook; its failure goes to the status line; `flag` is cleared when it ends.
  QCoro::Task<> runHook(std::function<QCoro::Task<>()> hook, bool* flag);
  void render();
  void renderCards();
  QString newId(const char* prefix) const;
  void appendForm(const NetworkESCPOSPrinterProfile& profile);
  void disposeForm(PrinterProfileForm* form);
  bool refuseWithoutScope();
  QString text(const char* en, const char* es, const char* zh) const;

  PrintingSettingsEnvironment environment_;
  QList<PrinterProfileForm*> forms_;
  bool loading_ = true;
  bool saving_ = false;
  bool testingRoutes_ = false;
  bool bindingIssuesLoading_ = false;
  qint64 takingOverPrinterId_ = 0;
  bool takingOver_ = false;
  QList<POSPrinterBindingIssue> bindingIssues_;
  PrinterSpoolerList spooler_;
  QString testingProfileId_;
  std::optional<POSPrinterSettingsScope> scope_;
  QString status_;
  bool statusIsError_ = false;

  QHash<const PrinterProfileForm*, PrinterProfileCard*> cards_;
  QHash<const PrinterProfileForm*, bool> cardRemovable_;
  QStackedWidget* pages_;
  QProgressBar* issuesProgress_;
  QVBoxLayout* issuesHolder_;
  QWidget* issuesCard_ = nullptr;
  QLabel* statusBox_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  SettingsActionButton* save_;
  SettingsActionButton* routes_;
};

// The pane: title, the card of local printers, four notes and a hint.
class PrintingSettingsPane : public QWidget {
  Q_OBJECT
 public:
  PrintingSettingsPane(PrintingSettingsEnvironment environment, QWidget* parent = nullptr);
  NetworkPrinterConfigCard* printerCard() const { return card_; }

 private:
  NetworkPrinterConfigCard* card_;
};

}  // namespace pos
