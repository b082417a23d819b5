// The printers pane's work: "Save printers" through the session's binding service, the test
// page and the route tests printed straight from the terminal, moving a printer bound to
// another terminal here, and the LAN search and Bluetooth dialogs.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "apps/pos/features/appearance/application/pos_printer_binding_service.h"
#include "apps/pos/features/appearance/presentation/printing_settings_pane.h"

namespace pos {

class POSPrintAdapter;

struct PrintingSettingsSources {
  QString langCode = QStringLiteral("en");
  std::shared_ptr<POSPreferencesStore> preferences;
  // The platform's printers; none: no LAN search and no Bluetooth dialog.
  std::shared_ptr<PrinterDiscoveryService> discovery;
  // The binding service of the session as it is at each call; none: no save, issues or
  // take-over.
  std::function<POSPrinterBindingService()> bindingService;
  // A new adapter for each test print, with no ties to printer health; none: no test prints.
  std::function<std::unique_ptr<POSPrintAdapter>()> testPrintAdapter;
  // After each local store of the forms, so that printer health reads the settings again.
  std::function<void()> settingsStored;
};

// The pane's environment with a hook for each source given.
PrintingSettingsEnvironment posPrintingSettingsEnvironment(PrintingSettingsSources sources);

}  // namespace pos
