/*
 * Binds one preferences store and one fiscal identity store to the printer-settings functions that
 * do the actual work. captureGuard joins both stores with the caller's test and scope, and the
 * guard it yields is what the sync and the stale mark then expect, so a refresh captures first.
 * Loading the cached routes takes no guard.
 */
#include "apps/pos/shared/printing/pos_printer_settings_store.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"

namespace pos {

NetworkESCPOSPrinterSettingsStore::NetworkESCPOSPrinterSettingsStore(
    std::shared_ptr<POSPreferencesStore> preferences,
    std::shared_ptr<FiscalNativeIdentityStore> identity)
    : preferences_(std::move(preferences)), identity_(std::move(identity)) {}

QCoro::Task<std::shared_ptr<POSPrinterConfigurationGuard>>
NetworkESCPOSPrinterSettingsStore::captureGuard(POSPrinterCurrencyTest current,
                                                POSPrinterSettingsScope scope) {
  return POSPrinterConfigurationGuard::capture(std::move(current), identity_, std::move(scope),
                                               preferences_);
}

QCoro::Task<> NetworkESCPOSPrinterSettingsStore::syncCloudPrinterConfiguration(
    std::shared_ptr<const nlohmann::ordered_json> response,
    std::shared_ptr<POSPrinterConfigurationGuard> guard) {
  // Awaited rather than returned, so this coroutine's frame holds its own references to the
  // response and the guard until the merge has finished.
  co_await NetworkESCPOSPrinterSettings::syncCloudPrinterConfiguration(preferences_, response,
                                                                       guard);
}

QCoro::Task<> NetworkESCPOSPrinterSettingsStore::markReceiptRoutesStale(
    POSPrinterSettingsScope scope, std::shared_ptr<POSPrinterConfigurationGuard> guard) {
  return POSFiscalReceiptRoutes::markStale(preferences_, std::move(scope), std::move(guard));
}

QCoro::Task<POSFiscalReceiptRoutes> NetworkESCPOSPrinterSettingsStore::loadReceiptRoutes() {
  return POSFiscalReceiptRoutes::load(preferences_);
}

}  // namespace pos
