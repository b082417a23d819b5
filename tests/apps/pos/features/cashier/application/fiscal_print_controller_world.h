// The sale O-1 of the terminal's own acts on a real file with the fiscal core double, shown by
// the original business controller; its runtime prints through the real adapter on a network
// printer on 127.0.0.1.
#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/application/original_fiscal_print_operations.h"
#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/printing/fiscal_print_test_support.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/original_business/original_business_controller_world.h"

namespace pos::test {

// Printer 5 on loopback, the terminal's one receipt route, paired to the printer scope of the
// factory's runtimes (on `terminalId`): they print through the real adapter.
struct ControllerReceiptPrinter {
  ControllerReceiptPrinter(OriginalBusinessRuntimeFactory& factory, const LocalFiscalScope& scope,
                           qint64 terminalId = kRuntimeTerminalId) {
    home.pair(scope.serverOrigin(), kRuntimeRestaurantId, terminalId);
    home.identity->unsupported = false;
    home.identity->identity = NativeFiscalIdentity{scope.installationGeneration(), "confirmed"};
    home.save(settingsOf({networkPrinter("5", printer.port())}));
    saveFiscalReceiptRoutes(home, {scope.serverOrigin(), kRuntimeRestaurantId, terminalId},
                            {{"5", 1}});
    NetworkESCPOSPrintAdapter::Options options;
    options.preferences = home.prefs;
    options.printService = io.printService;
    std::shared_ptr<POSPrintAdapter> adapter = std::make_shared<NetworkESCPOSPrintAdapter>(options);
    factory.printing.printAdapter = [adapter] { return adapter; };
    factory.printing.printerPreferences = home.prefs;
    factory.printing.printerBaseUrl = scope.serverOrigin();
  }

  PrinterHome home;
  BinaryMessenger messenger;
  POSPrinterIo io = posMakePrinterIo(&messenger);
  RecordingPrinter printer;
};

// The sale O-1 (payment P-1, F2 SA01) shown by the controller; it prints on the receipt printer.
struct PrintControllerWorld : ControllerOver<CashRefundWorld>, ControllerReceiptPrinter {
  PrintControllerWorld()
      : ControllerOver<CashRefundWorld>(0, originalRuntimeScope()),
        ControllerReceiptPrinter(factory, journal.f.scope()) {
    open({.catalogContext = false});
    // Every busy value the controller published, in order.
    QObject::connect(controller.get(), &OriginalBusinessController::changed, controller.get(),
                     [this] { busyShown.push_back(state().busy); });
  }

  QString outcome(const TestFunction<void()>& call) { return repositoryOutcome(call); }
  QString intent() {
    return journal.f.world().text(
        QStringLiteral("SELECT state || ' ' || coalesce(attempt_key, 'null') FROM "
                       "pos_fiscal_print_intents WHERE operation_key = ?"),
        {kReplacementSaleF2});
  }

  std::vector<bool> busyShown;
};

}  // namespace pos::test
