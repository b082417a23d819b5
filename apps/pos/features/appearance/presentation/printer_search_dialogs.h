// The two dialogs that find a printer for the printers pane: a search of the local network for
// printers that accept a TCP connection, and the printers paired over Bluetooth. Both let the
// cashier pick what the printer is for and its paper width and end with the printer chosen;
// they only read the pane's forms.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/features/appearance/application/pos_printer_form_matching.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"

class QLabel;
class QVBoxLayout;

namespace pos {

// A printer found on the local network, bound for a purpose and a paper width.
struct PrinterDiscoveryBinding {
  DiscoveredESCPOSPrinter printer;
  POSPrinterPurpose purpose = POSPrinterPurpose::bar;
  POSPrinterPaperWidth paperWidth = POSPrinterPaperWidth::mm80;
};

// A paired Bluetooth device, bound for a purpose and a paper width.
struct BluetoothPrinterBinding {
  PairedBluetoothPrinterEndpoint device;
  POSPrinterPurpose purpose = POSPrinterPurpose::frontReceipt;
  POSPrinterPaperWidth paperWidth = POSPrinterPaperWidth::mm80;
};

// What both dialogs share: header, optional banner, purpose and paper chips, the results area
// and a footer with a hint and the button that runs the read again. 700 x 560 at most; a tap
// outside does not close it.
class PrinterChoiceDialog : public PosStyledDialog {
  Q_OBJECT
 public:
  POSPrinterPurpose purpose() const { return purpose_; }
  POSPrinterPaperWidth paperWidth() const { return paperWidth_; }
  bool busy() const { return busy_; }
  const QString& errorText() const { return error_; }

 protected:
  struct Texts {
    QString title;
    QString intro;  // under the header, or the banner's body when bannerTitle is set
    QString bannerTitle;
    QString footerHint;
    QString rerunLabel;
    QString busyText;
    QString errorTitle;
    QString emptyTitle;
    QString emptyBody;
  };
  struct Row {
    QString title;
    QString subtitle;
    bool bound = false;
  };

  PrinterChoiceDialog(QWidget* parent, QString lang, Texts texts, POSPrinterPurpose purpose);

  const QString& lang() const { return lang_; }
  void setBusy();
  void setFailed(const QString& error);
  void setRows(const QList<Row>& rows);
  virtual void rerun() = 0;
  virtual void chooseRow(int index) = 0;

 private:
  void rebuildChips();
  void rebuildResults();
  void clearResults();
  QWidget* tile(const Row& row, int index);
  QWidget* message(const QString& title, const QString& body);

  QString lang_;
  Texts texts_;
  POSPrinterPurpose purpose_;
  POSPrinterPaperWidth paperWidth_ = POSPrinterPaperWidth::mm80;
  bool busy_ = true;
  QString error_;
  QList<Row> rows_;
  QWidget* purposeChips_ = nullptr;
  QWidget* widthChips_ = nullptr;
  QVBoxLayout* results_ = nullptr;
  PosButton* rerunButton_ = nullptr;
};

class PrinterDiscoveryDialog : public PrinterChoiceDialog {
  Q_OBJECT
 public:
  using Discover =
      std::function<QCoro::Task<QList<DiscoveredESCPOSPrinter>>(QList<PrinterDiscoveryTarget>)>;

  // The first search starts right after construction, from the event loop.
  PrinterDiscoveryDialog(QWidget* parent, QString lang, QList<POSPrinterFormEndpoint> forms,
                         Discover discover);

  const QList<DiscoveredESCPOSPrinter>& results() const { return found_; }
  const std::optional<PrinterDiscoveryBinding>& binding() const { return binding_; }
  bool isBound(const DiscoveredESCPOSPrinter& printer) const;

  // From the search coroutine.
  void searchFinished(QList<DiscoveredESCPOSPrinter> found, QString error);

 protected:
  void rerun() override;
  void chooseRow(int index) override;

 private:
  QList<POSPrinterFormEndpoint> forms_;
  Discover discover_;
  QList<DiscoveredESCPOSPrinter> found_;
  std::optional<PrinterDiscoveryBinding> binding_;
};

class BluetoothPrinterDialog : public PrinterChoiceDialog {
  Q_OBJECT
 public:
  using PairedPrinters = std::function<QCoro::Task<QList<PairedBluetoothPrinterEndpoint>>()>;

  // The banner texts are the pane's pairing title and body. The first read starts right after
  // construction, from the event loop.
  BluetoothPrinterDialog(QWidget* parent, QString lang, QList<POSPrinterFormEndpoint> forms,
                         QString bannerTitle, QString bannerBody, PairedPrinters paired);

  const QList<PairedBluetoothPrinterEndpoint>& devices() const { return devices_; }
  const std::optional<BluetoothPrinterBinding>& binding() const { return binding_; }
  bool isBound(const PairedBluetoothPrinterEndpoint& device) const;

  void readFinished(QList<PairedBluetoothPrinterEndpoint> devices, QString error);

 protected:
  void rerun() override;
  void chooseRow(int index) override;

 private:
  QList<POSPrinterFormEndpoint> forms_;
  PairedPrinters paired_;
  QList<PairedBluetoothPrinterEndpoint> devices_;
  std::optional<BluetoothPrinterBinding> binding_;
};

// Shows a dialog modally and completes with its choice; the close button gives none.
QCoro::Task<std::optional<PrinterDiscoveryBinding>> showPrinterDiscoveryDialog(
    QWidget* context, QString lang, QList<POSPrinterFormEndpoint> forms,
    PrinterDiscoveryDialog::Discover discover);
QCoro::Task<std::optional<BluetoothPrinterBinding>> showBluetoothPrinterDialog(
    QWidget* context, QString lang, QList<POSPrinterFormEndpoint> forms, QString bannerTitle,
    QString bannerBody, BluetoothPrinterDialog::PairedPrinters paired);

}  // namespace pos
