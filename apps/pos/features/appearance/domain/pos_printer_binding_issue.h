// A printer that the service still binds to another terminal of the restaurant, as the
// printers pane lists it for a take-over.
#pragma once

#include <QString>

namespace pos {

struct POSPrinterBindingIssue {
  qint64 printerId = 0;  // above 0
  QString printerName;
  QString connectionType;  // "network", "bluetooth", "usb" or anything else
  QString host;
  qint64 port = 0;
  QString bluetoothDeviceId;
  QString usbDeviceId;
  qint64 ownerTerminalId = 0;  // above 0
  QString ownerTerminalName;
  bool ownerTerminalOnline = false;
  qint64 pendingPrintJobCount = 0;

  bool operator==(const POSPrinterBindingIssue&) const = default;
};

}  // namespace pos
