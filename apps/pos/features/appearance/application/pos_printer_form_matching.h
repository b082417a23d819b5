// How the printer search dialogs read the pane's forms: the addresses a LAN search probes and
// whether a printer found is already one of the forms.
#pragma once

#include <QList>
#include <QString>

#include "apps/pos/shared/printing/data/printer_discovery_service.h"
#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

namespace pos {

// What a form shows, as typed.
struct POSPrinterFormEndpoint {
  POSPrinterConnectionType connectionType = POSPrinterConnectionType::network;
  QString host;
  QString port;
  QString bluetoothAddress;
};

// Every network form in order (enabled or not): the trimmed host, the port or 9100 when it is
// blank or no number.
QList<PrinterDiscoveryTarget> posPrinterDiscoveryTargets(
    const QList<POSPrinterFormEndpoint>& forms);
// A network form with the printer's host and port; a blank or non-numeric port never matches.
bool posDiscoveredPrinterIsBound(const QList<POSPrinterFormEndpoint>& forms,
                                 const DiscoveredESCPOSPrinter& printer);
// A Bluetooth form with the device's address, ignoring case and surrounding blanks.
bool posBluetoothPrinterIsBound(const QList<POSPrinterFormEndpoint>& forms,
                                const PairedBluetoothPrinterEndpoint& device);

}  // namespace pos
