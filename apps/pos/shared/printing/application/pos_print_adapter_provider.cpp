/*
 * Wires printing for the process. posMakePrinterIo builds one printer channel and shares it
 * between the print service and the discovery service, and the health probe uses both. Adapters
 * come in two kinds: untied ones with their health callbacks cleared, and one shared adapter that
 * reads ready printers from the health controller and reports print results back to it.
 */
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"

#include "apps/pos/shared/printing/application/pos_printer_health_controller.h"
#include "apps/pos/shared/printing/data/printer_channel_client.h"
#include "apps/pos/shared/printing/data/printer_discovery_service.h"
#include "apps/pos/shared/printing/data/printer_print_service.h"

namespace pos {

namespace {

// The pointer is a by-value parameter, so the coroutine's frame holds its own copy and a suspended
// load does not depend on the lambda that started it.
QCoro::Task<std::set<qint64>> healthReadyPrinterIds(QPointer<POSPrinterHealthController> health) {
  if (!health) co_return std::set<qint64>{};
  auto loading = health->readyPrinterIds();
  co_return co_await loading;
}

}  // namespace

POSPrinterIo posMakePrinterIo(BinaryMessenger* messenger) {
  POSPrinterIo io;
  io.channel = std::make_shared<const POSPrinterChannelClient>(messenger);
  io.printService = std::make_shared<IOPrinterPrintService>(io.channel);
  io.discovery = std::make_shared<IOPrinterDiscoveryService>(io.channel);
  io.healthProbe = std::make_shared<DefaultPOSPrinterHealthProbe>(io.printService, io.discovery);
  return io;
}

std::unique_ptr<NetworkESCPOSPrintAdapter> posMakeUntiedPrintAdapter(
    NetworkESCPOSPrintAdapter::Options options) {
  options.readyPrinterIdsLoader = nullptr;
  options.onPrinterHealthy = nullptr;
  options.onPrinterFailure = nullptr;
  return std::make_unique<NetworkESCPOSPrintAdapter>(std::move(options));
}

std::function<std::shared_ptr<POSPrintAdapter>()> posPrintAdapterProvider(
    QPointer<POSPrinterHealthController> health, NetworkESCPOSPrintAdapter::Options options) {
  options.readyPrinterIdsLoader = [health] { return healthReadyPrinterIds(health); };
  options.onPrinterHealthy = [health](const QString& profileId) {
    if (health) health->recordSuccess(profileId);
  };
  options.onPrinterFailure = [health](const QString& profileId, std::exception_ptr error) {
    if (health) health->recordPrintFailure(profileId, error);
  };
  // Copies of the returned function share this outer pointer and so give one adapter. A directly
  // captured adapter pointer would be separate in each copy.
  auto made = std::make_shared<std::shared_ptr<NetworkESCPOSPrintAdapter>>();
  return [made, options]() -> std::shared_ptr<POSPrintAdapter> {
    if (!*made) *made = std::make_shared<NetworkESCPOSPrintAdapter>(options);
    return *made;
  };
}

}  // namespace pos
