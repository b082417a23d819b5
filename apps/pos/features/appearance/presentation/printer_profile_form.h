// The printers pane's editable copy of one printer profile, and the texts the pane and its
// profile cards show for profiles, types, purposes and spooler printers.
#pragma once

#include <QObject>
#include <QString>

#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

namespace pos {

class PosTextEditingController;
struct SystemPrinterEndpoint;

// Owns its seven text controllers; they go with the form.
class PrinterProfileForm : public QObject {
  Q_OBJECT
 public:
  explicit PrinterProfileForm(const NetworkESCPOSPrinterProfile& profile,
                              QObject* parent = nullptr);

  // The values as held, the texts trimmed; a port text that is no integer is 9100, one past
  // the 64-bit range 0 (so it cannot print).
  NetworkESCPOSPrinterProfile toProfile() const;

  const QString id;
  PosTextEditingController* const name;
  PosTextEditingController* const host;
  PosTextEditingController* const port;
  PosTextEditingController* const bluetoothAddress;
  PosTextEditingController* const bluetoothDeviceName;
  PosTextEditingController* const usbDeviceId;
  PosTextEditingController* const usbDeviceName;
  POSPrinterPurpose purpose;  // never `backup`: read as `frontReceipt`
  POSPrinterConnectionType connectionType;
  POSPrinterPaperWidth paperWidth;
  bool enabled;
  bool defaultForUnmatched;
};

// The endpoint of the profile's type is filled in; a network printer also needs a port in
// 1..65535, so a port out of range never counts as an endpoint.
bool printerFormHasEndpoint(const NetworkESCPOSPrinterProfile& profile);

// "192.168.1.50:9100" for a network printer, else device name and address (USB: id), trimmed.
QString printerProfileEndpointText(const NetworkESCPOSPrinterProfile& profile);

QString defaultPrinterName(QStringView lang, POSPrinterPurpose purpose);
QString printerConnectionTypeLabel(QStringView lang, POSPrinterConnectionType type);
QString printerConnectionTypeHelp(QStringView lang, POSPrinterConnectionType type);
QString printerConnectionTypeUnavailable(QStringView lang, POSPrinterConnectionType type);
QString printerPaperWidthLabel(QStringView lang, POSPrinterPaperWidth width);
QString printerPurposeLabel(QStringView lang, POSPrinterPurpose purpose);
QString cashierDefaultPrinterHelp(QStringView lang, POSPrinterPurpose purpose);
// The status line of a profile card: what the profile prints to, or what is missing.
QString printerProfileStatusText(QStringView lang, const NetworkESCPOSPrinterProfile& profile);
// "Name · available · default".
QString systemPrinterOptionLabel(QStringView lang, const SystemPrinterEndpoint& printer);

}  // namespace pos
