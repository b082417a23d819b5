// A printer that the service still binds to another terminal of the restaurant, as the
// printers pane lists it for a take-over.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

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

  // From the service's "binding_issues" entry: texts trimmed (connection type case kept),
  // online only for the JSON value true.
  static POSPrinterBindingIssue fromMap(const nlohmann::ordered_json& map);
  bool operator==(const POSPrinterBindingIssue&) const = default;
};

}  // namespace pos
