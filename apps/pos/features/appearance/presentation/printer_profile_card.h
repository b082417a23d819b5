// The parts of the printers pane: the card of one profile form with its endpoint fields, USB
// selector, status line and default selector; the add-printer menu; the dialog for a type this
// platform cannot use; and the card of printers still bound to another terminal. None holds
// data of its own: a card writes each edit into its form and says so.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "apps/pos/features/appearance/domain/pos_printer_binding_issue.h"
#include "apps/pos/shared/printing/data/printer_discovery_service.h"

class QComboBox;
class QLabel;

namespace pos {

class PrinterProfileForm;
class PosVirtualInputField;
class SettingsActionButton;
class SettingsSwitch;

// The spooler's printers as the pane last read them.
struct PrinterSpoolerList {
  QList<SystemPrinterEndpoint> printers;
  bool loading = false;
  QString error;  // the last reading's failure, empty when none
};

// What an edit of a card touched: the enable switch, an endpoint field, or anything else.
enum class PrinterFormEdit { enableSwitch, endpoint, other };

class PrinterFallbackSelector;

class PrinterProfileCard : public QWidget {
  Q_OBJECT
 public:
  // `removable`: the pane offers removal; `canTestPrint`: test prints are wired.
  PrinterProfileCard(PrinterProfileForm* form, QString langCode, bool removable, bool canTestPrint,
                     QWidget* parent = nullptr);
  PrinterProfileForm* form() const;
  // Shows the form's values again, with the spooler list and whether its test print runs.
  void refresh(const PrinterSpoolerList& spooler, bool testing);

  QString statusText() const;
  bool statusOk() const { return statusOk_; }
  QComboBox* usbSelector() const { return usb_; }

 signals:
  void changed(PrinterFormEdit edit);
  void refreshSystemPrinters();
  void setDefaultRequested(bool flag);
  void removeRequested();
  void testPrintRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildUsbSelector(const PrinterSpoolerList& spooler);
  void chooseUsb(int index);

  QPointer<PrinterProfileForm> form_;
  QString lang_;
  bool canTestPrint_;
  bool statusOk_ = false;
  QString usbKey_;
  QList<SystemPrinterEndpoint> usbCandidates_;
  SettingsSwitch* switch_;
  QComboBox* purpose_;
  QComboBox* paper_;
  SettingsActionButton* test_;
  QComboBox* usb_ = nullptr;
  SettingsActionButton* usbRefresh_ = nullptr;
  QLabel* usbMessage_ = nullptr;
  QLabel* statusIcon_;
  QLabel* status_;
  PrinterFallbackSelector* fallback_;
};

// "Add printer" with a menu of the three types; an unsupported type's entry is disabled.
class AddPrinterTypeButton : public QToolButton {
  Q_OBJECT
 public:
  AddPrinterTypeButton(QString langCode, std::function<bool(POSPrinterConnectionType)> isSupported,
                       QWidget* parent = nullptr);
  QSize sizeHint() const override;

 signals:
  void typeChosen(POSPrinterConnectionType type);

 protected:
  // Drawn as the pane's other outlined buttons, with the menu's arrow at its end.
  void paintEvent(QPaintEvent* event) override;
};

// Explains why a type cannot be used here; completes when it closes (its button, a tap
// outside, or it going away).
QCoro::Task<> showPrinterTypeUnavailable(QWidget* context, QString langCode,
                                         POSPrinterConnectionType type);

// One row per printer still bound to another terminal, each with "Use this POS".
class PrinterBindingIssuesCard : public QWidget {
  Q_OBJECT
 public:
  // `takingOverPrinterId`: 0 when no take-over runs; `canTakeOver`: take-overs are wired.
  PrinterBindingIssuesCard(const QList<POSPrinterBindingIssue>& issues, qint64 takingOverPrinterId,
                           QString langCode, bool canTakeOver, QWidget* parent = nullptr);

 signals:
  void takeOverRequested(const POSPrinterBindingIssue& issue);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The second line of a binding-issue row: owner, endpoint when known, queued jobs.
QString printerBindingIssueDetail(QStringView lang, const POSPrinterBindingIssue& issue);

}  // namespace pos
