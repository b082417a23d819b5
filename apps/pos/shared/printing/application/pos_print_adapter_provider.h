// How a composition root puts printing together: the host's printer channel, connections and
// discovery over the engine's messenger, the health controller, and the one process-wide
// print adapter the local queues print through.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"

namespace pos {

class BinaryMessenger;
class POSPrinterChannelClient;
class POSPrinterHealthController;
class POSPrinterHealthProbe;
class PrinterDiscoveryService;
class PrinterPrintService;

// The printers' side of the host: the channel and what runs over it and over TCP.
struct POSPrinterIo {
  std::shared_ptr<const POSPrinterChannelClient> channel;
  std::shared_ptr<PrinterPrintService> printService;
  std::shared_ptr<PrinterDiscoveryService> discovery;
  std::shared_ptr<POSPrinterHealthProbe> healthProbe;
};

// Over the engine's messenger (none: the spooler answers as a channel without a handler).
POSPrinterIo posMakePrinterIo(BinaryMessenger* messenger);

// A print adapter for a single print (a test page): its results reach printer health only
// through the caller.
std::unique_ptr<NetworkESCPOSPrintAdapter> posMakeUntiedPrintAdapter(
    NetworkESCPOSPrintAdapter::Options options);

// The factory of POSLocalQueueProviders::Options::printAdapter: its first call makes the
// process's adapter with the health controller's ready printers, success and print-failure
// records; every later call gives the same adapter. `options` carries the settings store,
// the connections and the logo rule; its callbacks are replaced. A health controller that is
// gone names no printer ready and hears nothing.
std::function<std::shared_ptr<POSPrintAdapter>()> posPrintAdapterProvider(
    QPointer<POSPrinterHealthController> health, NetworkESCPOSPrintAdapter::Options options);

}  // namespace pos
